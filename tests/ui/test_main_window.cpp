// The main window shell: placement, layouts, the settings save debounce,
// theme effects, tray flash, hiding and quitting, clearing a section.

#include "components/icon_painter.h"
#include "config/constants.h"
#include "config/settings.h"
#include "core/app_core.h"
#include "history/history_store.h"
#include "support/test_env.h"
#include "support/unwritable_dir.h"
#include "support/window_access.h"
#include "support/window_fixture.h"
#include "ui/glass_effects.h"
#include "ui/main_window.h"
#include "ui/title_bar.h"
#include "ui/tray_controller.h"

#include "components/styled_widgets.h"
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include <memory>

using namespace quillora;

namespace {

// A window over a fresh data folder, with its settings and store.
struct Fixture : test::WindowFixture {
    // The theme name must be one parse_theme accepts, since its result is dereferenced without a
    // check. With no arguments the window starts compact and dark, which is what most tests below
    // assume.
    explicit Fixture(bool expanded = false, const QString& theme = "dark")
        : WindowFixture({.expanded = expanded, .theme = *parse_theme(theme)}) {}
};

// The tests expect the window placed in the bottom-right corner of this area of the primary
// screen, so every expected geometry is worked out from it with bottom_right_in.
QRect available() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Builds the event in the target's own coordinates from a global point, so the caller works only
// in screen positions, and delivers it at once rather than queuing it.
void send_mouse(QWidget* target, QEvent::Type type, const QPoint& global,
                Qt::MouseButtons buttons) {
    // A move has no button of its own in Qt, so only press and release name the left button; the
    // buttons held during a move travel in the buttons argument.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, target->mapFromGlobal(QPointF(global)), QPointF(global), button,
                      buttons, Qt::NoModifier);
    // sendEvent runs the target's handler before it returns, so the title bar has already reacted
    // when the next line of the test runs.
    QApplication::sendEvent(target, &event);
}

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows for the slot of the same
// name without that suffix, and QTEST_MAIN runs them all.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    // Each expected rect is the size pushed into the area's bottom-right corner. For example,
    // 1920×1040 and 340×650 give x = 1920 − 340 = 1580 and y = 1040 − 650 = 390. On the second
    // monitor, x = 1920 + 1280 − 340 = 2860 and y = 40 + 984 − 650 = 374. In the last row the
    // window is taller than the area, so y = 728 − 740 = −12 and the top sticks out above the area
    // instead of being clamped.
    void placement_data() {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("compact on 1920×1040")
            << QRect(0, 0, 1920, 1040) << QSize(340, 650) << QRect(1580, 390, 340, 650);
        QTest::newRow("expanded on 1920×1040")
            << QRect(0, 0, 1920, 1040) << QSize(620, 740) << QRect(1300, 300, 620, 740);
        QTest::newRow("second monitor, taskbar on top")
            << QRect(1920, 40, 1280, 984) << QSize(340, 650) << QRect(2860, 374, 340, 650);
        QTest::newRow("monitor left of the primary")
            << QRect(-1366, 0, 1366, 728) << QSize(620, 740) << QRect(-620, -12, 620, 740);
    }
    // QRect::right() and bottom() are the last pixel inside the rect, so equal values mean the
    // window touches the area's edges exactly, with neither a gap nor an overlap.
    void placement() {
        QFETCH(QRect, area);
        QFETCH(QSize, size);
        QFETCH(QRect, expected);
        const QRect r = MainWindow::bottom_right_in(area, size.width(), size.height());
        QCOMPARE(r, expected);
        QCOMPARE(r.right(), area.right());
        QCOMPARE(r.bottom(), area.bottom());
    }

    // The two rows contrast the layouts: compact has an empty all-tab label, short placeholder, 44
    // px upload button, 8 px row margins and 6 px spacing, while expanded widens each of these.
    // The tooltip names the layout the button switches to.
    void start_layout_data() {
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("all_text");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<int>("upload_width");
        QTest::addColumn<int>("row_margin");
        QTest::addColumn<int>("row_spacing");
        QTest::addColumn<QString>("layout_tooltip");
        QTest::newRow("compact") << false << QSize(340, 650) << ""
                                 << "Поиск..." << 44 << 8 << 6 << "Расширенный вид";
        QTest::newRow("expanded") << true << QSize(620, 740) << "Все"
                                  << "Поиск по содержимому..." << 98 << 16 << 8 << "Компактный вид";
    }
    void start_layout() {
        QFETCH(bool, expanded);
        QFETCH(QSize, size);
        QFETCH(QString, all_text);
        QFETCH(QString, placeholder);
        QFETCH(int, upload_width);
        QFETCH(int, row_margin);
        QFETCH(int, row_spacing);
        QFETCH(QString, layout_tooltip);
        // The fixture builds the window without showing it, so placement must already be right
        // before the first show.
        Fixture f(expanded);
        MainWindow& w = f.window();
        QVERIFY(!w.isVisible());
        // Size, minimum and maximum all match, which means each layout is a fixed size that the
        // user cannot resize.
        QCOMPARE(w.size(), size);
        QCOMPARE(w.minimumSize(), size);
        QCOMPARE(w.maximumSize(), size);
        QCOMPARE(w.geometry(),
                 MainWindow::bottom_right_in(available(), size.width(), size.height()));
        // The start position is set directly, without a geometry animation.
        QVERIFY(!w.geometry_animation());
        QCOMPARE(test::child<QPushButton>(w, "allTab")->text(), all_text);
        // After the first render the tab tells how many entries there are.
        QCOMPARE(test::child<QPushButton>(w, "allTab")->toolTip(), QString("Всего элементов: 0"));
        QCOMPARE(test::child<QLineEdit>(w, "searchInput")->placeholderText(), placeholder);
        QCOMPARE(test::child<QPushButton>(w, "uploadButton")->minimumWidth(), upload_width);
        // Only the horizontal margins depend on the layout; the vertical 7 px stay the same in
        // both rows.
        QCOMPARE(test::child<SearchRow>(w)->layout()->contentsMargins(),
                 QMargins(row_margin, 7, row_margin, 7));
        QCOMPARE(test::child<SearchRow>(w)->layout()->spacing(), row_spacing);
        QCOMPARE(test::child<QFrame>(w, "fileTransferRow")->layout()->contentsMargins(),
                 QMargins(row_margin, 3, row_margin, 8));
        QCOMPARE(test::child<TitleBar>(w)->expanded_button->toolTip(), layout_tooltip);
        QCOMPARE(test::child<TitleBar>(w)->title_label->text(), QString("Quillora"));
    }

    void widget_tree_names() {
        Fixture f;
        MainWindow& w = f.window();
        QCOMPARE(w.centralWidget(), test::child<QWidget>(w, "outer"));
        QCOMPARE(test::child<QWidget>(w, "outer")->objectName(), QString("outer"));
        QCOMPARE(test::child<QFrame>(w, "shell")->parentWidget(), test::child<QWidget>(w, "outer"));
        QCOMPARE(test::child<FrostedBackdrop>(w)->parentWidget(), test::child<QFrame>(w, "shell"));
        QCOMPARE(test::child<QFrame>(w, "shell")->graphicsEffect(),
                 static_cast<QGraphicsDropShadowEffect*>(
                     test::child<QFrame>(w, "shell")->graphicsEffect()));
        // 18 is the dark-theme blur; theme_effects_follow_the_theme shows glass changing it to 28
        // and light going back to 18.
        QCOMPARE(static_cast<QGraphicsDropShadowEffect*>(
                     test::child<QFrame>(w, "shell")->graphicsEffect())
                     ->blurRadius(),
                 18.0);
        // Top to bottom in the shell, as the style sheets expect them.
        QStringList names;
        // Layout items that carry no widget, such as spacers, return null from widget() and are
        // left out, so only named widgets are listed.
        for (int i = 0; i < test::child<QFrame>(w, "shell")->layout()->count(); ++i)
            if (QWidget* child = test::child<QFrame>(w, "shell")->layout()->itemAt(i)->widget())
                names << child->objectName();
        QCOMPARE(names, (QStringList{"titleBar", "toolbar", "searchRow", "fileTransferRow",
                                     "selectionBar", "scrollWrap", "footer"}));
        QCOMPARE(test::child<QScrollArea>(w, "historyScroll")->objectName(),
                 QString("historyScroll"));
        QCOMPARE(test::child<QScrollArea>(w, "historyScroll")->viewport()->objectName(),
                 QString("historyViewport"));
        // The idle status text, shown when capture is running and no message is active.
        QCOMPARE(w.status_text(), QString("Буфер отслеживается"));
        // The selection bar, upload button and the two search filters all start hidden, and the
        // all tab and grid view start checked.
        QVERIFY(test::child<SelectionBar>(w)->isHidden());
        QVERIFY(test::child<QPushButton>(w, "uploadButton")->isHidden());
        QVERIFY(test::child<SearchRow>(w)->category_filter->isHidden() &&
                test::child<SearchRow>(w)->favorite_filter->isHidden());
        QVERIFY(test::child<QPushButton>(w, "allTab")->isChecked());
        QVERIFY(test::child<SearchRow>(w)->grid_view_button->isChecked());
        QVERIFY(w.acceptDrops());
        QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(w.testAttribute(Qt::WA_TranslucentBackground));
        // The i-th tab must carry the i-th icon kind in this list.
        const QStringList kinds{"grid", "text", "image", "file", "star"};
        for (int i = 0; i < test::tabs(w).size(); ++i)
            QCOMPARE(test::tabs(w)[i]->property("iconKind").toString(), kinds[i]);
    }

    // A hidden window changes layout at once, without animation, but the write to disk is deferred
    // to the save timer.
    void toggle_while_hidden_resizes_at_once_and_saves_later() {
        Fixture f(false);
        MainWindow& w = f.window();
        QSignalSpy refreshes(&w, &MainWindow::refresh_requested);
        w.toggle_expanded_layout();
        QVERIFY(!w.geometry_animation());
        QCOMPARE(w.size(), QSize(620, 740));
        QCOMPARE(w.geometry(), MainWindow::bottom_right_in(available(), 620, 740));
        QCOMPARE(test::child<QPushButton>(w, "textTab")->text(), QString("Текст"));
        // The settings object in memory changes at once; only the file on disk lags behind.
        QVERIFY(f.settings->expanded_layout);
        // The check only requires at least one refresh, so a toggle that asks for more than one
        // still passes.
        QVERIFY(refreshes.count() >= 1);
        // The file follows only after the debounce, once for a burst of changes.
        QCOMPARE(f.settings_file().value("expanded_layout").toBool(), false);
        QVERIFY(test::child<QTimer>(w, "settingsSaveTimer")->isActive());
        QCOMPARE(test::child<QTimer>(w, "settingsSaveTimer")->interval(), 180);
        QVERIFY(test::child<QTimer>(w, "settingsSaveTimer")->isSingleShot());
        // QTRY_COMPARE polls until the single-shot timer has fired and written the file, and fails
        // if that takes longer than its default timeout.
        QTRY_COMPARE(f.settings_file().value("expanded_layout").toBool(), true);
        QVERIFY(!w.isVisible());
    }

    // Worked timing: changes at 0, 120 and 240 ms. Each restarts the 180 ms timer, so nothing is
    // written until about 420 ms, and the intermediate Grid value is never written at all.
    void burst_of_changes_restarts_the_save_timer() {
        Fixture f;
        MainWindow& w = f.window();
        w.set_view_mode(ViewMode::List);
        QTest::qWait(120);
        w.set_view_mode(ViewMode::Grid);
        QTest::qWait(120);
        w.set_view_mode(ViewMode::List);
        // 240 ms after the first change, yet still within 180 ms of the last.
        QCOMPARE(f.settings_file().value("view_mode").toString(), QString("grid"));
        QTRY_COMPARE(f.settings_file().value("view_mode").toString(), QString("list"));
        QVERIFY(test::child<SearchRow>(w)->list_view_button->isChecked());
    }

    // When the window is visible a toggle animates over 140 ms. A second toggle 40 ms in must
    // start from wherever the window is at that moment, not jump back, and must replace the first
    // animation.
    void double_toggle_while_visible_ends_at_second_target() {
        Fixture f(false);
        MainWindow& w = f.window();
        w.show_and_raise();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.toggle_expanded_layout();
        // A QPointer becomes null if the animation object is deleted, so comparing it later does
        // not read a freed object.
        QPointer<QPropertyAnimation> first = w.geometry_animation();
        QVERIFY(first);
        QCOMPARE(first->duration(), 140);
        QCOMPARE(first->easingCurve().type(), QEasingCurve::OutCubic);
        QTest::qWait(40);
        const QRect intermediate = w.geometry();
        w.toggle_expanded_layout();
        QVERIFY(w.geometry_animation() && w.geometry_animation() != first);
        QCOMPARE(w.geometry_animation()->startValue().toRect(), intermediate);
        // The window counts as settled once no animation remains; the extra 50 ms wait lets any
        // work after the animation finish before the sizes are read.
        QTRY_VERIFY(!w.geometry_animation());
        QTest::qWait(50);
        QCOMPARE(w.size(), QSize(340, 650));
        QCOMPARE(w.minimumSize(), QSize(340, 650));
        QCOMPARE(w.maximumSize(), QSize(340, 650));
        QCOMPARE(w.geometry(), MainWindow::bottom_right_in(available(), 340, 650));
        // Two toggles cancel each other, so the saved flag is back to compact.
        QVERIFY(!f.settings->expanded_layout);
    }

    // Pinning is checked on both a hidden and a shown window.
    void pin_sets_flag_and_keeps_visibility_data() {
        QTest::addColumn<bool>("visible");
        QTest::newRow("hidden") << false;
        QTest::newRow("shown") << true;
    }
    // Changing window flags in Qt hides a visible widget, so this checks that pinning and
    // unpinning leave the window exactly as visible as it was before, and do not show a hidden
    // one.
    void pin_sets_flag_and_keeps_visibility() {
        QFETCH(bool, visible);
        Fixture f;
        MainWindow& w = f.window();
        if (visible) {
            w.show_and_raise();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
        }
        test::child<TitleBar>(w)->pin_button->click();
        QVERIFY(w.windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(w.isVisible(), visible);
        test::child<TitleBar>(w)->pin_button->click();
        QVERIFY(!(w.windowFlags() & Qt::WindowStaysOnTopHint));
        QCOMPARE(w.isVisible(), visible);
    }

    // After a change the file still holds the old value, because only the debounce would write it.
    // Quitting must write it at once, stop the timer, mark the window as quitting and hide the
    // tray icon.
    void quit_flushes_a_pending_settings_save() {
        Fixture f;
        MainWindow& w = f.window();
        QSignalSpy about_to_quit(qApp, &QCoreApplication::aboutToQuit);
        w.set_view_mode(ViewMode::List);
        QCOMPARE(f.settings_file().value("view_mode").toString(), QString("grid"));
        w.quit_app();
        QCOMPARE(f.settings_file().value("view_mode").toString(), QString("list"));
        QVERIFY(!test::child<QTimer>(w, "settingsSaveTimer")->isActive());
        QVERIFY(w.quitting());
        QVERIFY(!test::child<TrayController>(w)->tray->isVisible());
    }

    // One entry is saved before the folder is locked. The two entries added while it is locked are
    // still accepted into memory, and the status line reports the failure.
    void an_unwritable_data_folder_is_reported_and_caught_up() {
        Fixture f;
        MainWindow& w = f.window();
        QSignalSpy balloons(test::child<TrayController>(w), &TrayController::balloon_shown);
        QVERIFY(f.store->add_text("до"));
        test::UnwritableDir lock(f.data.data_dir());
        // Some environments cannot take write access away from the folder, for example when
        // running with administrator rights, so the test is skipped there.
        if (!lock.active())
            QSKIP("the data folder cannot be made unwritable here");

        QVERIFY(f.store->add_text("первая"));
        QVERIFY(f.store->add_text("вторая"));
        QCOMPARE(w.status_text(),
                 QStringLiteral("История не сохранена: нет прав на запись в папку данных"));
        // Settings now fail too, and that failure shows only once the debounce has tried to write.
        w.set_view_mode(ViewMode::List);
        QTRY_COMPARE(w.status_text(),
                     QStringLiteral("Настройки не сохранены: нет прав на запись в папку данных"));
        QCOMPARE(balloons.count(), 2); // one per file, not one per failure
        QCOMPARE(balloons.at(0).at(0).toString(), QStringLiteral("Не удалось сохранить историю"));
        QCOMPARE(balloons.at(1).at(0).toString(), QStringLiteral("Не удалось сохранить настройки"));
        QVERIFY(test::child<QTimer>(w, "settingsSaveTimer")->isActive()); // tried again by itself

        // Once the folder is writable, the next addition writes the whole history, so a fresh
        // store reading the folder finds all four entries: the one from before, the two kept in
        // memory, and the new one.
        lock.restore();
        QVERIFY(f.store->add_text("после"));
        QCOMPARE(w.status_text(), QStringLiteral("История снова сохраняется"));
        // A second store, built here with no arguments, is expected to load the folder the fixture
        // uses, so its item count reflects what actually reached disk.
        HistoryStore reloaded;
        QCOMPARE(reloaded.items().size(), size_t(4));
        // The settings are written by the retry timer alone. The timeout allows one full retry
        // interval plus 5 s of slack.
        QTRY_COMPARE_WITH_TIMEOUT(f.settings_file().value("view_mode").toString(), QString("list"),
                                  HistoryStore::SAVE_RETRY_MS + 5000);
        // Recovery adds no balloon; only the two failures were announced.
        QCOMPARE(balloons.count(), 2);
    }

    // With the history only in memory, quitting calls the confirmation hook and passes it the
    // reason text. A false answer keeps the app running.
    void quitting_with_an_unsaved_history_asks_first() {
        Fixture f;
        MainWindow& w = f.window();
        test::UnwritableDir lock(f.data.data_dir());
        if (!lock.active())
            QSKIP("the data folder cannot be made unwritable here");
        QVERIFY(f.store->add_text("только в памяти"));
        QString asked;
        bool answer = false;
        // The hook stands in for the dialog: it records what was asked and returns the answer
        // chosen by the test.
        w.prompts().confirm_quit_unsaved = [&](const QString& reason) {
            asked = reason;
            return answer;
        };
        w.quit_app();
        QCOMPARE(asked, QStringLiteral("нет прав на запись в папку данных"));
        QVERIFY(!w.quitting());
        // The tray may not exist on the test platform, so staying alive is accepted when no system
        // tray is available at all.
        QVERIFY(test::child<TrayController>(w)->tray->isVisible() ||
                !QSystemTrayIcon::isSystemTrayAvailable());

        // Writable again: the last try saves and nothing is asked.
        lock.restore();
        asked.clear();
        w.quit_app();
        QVERIFY(asked.isEmpty());
        QVERIFY(w.quitting());
        HistoryStore reloaded;
        // The single entry kept only in memory is on disk once the quit has finished.
        QCOMPARE(reloaded.items().size(), size_t(1));
    }

    // While not quitting, close() is refused and only hides the window, so the app keeps running
    // in the tray; once quit_app has run, close() goes through.
    void close_hides_until_really_quitting() {
        Fixture f;
        MainWindow& w = f.window();
        w.show_and_raise();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.close());
        QVERIFY(!w.isVisible());
        w.show_and_raise();
        QVERIFY(w.isVisible());
        w.quit_app();
        QVERIFY(w.close());
    }

    // Both the title bar's close button and Escape typed in the search field hide the window
    // rather than quit. The Escape case polls because the hide is only checked for once the key
    // has been handled.
    void close_button_and_escape_hide() {
        Fixture f;
        MainWindow& w = f.window();
        w.show_and_raise();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        test::child<TitleBar>(w)->close_button->click();
        QVERIFY(!w.isVisible());
        w.show_and_raise();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(test::child<QLineEdit>(w, "searchInput"), Qt::Key_Escape);
        QTRY_VERIFY(!w.isVisible());
    }

    void title_bar_drag_moves_the_window() {
        // Without a native drag the title bar moves the window itself.
        Fixture f;
        MainWindow& w = f.window();
        w.show_and_raise();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The two moves give offsets of (−30, −10) and then (−50, −40) from the press point. The
        // window must end at the second offset from where it started, so the drag follows the
        // total distance from the press, not the sum of the two steps.
        const QPoint before = w.pos();
        const QPoint start = test::child<TitleBar>(w)->mapToGlobal(QPoint(100, 20));
        send_mouse(test::child<TitleBar>(w), QEvent::MouseButtonPress, start, Qt::LeftButton);
        send_mouse(test::child<TitleBar>(w), QEvent::MouseMove, start + QPoint(-30, -10),
                   Qt::LeftButton);
        send_mouse(test::child<TitleBar>(w), QEvent::MouseMove, start + QPoint(-50, -40),
                   Qt::LeftButton);
        QTRY_COMPARE(w.pos(), before + QPoint(-50, -40));
        send_mouse(test::child<TitleBar>(w), QEvent::MouseButtonRelease, start + QPoint(-50, -40),
                   Qt::NoButton);
        // After the release, moves no longer drag.
        send_mouse(test::child<TitleBar>(w), QEvent::MouseMove, start + QPoint(-80, -80),
                   Qt::NoButton);
        // This gives any delayed move a chance to land before checking that the window stayed
        // where the release left it.
        QTest::qWait(20);
        QCOMPARE(w.pos(), before + QPoint(-50, -40));
    }

    // The window is moved away and minimised; showing it again must restore it from the minimised
    // state and put it back in the bottom-right corner.
    void show_from_minimised_returns_to_the_corner() {
        Fixture f;
        MainWindow& w = f.window();
        w.show_and_raise();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.move(10, 10);
        w.showMinimized();
        w.show_and_raise();
        QVERIFY(!(w.windowState() & Qt::WindowMinimized));
        QCOMPARE(w.pos(),
                 MainWindow::bottom_right_in(available(), w.width(), w.height()).topLeft());
    }

    void capture_paused_from_the_tray_shows_and_lasts() {
        qint64 paused_icon = 0;
        Fixture f;
        {
            MainWindow& w = f.window();
            TrayController& tray = *test::child<TrayController>(w);
            QCOMPARE(w.status_text(), QString("Буфер отслеживается"));
            // Pausing from the tray changes the action's text, the tooltip, the icon and the
            // status line, and disables ignore-next, which has nothing to skip while capture is
            // paused.
            tray.pause_action->trigger();
            QVERIFY(w.capture_paused());
            QCOMPARE(tray.pause_action->text(), QString("Возобновить запись"));
            QVERIFY(!tray.ignore_next_action->isEnabled());
            QCOMPARE(tray.tray->toolTip(), QString("Quillora — запись приостановлена"));
            // cacheKey identifies an icon's data, so equal keys mean the tray shows this very
            // icon, not one that only looks similar.
            paused_icon = tray.tray_paused_icon.cacheKey();
            QCOMPARE(tray.tray->icon().cacheKey(), paused_icon);
            QCOMPARE(w.status_text(), QString("Запись приостановлена"));
            // A message for a while brings back the paused text, not the idle one.
            w.set_status("Удалено из избранного", 50);
            QTRY_COMPARE(w.status_text(), QString("Запись приостановлена"));
            QGuiApplication::clipboard()->setText("во время паузы");
            // A copy made during the pause must not reach the store.
            QVERIFY(f.store->items().empty());
            // A flash ends on the paused icon.
            tray.flash_tray_copy();
            QTRY_COMPARE(tray.tray->icon().cacheKey(), paused_icon);
        }
        // The next start finds the pause in preferences.json.
        AppCore again_core(*f.store, *f.settings);
        // This second window shares f.store and f.settings with the first. Being a local, it is
        // destroyed at the end of the test, before again_core and f.
        MainWindow again(*qApp, again_core);
        again_core.start();
        QVERIFY(again.capture_paused());
        QCOMPARE(again.status_text(), QString("Запись приостановлена"));
        TrayController& tray = *test::child<TrayController>(again);
        QCOMPARE(tray.tray->toolTip(), QString("Quillora — запись приостановлена"));
        // The pause survives the restart, and the tray action on the new window resumes capture
        // and brings back the idle status.
        tray.pause_action->trigger();
        QVERIFY(!again.capture_paused());
        QCOMPARE(again.status_text(), QString("Буфер отслеживается"));
    }

    // Balloons in a burst would replace each other unread: one shows now, the
    // latest when the gap ends, and a text just shown is not shown again.
    void tray_notices_are_spaced_and_not_repeated_data() {
        // Rows trace the rule: in а, б, в, а shows at once, б is replaced by в while the gap runs,
        // and в shows when the gap ends. In а, б, а the waiting text is а, which was just shown,
        // so nothing more appears.
        QTest::addColumn<QStringList>("burst");
        QTest::addColumn<QStringList>("settled");
        QTest::newRow("first now, latest after the gap")
            << QStringList{"а", "б", "в"} << QStringList{"а", "в"};
        QTest::newRow("a repeat is skipped") << QStringList{"а", "а"} << QStringList{"а"};
        QTest::newRow("latest is the text shown") << QStringList{"а", "б", "а"} << QStringList{"а"};
        QTest::newRow("one") << QStringList{"а"} << QStringList{"а"};
    }

    // The gap is cut to 50 ms to keep the test fast. Argument 1 of balloon_shown is the message
    // text; argument 0 is the title.
    void tray_notices_are_spaced_and_not_repeated() {
        QFETCH(QStringList, burst);
        QFETCH(QStringList, settled);
        Fixture f;
        MainWindow& w = f.window();
        TrayController& tray = *test::child<TrayController>(w);
        tray.notice_gap->setInterval(50);
        QSignalSpy balloons(&tray, &TrayController::balloon_shown);
        for (const QString& text : burst)
            tray.show_notice(text);
        // Only the first text of a burst shows straight away.
        QCOMPARE(balloons.count(), 1);
        QCOMPARE(balloons.at(0).at(1).toString(), burst.first());
        // A pending text restarts the gap when it shows, so idle means settled.
        QTRY_VERIFY(!tray.notice_gap->isActive());
        QStringList shown;
        for (const QList<QVariant>& balloon : balloons)
            shown << balloon.at(1).toString();
        QCOMPARE(shown, settled);
    }

    void a_notice_repeated_after_the_gap_data() {
        // With the normal quiet time, the same text sent again after the gap is still dropped.
        // With a quiet time of zero it shows a second time.
        QTest::addColumn<int>("repeat_ms");
        QTest::addColumn<int>("balloons");
        QTest::newRow("within the quiet time") << int(TrayController::NOTICE_REPEAT_MS) << 1;
        QTest::newRow("quiet time over") << 0 << 2;
    }

    void a_notice_repeated_after_the_gap() {
        QFETCH(int, repeat_ms);
        QFETCH(int, balloons);
        Fixture f;
        MainWindow& w = f.window();
        TrayController& tray = *test::child<TrayController>(w);
        tray.notice_gap->setInterval(50);
        // notice_repeat_ms is a member of the controller, so one test can change it without
        // touching the constant.
        tray.notice_repeat_ms = repeat_ms;
        QSignalSpy spy(&tray, &TrayController::balloon_shown);
        tray.show_notice("Текст больше 5 МБ не сохранён");
        QTRY_VERIFY(!tray.notice_gap->isActive());
        tray.show_notice("Текст больше 5 МБ не сохранён");
        QCOMPARE(spy.count(), balloons);
    }

    // A copy left out is told with the window closed (tray) and in the footer
    // for whoever opens it; the footer gives its place back afterwards.
    void a_skipped_copy_is_told_in_the_tray_and_the_footer() {
        // Tray notices and the footer each have their own timer, and both are cut to 50 ms here.
        Fixture f;
        MainWindow& w = f.window();
        TrayController& tray = *test::child<TrayController>(w);
        tray.notice_gap->setInterval(50);
        QSignalSpy balloons(&tray, &TrayController::balloon_shown);
        // The footer is a stack. Page 0 is its usual content, and the notice label takes its place
        // while a notice lasts.
        auto* info = test::child<QStackedWidget>(w, "footerInfo");
        auto* notice = test::child<QLabel>(w, "footerNotice");
        test::child<QTimer>(w, "footerNoticeTimer")->setInterval(50);

        tray.ignore_next_action->trigger();
        QCOMPARE(balloons.count(), 1);
        QCOMPARE(balloons.at(0).at(1).toString(),
                 QStringLiteral("Следующее копирование не будет сохранено"));
        QCOMPARE(info->currentWidget(), notice);
        QCOMPARE(notice->text(), QStringLiteral("Следующее копирование не будет сохранено"));

        // The skipped copy updates the footer at once, but its balloon waits for the gap left by
        // the first one, hence the polling for the second balloon.
        QGuiApplication::clipboard()->setText("пропустить");
        QCOMPARE(notice->text(), QStringLiteral("Копирование пропущено"));
        QTRY_COMPARE(balloons.count(), 2);
        QCOMPARE(balloons.at(1).at(1).toString(), QStringLiteral("Копирование пропущено"));
        // When the footer timer ends, the stack returns to page 0 and the label is emptied.
        QTRY_COMPARE(info->currentIndex(), 0);
        QVERIFY(notice->text().isEmpty());

        // Routine texts stay in the status line only.
        QGuiApplication::clipboard()->setText("сохранить");
        // The copy after the skipped one is saved normally.
        QCOMPARE(f.store->items().size(), size_t(1));
        QCOMPARE(info->currentIndex(), 0);
        QCOMPARE(balloons.count(), 2);
    }

    // Ignore-next applies to exactly one copy: the first one afterwards is dropped and the one
    // after it is stored.
    void ignoring_the_next_copy_from_the_tray() {
        Fixture f;
        MainWindow& w = f.window();
        TrayController& tray = *test::child<TrayController>(w);
        tray.ignore_next_action->trigger();
        QCOMPARE(w.status_text(), QString("Следующее копирование не будет сохранено"));
        QGuiApplication::clipboard()->setText("пропустить");
        QVERIFY(f.store->items().empty());
        QGuiApplication::clipboard()->setText("сохранить");
        QCOMPARE(f.store->items().size(), size_t(1));
    }

    void tray_flash_restarts() {
        Fixture f;
        MainWindow& w = f.window();
        TrayController& tray = *test::child<TrayController>(w);
        QCOMPARE(tray.tray->toolTip(), QString("Quillora — история буфера обмена"));
        QStringList entries;
        // Separators are listed as "—" so the menu's order and grouping can be compared as plain
        // text.
        for (QAction* a : tray.tray_menu->actions())
            entries << (a->isSeparator() ? QString("—") : a->text());
        QCOMPARE(entries, (QStringList{"Открыть Quillora", "—", "Приостановить запись",
                                       "Не сохранять следующее копирование", "—",
                                       "Очистить текущий раздел", "—", "Выйти"}));

        const qint64 copy_key = tray.tray_copy_icon.cacheKey();
        const qint64 default_key = tray.tray_default_icon.cacheKey();
        QVERIFY(copy_key != default_key);
        QCOMPARE(tray.tray->icon().cacheKey(), default_key);
        // Worked timing: a flash at 0 ms would end at 160 ms. A second flash at 100 ms pushes the
        // end to about 260 ms, so at 200 ms the copy icon is still showing, with one step left.
        w.flash_tray_copy();
        QCOMPARE(tray.tray->icon().cacheKey(), copy_key);
        QTest::qWait(100);
        w.flash_tray_copy(); // a capture during the flash restarts the 160 ms
        QTest::qWait(100);
        QCOMPARE(tray.tray->icon().cacheKey(), copy_key);
        QCOMPARE(tray.tray_flash_steps, 1);
        // When the flash ends, the default icon comes back, no steps remain and the timer is
        // stopped.
        QTRY_COMPARE(tray.tray->icon().cacheKey(), default_key);
        QCOMPARE(tray.tray_flash_steps, 0);
        QVERIFY(!tray.tray_flash_timer->isActive());
    }

    void theme_effects_follow_the_theme() {
        Fixture f(false, "dark");
        MainWindow& w = f.window();
        w.show_and_raise();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // This polls because the shadow may be switched on only after the window has been exposed.
        QTRY_VERIFY(static_cast<QGraphicsDropShadowEffect*>(
                        test::child<QFrame>(w, "shell")->graphicsEffect())
                        ->isEnabled());
        // The dark-theme tab icon is kept so the test can show that switching theme repaints the
        // icon.
        const qint64 dark_tab_icon = test::child<QPushButton>(w, "textTab")->icon().cacheKey();

        // The test changes the theme in the settings first and then applies the effects, so
        // apply_theme_effects reads its theme from the settings.
        f.settings->theme = Theme::Glass;
        w.apply_theme_effects();
        // Under glass, the outer margin drops to zero and the shadow is switched off, yet it keeps
        // glass values (blur 28, offset 0,4). The inner glow covers the whole window and the
        // frosted backdrop covers the shell.
        QCOMPARE(test::child<QWidget>(w, "outer")->layout()->contentsMargins(),
                 QMargins(0, 0, 0, 0));
        QVERIFY(!static_cast<QGraphicsDropShadowEffect*>(
                     test::child<QFrame>(w, "shell")->graphicsEffect())
                     ->isEnabled());
        QCOMPARE(static_cast<QGraphicsDropShadowEffect*>(
                     test::child<QFrame>(w, "shell")->graphicsEffect())
                     ->blurRadius(),
                 28.0);
        QCOMPARE(static_cast<QGraphicsDropShadowEffect*>(
                     test::child<QFrame>(w, "shell")->graphicsEffect())
                     ->offset(),
                 QPointF(0, 4));
        QVERIFY(test::child<GlassInnerGlow>(w)->isVisible());
        QCOMPARE(test::child<GlassInnerGlow>(w)->geometry(), w.rect());
        QVERIFY(test::child<FrostedBackdrop>(w)->isVisible());
        QCOMPARE(test::child<FrostedBackdrop>(w)->geometry(),
                 test::child<QFrame>(w, "shell")->rect());
        QVERIFY(w.findChildren<ScrollTopFade*>().first()->isVisible());
        QVERIFY(test::child<QPushButton>(w, "textTab")->icon().cacheKey() != dark_tab_icon);
        // Equal cache keys mean the tab uses the very icon make_ui_icon hands out for these
        // arguments, so repeated calls must return a shared instance.
        QCOMPARE(test::child<QPushButton>(w, "textTab")->icon().cacheKey(),
                 make_ui_icon("text", 18, "#71818B", true).cacheKey());

        f.settings->theme = Theme::Light;
        w.apply_theme_effects();
        // Light leaves a 10 px band around the shell, turns the shadow back on with blur 18 and no
        // offset, and hides every glass-only widget.
        QCOMPARE(test::child<QWidget>(w, "outer")->layout()->contentsMargins(),
                 QMargins(10, 10, 10, 10));
        QVERIFY(static_cast<QGraphicsDropShadowEffect*>(
                    test::child<QFrame>(w, "shell")->graphicsEffect())
                    ->isEnabled());
        QCOMPARE(static_cast<QGraphicsDropShadowEffect*>(
                     test::child<QFrame>(w, "shell")->graphicsEffect())
                     ->blurRadius(),
                 18.0);
        QCOMPARE(static_cast<QGraphicsDropShadowEffect*>(
                     test::child<QFrame>(w, "shell")->graphicsEffect())
                     ->offset(),
                 QPointF(0, 0));
        QVERIFY(!test::child<GlassInnerGlow>(w)->isVisible());
        QVERIFY(!test::child<FrostedBackdrop>(w)->isVisible());
        QVERIFY(!w.findChildren<ScrollTopFade*>().first()->isVisible());
        QCOMPARE(test::child<QPushButton>(w, "allTab")->icon().cacheKey(),
                 make_ui_icon("grid", 18, "#6C4CFF", true).cacheKey());
    }

    // Glass needs a picture of the screen behind the window. None exists before the first show;
    // after showing, a grab of the whole primary screen is stored and a window-sized cut of it is
    // handed to the backdrop.
    void glass_show_takes_a_backdrop_snapshot() {
        Fixture f(false, "glass");
        MainWindow& w = f.window();
        QVERIFY(test::child<FrostedBackdrop>(w)->backdrop.isNull());
        w.show_and_raise();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The offscreen screen can be grabbed, so a cut is installed.
        QVERIFY(!!w.has_backdrop_snapshot());
        QCOMPARE(w.backdrop_snapshot_geometry(), QGuiApplication::primaryScreen()->geometry());
        QVERIFY(!test::child<FrostedBackdrop>(w)->backdrop.isNull());
        QCOMPARE(test::child<FrostedBackdrop>(w)->backdrop.size(), w.size());
    }

    // In each row, "left" lists contents newest first. The favourite "fav note" survives every
    // confirmed clear, even of all. "code only" removes just the code entry, and "texts without
    // code" removes just the plain text.
    void clear_current_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("content_filter");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("left"); // contents left in the store
        QTest::newRow("all") << "all"
                             << "all" << true << "элементы" << QStringList{"fav note"};
        QTest::newRow("all, cancelled")
            << "all"
            << "all" << false << "элементы"
            << QStringList{"int main() { return 0; }", "plain text", "IMAGE", "fav note"};
        QTest::newRow("text") << "text"
                              << "all" << true << "тексты" << QStringList{"IMAGE", "fav note"};
        QTest::newRow("code only")
            << "text"
            << "code" << true << "фрагменты кода" << QStringList{"plain text", "IMAGE", "fav note"};
        QTest::newRow("texts without code")
            << "text"
            << "text" << true << "тексты"
            << QStringList{"int main() { return 0; }", "IMAGE", "fav note"};
        QTest::newRow("image") << "image"
                               << "all" << true << "изображения"
                               << QStringList{"int main() { return 0; }", "plain text", "fav note"};
    }
    // Entries are added oldest first (favourite, image, plain text, code), so the newest-first
    // order of an untouched store is code, plain text, image, favourite, as in the cancelled row.
    void clear_current() {
        QFETCH(QString, kind);
        QFETCH(QString, content_filter);
        QFETCH(bool, confirm);
        QFETCH(QString, label);
        QFETCH(QStringList, left);
        Fixture f;
        TextOptions fav;
        fav.favorite = true;
        QVERIFY(f.store->add_text("fav note", fav));
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(f.store->add_image(picture));
        QVERIFY(f.store->add_text("plain text"));
        TextOptions code;
        code.category = "code";
        QVERIFY(f.store->add_text("int main() { return 0; }", code));

        // Sounds are switched on so that a confirmed clear reaches the sound that the last check
        // looks for.
        f.settings->sounds_enabled = true;
        MainWindow& w = f.window();
        QString asked_title, asked_message;
        w.prompts().confirm_clear = [&](const QString& t, const QString& m) {
            asked_title = t;
            asked_message = m;
            return confirm;
        };
        // The view's kind and content filter decide what clear_current removes and which label
        // goes into the prompt. Both names must parse, since the results are dereferenced
        // directly.
        test::child<ViewState>(w)->set_kind(*parse_view_kind(kind));
        test::child<ViewState>(w)->set_content_filter(*parse_content_filter(content_filter));
        w.clear_current();
        QCOMPARE(asked_title, QString("Очистить историю"));
        QCOMPARE(asked_message,
                 QString("Удалить все сохранённые %1?\nЭто действие нельзя отменить.").arg(label));
        QStringList contents; // newest first
        // Images have no text content, so they are listed as a fixed marker instead.
        for (const auto& item : f.store->items())
            contents << (item->is_image() ? QString("IMAGE") : item->content);
        QCOMPARE(contents, left);
        // A confirmed clear sounds like a removal.
        QCOMPARE(QFileInfo::exists(SOUNDS_DIR() + "/remove.wav"), confirm);
    }

    // The only entry is a text, so the image, attachment and favourite views have nothing to
    // clear. None of them may open the prompt, and the store must stay as it is.
    void clear_current_with_nothing_to_clear_asks_nothing() {
        Fixture f;
        QVERIFY(f.store->add_text("only text"));
        MainWindow& w = f.window();
        int asked = 0;
        // The comma operator counts the call and then returns true, so a clear would go ahead if a
        // prompt were ever shown.
        w.prompts().confirm_clear = [&](const QString&, const QString&) { return ++asked, true; };
        for (const char* kind : {"image", "attachment", "favorite"}) {
            test::child<ViewState>(w)->set_kind(*parse_view_kind(kind));
            w.clear_current();
        }
        QCOMPARE(asked, 0);
        QCOMPARE(int(f.store->items().size()), 1);
    }
};

// QTEST_MAIN creates the application object and runs every test slot. The moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
