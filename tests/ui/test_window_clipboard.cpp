// The window's clipboard features working together: copying cards into one
// set, multi-selection and its bar, and never capturing our own writes.
#include "clipboard/multi_selection.h"
#include "cloud/downloads.h"
#include "components/progress_widgets.h"
#include "config/settings.h"
#include "history/history_store.h"
#include "history/history_view.h"
#include "support/test_env.h"
#include "support/window_access.h"
#include "support/window_fixture.h"
#include "ui/clip_card.h"
#include "ui/item_list.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QtTest>

#include <algorithm>

using namespace quillora;

namespace {

// Seeds the store with two texts and one picture, created at 1, 2 and 3, and then calls window().
// The window therefore already exists when a test starts. a_copy_from_another_program_is_captured
// depends on that, because it writes to the clipboard before it asks for the window itself. The
// bool chooses the expanded or the compact layout.
struct Fixture : test::WindowFixture {
    explicit Fixture(bool expanded) : WindowFixture({.expanded = expanded}) {
        // The created values put the entries in order. The picture is created last, at 3, and it
        // is the entry the tests expect at the front of items().
        store->add_text("первый", {.created = 1});
        store->add_text("второй", {.created = 2});
        QImage image(10, 10, QImage::Format_RGB32);
        image.fill(Qt::green);
        store->add_image(image, {.created = 3});
        window();
    }
    // Returns the first entry whose kind name matches and, when content is not empty, whose
    // content matches as well. With empty content the first entry of that kind wins, which is how
    // "image" and "attachment" are found. Returns nullptr when nothing matches.
    ClipItemPtr find(const QString& kind, const QString& content = {}) {
        for (const auto& item : store->items())
            if (item_kind_name(item->kind) == kind &&
                (content.isEmpty() || item->content == content))
                return item;
        return nullptr;
    }
};

} // namespace

class TestWindowClipboard : public QObject {
    Q_OBJECT
private slots:
    // "второй" and then "первый" are copied in a row and join one set. The clipboard text holds
    // them in copy order, split by a blank line (CRLF CRLF), and the status counts 2.
    void cards_copied_in_a_row_form_one_set() {
        Fixture f(false);
        MainWindow& w = f.window();
        w.queue_rapid_copy_item(f.find("text", "второй"));
        w.queue_rapid_copy_item(f.find("text", "первый"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("второй\r\n\r\nпервый"));
        QCOMPARE(w.status_text(), QStringLiteral("В наборе: 2 · добавьте ещё в течение 2 секунд"));
        // Our own writes never come back as new entries.
        QCOMPARE(f.store->items().size(), size_t(3));
        // The picture is still at the front and the count is still the three seeded entries, so
        // the set's text never came back as an entry.
        QCOMPARE(f.store->items().front()->kind, ItemKind::Image);
    }

    // After one copy, moving to the images section keeps the set of 1 open and allows 5 seconds
    // instead of the usual 2. The running animation on the image tab, with duration 5.0, shows
    // that window.
    void switching_sections_keeps_the_set_open() {
        Fixture f(false);
        MainWindow& w = f.window();
        w.queue_rapid_copy_item(f.find("text", "первый"));
        w.switch_kind(ViewKind::Image);
        QCOMPARE(w.status_text(), QStringLiteral("Набор сохранён: 1 · новый раздел: 5 секунд"));
        // qobject_cast gives null when the tab is not an AnimatedCopyButton, so the QVERIFY checks
        // the type and the running animation together.
        auto* tab = qobject_cast<AnimatedCopyButton*>(test::child<QPushButton>(w, "imageTab"));
        QVERIFY(tab && tab->animation_active());
        QCOMPARE(tab->animation_duration(), 5.0);
        // A copy in the new section joins the same set and stops the tab animation.
        w.queue_rapid_copy_item(f.find("image"));
        QVERIFY(!tab->animation_active());
        // The picture joins the set as HTML with an <img> element, so a set that mixes text and
        // pictures goes out as rich content.
        QVERIFY(QApplication::clipboard()->mimeData()->html().contains("<img"));
        QCOMPARE(w.status_text(), QStringLiteral("В наборе: 2 · добавьте ещё в течение 2 секунд"));
    }

    // The fixture has already built the window, so setting mime data here acts like a copy in
    // another program. The count grows from 3 to 4 and the new text leads items(). The QMimeData
    // is made with new because QClipboard::setMimeData takes ownership of it.
    void a_copy_from_another_program_is_captured() {
        Fixture f(false);
        auto* mime = new QMimeData;
        mime->setText("из другой программы");
        QApplication::clipboard()->setMimeData(mime);
        QCOMPARE(f.store->items().size(), size_t(4));
        QCOMPARE(f.store->items().front()->content, QStringLiteral("из другой программы"));
        QCOMPARE(f.window().status_text(), QStringLiteral("Сохранено новое содержимое"));
    }

    // Copies made while the window sits in the tray are rendered when it opens.
    void a_capture_reaches_the_cards() {
        // The row decides whether the window is shown before the copy arrives, and the expected
        // number of refresh_requested signals follows from that.
        QFETCH(bool, visible);
        Fixture f(false);
        MainWindow& w = f.window();
        if (visible) {
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
        }
        // The spy is attached after the optional show, so it counts only refreshes caused by the
        // capture.
        QSignalSpy refreshes(&w, &MainWindow::refresh_requested);
        auto* mime = new QMimeData;
        mime->setText("новая запись");
        QApplication::clipboard()->setMimeData(mime);
        QCOMPARE(f.store->items().front()->content, QStringLiteral("новая запись"));
        // With the window open the capture refreshes at once (1). In the tray nothing happens (0)
        // until show() brings the count to 1.
        QCOMPARE(refreshes.size(), visible ? 1 : 0);
        if (!visible) {
            w.show();
            QCOMPARE(refreshes.size(), 1);
        }
        // 4 cards means the three seeded entries plus the capture, all on the page currently
        // shown.
        const QList<ClipCard*> cards =
            test::child<ItemList>(w)->shown_page()->findChildren<ClipCard*>();
        QCOMPARE(cards.size(), 4);
        QVERIFY(std::any_of(cards.begin(), cards.end(), [](const ClipCard* card) {
            return card->item->content == QStringLiteral("новая запись");
        }));
        // A hide and show with nothing new captured must not render again, so the count stays at
        // 1.
        w.hide();
        w.show();
        QCOMPARE(refreshes.size(), 1); // nothing new: no second rendering
    }

    // QtTest runs a_capture_reaches_the_cards once per row, first with visible true and then with
    // visible false.
    void a_capture_reaches_the_cards_data() {
        QTest::addColumn<bool>("visible");
        QTest::newRow("window open") << true;
        QTest::newRow("window in the tray") << false;
    }

    // Every card of the set shows the check mark while the set is open.
    void copy_buttons_of_a_set_show_a_check_mark() {
        // After a copy opens a set, each copy button the list holds for that entry's key is drawn
        // at 17 pixels. Its pixels with any alpha are counted, and more than 10 counts as a
        // visible check mark.
        Fixture f(false);
        MainWindow& w = f.window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const ClipItemPtr first = f.find("text", "первый");
        w.queue_rapid_copy_item(first);
        const auto buttons = test::child<ItemList>(w)->copy_buttons_for(item_key(*first));
        // With no buttons the loop would pass without checking anything, so an empty list fails
        // first.
        QVERIFY(!buttons.isEmpty());
        for (AnimatedCopyButton* button : buttons) {
            // Converting to ARGB32 makes qAlpha meaningful for every pixel, whatever format the
            // pixmap came in.
            const QImage drawn =
                button->icon().pixmap(17).toImage().convertToFormat(QImage::Format_ARGB32);
            int opaque = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    opaque += qAlpha(drawn.pixel(x, y)) > 0;
            QVERIFY2(opaque > 10, "the copy button shows an empty icon");
        }
    }

    // In the expanded layout a picture, a local attachment and a text are selected, and the bar's
    // download button is clicked. Exactly two titles must be asked, for the picture and then the
    // file. The folder must end up with two files, and the text gives no file.
    void the_selection_bar_saves_pictures_and_files() {
        Fixture f(true);
        MainWindow& w = f.window();
        // A real five-byte file under the test data root backs the attachment, to match size_bytes
        // = 5.
        const QString own = f.data.root() + "/notes.txt";
        {
            QFile file(own);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("notes");
        }
        QVERIFY(f.store->add_attachment("notes.txt", {.size_bytes = 5, .local_path = own}));
        // The attachment is added after the window was built, so the window is refreshed before
        // that entry is selected.
        w.refresh();
        QStringList asked;
        const QString folder = f.data.root() + "/saved";
        // Both dialogs are replaced by lambdas that record the title they were asked with.
        // choose_save_file answers folder + "/" + name, so the file keeps its own name and no user
        // input is needed.
        test::child<Downloads>(w)->choose_save_file = [&](const QString& title, const QString& name,
                                                          const QString&) {
            asked << title;
            return folder + "/" + name;
        };
        test::child<Downloads>(w)->choose_folder = [&](const QString& title) {
            // The comma operator appends the title and then returns folder.
            return asked << title, folder;
        };
        w.start_multi_select(f.find("image"));
        w.toggle_item_selection(f.find("attachment"), true);
        w.toggle_item_selection(f.find("text", "первый"), true);
        QVERIFY(!test::child<SelectionBar>(w)->download_button->isHidden());
        test::child<SelectionBar>(w)->download_button->click();
        QCOMPARE(asked, QStringList({"Скачать изображение", "Скачать файл"}));
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
        QVERIFY(QFileInfo::exists(folder + "/notes.txt"));
        QCOMPARE(w.status_text(), QStringLiteral("Файл сохранён"));
    }

    // Two refused requests each leave a status that says why. One shows an attachment whose local
    // file was never written. The other deletes an entry that is still a favourite.
    void requests_that_cannot_be_done_say_why() {
        Fixture f(false);
        MainWindow& w = f.window();
        // gone.txt is named under the data root but never created, so the file is missing from the
        // start.
        QVERIFY(f.store->add_attachment(
            "gone.txt", {.size_bytes = 5, .local_path = f.data.root() + "/gone.txt"}));
        w.show_attachment_in_explorer(f.find("attachment"));
        QCOMPARE(w.status_text(), QStringLiteral("Локальный файл больше недоступен"));

        const ClipItemPtr favourite = f.find("text", "первый");
        w.set_favorite(favourite, true);
        w.delete_item(favourite);
        QCOMPARE(w.status_text(),
                 QStringLiteral("Сначала уберите запись из избранного, затем удалите её"));
        // The favourite is still in the store, so the delete was refused and not only reported.
        QVERIFY(std::find(f.store->items().begin(), f.store->items().end(), favourite) !=
                f.store->items().end());
    }

    // The bar stays hidden until a selection starts. With two texts and one picture the label uses
    // short counts and the tooltip spells them out. The copy button writes all three as one block.
    void selection_bar_follows_the_selection() {
        Fixture f(true);
        MainWindow& w = f.window();
        QVERIFY(test::child<SelectionBar>(w)->isHidden());
        w.start_multi_select(f.find("text", "первый"));
        w.toggle_item_selection(f.find("text", "второй"), true);
        w.toggle_item_selection(f.find("image"), true);
        QVERIFY(!test::child<SelectionBar>(w)->isHidden());
        QCOMPARE(test::child<SelectionBar>(w)->label->text(),
                 QStringLiteral("Выбрано: Т: 2 · И: 1"));
        QCOMPARE(test::child<SelectionBar>(w)->label->toolTip(),
                 QStringLiteral("Выбрано: текстов: 2 · изображений: 1"));
        QVERIFY(!test::child<SelectionBar>(w)->download_button->isHidden());

        test::child<SelectionBar>(w)->copy_button->click();
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        // "первый" was selected first yet comes after "второй", so the joined text does not follow
        // the order of selection.
        QCOMPARE(mime->text(), QStringLiteral("второй\r\n\r\nпервый"));
        QVERIFY(mime->html().contains("<img"));
        QCOMPARE(w.status_text(),
                 QStringLiteral("Скопировано одним блоком: текст и изображений: 1"));
        QVERIFY(test::child<SelectionBar>(w)->isHidden()); // the selection ends with the copy
        // Still three entries: the block written by the copy button was not captured.
        QCOMPARE(f.store->items().size(), size_t(3));
    }

    // The compact layout shows only a total, "Выбрано: 1", and no download button. clear_selection
    // hides the bar again.
    void compact_bar_counts_only() {
        Fixture f(false);
        MainWindow& w = f.window();
        w.start_multi_select(f.find("text", "первый"));
        QCOMPARE(test::child<SelectionBar>(w)->label->text(), QStringLiteral("Выбрано: 1"));
        QVERIFY(test::child<SelectionBar>(w)->download_button->isHidden());
        w.clear_selection();
        QVERIFY(test::child<SelectionBar>(w)->isHidden());
    }
};

QTEST_MAIN(TestWindowClipboard)
#include "test_window_clipboard.moc"
