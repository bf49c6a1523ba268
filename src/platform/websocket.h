#pragma once

// A client WebSocket that carries text messages: the cloud's realtime socket.
// Plain C++ like the rest of the platform layer. Windows speaks through
// WinHTTP (TLS by schannel); elsewhere the cloud side brings a Qt one.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quillora::platform {

class WebSocket {
public:
    // Callbacks may run on a thread of the implementation's own, so they only
    // hand the news over to the owner's thread. One connection reports
    // `opened` at most once and `closed` exactly once: after a failed attempt,
    // a drop, or the peer's closing handshake.
    struct Callbacks {
        std::function<void()> opened;
        std::function<void(std::string message)> text; // one whole message, UTF-8
        std::function<void()> pong;                    // the answer to `ping`
        std::function<void()> closed;
    };

    struct Options {
        // A longer incoming message closes the connection (0: no limit).
        std::size_t max_message_bytes = 0;
        // Where the client cannot ping, the implementation keeps an idle
        // connection checked this often itself (0: its own default).
        int keepalive_ms = 0;
    };

    virtual ~WebSocket() = default;

    // Connects to a ws:// or wss:// URL. A connection still in place is
    // dropped first, without a callback for it.
    virtual void open(const std::string& url, const Options& options) = 0;
    // Queues a text message; false when no connection is open.
    virtual bool send_text(const std::string& message) = 0;
    // Closing handshake when open. No callback runs once these return.
    virtual void close() = 0;
    virtual void abort() = 0;
    // Sends a ping; false where the client has no such call (WinHTTP answers
    // the server's pings but sends none of its own: `keepalive_ms` then).
    virtual bool ping() = 0;
};

#ifdef _WIN32
// WinHTTP's WebSocket calls, driven asynchronously: callbacks come from
// WinHTTP's worker threads. Destroying it waits until none is running.
std::unique_ptr<WebSocket> create_winhttp_websocket(WebSocket::Callbacks callbacks);
#endif

} // namespace quillora::platform
