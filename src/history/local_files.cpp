#include "history/local_files.h"

#include "common/file_io.h"
#include "config/constants.h"
#include "history/display_format.h"
#include "history/history_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quillora {

namespace {

std::filesystem::path fs_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// The unfinished copy sits next to the target; a file the user already has
// under that name is never taken for it.
QString temporary_sibling(const QString& path) {
    QString temp = path + QStringLiteral(".part");
    for (int n = 2; QFileInfo::exists(temp); ++n)
        temp = path + QStringLiteral(".%1.part").arg(n);
    return temp;
}

bool is_reserved_device_name(const QString& name) {
    // The part before the first dot counts: "nul.txt" is the device too.
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (plain.contains(stem))
        return true;
    if (stem.size() == 4 &&
        (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
        const QChar digit = stem.at(3);
        // Windows also reserves the superscript digits ¹ ² ³.
        return (digit >= QLatin1Char('0') && digit <= QLatin1Char('9')) || digit == QChar(0xB9) ||
               digit == QChar(0xB2) || digit == QChar(0xB3);
    }
    return false;
}

// The content of an entry from another device is a name, not a path: only an
// absolute path on this computer is looked at. A relative name would depend
// on the working folder, and a network path would make the system contact
// whatever server it names.
bool is_plain_local_path(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    return !path.startsWith(QLatin1String("\\")) && !path.startsWith(QLatin1String("//"));
}

} // namespace

QString final_path_component(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString name = path.mid(cut + 1);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

QString safe_file_name(const QString& name) {
    QString result = final_path_component(name);
    for (QChar& ch : result) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || QStringView(u"<>:\"|?*").contains(ch))
            ch = QLatin1Char('_');
    }
    while (result.endsWith(QLatin1Char('.')) || result.endsWith(QLatin1Char(' ')))
        result.chop(1);
    if (result.isEmpty())
        return {};
    if (is_reserved_device_name(result))
        result.prepend(QLatin1Char('_'));
    return result;
}

QString cloud_file_cache_path(const QString& remote_file_name, const QString& original_name) {
    QString name = safe_file_name(original_name);
    if (name.isEmpty())
        name = safe_file_name(remote_file_name);
    if (name.isEmpty())
        name = QStringLiteral("file");
    const QString folder = sha256_hex(remote_file_name.toUtf8()).left(32);
    return FILES_DIR() + QLatin1Char('/') + folder + QLatin1Char('/') + name;
}

QString image_suffix_or_png(const QString& name) {
    const QString suffix =
        QLatin1Char('.') + QFileInfo(final_path_component(name)).suffix().toLower();
    static const QStringList known = {".gif", ".jpg", ".png", ".jpeg", ".webp"};
    return known.contains(suffix) ? suffix : QStringLiteral(".png");
}

std::optional<QString> local_attachment_path(const ClipItem& entry) {
    if (!entry.is_attachment())
        return std::nullopt;
    QStringList candidates;
    if (is_plain_local_path(entry.content))
        candidates << entry.content;
    // A download is found only by the identity of the file on the server: a
    // file of the same name from elsewhere is another file.
    if (!entry.remote_file_name.isEmpty())
        candidates << cloud_file_cache_path(entry.remote_file_name, entry.original_name.isEmpty()
                                                                        ? entry.content
                                                                        : entry.original_name);
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (!info.isFile())
            continue;
        if (entry.size_bytes > 0 && info.size() != entry.size_bytes)
            continue;
        return candidate;
    }
    return std::nullopt;
}

QString default_image_filename(const ClipItem& entry, std::optional<int> index) {
    const QString suffix = image_suffix_or_png(
        entry.remote_file_name.isEmpty() ? entry.content : entry.remote_file_name);
    const QString prefix = index
                               ? QStringLiteral("quillora-%1").arg(*index, 2, 10, QLatin1Char('0'))
                               : QStringLiteral("quillora-image");
    const QDateTime created = local_date_time(entry.created);
    return prefix + QLatin1Char('-') + created.toString(QStringLiteral("yyyyMMdd-HHmmss")) + suffix;
}

bool write_file_creating_folder(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    return write_file_atomically(path, bytes, temporary_sibling(path)).ok;
}

bool copy_file_keeping_times(const QString& from, const QString& to) {
    const QFileInfo source(from);
    if (!source.isFile() || !QDir().mkpath(QFileInfo(to).absolutePath()))
        return false;
    if (QFileInfo(from).canonicalFilePath() == QFileInfo(to).canonicalFilePath())
        return true; // saving a file onto itself
    const QString temp = temporary_sibling(to);
    std::error_code error;
    std::filesystem::copy_file(fs_path(from), fs_path(temp),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        QFile::remove(temp);
        return false;
    }
    {
        QFile copy(temp);
        if (copy.open(QIODevice::ReadWrite)) {
            copy.setFileTime(source.lastModified(), QFileDevice::FileModificationTime);
            copy.setFileTime(source.lastRead(), QFileDevice::FileAccessTime);
        }
    }
    std::filesystem::rename(fs_path(temp), fs_path(to), error);
    if (error) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

bool move_file_into_place(const QString& from, const QString& to) {
    if (!QFileInfo(from).isFile() || !QDir().mkpath(QFileInfo(to).absolutePath()))
        return false;
    std::error_code error;
    std::filesystem::rename(fs_path(from), fs_path(to), error);
    if (!error)
        return true;
    // Another disk: copied next to the target first, then renamed over it.
    if (!copy_file_keeping_times(from, to))
        return false;
    QFile::remove(from);
    return true;
}

QString cache_original_image(const QByteArray& bytes, const QString& file_name) {
    const QString path =
        IMAGES_DIR() + QLatin1Char('/') + sha256_hex(bytes) + image_suffix_or_png(file_name);
    return write_file_creating_folder(path, bytes) ? path : QString();
}

} // namespace quillora
