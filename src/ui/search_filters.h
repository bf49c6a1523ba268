#pragma once

#include "history/history_view.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace quillora {

class ItemList;
class SearchRow;
class StyledMenu;
class ViewState;

// The search row's filters: the menu behind the filter button and the three
// values it sets in the view state (content type, text category, favourites
// sub-filter), mirrored in the row's hidden value boxes.
class SearchFilters : public QObject {
    Q_OBJECT
public:
    // Menus open as children of `menu_parent` (the window).
    SearchFilters(SearchRow& row, ViewState& view, ItemList& list, QWidget* menu_parent);

    QPointer<StyledMenu> filter_menu;

    // Fills the hidden combo boxes with their options.
    void populate_combos();

    void show_filter_menu();
    // The menu without showing it, for the button and for tests.
    StyledMenu* build_filter_menu();
    void set_content_type_filter(ContentFilter value);
    void set_category_filter_from_menu(const QString& value);
    void set_favorite_filter_from_menu(ContentFilter value);
    void reset_search_filter();
    void on_category_filter_changed();
    void on_favorite_filter_changed();
    void set_filter_active(bool active);

signals:
    void refresh_requested();

private:
    SearchRow& m_row;
    ViewState& m_view;
    ItemList& m_list;
    QWidget* m_menu_parent;
};

} // namespace quillora
