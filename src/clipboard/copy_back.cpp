/*
 * Puts history entries back on the clipboard, one at a time or several at once.
 * copy_selected_items splits the selection into texts and images. Images that exist locally only
 * as thumbnails trigger downloads, and the multi-copy waits for every original. Both the
 * multi-copy and single-image copies record the clipboard generation at request time and compare
 * it before writing, so newer clipboard content is never replaced. set_mixed_clipboard chooses
 * between a native file list and a combined payload.
 */
#include "clipboard/copy_back.h"

#include "clipboard/clipboard_writer.h"
#include "clipboard/mixed_payload.h"
#include "clipboard/multi_selection.h"
#include "clipboard/rapid_copy_set.h"
#include "config/constants.h"
#include "history/image_signature.h"
#include "history/local_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>

namespace quillora {

namespace {

bool is_image_path(const QString& path) {
    return !image_mime_type_for(path).isEmpty();
}

} // namespace

CopyBack::CopyBack(ClipboardWriter& writer, MultiSelection& selection, RapidCopySet& rapid,
                   QObject* parent)
    : QObject(parent), m_writer(writer), m_selection(selection), m_rapid(rapid) {}

void CopyBack::finish_copy(const QString& status) {
    emit status_message(status, 0);
    m_selection.clear_selection();
    emit refresh_requested();
    emit sound_requested(QStringLiteral("copy"));
}

void CopyBack::set_mixed_clipboard(const QStringList& given, const QString& text) {
    QStringList paths;
    // Paths that are not existing regular files are dropped before a form is chosen.
    for (const QString& path : given)
        if (QFileInfo(path).isFile())
            paths << path;
    if (paths.isEmpty() && text.isEmpty()) {
        emit status_message(QStringLiteral("Нет выбранных данных для копирования"), 0);
        return;
    }
    // Files together with text always go as one combined payload.
    if (!paths.isEmpty() && !text.isEmpty()) {
        emit smart_paste_cancel_requested();
        m_writer.write_mime(build_mixed_clipboard_mime(paths, text));
        finish_copy(
            QStringLiteral("Скопировано одним блоком: текст и изображений: %1").arg(paths.size()));
        return;
    }
    // For example, two PNGs go as a combined payload. One image, or a picture with a PDF, tries
    // the native file list first and falls back to the payload if that fails.
    const bool several_images =
        paths.size() >= 2 && std::all_of(paths.begin(), paths.end(), is_image_path);
    // Explorer pastes a real file list; several pictures go as one rich payload instead.
    if (!paths.isEmpty() && !several_images && m_writer.write_raw_file_list(paths, QString())) {
        finish_copy(QStringLiteral("Скопировано файлов: %1").arg(paths.size()));
        return;
    }
    m_writer.write_mime(build_mixed_clipboard_mime(paths, text));
    // Only one part can be non-empty here, because files with text returned earlier.
    QStringList parts;
    if (!paths.isEmpty())
        parts << QStringLiteral("изображений: %1").arg(paths.size());
    if (!text.isEmpty())
        parts << QStringLiteral("текст");
    finish_copy(QStringLiteral("Скопировано: ") + parts.join(QStringLiteral(", ")));
}

void CopyBack::copy_selected_items() {
    const std::vector<ClipItemPtr> selected = m_selection.selected_items();
    if (selected.empty())
        return;
    emit selection_copy_started();
    QStringList texts;
    std::vector<ClipItemPtr> images;
    for (const ClipItemPtr& entry : selected) {
        // Entries that are neither text nor image are left out. Texts are trimmed and separated by
        // a blank line.
        if (entry->is_text())
            texts << entry->content.trimmed();
        else if (entry->is_image())
            images.push_back(entry);
    }
    const QString text = texts.join(QStringLiteral("\r\n\r\n"));
    if (!images.empty())
        copy_images_to_clipboard(images, text);
    else
        set_mixed_clipboard({}, text);
}

void CopyBack::copy_images_to_clipboard(const std::vector<ClipItemPtr>& images,
                                        const QString& text) {
    if (images.empty()) {
        set_mixed_clipboard({}, text);
        return;
    }
    PendingMultiCopy pending;
    pending.text = text;
    m_pending.reset(); // a new multi-copy replaces an unfinished one
    for (const ClipItemPtr& entry : images) {
        // A thumbnail with a remote name is awaited and its original requested. A local image file
        // is used directly, and anything else is dropped.
        if (entry->is_thumbnail && !entry->remote_file_name.isEmpty()) {
            pending.awaited << entry->remote_file_name;
            emit original_requested(entry->remote_file_name);
        } else if (QFileInfo(entry->content).isFile()) {
            pending.local_paths << entry->content;
        }
    }
    if (!pending.awaited.isEmpty()) {
        // The generation recorded here lets the finished download tell whether the clipboard
        // changed in the meantime; our own writes count too.
        pending.clipboard_generation = m_writer.generation();
        m_pending = std::move(pending);
        emit status_message(QStringLiteral("Загрузка оригиналов изображений…"), 0);
        return;
    }
    set_mixed_clipboard(pending.local_paths, text);
}

void CopyBack::multi_copy_downloaded_image(const QByteArray& bytes,
                                           const QString& remote_file_name) {
    QString cached;
    // An original awaited by the rapid copy set is cached once here, and the same path is reused
    // for this request.
    if (m_rapid.awaits_original(remote_file_name)) {
        cached = cache_original_image(bytes, remote_file_name);
        m_rapid.original_arrived(remote_file_name, cached);
    }
    if (!m_pending || !m_pending->awaited.contains(remote_file_name))
        return;
    if (cached.isEmpty())
        cached = cache_original_image(bytes, remote_file_name);
    m_pending->downloaded.insert(remote_file_name, cached);
    // Returns until every awaited name has a cached path; downloads for names not awaited were
    // already ignored above.
    for (const QString& name : m_pending->awaited)
        if (!m_pending->downloaded.contains(name))
            return;
    QStringList paths = m_pending->local_paths;
    // Local files come first, then the downloaded originals in request order.
    for (const QString& name : m_pending->awaited)
        paths << m_pending->downloaded.value(name);
    const QString text = m_pending->text;
    const bool clipboard_changed = m_writer.generation() != m_pending->clipboard_generation;
    m_pending.reset();
    // What was copied while the originals came is newer than this request.
    if (clipboard_changed) {
        emit status_message(
            QStringLiteral("Копирование изображений отменено: в буфере обмена уже другое"), 0);
        return;
    }
    set_mixed_clipboard(paths, text);
}

void CopyBack::original_for_copy_requested(const QString& remote_file_name) {
    m_single_requests.insert(remote_file_name, m_writer.generation());
}

void CopyBack::copy_downloaded_image(const QByteArray& bytes, const QString& remote_file_name) {
    // take removes the record, so each request is checked only once; a download with no record is
    // copied regardless.
    const std::optional<quint64> asked_at =
        m_single_requests.contains(remote_file_name)
            ? std::optional<quint64>(m_single_requests.take(remote_file_name))
            : std::nullopt;
    // What was copied while the original came is newer than this request.
    if (asked_at && *asked_at != m_writer.generation()) {
        emit status_message(
            QStringLiteral("Копирование изображения отменено: в буфере обмена уже другое"), 0);
        return;
    }
    const QImage image = decode_image_bytes(bytes);
    // Bytes that do not decode are dropped without a message.
    if (image.isNull())
        return;
    m_writer.write_image(image);
    emit status_message(QStringLiteral("Оригинал изображения скопирован"), 0);
    emit downloaded_image_copied(remote_file_name);
}

} // namespace quillora
