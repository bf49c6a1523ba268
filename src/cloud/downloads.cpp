/*
 * Puts pictures and attachments from the history where the user chooses, and finishes saves that
 * must wait for a cloud download. One item is saved through the file chooser and several through
 * the folder chooser; an unset chooser counts as cancelled. A file that is already on disk is
 * copied at once. A cloud-only item has its target recorded in m_pending_save_targets under its
 * remote file name, and a request signal is emitted. The matching save_downloaded_image or
 * save_downloaded_attachment call later takes that target and writes the data there.
 */
#include "cloud/downloads.h"

#include "config/constants.h"
#include "history/local_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <optional>

namespace quillora {

namespace {

// Filter string handed to choose_save_file for a single picture; attachments get ANY_FILTER
// instead.
const QString IMAGE_FILTER =
    QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif);;All files (*.*)");
const QString ANY_FILTER = QStringLiteral("All files (*.*)");
const QString IMAGE_SAVED = QStringLiteral("Изображение сохранено");
const QString FILE_SAVED = QStringLiteral("Файл сохранён");

// Tries the sanitised original name first, then the sanitised content, and falls back to "file"
// when both come out empty.
QString attachment_default_name(const ClipItem& entry) {
    QString name = safe_file_name(entry.original_name);
    if (name.isEmpty())
        name = safe_file_name(entry.content);
    return name.isEmpty() ? QStringLiteral("file") : name;
}

// Several files saved into one folder never replace what is there already
// (nor each other): "name (2).ext" and so on.
QString free_target(const QString& folder, const QString& name, QSet<QString>& taken) {
    // The counter goes between the complete base name and the last suffix: "archive.tar.gz"
    // becomes "archive.tar (2).gz". A name with no suffix gets no dot. Names are compared
    // case-folded within one batch, so "A.png" and "a.png" never share a target.
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString target = QDir(folder).filePath(name);
    for (int n = 2; QFileInfo::exists(target) || taken.contains(target.toCaseFolded()); ++n)
        target = QDir(folder).filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
    taken.insert(target.toCaseFolded());
    return target;
}

// Keeps entries in their order, drops null pointers, and keeps either images or attachments
// depending on `images`.
std::vector<ClipItemPtr> of_kind(const std::vector<ClipItemPtr>& entries, bool images) {
    std::vector<ClipItemPtr> out;
    for (const ClipItemPtr& entry : entries)
        if (entry && (images ? entry->is_image() : entry->is_attachment()))
            out.push_back(entry);
    return out;
}

} // namespace

Downloads::Downloads(HistoryStore& store, QObject* parent) : QObject(parent), m_store(store) {}

void Downloads::download_images(const std::vector<ClipItemPtr>& entries) {
    const std::vector<ClipItemPtr> images = of_kind(entries, true);
    if (images.empty())
        return;
    // A single picture gets a file dialog that suggests its default name; several pictures go into
    // one chosen folder instead.
    if (images.size() == 1) {
        const QString target =
            choose_save_file
                ? choose_save_file(QStringLiteral("Скачать изображение"),
                                   default_image_filename(*images.front()), IMAGE_FILTER)
                : QString();
        if (!target.isEmpty())
            save_image_item(images.front(), target);
        return;
    }
    const QString folder =
        choose_folder ? choose_folder(QStringLiteral("Выберите папку для изображений")) : QString();
    if (folder.isEmpty())
        return;
    // Each picture in list order gets the next number, starting at 1, for its default name;
    // free_target then keeps the names apart from existing files and from each other.
    int number = 1;
    QSet<QString> taken;
    for (const ClipItemPtr& image : images)
        save_image_item(image,
                        free_target(folder, default_image_filename(*image, number++), taken));
}

void Downloads::save_image_item(const ClipItemPtr& entry, const QString& target) {
    if (!entry)
        return;
    // A preview with a cloud name is only queued here. A second request for the same remote name
    // replaces the earlier target, because QHash::insert overwrites. The actual write happens in
    // save_downloaded_image.
    if (entry->is_thumbnail && !entry->remote_file_name.isEmpty()) {
        m_pending_save_targets.insert(entry->remote_file_name, target);
        emit status_message(QStringLiteral("Скачивание оригинала изображения…"), 0);
        emit original_for_save_requested(entry->remote_file_name);
        return;
    }
    // Otherwise `content` is taken as the path of the stored picture; when that is not a file,
    // nothing is saved and no message is shown.
    if (!QFileInfo(entry->content).isFile())
        return;
    if (copy_file_keeping_times(entry->content, target))
        emit status_message(IMAGE_SAVED, 0);
    else
        emit status_message(QStringLiteral("Не удалось сохранить изображение"), 0);
}

void Downloads::save_downloaded_image(const QByteArray& data, const QString& file_name) {
    // Data for a file name with no pending target is ignored. Erasing the entry before writing
    // means a repeated arrival for the same name is ignored too.
    const auto it = m_pending_save_targets.constFind(file_name);
    if (it == m_pending_save_targets.constEnd())
        return;
    const QString target = it.value();
    m_pending_save_targets.erase(it);
    if (write_file_creating_folder(target, data))
        emit status_message(IMAGE_SAVED, 0);
    else
        emit status_message(QStringLiteral("Не удалось сохранить изображение"), 0);
}

void Downloads::download_attachments(const std::vector<ClipItemPtr>& entries) {
    const std::vector<ClipItemPtr> files = of_kind(entries, false);
    if (files.empty())
        return;
    // One attachment: a local copy is used if local_attachment_path finds one; otherwise the file
    // is requested from the cloud by name. An entry with neither is skipped without a message.
    if (files.size() == 1) {
        const ClipItem& entry = *files.front();
        const QString name = attachment_default_name(entry);
        const QString target =
            choose_save_file ? choose_save_file(QStringLiteral("Скачать файл"), name, ANY_FILTER)
                             : QString();
        if (target.isEmpty())
            return;
        if (const std::optional<QString> local = local_attachment_path(entry)) {
            if (copy_file_keeping_times(*local, target))
                emit status_message(FILE_SAVED, 0);
            else
                emit status_message(QStringLiteral("Не удалось сохранить файл"), 0);
        } else if (!entry.remote_file_name.isEmpty()) {
            m_pending_save_targets.insert(entry.remote_file_name, target);
            // The suggested name goes with the request as the original name; the download comes
            // back through save_downloaded_attachment.
            emit attachment_for_save_requested(entry.remote_file_name, name);
        }
        return;
    }
    const QString folder =
        choose_folder ? choose_folder(QStringLiteral("Выберите папку для файлов")) : QString();
    if (folder.isEmpty())
        return;
    QSet<QString> taken;
    // Each attachment gets its own free target first, so local copies and later downloads never
    // overwrite each other.
    for (const ClipItemPtr& entry : files) {
        const QString target = free_target(folder, attachment_default_name(*entry), taken);
        if (const std::optional<QString> local = local_attachment_path(*entry)) {
            copy_file_keeping_times(*local, target);
        } else if (!entry->remote_file_name.isEmpty()) {
            m_pending_save_targets.insert(entry->remote_file_name, target);
            // Without an original name, the file name of the chosen target is sent, which may
            // carry a " (n)" counter added by free_target.
            emit attachment_for_save_requested(entry->remote_file_name,
                                               entry->original_name.isEmpty()
                                                   ? QFileInfo(target).fileName()
                                                   : entry->original_name);
        }
    }
}

void Downloads::save_downloaded_attachment(const QString& downloaded_path, const QString& file_name,
                                           const QString& original_name) {
    // take() removes the pending target. With none recorded, the download goes to the cloud files
    // cache path instead.
    QString target = m_pending_save_targets.take(file_name);
    if (target.isEmpty())
        target = cloud_file_cache_path(file_name, original_name);
    // On failure the temporary download is deleted so it does not linger; on success the history
    // store is relinked to wherever the file landed, including a user-chosen target.
    if (!move_file_into_place(downloaded_path, target)) {
        QFile::remove(downloaded_path);
        emit status_message(QStringLiteral("Не удалось сохранить файл"), 0);
        return;
    }
    remember_attachment_local_path(file_name, target);
    emit status_message(FILE_SAVED, 0);
}

QString Downloads::store_attachment_for_copy(const QString& downloaded_path,
                                             const QString& file_name,
                                             const QString& original_name) {
    // Always goes to the cache path and ignores any pending save target; the caller receives an
    // empty string on failure.
    const QString target = cloud_file_cache_path(file_name, original_name);
    if (!move_file_into_place(downloaded_path, target)) {
        QFile::remove(downloaded_path);
        return {};
    }
    remember_attachment_local_path(file_name, target);
    return target;
}

// Delegates to HistoryStore::relink_attachment, so later copies and saves of this cloud file find
// it at `path`.
void Downloads::remember_attachment_local_path(const QString& file_name, const QString& path) {
    m_store.relink_attachment(file_name, path);
}

} // namespace quillora
