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

// A name from elsewhere made safe to create in a local folder on any system:
// its final component, with characters no file system accepts (":" would
// write an alternate stream on Windows) replaced by "_", trailing dots and
// blanks removed, and device names (CON, NUL, COM1 …) given a leading "_".
// Empty when nothing usable is left.
QString safe_file_name(const QString& name);

// Where a file of the cloud is kept once downloaded: a folder of the files
// folder named after the server's name for it, so that two different files
// of one name never share a path, holding it under its own (safe) name.
QString cloud_file_cache_path(const QString& remote_file_name, const QString& original_name);

// The lower-case suffix of a picture name when it is one we name files with
// (".gif", ".jpg", ".png", ".jpeg", ".webp"); ".png" for anything else.
QString image_suffix_or_png(const QString& name);

// Where the file of an attachment entry is on this computer: its own path,
// or the download of that very cloud file (of the expected size).
std::optional<QString> local_attachment_path(const ClipItem& entry);

// "quillora-image-20240131-235959.png", or "quillora-03-…" when numbered.
QString default_image_filename(const ClipItem& entry, std::optional<int> index = std::nullopt);

// Writes the bytes, creating the folder and replacing a file of that name
// only once the new one is complete.
bool write_file_creating_folder(const QString& path, const QByteArray& bytes);

// Copies a file with its modification and access times, the same way.
bool copy_file_keeping_times(const QString& from, const QString& to);

// Moves a finished download into place, replacing a file of that name only
// once it is complete (copying when the two are on different disks).
bool move_file_into_place(const QString& from, const QString& to);

// Stores a downloaded full-size original in the images folder under the
// SHA-256 of its bytes; returns its path (empty when it could not be written).
QString cache_original_image(const QByteArray& bytes, const QString& file_name);

} // namespace quillora
