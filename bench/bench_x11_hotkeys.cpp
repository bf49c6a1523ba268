// Figures for the X11 hotkeys of the running program (started by
// bench_hotkeys.py on a private Xvfb): the window hotkey's press to the window
// mapped, and a quick-paste choice (Return in the menu) to the text arriving
// in another program (a terminal). Prints p50 and p95.
//
//   bench_x11_hotkeys [ROUNDS]

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

Display* display = nullptr;

void tap(std::initializer_list<KeySym> keys) {
    std::vector<KeyCode> codes;
    for (KeySym keysym : keys)
        codes.push_back(XKeysymToKeycode(display, keysym));
    for (KeyCode code : codes)
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XFlush(display);
}

// Waits (while Qt runs) for a map or unmap of a top-level window; false after 3 s.
bool wait_for(int type, QElapsedTimer& clock) {
    const qint64 deadline = clock.elapsed() + 3000;
    while (clock.elapsed() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == type)
                return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return false;
}

void print(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%-48s no samples\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))];
    };
    std::printf("%-48s p50 %7.1f ms   p95 %7.1f ms   (%zu rounds)\n", what, at(0.5), at(0.95),
                ms.size());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // It presses keys on the display: only on the private one the harness made.
    if (qEnvironmentVariable("QUILLORA_BENCH_WORK").isEmpty()) {
        std::printf("bench_x11_hotkeys runs through bench_hotkeys.py\n");
        return 0;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    QElapsedTimer clock;
    clock.start();

    std::vector<double> shown;
    for (int i = 0; i < rounds; ++i) {
        const qint64 start = clock.nsecsElapsed();
        tap({XK_Control_L, XK_Alt_L, XK_v});
        if (!wait_for(MapNotify, clock))
            continue;
        shown.push_back((clock.nsecsElapsed() - start) / 1e6);
        tap({XK_Control_L, XK_Alt_L, XK_v});
        wait_for(UnmapNotify, clock);
    }
    print("window hotkey to window shown", shown);

    // The other program: a terminal whose input goes straight to a file.
    const QString out = qEnvironmentVariable("QUILLORA_BENCH_WORK") + QStringLiteral("/pasted.txt");
    QProcess terminal;
    terminal.start(QStringLiteral("xterm"),
                   {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("stty raw -echo; cat > '%1'").arg(out)});
    const qint64 settle = clock.elapsed() + 2000;
    while (clock.elapsed() < settle)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::vector<double> pasted;
    for (int i = 0; i < rounds; ++i) {
        while (XPending(display)) {
            XEvent drop;
            XNextEvent(display, &drop);
        }
        const qint64 before = QFileInfo(out).size();
        tap({XK_Control_L, XK_Alt_L, XK_x});
        if (!wait_for(MapNotify, clock))
            continue;
        tap({XK_Down});
        tap({XK_Right});
        const qint64 settle_menu = clock.elapsed() + 150;
        while (clock.elapsed() < settle_menu)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 start = clock.nsecsElapsed();
        tap({XK_Return});
        const qint64 deadline = clock.elapsed() + 3000;
        bool arrived = false;
        while (!arrived && clock.elapsed() < deadline) {
            arrived = QFileInfo(out).size() > before;
            if (!arrived)
                QThread::usleep(500);
        }
        if (arrived)
            pasted.push_back((clock.nsecsElapsed() - start) / 1e6);
        const qint64 rest = clock.elapsed() + 300;
        while (clock.elapsed() < rest)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    print("quick-paste choice to text in another program", pasted);
    terminal.kill();
    terminal.waitForFinished();
    XCloseDisplay(display);
    return 0;
}
