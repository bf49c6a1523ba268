#pragma once

#include "clipboard/mixed_payload.h"
#include "history/history_store.h"
#include "history/history_view.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace quillora {

class ClipboardWriter;

// Copy commands given within two seconds of each other collect their entries
// into one set; the clipboard is rewritten at each command with everything
// collected so far, in click order.
class RapidCopySet : public QObject {
    Q_OBJECT
public:
    static constexpr int OPEN_MS = 2000;
    static constexpr int SECTION_SWITCH_MS = 5000;
    static constexpr int CLOSED_STATUS_MS = 2200;

    explicit RapidCopySet(ClipboardWriter& writer, QObject* parent = nullptr);

    // Where a local copy of an attachment is, if any (downloads keep their own).
    void set_local_attachment_finder(std::function<QString(const ClipItem&)> finder) {
        m_local_attachment = std::move(finder);
    }

    void queue_rapid_copy_item(const ClipItemPtr& entry);
    // The user switched to another section while a set is open.
    void start_kind_transition_animation(ViewKind kind);
    void update_rapid_copy_clipboard();
    void finish_rapid_copy_session();
    int rapid_copy_pending_count() const;

    // A download asked for by the set has arrived (also after it closed).
    void original_arrived(const QString& remote_file_name, const QString& local_path);
    void attachment_arrived(const QString& remote_file_name, const QString& local_path);
    bool awaits_original(const QString& remote_file_name) const {
        return m_image_downloads.contains(remote_file_name);
    }
    bool awaits_attachment(const QString& remote_file_name) const {
        return m_attachment_downloads.contains(remote_file_name);
    }

    const std::vector<ClipItemPtr>& items() const { return m_items; }
    const QTimer& timer() const { return rapid_copy_timer; }

signals:
    void smart_paste_cancel_requested();
    // A set mixing texts and images: the parts to paste one after another.
    void smart_paste_prepared(const std::vector<OrderedPart>& sequence);
    void original_requested(const QString& remote_file_name);
    void attachment_requested(const QString& remote_file_name);
    // Cards showing these keys restart their copy animation from `start`.
    void animations_synced(const QStringList& keys, double start);
    void kind_transition_started(ViewKind kind, double seconds);
    void kind_transitions_stopped();
    void status_message(const QString& text, int revert_ms);
    void sound_requested(const QString& kind);

private:
    // A late download completes the clipboard only while it still holds the
    // set: nothing else was copied since the set's last write.
    void rewrite_if_still_current();

    ClipboardWriter& m_writer;
    quint64 m_written_generation = 0;
    std::vector<ClipItemPtr> m_items; // in order of first addition
    QHash<QString, std::optional<QString>> m_image_downloads;
    QHash<QString, std::optional<QString>> m_attachment_downloads;
    std::function<QString(const ClipItem&)> m_local_attachment;
    QTimer rapid_copy_timer;
};

} // namespace quillora
