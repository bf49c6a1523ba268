// The quick-paste menu as the user meets it: its rows and labels, the search
// popup, what choosing an entry reports, thumbnails and placement.

#include "components/icon_painter.h"
#include "history/display_format.h"
#include "support/store_seed.h"
#include "support/test_env.h"
#include "ui/quick_paste_menu.h"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QWindow>
#include <QtTest>

#include <memory>

using namespace quillora;

using History = std::vector<std::shared_ptr<ClipItem>>;
// Registers History as a metatype so QTest data columns can carry whole histories into QFETCH.
Q_DECLARE_METATYPE(History)

namespace {

// Long past, so that every label shows a date that does not move during a run.
constexpr double BASE = 1700000000;

// The kind must be a name parse_item_kind recognises, since its result is dereferenced directly.
// The fourth constructor argument is built from created: printed with no decimals and zero-padded
// to 64 characters, so BASE + 1 becomes 54 zeros followed by 1700000001, and entries with
// different times get different values.
std::shared_ptr<ClipItem> make_entry(const QString& kind, const QString& content, double created,
                                     bool favorite = false, double favorite_created = 0) {
    auto item = std::make_shared<ClipItem>(*parse_item_kind(kind), content, created,
                                           QStringLiteral("%1").arg(created, 64, 'f', 0, u'0'));
    item->is_favorite = favorite;
    item->favorite_created = favorite_created;
    return item;
}

// Expected labels use the same format_card_time as the menu, so no test hardcodes date text.
QString when(double created) {
    return format_card_time(created);
}

// Returns the first action that has a menu and whose text equals title exactly, or nullptr when no
// section has that title.
QMenu* submenu(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions())
        if (action->menu() && action->text() == title)
            return action->menu();
    return nullptr;
}

// Separators are dropped so expected lists hold only rows; disabled placeholder rows are still
// listed.
QStringList labels(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            out << action->text();
    return out;
}

// What the popup holds now; released widgets are already out of its layout.
QList<QWidget*> popup_widgets(QuickPasteMenu& quick) {
    // Widgets come back in layout order, which is the order the results are shown.
    QList<QWidget*> out;
    for (int i = 0; i < quick.quick_search_popup_layout->count(); ++i)
        out << quick.quick_search_popup_layout->itemAt(i)->widget();
    return out;
}

// Each row is prefixed with its object name so a test can tell result buttons from the empty-state
// label; widgets that are neither QLabel nor QPushButton are skipped.
QStringList popup_texts(QuickPasteMenu& quick) {
    QStringList out;
    for (QWidget* widget : popup_widgets(quick)) {
        if (auto* label = qobject_cast<QLabel*>(widget))
            out << widget->objectName() + ": " + label->text();
        else if (auto* button = qobject_cast<QPushButton*>(widget))
            out << widget->objectName() + ": " + button->text();
    }
    return out;
}

// Flushes deleteLater requests for every object, so QPointer checks see objects the menu released
// as already destroyed.
void process_deferred_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// True only when the file opens and every byte is written; an empty array writes nothing and still
// succeeds, which gives the empty-file case a zero-length file.
bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Each slot gets a fresh data directory, store and menu from init(), and cleanup() tears them down
// again.
class TestQuickPasteMenu : public QObject {
    Q_OBJECT

private:
    // Test data directory that image_icon writes its picture files into.
    std::unique_ptr<test::TestDataDir> data;
    // History the menu reads; tests fill it before building the menu.
    std::unique_ptr<HistoryStore> store;
    // Built over *store, so it must be destroyed before the store is.
    std::unique_ptr<QuickPasteMenu> quick;

    // The menu up on the screen, as after the hotkey.
    void open_menu() {
        // Builds a fresh menu and shows it at a fixed point, giving the search field and popup a
        // visible menu to work from.
        quick->build_quick_paste_menu();
        quick->quick_menu->popup(QPoint(40, 40));
        QVERIFY(quick->quick_menu->isVisible());
    }

private slots:
    // Recreated for every test, so no history or menu state carries over between slots.
    void init() {
        data = std::make_unique<test::TestDataDir>();
        store = std::make_unique<HistoryStore>();
        quick = std::make_unique<QuickPasteMenu>(*store);
    }
    // The menu goes first because it holds the store; flushing deferred deletes next ensures
    // objects it queued for deletion are gone before the store and data directory are released.
    void cleanup() {
        quick.reset();
        process_deferred_deletes();
        store.reset();
        data.reset();
    }

    // Nothing is built until build_quick_paste_menu is called, and building does not show the
    // menu.
    void menu_rows() {
        QVERIFY(!quick->quick_menu);
        quick->build_quick_paste_menu();
        QMenu* menu = quick->quick_menu;
        QVERIFY(menu);
        QVERIFY(!menu->isVisible());
        QVERIFY(!menu->parent());
        QCOMPARE(menu->objectName(), QString("quickPasteMenu"));

        const QList<QAction*> rows = menu->actions();
        // Seven rows: a disabled title, a separator, three section submenus, a separator and the
        // search row.
        QCOMPARE(rows.size(), 7);
        QCOMPARE(rows[0]->text(), QString("Вставить Quillora"));
        QVERIFY(!rows[0]->isEnabled());
        QVERIFY(rows[1]->isSeparator());
        QStringList titles;
        for (int i = 2; i <= 4; ++i) {
            QVERIFY(qobject_cast<StyledMenu*>(rows[i]->menu()));
            titles << rows[i]->text();
        }
        QCOMPARE(titles, (QStringList{"Текст", "Изображения", "Избранное"}));
        QVERIFY(rows[5]->isSeparator());

        auto* row = qobject_cast<QWidgetAction*>(rows[6]);
        QVERIFY(row);
        // The search row's widget is the field's parent container, the same one that holds the
        // language button.
        QCOMPARE(row->defaultWidget(), quick->quick_search_field->parentWidget());
        QCOMPARE(quick->quick_search_field->placeholderText(), QString("Поиск"));
        QCOMPARE(quick->quick_language_button->objectName(), QString("quickLanguageButton"));
        QCOMPARE(quick->quick_language_button->text(), QString("ЯЗ"));

        QWidget* popup = quick->quick_search_popup;
        QCOMPARE(popup->objectName(), QString("quickSearchPopup"));
        // The popup is its own top-level window that neither takes focus nor activates, so
        // keystrokes keep going to the search field while results are shown.
        QVERIFY(popup->isWindow());
        QVERIFY(popup->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(popup->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(!popup->isVisible());
    }

    void section_rows_data() {
        QTest::addColumn<History>("history");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("enabled");

        History twelve;
        QStringList ten;
        // Twelve texts, but only the ten newest are listed, newest first: i = 12 becomes row 13 -
        // 12 = 1 and i = 3 becomes row 10, so entries 1 and 2 drop out.
        for (int i = 1; i <= 12; ++i)
            twelve.push_back(make_entry("text", QStringLiteral("запись %1").arg(i), BASE + i));
        for (int i = 12; i >= 3; --i)
            ten << QStringLiteral("%1. %2 · запись %3").arg(13 - i).arg(when(BASE + i)).arg(i);
        QTest::newRow("twelve texts, ten newest") << twelve << "Текст" << ten << true;

        // An empty section shows a single disabled placeholder row instead of entries.
        const History only_images{make_entry("image", "/nowhere/a.png", BASE)};
        QTest::newRow("no texts") << only_images << "Текст" << QStringList{"История текста пуста"}
                                  << false;
        QTest::newRow("no images")
            << twelve << "Изображения" << QStringList{"История изображений пуста"} << false;
        QTest::newRow("no favourites")
            << twelve << "Избранное" << QStringList{"Избранное пусто"} << false;

        // A 56-character text is cut to its first 54 characters plus an ellipsis; "&" is doubled
        // so the menu does not read it as a mnemonic; whitespace-only text gets the empty-text
        // label.
        const QString long_text = QString(54, QLatin1Char('a')) + "bc";
        const History previews{make_entry("text", long_text, BASE + 3),
                               make_entry("text", "Tom & Jerry", BASE + 2),
                               make_entry("text", " \n\r\n ", BASE + 1)};
        QTest::newRow("previews") << previews << "Текст"
                                  << QStringList{"1. " + when(BASE + 3) + " · " +
                                                     QString(54, QLatin1Char('a')) + "…",
                                                 "2. " + when(BASE + 2) + " · Tom && Jerry",
                                                 "3. " + when(BASE + 1) + " · Пустой текст"}
                                  << true;

        // Of five images only the four newest are listed. An image with original_name and
        // source_device set shows them; the others fall back to the file name and a generic word.
        History images;
        for (int i = 1; i <= 5; ++i)
            images.push_back(
                make_entry("image", QStringLiteral("/nowhere/p%1.png").arg(i), BASE + i));
        images[4]->original_name = "Закат.jpg";
        images[4]->source_device = "Телефон";
        QTest::newRow("four newest images")
            << images << "Изображения"
            << QStringList{"1. " + when(BASE + 5) + " · Закат.jpg · Телефон",
                           "2. " + when(BASE + 4) + " · p4.png · изображение",
                           "3. " + when(BASE + 3) + " · p3.png · изображение",
                           "4. " + when(BASE + 2) + " · p2.png · изображение"}
            << true;

        // The older entry was favourited last; attachments and images keep
        // their own kind of label.
        const History favourites{
            make_entry("text", "newer", BASE + 50, true, BASE + 100),
            make_entry("text", "older", BASE + 10, true, BASE + 200),
            make_entry("attachment", "/files/Отчёт за май.pdf", BASE + 20, true, BASE + 60),
            make_entry("image", "/nowhere/fav.png", BASE + 30, true, BASE + 40),
            make_entry("text", "not a favourite", BASE + 300)};
        QTest::newRow("favourites")
            << favourites << "Избранное"
            << QStringList{"1. " + when(BASE + 10) + " · older",
                           "2. " + when(BASE + 50) + " · newer",
                           "3. " + when(BASE + 20) + " · /files/Отчёт за май.pdf",
                           "4. " + when(BASE + 30) + " · fav.png · изображение"}
            << true;
    }
    // Every row of a section shares one enabled state: all enabled when it has entries, disabled
    // when only the placeholder is there.
    void section_rows() {
        QFETCH(History, history);
        QFETCH(QString, section);
        QFETCH(QStringList, expected);
        QFETCH(bool, enabled);
        store->replace_items({history.begin(), history.end()});
        quick->build_quick_paste_menu();
        QMenu* menu = submenu(quick->quick_menu, section);
        QVERIFY(menu);
        QCOMPARE(labels(menu), expected);
        for (QAction* action : menu->actions())
            QCOMPARE(action->isEnabled(), enabled);
    }

    void choosing_an_entry_asks_for_its_paste_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("entry");

        // History indexes: 0 newest text, 1 older favourite text, 2 image.
        QTest::newRow("text") << "Текст" << 1 << 1;
        QTest::newRow("image") << "Изображения" << 0 << 2;
        QTest::newRow("favourite") << "Избранное" << 0 << 1;
    }
    // The spy compares the emitted pointer with the store's own shared pointer, so the signal must
    // carry that same item, emitted exactly once per trigger.
    void choosing_an_entry_asks_for_its_paste() {
        QFETCH(QString, section);
        QFETCH(int, row);
        QFETCH(int, entry);
        store->replace_items({make_entry("text", "первый", BASE + 3),
                              make_entry("text", "второй", BASE + 1, true, BASE + 5),
                              make_entry("image", "/nowhere/x.png", BASE + 2)});
        quick->build_quick_paste_menu();
        QSignalSpy spy(quick.get(), &QuickPasteMenu::paste_requested);
        submenu(quick->quick_menu, section)->actions().at(row)->trigger();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<ClipItemPtr>(), store->items()[entry]);
    }

    // Matching ignores case ("ЗАМЕТКА" finds "заметка") and surrounding spaces (" номер 3 " finds
    // only entry 3). At most five results are shown, newest first and without row numbers. The
    // image whose path contains the word, though newest of all, never appears.
    void search_results_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");

        QStringList five;
        for (int i = 8; i >= 4; --i)
            five << QStringLiteral("quickSearchResult: %1 · заметка номер %2")
                        .arg(when(BASE + i))
                        .arg(i);
        QTest::newRow("eight matches, five newest") << "ЗАМЕТКА" << five;
        QTest::newRow("one match")
            << " номер 3 "
            << QStringList{"quickSearchResult: " + when(BASE + 3) + " · заметка номер 3"};
        QTest::newRow("no match") << "рецепт" << QStringList{"quickSearchEmpty: Ничего не найдено"};
        // A blank query shows no rows and hides the popup.
        QTest::newRow("blank") << "   " << QStringList{};
    }
    void search_results() {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        for (int i = 1; i <= 8; ++i)
            test::append_entry(
                *store, make_entry("text", QStringLiteral("заметка номер %1").arg(i), BASE + i));
        test::append_entry(*store, make_entry("image", "/nowhere/заметка.png", BASE + 20));
        open_menu();
        // Something shown first, so that a blank query has something to hide.
        QTest::keyClicks(quick->quick_search_field, "3");
        QVERIFY(quick->quick_search_popup->isVisible());

        quick->quick_search_field->setText(query);
        QCOMPARE(popup_texts(*quick), shown);
        // The popup is visible exactly when it has something to show.
        QCOMPARE(quick->quick_search_popup->isVisible(), !shown.isEmpty());
        if (shown.isEmpty())
            return;
        for (QWidget* widget : popup_widgets(*quick))
            QVERIFY(widget->isVisible() &&
                    quick->quick_search_popup->rect().contains(widget->geometry()));
        // Beside the menu, not over it, and inside the screen's margin.
        const QRect popup = quick->quick_search_popup->geometry();
        // A 14 px margin inside the screen's available area is the region the popup must stay
        // within.
        const QRect area =
            quick->quick_menu->screen()->availableGeometry().adjusted(14, 14, -14, -14);
        QVERIFY(!popup.intersects(quick->quick_menu->geometry()));
        QVERIFY2(area.contains(popup), qPrintable(QDebug::toString(popup)));
    }

    void search_result_asks_for_its_paste() {
        // Results are listed newest first, so results[1] below is "alpha one", store index 0.
        store->replace_items(
            {make_entry("text", "alpha one", BASE + 1), make_entry("text", "alpha two", BASE + 2)});
        open_menu();
        QTest::keyClicks(quick->quick_search_field, "alpha");
        const QList<QWidget*> results = popup_widgets(*quick);
        QCOMPARE(results.size(), 2);
        QSignalSpy spy(quick.get(), &QuickPasteMenu::paste_requested);
        // Through the window system, as a real click arrives while the menu holds the mouse.
        QWindow* window = quick->quick_search_popup->windowHandle();
        // The click point is the centre of the second result, mapped into popup coordinates for
        // the window-level click.
        const QPoint at = results[1]->mapTo(quick->quick_search_popup, results[1]->rect().center());
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<ClipItemPtr>(), store->items()[0]);
        // The menu makes way so that the paste reaches the application below.
        QVERIFY(!quick->quick_menu->isVisible());
        QVERIFY(!quick->quick_search_popup->isVisible());
    }

    void closing_the_menu_hides_the_results() {
        store->replace_items({make_entry("text", "alpha", BASE)});
        open_menu();
        // Hiding the menu must also hide the separate popup window, since the popup is not a child
        // of the menu.
        QTest::keyClicks(quick->quick_search_field, "al");
        QVERIFY(quick->quick_search_popup->isVisible());
        quick->quick_menu->hide();
        QVERIFY(!quick->quick_search_popup->isVisible());
        // Typing into the hidden menu's field brings nothing back.
        QTest::keyClicks(quick->quick_search_field, "p");
        QVERIFY(!quick->quick_search_popup->isVisible());
    }

    // A 120x60 picture scaled to fit a 48 px box keeps its 2:1 ratio and becomes 48x24; bytes that
    // do not decode, or no bytes at all, give a null icon.
    void image_icon_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("logical");

        QByteArray png;
        {
            QImage image(120, 60, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(image.save(&buffer, "PNG"));
        }
        QTest::newRow("wide picture fits 48 px") << png << QSize(48, 24);
        QTest::newRow("not a picture") << QByteArray("this is not an image") << QSize();
        QTest::newRow("empty file") << QByteArray() << QSize();
    }
    // The picture is written under the data directory before the menu is built, because the icon
    // is made from the file on disk.
    void image_icon() {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, logical);
        QVERIFY(QDir().mkpath(data->data_dir()));
        const QString path = data->file("picture.png");
        QVERIFY(write_bytes(path, bytes));
        store->replace_items({make_entry("image", path, BASE)});
        quick->build_quick_paste_menu();
        const QIcon icon = submenu(quick->quick_menu, "Изображения")->actions().at(0)->icon();
        QCOMPARE(icon.isNull(), !logical.isValid());
        if (icon.isNull())
            return;
        // The pixmap is requested at the display's render ratio, so with ratio 2 a logical 48x24
        // icon must be 96x48 device pixels.
        const qreal ratio = hidpi_render_ratio();
        const QPixmap pixmap = icon.pixmap(QSize(48, 48), ratio);
        QCOMPARE(pixmap.deviceIndependentSize().toSize(), logical);
        QCOMPARE(pixmap.size(), logical * ratio);
    }

    void missing_image_file_has_no_icon() {
        // The file is never written, and the static call needs no menu or store, so a missing file
        // alone must yield a null icon.
        ClipItem item(ItemKind::Image, data->file("gone.png"), BASE, "d");
        QVERIFY(QuickPasteMenu::quick_image_icon(item).isNull());
    }

    void opens_near_the_cursor_in_the_bottom_right_corner() {
        store->replace_items({make_entry("text", "alpha", BASE)});
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry().adjusted(14, 14, -14, -14);
        // The cursor sits 4 px inside the bottom-right corner; comparing QCursor::pos confirms the
        // platform actually moved it.
        const QPoint cursor = screen->availableGeometry().bottomRight() - QPoint(4, 4);
        QCursor::setPos(cursor);
        QCOMPARE(QCursor::pos(), cursor);
        quick->show_quick_paste_menu();
        QMenu* menu = quick->quick_menu;
        QVERIFY(menu->isVisible());
        // The menu's position plus its size hint gives the rectangle it occupies.
        const QRect placed(menu->pos(), menu->sizeHint());
        // Above and to the left of the cursor, room kept for submenus and results.
        QVERIFY2(placed.right() < cursor.x() && placed.bottom() < cursor.y(),
                 qPrintable(QDebug::toString(placed)));
        QVERIFY(placed.left() >= area.left() && placed.top() >= area.top());
        // At least 390 px are kept to the right and 90 px below, inside the 14 px margin.
        QVERIFY(placed.left() + placed.width() + 390 <= area.right());
        QVERIFY(placed.top() + placed.height() + 90 <= area.bottom());
        // Showing the menu moves focus into the search field; QTRY_COMPARE waits for that to
        // arrive.
        QTRY_COMPARE(QApplication::focusWidget(), quick->quick_search_field.data());
    }

    // Rebuilding hides the previous menu and popup, detaches the old field from the new results
    // and hands the old widgets to deleteLater.
    void every_opening_replaces_the_last() {
        store->replace_items({make_entry("text", "alpha", BASE)});
        open_menu();
        QTest::keyClicks(quick->quick_search_field, "al");
        const QPointer<QMenu> old_menu = quick->quick_menu.data();
        const QPointer<QWidget> old_popup = quick->quick_search_popup.data();
        const QPointer<QLineEdit> old_field = quick->quick_search_field.data();

        quick->build_quick_paste_menu();
        QVERIFY(quick->quick_menu != old_menu);
        QVERIFY(!old_menu->isVisible());
        QVERIFY(!old_popup->isVisible());
        // A late keystroke in the old field reaches nothing of the new menu.
        old_field->setText("alpha");
        QCOMPARE(popup_widgets(*quick).size(), 0);
        // The old menu and popup survive until deferred deletes run, then both pointers must be
        // null.
        process_deferred_deletes();
        QVERIFY(old_menu.isNull());
        QVERIFY(old_popup.isNull());

        const QPointer<QMenu> last_menu = quick->quick_menu.data();
        const QPointer<QWidget> last_popup = quick->quick_search_popup.data();
        // Destroying the QuickPasteMenu releases the latest menu and popup the same deferred way.
        quick.reset();
        process_deferred_deletes();
        QVERIFY(last_menu.isNull());
        QVERIFY(last_popup.isNull());
    }

    void layout_button_keeps_the_search_focused() {
        open_menu();
        // Focus is cleared first so the check below shows the button click itself returns focus to
        // the search field.
        quick->quick_search_field->clearFocus();
        QTest::mouseClick(quick->quick_language_button, Qt::LeftButton);
        // No layouts to switch here: the label stays generic.
        QCOMPARE(quick->quick_language_button->text(), QString("ЯЗ"));
        QCOMPARE(QApplication::focusWidget(), quick->quick_search_field.data());
    }
};

// QTEST_MAIN creates the QApplication the widgets need, and the moc include is required because
// the Q_OBJECT test class is declared in this .cpp.
QTEST_MAIN(TestQuickPasteMenu)
#include "test_quick_paste_menu.moc"
