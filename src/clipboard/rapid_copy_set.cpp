/*
 * Collects entries copied in quick succession into one set and rewrites the clipboard with all of
 * them after each addition. A single-shot timer marks the set as open: a copy while it runs
 * extends the set, and a copy after it has fired starts a new one. Cloud thumbnails and remote
 * attachments are requested once and recorded as pending. Their later arrival rewrites the
 * clipboard only if the writer's generation still equals the one recorded at the set's last write.
 */
#include "clipboard/rapid_copy_set.h"

#include "clipboard/clipboard_writer.h"
#include "common/clock.h"
#include "history/history_view.h"
#include "history/image_signature.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>

namespace quillora {

namespace {

// Counts the downloads still awaited, that is, names recorded with no local path yet.
int outstanding(const QHash<QString, std::optional<QString>>& downloads) {
    int count = 0;
    for (const auto& path : downloads)
        count += path ? 0 : 1;
    return count;
}

// The downloaded copy of `name` when it has arrived and still exists.
std::optional<QString> arrived(const QHash<QString, std::optional<QString>>& downloads,
                               const QString& name) {
    const auto it = downloads.constFind(name);
    // A path whose file has since been removed counts as not arrived, so the entry is left out.
    if (it == downloads.constEnd() || !*it || !QFileInfo(**it).isFile())
        return std::nullopt;
    return *it;
}

} // namespace

RapidCopySet::RapidCopySet(ClipboardWriter& writer, QObject* parent)
    : QObject(parent), m_writer(writer), m_local_attachment([](const ClipItem& entry) {
          return QFileInfo(entry.content).isFile() ? entry.content : QString();
      }) {
    rapid_copy_timer.setSingleShot(true);
    rapid_copy_timer.setInterval(OPEN_MS);
    // When no copy comes within OPEN_MS, the session ends and its status is shown. The items stay,
    // so late downloads can still complete the clipboard.
    connect(&rapid_copy_timer, &QTimer::timeout, this, &RapidCopySet::finish_rapid_copy_session);
}

void RapidCopySet::queue_rapid_copy_item(const ClipItemPtr& entry) {
    // A stopped timer means the previous set is closed. Its items and download records are
    // dropped, so originals arriving for it are ignored from then on.
    if (!rapid_copy_timer.isActive()) {
        emit smart_paste_cancel_requested();
        m_items.clear();
        m_image_downloads.clear();
        m_attachment_downloads.clear();
    }
    const QString key = item_key(*entry);
    // A repeated copy of the same entry keeps its first position, but the timer still restarts and
    // the clipboard is still rewritten.
    const bool known = std::any_of(m_items.begin(), m_items.end(),
                                   [&](const ClipItemPtr& e) { return item_key(*e) == key; });
    if (!known)
        m_items.push_back(entry);

    const double start = monotonic_seconds();
    emit kind_transitions_stopped();
    rapid_copy_timer.start(OPEN_MS);
    QStringList keys;
    for (const ClipItemPtr& e : m_items)
        keys << item_key(*e);
    // Every card of the set restarts its animation from one shared start time, so the cards stay
    // in step.
    emit animations_synced(keys, start);
    update_rapid_copy_clipboard();
    emit sound_requested(QStringLiteral("copy"));
}

void RapidCopySet::start_kind_transition_animation(ViewKind kind) {
    if (m_items.empty() || !rapid_copy_timer.isActive())
        return;
    emit kind_transitions_stopped();
    emit kind_transition_started(kind, SECTION_SWITCH_MS / 1000.0);
    // Gives the user SECTION_SWITCH_MS instead of OPEN_MS to add entries from the new section.
    rapid_copy_timer.start(SECTION_SWITCH_MS);
    emit status_message(
        QStringLiteral("Набор сохранён: %1 · новый раздел: 5 секунд").arg(m_items.size()), 0);
}

int RapidCopySet::rapid_copy_pending_count() const {
    return outstanding(m_image_downloads) + outstanding(m_attachment_downloads);
}

void RapidCopySet::update_rapid_copy_clipboard() {
    if (m_items.empty())
        return;
    QStringList texts;
    QStringList paths;
    std::vector<OrderedPart> parts;
    for (const ClipItemPtr& entry : m_items) {
        if (entry->is_text()) {
            texts << entry->content;
            parts.emplace_back(QStringLiteral("text"), entry->content);
        } else if (entry->is_image()) {
            QString path;
            if (entry->is_thumbnail && !entry->remote_file_name.isEmpty()) {
                // The name is recorded as pending before the request is emitted, so later rewrites
                // do not ask for the same original again.
                if (!m_image_downloads.contains(entry->remote_file_name)) {
                    m_image_downloads.insert(entry->remote_file_name, std::nullopt);
                    emit original_requested(entry->remote_file_name);
                }
                path = arrived(m_image_downloads, entry->remote_file_name).value_or(QString());
            } else if (QFileInfo(entry->content).isFile()) {
                path = entry->content;
            }
            // Entries whose file is not available yet are left out of this write and added on a
            // later rewrite.
            if (!path.isEmpty()) {
                paths << path;
                parts.emplace_back(QStringLiteral("image"), path);
            }
        } else if (entry->is_attachment()) {
            QString path = m_local_attachment(*entry);
            if (path.isEmpty() && !entry->remote_file_name.isEmpty()) {
                if (!m_attachment_downloads.contains(entry->remote_file_name)) {
                    m_attachment_downloads.insert(entry->remote_file_name, std::nullopt);
                    emit attachment_requested(entry->remote_file_name);
                }
                path = arrived(m_attachment_downloads, entry->remote_file_name).value_or(QString());
            }
            if (!path.isEmpty()) {
                paths << path;
                parts.emplace_back(QStringLiteral("file"), path);
            }
        }
    }
    QStringList trimmed;
    for (const QString& text : texts)
        trimmed << text.trimmed();
    // Texts are trimmed and separated by a blank line: "  hi " and "there\n" give
    // "hi\r\n\r\nthere".
    const QString text = trimmed.join(QStringLiteral("\r\n\r\n"));

    const ClipItem& only = *m_items.front();
    QImage single_image;
    // A set holding one image is written as a bitmap when its file decodes. If it does not decode,
    // it falls through to the mixed payload.
    if (m_items.size() == 1 && only.is_image() && paths.size() == 1) {
        QImageReader reader(paths.first());
        prepare_image_reader(reader);
        single_image = reader.read();
    }
    // A single text keeps its untrimmed content and any rich HTML.
    if (m_items.size() == 1 && only.is_text()) {
        auto mime = std::make_unique<QMimeData>();
        mime->setText(only.content);
        if (!only.rich_html.isEmpty())
            mime->setHtml(only.rich_html);
        m_writer.write_mime(std::move(mime));
    } else if (!single_image.isNull()) {
        m_writer.write_image(single_image);
    } else if (!paths.isEmpty() || !text.isEmpty()) {
        m_writer.write_mime(build_mixed_clipboard_mime(paths, text, &parts));
    }

    // Recorded even when nothing was written, for example when the only entry awaits its original,
    // so that the original's arrival can still fill the clipboard.
    m_written_generation = m_writer.generation();

    const int pending = rapid_copy_pending_count();
    // Smart paste is offered only once every download is in and the set mixes text with at least
    // one picture.
    if (pending == 0) {
        const bool has_text = std::any_of(parts.begin(), parts.end(), [](const OrderedPart& p) {
            return p.first == QLatin1String("text");
        });
        const bool has_image = std::any_of(parts.begin(), parts.end(), [](const OrderedPart& p) {
            return p.first == QLatin1String("image");
        });
        if (has_text && has_image)
            emit smart_paste_prepared(parts);
    }
    const int n = static_cast<int>(m_items.size());
    emit status_message(
        pending > 0 ? QStringLiteral("В наборе: %1 · загружаются оригиналы: %2").arg(n).arg(pending)
                    : QStringLiteral("В наборе: %1 · добавьте ещё в течение 2 секунд").arg(n),
        0);
}

void RapidCopySet::finish_rapid_copy_session() {
    if (m_items.empty())
        return;
    const int n = static_cast<int>(m_items.size());
    const int pending = rapid_copy_pending_count();
    // The closing message reverts after CLOSED_STATUS_MS. While downloads are still pending, it
    // reports how many remain.
    emit status_message(
        pending > 0
            ? QStringLiteral("Выбрано объектов: %1 · ожидаются оригиналы: %2").arg(n).arg(pending)
            : QStringLiteral("Скопировано одним набором: %1").arg(n),
        CLOSED_STATUS_MS);
}

void RapidCopySet::original_arrived(const QString& remote_file_name, const QString& local_path) {
    // Names the set never asked for, or asked for by a set that has since been replaced, are
    // ignored.
    if (!m_image_downloads.contains(remote_file_name))
        return;
    m_image_downloads.insert(remote_file_name, local_path);
    rewrite_if_still_current();
}

void RapidCopySet::attachment_arrived(const QString& remote_file_name, const QString& local_path) {
    if (!m_attachment_downloads.contains(remote_file_name))
        return;
    m_attachment_downloads.insert(remote_file_name, local_path);
    rewrite_if_still_current();
}

void RapidCopySet::rewrite_if_still_current() {
    // Anything copied since the set's last write changes the generation. The arrived path is then
    // kept, but the clipboard is left alone.
    if (m_writer.generation() != m_written_generation)
        return;
    update_rapid_copy_clipboard();
}

} // namespace quillora
