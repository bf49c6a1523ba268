#include "cloud/cloud_socket.h"

#include "cloud/cloud_transport.h"
#include "config/settings.h"

#include <QThread>
#include <QTimer>

#ifndef _WIN32
#include <QWebSocket>
#endif

namespace quillora {

namespace {

#ifndef _WIN32
// The socket over Qt WebSockets where the platform layer has none of its
// own. Used on the GUI thread; callbacks run there.
class QtWebSocket final : public platform::WebSocket {
public:
    explicit QtWebSocket(Callbacks callbacks)
        : m_callbacks(std::move(callbacks)),
          m_socket(QString(), QWebSocketProtocol::VersionLatest) {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket,
                         [this](const QString& message) {
                             if (m_callbacks.text)
                                 m_callbacks.text(message.toStdString());
                         });
        QObject::connect(&m_socket, &QWebSocket::pong, &m_socket, [this] {
            if (m_callbacks.pong)
                m_callbacks.pong();
        });
        QObject::connect(&m_socket, &QWebSocket::connected, &m_socket, [this] {
            if (m_callbacks.opened)
                m_callbacks.opened();
        });
        QObject::connect(&m_socket, &QWebSocket::disconnected, &m_socket,
                         [this] { report_closed(); });
        // A refused connection reports only an error, never "disconnected".
        QObject::connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         &m_socket, [this] {
                             if (m_socket.state() == QAbstractSocket::UnconnectedState)
                                 report_closed();
                         });
    }

    ~QtWebSocket() override { m_socket.disconnect(); }

    void open(const std::string& url, const Options& options) override {
        abort();
        m_closed_reported = false;
        m_socket.setMaxAllowedIncomingMessageSize(options.max_message_bytes
                                                      ? options.max_message_bytes
                                                      : QWebSocket::maxIncomingMessageSize());
        m_socket.open(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    }

    bool send_text(const std::string& message) override {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return false;
        m_socket.sendTextMessage(QString::fromStdString(message));
        return true;
    }

    void close() override {
        const QSignalBlocker blocker(m_socket);
        if (m_socket.state() == QAbstractSocket::ConnectedState)
            m_socket.close();
        else
            m_socket.abort();
    }

    void abort() override {
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return;
        // Replaced or given up, so its end must not be reported.
        const QSignalBlocker blocker(m_socket);
        m_socket.abort();
    }

    bool ping() override {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return false;
        m_socket.ping();
        return true;
    }

private:
    // One failure can be reported both as an error and as a disconnection.
    void report_closed() {
        if (m_closed_reported)
            return;
        m_closed_reported = true;
        if (m_callbacks.closed)
            m_callbacks.closed();
    }

    Callbacks m_callbacks;
    QWebSocket m_socket;
    bool m_closed_reported = false;
};

#endif

} // namespace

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
    : QObject(parent), m_settings(settings), m_reconnect_timer(new QTimer(this)),
      m_ping_timer(new QTimer(this)) {
    platform::WebSocket::Callbacks callbacks;
    callbacks.text = [this](std::string message) {
        post([this, text = QString::fromStdString(message)] {
            m_awaiting_pong = false;
            emit message_received(text);
        });
    };
    callbacks.pong = [this] { post([this] { m_awaiting_pong = false; }); };
    callbacks.opened = [this] {
        post([this] {
            m_connected = true;
            m_awaiting_pong = false;
            m_ping_timer->start();
            emit connected();
        });
    };
    callbacks.closed = [this] {
        post([this] {
            m_connected = false;
            schedule_reconnect();
        });
    };
#ifdef _WIN32
    m_socket = platform::create_winhttp_websocket(std::move(callbacks));
#else
    m_socket = std::make_unique<QtWebSocket>(std::move(callbacks));
#endif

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
    // Waits for a callback still running, which may post to this object.
    m_socket.reset();
}

template <class Handler> void CloudSocket::post(Handler handler) {
    // Qt's socket reports on this thread, from its own signals: at once.
    if (QThread::currentThread() == thread()) {
        handler();
        return;
    }
    // Read on the callback's thread: the connection the news is about.
    const quint64 generation = m_generation.load();
    QMetaObject::invokeMethod(
        this,
        [this, generation, handler = std::move(handler)] {
            if (generation == m_generation.load())
                handler();
        },
        Qt::QueuedConnection);
}

void CloudSocket::set_ping_interval(int ms) {
    m_ping_timer->setInterval(ms);
}

bool CloudSocket::is_connected() const {
    return m_connected;
}

void CloudSocket::open() {
    const QUrl url = cloud_socket_url(m_settings.cloud_url, m_settings.cloud_token);
    if (!url.isValid())
        return;
    m_reconnect_timer->stop();
    // Replaced by the new connection, so its end must not schedule another one.
    drop();
    platform::WebSocket::Options options;
    options.max_message_bytes = CloudRequest::MAX_JSON_REPLY_BYTES;
    options.keepalive_ms = m_ping_timer->interval();
    m_socket->open(url.toString(QUrl::FullyEncoded).toStdString(), options);
}

void CloudSocket::close() {
    m_reconnect_timer->stop();
    m_ping_timer->stop();
    m_socket->close();
    ++m_generation;
    m_connected = false;
}

// Ends the connection in place at once, with no news of it afterwards.
void CloudSocket::drop() {
    m_ping_timer->stop();
    m_socket->abort();
    ++m_generation;
    m_connected = false;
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
        drop();
        schedule_reconnect();
        return;
    }
    // Where the client cannot ping, its keep-alive frames watch the connection.
    if (m_socket->ping())
        m_awaiting_pong = true;
}

} // namespace quillora
