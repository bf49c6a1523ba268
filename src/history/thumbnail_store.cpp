/*
 * Keeps small PNG copies of stored pictures so they can be shown without decoding the full file.
 * store_thumbnail shrinks a picture and writes the copy, load_thumbnail hands it back only when it
 * is fresh and big enough, and remove_thumbnail deletes it. All three first ask thumbnail_path_for
 * for the copy's path, and an empty path (a picture outside the images folder) makes each of them
 * do nothing.
 */
#include "history/thumbnail_store.h"

#include "config/constants.h"
#include "history/history_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace quillora {

namespace {

QString thumbnails_dir() {
    return DATA_DIR() + QStringLiteral("/thumbnails");
}

} // namespace

QString thumbnail_path_for(const QString& image_path) {
    if (!is_stored_image_path(image_path))
        return QString();
    // The copy keeps the picture's file name and adds ".png", so "x.jpg" maps to
    // "thumbnails/x.jpg.png".
    return thumbnails_dir() + QLatin1Char('/') + QFileInfo(image_path).fileName() +
           QStringLiteral(".png");
}

void store_thumbnail(const QString& image_path, const QImage& image) {
    const QString path = thumbnail_path_for(image_path);
    if (path.isEmpty() || image.isNull())
        return;
    // The folder is created first because saving into a missing folder fails.
    QDir().mkpath(thumbnails_dir());
    // Only pictures with a side over 320 are shrunk, and the aspect ratio is kept: 1280x720
    // becomes 320x180, while 200x100 is saved as it is.
    const QImage small = image.width() > THUMBNAIL_SIDE || image.height() > THUMBNAIL_SIDE
                             ? image.scaled(THUMBNAIL_SIDE, THUMBNAIL_SIDE, Qt::KeepAspectRatio,
                                            Qt::SmoothTransformation)
                             : image;
    // Fast compression: the file is small and written on every capture.
    small.save(path, "PNG", 90);
}

QImage load_thumbnail(const QString& image_path, const QSize& needed) {
    const QString path = thumbnail_path_for(image_path);
    if (path.isEmpty())
        return QImage();
    const QFileInfo thumb(path);
    const QFileInfo original(image_path);
    // A copy older than its picture is out of date, so it is refused.
    if (!thumb.isFile() || !original.isFile() || thumb.lastModified() < original.lastModified())
        return QImage();
    QImageReader reader(path);
    const QSize size = reader.size();
    // Both sides under 320 means the copy was never shrunk, so it is the whole picture and serves
    // any size.
    const bool whole_picture = size.width() < THUMBNAIL_SIDE && size.height() < THUMBNAIL_SIDE;
    // A 320x180 copy with needed 640x360 fits to 640x360, which is larger, so a null image is
    // returned; with needed 160x160 it fits to 160x90 and the copy is read.
    const QSize fitted = size.scaled(needed, Qt::KeepAspectRatio);
    // Only ever scaled down: a thumbnail smaller than the box would look soft.
    if (!whole_picture && (fitted.width() > size.width() || fitted.height() > size.height()))
        return QImage();
    return reader.read();
}

void remove_thumbnail(const QString& image_path) {
    const QString path = thumbnail_path_for(image_path);
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace quillora
