#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "cloud/cloud_transport.h"
#include "cloud/outbox.h"
#include "common/json_writer.h"

#include <QSet>

#include <deque>
#include <functional>
#include <optional>

class QHttpMultiPart;
class QNetworkReply;
class QTimer;

namespace quillora {

class CloudSocket;
struct EncryptedClip;
class Settings;
struct TokenRead;

// The QR code of `text` (its UTF-8 bytes): one square, black on white, with a
// quiet zone of four modules. A null image when the text does not fit a code.
QImage render_qr_code(const QString& text);

// The browser client's pairing link, "<cloud url>/app/#pair=<pair token>&key=<key text>".
// Both ride in the fragment, which a browser never sends to the server. Invalid
// when the cloud URL has no host.
QUrl browser_pairing_link(const QString& cloud_url, const QString& pair_token,
                          const QString& key_text);

// The one cloud client. Operations return nothing; every result comes back as
// one of the signals, emitted on the GUI thread. Its parts live in their own
// files: the transport (cloud_transport), the socket (cloud_socket), the
// readers of replies and socket messages (cloud_replies), account requests
// (cloud_sync.cpp), socket events (cloud_events.cpp), file transfers
// (cloud_transfers.cpp), the outbox (cloud_outbox.cpp) and history requests
// (cloud_history.cpp).
class CloudSync : public QObject {
    Q_OBJECT

public:
    // A stored token that the settings have left unread is read from the
    // keyring on a worker thread once the event loop runs (an unlock prompt
    // must not hold up the program); the cloud signs in when it is read.
    explicit CloudSync(Settings& settings, QObject* parent = nullptr);
    ~CloudSync() override;

    // This device's id from the stored token; empty when signed out or when
    // the token carries none.
    const QString& device_id() const { return m_device_id; }
    // The candidate key sent with the last sign-in or registration, until a
    // sign-in succeeds.
    const std::optional<QString>& pending_auth_key() const { return m_pending_auth_key; }

    void authenticate(const QString& email, const QString& password, bool register_mode = false);
    void verify_registration(const QString& email, const QString& code);
    void change_password(const QString& current_password, const QString& new_password);
    void request_password_reset(const QString& email);
    void confirm_password_reset(const QString& email, const QString& code,
                                const QString& new_password);
    void logout();
    void logout_all();
    void fetch_devices();
    void delete_device(const QString& device_id);
    void rename_device(const QString& device_id, const QString& name);
    void rename_current_device(const QString& name);
    void create_pairing();
    void fetch_limits();
    void sync_encryption_key();
    void update_setting(const QString& name, bool value);
    void report_error(const QString& message);
    void download_export();

    // File downloads: GET /v1/files/<server file name>. The server name may
    // hold "/"-separated folder parts; each part is sent percent-encoded.
    void _download_file(const QString& file_name, const QString& source_device,
                        const QVariantMap& event);
    void download_thumbnail(const QString& file_name, const QString& source_device,
                            const QVariantMap& event);
    void download_original_for_copy(const QString& file_name);
    void download_original_for_save(const QString& file_name);
    void download_attachment_for_save(const QString& file_name, const QString& original_name);
    void download_attachment_for_copy(const QString& file_name, const QString& original_name);
    void download_original_for_multi_copy(const QString& file_name);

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
    // (none already in flight) again, dropping those that never can; runs on the repeating
    // timer named "outboxTimer" while signed in.
    void retry_outbox();
    int outbox_retry_interval_ms() const;

    // The outbox file and its primitives. Every write reports the outbox
    // status through status_changed.
    QList<OutboxEntry> _read_outbox() const;
    void _write_outbox(const QList<OutboxEntry>& entries);
    // Appends the entry unless one with the same digest is queued already.
    void _queue(const OutboxEntry& entry);
    // Posts a sealed text; a failed first send queues it with its sealed form.
    void _send_sealed_text(const QString& text, const QString& html, const QString& digest,
                           const EncryptedClip& sealed, bool queue_on_failure);
    // Sends a queued text again with the bytes of its first attempt.
    void _retry_text(const OutboxEntry& entry);
    void _remove_queued(const QString& digest);
    // Texts deleted here: their queued entries, of any account, are never sent.
    void drop_queued_texts(const QStringList& texts);

    // Downloads that run at once; a selection of many files waits its turn
    // instead of holding them all open.
    static constexpr int MAX_PARALLEL_DOWNLOADS = 4;

    // Files larger than this are never uploaded. Tests lower it so that the
    // boundary needs no 100 MiB file.
    qint64 attachment_size_limit() const { return m_attachment_size_limit; }
    void set_attachment_size_limit(qint64 bytes) { m_attachment_size_limit = bytes; }

    // Opens the realtime socket when signed in; a dropped connection is
    // reopened by the single-shot timer named "reconnectTimer".
    void connect_socket();
    CloudSocket& socket() { return *m_socket; }
    CloudTransport& transport() { return *m_transport; }

    // History requests. The first pages of every kind: after every socket
    // connection and on the user's refresh.
    void fetch_history();
    // GET /v1/clips for one server kind ("text", "file", "attachment"):
    // history_received with the decrypted events on success, and always
    // history_page_finished (received −1 on failure).
    void fetch_history_page(const QString& server_kind, int offset, int limit);
    // PATCH /v1/clips/<id>/favorite; the hotkey goes as null when not given.
    void set_favorite(const QString& clip_id, bool favorite,
                      const std::optional<QString>& hotkey = std::nullopt);
    // DELETE /v1/clips/<id>, then a new account status whatever the answer.
    void delete_clip(const QString& clip_id);
    // DELETE /v1/clips?kind=…; `kind` is "all", "text", "image" or "attachment".
    void delete_clips(const QString& kind);

    // The device id `d` of a bearer token in text form; empty on any failure.
    static QString _device_id_from_token(const QString& token);

    // The realtime socket's address for a cloud URL and token: ws:// or wss://
    // after the URL's scheme, "/v1/ws?token=…". Invalid when either is unusable
    // or the URL would carry the token in the clear to another machine.
    static QUrl _socket_url(const QString& cloud_url, const QString& token);

    // The hexadecimal SHA-256 of the computer name that identifies this
    // machine to the server across sign-ins.
    static QString device_key();

signals:
    void authenticated(bool ok, const QString& message);
    void registration_code_sent(const QString& email, const QString& message);
    // `png` is the code for the phone application; `browser_link` pairs a browser.
    void pairing_ready(const QByteArray& png, int lifetime_seconds, const QUrl& browser_link);
    void password_result(bool ok, const QString& action, const QString& message);
    void text_received(const QString& text, const QString& source_device, const QVariantMap& event);
    void file_received(const QByteArray& data, const QString& file_name,
                       const QString& source_device, const QVariantMap& event);
    void thumbnail_received(const QByteArray& data, const QString& file_name,
                            const QString& source_device, const QVariantMap& event);
    void copy_file_received(const QByteArray& data, const QString& file_name);
    // The original asked for by download_original_for_copy did not come; the
    // general error text goes through operation_error as well.
    void copy_file_failed(const QString& file_name);
    void save_file_received(const QByteArray& data, const QString& file_name);
    // Attachments arrive as a finished temporary file that the receiver
    // moves where it belongs.
    void save_attachment_received(const QString& downloaded_path, const QString& server_file_name,
                                  const QString& original_name);
    void copy_attachment_received(const QString& downloaded_path, const QString& server_file_name,
                                  const QString& original_name);
    void multi_copy_file_received(const QByteArray& data, const QString& file_name);
    void devices_received(const QVariantList& devices);
    void devices_error(const QString& message);
    void limits_received(const QVariantMap& status);
    void operation_error(const QString& message);
    void attachment_upload_progress(const QString& upload_id, qint64 bytes_sent,
                                    qint64 bytes_total);
    void attachment_upload_finished(const QString& upload_id, bool success);
    void attachment_download_progress(const QString& original_name, qint64 bytes_received,
                                      qint64 bytes_total);
    // An attachment download ended, also when it was cut off.
    void attachment_download_finished(const QString& original_name, bool success);
    // The history export, downloaded to a temporary file.
    void export_ready(const QString& downloaded_path);
    void history_received(const QVariantList& events);
    void history_page_finished(const QString& server_kind, int offset, int limit,
                               int received_count);
    void attachment_received(const QVariantMap& event);
    // The server took a text of this device: `event` is its clip, with the id.
    void text_sent(const QString& text, const QVariantMap& event);
    // The server took a picture of this device, uploaded from `path`.
    void file_sent(const QString& path, const QVariantMap& event);
    void clip_deleted(const QString& clip_id);
    void clips_deleted(const QVariantMap& event);
    void favorite_result(const QString& clip_id, bool favorite, bool success,
                         const QString& message);
    // Another device changed a favourite (its hotkey empty when none).
    void favorite_updated(const QString& clip_id, bool favorite, const QString& hotkey);
    void status_changed(const QString& status);
    // outbox.json could not be written (the entries wait in memory), and a
    // later write that succeeded again.
    void outbox_save_failed(const QString& reason);
    void outbox_saved();

private:
    using Reply = CloudReply;
    using ReplyHandler = CloudTransport::Handler;

    // Sends through the transport; the handler runs once with the reply.
    QNetworkReply* _send(CloudRequest request, ReplyHandler handler);
    void _send_password_request(const QString& endpoint, const JsonValue& payload,
                                const QString& action, bool authenticated);
    void _send_sign_in(const QString& path, const JsonValue& payload, const QString& email,
                       bool registration);
    void _handle_sign_in_reply(const Reply& reply, const QString& email, bool registration);
    void _handle_pairing_reply(const Reply& reply);

    // GET of a server file (`suffix` appended to its path). `failure` empty:
    // the download fails silently. `on_failure` runs after any failure.
    void _download(const QString& file_name, const QString& suffix, const QString& failure,
                   std::function<void(const QByteArray&)> on_success, ProgressHandler progress = {},
                   std::function<void()> on_failure = {});

    // Downloads run at most MAX_PARALLEL_DOWNLOADS at a time; the others wait in order.
    void _start_or_wait(std::function<void()> start);
    void _download_done();
    // A GET written to a temporary file as it arrives. `finished` comes
    // first, with the outcome; `on_success` then gets the finished file.
    void _download_to_file(const QString& request_path, qint64 max_bytes,
                           std::function<void(const QString&)> on_success, ProgressHandler progress,
                           std::function<void(bool, const QString&)> finished);
    void _download_attachment(const QString& file_name, const QString& original_name,
                              const QString& failure, bool for_copy);

    void _on_connected();
    void _on_socket_message(const QString& message);

    void _read_stored_token();
    void _stored_token_read(const TokenRead& read);

    bool _signed_in() const;
    // The account of a sign-in stored in settings.json that is not read yet
    // (its keyring answer is pending or could not be had): "stored:<digest of
    // the stored text>", empty when there is none. Clips made meanwhile are
    // queued for it and go once the read makes it the current account.
    QString _unread_account() const;
    static QString _unread_account_of(const QString& stored);
    // Queues a first send made while the stored sign-in is unread; false when
    // there is none, and the clip stays local as when signed out.
    bool _queue_for_unread_sign_in(OutboxEntry entry);
    // "<user id>@<cloud address>" of the stored token, "token:<its digest>" for a
    // token that names no user; empty when signed out.
    QString _current_account() const;
    // Whether a queued entry may go out under the current token; an entry of
    // an older version, which names no account, is taken by the first one.
    bool _belongs_to_current_account(const OutboxEntry& entry) const;
    // Marks `digest` as being sent; false when a send of it is already running.
    bool _begin_send(const QString& digest);
    void _end_send(const QString& digest);
    // A failed upload: refused for good, it leaves the outbox; otherwise a
    // first send is queued. Only the first send, or a drop, says anything.
    void _upload_failed(const Reply& reply, const OutboxEntry& entry, bool first_send);
    // Removes an entry that can never be sent and says so once.
    void _drop_queued(const QString& digest, const QString& why);
    // Opens `path` and builds the multipart body of an upload, with a
    // "category" part unless `category` is empty; nothing when the file
    // cannot be opened.
    static QHttpMultiPart* _upload_body(const QString& path, const QString& sent_name,
                                        const QByteArray& category);

    Settings& m_settings;
    QString m_device_id;
    std::optional<QString> m_pending_auth_key;
    CloudTransport* m_transport = nullptr;
    CloudSocket* m_socket = nullptr;
    QTimer* m_outbox_timer = nullptr;
    Outbox m_outbox;
    int m_running_downloads = 0;
    std::deque<std::function<void()>> m_waiting_downloads;
    // Digests of outbox sends with a request in flight: one request per entry.
    QSet<QString> m_sending;
    qint64 m_attachment_size_limit;
};

} // namespace quillora
