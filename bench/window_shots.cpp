// Renders the window to PNG in every theme, layout, view mode and tab over a
// fixed history, so that two builds can be compared picture by picture:
//   window_shots <folder> [<theme>-<layout>-<view>]
// writes <theme>-<layout>-<view>-<tab>.png, for every combination or the one
// named. The glass backdrop is cut from a picture of the screen, which holds
// the windows of earlier combinations: one combination per process gives the
// same glass pictures run after run. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.

#include "components/theme.h"
#include "config/settings.h"
#include "core/app_core.h"
#include "history/history_store.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace quillora;

namespace {

// Old enough that every card shows a day and a month, whatever today is.
constexpr double BASE_TIME = 1700000000;

// Adds fourteen entries: eight plain texts, one favourite text, three images and two attachments.
// They cover the kinds the tabs filter on: the "text", "image" and "attachment" tabs each get
// their own entries, and the "favorite" tab gets the favourite text and the third image.
void fill_history(HistoryStore& store) {
    const char* texts[] = {
        "Встреча в пятницу в 15:00, переговорная на третьем этаже",
        "int main() { return 0; }",
        "ivan.petrov@example.org",
        "https://example.org/docs/start",
        "+7 912 345-67-89",
        "Иван Петров",
        "г. Москва, ул. Тверская, д. 7, кв. 12",
        "Длинный текст: "
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
        "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud "
        "exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat.",
    };
    // Each add uses `created += 60`, so the first text gets BASE_TIME + 60 and every later entry
    // is 60 s newer. The two attachments end at BASE_TIME + 780 and + 840, which gives the same
    // order on every run.
    double created = BASE_TIME;
    for (const char* text : texts)
        store.add_text(QString::fromUtf8(text), {.created = created += 60});
    store.add_text(QStringLiteral("Избранная заметка"),
                   {.favorite = true, .created = created += 60});
    const QColor colors[] = {Qt::darkCyan, Qt::darkMagenta, QColor(240, 180, 40)};
    int index = 0;
    for (const QColor& color : colors) {
        // Sizes grow with the index: 160x100, 200x120 and 240x140. The white mark is 40, 50 and 60
        // wide, so no two pictures are alike.
        QImage image(160 + 40 * index, 100 + 20 * index, QImage::Format_RGB32);
        image.fill(color);
        QPainter painter(&image);
        painter.fillRect(10, 10, 40 + 10 * index, 30, Qt::white);
        // Painting is ended before the image is handed to the store, so the store gets the
        // finished picture.
        painter.end();
        // Only the third image (index 2) is a favourite.
        store.add_image(image, {.favorite = index == 2, .created = created += 60});
        ++index;
    }
    // The sizes are in bytes, 2400000 and 73000000, so the cards show sizes of two different
    // magnitudes.
    store.add_attachment(QStringLiteral("отчёт.pdf"),
                         {.size_bytes = 2400000, .created = created += 60});
    store.add_attachment(QStringLiteral("архив.zip"),
                         {.size_bytes = 73000000, .created = created += 60});
}

} // namespace

int main(int argc, char** argv) {
    // An explicit QT_QPA_PLATFORM is left as it is, so the tool can also draw on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Each combination's window is hidden and destroyed before the next one is made. Without this,
    // losing the last window could end the application halfway through the run.
    app.setQuitOnLastWindowClosed(false);
    // Fusion draws the same on every platform, so pictures depend only on the build and not on the
    // system style.
    app.setStyle(QStringLiteral("Fusion"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_shots <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    // Creates the output folder with any missing parents. A failure here shows up later as
    // unwritten pictures.
    QDir().mkpath(out);

    QTemporaryDir dir;
    // Points LOCALAPPDATA at a temporary folder, so every HistoryStore below works on this run's
    // data and not on the user's. The folder is removed when `dir` goes out of scope.
    qputenv("LOCALAPPDATA", dir.path().toLocal8Bit());
    {
        // The store lives only in this block, so it is gone before each combination builds its own
        // HistoryStore over the same data folder.
        HistoryStore store;
        fill_history(store);
    }

    const struct {
        Theme theme;
        const char* name;
    } themes[] = {{Theme::Dark, "dark"}, {Theme::Light, "light"}, {Theme::Glass, "glass"}};
    const struct {
        ViewKind kind;
        const char* name;
    } tabs[] = {{ViewKind::All, "all"},
                {ViewKind::Text, "text"},
                {ViewKind::Image, "image"},
                {ViewKind::Attachment, "attachment"},
                {ViewKind::Favorite, "favorite"}};
    // Counts pictures saved. A full run expects 3 themes x 2 layouts x 2 view modes x 5 tabs = 60
    // pictures; one named combination expects 5.
    int written = 0;
    for (const auto& theme : themes)
        for (const bool expanded : {false, true})
            for (const ViewMode mode : {ViewMode::Grid, ViewMode::List}) {
                const QString combination =
                    QStringLiteral("%1-%2-%3")
                        .arg(QLatin1String(theme.name),
                             expanded ? QStringLiteral("expanded") : QStringLiteral("compact"),
                             view_mode_name(mode));
                // With a name on the command line, every other combination is skipped. A name that
                // matches none leaves `written` at 0, and the run exits with 1.
                if (!only.isEmpty() && only != combination)
                    continue;
                // Settings are built afresh for each combination. Only theme, layout and view mode
                // are set here.
                Settings settings;
                settings.theme = theme.theme;
                settings.expanded_layout = expanded;
                settings.view_mode = mode;
                // The style sheet is set before the window is built, so the window is drawn in the
                // combination's theme from the start.
                app.setStyleSheet(app_style(theme.theme));
                // Store, core and window are declared in this order and destroyed in reverse at
                // the end of the block. The window goes first, then the core it was given, then
                // the store.
                HistoryStore store;
                AppCore core(store, settings);
                MainWindow window(app, core);
                core.start();
                window.show_and_raise();
                // A window that was never exposed is only reported; its tabs are still grabbed and
                // counted.
                if (!QTest::qWaitForWindowExposed(&window))
                    std::fprintf(stderr, "window not exposed\n");
                for (const auto& tab : tabs) {
                    window.switch_kind(tab.kind);
                    // Runs the event loop for 400 ms, so the tab switch and any redrawing finish
                    // before the grab.
                    QTest::qWait(400);
                    const QString file = QDir(out).filePath(
                        QStringLiteral("%1-%2-%3-%4.png")
                            .arg(QLatin1String(theme.name),
                                 expanded ? QStringLiteral("expanded") : QStringLiteral("compact"),
                                 view_mode_name(mode), QLatin1String(tab.name)));
                    // The `.png` suffix picks the format. A failed save is reported and left out
                    // of `written`.
                    if (window.grab().save(file))
                        ++written;
                    else
                        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
                }
                // Hidden before it is destroyed, so the next combination's screen picture no
                // longer holds it as a visible window.
                window.hide();
            }
    std::printf("%d pictures in %s\n", written, qPrintable(out));
    // Success needs every expected picture: exactly 60 for a full run or 5 for one combination.
    // For example, 59 of 60 exits with 1.
    return written == (only.isEmpty() ? 60 : 5) ? 0 : 1;
}
