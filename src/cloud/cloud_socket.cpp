#include "cloud/cloud_socket.h"

#include "cloud/cloud_transport.h"
#include "config/settings.h"

#include <QTimer>
#include <QWebSocket>

namespace quillora {

QUrl cloud_socket_url(const QString& cloud_url, const QString& token) {
    if (!usable_token(token) || cloud_url.isEmpty())
        return {};
    const QUrl base(cloud_url, QUrl::StrictMode);
    // The token rides in the query: only over TLS, or to this machine.
    if (!acceptable_cloud_url(base))
        return {};
    QUrl url = base;
    url.setScheme(base.scheme().toLower() == QLatin1String("https") ? QStringLiteral("wss")
                                                                    : QStringLiteral("ws"));
    url.setPath(base.path() + QStringLiteral("/v1/ws"));
    // Unreserved characters (all a real token has) pass unchanged.
    url.setQuery(QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(token)),
                 QUrl::StrictMode);
    return url;
}

CloudSocket::CloudSocket(Settings& settings, QObject* parent)
    : QObject(parent), m_settings(settings),
      m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this)),
      m_reconnect_timer(new QTimer(this)), m_ping_timer(new QTimer(this)) {
    m_socket->setMaxAllowedIncomingMessageSize(CloudRequest::MAX_JSON_REPLY_BYTES);
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
        m_awaiting_pong = false;
        emit message_received(message);
    });
    connect(m_socket, &QWebSocket::pong, this, [this] { m_awaiting_pong = false; });
    connect(m_socket, &QWebSocket::connected, this, [this] {
        m_awaiting_pong = false;
        m_ping_timer->start();
        emit connected();
    });
    connect(m_socket, &QWebSocket::disconnected, this, &CloudSocket::schedule_reconnect);
    // A refused connection reports only an error, never "disconnected".
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            schedule_reconnect();
    });

    m_reconnect_timer->setObjectName(QStringLiteral("reconnectTimer"));
    m_reconnect_timer->setSingleShot(true);
    m_reconnect_timer->setInterval(RECONNECT_DELAY_MS);
    connect(m_reconnect_timer, &QTimer::timeout, this, &CloudSocket::open);

    m_ping_timer->setObjectName(QStringLiteral("pingTimer"));
    m_ping_timer->setInterval(PING_INTERVAL_MS);
    connect(m_ping_timer, &QTimer::timeout, this, &CloudSocket::on_ping_timer);
}

CloudSocket::~CloudSocket() {
    m_reconnect_timer->stop();
    m_ping_timer->stop();
    m_socket->disconnect(this);
}

void CloudSocket::set_ping_interval(int ms) {
    m_ping_timer->setInterval(ms);
}

bool CloudSocket::is_connected() const {
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void CloudSocket::open() {
    const QUrl url = cloud_socket_url(m_settings.cloud_url, m_settings.cloud_token);
    if (!url.isValid())
        return;
    m_reconnect_timer->stop();
    m_ping_timer->stop();
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        // Replaced by the new connection, so its end must not schedule another one.
        const QSignalBlocker blocker(m_socket);
        m_socket->abort();
    }
    m_socket->open(url);
}

void CloudSocket::close() {
    m_reconnect_timer->stop();
    m_ping_timer->stop();
    const QSignalBlocker blocker(m_socket);
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->close();
    else
        m_socket->abort();
}

void CloudSocket::schedule_reconnect() {
    m_ping_timer->stop();
    // One failure can be reported both as an error and as a disconnection.
    if (m_settings.cloud_token.isEmpty() || m_reconnect_timer->isActive())
        return;
    emit reconnecting();
    m_reconnect_timer->start();
}

void CloudSocket::on_ping_timer() {
    if (!is_connected())
        return;
    if (m_awaiting_pong) {
        // Half-open: the peer is gone without a word. A closing handshake
        // would wait for it too, so the connection is dropped at once.
        {
            const QSignalBlocker blocker(m_socket);
            m_socket->abort();
        }
        schedule_reconnect();
        return;
    }
    m_awaiting_pong = true;
    m_socket->ping();
}

} // namespace quillora
