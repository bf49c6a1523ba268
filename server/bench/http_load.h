#pragma once
// A lean HTTP/1.1 load generator for the benchmarks: each connection sends
// one prepared request, waits for its whole reply and sends the next. Plain
// sockets and poll(), so that on a small machine the senders cost far less
// CPU than the server they measure.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quillora::bench {

struct LoadResult {
    int ok = 0;     // replies with status 200
    int failed = 0; // other statuses, or connections lost
    double seconds = 0;
};

// Sends `per_connection` copies of `request` (a complete HTTP/1.1 request with
// keep-alive) over each of `connections` connections to 127.0.0.1:`port`.
inline LoadResult run_http_load(int port, const std::string& request, int connections,
                                int per_connection) {
    struct Connection {
        int fd = -1;
        int left = 0;
        std::size_t sent = 0;
        std::string in;
    };
    LoadResult result;
    std::vector<Connection> conns(static_cast<std::size_t>(connections));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (Connection& c : conns) {
        c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (c.fd < 0 ||
            ::connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            result.failed += per_connection;
            if (c.fd >= 0)
                ::close(c.fd);
            c.fd = -1;
            continue;
        }
        const int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
        c.left = per_connection;
    }

    // Status and whole length of the reply at the start of `in`; 0 while incomplete.
    auto complete_reply = [](const std::string& in, int* status) -> std::size_t {
        const std::size_t head_end = in.find("\r\n\r\n");
        if (head_end == std::string::npos)
            return 0;
        *status = std::atoi(in.c_str() + 9);
        std::size_t length = 0;
        for (std::size_t at = in.find("\r\n"); at < head_end; at = in.find("\r\n", at + 2)) {
            if (strncasecmp(in.c_str() + at + 2, "content-length:", 15) == 0)
                length = std::strtoull(in.c_str() + at + 17, nullptr, 10);
        }
        return in.size() >= head_end + 4 + length ? head_end + 4 + length : 0;
    };

    const auto started = std::chrono::steady_clock::now();
    char buffer[16384];
    for (;;) {
        std::vector<pollfd> polled;
        std::vector<Connection*> owners;
        for (Connection& c : conns) {
            if (c.fd < 0 || c.left == 0)
                continue;
            const bool sending = c.sent < request.size();
            polled.push_back({c.fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0});
            owners.push_back(&c);
        }
        if (polled.empty())
            break;
        if (::poll(polled.data(), polled.size(), 30000) <= 0)
            break;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Connection& c = *owners[i];
            if (polled[i].revents == 0)
                continue;
            if (c.sent < request.size()) {
                const ssize_t n =
                    ::send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0)
                    c.sent += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EAGAIN) {
                    result.failed += c.left;
                    c.left = 0;
                }
                continue;
            }
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (n == 0 || errno != EAGAIN) {
                    result.failed += c.left;
                    c.left = 0;
                }
                continue;
            }
            c.in.append(buffer, static_cast<std::size_t>(n));
            int status = 0;
            while (const std::size_t whole = complete_reply(c.in, &status)) {
                ++(status == 200 ? result.ok : result.failed);
                c.in.erase(0, whole);
                c.sent = 0;
                if (--c.left == 0)
                    break;
            }
        }
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (Connection& c : conns) {
        result.failed += c.left;
        if (c.fd >= 0)
            ::close(c.fd);
    }
    return result;
}

} // namespace quillora::bench
