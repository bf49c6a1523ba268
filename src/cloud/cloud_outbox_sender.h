#pragma once

#include "cloud/cloud_transport.h"
#include "cloud/outbox.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QHttpMultiPart;
class QTimer;

namespace quillora {

class CloudAccount;
struct EncryptedClip;
class Settings;

// Sending this device's new clips (texts sealed under the account key,
// pictures and attachments as uploads), and the outbox that holds those that
// could not be sent until a retry gets them out.
class CloudOutboxSender : public QObject {
    Q_OBJECT
public:
    CloudOutboxSender(Settings& settings, CloudTransport& transport, CloudAccount& account,
                      QObject* parent = nullptr);
    ~CloudOutboxSender() override;

    // Sends a text clip, encrypted under the account key. A failed send is
    // queued in the outbox unless `queue_on_failure` is false; a retried
    // entry passes its own digest.
    void send_text(const QString& text, const QString& html = {}, bool queue_on_failure = true,
                   const QString& queued_digest = {});
    // Uploads an image file; `original_name` is the name the server gets
    // (the file's own name when empty).
    void send_file(const QString& path, bool queue_on_failure = true,
                   const QString& queued_digest = {}, const QString& original_name = {},
                   const QString& category = QStringLiteral("other"));
    // Uploads any file up to the attachment size limit, reporting progress
    // under the file's resolved absolute path.
    void send_attachment(const QString& path, bool queue_on_failure = true,
                         const QString& queued_digest = {}, const QString& original_name = {});
    // Sends the first three outbox entries of this account that can go out
    // (none already in flight) again, dropping those that never can; runs on
    // the repeating timer named "outboxTimer".
    void retry_outbox();
    int retry_interval_ms() const;
    // Texts deleted here: their queued entries, of any account, are never sent.
    void drop_queued_texts(const QStringList& texts);

    // Files larger than this are never uploaded.
    qint64 attachment_size_limit() const { return m_attachment_size_limit; }
    void set_attachment_size_limit(qint64 bytes) { m_attachment_size_limit = bytes; }

    // The queue as the outbox file holds it. Every write reports the outbox
    // status through status_changed.
    QList<OutboxEntry> queued() const;
    void replace_queue(const QList<OutboxEntry>& entries);
    // Appends the entry unless one with the same digest is queued already.
    void queue(const OutboxEntry& entry);
    // Entries queued for `waiting_account` (a stored sign-in not read yet)
    // belong to the current account now; true when there were any.
    bool adopt_entries_of(const QString& waiting_account);

signals:
    // The server took a text of this device: `event` is its clip, with the id.
    void text_sent(const QString& text, const QVariantMap& event);
    // The server took a picture of this device, uploaded from `path`.
    void file_sent(const QString& path, const QVariantMap& event);
    // The server took an attachment: its clip, as other devices get it.
    void attachment_received(const QVariantMap& event);
    void attachment_upload_progress(const QString& upload_id, qint64 bytes_sent,
                                    qint64 bytes_total);
    void attachment_upload_finished(const QString& upload_id, bool success);
    void operation_error(const QString& message);
    void status_changed(const QString& status);
    // outbox.json could not be written (the entries wait in memory), and a
    // later write that succeeded again.
    void outbox_save_failed(const QString& reason);
    void outbox_saved();

private:
    QNetworkReply* send(CloudRequest request, CloudTransport::Handler handler);
    // Posts a sealed text; a failed first send queues it with its sealed form.
    void send_sealed_text(const QString& text, const QString& html, const QString& digest,
                          const EncryptedClip& sealed, bool queue_on_failure);
    // Sends a queued text again with the bytes of its first attempt.
    void retry_text(const OutboxEntry& entry);
    void remove_queued(const QString& digest);
    // Queues a first send made while the stored sign-in is unread; false when
    // there is none, and the clip stays local as when signed out.
    bool queue_for_unread_sign_in(OutboxEntry entry);
    // Whether a queued entry may go out under the current token; an entry of
    // an older version, which names no account, is taken by the first one.
    bool belongs_to_current_account(const OutboxEntry& entry) const;
    // Marks `digest` as being sent; false when a send of it is already running.
    bool begin_send(const QString& digest);
    void end_send(const QString& digest);
    // A failed upload: refused for good, it leaves the outbox; otherwise a
    // first send is queued. Only the first send, or a drop, says anything.
    void upload_failed(const CloudReply& reply, const OutboxEntry& entry, bool first_send);
    // Removes an entry that can never be sent and says so once.
    void drop_queued(const QString& digest, const QString& why);
    // Opens `path` and builds the multipart body of an upload, with a
    // "category" part unless `category` is empty; nothing when the file
    // cannot be opened.
    static QHttpMultiPart* upload_body(const QString& path, const QString& sent_name,
                                       const QByteArray& category);

    Settings& m_settings;
    CloudTransport& m_transport;
    CloudAccount& m_account;
    QTimer* m_retry_timer = nullptr;
    Outbox m_outbox;
    // Digests of outbox sends with a request in flight: one request per entry.
    QSet<QString> m_sending;
    qint64 m_attachment_size_limit;
};

} // namespace quillora
