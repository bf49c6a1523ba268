#pragma once

#include "config/settings.h"
#include "history/history_view.h"

#include <QFrame>
#include <QList>
#include <QString>

class QPushButton;

namespace quillora {

// The toolbar's five tabs, one per view kind. Their icons follow the theme
// and their checked state; their labels show in the expanded layout only,
// their tooltips the counts of the last refresh. A rapid copy set spanning
// sections runs the copy animation on them.
class TabBar : public QFrame {
    Q_OBJECT
public:
    TabBar(const Settings& settings, QWidget* parent);

    // Labels and count tooltips after a refresh.
    void update_tabs(const HistoryCounts& counts, bool expanded);
    // Checks the tab of `kind` (a filter can move the view to another tab).
    void show_kind(ViewKind kind);
    // The icons again, in the colours of the current theme.
    void update_icons();
    void start_kind_animation(ViewKind kind, double start, double seconds);
    void stop_animations();

signals:
    void kind_clicked(ViewKind kind);

private:
    struct Tab {
        QPushButton* button;
        QString label;
        ViewKind view_kind;
    };
    void update_icon(QPushButton* tab);

    const Settings& m_settings;
    QList<Tab> m_tabs;
};

} // namespace quillora
