// The realtime socket's messages: clip events and the account's changes.

#include "cloud/cloud_replies.h"
#include "cloud/cloud_socket.h"
#include "cloud/cloud_sync.h"
#include "config/settings.h"

namespace quillora {

namespace {

const char* const CLOUD_CONNECTED = "Облако подключено";

} // namespace

QUrl CloudSync::_socket_url(const QString& cloud_url, const QString& token) {
    return cloud_socket_url(cloud_url, token);
}

void CloudSync::connect_socket() {
    m_socket->open();
}

void CloudSync::_on_connected() {
    emit status_changed(QString::fromUtf8(CLOUD_CONNECTED));
    fetch_limits();
    // Clips made while this device was away are not replayed on the socket.
    fetch_history();
}

void CloudSync::_on_socket_message(const QString& message) {
    // A closing socket can still deliver after sign-out.
    if (!_signed_in())
        return;
    const SocketEvent event = read_socket_event(message, m_settings.cloud_token, m_device_id);
    switch (event.action) {
    case SocketEvent::Action::Ignore:
        break;
    case SocketEvent::Action::ClipDeleted:
        emit clip_deleted(event.clip_id);
        break;
    case SocketEvent::Action::ClipsDeleted:
        emit clips_deleted(event.event.toVariantMap());
        break;
    case SocketEvent::Action::AccountUpdated:
        fetch_limits();
        break;
    case SocketEvent::Action::FavoriteUpdated:
        emit favorite_updated(event.clip_id, event.favorite, event.favorite_hotkey);
        break;
    case SocketEvent::Action::Text:
        emit text_received(event.text, event.source_device, event.event.toVariantMap());
        break;
    case SocketEvent::Action::File:
        _download_file(event.file_name, event.source_device, event.event.toVariantMap());
        break;
    case SocketEvent::Action::Attachment:
        emit attachment_received(event.event.toVariantMap());
        break;
    }
}

} // namespace quillora
