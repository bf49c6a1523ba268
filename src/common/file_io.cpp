#include "common/file_io.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

bool sync_to_disk(QFile& file) {
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

std::filesystem::path fs_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

bool write_file_atomically(const QString& path, const QByteArray& data, const QString& temp_path) {
    {
        QFile temp(temp_path);
        if (!temp.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        if (temp.write(data) != data.size() || !sync_to_disk(temp)) {
            temp.close();
            QFile::remove(temp_path);
            return false;
        }
        temp.close();
    }
    std::error_code error;
    // std::filesystem::rename replaces an existing target on every system.
    std::filesystem::rename(fs_path(temp_path), fs_path(path), error);
    if (error) {
        QFile::remove(temp_path);
        return false;
    }
    return true;
}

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
    if (!file.exists())
        return {ReadStatus::Missing, {}};
    if (!file.open(QIODevice::ReadOnly))
        return {ReadStatus::Unreadable, {}};
    ReadResult result{ReadStatus::Ok, file.readAll()};
    if (file.error() != QFileDevice::NoError)
        return {ReadStatus::Unreadable, {}};
    return result;
}

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace quillora
