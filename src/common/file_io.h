#pragma once

#include "common/save_result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillora {

// Writes `data` completely to `temp_path`, flushes it to the disk, then moves it
// over `path` in one rename, so a reader sees either the old or the new file.
// On any failure any existing `path` is left untouched and the result says why.
SaveResult write_file_atomically(const QString& path, const QByteArray& data,
                                 const QString& temp_path);

// Moves an unreadable file out of the way as "<path>.bad-<yyyyMMdd-HHmmss>"
// (with a counter when that name is taken). Returns the new path, or nothing
// when the file could not be moved.
std::optional<QString> set_file_aside(const QString& path);

enum class ReadStatus { Ok, Missing, Unreadable };

struct ReadResult {
    ReadStatus status = ReadStatus::Missing;
    QByteArray data;
};

ReadResult read_whole_file(const QString& path);

// Seconds since the Unix epoch with sub-second precision.
double now_seconds();

} // namespace quillora
