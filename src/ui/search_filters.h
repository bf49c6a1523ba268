#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace quillora {

class ItemList;
class MainWindow;
class StyledMenu;

// The search row's filters: the menu behind the filter button and the three
// values it sets (content type, text category, favourites sub-filter).
class SearchFilters : public QObject {
    Q_OBJECT
public:
    SearchFilters(MainWindow& window, ItemList& list);

    MainWindow& w;
    ItemList& list;
    QPointer<StyledMenu> filter_menu;

    // Fills the hidden combo boxes with their options.
    void populate_combos();

    void show_filter_menu();
    // The menu without showing it, for the button and for tests.
    StyledMenu* build_filter_menu();
    void set_content_type_filter(const QString& value);
    void set_category_filter_from_menu(const QString& value);
    void set_favorite_filter_from_menu(const QString& value);
    void reset_search_filter();
    void on_category_filter_changed();
    void on_favorite_filter_changed();
    void update_search_visibility();
    void set_filter_active(bool active);
};

} // namespace quillora
