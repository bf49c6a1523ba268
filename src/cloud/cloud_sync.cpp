/*
 * Builds the cloud parts over one shared transport and re-emits their signals as its own, so
 * callers deal with one object. Most public methods pass the call straight to the part that owns
 * it. Realtime socket messages are decoded here against the current token and device id. Each
 * decoded action becomes a signal, a limits fetch or a file download. Sign-in opens the socket,
 * sign-out closes it, and every successful connection fetches limits and the history again.
 */
#include "cloud/cloud_sync.h"

#include "cloud/cloud_history_requests.h"
#include "cloud/cloud_messages.h"
#include "cloud/cloud_outbox_sender.h"
#include "cloud/cloud_replies.h"
#include "cloud/cloud_socket.h"
#include "cloud/cloud_transport.h"
#include "config/settings.h"

#include <QTimer>

namespace quillora {

namespace {

using cloud_messages::CLOUD_CONNECTED;

// Status text emitted each time the socket reports a broken connection and schedules a new
// attempt.
const char* const CLOUD_RECONNECTING = "Облако отключено, переподключение…";

} // namespace

// Members initialise in declaration order, which matches this list, so each part can take
// references to the ones built before it: the account needs the transport, and the outbox and
// history requests need the account too. Every part is a child of this object, so Qt deletes them
// with it.
CloudSync::CloudSync(Settings& settings, QObject* parent)
    : QObject(parent), m_settings(settings), m_transport(new CloudTransport(settings, this)),
      m_socket(new CloudSocket(settings, this)),
      m_account(new CloudAccount(settings, *m_transport, this)),
      m_outbox(new CloudOutboxSender(settings, *m_transport, *m_account, this)),
      m_transfers(new CloudTransfers(settings, *m_transport, this)),
      m_history(new CloudHistoryRequests(settings, *m_transport, *m_account, this)) {
    // Socket messages reach on_socket_message, which drops them once signed out.
    connect(m_socket, &CloudSocket::message_received, this, &CloudSync::on_socket_message);
    connect(m_socket, &CloudSocket::connected, this, &CloudSync::on_connected);
    // Becomes the reconnecting status for the UI.
    connect(m_socket, &CloudSocket::reconnecting, this,
            [this] { emit status_changed(QString::fromUtf8(CLOUD_RECONNECTING)); });
    // A fresh sign-in opens the socket at once.
    connect(m_account, &CloudAccount::signed_in_now, this, &CloudSync::connect_socket);
    // With the token gone, the socket's "disconnected" does not reconnect.
    connect(m_account, &CloudAccount::signed_out, m_socket, &CloudSocket::close);
    // Fires when a deferred keyring read of the stored token finishes; see on_stored_token_read.
    connect(m_account, &CloudAccount::stored_token_read, this, &CloudSync::on_stored_token_read);
    forward_signals();

    // Both branches are deferred with a zero timer, so they run once the event loop turns and
    // after the caller has been able to connect to this object's signals. When already signed in,
    // the socket opens. When the settings hold a token not yet read, the account reads it first.
    // With neither, nothing happens until a sign-in.
    if (m_account->signed_in())
        QTimer::singleShot(0, this, &CloudSync::connect_socket);
    else if (!m_settings.unread_token().isEmpty())
        QTimer::singleShot(0, m_account, &CloudAccount::read_stored_sign_in);
}

// Unhooks the socket first, so nothing it emits while the children are torn down reaches this
// object's slots.
CloudSync::~CloudSync() {
    m_socket->disconnect(this);
    // Replies still on their way find no handler: the parts go with this object.
    m_transport->forget_all();
}

// Signal-to-signal connections re-emit each part's signal from this object with the same
// arguments.
void CloudSync::forward_signals() {
    connect(m_account, &CloudAccount::authenticated, this, &CloudSync::authenticated);
    connect(m_account, &CloudAccount::registration_code_sent, this,
            &CloudSync::registration_code_sent);
    connect(m_account, &CloudAccount::pairing_ready, this, &CloudSync::pairing_ready);
    connect(m_account, &CloudAccount::password_result, this, &CloudSync::password_result);
    connect(m_account, &CloudAccount::devices_received, this, &CloudSync::devices_received);
    connect(m_account, &CloudAccount::devices_error, this, &CloudSync::devices_error);
    connect(m_account, &CloudAccount::limits_received, this, &CloudSync::limits_received);
    // operation_error and status_changed come from several parts and merge into one signal each.
    connect(m_account, &CloudAccount::operation_error, this, &CloudSync::operation_error);
    connect(m_account, &CloudAccount::status_changed, this, &CloudSync::status_changed);

    connect(m_outbox, &CloudOutboxSender::text_sent, this, &CloudSync::text_sent);
    connect(m_outbox, &CloudOutboxSender::file_sent, this, &CloudSync::file_sent);
    connect(m_outbox, &CloudOutboxSender::attachment_received, this,
            &CloudSync::attachment_received);
    connect(m_outbox, &CloudOutboxSender::attachment_upload_progress, this,
            &CloudSync::attachment_upload_progress);
    connect(m_outbox, &CloudOutboxSender::attachment_upload_finished, this,
            &CloudSync::attachment_upload_finished);
    // Outbox errors share the same merged signal.
    connect(m_outbox, &CloudOutboxSender::operation_error, this, &CloudSync::operation_error);
    connect(m_outbox, &CloudOutboxSender::status_changed, this, &CloudSync::status_changed);
    connect(m_outbox, &CloudOutboxSender::outbox_save_failed, this, &CloudSync::outbox_save_failed);
    connect(m_outbox, &CloudOutboxSender::outbox_saved, this, &CloudSync::outbox_saved);

    // Downloads, including the socket-triggered ones, report back through these.
    connect(m_transfers, &CloudTransfers::file_received, this, &CloudSync::file_received);
    connect(m_transfers, &CloudTransfers::thumbnail_received, this, &CloudSync::thumbnail_received);
    connect(m_transfers, &CloudTransfers::copy_file_received, this, &CloudSync::copy_file_received);
    connect(m_transfers, &CloudTransfers::copy_file_failed, this, &CloudSync::copy_file_failed);
    connect(m_transfers, &CloudTransfers::save_file_received, this, &CloudSync::save_file_received);
    connect(m_transfers, &CloudTransfers::save_attachment_received, this,
            &CloudSync::save_attachment_received);
    connect(m_transfers, &CloudTransfers::copy_attachment_received, this,
            &CloudSync::copy_attachment_received);
    connect(m_transfers, &CloudTransfers::multi_copy_file_received, this,
            &CloudSync::multi_copy_file_received);
    connect(m_transfers, &CloudTransfers::attachment_download_progress, this,
            &CloudSync::attachment_download_progress);
    connect(m_transfers, &CloudTransfers::attachment_download_finished, this,
            &CloudSync::attachment_download_finished);
    connect(m_transfers, &CloudTransfers::export_ready, this, &CloudSync::export_ready);
    // Download errors share the same merged signal.
    connect(m_transfers, &CloudTransfers::operation_error, this, &CloudSync::operation_error);

    // History pages and favourite toggles.
    connect(m_history, &CloudHistoryRequests::history_received, this, &CloudSync::history_received);
    connect(m_history, &CloudHistoryRequests::history_page_finished, this,
            &CloudSync::history_page_finished);
    connect(m_history, &CloudHistoryRequests::favorite_result, this, &CloudSync::favorite_result);
    // History request errors share the same merged signal.
    connect(m_history, &CloudHistoryRequests::operation_error, this, &CloudSync::operation_error);
}

// `waiting_account` names the account whose entries were queued before the token was read.
void CloudSync::on_stored_token_read(const QString& waiting_account) {
    // What was copied while the answer was pending (in this run or an earlier
    // one) belongs to the account just read, and goes now.
    const bool adopted = m_outbox->adopt_entries_of(waiting_account);
    // The socket opens only after the adoption. Any later retry then runs with the outbox already
    // assigned to this account.
    connect_socket();
    m_account->fetch_limits();
    // An immediate retry happens only when adoption moved entries. Otherwise the outbox's
    // repeating timer picks them up.
    if (adopted)
        m_outbox->retry_outbox();
}

// --- The realtime socket.

void CloudSync::connect_socket() {
    // Reopening replaces any current connection. CloudSocket::open does nothing while signed out.
    m_socket->open();
}

// Runs on every successful connection, including reconnects.
void CloudSync::on_connected() {
    emit status_changed(QString::fromUtf8(CLOUD_CONNECTED));
    // Refreshes limits; the result arrives as limits_received.
    m_account->fetch_limits();
    // Clips made while this device was away are not replayed on the socket.
    m_history->fetch_history();
}

// A closing socket can still deliver after sign-out, so those messages are dropped here.
void CloudSync::on_socket_message(const QString& message) {
    // A closing socket can still deliver after sign-out.
    if (!m_account->signed_in())
        return;
    // Decoding uses the token and device id as they stand when the message arrives.
    const SocketEvent event =
        read_socket_event(message, m_settings.cloud_token, m_account->device_id());
    // Each action maps to exactly one outcome; Ignore covers anything that needs no reaction.
    switch (event.action) {
    case SocketEvent::Action::Ignore:
        break;
    case SocketEvent::Action::ClipDeleted:
        emit clip_deleted(event.clip_id);
        break;
    case SocketEvent::Action::ClipsDeleted:
        // The whole event goes out as a map, so receivers read which clips were deleted from it.
        emit clips_deleted(event.event.toVariantMap());
        break;
    case SocketEvent::Action::AccountUpdated:
        // Only tells the client to fetch limits again; the new values arrive as limits_received.
        m_account->fetch_limits();
        break;
    case SocketEvent::Action::FavoriteUpdated:
        emit favorite_updated(event.clip_id, event.favorite, event.favorite_hotkey);
        break;
    case SocketEvent::Action::Text:
        emit text_received(event.text, event.source_device, event.event.toVariantMap());
        break;
    case SocketEvent::Action::File:
        // A file is downloaded first. file_received comes later from the transfers, carrying the
        // same event map.
        m_transfers->download_file(event.file_name, event.source_device,
                                   event.event.toVariantMap());
        break;
    case SocketEvent::Action::Attachment:
        // Attachments are only announced here; their content is downloaded on request through the
        // download_attachment_* calls.
        emit attachment_received(event.event.toVariantMap());
        break;
    }
}

// --- The account.

const QString& CloudSync::device_id() const {
    // The reference points into the account, so it is valid as long as this object lives.
    return m_account->device_id();
}

const std::optional<QString>& CloudSync::pending_auth_key() const {
    // The reference points into the account, so it is valid as long as this object lives.
    return m_account->pending_auth_key();
}

QString CloudSync::device_key() {
    // Static, so it can be called without a client.
    return CloudAccount::device_key();
}

void CloudSync::authenticate(const QString& email, const QString& password, bool register_mode) {
    // The result arrives as authenticated. A success that emits signed_in_now also opens the
    // socket.
    m_account->authenticate(email, password, register_mode);
}

void CloudSync::verify_registration(const QString& email, const QString& code) {
    m_account->verify_registration(email, code);
}

void CloudSync::change_password(const QString& current_password, const QString& new_password) {
    m_account->change_password(current_password, new_password);
}

void CloudSync::request_password_reset(const QString& email) {
    m_account->request_password_reset(email);
}

void CloudSync::confirm_password_reset(const QString& email, const QString& code,
                                       const QString& new_password) {
    m_account->confirm_password_reset(email, code, new_password);
}

void CloudSync::logout() {
    // The socket closes through the signed_out connection made in the constructor, not here.
    m_account->logout();
}

void CloudSync::logout_all() {
    // The socket closes through the same signed_out connection as a plain logout.
    m_account->logout_all();
}

void CloudSync::fetch_devices() {
    m_account->fetch_devices();
}

void CloudSync::delete_device(const QString& device_id) {
    m_account->delete_device(device_id);
}

void CloudSync::rename_device(const QString& device_id, const QString& name) {
    m_account->rename_device(device_id, name);
}

void CloudSync::rename_current_device(const QString& name) {
    m_account->rename_current_device(name);
}

void CloudSync::create_pairing() {
    m_account->create_pairing();
}

void CloudSync::fetch_limits() {
    // Any caller can refresh limits; the result arrives as limits_received.
    m_account->fetch_limits();
}

void CloudSync::sync_encryption_key() {
    m_account->sync_encryption_key();
}

void CloudSync::update_setting(const QString& name, bool value) {
    m_account->update_setting(name, value);
}

void CloudSync::report_error(const QString& message) {
    m_account->report_error(message);
}

// --- Downloads.

void CloudSync::download_export() {
    // The file arrives as export_ready with a temporary path.
    m_transfers->download_export();
}

void CloudSync::download_thumbnail(const QString& file_name, const QString& source_device,
                                   const QVariantMap& event) {
    m_transfers->download_thumbnail(file_name, source_device, event);
}

void CloudSync::download_original_for_copy(const QString& file_name) {
    // On failure, copy_file_failed comes as well as operation_error.
    m_transfers->download_original_for_copy(file_name);
}

void CloudSync::download_original_for_save(const QString& file_name) {
    m_transfers->download_original_for_save(file_name);
}

void CloudSync::download_attachment_for_save(const QString& file_name,
                                             const QString& original_name) {
    m_transfers->download_attachment_for_save(file_name, original_name);
}

void CloudSync::download_attachment_for_copy(const QString& file_name,
                                             const QString& original_name) {
    m_transfers->download_attachment_for_copy(file_name, original_name);
}

void CloudSync::download_original_for_multi_copy(const QString& file_name) {
    m_transfers->download_original_for_multi_copy(file_name);
}

// --- The outbox.

void CloudSync::send_text(const QString& text, const QString& html, bool queue_on_failure,
                          const QString& queued_digest) {
    // Outcomes come back as text_sent, operation_error or status changes from the outbox.
    m_outbox->send_text(text, html, queue_on_failure, queued_digest);
}

void CloudSync::send_file(const QString& path, bool queue_on_failure, const QString& queued_digest,
                          const QString& original_name, const QString& category) {
    m_outbox->send_file(path, queue_on_failure, queued_digest, original_name, category);
}

void CloudSync::send_attachment(const QString& path, bool queue_on_failure,
                                const QString& queued_digest, const QString& original_name) {
    m_outbox->send_attachment(path, queue_on_failure, queued_digest, original_name);
}

void CloudSync::retry_outbox() {
    // Also runs from the outbox's repeating timer while signed in.
    m_outbox->retry_outbox();
}

int CloudSync::outbox_retry_interval_ms() const {
    // The interval of that repeating timer, for callers that show when the next retry will run.
    return m_outbox->retry_interval_ms();
}

void CloudSync::drop_queued_texts(const QStringList& texts) {
    m_outbox->drop_queued_texts(texts);
}

qint64 CloudSync::attachment_size_limit() const {
    // The limit is held by the outbox sender, which checks uploads against it.
    return m_outbox->attachment_size_limit();
}

void CloudSync::set_attachment_size_limit(qint64 bytes) {
    m_outbox->set_attachment_size_limit(bytes);
}

// --- History.

void CloudSync::fetch_history() {
    // The same refresh that on_connected triggers after every connection.
    m_history->fetch_history();
}

void CloudSync::fetch_history_page(const QString& server_kind, int offset, int limit) {
    // history_page_finished always follows, with −1 as the count on failure.
    m_history->fetch_history_page(server_kind, offset, limit);
}

void CloudSync::set_favorite(const QString& clip_id, bool favorite,
                             const std::optional<QString>& hotkey) {
    // A missing hotkey goes as null. The answer comes back as favorite_result.
    m_history->set_favorite(clip_id, favorite, hotkey);
}

void CloudSync::delete_clip(const QString& clip_id) {
    m_history->delete_clip(clip_id);
}

void CloudSync::delete_clips(const QString& kind) {
    // The kind string goes to the server as given; it is not checked here.
    m_history->delete_clips(kind);
}

} // namespace quillora
