// System-wide combinations reaching the window, favourite combinations and
// pasting entries into the focused application.
#include "config/constants.h"
#include "config/settings.h"
#include "desktop/favorite_hotkeys.h"
#include "history/history_store.h"
#include "support/store_seed.h"
#include "support/test_env.h"
#include "support/window_access.h"
#include "support/window_fixture.h"
#include "ui/main_window.h"
#include "ui/quick_paste_menu.h"
#include "ui/tray_controller.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

using namespace quillora;

namespace {

// Sounds are on. The store holds a picture (1), a plain text (2) and a favourite text (3).
// GlobalHotkeys' system calls are replaced by lambdas, so `registered` reflects which combinations
// are bound, under which id.
struct Fixture : test::WindowFixture {
    Fixture() : WindowFixture({.sounds = true}) {
        QImage image(12, 12, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        store->add_image(image, {.created = 1});
        store->add_text("обычный", {.created = 2});
        store->add_text("избранный", {.favorite = true, .created = 3});
        // Combinations the system would accept, remembered here.
        test::child<GlobalHotkeys>(window())->set_system(
            [this](const QString& sequence, int id) {
                // The comma operator stores the sequence and then returns true, so every
                // registration is accepted.
                return registered.insert(id, sequence), true;
            },
            [this](int id) { registered.remove(id); });
    }
    // Matches by content, or returns the first picture when asked for "image". Returns nullptr
    // when nothing matches.
    ClipItemPtr find(const QString& content) {
        for (const auto& item : store->items())
            if (item->content == content || (content == "image" && item->is_image()))
                return item;
        return nullptr;
    }
    // Maps each id to its sequence, for ids registered and not yet unregistered.
    QMap<int, QString> registered;
};

} // namespace

class TestWindowHotkeys : public QObject {
    Q_OBJECT
private slots:
    // Id 1 toggles the window's visibility and id 3 flips the expanded layout. Id 57 matches
    // nothing and leaves even the status text unchanged.
    void window_and_layout_hotkeys() {
        Fixture f;
        MainWindow& w = f.window();
        QVERIFY(!w.isVisible());
        w.handle_hotkey(1);
        QVERIFY(w.isVisible());
        w.handle_hotkey(1);
        QVERIFY(!w.isVisible());
        const bool expanded = w.view().expanded();
        w.handle_hotkey(3);
        QCOMPARE(w.view().expanded(), !expanded);
        const QString before = w.status_text();
        w.handle_hotkey(57); // nobody's combination
        QCOMPARE(w.status_text(), before);
    }

    // Id 2 builds the quick menu only when text_focus_test reports a focused text field. Otherwise
    // the status asks for a cursor and quick_menu stays null.
    void the_menu_hotkey_needs_a_text_field() {
        Fixture f;
        MainWindow& w = f.window();
        w.prompts().text_focus_test = [] { return false; };
        w.handle_hotkey(2);
        QCOMPARE(w.status_text(), QStringLiteral("Поставьте курсор в поле ввода"));
        QVERIFY(!test::child<QuickPasteMenu>(w)->quick_menu);

        w.prompts().text_focus_test = [] { return true; };
        w.handle_hotkey(2);
        QVERIFY(test::child<QuickPasteMenu>(w)->quick_menu);
        // The menu appears asynchronously, so its visibility is polled.
        QTRY_VERIFY(test::child<QuickPasteMenu>(w)->quick_menu->isVisible());
        // Choosing an entry pastes it.
        QMenu* texts = nullptr;
        for (QAction* action : test::child<QuickPasteMenu>(w)->quick_menu->actions())
            if (action->menu() && action->text() == QStringLiteral("Текст"))
                texts = action->menu();
        QVERIFY(texts);
        // The first action of the "Текст" submenu pastes "избранный", so that favourite leads the
        // list.
        texts->actions().first()->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("избранный"));
        // Closed so the menu does not outlive the fixture.
        test::child<QuickPasteMenu>(w)->quick_menu->close();
    }

    // Both entries get a combination, but only the favourite's is registered, under id 100. The
    // plain entry's combination is ignored.
    void a_favourite_hotkey_pastes_its_text() {
        Fixture f;
        MainWindow& w = f.window();
        test::edit_entry(f.find("избранный")).favorite_hotkey = "Ctrl+Shift+1";
        test::edit_entry(f.find("обычный")).favorite_hotkey = "Ctrl+Shift+2"; // not a favourite
        w.setup_favorite_hotkeys();
        QCOMPARE(f.registered, (QMap<int, QString>{{100, "Ctrl+Shift+1"}}));
        w.prompts().text_focus_test = [] { return false; }; // pastes without asking
        // Pasting through id 100 puts the text on the clipboard, and the count stays at 3.
        w.handle_hotkey(100);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("избранный"));
        QCOMPARE(f.store->items().size(), size_t(3)); // not recorded again

        // Leaving the favourites drops the combination and its binding.
        w.set_favorite(f.find("избранный"), false);
        QVERIFY(f.find("избранный")->favorite_hotkey.isEmpty());
        QVERIFY(f.registered.isEmpty());
    }

    // A favourite on Ctrl+C from an older history is not bound; the user is
    // told once, not at every rebuild.
    void a_stored_favourite_on_ctrl_c_is_set_aside_and_told_once() {
        // setup_favorite_hotkeys runs twice with a stored Ctrl+C combination. Nothing is
        // registered, and only one balloon appears.
        Fixture f;
        MainWindow& w = f.window();
        // Each balloon_shown emission is recorded. at(1) is its second argument, the message text,
        // which must name Ctrl+C.
        QSignalSpy balloons(test::child<TrayController>(w), &TrayController::balloon_shown);
        test::edit_entry(f.find("избранный")).favorite_hotkey = "Ctrl+C";
        w.setup_favorite_hotkeys();
        w.setup_favorite_hotkeys();
        QVERIFY(f.registered.isEmpty());
        QCOMPARE(balloons.count(), 1);
        QVERIFY(balloons.first().at(1).toString().contains("Ctrl+C"));
    }

    // answer is what the editor returns, and "-" makes the fake editor return nullopt. stored is
    // the combination the entry must hold afterwards. Only the "saved" row changes it from Alt+F1.
    void assigning_a_favourite_hotkey_data() {
        QTest::addColumn<QString>("answer"); // "-": cancelled
        QTest::addColumn<QString>("stored");
        QTest::newRow("saved") << "Ctrl+Shift+K"
                               << "Ctrl+Shift+K";
        QTest::newRow("empty editor keeps the old one") << ""
                                                        << "Alt+F1";
        QTest::newRow("cancelled") << "-"
                                   << "Alt+F1";
        // Refused with a message; the entry keeps its combination.
        QTest::newRow("an editing shortcut") << "Ctrl+V"
                                             << "Alt+F1";
        QTest::newRow("a bare letter") << "Q"
                                       << "Alt+F1";
        // Written in lower case, yet refused as the window's own combination. The warning quotes
        // it exactly as typed.
        QTest::newRow("the window's combination") << "ctrl+alt+v"
                                                  << "Alt+F1";
        QTest::newRow("another favourite's combination") << "Ctrl+Shift+9"
                                                         << "Alt+F1";
    }
    // The favourite starts with Alt+F1 and a second favourite holds Ctrl+Shift+9. warn and
    // ask_favorite_hotkey are replaced to record the message and the offered value and to return
    // the row's answer.
    void assigning_a_favourite_hotkey() {
        QFETCH(QString, answer);
        QFETCH(QString, stored);
        Fixture f;
        MainWindow& w = f.window();
        const ClipItemPtr favourite = f.find("избранный");
        test::edit_entry(favourite).favorite_hotkey = "Alt+F1";
        f.store->add_text("другой избранный", {.favorite = true, .created = 4});
        test::edit_entry(f.find("другой избранный")).favorite_hotkey = "Ctrl+Shift+9";
        QStringList warnings;
        w.prompts().warn = [&](const QString& title, const QString& message) {
            warnings << title << message;
        };
        QString offered;
        w.prompts().ask_favorite_hotkey = [&](const QString& current) -> std::optional<QString> {
            offered = current;
            if (answer == "-")
                return std::nullopt;
            return answer;
        };
        w.assign_favorite_hotkey(favourite);
        // The editor is given the entry's current combination.
        QCOMPARE(offered, QStringLiteral("Alt+F1"));
        QCOMPARE(favourite->favorite_hotkey, stored);
        // A row counts as refused when it gave a real answer that was not stored. For "a bare
        // letter", "Q" is neither empty nor "-" and differs from Alt+F1, so it is refused. The
        // empty row is not refused.
        const bool refused = answer != "-" && !answer.isEmpty() && stored != answer;
        // value(0) gives an empty QString when nothing was warned, so rows that are not refused
        // also prove no warning appeared.
        QCOMPARE(warnings.value(0), refused ? QString("Комбинация недоступна") : QString());
        if (answer == "ctrl+alt+v")
            QCOMPARE(warnings.value(1), QString("«ctrl+alt+v» уже назначена: показ окна."));
        if (answer == "Ctrl+Shift+9")
            QCOMPARE(warnings.value(1),
                     QString("«Ctrl+Shift+9» уже назначена: избранный текст «другой избранный»."));
        // A saved combination is registered. A fresh HistoryStore, loaded again, must read it
        // back.
        if (answer == "Ctrl+Shift+K") {
            QVERIFY(f.registered.values().contains(stored));
            HistoryStore reloaded;
            for (const ClipItemPtr& entry : reloaded.items())
                if (entry->content == "избранный")
                    QCOMPARE(entry->favorite_hotkey, stored);
        }
    }

    // Quick paste puts the text and then the picture on the clipboard without adding entries. Once
    // the picture's file is deleted, the status reports it cannot be opened.
    void quick_paste_puts_the_entry_on_the_clipboard() {
        Fixture f;
        MainWindow& w = f.window();
        w.quick_paste_item(f.find("обычный"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("обычный"));
        QVERIFY(QFileInfo::exists(SOUNDS_DIR() + "/copy.wav"));
        w.quick_paste_item(f.find("image"));
        QVERIFY(QApplication::clipboard()->mimeData()->hasImage());
        QCOMPARE(f.store->items().size(), size_t(3));

        // A picture entry's content is its file path, so removing that file breaks the next paste.
        QFile::remove(f.find("image")->content);
        w.quick_paste_item(f.find("image"));
        QCOMPARE(w.status_text(), QStringLiteral("Не удалось открыть изображение"));
    }

    // The picture is marked as a thumbnail with a remote name. Quick paste emits
    // original_requested with that name once, and then waits with a loading status.
    void quick_paste_of_a_cloud_preview_fetches_the_original() {
        Fixture f;
        MainWindow& w = f.window();
        const ClipItemPtr preview = f.find("image");
        test::edit_entry(preview).is_thumbnail = true;
        test::edit_entry(preview).remote_file_name = "u/1/full.png";
        QSignalSpy requested(test::child<QuickPasteDownload>(w),
                             &QuickPasteDownload::original_requested);
        w.quick_paste_item(preview);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().at(0).toString(), QStringLiteral("u/1/full.png"));
        QVERIFY(w.quick_paste_waiting_for_original());
        QCOMPARE(w.status_text(), QStringLiteral("Загрузка оригинала изображения…"));
    }
};

QTEST_MAIN(TestWindowHotkeys)
#include "test_window_hotkeys.moc"
