// Sending new clips, and the outbox that holds those that could not be sent.

#include "cloud/cloud_outbox_sender.h"
#include "cloud/account_key.h"
#include "cloud/clip_crypto.h"
#include "cloud/cloud_account.h"
#include "cloud/cloud_messages.h"
#include "cloud/cloud_replies.h"
#include "config/constants.h"
#include "config/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QTimer>

#include <algorithm>

namespace quillora {

namespace {

using cloud_messages::CLOUD_CONNECTED;
using cloud_messages::KEY_UNAVAILABLE;
using cloud_messages::utf8;

// Entries sent per retry tick, so a long outbox never floods the server.
constexpr int OUTBOX_ENTRIES_PER_RETRY = 3;
constexpr int OUTBOX_RETRY_MS = 15000;

const char* const OUTBOX_WAITING = "Ожидает синхронизации: ";
const char* const CANNOT_OPEN_FILE = "Не удалось открыть файл";
const char* const DROPPED_GONE = "Файл больше не существует, он не будет отправлен в облако";
const char* const DROPPED_REFUSED = "Облако отклонило файл, он не будет отправлен повторно: ";

// The file name an upload announces: the last component of `name` (either
// separator, the program runs on Windows), without double quotes, and without
// control characters, which would end the part's header line.
QString upload_name(const QString& name) {
    const qsizetype slash =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString result = name.mid(slash + 1);
    result.remove(QLatin1Char('"'));
    result.removeIf([](QChar ch) { return ch.unicode() < 0x20 || ch.unicode() == 0x7f; });
    return result;
}

// A refusal that sending again cannot change. Not signed in (401), time-outs
// and rate limits pass; the file itself or the quota was refused otherwise.
bool refused_for_good(int status) {
    return status >= 400 && status <= 499 && status != 401 && status != 408 && status != 425 &&
           status != 429;
}

// Whether the sealed form kept with a queued text still opens under the
// account's key: a key replaced since would leave it unreadable elsewhere.
bool sealed_under_current_key(const QString& token, const OutboxEntry& entry) {
    QJsonObject event{{QStringLiteral("encrypted_payload"), entry.encrypted_payload},
                      {QStringLiteral("encryption_nonce"), entry.encryption_nonce}};
    decrypt_clip(token, event);
    const auto text = event.constFind(QLatin1String("text"));
    return text != event.constEnd() && text->toString() == entry.text;
}

} // namespace

CloudOutboxSender::CloudOutboxSender(Settings& settings, CloudTransport& transport,
                                     CloudAccount& account, QObject* parent)
    : QObject(parent), m_settings(settings), m_transport(transport), m_account(account),
      m_retry_timer(new QTimer(this)), m_outbox(OUTBOX_FILE()),
      m_attachment_size_limit(MAX_ATTACHMENT_SIZE) {
    m_retry_timer->setObjectName(QStringLiteral("outboxTimer"));
    m_retry_timer->setInterval(OUTBOX_RETRY_MS);
    connect(m_retry_timer, &QTimer::timeout, this, &CloudOutboxSender::retry_outbox);
    m_retry_timer->start();
}

CloudOutboxSender::~CloudOutboxSender() {
    m_retry_timer->stop();
}

QNetworkReply* CloudOutboxSender::send(CloudRequest request, CloudTransport::Handler handler) {
    return m_transport.send(std::move(request), std::move(handler));
}

bool CloudOutboxSender::queue_for_unread_sign_in(OutboxEntry entry) {
    entry.account = m_account.unread_account();
    if (entry.account.isEmpty())
        return false;
    queue(entry);
    return true;
}

bool CloudOutboxSender::belongs_to_current_account(const OutboxEntry& entry) const {
    return entry.account.isEmpty() || entry.account == m_account.current_account();
}

bool CloudOutboxSender::adopt_entries_of(const QString& waiting_account) {
    QList<OutboxEntry> entries = queued();
    bool adopted = false;
    for (OutboxEntry& entry : entries) {
        if (entry.account == waiting_account) {
            entry.account = m_account.current_account();
            adopted = true;
        }
    }
    if (adopted)
        replace_queue(entries);
    return adopted;
}

bool CloudOutboxSender::begin_send(const QString& digest) {
    if (m_sending.contains(digest))
        return false;
    m_sending.insert(digest);
    return true;
}

void CloudOutboxSender::end_send(const QString& digest) {
    m_sending.remove(digest);
}

int CloudOutboxSender::retry_interval_ms() const {
    return m_retry_timer->interval();
}

QList<OutboxEntry> CloudOutboxSender::queued() const {
    return m_outbox.read();
}

void CloudOutboxSender::replace_queue(const QList<OutboxEntry>& entries) {
    // A failed write keeps the entries in memory; they still wait, so the
    // status counts them either way.
    const bool had_unsaved = m_outbox.has_unsaved_entries();
    if (const SaveResult written = m_outbox.write(entries); !written)
        emit outbox_save_failed(written.error);
    else if (had_unsaved)
        emit outbox_saved();
    emit status_changed(entries.isEmpty() ? utf8(CLOUD_CONNECTED)
                                          : utf8(OUTBOX_WAITING) + QString::number(entries.size()));
}

void CloudOutboxSender::queue(const OutboxEntry& entry) {
    QList<OutboxEntry> entries = queued();
    for (const OutboxEntry& queued : entries) {
        if (queued.digest == entry.digest)
            return;
    }
    entries.append(entry);
    replace_queue(entries);
}

void CloudOutboxSender::remove_queued(const QString& digest) {
    QList<OutboxEntry> entries = queued();
    entries.removeIf([&digest](const OutboxEntry& entry) { return entry.digest == digest; });
    replace_queue(entries);
}

void CloudOutboxSender::drop_queued_texts(const QStringList& texts) {
    QSet<QString> gone;
    for (const QString& text : texts)
        gone.insert(text.trimmed());
    QList<OutboxEntry> entries = queued();
    const auto deleted = [&gone](const OutboxEntry& entry) {
        return entry.kind == QLatin1String("text") && gone.contains(entry.text.trimmed());
    };
    if (entries.removeIf(deleted) > 0)
        replace_queue(entries);
}

void CloudOutboxSender::drop_queued(const QString& digest, const QString& why) {
    QList<OutboxEntry> entries = queued();
    if (entries.removeIf([&digest](const OutboxEntry& entry) { return entry.digest == digest; }) ==
        0)
        return;
    replace_queue(entries);
    emit operation_error(why);
}

void CloudOutboxSender::send_text(const QString& text, const QString& html, bool queue_on_failure,
                                  const QString& queued_digest) {
    const QString digest = queued_digest.isEmpty()
                               ? outbox_digest(QStringLiteral("text:") + text + html)
                               : queued_digest;
    if (!m_account.signed_in()) {
        // Sealed when it goes, under the key of the account that signs in.
        if (queue_on_failure)
            queue_for_unread_sign_in(OutboxEntry::text_entry(text, html, digest));
        return;
    }
    const EncryptClipResult encrypted = encrypt_clip(m_settings.cloud_token, text, html);
    if (!encrypted) {
        // Without a key yet the clip waits like any other unsent one; the
        // message comes once, at the first send.
        if (queue_on_failure) {
            emit operation_error(encrypted.error.isEmpty() ? utf8(KEY_UNAVAILABLE)
                                                           : encrypted.error);
            OutboxEntry entry = OutboxEntry::text_entry(text, html, digest);
            entry.account = m_account.current_account();
            queue(entry);
        }
        return;
    }
    send_sealed_text(text, html, digest, *encrypted.clip, queue_on_failure);
}

void CloudOutboxSender::send_sealed_text(const QString& text, const QString& html,
                                         const QString& digest, const EncryptedClip& sealed,
                                         bool queue_on_failure) {
    if (!begin_send(digest))
        return;
    const QString account = m_account.current_account();
    const QString token = m_settings.cloud_token;
    send(CloudRequest::json("POST", QStringLiteral("/v1/clips/text"), sealed.to_json()),
         [this, text, html, digest, sealed, account, token,
          queue_on_failure](const CloudReply& reply) {
             end_send(digest);
             if (reply.status == 200) {
                 remove_queued(digest);
                 // The entry learns its server id now, so that deleting it
                 // at once also deletes it on the server; not an id of an
                 // account signed out meanwhile.
                 const std::optional<QVariantMap> event = read_clip_reply(reply.body);
                 if (event && m_settings.cloud_token == token)
                     emit text_sent(text, *event);
             } else if (queue_on_failure) {
                 OutboxEntry entry = OutboxEntry::text_entry(text, html, digest);
                 entry.account = account;
                 entry.encrypted_payload = sealed.encrypted_payload;
                 entry.encryption_nonce = sealed.encryption_nonce;
                 queue(entry);
             }
         });
}

void CloudOutboxSender::retry_text(const OutboxEntry& entry) {
    if (!entry.encrypted_payload.isEmpty() &&
        sealed_under_current_key(m_settings.cloud_token, entry)) {
        send_sealed_text(entry.text, entry.html, entry.digest,
                         EncryptedClip{entry.encrypted_payload, entry.encryption_nonce}, false);
        return;
    }
    // Queued before it could be sealed (no key yet), or under a key the
    // account has replaced since: sealed now, and the sealed form is kept
    // before the first attempt leaves.
    const EncryptClipResult encrypted =
        encrypt_clip(m_settings.cloud_token, entry.text, entry.html);
    if (!encrypted)
        return;
    QList<OutboxEntry> entries = queued();
    for (OutboxEntry& queued : entries) {
        if (queued.digest == entry.digest) {
            queued.encrypted_payload = encrypted.clip->encrypted_payload;
            queued.encryption_nonce = encrypted.clip->encryption_nonce;
        }
    }
    replace_queue(entries);
    send_sealed_text(entry.text, entry.html, entry.digest, *encrypted.clip, false);
}

void CloudOutboxSender::upload_failed(const CloudReply& reply, const OutboxEntry& entry,
                                      bool first_send) {
    const QString why = error_text_of(reply.body, reply.network_error);
    if (refused_for_good(reply.status)) {
        // Sending it again cannot help: it leaves the outbox, said once.
        if (first_send) {
            emit operation_error(why);
            remove_queued(entry.digest);
        } else {
            drop_queued(entry.digest, utf8(DROPPED_REFUSED) + why);
        }
    } else if (first_send) {
        // Said once; the retries that follow stay quiet.
        emit operation_error(why);
        queue(entry);
    }
}

QHttpMultiPart* CloudOutboxSender::upload_body(const QString& path, const QString& sent_name,
                                               const QByteArray& category) {
    auto* file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return nullptr;
    }
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    file->setParent(multipart);

    QHttpPart file_part;
    file_part.setRawHeader("Content-Disposition",
                           "form-data; name=\"file\"; filename=\"" + sent_name.toUtf8() + "\"");
    // Streamed from the disk: a 100 MiB upload never sits in memory.
    file_part.setBodyDevice(file);
    multipart->append(file_part);

    if (!category.isEmpty()) {
        QHttpPart category_part;
        category_part.setRawHeader("Content-Disposition", "form-data; name=\"category\"");
        category_part.setBody(category);
        multipart->append(category_part);
    }
    return multipart;
}

void CloudOutboxSender::send_file(const QString& path, bool queue_on_failure,
                                  const QString& queued_digest, const QString& original_name,
                                  const QString& category) {
    const QString digest =
        queued_digest.isEmpty() ? outbox_digest(QStringLiteral("file:") + path) : queued_digest;
    const QString sent_name = upload_name(original_name.isEmpty() ? path : original_name);
    if (!m_account.signed_in()) {
        // Only a picture that could be sent now waits, as after a failed send.
        if (QFile file(path); queue_on_failure && file.open(QIODevice::ReadOnly))
            queue_for_unread_sign_in(OutboxEntry::file_entry(path, digest, sent_name, category));
        return;
    }
    if (m_sending.contains(digest))
        return;
    QHttpMultiPart* body = upload_body(
        path, sent_name,
        category == QLatin1String("screenshot") ? QByteArray("screenshot") : QByteArray("other"));
    if (body == nullptr)
        return;
    begin_send(digest);
    const QString account = m_account.current_account();
    const QString token = m_settings.cloud_token;
    send(CloudRequest::upload(QStringLiteral("/v1/clips/file"), body),
         [this, path, digest, sent_name, category, account, token,
          queue_on_failure](const CloudReply& reply) {
             end_send(digest);
             if (reply.status == 200) {
                 remove_queued(digest);
                 // Its entry learns the id, as texts and attachments do, so
                 // that pages do not bring the picture back as a preview.
                 const std::optional<QVariantMap> event = read_clip_reply(reply.body);
                 if (event && m_settings.cloud_token == token)
                     emit file_sent(path, *event);
             } else {
                 OutboxEntry entry = OutboxEntry::file_entry(path, digest, sent_name, category);
                 entry.account = account;
                 upload_failed(reply, entry, queue_on_failure);
             }
             m_account.fetch_limits();
         });
}

void CloudOutboxSender::send_attachment(const QString& path, bool queue_on_failure,
                                        const QString& queued_digest,
                                        const QString& original_name) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    const QString upload_id = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    if (!info.exists() || !info.isFile()) {
        emit operation_error(utf8(CANNOT_OPEN_FILE));
        return;
    }
    if (info.size() > m_attachment_size_limit) {
        if (!queued_digest.isEmpty())
            remove_queued(queued_digest);
        return;
    }
    const QString digest = queued_digest.isEmpty()
                               ? outbox_digest(QStringLiteral("attachment:") + path)
                               : queued_digest;
    if (!m_account.signed_in()) {
        if (queue_on_failure)
            queue_for_unread_sign_in(OutboxEntry::attachment_entry(path, digest));
        emit attachment_upload_finished(upload_id, false);
        return;
    }
    // Already on its way: a second upload of the same file would only duplicate it.
    if (m_sending.contains(digest))
        return;
    const QString sent_name = upload_name(original_name.isEmpty() ? path : original_name);
    QHttpMultiPart* body = upload_body(path, sent_name, QByteArray());
    if (body == nullptr) {
        emit operation_error(utf8(CANNOT_OPEN_FILE));
        emit attachment_upload_finished(upload_id, false);
        return;
    }
    begin_send(digest);
    const QString account = m_account.current_account();
    const QString token = m_settings.cloud_token;
    auto progress = [this, upload_id](qint64 sent, qint64 total) {
        // The network layer closes every upload with (0, 0), which says
        // nothing and would show the finished upload as not begun.
        if (sent == 0 && total == 0)
            return;
        emit attachment_upload_progress(upload_id, sent, total);
    };
    send(
        CloudRequest::upload(QStringLiteral("/v1/clips/attachment"), body, progress),
        [this, path, upload_id, digest, account, token, queue_on_failure](const CloudReply& reply) {
            end_send(digest);
            const bool success = reply.status == 200;
            if (success) {
                const std::optional<QVariantMap> event = read_clip_reply(reply.body);
                if (event && m_settings.cloud_token == token)
                    emit attachment_received(*event);
                remove_queued(digest);
            } else {
                OutboxEntry entry = OutboxEntry::attachment_entry(path, digest);
                entry.account = account;
                upload_failed(reply, entry, queue_on_failure);
            }
            emit attachment_upload_finished(upload_id, success);
            m_account.fetch_limits();
        });
}

void CloudOutboxSender::retry_outbox() {
    // Entries that only live in memory go to the disk again first.
    if (m_outbox.has_unsaved_entries())
        replace_queue(m_outbox.read());
    if (!m_account.signed_in())
        return;
    // Entries of another account, and those already on their way, are
    // passed over so that they never hold up the ones that can go now.
    QList<OutboxEntry> due;
    QList<OutboxEntry> gone;
    for (const OutboxEntry& entry : queued()) {
        if (due.size() == OUTBOX_ENTRIES_PER_RETRY)
            break;
        if (!belongs_to_current_account(entry) || m_sending.contains(entry.digest))
            continue;
        if (entry.kind != QLatin1String("text")) {
            if (!QFileInfo(entry.path).isFile()) {
                gone.append(entry);
                continue;
            }
            // A file that is there but cannot be read (locked, no permission)
            // waits without taking a turn; its first send said why.
            if (QFile file(entry.path); !file.open(QIODevice::ReadOnly))
                continue;
        }
        due.append(entry);
    }
    for (const OutboxEntry& entry : gone)
        drop_queued(entry.digest,
                    utf8(DROPPED_GONE) + QStringLiteral(": ") + QFileInfo(entry.path).fileName());
    for (const OutboxEntry& entry : due) {
        if (entry.kind == QLatin1String("text")) {
            retry_text(entry);
        } else if (entry.kind == QLatin1String("attachment")) {
            if (QFileInfo(entry.path).size() > m_attachment_size_limit)
                remove_queued(entry.digest);
            else
                send_attachment(entry.path, false, entry.digest);
        } else {
            send_file(entry.path, false, entry.digest, entry.original_name,
                      entry.category.isEmpty() ? QStringLiteral("other") : entry.category);
        }
    }
}

} // namespace quillora
