// Load and save of a 2000-entry history: 1000 texts of ~200 characters, 600
// images and 400 attachments. Prints median milliseconds.

#include "bench_stats.h"
#include "config/constants.h"
#include "history/history_store.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillora;

namespace {

// Returns SHA-256 as 64 hex characters. It is the digest for texts, for image file names, and for
// attachment names.
QString sha(const QByteArray& d) {
    return QString::fromLatin1(QCryptographicHash::hash(d, QCryptographicHash::Sha256).toHex());
}

using bench::median;

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("LOCALAPPDATA", dir.path().toLocal8Bit());
    // The image loop writes PNG files straight into this directory, so it has to exist first.
    QDir().mkpath(IMAGES_DIR());

    std::vector<ClipItemPtr> items;
    const QString words =
        QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю. "
                       "The quick brown fox jumps over the lazy dog. ");
    for (int i = 0; i < 1000; ++i) {
        // The index followed by the first 200 characters of the doubled sentence pair, so each
        // text is about 200 characters and unique.
        const QString text = QString::number(i) + " " + words.repeated(2).left(200);
        // Texts start at 1.7e9, images at 1.7e9 + 1000 and attachments at 1.7e9 + 2000, so every
        // timestamp is distinct and each kind has its own range.
        items.push_back(
            std::make_shared<ClipItem>(ItemKind::Text, text, 1.7e9 + i, sha(text.toUtf8())));
    }
    for (int i = 0; i < 600; ++i) {
        // Distinct pictures: random blocks, so none of them merge.
        QRandomGenerator rng(i);
        QImage blocks(8, 6, QImage::Format_RGB32);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                blocks.setPixel(x, y, rng.generate() | 0xff000000);
        const QImage image = blocks.scaled(64, 48);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const QString digest = sha(png);
        // The file is named after the digest of its own PNG bytes.
        const QString path = IMAGES_DIR() + "/" + digest + ".png";
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(png);
        items.push_back(
            std::make_shared<ClipItem>(ItemKind::Image, path, 1.7e9 + 1000 + i, digest));
    }
    for (int i = 0; i < 400; ++i) {
        const QString name = QStringLiteral("Отчёт_%1.pdf").arg(i);
        // The digest comes from the name alone and no file is written, so attachments add only
        // entries to the history.
        auto item = std::make_shared<ClipItem>(ItemKind::Attachment, name, 1.7e9 + 2000 + i,
                                               sha(("attachment:" + name).toUtf8()));
        item->original_name = name;
        item->size_bytes = 1000 + i;
        items.push_back(item);
    }

    std::vector<double> saves;
    std::vector<double> loads;
    {
        // The scope ends this store before the loads, so each load below starts from what the
        // ninth save left on disk.
        HistoryStore store;
        store.replace_items(items);
        for (int i = 0; i < 9; ++i) {
            QElapsedTimer t;
            t.start();
            // A failed save stops the run instead of timing a file that was not written.
            if (!store.save())
                qFatal("could not write the history");
            saves.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    for (int i = 0; i < 9; ++i) {
        QElapsedTimer t;
        t.start();
        // Each loop builds a new store. loads[0] is printed apart from the others because it is
        // the first load in the process.
        HistoryStore store; // loads, validates every image, checks text categories
        loads.push_back(t.nsecsElapsed() / 1e6);
        if (store.items().size() != items.size())
            std::fprintf(stderr, "unexpected entry count %zu\n", store.items().size());
    }
    std::printf("history of %zu entries (%lld bytes)\n", items.size(),
                static_cast<long long>(QFileInfo(HISTORY_FILE()).size()));
    std::printf("save: median %.1f ms\n", median(saves));
    std::printf("load: median %.1f ms (first, cold signature memo: %.1f ms)\n", median(loads),
                loads[0]);
    return 0;
}
