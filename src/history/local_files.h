#pragma once

#include "history/clip_item.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillora {

// The last component of a path written with either separator. Names that
// come from the cloud go through this before they meet a local folder; "."
// and ".." come back empty so that they can never name a folder.
QString final_path_component(const QString& path);

// The lower-case suffix of a picture name when it is one we name files with
// (".gif", ".jpg", ".png", ".jpeg", ".webp"); ".png" for anything else.
QString image_suffix_or_png(const QString& name);

// Where the file of an attachment entry is on this computer: its own path,
// or a download of it in the files folder (of the expected size).
std::optional<QString> local_attachment_path(const ClipItem& entry);

// "quillora-image-20240131-235959.png", or "quillora-03-…" when numbered.
QString default_image_filename(const ClipItem& entry, std::optional<int> index = std::nullopt);

// Writes the bytes, creating the folder and replacing a file of that name
// only once the new one is complete.
bool write_file_creating_folder(const QString& path, const QByteArray& bytes);

// Copies a file with its modification and access times, the same way.
bool copy_file_keeping_times(const QString& from, const QString& to);

// Stores a downloaded full-size original in the images folder under the
// SHA-256 of its bytes; returns its path (empty when it could not be written).
QString cache_original_image(const QByteArray& bytes, const QString& file_name);

} // namespace quillora
