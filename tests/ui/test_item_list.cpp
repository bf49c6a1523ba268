// The paged list: footer and navigation, grid columns, debounced paging and
// search, the view cache with its scroll memory, registries and filters.

#include "clipboard/multi_selection.h"
#include "components/progress_widgets.h"
#include "components/styled_widgets.h"
#include "config/settings.h"
#include "history/history_store.h"
#include "history/history_view.h"
#include "support/store_seed.h"
#include "support/test_env.h"
#include "support/window_access.h"
#include "support/window_fixture.h"
#include "ui/clip_card.h"
#include "ui/item_list.h"
#include "ui/main_window.h"
#include "ui/search_filters.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace quillora;

namespace {

// The fixture builds the window in compact or expanded form with the given view mode. add_texts
// numbers its entries from 1000 upward, and the list shows higher numbers first, as the grid
// test's ordering relies on.
struct Fixture : test::WindowFixture {
    explicit Fixture(bool expanded = false, const QString& view_mode = "grid")
        : WindowFixture({.expanded = expanded, .view_mode = *parse_view_mode(view_mode)}) {}
    void add_texts(int n, const QString& prefix = "text") {
        for (int i = 0; i < n; ++i)
            add("text", QString("%1 %2").arg(prefix).arg(i), 1000 + i);
    }
    // The ItemList is the window's child that holds every page, the cache and the registries
    // inspected below.
    ItemList& list() { return *test::child<ItemList>(window()); }
};

// Only the page on screen is searched, so cards on cached but hidden pages are not counted.
QList<ClipCard*> shown_cards(MainWindow& w) {
    return test::child<ItemList>(w)->shown_page()->findChildren<ClipCard*>();
}

// Contents of the cards in each grid column, top to bottom.
QList<QStringList> grid_columns(MainWindow& w) {
    // The page layout's first item is taken to be a horizontal row of column layouts. In list
    // mode, or when that item is not a row, row is null and an empty list comes back.
    auto* page = static_cast<QVBoxLayout*>(test::child<ItemList>(w)->shown_page()->layout());
    auto* row = qobject_cast<QHBoxLayout*>(page->itemAt(0)->layout());
    QList<QStringList> out;
    for (int c = 0; row && c < row->count(); ++c) {
        QStringList column;
        QLayout* layout = row->itemAt(c)->layout();
        for (int i = 0; i < layout->count(); ++i)
            if (auto* card = qobject_cast<ClipCard*>(layout->itemAt(i)->widget()))
                column << card->item->content;
        out << column;
    }
    return out;
}

} // namespace

class TestItemList : public QObject {
    Q_OBJECT
private slots:
    // The all and image rows expect the same symbol and hint, so an empty All tab shows the image
    // tab's empty state.
    void empty_history_shows_the_tab_empty_state_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("hint");
        QTest::newRow("all") << "all"
                             << "▧"
                             << "Скопируйте изображение — оно появится здесь.";
        QTest::newRow("text") << "text"
                              << "T"
                              << "Скопируйте любой текст — он появится здесь.";
        QTest::newRow("image") << "image"
                               << "▧"
                               << "Скопируйте изображение — оно появится здесь.";
        QTest::newRow("files") << "attachment"
                               << "📎"
                               << "Перетащите сюда файлы — они будут доступны 6 часов.";
        QTest::newRow("favourites") << "favorite"
                                    << "★"
                                    << "Добавьте важный текст в избранное.";
    }
    // Even with no history the count label is filled in, and page navigation stays hidden.
    void empty_history_shows_the_tab_empty_state() {
        QFETCH(QString, kind);
        QFETCH(QString, symbol);
        QFETCH(QString, hint);
        Fixture f;
        MainWindow& w = f.window();
        w.switch_kind(*parse_view_kind(kind));
        auto* empty = test::child<ItemList>(w)->shown_page()->findChild<EmptyState*>();
        QVERIFY(empty);
        QCOMPARE(empty->findChild<QLabel*>("emptySymbol")->text(), symbol);
        QCOMPARE(empty->findChild<QLabel*>("emptyTitle")->text(), QString("Здесь пока пусто"));
        QCOMPARE(empty->findChild<QLabel*>("muted")->text(), hint);
        QCOMPARE(test::child<QLabel>(w, "itemsCount")->text(), QString("0 элементов"));
        QVERIFY(test::child<QFrame>(w, "pageNavigation")->isHidden());
    }

    // There are 25 texts, one of them code, plus one image and one file, for 27 entries. With 24
    // cards per page the Text tab shows 1–24 of 25 over two pages, and its tooltip reports the
    // code count separately.
    void footer_navigation_and_tooltips() {
        Fixture f;
        f.add_texts(24);
        f.add("text", "print(1)", 1, "code");
        f.add("image", "/nowhere/a.png", 2);
        f.add("attachment", "/nowhere/b.pdf", 3);
        MainWindow& w = f.window();
        w.switch_kind(ViewKind::Text);
        QCOMPARE(test::child<QLabel>(w, "itemsCount")->text(), QString("1–24 из 25"));
        QCOMPARE(test::child<QLabel>(w, "pageLabel")->text(), QString("1 / 2"));
        QVERIFY(!test::child<QFrame>(w, "pageNavigation")->isHidden());
        QVERIFY(test::child<Footer>(w)->next_page_button->isEnabled());
        QVERIFY(!test::child<Footer>(w)->previous_page_button->isEnabled());
        QCOMPARE(shown_cards(w).size(), 24);
        QCOMPARE(test::child<QPushButton>(w, "allTab")->toolTip(), QString("Всего элементов: 27"));
        QCOMPARE(test::child<QPushButton>(w, "textTab")->toolTip(),
                 QString("Сохранено текстов: 25 · код: 1"));
        QCOMPARE(test::child<QPushButton>(w, "imageTab")->toolTip(),
                 QString("Сохранено изображений: 1"));
        QCOMPARE(test::child<QPushButton>(w, "fileTab")->toolTip(), QString("Сохранено файлов: 1"));
        QCOMPARE(test::child<QPushButton>(w, "favoriteTab")->toolTip(), QString("Избранное"));
        // Compact layout: icon-only tabs.
        QCOMPARE(test::child<QPushButton>(w, "textTab")->text(), QString());

        // The page change is applied after a delay, so QTRY waits for the footer to show page 2.
        test::child<ItemList>(w)->next_page();
        QTRY_COMPARE(test::child<QLabel>(w, "itemsCount")->text(), QString("25–25 из 25"));
        QCOMPARE(test::child<QLabel>(w, "pageLabel")->text(), QString("2 / 2"));
        QVERIFY(!test::child<Footer>(w)->next_page_button->isEnabled());
        QVERIFY(test::child<Footer>(w)->previous_page_button->isEnabled());
        QCOMPARE(shown_cards(w).size(), 1);

        // Deleting the only entry of the last page moves back one page.
        w.delete_item(shown_cards(w).first()->item);
        QCOMPARE(test::child<ItemList>(w)->page_index(ViewKind::Text), 0);
        QCOMPARE(test::child<QLabel>(w, "itemsCount")->text(), QString("24 элементов"));
        QVERIFY(test::child<QFrame>(w, "pageNavigation")->isHidden());
    }

    // Five cards are dealt to columns by position, card k going to column k mod n: two columns in
    // compact form and three when expanded.
    void grid_fills_columns_by_index_data() {
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QList<QStringList>>("columns");
        QTest::newRow("compact, 2 columns")
            << false << QList<QStringList>{{"e1", "e3", "e5"}, {"e2", "e4"}};
        QTest::newRow("expanded, 3 columns")
            << true << QList<QStringList>{{"e1", "e4"}, {"e2", "e5"}, {"e3"}};
    }
    void grid_fills_columns_by_index() {
        QFETCH(bool, expanded);
        QFETCH(QList<QStringList>, columns);
        Fixture f(expanded);
        // Entries are added e5 first with falling numbers, so the insertion order differs from the
        // display order e1…e5 and the check proves the columns follow the display order.
        for (int i = 5; i >= 1; --i)
            f.add("text", QString("e%1").arg(i), 100 - i);
        MainWindow& w = f.window();
        w.refresh();
        QCOMPARE(grid_columns(w), columns);
        // The side margins are 9 in compact form and 14 when expanded, with 7 above and 10 below
        // in both.
        const int side = expanded ? 14 : 9;
        QCOMPARE(test::child<ItemList>(w)->shown_page()->layout()->contentsMargins(),
                 QMargins(side, 7, side, 10));
        // Compact grid cards use the compact form.
        QCOMPARE(shown_cards(w).first()->compact, !expanded);
    }

    // Each click moves the page label at once, but the page index and the refresh wait for the
    // debounce, so three clicks give one refresh. 100 entries make 5 pages of 24, and page 4
    // covers 3 × 24 + 1 = 73 to 4 × 24 = 96. The new page opens scrolled to the top.
    void page_clicks_are_coalesced() {
        Fixture f(false, "list");
        f.add_texts(100);
        MainWindow& w = f.window();
        w.refresh();
        QSignalSpy refreshes(&w, &MainWindow::refresh_requested);
        for (const char* label : {"2 / 5", "3 / 5", "4 / 5"}) {
            test::child<Footer>(w)->next_page_button->click();
            QCOMPARE(test::child<QLabel>(w, "pageLabel")->text(), QString(label));
        }
        QCOMPARE(refreshes.count(), 0);
        QCOMPARE(test::child<ItemList>(w)->page_index(ViewKind::All), 0);
        QTRY_COMPARE(refreshes.count(), 1);
        // The extra wait makes sure no second refresh is still queued.
        QTest::qWait(150);
        QCOMPARE(refreshes.count(), 1);
        QCOMPARE(test::child<ItemList>(w)->page_index(ViewKind::All), 3);
        QCOMPARE(test::child<QLabel>(w, "itemsCount")->text(), QString("73–96 из 100"));
        QCOMPARE(test::child<QScrollArea>(w, "historyScroll")->verticalScrollBar()->value(), 0);
    }

    // A tab switch before the queued page change fires cancels it. Neither tab's index moves and
    // the pending kind is cleared.
    void tab_change_drops_a_queued_page() {
        Fixture f;
        f.add_texts(60);
        MainWindow& w = f.window();
        test::child<ItemList>(w)->next_page();
        w.switch_kind(ViewKind::Text);
        QTest::qWait(150);
        QCOMPARE(test::child<ItemList>(w)->page_index(ViewKind::All), 0);
        QCOMPARE(test::child<ItemList>(w)->page_index(ViewKind::Text), 0);
        QVERIFY(!test::child<ItemList>(w)->_pending_page_kind);
    }

    // 81 matches make 4 pages, and the zero-based index 2 shows as "3 / 4". Each keystroke resets
    // the page at once but only restarts the 75 ms timer, so three keystrokes give one refresh
    // that leaves the single beta entry.
    void search_typing_is_debounced_and_returns_to_page_one() {
        Fixture f(false, "list");
        f.add_texts(80, "alpha");
        f.add("text", "beta one", 5);
        MainWindow& w = f.window();
        test::child<ViewState>(w)->set_page(ViewKind::All, 2);
        w.refresh();
        QCOMPARE(test::child<QLabel>(w, "pageLabel")->text(), QString("3 / 4"));
        QSignalSpy refreshes(&w, &MainWindow::refresh_requested);
        QTest::keyClicks(test::child<QLineEdit>(w, "searchInput"), "bet");
        QCOMPARE(test::child<ItemList>(w)->page_index(ViewKind::All), 0);
        QCOMPARE(refreshes.count(), 0);
        QVERIFY(test::child<QTimer>(w, "searchRefreshTimer")->isActive());
        QCOMPARE(test::child<QTimer>(w, "searchRefreshTimer")->interval(), 75);
        QTRY_COMPARE(refreshes.count(), 1);
        QTest::qWait(120);
        QCOMPARE(refreshes.count(), 1);
        QCOMPARE(test::child<QLabel>(w, "itemsCount")->text(), QString("1 элементов"));
        QCOMPARE(shown_cards(w).first()->item->content, QString("beta one"));
    }

    // The window must be shown so the scroll area gets a real range. The text tab builds a new
    // page that inherits the scroll value, clamped to its maximum. Returning to All reuses the
    // same widget and restores its own 200, even though the bar was set to 0 meanwhile.
    void switching_back_reuses_the_page_and_its_scroll() {
        Fixture f(false, "list");
        f.add_texts(20);
        MainWindow& w = f.window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.refresh();
        QWidget* all_page = test::child<ItemList>(w)->shown_page();
        QScrollBar* bar = test::child<QScrollArea>(w, "historyScroll")->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 200);
        bar->setValue(200);
        test::child<QPushButton>(w, "textTab")->click();
        QVERIFY(test::child<ItemList>(w)->shown_page() != all_page);
        // A page never seen opens at the previous value, clamped to its range.
        QCOMPARE(bar->value(), std::min(200, bar->maximum()));
        bar->setValue(0);
        test::child<QPushButton>(w, "allTab")->click();
        QCOMPARE(test::child<ItemList>(w)->shown_page(), all_page);
        QCOMPARE(bar->value(), 200);
        w.hide();
    }

    // All, image, attachment and favourite are four pages, but the cache holds three, so All, the
    // least recently used, is evicted. The store's last item appears only on All, so its copy
    // buttons must leave the registry with the destroyed page. Its remembered scroll position must
    // go too.
    void cache_keeps_three_pages_and_forgets_evicted_ones() {
        Fixture f(false, "list");
        f.add_texts(3);
        f.add("image", "/nowhere/i.png", 1);
        f.add("attachment", "/nowhere/f.pdf", 2);
        f.add("text", "fav", 3, "other", true);
        MainWindow& w = f.window();
        w.refresh();
        ItemList& list = f.list();
        QPointer<QWidget> all_page = test::child<ItemList>(w)->shown_page();
        // A plain text: shown on "all" but on none of the pages visited next.
        const QString first_key = item_key(*f.store->items().back());
        QVERIFY(!list.copy_buttons_for(first_key).isEmpty());
        // Each kind is parsed and switched to in turn, adding one cached page per tab.
        for (const QString kind : {"image", "attachment", "favorite"})
            w.switch_kind(*parse_view_kind(kind));
        QCOMPARE(list._view_cache.size(), 3);
        QVERIFY(list._view_cache.last().widget == test::child<ItemList>(w)->shown_page());
        // The "all" page was least recently used: destroyed on the next turn.
        QTRY_VERIFY(all_page.isNull());
        QVERIFY(list._copy_buttons_by_item.value(first_key).isEmpty());
        QVERIFY(list.copy_buttons_for(first_key).isEmpty());
        // Its remembered scroll position went with it.
        for (const auto& [key, value] : list._view_scroll_positions)
            QVERIFY(key.kind != ViewKind::All);
        // A page back in use is rendered anew.
        w.switch_kind(ViewKind::All);
        QVERIFY(test::child<ItemList>(w)->shown_page());
        QCOMPARE(list.copy_buttons_for(first_key).size(), 1);
    }

    // With a limit of 0 every page would be evicted, but the shown one, moved to the oldest slot,
    // must be kept.
    void trim_never_evicts_the_shown_page() {
        Fixture f;
        f.add_texts(2);
        MainWindow& w = f.window();
        w.refresh();
        ItemList& list = f.list();
        QWidget* shown = test::child<ItemList>(w)->shown_page();
        // Make the shown page the oldest by hand and shrink the limit.
        list._view_cache.move(list._view_cache.size() - 1, 0);
        list._view_cache_limit = 0;
        list.trim_view_cache();
        QCOMPARE(list._view_cache.size(), 1);
        QCOMPARE(list._view_cache.first().widget.data(), shown);
    }

    // A file entry with a size is registered under its transfer key. Changing the entry makes
    // refresh build a new page while the old one stays cached, so two live cards share the key.
    // Deleting one card removes it from both the lookup and the raw map.
    void registries_follow_card_lifetimes() {
        Fixture f;
        auto file = f.add("attachment", "/nowhere/Отчёт.pdf", 1);
        test::edit_entry(file).size_bytes = 10;
        MainWindow& w = f.window();
        w.refresh();
        ItemList& list = f.list();
        const QString transfer = attachment_transfer_key(*file);
        QCOMPARE(list.cards_for_transfer(transfer).size(), 1);
        QPointer<ClipCard> card = list.cards_for_transfer(transfer).first();
        // A rebuilt page (the entry changed) adds a second live card; old pages age out.
        test::edit_entry(file).is_favorite = true;
        w.refresh();
        QCOMPARE(list.cards_for_transfer(transfer).size(), 2);
        delete card.data();
        QCOMPARE(list.cards_for_transfer(transfer).size(), 1);
        QCOMPARE(list._cards_by_transfer_key.value(transfer).size(), 1);
    }

    // Toggling a selection before multi-select starts leaves the page untouched. Starting
    // multi-select rebuilds the page and shows the selection bar, and every shown card reflects
    // the two selected keys. Once b leaves the store, a refresh drops its key and keeps only a.
    void selection_changes_give_a_new_page_and_drop_gone_keys() {
        Fixture f;
        auto a = f.add("text", "a", 1);
        auto b = f.add("text", "b", 2);
        MainWindow& w = f.window();
        w.refresh();
        QWidget* before = test::child<ItemList>(w)->shown_page();
        w.toggle_item_selection(a, true); // ignored outside multi-select
        QCOMPARE(test::child<ItemList>(w)->shown_page(), before);
        w.start_multi_select(a);
        QVERIFY(test::child<ItemList>(w)->shown_page() != before);
        QVERIFY(!test::child<SelectionBar>(w)->isHidden());
        w.toggle_item_selection(b, true);
        QCOMPARE(test::child<MultiSelection>(w)->selected_keys().size(), 2);
        const auto cards = shown_cards(w);
        QVERIFY(std::all_of(cards.begin(), cards.end(), [](ClipCard* c) { return c->selected; }));
        f.store->remove(b);
        w.refresh();
        QCOMPARE(test::child<MultiSelection>(w)->selected_keys(), QSet<QString>{item_key(*a)});
    }

    // The fixture starts in grid mode, so setting Grid again causes no refresh. Switching to List
    // refreshes once, rebuilds the cards in list form and checks the list button.
    void view_mode_ignores_unknown_and_same() {
        Fixture f;
        f.add_texts(1);
        MainWindow& w = f.window();
        QSignalSpy refreshes(&w, &MainWindow::refresh_requested);
        w.set_view_mode(ViewMode::Grid);
        QCOMPARE(refreshes.count(), 0);
        w.set_view_mode(ViewMode::List);
        QCOMPARE(refreshes.count(), 1);
        QCOMPARE(shown_cards(w).first()->view_mode, ViewMode::List);
        QVERIFY(test::child<SearchRow>(w)->list_view_button->isChecked());
    }

    // A leading "*" marks a checked action. Every menu ends with an unnamed separator and the
    // reset entry, and its first entry, the "all" choice for that tab, is checked.
    void filter_menu_entries_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("entries"); // checked ones marked with '*'
        const QStringList tail{"", "Сбросить поиск и фильтр"};
        QTest::newRow("image") << "image"
                               << (QStringList{"*Все изображения", "Скриншоты", "Остальные"} +
                                   tail);
        QTest::newRow("text") << "text"
                              << (QStringList{"*Все", "Телефоны", "Email", "Ссылки", "Код",
                                              "Длинный", "Имена", "Адреса"} +
                                  tail);
        QTest::newRow("favorite") << "favorite"
                                  << (QStringList{"*Все", "Текст", "Код", "Картинки", "Файлы"} +
                                      tail);
        QTest::newRow("attachment") << "attachment" << (QStringList{"*Все файлы"} + tail);
        QTest::newRow("all") << "all"
                             << (QStringList{"*Все записи", "Текст", "Код", "Изображения", "Файлы",
                                             "Избранное", "Категории текста"} +
                                 tail);
    }
    // On the All tab the seventh action holds a submenu of eight categories with the first one
    // checked.
    void filter_menu_entries() {
        QFETCH(QString, kind);
        QFETCH(QStringList, entries);
        Fixture f;
        MainWindow& w = f.window();
        w.switch_kind(*parse_view_kind(kind));
        // The test takes ownership of the built menu, so it is deleted when the test ends.
        std::unique_ptr<StyledMenu> menu(test::child<SearchFilters>(w)->build_filter_menu());
        QStringList seen;
        for (QAction* a : menu->actions())
            seen << (a->isChecked() ? "*" : "") + a->text();
        QCOMPARE(seen, entries);
        if (kind == "all") {
            auto* sub = qobject_cast<StyledMenu*>(menu->actions()[6]->menu());
            QVERIFY(sub);
            QCOMPARE(sub->actions().size(), 8);
            QVERIFY(sub->actions().first()->isChecked());
        }
    }

    // On the All tab the third action is the code entry. Choosing it switches to the Text tab,
    // marks the filter button and leaves only the code entry. Clicking the already-checked Text
    // tab clears the content filter, so both texts return.
    void code_filter_moves_to_text_and_same_tab_click_clears_it() {
        Fixture f;
        f.add("text", "plain", 1);
        f.add("text", "x = 1", 2, "code");
        f.add("image", "/nowhere/a.png", 3);
        MainWindow& w = f.window();
        std::unique_ptr<StyledMenu> menu(test::child<SearchFilters>(w)->build_filter_menu());
        menu->actions()[2]->trigger(); // "Код"
        QCOMPARE(w.view().kind(), ViewKind::Text);
        QVERIFY(test::child<QPushButton>(w, "textTab")->isChecked());
        QVERIFY(test::child<QPushButton>(w, "filterButton")->property("activeFilter").toBool());
        QCOMPARE(shown_cards(w).size(), 1);
        QCOMPARE(shown_cards(w).first()->item->content, QString("x = 1"));
        // The text tab's menu lists categories with "Все" marked.
        std::unique_ptr<StyledMenu> text_menu(test::child<SearchFilters>(w)->build_filter_menu());
        QVERIFY(text_menu->actions().first()->isChecked());
        test::child<QPushButton>(w, "textTab")->click();
        QCOMPARE(w.view().content_filter(), ContentFilter::All);
        QVERIFY(!test::child<QPushButton>(w, "filterButton")->property("activeFilter").toBool());
        QCOMPARE(shown_cards(w).size(), 2);
    }

    // A category chosen on the Text tab still applies on All, where only the phone entry remains.
    // On Favourites, reset clears the search and category but keeps the Image favourite filter.
    // QTRY waits for the refresh that the search change triggers, after which only the favourite
    // image remains.
    void category_survives_tab_change_and_reset_keeps_favourite_filter() {
        Fixture f;
        f.add("text", "+7 900 000-00-00", 1, "phone");
        f.add("text", "hello", 2);
        f.add("image", "/nowhere/a.png", 3, "other", true);
        f.add("text", "fav", 4, "other", true);
        MainWindow& w = f.window();
        w.switch_kind(ViewKind::Text);
        test::child<SearchFilters>(w)->set_category_filter_from_menu("phone");
        QVERIFY(test::child<QPushButton>(w, "filterButton")->property("activeFilter").toBool());
        w.switch_kind(ViewKind::All);
        QCOMPARE(shown_cards(w).size(), 1);
        QCOMPARE(shown_cards(w).first()->item->category, QString("phone"));

        w.switch_kind(ViewKind::Favorite);
        test::child<SearchFilters>(w)->set_favorite_filter_from_menu(ContentFilter::Image);
        test::child<QLineEdit>(w, "searchInput")->setText("a.png");
        test::child<SearchFilters>(w)->reset_search_filter();
        QVERIFY(!test::child<QPushButton>(w, "filterButton")->property("activeFilter").toBool());
        QCOMPARE(test::child<QLineEdit>(w, "searchInput")->text(), QString());
        QCOMPARE(w.view().category(), QString());
        QCOMPARE(w.view().favorite_filter(), ContentFilter::Image);
        QTRY_COMPARE(shown_cards(w).size(), 1);
        QCOMPARE(shown_cards(w).first()->item->kind, ItemKind::Image);
    }

    // The upload button appears on the Files tab only when cloud limits have arrived and a token
    // is set, and it hides again on other tabs. On All the search row stays visible but its
    // category filter is hidden.
    void upload_button_only_on_files_with_an_account() {
        Fixture f;
        MainWindow& w = f.window();
        w.switch_kind(ViewKind::Attachment);
        QVERIFY(test::child<QPushButton>(w, "uploadButton")->isHidden());
        emit test::child<CloudSync>(w)->limits_received(QVariantMap{{"plan", "free"}});
        w.update_search_visibility();
        QVERIFY(test::child<QPushButton>(w, "uploadButton")
                    ->isHidden()); // a status without a signed-in account
        f.settings->cloud_token = "token";
        w.update_search_visibility();
        QVERIFY(!test::child<QPushButton>(w, "uploadButton")->isHidden());
        w.switch_kind(ViewKind::All);
        QVERIFY(test::child<QPushButton>(w, "uploadButton")->isHidden());
        QVERIFY(!test::child<SearchRow>(w)->isHidden());
        QVERIFY(test::child<SearchRow>(w)->category_filter->isHidden());
    }

    // The card's favourite button changes the stored entry directly, setting the flag and a
    // positive favourite time, so the Favourites tab then shows it.
    void favourite_toggle_from_a_card() {
        Fixture f;
        auto item = f.add("text", "keep me", 1);
        MainWindow& w = f.window();
        w.refresh();
        shown_cards(w).first()->favorite_button->click();
        QVERIFY(item->is_favorite);
        QVERIFY(item->favorite_created > 0);
        w.switch_kind(ViewKind::Favorite);
        QCOMPARE(shown_cards(w).size(), 1);
        QVERIFY(shown_cards(w).first()->item->is_favorite);
    }
};

// QTEST_MAIN supplies main with an application object, and the moc include is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestItemList)
#include "test_item_list.moc"
