// The realtime socket's messages: clip events and the account's changes.

#include "cloud/clip_crypto.h"
#include "cloud/cloud_socket.h"
#include "cloud/cloud_sync.h"
#include "config/settings.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quillora {

namespace {

const char* const UNKNOWN_DEVICE = "Неизвестное устройство";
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
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    if (!document.isObject())
        return;
    QJsonObject event = document.object();
    decrypt_clip(m_settings.cloud_token, event);

    // This device's own changes come back too; they are already applied here.
    if (json_text(event.value(QLatin1String("source_device_id"))) == m_device_id)
        return;

    const QString type = event.value(QLatin1String("type")).toString();
    if (type == QLatin1String("clip_deleted")) {
        emit clip_deleted(json_text(event.value(QLatin1String("id"))));
        return;
    }
    if (type == QLatin1String("clips_deleted")) {
        emit clips_deleted(event.toVariantMap());
        return;
    }
    if (type == QLatin1String("account_updated")) {
        fetch_limits();
        return;
    }
    if (type == QLatin1String("favorite_updated")) {
        const QString id = json_text(event.value(QLatin1String("id")));
        const QJsonValue favorite = event.value(QLatin1String("is_favorite"));
        if (!id.isEmpty() && favorite.isBool())
            emit favorite_updated(id, favorite.toBool(),
                                  event.value(QLatin1String("favorite_hotkey")).toString());
        return;
    }

    QString source = event.value(QLatin1String("source_device_name")).toString();
    if (source.isEmpty())
        source = QString::fromUtf8(UNKNOWN_DEVICE);
    const QString kind = event.value(QLatin1String("kind")).toString();
    const QString file_name = event.value(QLatin1String("file_name")).toString();
    if (kind == QLatin1String("text")) {
        const QString text = event.value(QLatin1String("text")).toString();
        if (!text.isEmpty())
            emit text_received(text, source, event.toVariantMap());
    } else if (kind == QLatin1String("file")) {
        if (!file_name.isEmpty())
            _download_file(file_name, source, event.toVariantMap());
    } else if (kind == QLatin1String("attachment")) {
        if (!file_name.isEmpty())
            emit attachment_received(event.toVariantMap());
    }
}

} // namespace quillora
