#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace quillora {

// Small copies of stored pictures, so that cards never decode a full
// screenshot. Kept in the data folder's "thumbnails" folder under the stored
// picture's own (content-addressed) file name; only pictures inside the
// images folder have one. 320 pixels cover the largest card box at the 2x
// render ratio for every usual shape; odd shapes fall back to the original.
inline constexpr int THUMBNAIL_SIDE = 320;

QString thumbnail_path_for(const QString& image_path);

// Writes the thumbnail of `image` (the decoded, oriented picture of
// `image_path`); failures are ignored, the card then decodes the original.
void store_thumbnail(const QString& image_path, const QImage& image);

// The thumbnail when it exists, is not older than the picture and is large
// enough for `needed` (or is the whole picture); a null image otherwise.
QImage load_thumbnail(const QString& image_path, const QSize& needed);

void remove_thumbnail(const QString& image_path);

} // namespace quillora
