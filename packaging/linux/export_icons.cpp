// Writes the program's icon (the one the tray shows) as PNG files in the
// hicolor theme's sizes: <out>/<n>x<n>/apps/quillora.png. Runs at build time.

#include "components/icon_painter.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        if (!QDir().mkpath(folder))
            return 1;
        const QPixmap pixmap = quillora::make_icon(size).pixmap(size, size);
        if (pixmap.isNull() || !pixmap.save(folder + QStringLiteral("/quillora.png")))
            return 1;
    }
    return 0;
}
