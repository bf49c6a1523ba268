#include "server.h"

#include "http_head.h"
#include "json.h"
#include "metrics.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace qs {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
namespace fs = std::filesystem;

namespace {

constexpr auto READ_TIMEOUT = std::chrono::seconds(60);
constexpr std::size_t HEADER_LIMIT = 16 * 1024;
constexpr std::size_t MAX_QUEUED_EVENTS = 4096;
// Room for several of the largest texts; a socket holding more than this
// unread is a reader that stopped, and its device fetches history on return.
constexpr std::size_t MAX_QUEUED_BYTES = 8 * 1024 * 1024;
// Previews, exports and password hashing waiting for a thread, per thread.
constexpr std::size_t HEAVY_WAITING_PER_THREAD = 32;
constexpr auto ACCEPT_BACKOFF_FIRST = std::chrono::milliseconds(10);
constexpr auto ACCEPT_BACKOFF_LAST = std::chrono::seconds(1);
constexpr std::size_t MAX_SOCKET_MESSAGE = 64 * 1024;
constexpr const char* SERVER_NAME = "quillora-server";

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <class Stream> constexpr bool is_tls = std::is_same_v<Stream, TlsStream>;

// Counts open connections, in total and per peer address. A slot is held by
// the connection's session (HTTP, then its socket) and given back when the
// session ends.
class ConnectionLimits : public std::enable_shared_from_this<ConnectionLimits> {
public:
    ConnectionLimits(std::size_t total, std::size_t per_address)
        : m_total_cap(total), m_address_cap(per_address) {}

    // A slot for a new connection from `address`, or null when either limit is reached.
    std::shared_ptr<void> admit(const std::string& address) {
        const std::lock_guard lock(m_mutex);
        if (m_total >= m_total_cap)
            return nullptr;
        if (m_address_cap != 0) {
            std::size_t& from = m_by_address[address];
            if (from >= m_address_cap)
                return nullptr;
            ++from;
        }
        ++m_total;
        // Any non-null pointer will do; the deleter only gives the slot back.
        return std::shared_ptr<void>(
            this, [self = shared_from_this(), address](void*) { self->release(address); });
    }

private:
    void release(const std::string& address) {
        const std::lock_guard lock(m_mutex);
        --m_total;
        if (m_address_cap == 0)
            return;
        const auto it = m_by_address.find(address);
        if (it != m_by_address.end() && --it->second == 0)
            m_by_address.erase(it);
    }

    const std::size_t m_total_cap;
    const std::size_t m_address_cap;
    std::mutex m_mutex;
    std::size_t m_total = 0;
    std::map<std::string, std::size_t> m_by_address;
};

// Where handlers run: most on `light`; password hashing, previews and
// exports on `heavy`, so that a flood of them delays only each other. The
// heavy queue is bounded; past it a request is answered 503 at once.
struct Workers {
    net::thread_pool& light;
    net::thread_pool& heavy;
    std::size_t heavy_cap;
    std::atomic<std::size_t> heavy_pending{0};
};

template <class Stream>
class WsSession final : public SocketSink, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(Stream&& stream, Hub& hub, Auth auth, std::shared_ptr<void> slot)
        : m_ws(std::move(stream)), m_hub(hub), m_user(auth.user.id), m_grant(auth.grant()),
          m_slot(std::move(slot)) {}

    ~WsSession() override { m_hub.remove(m_user, this); }

    void run(http::request<http::empty_body> request) {
        beast::get_lowest_layer(m_ws).expires_never();
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        m_ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, SERVER_NAME); }));
        m_ws.read_message_max(MAX_SOCKET_MESSAGE);
        // In the hub before the handshake ends: a client may post the moment
        // it sees its socket open, and that event waits in the queue until
        // the socket can carry it rather than being missed.
        m_hub.add(m_grant, this->shared_from_this());
        m_ws.async_accept(
            request, beast::bind_front_handler(&WsSession::on_accept, this->shared_from_this()));
    }

    void send(std::shared_ptr<const std::string> message) override {
        net::post(m_ws.get_executor(), [self = this->shared_from_this(), message] {
            if (self->m_closing)
                return;
            // A reader that stopped reading is cut off rather than buffered without end.
            if (self->m_queue.size() >= MAX_QUEUED_EVENTS ||
                self->m_queued_bytes + message->size() > MAX_QUEUED_BYTES) {
                self->do_close();
                return;
            }
            self->m_queued_bytes += message->size();
            self->m_queue.push_back(message);
            if (self->m_accepted && self->m_queue.size() == 1)
                self->do_write();
        });
    }

    void close() override {
        net::post(m_ws.get_executor(), [self = this->shared_from_this()] { self->do_close(); });
    }

private:
    void on_accept(beast::error_code ec) {
        if (ec) {
            m_hub.remove(m_user, this);
            return;
        }
        m_accepted = true;
        if (m_closing) {
            m_queue.clear();
            m_queued_bytes = 0;
            start_close();
            return;
        }
        if (!m_queue.empty())
            do_write();
        do_read();
    }

    // Clients have nothing to say on this socket: what they send is read into
    // a few bytes kept in the session and dropped, so an idle socket holds no
    // read buffer of its own (pings and closes are the stream's own business).
    void do_read() {
        m_ws.async_read_some(
            net::buffer(m_discard),
            beast::bind_front_handler(&WsSession::on_read, this->shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec) {
            m_hub.remove(m_user, this);
            return;
        }
        do_read();
    }

    void do_write() {
        m_ws.text(true);
        m_ws.async_write(net::buffer(*m_queue.front()),
                         beast::bind_front_handler(&WsSession::on_write, this->shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t) {
        if (ec) {
            m_queue.clear();
            m_queued_bytes = 0;
            return;
        }
        m_queued_bytes -= m_queue.front()->size();
        m_queue.pop_front();
        if (!m_queue.empty() && !m_closing)
            do_write();
        else if (m_closing && m_queue.empty())
            start_close();
    }

    void do_close() {
        if (m_closing)
            return;
        m_closing = true;
        m_hub.remove(m_user, this);
        if (!m_accepted)
            return; // closed as soon as the handshake ends
        if (m_queue.empty())
            start_close();
        else {
            m_queue.erase(std::next(m_queue.begin()),
                          m_queue.end()); // let the running write finish
            m_queued_bytes = m_queue.front()->size();
        }
    }

    void start_close() {
        m_ws.async_close(websocket::close_code::policy_error,
                         [self = this->shared_from_this()](beast::error_code) {});
    }

    websocket::stream<Stream> m_ws;
    Hub& m_hub;
    std::int64_t m_user;
    SocketGrant m_grant; // the socket closes when its token no longer holds
    std::array<char, 64> m_discard;
    // A list, since an empty deque holds a block of its own: most sockets
    // wait idle with nothing queued.
    std::list<std::shared_ptr<const std::string>> m_queue;
    std::size_t m_queued_bytes = 0;
    std::shared_ptr<void> m_slot;
    bool m_accepted = false;
    bool m_closing = false;
};

// Set once by run_server before any session starts.
ServerOptions g_options;

// "2026-12-16T22:50:01Z 127.0.0.1 GET /v1/clips 200 3ms": the path only,
// never the query (the socket's token rides there).
void log_access(const std::string& remote, const std::string& method, const std::string& path,
                int status, std::chrono::steady_clock::time_point started) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    metrics().observe_request(method, path, status, std::chrono::duration<double>(elapsed).count());
    if (!g_options.access_log)
        return;
    static std::mutex mutex;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string clean_path;
    for (const char ch : path.substr(0, 512))
        clean_path += (ch < 0x20 || ch == 0x7f || ch == ' ') ? '_' : ch;
    const std::lock_guard lock(mutex);
    std::cout << stamp << ' ' << remote << ' ' << method << ' ' << clean_path << ' ' << status
              << ' ' << ms << "ms\n"
              << std::flush;
}

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    template <class... Args>
    HttpSession(Api& api, Hub& hub, Workers& workers, std::string remote,
                std::shared_ptr<void> slot, Args&&... args)
        : m_stream(std::forward<Args>(args)...), m_api(api), m_hub(hub), m_workers(workers),
          m_remote(std::move(remote)), m_slot(std::move(slot)) {}

    ~HttpSession() { drop_body_file(); }

    void run() {
        if constexpr (is_tls<Stream>) {
            beast::get_lowest_layer(m_stream).expires_after(header_timeout());
            m_stream.async_handshake(ssl::stream_base::server,
                                     [self = this->shared_from_this()](beast::error_code ec) {
                                         if (!ec)
                                             self->do_read();
                                     });
        } else {
            net::dispatch(
                m_stream.get_executor(),
                beast::bind_front_handler(&HttpSession::do_read, this->shared_from_this()));
        }
    }

private:
    void do_read() {
        m_head.emplace();
        m_head->header_limit(HEADER_LIMIT);
        // Body limits depend on the endpoint and are set once the header is known.
        m_head->body_limit(boost::none);
        m_request = HttpRequest{};
        // One deadline for the idle wait and the whole header: a header sent
        // a byte at a time does not hold the connection any longer.
        beast::get_lowest_layer(m_stream).expires_after(header_timeout());
        http::async_read_header(
            m_stream, m_buffer, *m_head,
            beast::bind_front_handler(&HttpSession::on_header, this->shared_from_this()));
    }

    void on_header(beast::error_code ec, std::size_t) {
        if (ec) {
            if (ec == http::error::header_limit)
                return reply_and_close(431, "Слишком большие заголовки");
            return shutdown();
        }
        m_started = std::chrono::steady_clock::now();
        const auto& req = m_head->get();
        m_request = request_from_head(req, m_head->content_length(), m_remote);
        HttpRequest& r = m_request;
        m_keep_alive = req.keep_alive();

        if (websocket::is_upgrade(req)) {
            if (r.path != "/v1/ws")
                return reply_and_close(404, "Не найдено");
            const auto token = r.query.find("token");
            std::optional<Auth> auth;
            try {
                if (token != r.query.end())
                    auth = m_api.authorize_token(token->second);
            } catch (const StoreUnavailable&) {
                return reply_and_close(503, "Сервер временно недоступен, повторите позже");
            }
            if (!auth)
                return reply_and_close(401, "Требуется вход в аккаунт");
            if (m_hub.count(auth->user.id) >= g_options.max_sockets_per_account)
                return reply_and_close(429, "Слишком много подключений к аккаунту");
            log_access(m_remote, r.method, r.path, 101, m_started);
            std::make_shared<WsSession<Stream>>(std::move(m_stream), m_hub, std::move(*auth),
                                                std::move(m_slot))
                ->run(m_head->release());
            return;
        }

        if (Api::is_upload(r.method, r.path)) {
            // Refused before a byte of the body is read, and the connection
            // is closed so the rest of it is never read either.
            try {
                if (auto refusal = m_api.admit_upload(r))
                    return send(std::move(*refusal), true);
            } catch (const StoreUnavailable&) {
                return reply_and_close(503, "Сервер временно недоступен, повторите позже");
            }
            m_upload.emplace(std::move(*m_head));
            m_upload->body_limit(static_cast<std::uint64_t>(m_api.upload_body_limit()));
            r.body_file = m_api.files().temp_path();
            beast::error_code open_ec;
            m_upload->get().body().open(r.body_file.c_str(), beast::file_mode::write, open_ec);
            if (open_ec) {
                r.body_file.clear();
                return reply_and_close(500, "Внутренняя ошибка сервера");
            }
            start_body();
            return after_continue([self = this->shared_from_this()] { self->read_upload(); });
        }

        const auto limit = static_cast<std::uint64_t>(m_api.json_body_limit());
        if (r.content_length > m_api.json_body_limit())
            return reply_and_close(413, "Слишком большой запрос");
        m_small.emplace(std::move(*m_head));
        m_small->body_limit(limit);
        start_body();
        after_continue([self = this->shared_from_this()] { self->read_small(); });
    }

    // A client that sent "Expect: 100-continue" waits for this before the body.
    void after_continue(std::function<void()> next) {
        const auto& fields = m_small ? m_small->get().base() : m_upload->get().base();
        if (!beast::iequals(fields[http::field::expect], "100-continue"))
            return next();
        auto interim =
            std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
        beast::get_lowest_layer(m_stream).expires_after(READ_TIMEOUT);
        http::async_write(m_stream, *interim,
                          [self = this->shared_from_this(), interim,
                           next = std::move(next)](beast::error_code ec, std::size_t) {
                              if (ec)
                                  return self->shutdown();
                              next();
                          });
    }

    void start_body() {
        m_body_started = std::chrono::steady_clock::now();
        m_body_received = 0;
    }

    // Before each step of a body: the step may idle for READ_TIMEOUT at
    // most, and the body as a whole must keep to its deadline, which grows
    // with the bytes received.
    void arm_body_deadline(std::size_t received) {
        m_body_received += received;
        const auto earned = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(m_body_received) /
                                          static_cast<double>(g_options.body_min_rate)));
        const auto deadline =
            m_body_started + std::chrono::seconds(g_options.body_timeout_seconds) + earned;
        beast::get_lowest_layer(m_stream).expires_at(
            std::min(deadline, std::chrono::steady_clock::now() + READ_TIMEOUT));
    }

    void read_small(std::size_t received = 0) {
        if (m_small->is_done()) { // no body, or all of it came with the header
            m_request.body = std::move(m_small->get().body());
            m_small.reset();
            return dispatch();
        }
        arm_body_deadline(received);
        http::async_read_some(
            m_stream, m_buffer, *m_small,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t got) {
                if (ec == http::error::body_limit)
                    return self->reply_and_close(413, "Слишком большой запрос");
                if (ec)
                    return self->shutdown();
                self->read_small(got);
            });
    }

    // The body arrives in steps straight into the file.
    void read_upload(std::size_t received = 0) {
        if (m_upload->is_done()) {
            m_upload->get().body().close();
            m_upload.reset();
            return dispatch();
        }
        arm_body_deadline(received);
        http::async_read_some(
            m_stream, m_buffer, *m_upload,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t got) {
                if (ec == http::error::body_limit) {
                    self->drop_body_file();
                    return self->reply_and_close(413, "Файл больше 100 МБ");
                }
                // The body's file could not grow: the disk is full.
                if (ec.category() == boost::system::system_category() && no_space(ec.value())) {
                    self->drop_body_file();
                    return self->reply_and_close(
                        507, "На сервере закончилось место для хранения, повторите позже");
                }
                if (ec) {
                    self->drop_body_file();
                    return self->shutdown();
                }
                self->read_upload(got);
            });
    }

    void drop_body_file() {
        if (m_upload)
            m_upload.reset(); // closes the file
        if (!m_request.body_file.empty()) {
            std::error_code ec;
            fs::remove(m_request.body_file, ec);
            m_request.body_file.clear();
        }
    }

    // Handlers run on the worker pools so that the network threads keep
    // every socket moving.
    void dispatch() {
        const bool heavy = Api::is_heavy(m_request.method, m_request.path);
        if (heavy && ++m_workers.heavy_pending > m_workers.heavy_cap) {
            --m_workers.heavy_pending;
            drop_body_file();
            return reply_and_close(503, "Сервер перегружен, повторите позже");
        }
        auto job = [self = this->shared_from_this(), heavy] {
            HttpResponse response = self->m_api.handle(self->m_request);
            if (heavy)
                --self->m_workers.heavy_pending;
            net::post(self->m_stream.get_executor(),
                      [self, response = std::move(response)]() mutable {
                          self->drop_body_file();
                          self->send(std::move(response), !self->m_keep_alive);
                      });
        };
        if (heavy)
            net::post(m_workers.heavy, std::move(job));
        else
            net::post(m_workers.light, std::move(job));
    }

    static std::chrono::seconds header_timeout() {
        return std::chrono::seconds(g_options.header_timeout_seconds);
    }

    void reply_and_close(int status, const char* detail) {
        HttpResponse r;
        r.status = status;
        r.body = json::serialize(json::object{{"detail", detail}});
        send(std::move(r), true);
    }

    void send(HttpResponse response, bool close) {
        m_close = close;
        log_access(m_remote, m_request.method.empty() ? "-" : m_request.method,
                   m_request.path.empty() ? "-" : m_request.path, response.status, m_started);
        beast::get_lowest_layer(m_stream).expires_after(READ_TIMEOUT);
        const auto status = static_cast<http::status>(response.status);
        if (!response.file.empty()) {
            http::response<http::file_body> res{status, 11};
            beast::error_code ec;
            res.body().open(response.file.c_str(), beast::file_mode::scan, ec);
            if (response.remove_file_after) {
                std::error_code rm; // the open handle keeps the bytes readable
                fs::remove(response.file, rm);
            }
            if (ec)
                return reply_and_close(404, "Файл не найден");
            // A large download gets its time as an upload does: the minute
            // plus a second for every `body_min_rate` bytes, so a 100 MB file
            // is not cut off on a slow line and a stalled reader still ends.
            const auto earned = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(static_cast<double>(res.body().size()) /
                                              static_cast<double>(g_options.body_min_rate)));
            beast::get_lowest_layer(m_stream).expires_after(READ_TIMEOUT + earned);
            if (m_request.method == "HEAD")
                return write_head(status, res.body().size(), response);
            finish_headers(res, response);
            res.prepare_payload();
            return write(http::message_generator(std::move(res)));
        }
        if (m_request.method == "HEAD")
            return write_head(status, response.body.size(), response);
        http::response<http::string_body> res{status, 11};
        res.body() = std::move(response.body);
        finish_headers(res, response);
        res.prepare_payload();
        write(http::message_generator(std::move(res)));
    }

    // The reply to HEAD: the length of the body a GET would get, and no body.
    void write_head(http::status status, std::uint64_t size, const HttpResponse& response) {
        http::response<http::empty_body> res{status, 11};
        finish_headers(res, response);
        if (status != http::status::not_modified)
            res.content_length(size);
        write(http::message_generator(std::move(res)));
    }

    template <class Response> void finish_headers(Response& res, const HttpResponse& response) {
        res.set(http::field::server, SERVER_NAME);
        res.set(http::field::content_type, response.content_type);
        res.set(http::field::cache_control, "no-store");
        for (const auto& [name, value] : response.headers)
            res.set(name, value);
        res.keep_alive(!m_close);
    }

    void write(http::message_generator message) {
        beast::async_write(m_stream, std::move(message),
                           [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                               if (ec || self->m_close)
                                   return self->shutdown();
                               self->do_read();
                           });
    }

    void shutdown() {
        if constexpr (is_tls<Stream>) {
            beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(5));
            m_stream.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        } else {
            beast::error_code ec;
            m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            // Unread body bytes would turn the close into a reset that can
            // destroy the reply in flight; swallow them for a moment instead.
            m_stream.expires_after(std::chrono::seconds(3));
            drain();
        }
    }

    void drain() {
        m_stream.async_read_some(net::buffer(m_drain), [self = this->shared_from_this()](
                                                           beast::error_code ec, std::size_t) {
            if (!ec)
                self->drain();
        });
    }

    Stream m_stream;
    Api& m_api;
    Hub& m_hub;
    Workers& m_workers;
    std::string m_remote;
    std::shared_ptr<void> m_slot;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_body_started;
    std::size_t m_body_received = 0;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::empty_body>> m_head;
    std::optional<http::request_parser<http::string_body>> m_small;
    std::optional<http::request_parser<http::file_body>> m_upload;
    HttpRequest m_request;
    bool m_keep_alive = true;
    bool m_close = false;
    std::array<char, 16 * 1024> m_drain{};
};

class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(net::io_context& io, Workers& workers, ssl::context* tls, tcp::endpoint endpoint,
             Api& api, Hub& hub, std::shared_ptr<ConnectionLimits> limits)
        : m_io(io), m_workers(workers), m_tls(tls), m_acceptor(net::make_strand(io)), m_api(api),
          m_hub(hub), m_limits(std::move(limits)), m_backoff_timer(m_acceptor.get_executor()) {
        m_acceptor.open(endpoint.protocol());
        m_acceptor.set_option(net::socket_base::reuse_address(true));
        m_acceptor.bind(endpoint);
        m_acceptor.listen(net::socket_base::max_listen_connections);
    }

    tcp::endpoint local_endpoint() const { return m_acceptor.local_endpoint(); }

    void run() { do_accept(); }

private:
    void do_accept() {
        m_acceptor.async_accept(
            net::make_strand(m_io),
            beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
    }

    void on_accept(beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted)
            return;
        if (ec) {
            // Out of file descriptors (or memory) the listening socket stays
            // readable and every accept fails at once: wait, rather than spin
            // on it, until connections have closed.
            if (m_backoff == std::chrono::milliseconds(0))
                std::cerr << "accept failed: " << ec.message() << "; accepting again shortly"
                          << std::endl;
            m_backoff =
                m_backoff == std::chrono::milliseconds(0)
                    ? ACCEPT_BACKOFF_FIRST
                    : std::min<std::chrono::milliseconds>(m_backoff * 2, ACCEPT_BACKOFF_LAST);
            m_backoff_timer.expires_after(m_backoff);
            m_backoff_timer.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
                if (!wait_ec)
                    self->do_accept();
            });
            return;
        }
        m_backoff = std::chrono::milliseconds(0);
        beast::error_code addr_ec;
        const auto peer = socket.remote_endpoint(addr_ec);
        const std::string remote = addr_ec ? std::string() : peer.address().to_string();
        // Past either limit the connection is closed at once: it never holds
        // a descriptor that the service's own clients need.
        if (auto slot = m_limits->admit(remote)) {
            if (m_tls)
                std::make_shared<HttpSession<TlsStream>>(m_api, m_hub, m_workers, remote,
                                                         std::move(slot), std::move(socket), *m_tls)
                    ->run();
            else
                std::make_shared<HttpSession<PlainStream>>(m_api, m_hub, m_workers, remote,
                                                           std::move(slot), std::move(socket))
                    ->run();
        }
        do_accept();
    }

    net::io_context& m_io;
    Workers& m_workers;
    ssl::context* m_tls;
    tcp::acceptor m_acceptor;
    Api& m_api;
    Hub& m_hub;
    std::shared_ptr<ConnectionLimits> m_limits;
    net::steady_timer m_backoff_timer;
    std::chrono::milliseconds m_backoff{0};
};

} // namespace

std::size_t default_max_connections() {
    constexpr std::size_t RESERVE = 64;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return 10000;
    const auto limit = static_cast<std::size_t>(files.rlim_cur);
    return std::max<std::size_t>(16, limit > RESERVE ? (limit - RESERVE) / 2 : 0);
}

int run_server(Api& api, Hub& hub, const ServerOptions& options) {
    g_options = options;
    g_options.max_sockets_per_account = std::max<std::size_t>(1, options.max_sockets_per_account);
    g_options.header_timeout_seconds = std::max(1, options.header_timeout_seconds);
    g_options.body_timeout_seconds = std::max(1, options.body_timeout_seconds);
    g_options.body_min_rate = std::max<std::size_t>(1, options.body_min_rate);
    const std::size_t max_connections =
        options.max_connections ? options.max_connections : default_max_connections();
    const auto threads = static_cast<std::size_t>(options.threads);
    net::io_context io{options.threads};
    net::thread_pool light(threads);
    net::thread_pool heavy(threads);
    Workers workers{light, heavy, threads * HEAVY_WAITING_PER_THREAD + threads};
    std::optional<ssl::context> tls;
    if (!options.tls_cert.empty()) {
        tls.emplace(ssl::context::tls_server);
        tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::no_compression);
        SSL_CTX_set_options(tls->native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
        // TLS 1.2 with ephemeral key exchange and AEAD only, so a stolen key
        // does not open recorded sessions; TLS 1.3's own suites all qualify.
        SSL_CTX_set_cipher_list(tls->native_handle(),
                                "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
        boost::system::error_code ec;
        tls->use_certificate_chain_file(options.tls_cert, ec);
        if (!ec)
            tls->use_private_key_file(options.tls_key, ssl::context::pem, ec);
        if (ec) {
            std::cerr << "cannot load the TLS certificate or key: " << ec.message() << std::endl;
            return 1;
        }
    }
    std::shared_ptr<Listener> listener;
    try {
        const auto address = net::ip::make_address(options.host);
        listener = std::make_shared<Listener>(
            io, workers, tls ? &*tls : nullptr, tcp::endpoint{address, options.port}, api, hub,
            std::make_shared<ConnectionLimits>(max_connections,
                                               options.max_connections_per_address));
    } catch (const std::exception& e) {
        std::cerr << "cannot listen on " << options.host << ":" << options.port << ": " << e.what()
                  << std::endl;
        return 1;
    }
    const auto bound = listener->local_endpoint();
    std::string host = bound.address().to_string();
    if (bound.address().is_v6())
        host = "[" + host + "]";
    std::cout << "listening on " << (tls ? "https://" : "http://") << host << ":" << bound.port()
              << std::endl;
    listener->run();

    net::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](beast::error_code, int) { io.stop(); });

    // A handler that throws (a store error on a socket's token check, say)
    // costs that connection, never the server.
    auto run = [&io] {
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception& e) {
                std::cerr << "error: " << e.what() << std::endl;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < options.threads; ++i)
        pool.emplace_back(run);
    run();
    for (auto& t : pool)
        t.join();
    light.join();
    heavy.join();
    return 0;
}

} // namespace qs
