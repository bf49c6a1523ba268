/*
 * File helpers for the data folder. write_file_atomically writes a temporary file, syncs it to the
 * disk and renames it over the target. set_file_aside moves a damaged file to a ".bad-" name so it
 * is kept, not overwritten. read_whole_file tells a missing file from an unreadable one, and
 * describe_write_error turns errno codes into messages for SaveResult.
 */
#include "common/file_io.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quillora {

namespace {

// flush() only empties Qt's buffer into the OS; fsync/_commit then forces the OS to put the bytes
// on the disk before the rename.
bool sync_to_disk(QFile& file) {
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Goes through UTF-16 so non-ASCII paths keep their characters on every platform.
std::filesystem::path fs_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

// Several errno values share one message. Zero or a negative code gives the generic message
// without a number; any other code shows its number.
QString describe_write_error(int error_number) {
    switch (error_number) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return QStringLiteral("на диске нет места");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на запись в папку данных");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода диска");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("папка данных недоступна");
    default:
        return error_number > 0 ? QStringLiteral("ошибка записи (код %1)").arg(error_number)
                                : QStringLiteral("ошибка записи");
    }
}

SaveResult write_file_atomically(const QString& path, const QByteArray& data,
                                 const QString& temp_path) {
    {
        QFile temp(temp_path);
        // errno is cleared before each step so a value left from an earlier call is not reported
        // as this failure.
        errno = 0;
        if (!temp.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return SaveResult::failure(describe_write_error(errno));
        errno = 0;
        if (temp.write(data) != data.size() || !sync_to_disk(temp)) {
            // errno is saved before close() and remove(), which could change it.
            const int error_number = errno;
            temp.close();
            QFile::remove(temp_path);
            return SaveResult::failure(describe_write_error(error_number));
        }
        temp.close();
    }
    std::error_code error;
    // std::filesystem::rename replaces an existing target on every system.
    std::filesystem::rename(fs_path(temp_path), fs_path(path), error);
    if (error) {
        QFile::remove(temp_path);
        return SaveResult::failure(describe_write_error(error.value()));
    }
    return SaveResult::success();
}

// Example: when "<path>.bad-<stamp>" exists, the next tried name is "<path>.bad-<stamp>-2", then
// -3, and so on.
std::optional<QString> set_file_aside(const QString& path) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".bad-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".bad-") + stamp + QLatin1Char('-') + QString::number(n);
    std::error_code error;
    std::filesystem::rename(fs_path(path), fs_path(target), error);
    if (error) {
        // A rename can fail where a copy works (e.g. a file held open elsewhere).
        if (!QFile::copy(path, target))
            return std::nullopt;
    }
    return target;
}

ReadResult read_whole_file(const QString& path) {
    QFile file(path);
    // Checking existence first separates Missing from Unreadable, which Outbox::write treats
    // differently.
    if (!file.exists())
        return {ReadStatus::Missing, {}};
    if (!file.open(QIODevice::ReadOnly))
        return {ReadStatus::Unreadable, {}};
    ReadResult result{ReadStatus::Ok, file.readAll()};
    // A read error after a successful open also counts as Unreadable, so partial data is never
    // returned as Ok.
    if (file.error() != QFileDevice::NoError)
        return {ReadStatus::Unreadable, {}};
    return result;
}

// Wall-clock time, which can jump, unlike monotonic_seconds.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace quillora
