// The cloud socket over WinHTTP in asynchronous mode. A handle closed from
// another thread cancels what is pending on it (a blocking receive would not
// return until the peer spoke), so every call is asynchronous and the state
// lives in a Connection that the owner and each open handle keep alive.

#include "platform/websocket.h"
#include "platform/win32/win32_support.h"

#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace quillora::platform {

namespace {

// The parts of a socket URL that WinHTTP takes apart: host and port go to WinHttpConnect, the path
// to WinHttpOpenRequest, and secure selects WINHTTP_FLAG_SECURE.
struct SocketUrl {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path; // with the query
};

bool starts_with_nocase(const std::string& text, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    if (text.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// ws:// or wss://, a host (an IPv6 one in brackets), an optional port and the
// rest as the request target. No user info: it would be sent nowhere.
bool parse_socket_url(const std::string& url, SocketUrl& out) {
    std::size_t rest = 0;
    if (starts_with_nocase(url, "wss://")) {
        out.secure = true;
        rest = 6;
    } else if (starts_with_nocase(url, "ws://")) {
        rest = 5;
    } else {
        return false;
    }
    const std::size_t end = url.find_first_of("/?#", rest);
    // The authority ends at the first /, ? or #. With none, substr takes npos as the count and
    // keeps the rest of the URL.
    const std::string authority = url.substr(rest, end == std::string::npos ? end : end - rest);
    if (authority.empty() || authority.find('@') != std::string::npos)
        return false;
    std::string host = authority;
    std::string port;
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = authority.substr(1, close - 1);
        // Only a colon may follow the bracket. "[::1]x" is refused, while "[::1]:" leaves the port
        // empty, which means the default port.
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return false;
            port = authority.substr(close + 2);
        }
    } else if (const std::size_t colon = authority.find(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty())
        return false;
    unsigned long number = out.secure ? 443 : 80;
    if (!port.empty()) {
        // Five digits at most keeps stoul in range. "99999" passes that test, but the range check
        // below refuses it, as it refuses 0.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        number = std::stoul(port);
        if (number == 0 || number > 65535)
            return false;
    }
    out.port = static_cast<INTERNET_PORT>(number);
    std::string path = end == std::string::npos ? std::string() : url.substr(end);
    if (const std::size_t fragment = path.find('#'); fragment != std::string::npos)
        path.erase(fragment);
    if (path.empty() || path.front() != '/')
        path.insert(0, "/");
    return win32::to_wide(host, out.host) && win32::to_wide(path, out.path);
}

class Connection {
public:
    // The buffer takes one read at a time, so a message longer than its 64 KiB arrives as several
    // fragments that m_message joins.
    Connection(WebSocket::Callbacks* callbacks, const WebSocket::Options& options)
        : m_callbacks(callbacks), m_options(options), m_buffer(64 * 1024) {}

    void ref() { m_refs.fetch_add(1); }
    // The object is deleted when the last reference goes: the owner's, or the one held for the
    // request or socket handle until that handle reports HANDLE_CLOSING.
    void release() {
        if (m_refs.fetch_sub(1) == 1)
            delete this;
    }

    void start(const std::string& url) {
        {
            const std::lock_guard lock(m_mutex);
            begin(url);
        }
        // Once the lock is released, this closes any handles that a failed begin gave up.
        close_pending();
    }

    bool send_text(const std::string& message) {
        bool queued = false;
        {
            const std::lock_guard lock(m_mutex);
            // Only an upgraded socket takes messages. Before the upgrade, or after the end,
            // send_text returns false and nothing is queued.
            if (m_socket && !m_finished) {
                m_outgoing.push_back(message);
                // One send at a time: a later message waits in the queue until the WRITE_COMPLETE
                // of the one before it starts it.
                if (!m_sending)
                    send_next();
                queued = true;
            }
        }
        close_pending();
        return queued;
    }

    // No callback runs once this returns; the handles close behind it.
    void detach(bool handshake) {
        {
            const std::lock_guard lock(m_mutex);
            // Callbacks only run from handle, under this same lock, so clearing the pointer here
            // is what stops them. The pointer targets the owner's member, which may be destroyed
            // once this returns.
            m_callbacks = nullptr;
            // The close frame goes out; the server's answer is not waited for.
            if (handshake && m_socket && !m_finished)
                WinHttpWebSocketShutdown(m_socket, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr,
                                         0);
            m_finished = true;
            teardown();
        }
        close_pending();
    }

    static void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                   DWORD length) {
        auto* self = reinterpret_cast<Connection*>(context);
        if (!self)
            return; // the session and connection handles carry no context
        // This extra reference keeps the object alive through close_pending, even when the
        // HANDLE_CLOSING release below drops a handle's last reference.
        self->ref();
        {
            const std::lock_guard lock(self->m_mutex);
            self->handle(status, info, length);
        }
        self->close_pending();
        if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING)
            self->release(); // the handle's own reference
        self->release();
    }

private:
    void begin(const std::string& url) {
        SocketUrl target;
        if (!parse_socket_url(url, target))
            return fail();
        m_session = WinHttpOpen(L"Quillora", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        if (!m_session)
            return fail();
        // Bounds for the handshake only: the open socket waits for events.
        WinHttpSetTimeouts(m_session, 0, 30000, 30000, 30000);
        // The callback is set on the session, so it also serves the handles opened from it. Only
        // the request and the socket carry this object as their context.
        if (WinHttpSetStatusCallback(m_session, &Connection::on_status,
                                     WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                         WINHTTP_CALLBACK_FLAG_HANDLES,
                                     0) == WINHTTP_INVALID_STATUS_CALLBACK)
            return fail();
        m_connect = WinHttpConnect(m_session, target.host.c_str(), target.port, 0);
        if (!m_connect)
            return fail();
        m_request = WinHttpOpenRequest(m_connect, L"GET", target.path.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       target.secure ? WINHTTP_FLAG_SECURE : 0);
        if (!m_request)
            return fail();
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
        if (!WinHttpSetOption(m_request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
            return fail();
        // The reference is taken only once the context is set. A request handle that closes
        // earlier reports with no context, so no release would match it.
        ref(); // released when the request handle reports that it closes
        // A redirect would carry the token in the query somewhere else.
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(m_request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
        if (!WinHttpSetOption(m_request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
            return fail();
        if (!WinHttpSendRequest(m_request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                WINHTTP_NO_REQUEST_DATA, 0, 0, context))
            return fail();
    }

    void handle(DWORD status, LPVOID info, DWORD length) {
        // After fail or detach, every later event is dropped, including completions for operations
        // that are still pending.
        if (m_finished)
            return;
        switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            if (!WinHttpReceiveResponse(m_request, nullptr))
                fail();
            break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            upgrade();
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            // For a socket handle, a read completion carries a WINHTTP_WEB_SOCKET_STATUS with the
            // byte count and the kind of buffer.
            if (info && length >= sizeof(WINHTTP_WEB_SOCKET_STATUS))
                received(*static_cast<WINHTTP_WEB_SOCKET_STATUS*>(info));
            break;
        case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
            // The front message was the one in flight. It is popped only now so that its bytes
            // stay valid for the whole asynchronous send.
            m_sending = false;
            if (!m_outgoing.empty())
                m_outgoing.pop_front();
            if (!m_outgoing.empty())
                send_next();
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            fail();
            break;
        default:
            break;
        }
    }

    void upgrade() {
        DWORD code = 0;
        DWORD size = sizeof code;
        // Any status other than 101, or a status that cannot be read, ends the connection without
        // an upgrade.
        if (!WinHttpQueryHeaders(m_request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &code, &size,
                                 WINHTTP_NO_HEADER_INDEX) ||
            code != 101)
            return fail();
        m_socket = WinHttpWebSocketCompleteUpgrade(m_request, reinterpret_cast<DWORD_PTR>(this));
        if (!m_socket)
            return fail();
        ref(); // released when the socket handle reports that it closes
        // The request handle is not needed once the socket exists. It is queued for closing, and
        // its HANDLE_CLOSING drops the reference that begin took.
        m_pending_close.push_back(m_request);
        m_request = nullptr;
        // WinHTTP sends no pings of its own making; its keep-alive frames
        // make a connection whose peer is gone fail instead of idling on.
        DWORD interval = static_cast<DWORD>(m_options.keepalive_ms);
        if (interval != 0) {
            // A nonzero interval below 15 seconds is raised, so 5000 becomes 15000. Zero leaves
            // WinHTTP's own setting untouched.
            interval = std::max<DWORD>(interval, 15000);
            WinHttpSetOption(m_socket, WINHTTP_OPTION_WEB_SOCKET_KEEPALIVE_INTERVAL, &interval,
                             sizeof interval);
        }
        if (m_callbacks && m_callbacks->opened)
            m_callbacks->opened();
        // This starts the read loop: each completed text or binary read queues the next one from
        // received.
        receive_next();
    }

    void receive_next() {
        if (m_finished)
            return;
        const DWORD error = WinHttpWebSocketReceive(
            m_socket, m_buffer.data(), static_cast<DWORD>(m_buffer.size()), nullptr, nullptr);
        if (error != ERROR_SUCCESS)
            fail();
    }

    void received(const WINHTTP_WEB_SOCKET_STATUS& status) {
        switch (status.eBufferType) {
        case WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE:
        case WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE:
            // Fragments and final buffers both append. Example with a 100 KiB limit: a 150 KiB
            // message may come as 64, 64 and 22 KiB. After the second fragment m_message holds 128
            // KiB, and the socket closes with the too-big status.
            m_message.append(m_buffer.data(), status.dwBytesTransferred);
            if (m_options.max_message_bytes != 0 &&
                m_message.size() > m_options.max_message_bytes) {
                WinHttpWebSocketShutdown(m_socket, WINHTTP_WEB_SOCKET_MESSAGE_TOO_BIG_CLOSE_STATUS,
                                         nullptr, 0);
                return fail();
            }
            if (status.eBufferType == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE) {
                std::string message;
                message.swap(m_message);
                if (m_callbacks && m_callbacks->text)
                    m_callbacks->text(std::move(message));
            }
            break;
        case WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE:
            // The server ends it: answer its close frame and report the end.
            WinHttpWebSocketShutdown(m_socket, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
            return fail();
        default:
            break; // binary messages carry nothing for this program
        }
        receive_next();
    }

    void send_next() {
        m_sending = true;
        // This reference stays valid while send_text pushes later messages, because adding to the
        // back of a deque moves no element.
        std::string& message = m_outgoing.front();
        const DWORD error =
            WinHttpWebSocketSend(m_socket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                                 message.data(), static_cast<DWORD>(message.size()));
        if (error != ERROR_SUCCESS)
            fail();
    }

    void fail() {
        if (m_finished)
            return;
        // This is set before closed runs, so a send_text that reaches this object from the
        // callback finds it finished and queues nothing.
        m_finished = true;
        if (m_callbacks && m_callbacks->closed)
            m_callbacks->closed();
        teardown();
    }

    // Handles are closed outside the lock: closing one may run its callbacks
    // on another thread, which then wait for the lock.
    void teardown() {
        // Children come before parents (socket, request, connect, session), which is the order
        // close_pending later closes them in.
        for (HINTERNET* handle : {&m_socket, &m_request, &m_connect, &m_session}) {
            if (*handle)
                m_pending_close.push_back(*handle);
            *handle = nullptr;
        }
    }

    void close_pending() {
        std::vector<HINTERNET> handles;
        {
            const std::lock_guard lock(m_mutex);
            // The whole list is taken under the lock, so each handle is closed once even when
            // several threads call this.
            handles.swap(m_pending_close);
        }
        for (HINTERNET handle : handles)
            WinHttpCloseHandle(handle);
    }

    std::atomic<int> m_refs{1}; // the owner's
    // The mutex is recursive because a status callback may run on a thread that already holds it,
    // inside one of the calls made under it.
    std::recursive_mutex m_mutex;
    WebSocket::Callbacks* m_callbacks;
    WebSocket::Options m_options;
    HINTERNET m_session = nullptr;
    HINTERNET m_connect = nullptr;
    HINTERNET m_request = nullptr;
    HINTERNET m_socket = nullptr;
    std::vector<HINTERNET> m_pending_close;
    bool m_finished = false;
    std::vector<char> m_buffer;
    std::string m_message;
    std::deque<std::string> m_outgoing; // the front one is on its way
    // This is true from WinHttpWebSocketSend until its WRITE_COMPLETE. send_text starts a send
    // only when it is false.
    bool m_sending = false;
};

// The owner's side of a Connection. It holds the owner's reference and the callbacks that the
// Connection points at, and drops both only through end.
class WinHttpWebSocket final : public WebSocket {
public:
    explicit WinHttpWebSocket(Callbacks callbacks) : m_callbacks(std::move(callbacks)) {}
    ~WinHttpWebSocket() override { abort(); }

    void open(const std::string& url, const Options& options) override {
        abort();
        m_connection = new Connection(&m_callbacks, options);
        m_connection->start(url);
    }

    bool send_text(const std::string& message) override {
        return m_connection && m_connection->send_text(message);
    }

    void close() override { end(true); }
    void abort() override { end(false); }
    // No ping is sent from here. Liveness rests on the keep-alive interval set after the upgrade.
    bool ping() override { return false; }

private:
    void end(bool handshake) {
        if (!m_connection)
            return;
        m_connection->detach(handshake);
        // This drops only the owner's reference. The Connection lives on until its handles report
        // closing, but m_callbacks is already cut off from it.
        m_connection->release();
        m_connection = nullptr;
    }

    Callbacks m_callbacks;
    Connection* m_connection = nullptr;
};

} // namespace

std::unique_ptr<WebSocket> create_winhttp_websocket(WebSocket::Callbacks callbacks) {
    return std::make_unique<WinHttpWebSocket>(std::move(callbacks));
}

} // namespace quillora::platform
