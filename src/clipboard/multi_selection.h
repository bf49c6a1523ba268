#pragma once

#include "history/history_store.h"

#include <QObject>
#include <QSet>
#include <QString>

namespace quillora {

// What the selection bar shows for a selection.
struct SelectionBarState {
    bool visible = false;
    QString label;
    QString tooltip;
    QString copy_text;
    int copy_width = 0;
    bool copy_enabled = false;
    QString download_text;
    int download_width = 0;
    bool download_visible = false;
    QString cancel_text;
    int cancel_width = 0;
};

SelectionBarState selection_bar_state(bool selection_mode, bool expanded, int texts, int images,
                                      int attachments);

// Several entries picked to be copied or downloaded together.
class MultiSelection : public QObject {
    Q_OBJECT
public:
    explicit MultiSelection(const HistoryStore& store, QObject* parent = nullptr);

    bool selection_mode() const { return m_selection_mode; }
    const QSet<QString>& selected_keys() const { return m_selected_keys; }
    bool is_selected(const ClipItem& entry) const;

    // The selected entries in history order.
    std::vector<ClipItemPtr> selected_items() const;

    void start_multi_select(const ClipItemPtr& entry);
    // Only while multi-select is on; a click elsewhere selects nothing.
    void toggle_item_selection(const ClipItemPtr& entry, bool selected);
    void clear_selection();
    // Keys of entries that left the history leave the selection.
    void drop_missing_keys();

    SelectionBarState bar_state(bool expanded) const;

signals:
    // The list must be drawn again.
    void changed();

private:
    const HistoryStore& m_store;
    bool m_selection_mode = false;
    QSet<QString> m_selected_keys;
};

} // namespace quillora
