// Start of the window over a 2000-entry history (half of it images) to a
// shown window; the first page of cards painted over 2000 texts, at start and
// when the window hotkey opens the hidden window (without and with a copy
// made while it was hidden); idle memory with 2000 texts and after 200
// captured full-HD images. Prints figures; goals: start < 1 s, 60 MB, 100 MB RSS.
//
// Runs in-process on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise; process creation and Qt's own start-up are not included.

#include "bench_stats.h"
#include "card_paint_watch.h"
#include "components/theme.h"
#include "config/constants.h"
#include "config/settings.h"
#include "core/app_core.h"
#include "history/history_store.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quillora;

namespace {

double rss_mb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// A picture of random coloured blocks: visually distinct, quick to encode.
QImage block_image(int width, int height, QRandomGenerator& rng) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    const int bw = width / 8, bh = height / 8;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            p.fillRect(x * bw, y * bh, bw, bh, QColor::fromRgb(rng.generate() | 0xff000000u));
    return image;
}

// Writes a history of `texts` text entries and `images` image entries
// straight into the store's list, then saves it once.
void write_history(int texts, int images) {
    HistoryStore store;
    QRandomGenerator rng(42);
    const double now = QDateTime::currentSecsSinceEpoch();
    std::vector<ClipItemPtr> items;
    for (int i = 0; i < texts; ++i) {
        const QString text =
            QStringLiteral("Запись %1: ").arg(i) + QString(180, QChar(u'a' + i % 26));
        items.push_back(
            std::make_shared<ClipItem>(ItemKind::Text, text, now - i, text_digest(text.trimmed())));
    }
    for (int i = 0; i < images; ++i) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        block_image(320, 200, rng).save(&buffer, "PNG");
        const QString digest = sha256_hex(bytes);
        const QString path = QDir(IMAGES_DIR()).filePath(digest + QStringLiteral(".png"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        items.push_back(std::make_shared<ClipItem>(ItemKind::Image, path, now - texts - i, digest));
    }
    store.replace_items(std::move(items));
    if (!store.save())
        qFatal("could not write the history");
}

using bench::median;

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    app.setStyle(QStringLiteral("Fusion"));

    {
        QTemporaryDir dir;
        qputenv("LOCALAPPDATA", dir.path().toLocal8Bit());
        write_history(1000, 1000);
        std::vector<double> runs;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer timer;
            timer.start();
            Settings settings;
            app.setStyleSheet(app_style(settings.theme));
            HistoryStore store;
            AppCore core(store, settings);
            MainWindow window(app, core);
            core.start();
            window.show_and_raise();
            if (!QTest::qWaitForWindowExposed(&window))
                std::printf("window was not exposed\n");
            runs.push_back(timer.nsecsElapsed() / 1e6);
            if (store.items().size() != 2000)
                std::printf("history held %zu entries\n", store.items().size());
        }
        std::printf("start to shown window, 1000 texts + 1000 images: median %.1f ms over 5 runs "
                    "(min %.1f, max %.1f; goal < 1000 ms)\n",
                    median(runs), *std::min_element(runs.begin(), runs.end()),
                    *std::max_element(runs.begin(), runs.end()));
    }

    {
        QTemporaryDir dir;
        qputenv("LOCALAPPDATA", dir.path().toLocal8Bit());
        write_history(2000, 0);
        Settings settings;
        HistoryStore store;
        AppCore core(store, settings);
        MainWindow window(app, core);
        core.start();
        window.show_and_raise();
        if (!QTest::qWaitForWindowExposed(&window))
            std::printf("window was not exposed\n");
        QTest::qWait(500);
        std::printf("idle RSS with 2000 texts: %.1f MB (goal < 60 MB)\n", rss_mb());

        QRandomGenerator rng(7);
        for (int i = 0; i < 200; ++i) {
            store.add_image(block_image(1920, 1080, rng));
            window.refresh();
            // What the event loop does between two captures, widgets of
            // evicted pages included (processEvents alone leaves them).
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QTest::qWait(500);
        std::printf("RSS after 200 captured 1920x1080 images: %.1f MB (goal < 100 MB)\n", rss_mb());
    }
    // Last: the windows built here would add to the memory figures above.
    {
        QTemporaryDir dir;
        qputenv("LOCALAPPDATA", dir.path().toLocal8Bit());
        write_history(2000, 0);
        const auto any_card = [](const ClipCard&) { return true; };
        std::vector<double> cold;
        for (int run = 0; run < 5; ++run) {
            std::unique_ptr<bench::CardPaintWatch> watch;
            QElapsedTimer timer;
            timer.start();
            Settings settings;
            HistoryStore store;
            AppCore core(store, settings);
            MainWindow window(app, core);
            core.start();
            watch = std::make_unique<bench::CardPaintWatch>(window);
            watch->await(any_card);
            const double built = double(timer.nsecsElapsed()) / 1e6;
            window.show_and_raise();
            if (!QTest::qWaitFor([&] { return watch->done(); }, 5000))
                std::printf("no card was painted\n");
            cold.push_back(built + watch->elapsed_ms());
        }
        std::printf("start to first page painted, 2000 texts: median %.1f ms over 5 runs "
                    "(min %.1f, max %.1f)\n",
                    median(cold), *std::min_element(cold.begin(), cold.end()),
                    *std::max_element(cold.begin(), cold.end()));

        Settings settings;
        HistoryStore store;
        AppCore core(store, settings);
        MainWindow window(app, core);
        core.start();
        bench::CardPaintWatch watch(window);
        for (const bool copied_while_hidden : {false, true}) {
            std::vector<double> runs;
            for (int run = 0; run < 10; ++run) {
                // Captured as a copy in another program: the hidden window
                // renders it when it is shown.
                if (copied_while_hidden)
                    QGuiApplication::clipboard()->setText(
                        QStringLiteral("Скопировано при закрытом окне %1").arg(run));
                watch.await(any_card);
                core.handle_hotkey(hotkey_number(HotkeyId::Window));
                if (!QTest::qWaitFor([&] { return watch.done(); }, 5000))
                    std::printf("no card was painted\n");
                runs.push_back(watch.elapsed_ms());
                QTest::qWait(100);
                core.handle_hotkey(hotkey_number(HotkeyId::Window)); // hides it again
                QTest::qWait(100);
            }
            std::printf("window hotkey to first page painted, 2000 texts%s: median %.1f ms, "
                        "max %.1f ms over 10 runs\n",
                        copied_while_hidden ? ", a copy made while hidden" : "", median(runs),
                        *std::max_element(runs.begin(), runs.end()));
        }
    }

    return 0;
}
