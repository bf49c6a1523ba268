/*
 * Tests the text-focus decision at two levels. The first is is_probable_text_host_window, a guess
 * based only on a window class and a process name. The second is text_insertion_focus_from, which
 * turns a TextFocusFacts record into a yes or no. The facts and x11 helpers build those records,
 * one shaped like a Windows desktop report and one like an X11 report. The data tables fix the
 * order of the rules: a caret or a known focus class answers first. After that come the refusals
 * for desktop, shell and this program's own windows, and then the name guess. The focus_hidden
 * flag lets any window that is not refused take text.
 */
#include "desktop/text_focus.h"

#include <QTest>

using namespace quillora;

namespace {

// Builds a record with a foreground window present. The caller chooses whether thread facts were
// read, whether a caret exists and which class holds focus; focus_hidden and desktop_or_panel keep
// the values TextFocusFacts starts with.
TextFocusFacts facts(const char* foreground_class, const char* process, bool thread_info_ok,
                     bool has_caret, const char* focus_class) {
    TextFocusFacts f;
    f.has_foreground = true;
    f.foreground_class = foreground_class;
    f.process_name = process;
    f.thread_info_ok = thread_info_ok;
    f.has_caret = has_caret;
    f.focus_class = focus_class;
    return f;
}

// What X11 tells: the names of the active window and whether the window
// manager calls it the desktop or a panel, nothing about its focus.
TextFocusFacts x11(const char* foreground_class, const char* process,
                   bool desktop_or_panel = false) {
    // Thread facts are marked as failed and the focus class is left empty, so neither a caret nor
    // a focus class can decide these rows.
    TextFocusFacts f = facts(foreground_class, process, false, false, "");
    // This flag is what sets the x11 rows apart from "thread facts failed, caret ignored": with
    // it, Xeyes/xeyes answers true even though is_probable_text_host_window rejects the same
    // names.
    f.focus_hidden = true;
    f.desktop_or_panel = desktop_or_panel;
    return f;
}

} // namespace

// Registers TextFocusFacts with Qt's meta-type system so that QTest::addColumn and QFETCH can
// carry it in decision_data; the macro has to stay at global scope, outside the anonymous
// namespace.
Q_DECLARE_METATYPE(TextFocusFacts)

class TestTextFocus : public QObject {
    Q_OBJECT

private slots:
    void probable_host_data() {
        QTest::addColumn<QString>("class_name");
        QTest::addColumn<QString>("process");
        QTest::addColumn<bool>("expected");

        // With no names at all there is nothing to match, so the guess is false.
        QTest::newRow("both empty") << ""
                                    << "" << false;
        QTest::newRow("chrome class, mixed case") << "Chrome_WidgetWin_1"
                                                  << "" << true;
        QTest::newRow("chrome process only") << ""
                                             << "chrome.exe" << true;
        // The upper-case process name still matches, which shows that process names are compared
        // without regard to case.
        QTest::newRow("process name case ignored") << ""
                                                   << "WINWORD.EXE" << true;
        QTest::newRow("word class") << "OpusApp"
                                    << "" << true;
        // A Qt window class counts as a probable host even when the process name is unknown.
        QTest::newRow("qt window") << "Qt663QWindowIcon"
                                   << "someapp.exe" << true;
        QTest::newRow("uwp frame") << "ApplicationFrameWindow"
                                   << "" << true;
        QTest::newRow("unknown program") << "SunAwtFrame"
                                         << "idea64.exe" << false;
        // Process names match whole, not as part of a longer name.
        QTest::newRow("process is not a substring match") << ""
                                                          << "notchrome.exe" << false;
        // A full path is not reduced to its file name; the process string is compared exactly as
        // it is passed in.
        QTest::newRow("process path is not a name") << ""
                                                    << "c:\\x\\chrome.exe" << false;

        QTest::newRow("desktop") << "Progman"
                                 << "explorer.exe" << false;
        QTest::newRow("desktop worker") << "WorkerW"
                                        << "explorer.exe" << false;
        QTest::newRow("taskbar") << "Shell_TrayWnd"
                                 << "" << false;
        QTest::newRow("explorer window") << "CabinetWClass"
                                         << "" << false;
        // Refusals come first, whatever else matches.
        QTest::newRow("blocked process beats qt class") << "Qt663QWindowIcon"
                                                        << "quillora.exe" << false;
        // The explorer.exe process refuses the window even though its class is the Chromium class
        // accepted in the row above.
        QTest::newRow("blocked process beats chrome class") << "Chrome_WidgetWin_1"
                                                            << "explorer.exe" << false;
        // The refusal also covers this class, and not only the exact desktop and shell classes
        // listed above.
        QTest::newRow("explorer marker covers ie server") << "Internet Explorer_Server"
                                                          << "" << false;
        QTest::newRow("blocked class beats probable process") << "Progman"
                                                              << "chrome.exe" << false;
        // X11 window classes and executable names.
        QTest::newRow("linux desktop icons") << "desktop_window"
                                             << "nautilus" << false;
        // This program is refused on Linux too, by its class or its lower-case executable name.
        QTest::newRow("this program on linux") << "Quillora"
                                               << "quillora" << false;
        // An unknown X11 program is false here, yet the same names give true in the x11 rows of
        // decision_data, where focus_hidden is set.
        QTest::newRow("linux unknown program") << "Xeyes"
                                               << "xeyes" << false;
    }
    void probable_host() {
        QFETCH(QString, class_name);
        QFETCH(QString, process);
        QFETCH(bool, expected);
        // The function takes std::string, so each QString is converted first; every name in the
        // table is ASCII.
        QCOMPARE(is_probable_text_host_window(class_name.toStdString(), process.toStdString()),
                 expected);
    }

    void decision_data() {
        QTest::addColumn<TextFocusFacts>("input");
        QTest::addColumn<bool>("expected");

        // A record built with default values has no foreground window, and the answer is false.
        QTest::newRow("no foreground window") << TextFocusFacts{} << false;
        QTest::newRow("caret in an unknown program")
            << facts("SunAwtFrame", "idea64.exe", true, true, "") << true;
        // A caret answers before the refusals of the fallback guess.
        QTest::newRow("caret on the desktop")
            << facts("Progman", "explorer.exe", true, true, "") << true;
        // With no caret, a focus class from the known list answers true even when the frame and
        // the process are unknown.
        QTest::newRow("focused RichEdit20W in an unknown program")
            << facts("MyFrame", "tool.exe", true, false, "RichEdit20W") << true;
        // A focused Edit inside Explorer is true, so a focus-class match is checked before the
        // explorer refusal that would otherwise apply.
        QTest::newRow("focused edit in explorer")
            << facts("CabinetWClass", "explorer.exe", true, false, "Edit") << true;
        QTest::newRow("focused chrome render widget")
            << facts("MyFrame", "", true, false, "Chrome_RenderWidgetHostHWND") << true;
        // Neither the caret nor the focus class matches here, so the answer falls through to the
        // name guess, which accepts the Chromium frame class.
        QTest::newRow("chrome without caret or focus match")
            << facts("Chrome_WidgetWin_1", "", true, false, "Chrome_WidgetWin_0") << true;
        // The same fall-through on the desktop ends in refusal, because WorkerW and explorer.exe
        // are both blocked.
        QTest::newRow("desktop without caret")
            << facts("WorkerW", "explorer.exe", true, false, "SHELLDLL_DefView") << false;
        QTest::newRow("own window without caret")
            << facts("Qt663QWindowIcon", "quillora.exe", true, false, "") << false;
        // A plain focus class in an unknown program fails every rule and gives false.
        QTest::newRow("unknown program, plain focus")
            << facts("MyFrame", "tool.exe", true, false, "MyPane") << false;
        // Without the thread facts only the names of the foreground window count.
        QTest::newRow("thread facts failed, known host")
            << facts("Chrome_WidgetWin_1", "chrome.exe", false, false, "") << true;
        // Once thread_info_ok is false, the caret and the Edit focus class are ignored, and
        // MyFrame/tool.exe then fail the name guess.
        QTest::newRow("thread facts failed, caret ignored")
            << facts("MyFrame", "tool.exe", false, true, "Edit") << false;
        // X11 hides every program's focus: all windows but the desktop,
        // panels and this program may take text.
        QTest::newRow("x11 firefox") << x11("firefox", "firefox-esr") << true;
        QTest::newRow("x11 terminal by class") << x11("Gnome-terminal", "") << true;
        QTest::newRow("x11 drop-down terminal") << x11("Guake", "guake") << true;
        QTest::newRow("x11 editor by process") << x11("", "gedit") << true;
        QTest::newRow("x11 telegram") << x11("TelegramDesktop", "telegram-desktop") << true;
        QTest::newRow("x11 program no list knows") << x11("Xeyes", "xeyes") << true;
        // A window without any names still answers true, because under focus_hidden only a refusal
        // can say no.
        QTest::newRow("x11 window without names") << x11("", "") << true;
        // The desktop_or_panel flag alone is enough to refuse, whatever the names are.
        QTest::newRow("x11 desktop by its kind") << x11("Caja", "caja", true) << false;
        QTest::newRow("x11 panel by its kind") << x11("Polybar", "polybar", true) << false;
        // Without the flag, the name refusals shared with is_probable_text_host_window still
        // apply.
        QTest::newRow("x11 desktop icons by name") << x11("desktop_window", "nautilus") << false;
        QTest::newRow("x11 panel by name") << x11("Xfce4-panel", "xfce4-panel") << false;
        QTest::newRow("x11 this program") << x11("Quillora", "quillora") << false;
    }
    void decision() {
        QFETCH(TextFocusFacts, input);
        QFETCH(bool, expected);
        QCOMPARE(text_insertion_focus_from(input), expected);
    }

    // The expected true holds only for a build whose backend has no desktop calls, so the function
    // cannot refuse.
    void without_desktop_calls_the_answer_is_true() {
        // Unit tests run without a display: the backend has no desktop calls.
        QCOMPARE(has_text_insertion_focus(), true);
    }
};

// No QApplication is created here, which is enough because every slot calls plain functions.
QTEST_APPLESS_MAIN(TestTextFocus)
#include "test_text_focus.moc"
