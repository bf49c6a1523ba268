// The X11 backend against a real X server (Xvfb with openbox, see
// run_under_xvfb.sh): keys are pressed with xdotool, as a user would.

#include "desktop/hotkey_filter.h"
#include "desktop/keyboard_layout.h"
#include "desktop/text_focus.h"
#include "platform/platform.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace quillora;

namespace {

// Runs xdotool to completion and is true only when it exits with code 0. A missing xdotool or a
// refused key action therefore fails the QVERIFY around the call.
bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace

// Each slot drives the X11 backend with real input from xdotool, xmodmap, xclip, xterm or its own
// Xlib connection, then checks what the backend reports. Slots that register a hotkey unregister
// it once their checks pass, so a later slot can take the same combination.
class TestX11Desktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Without DISPLAY there is no X server to connect to.
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs under run_under_xvfb.sh");
        QCOMPARE(QString(platform::backend_name()), QString("x11"));
        QVERIFY(platform::desktop_calls_available());
    }

    void hotkey_fires_once_per_press() {
        HotkeyFilter filter;
        // The spy records every hotkey_pressed emission; argument 0 of each is the id given to
        // register_hotkey.
        QSignalSpy pressed(&filter, &HotkeyFilter::hotkey_pressed);
        QVERIFY(register_hotkey("Ctrl+Alt+V", 1));
        // Holding V repeats its press; the hotkey fires once.
        QVERIFY(xdotool({"keydown", "ctrl+alt+v"}));
        // These extra keydowns on v while it is still held arrive as repeated presses; they must
        // not add emissions.
        QVERIFY(xdotool({"keydown", "v"}));
        QVERIFY(xdotool({"keydown", "v"}));
        QVERIFY(xdotool({"keyup", "v", "keyup", "alt", "keyup", "ctrl"}));
        // QTRY_COMPARE polls while processing events; the following 200 ms wait then catches a
        // late second emission from the repeats.
        QTRY_COMPARE(pressed.count(), 1);
        QTest::qWait(200);
        QCOMPARE(pressed.count(), 1);
        QCOMPARE(pressed.at(0).at(0).toInt(), 1);
        // A full press after the release is a new press and must fire again.
        QVERIFY(xdotool({"key", "ctrl+alt+v"}));
        QTRY_COMPARE(pressed.count(), 2);
        platform::unregister_global_hotkey(1);
        // After unregistering, the same keys must not reach the filter; the 300 ms wait gives a
        // stray emission time to show up before the count is checked.
        QVERIFY(xdotool({"key", "ctrl+alt+v"}));
        QTest::qWait(300);
        QCOMPARE(pressed.count(), 2);
    }

    // One row per lock key; the lock is switched on before the hotkey is pressed.
    void hotkey_fires_with_locks_on_data() {
        QTest::addColumn<QString>("lock");
        QTest::newRow("num lock") << "Num_Lock";
        QTest::newRow("caps lock") << "Caps_Lock";
    }
    void hotkey_fires_with_locks_on() {
        QFETCH(QString, lock);
        HotkeyFilter filter;
        QSignalSpy pressed(&filter, &HotkeyFilter::hotkey_pressed);
        QVERIFY(register_hotkey("Ctrl+Shift+F7", 3));
        // Tapping the lock key leaves its modifier active, so Ctrl+Shift+F7 arrives with an extra
        // modifier state that the registration must still match.
        QVERIFY(xdotool({"key", lock}));
        QVERIFY(xdotool({"key", "ctrl+shift+F7"}));
        QTRY_COMPARE(pressed.count(), 1);
        QCOMPARE(pressed.at(0).at(0).toInt(), 3);
        // The second tap turns the lock off so later slots don't run with it on.
        QVERIFY(xdotool({"key", lock})); // lock off again
        platform::unregister_global_hotkey(3);
    }

    // A new keyboard mapping moves F8 to another key: the combination follows it.
    void hotkey_follows_a_new_keyboard_mapping() {
        Display* display = XOpenDisplay(nullptr);
        QVERIFY(display);
        const int old_code = XKeysymToKeycode(display, XK_F8);
        int spare = 0;
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(display, &min_code, &max_code);
        // Scans keycodes from max_code down to min_code + 1 and stops at the first one whose first
        // keysym is NoSymbol; that free key becomes F8's new home.
        for (int code = max_code; code > min_code && spare == 0; --code) {
            int per_code = 0;
            // Asks for the mapping of one keycode; only column 0 is checked, which is the keysym
            // xmodmap's "keycode N = F8" sets first.
            KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(code), 1, &per_code);
            if (syms && syms[0] == NoSymbol)
                spare = code;
            XFree(syms);
        }
        // The probe uses its own connection, closed before xmodmap changes the mapping.
        XCloseDisplay(display);
        // The move needs both a key that holds F8 now and a free key to put F8 on.
        QVERIFY(old_code != 0 && spare != 0);
        const auto xmodmap = [](const QString& expression) {
            return QProcess::execute(QStringLiteral("xmodmap"), {"-e", expression}) == 0;
        };

        HotkeyFilter filter;
        QSignalSpy pressed(&filter, &HotkeyFilter::hotkey_pressed);
        QVERIFY(register_hotkey("Ctrl+Alt+F8", 5));
        // F8 is cleared from its old key first, so after the next step only the spare key carries
        // F8.
        QVERIFY(xmodmap(QStringLiteral("keycode %1 = NoSymbol").arg(old_code)));
        QVERIFY(xmodmap(QStringLiteral("keycode %1 = F8").arg(spare)));
        QTest::qWait(300); // the mapping news reaches the backend
        QVERIFY(xdotool({"key", "ctrl+alt+F8"}));
        QTRY_COMPARE(pressed.count(), 1);
        QCOMPARE(pressed.at(0).at(0).toInt(), 5);
        // The mapping is restored in reverse order after unregistering, so F8 ends on its original
        // keycode.
        platform::unregister_global_hotkey(5);
        QVERIFY(xmodmap(QStringLiteral("keycode %1 = NoSymbol").arg(spare)));
        QVERIFY(xmodmap(QStringLiteral("keycode %1 = F8").arg(old_code)));
    }

    // Another client grabs F9 with Ctrl+Shift on the root window first. X allows only one client
    // to grab a key and modifier set on a window, so this process's registration must fail.
    void combination_held_elsewhere_is_refused() {
        Display* other = XOpenDisplay(nullptr);
        QVERIFY(other);
        const KeyCode f9 = XKeysymToKeycode(other, XK_F9);
        XGrabKey(other, f9, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync,
                 GrabModeAsync);
        // XSync makes sure the server has applied the grab before register_hotkey tries its own.
        XSync(other, False);
        QVERIFY(!register_hotkey("Ctrl+Shift+F9", 4));
        // The refusal left no grab of ours behind: once free, it can be had.
        XCloseDisplay(other);
        QTest::qWait(100);
        QVERIFY(register_hotkey("Ctrl+Shift+F9", 4));
        platform::unregister_global_hotkey(4);
    }

    void one_combination_one_id() {
        QVERIFY(register_hotkey("Ctrl+Alt+E", 3));
        // While id 3 holds Ctrl+Alt+E, the same combination under another id is refused.
        QVERIFY(!register_hotkey("Ctrl+Alt+E", 100));
        // Re-registering the same id with its own combination is fine.
        QVERIFY(register_hotkey("Ctrl+Alt+E", 3));
        platform::unregister_global_hotkey(3);
    }

    void paste_reaches_the_focused_field() {
        QLineEdit field;
        field.setWindowTitle("paste target");
        field.resize(400, 40);
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        // The window manager may mark the window active only after Qt does, so this polls until
        // the backend sees a foreground window.
        QTRY_VERIFY(platform::foreground_window() != 0);
        // Cyrillic text checks that non-ASCII text survives the trip through the clipboard and the
        // paste.
        QGuiApplication::clipboard()->setText(QStringLiteral("Привет, X11"));
        // Alt is still held past the caller's wait: it is lifted for the target.
        QVERIFY(xdotool({"keydown", "alt"}));
        QProcess release;
        // The release is started asynchronously before the paste, so Alt goes up only while
        // send_paste_keys is already running.
        release.start("sh", {"-c", "sleep 0.3; xdotool keyup alt"});
        QVERIFY(platform::send_paste_keys());
        // Waits for the release, so the rest of the slot runs without Alt held.
        QVERIFY(release.waitForFinished());
        QTRY_COMPARE(field.text(), QStringLiteral("Привет, X11"));

        // The same with the Russian layout active: the V key is found anyway.
        field.clear();
        QVERIFY(platform::activate_keyboard_layout("00000419"));
        QVERIFY(platform::send_paste_keys());
        QTRY_COMPARE(field.text(), QStringLiteral("Привет, X11"));
        // Switches back to 00000409 so the slots that follow don't start under the other layout.
        QVERIFY(platform::activate_keyboard_layout("00000409"));
    }

    void armed_ctrl_v_is_taken_from_the_focused_program() {
        // What smart paste relies on: while Ctrl+V is a hotkey, the user's
        // Ctrl+V reaches the program and not the field; the program's own
        // keys, sent after releasing it, do reach the field.
        QLineEdit field;
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        QGuiApplication::clipboard()->setText(QStringLiteral("набор"));
        HotkeyFilter filter;
        QSignalSpy pressed(&filter, &HotkeyFilter::hotkey_pressed);
        // Registering plain Ctrl+V grabs it for the whole display.
        QVERIFY(register_hotkey("Ctrl+V", 4));
        QVERIFY(xdotool({"key", "ctrl+v"}));
        QTRY_COMPARE(pressed.count(), 1);
        QCOMPARE(pressed.at(0).at(0).toInt(), 4);
        // After 200 ms the field is still empty: the grab took the user's keystroke.
        QTest::qWait(200);
        QCOMPARE(field.text(), QString());
        platform::unregister_global_hotkey(4);
        // After unregistering, the backend's own keys are no longer grabbed and reach the field.
        QVERIFY(platform::send_paste_keys());
        QTRY_COMPARE(field.text(), QStringLiteral("набор"));
        // The count stays 1 because the backend's Ctrl+V was sent after unregistering, so it was
        // not taken as the hotkey.
        QCOMPARE(pressed.count(), 1);
    }

    void focus_facts_name_this_window() {
        QLineEdit field;
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        // The backend's foreground window must be the same X window id as Qt's top-level window
        // for the field.
        QTRY_COMPARE(platform::foreground_window(),
                     static_cast<platform::WindowHandle>(field.winId()));
        const platform::WindowHandle window = platform::foreground_window();
        // The process name comes out as the test executable's name.
        QCOMPARE(QString::fromStdString(platform::window_process_name(window)),
                 QStringLiteral("test_x11_desktop"));
        QVERIFY(!platform::window_class_name(window).empty());
        // Handle 0 gives empty strings for both the class and the process name.
        QCOMPARE(platform::window_class_name(0), std::string());
        QCOMPARE(platform::window_process_name(0), std::string());
    }

    // X hides which control has the focus: a program that no list names
    // still gets the quick-paste menu over its window.
    void text_focus_in_a_program_no_list_knows() {
        QLineEdit field;
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        QTRY_COMPARE(platform::foreground_window(),
                     static_cast<platform::WindowHandle>(field.winId()));
        QVERIFY(has_text_insertion_focus());
    }

    void desktop_and_panels_told_by_their_kind_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("desktop_or_panel");
        QTest::newRow("desktop") << "_NET_WM_WINDOW_TYPE_DESKTOP" << true;
        QTest::newRow("panel") << "_NET_WM_WINDOW_TYPE_DOCK" << true;
        QTest::newRow("normal window") << "_NET_WM_WINDOW_TYPE_NORMAL" << false;
        // An empty type means the _NET_WM_WINDOW_TYPE property is not set at all.
        QTest::newRow("no kind given") << "" << false;
    }
    void desktop_and_panels_told_by_their_kind() {
        QFETCH(QString, type);
        QFETCH(bool, desktop_or_panel);
        Display* display = XOpenDisplay(nullptr);
        QVERIFY(display);
        // The window is never mapped, which is why every row expects hidden and not ok.
        const Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
        if (!type.isEmpty()) {
            // With False, XInternAtom creates the atom if the server does not have it yet.
            Atom kind = XInternAtom(display, type.toLatin1().constData(), False);
            // Writes one 32-bit atom of type ATOM, replacing any earlier value of the property.
            XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False),
                            XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&kind),
                            1);
        }
        // XSync makes the window and its property exist on the server before focus_facts queries
        // them.
        XSync(display, False);
        const platform::FocusFacts facts = platform::focus_facts(window);
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        QVERIFY(facts.hidden);
        QVERIFY(!facts.ok);
        // Only desktop_or_panel depends on the row: true for the DESKTOP and DOCK types, false for
        // NORMAL and for no type.
        QCOMPARE(facts.desktop_or_panel, desktop_or_panel);
    }

    // xclip forks by default: the process that connected has ended when the
    // copy is looked at, and its child holds the clipboard.
    void clipboard_owner_that_forks_is_named_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("forks");
        QTest::newRow("forks into the background")
            << QStringList{"-selection", "clipboard"} << true;
        QTest::newRow("stays in the foreground")
            << QStringList{"-quiet", "-selection", "clipboard"} << false;
    }
    void clipboard_owner_that_forks_is_named() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, forks);
        // Appending the data tag gives each row its own text, so the clipboard check can't pass on
        // the previous row's text.
        const QString text = QStringLiteral("from xclip ") + QTest::currentDataTag();
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), arguments);
        QVERIFY(xclip.waitForStarted());
        xclip.write(text.toUtf8());
        // Closing stdin ends xclip's input; only then does it take the clipboard.
        xclip.closeWriteChannel();
        if (forks)
            QVERIFY(xclip.waitForFinished()); // the parent leaves at once
        // Waits until the text is visible here, which means an xclip process owns the clipboard.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), text);
        const std::vector<std::string> names = platform::clipboard_owner_names();
        std::string joined;
        for (const std::string& name : names)
            joined += name + ' ';
        // The failure message lists every name found, separated by spaces.
        QVERIFY2(std::find(names.begin(), names.end(), "xclip") != names.end(), joined.c_str());
        // Taking the clipboard back ends xclip (and its child).
        QGuiApplication::clipboard()->setText(QStringLiteral("taken back"));
        // In the foreground mode the xclip that was started loses the clipboard and exits; this
        // waits for that.
        if (!forks)
            QVERIFY(xclip.waitForFinished());
    }

    void keyboard_layouts() {
        QVERIFY(platform::activate_keyboard_layout("00000409"));
        QTRY_COMPARE(current_keyboard_language_label(), QStringLiteral("EN"));
        // Each toggle switches between the two layouts, so two toggles return to EN.
        QVERIFY(toggle_keyboard_layout());
        QTRY_COMPARE(current_keyboard_language_label(), QStringLiteral("RU"));
        QVERIFY(toggle_keyboard_layout());
        QTRY_COMPARE(current_keyboard_language_label(), QStringLiteral("EN"));
        // A layout this keyboard does not have.
        QVERIFY(!platform::activate_keyboard_layout("00000407"));
        QCOMPARE(current_keyboard_language_label(), QStringLiteral("EN"));
    }

    void printscreen_key_state() {
        // The 0x8000 bit of the state for 0x2C must follow the Print key: clear before, set while
        // held down, clear after release.
        QCOMPARE(platform::async_key_state(0x2C) & 0x8000, 0);
        QVERIFY(xdotool({"keydown", "Print"}));
        QTRY_COMPARE(platform::async_key_state(0x2C) & 0x8000, 0x8000);
        QVERIFY(xdotool({"keyup", "Print"}));
        QTRY_COMPARE(platform::async_key_state(0x2C) & 0x8000, 0);
    }

    void terminal_gets_shift_insert() {
        HotkeyFilter filter; // installs the primary-selection copy
        // The output file goes in the directory named by QUILLORA_TEST_WORK.
        const QString out = qEnvironmentVariable("QUILLORA_TEST_WORK") + "/xterm-out.txt";
        QProcess xterm;
        // Inside xterm, cat copies the terminal's input into the file with echo turned off, so the
        // pasted text can be read back from disk.
        xterm.start("xterm", {"-class", "XTerm", "-e", "sh", "-c", "stty -echo; cat > " + out});
        QVERIFY(xterm.waitForStarted());
        // The terminal is the active window once the window manager says so.
        QTRY_VERIFY2_WITH_TIMEOUT(
            platform::window_class_name(platform::foreground_window()) == "xterm",
            platform::window_class_name(platform::foreground_window()).c_str(), 10000);
        QVERIFY(has_text_insertion_focus());
        QGuiApplication::clipboard()->setText(QStringLiteral("echo terminal\n"));
        QVERIFY(platform::send_paste_keys());
        // The trailing newline completes the line, so the terminal hands it to cat, which writes
        // it to the file.
        QTRY_VERIFY_WITH_TIMEOUT(QFile(out).size() > 0, 5000);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("echo terminal\n"));
        // The terminal is stopped and reaped so it doesn't outlive the slot.
        xterm.terminate();
        xterm.waitForFinished();
    }
};

// Creates the application object that the widget slots and the clipboard need, then runs each
// private slot in order, once per data row.
QTEST_MAIN(TestX11Desktop)
#include "test_x11_desktop.moc"
