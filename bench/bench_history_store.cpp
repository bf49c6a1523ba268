// Adding a picture to a history of 2000 pictures, and starting with a history
// of 2000 entries of which 1000 are 1920x1080 pictures. Prints medians.

#include "bench_stats.h"
#include "config/constants.h"
#include "history/history_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillora;

namespace {

using bench::median;

// A distinct picture: random coloured blocks with a few shapes, like a screen.
QImage picture(int w, int h, quint32 seed) {
    // Seeding with the caller's number makes each picture the same on every run; the callers use
    // the ranges 1000-2999, 5000-5999 and 90000-90014, so no two pictures in this benchmark share
    // a seed.
    QRandomGenerator rng(seed);
    QImage blocks(16, 9, QImage::Format_RGB32);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 16; ++x)
            blocks.setPixel(x, y, rng.generate() | 0xff000000);
    // Nearest-neighbour scaling keeps the 16x9 grid hard-edged: at 320x180 each block is 20x20
    // pixels, and at 1920x1080 each is 120x120.
    QImage image = blocks.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QPainter p(&image);
    p.setPen(Qt::white);
    // bounded(w) returns 0 to w-1, so every line's endpoints fall inside the image.
    for (int i = 0; i < 20; ++i)
        p.drawLine(int(rng.bounded(w)), int(rng.bounded(h)), int(rng.bounded(w)),
                   int(rng.bounded(h)));
    return image;
}

// Nanoseconds over 1e6 give fractional milliseconds, for example 2,500,000 ns gives 2.5 ms.
double ms(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}

void add_to_full_history() {
    QTemporaryDir dir;
    // Each scenario gets its own fresh temporary directory as LOCALAPPDATA, and the QTemporaryDir
    // deletes it when the function returns.
    qputenv("LOCALAPPDATA", dir.path().toLocal8Bit());
    QElapsedTimer t;
    t.start();
    {
        // The inner scope destroys this store before the next one is built, so the second store
        // starts from what was saved rather than sharing this one's state.
        HistoryStore store;
        std::vector<ClipItemPtr> items;
        for (int i = 0; i < 2000; ++i) {
            QImage image = picture(320, 180, 1000 + i);
            // Creation times 1.7e9 + i are distinct and one second apart, in the order the
            // pictures are added.
            store.add_image(image, {.created = 1.7e9 + i});
        }
    }
    std::printf("built a history of 2000 pictures in %.1f s\n", ms(t) / 1000);

    HistoryStore store; // the program has started: signatures come from the index
    std::printf("start with 2000 pictures: %.1f ms, %d decoded\n", ms(t) - ms(t),
                store.signature_cache().decodes());
    std::vector<double> adds;
    std::vector<double> encodes;
    // Fifteen samples: percentile picks index 7 of the sorted list (0.5 * 15 = 7.5, truncated),
    // the eighth value.
    for (int i = 0; i < 15; ++i) {
        const QImage shot = picture(1920, 1080, 90000 + i);
        QElapsedTimer a;
        a.start();
        // Only the add_image call is timed; the 1920x1080 picture is generated before the timer
        // starts.
        const bool added = store.add_image(shot, {.category = "screenshot"});
        adds.push_back(ms(a));
        if (!added)
            std::printf("  (picture %d was merged)\n", i);
    }
    std::printf("add a 1920x1080 picture to 2000 pictures: median %.1f ms (min %.1f, max %.1f), %d "
                "decoded\n",
                median(adds), *std::min_element(adds.begin(), adds.end()),
                *std::max_element(adds.begin(), adds.end()), store.signature_cache().decodes());
    (void)encodes;
}

void start_with_large_pictures() {
    QTemporaryDir dir;
    qputenv("LOCALAPPDATA", dir.path().toLocal8Bit());
    QElapsedTimer t;
    t.start();
    {
        HistoryStore store;
        for (int i = 0; i < 1000; ++i) {
            // Pictures get the even offsets and texts the odd ones (1.7e9 + 2i and 1.7e9 + 2i +
            // 1), so the two kinds alternate in time.
            store.add_image(picture(1920, 1080, 5000 + i), {.created = 1.7e9 + 2 * i});
            store.add_text(
                QStringLiteral("Запись номер %1: встреча в 15:00, не забыть документы.").arg(i),
                {.created = 1.7e9 + 2 * i + 1});
        }
    }
    std::printf("built a history of 1000 texts and 1000 1920x1080 pictures in %.1f s\n",
                ms(t) / 1000);

    std::vector<double> starts;
    int decoded = 0;
    size_t count = 0;
    // Five starts over the same saved history: decoded adds up the decodes of all five, while
    // count keeps only the last store's size.
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer s;
        s.start();
        // Constructing the store is the whole start being timed.
        HistoryStore store;
        starts.push_back(ms(s));
        decoded += store.signature_cache().decodes();
        count = store.items().size();
    }
    std::printf("warm start (load, validate, merge) of %zu entries: median %.1f ms, %d decoded\n",
                count, median(starts), decoded);

    // Deleting the signature index means the next start has to do without it.
    QFile::remove(DATA_DIR() + "/image_signatures.bin");
    {
        // As the program starts: entries listed at once, pictures checked on
        // worker threads.
        QElapsedTimer cold;
        cold.start();
        // The time to the constructor's return is reported as the moment the entries are listed.
        HistoryStore store(PictureCheck::InBackground);
        const double listed = ms(cold);
        QEventLoop loop;
        QObject::connect(&store, &HistoryStore::pictures_checked, &loop, &QEventLoop::quit);
        // The loop blocks until pictures_checked quits it, so the later ms(cold) includes the
        // background check.
        loop.exec();
        std::printf("start without the signature index, pictures checked in the background: "
                    "%zu entries listed in %.1f ms, check applied after %.1f ms\n",
                    store.items().size(), listed, ms(cold));
    }
    // Deleted again so that the synchronous start below also begins without the index.
    QFile::remove(DATA_DIR() + "/image_signatures.bin");
    QElapsedTimer cold;
    cold.start();
    HistoryStore store;
    std::printf("start without the signature index (rebuilds it): %.1f ms, %d decoded\n", ms(cold),
                store.signature_cache().decodes());
}

} // namespace

int main(int argc, char** argv) {
    // A QGuiApplication provides the event loop and signal delivery that the background check
    // depends on.
    QGuiApplication app(argc, argv);
    add_to_full_history();
    start_with_large_pictures();
    return 0;
}
