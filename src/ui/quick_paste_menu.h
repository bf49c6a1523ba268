#pragma once

#include "components/styled_widgets.h"
#include "history/history_store.h"

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class QLineEdit;
class QMenu;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace quillora {

// The menu the quick-paste hotkey opens at the mouse cursor: the newest texts,
// images and favourites, a search field with a results popup and a keyboard
// layout button. Menu and popup are built afresh at every opening from the
// store; choosing an entry only reports it through `paste_requested`.
class QuickPasteMenu : public QObject {
    Q_OBJECT
public:
    explicit QuickPasteMenu(const HistoryStore& store, QObject* parent = nullptr);
    ~QuickPasteMenu() override;

    // The current (or last, hidden) menu and its parts; empty before the first
    // opening and cleared when the objects go away.
    QPointer<StyledMenu> quick_menu;
    QPointer<QWidget> quick_search_popup;
    QPointer<QVBoxLayout> quick_search_popup_layout;
    QPointer<QLineEdit> quick_search_field;
    QPointer<QPushButton> quick_language_button;

    // Builds a new menu and pops it up beside the mouse cursor without waiting.
    void show_quick_paste_menu();
    // Replaces the previous menu and popup with new ones, not shown yet.
    void build_quick_paste_menu();

    void fill_quick_text_menu(StyledMenu* menu);
    void fill_quick_image_menu(StyledMenu* menu);
    void fill_quick_favorite_menu(StyledMenu* menu);
    // The picture scaled into a 48 px square for the current render ratio;
    // empty when the file cannot be read as an image.
    static QIcon quick_image_icon(const ClipItem& item);

    void update_quick_search_results(const QString& query);
    void clear_quick_search_popup();
    void show_quick_search_popup();
    void hide_quick_search_popup();
    void toggle_keyboard_language();

    // The pure placements applied to the screen under the point (or the
    // menu's corner), else the primary screen.
    static QPoint safe_menu_position(QMenu* menu, QPoint preferred, int reserve_right = 0,
                                     int reserve_bottom = 0);
    static QPoint safe_submenu_position(QWidget* parent_menu, QWidget* popup);

signals:
    // An entry action was triggered or a search result clicked.
    void paste_requested(const ClipItemPtr& entry);

protected:
    // Lets clicks on the search results through while the menu holds the mouse.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Hides and releases the previous menu and popup, cutting their
    // connections so that nothing of them reaches this object any more.
    void discard_previous();
    QAction* add_entry_action(StyledMenu* menu, const ClipItemPtr& entry, const QString& label);

    const HistoryStore& m_store;
};

} // namespace quillora
