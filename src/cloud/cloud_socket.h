#pragma once

#include "platform/websocket.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>

class QTimer;

namespace quillora {

class Settings;

// The realtime socket's address for a cloud URL and token: ws:// or wss://
// after the URL's scheme, "/v1/ws?token=…". Invalid when either is unusable
// or the URL would carry the token in the clear to another machine.
QUrl cloud_socket_url(const QString& cloud_url, const QString& token);

// The realtime socket: opened while signed in, reopened after a drop, and
// pinged so that a connection that went silent (a sleeping laptop, a router
// that forgot it) is noticed and replaced. Where the platform's client cannot
// ping (WinHTTP), it sends keep-alive frames at the ping interval instead, and
// a connection whose peer is gone fails there and is replaced the same way.
class CloudSocket : public QObject {
    Q_OBJECT
public:
    static constexpr int RECONNECT_DELAY_MS = 5000;
    static constexpr int PING_INTERVAL_MS = 30000;

    CloudSocket(Settings& settings, QObject* parent = nullptr);
    ~CloudSocket() override;

    // Opens (or reopens) the connection when signed in.
    void open();
    // Closes it for good: no reconnection until the next `open`.
    void close();
    bool is_connected() const;

    // A ping goes out every `ms`; a connection that has not answered the
    // previous one by then is dropped and opened again. Without pings, the
    // next connection's keep-alive interval.
    void set_ping_interval(int ms);

signals:
    void connected();
    // The connection broke; a new attempt follows after RECONNECT_DELAY_MS.
    void reconnecting();
    void message_received(const QString& message);

private:
    // Runs `handler` on this object's thread, unless the connection it
    // belongs to has been replaced or closed by then.
    template <class Handler> void post(Handler handler);
    void drop();
    void schedule_reconnect();
    void on_ping_timer();

    Settings& m_settings;
    std::unique_ptr<platform::WebSocket> m_socket;
    // Counts connections, so that news from an earlier one is told apart.
    std::atomic<quint64> m_generation{0};
    bool m_connected = false;
    QTimer* m_reconnect_timer = nullptr;
    QTimer* m_ping_timer = nullptr;
    bool m_awaiting_pong = false;
};

} // namespace quillora
