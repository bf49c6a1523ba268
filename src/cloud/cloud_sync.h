#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "cloud/cloud_account.h"
#include "cloud/cloud_transfers.h"
#include "cloud/outbox.h"

#include <optional>

namespace quillora {

class CloudHistoryRequests;
class CloudOutboxSender;
class CloudSocket;
class CloudTransport;
class Settings;

// The one cloud client. Operations return nothing; every result comes back as
// one of the signals, emitted on the GUI thread. A thin front over its parts,
// each a class of its own: the account and its requests (CloudAccount), the
// outbox and uploads (CloudOutboxSender), downloads (CloudTransfers), history
// requests (CloudHistoryRequests), over one transport (cloud_transport) and
// the realtime socket (cloud_socket), whose messages are dispatched here.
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
    const QString& device_id() const;
    // The candidate key sent with the last sign-in or registration, until a
    // sign-in succeeds.
    const std::optional<QString>& pending_auth_key() const;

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
    // (none already in flight) again, dropping those that never can; runs on
    // the repeating timer named "outboxTimer" while signed in.
    void retry_outbox();
    int outbox_retry_interval_ms() const;
    // Texts deleted here: their queued entries, of any account, are never sent.
    void drop_queued_texts(const QStringList& texts);

    // Downloads that run at once; a selection of many files waits its turn
    // instead of holding them all open.
    static constexpr int MAX_PARALLEL_DOWNLOADS = CloudTransfers::MAX_PARALLEL_DOWNLOADS;

    // Files larger than this are never uploaded. Tests lower it so that the
    // boundary needs no 100 MiB file.
    qint64 attachment_size_limit() const;
    void set_attachment_size_limit(qint64 bytes);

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

    // The hexadecimal SHA-256 of the computer name that identifies this
    // machine to the server across sign-ins.
    static QString device_key();

    // Tests reach the parts and the internal helpers through this seam
    // (tests/support/cloud_test_access.h); the program never does.
    struct TestAccess;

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
    void forward_signals();
    void on_connected();
    void on_socket_message(const QString& message);
    // The stored sign-in has been read: what waited for it goes now.
    void on_stored_token_read(const QString& waiting_account);

    Settings& m_settings;
    CloudTransport* m_transport = nullptr;
    CloudSocket* m_socket = nullptr;
    CloudAccount* m_account = nullptr;
    CloudOutboxSender* m_outbox = nullptr;
    CloudTransfers* m_transfers = nullptr;
    CloudHistoryRequests* m_history = nullptr;
};

} // namespace quillora
