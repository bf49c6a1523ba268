// Text clips stored per second, end to end, printed (not pass/fail).
//
// Starts its own quillora-server, makes accounts with the admin command, signs
// each in once and then posts text clips as the program does (a fresh nonce
// and ciphertext for every clip, so each one is stored, never answered as a
// retry) from several threads, each driving its keep-alive connections with
// plain sockets and poll(). Prints clips per second, the server's CPU per
// stored clip (from /proc/PID/stat) and the generator's own CPU share, so a
// reader sees whether the generator or the server was the limit; and checks
// that the server holds as many clips as it answered 200 for.
//
// Usage: bench_throughput PATH_TO_quillora-server [--seconds N] [--threads N]
//        [--connections N] [--accounts N] [--server-threads N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Run settings. main overrides each one from "--name value" pairs, never below 1, with seconds
// capped at 600.
struct Options {
    std::string server;
    int seconds = 5;
    int threads = 2;
    int connections = 64;
    int accounts = 16;
    int server_threads = 2;
};

// Server CPU seconds from /proc/PID/stat. The fields after the last ')' are read in order; indexes
// 11 and 12 (utime, stime) are summed in clock ticks and then divided by the tick rate. Returns 0
// when the text has no ')', as when the file cannot be read.
double cpu_seconds_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 0; i < 13 && fields >> field; ++i)
        if (i == 11 || i == 12) // utime, stime
            ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time of this whole process, every generator thread included, as user plus system time.
// Seconds and microseconds are summed separately before they are combined.
double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Standard base64 with '=' padding, turning three input bytes into four characters. The 12-byte
// nonce gives 16 characters and the 96-byte payload 128, both without padding; a single byte would
// give two characters and "==".
std::string base64(const unsigned char* data, std::size_t size) {
    static const char* const alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const unsigned v = (unsigned(data[i]) << 16) |
                           (i + 1 < size ? unsigned(data[i + 1]) << 8 : 0) |
                           (i + 2 < size ? unsigned(data[i + 2]) : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < size ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[v & 63] : '=';
    }
    return out;
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // TCP_NODELAY sends each small request at once instead of holding it back to wait for more
    // data.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Length of the whole reply at the start of `in` (0 while incomplete) and its status.
std::size_t complete_reply(const std::string& in, int* status) {
    // Expects `in` to begin with a status line "HTTP/1.1 NNN", so the status is read from offset
    // 9. The header scan starts at the first CRLF, which skips the status line, and reads the
    // value at +17, past CRLF and the 15-letter key. A reply without Content-Length counts as
    // having no body.
    const std::size_t head_end = in.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return 0;
    *status = std::atoi(in.c_str() + 9);
    std::size_t length = 0;
    for (std::size_t at = in.find("\r\n"); at < head_end; at = in.find("\r\n", at + 2))
        if (strncasecmp(in.c_str() + at + 2, "content-length:", 15) == 0)
            length = std::strtoull(in.c_str() + at + 17, nullptr, 10);
    // With the blank line at offset 100 and Content-Length 22, the reply spans 100 + 4 + 22 = 126
    // bytes; with fewer bytes buffered the result is 0.
    return in.size() >= head_end + 4 + length ? head_end + 4 + length : 0;
}

// One blocking request on a fresh connection; the reply's body.
std::string request_once(int port, const std::string& request, int* status) {
    *status = 0;
    // On connect failure the status stays 0 and the body is empty, which main reports as a failed
    // sign-in.
    const int fd = connect_to(port);
    if (fd < 0)
        return {};
    std::size_t sent = 0;
    // send may take only part of the request, so the loop sends the rest; an error stops the loop.
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string in;
    char buffer[65536];
    std::size_t whole = 0;
    // Reads until complete_reply sees the whole reply or the peer closes; `status` is set once the
    // head has arrived.
    while ((whole = complete_reply(in, status)) == 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        in.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The body is everything after the head, up to the end of what was read.
    const auto head_end = in.find("\r\n\r\n");
    return head_end == std::string::npos ? std::string() : in.substr(head_end + 4);
}

std::string http_request(const std::string& method, const std::string& path,
                         const std::string& token, const std::string& body) {
    // Builds one request. A POST always gets Content-Type and Content-Length, even with an empty
    // body. No Connection header is sent, so HTTP/1.1 keeps the connection open by default.
    std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty())
        r += "Authorization: Bearer " + token + "\r\n";
    if (!body.empty() || method == "POST")
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n";
    return r + "\r\n" + body;
}

// Value of a string field, found by the exact text `"name":"`; empty if it is absent. Only a
// compact key with no space before the colon matches, and the value ends at the next quote.
std::string json_string_field(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const auto at = json.find(key);
    if (at == std::string::npos)
        return {};
    const auto end = json.find('"', at + key.size());
    return json.substr(at + key.size(), end - at - key.size());
}

// Totals of one driver thread: replies with status 200 in ok; other statuses, dropped connections
// and unanswered requests in failed.
struct ThreadResult {
    long ok = 0;
    long failed = 0;
};

// Drives `tokens.size()` connections until `deadline`, each posting a fresh
// sealed text, waiting for its answer and posting the next.
ThreadResult drive(int port, const std::vector<std::string>& tokens, int thread_index,
                   Clock::time_point deadline) {
    // One keep-alive connection. `out` holds the request in flight and is empty once the
    // connection is finished or dropped, which takes it out of polling. `sent` is how much of
    // `out` has gone, and `in` buffers reply bytes until a reply is complete. `token` points into
    // the caller's `tokens`.
    struct Connection {
        int fd = -1;
        const std::string* token = nullptr;
        std::string out;
        std::size_t sent = 0;
        std::string in;
    };
    ThreadResult result;
    // The seed differs per thread, so the threads' payloads differ: thread 0 seeds with 17 and
    // thread 1 with 7936.
    std::mt19937_64 random(static_cast<unsigned>(thread_index) * 7919u + 17u);
    std::uint64_t counter = 0;
    // A text as the program seals it: a 12-byte nonce never used before and
    // ciphertext with its 16-byte tag (96 bytes: a sentence of text).
    auto next_request = [&](const std::string& token) {
        // Nonce layout: byte 0 is the thread index, bytes 1 to 8 a per-thread counter starting at
        // 1, and bytes 9 to 11 three random bytes. The counter keeps nonces apart within a thread
        // and byte 0 keeps them apart across threads.
        unsigned char nonce[12];
        nonce[0] = static_cast<unsigned char>(thread_index);
        const std::uint64_t n = ++counter;
        std::memcpy(nonce + 1, &n, 8);
        const std::uint32_t salt = static_cast<std::uint32_t>(random());
        std::memcpy(nonce + 9, &salt, 3);
        unsigned char payload[96];
        // Twelve 64-bit draws fill the 96 payload bytes.
        for (std::size_t i = 0; i < sizeof payload; i += 8) {
            const std::uint64_t r = random();
            std::memcpy(payload + i, &r, 8);
        }
        const std::string body = "{\"encrypted_payload\":\"" + base64(payload, sizeof payload) +
                                 "\",\"encryption_nonce\":\"" + base64(nonce, sizeof nonce) +
                                 "\",\"encryption_version\":1}";
        return http_request("POST", "/v1/clips/text", token, body);
    };
    std::vector<Connection> conns(tokens.size());
    // A connection that cannot be opened counts one failure and keeps fd -1, so it is never
    // polled.
    for (std::size_t i = 0; i < conns.size(); ++i) {
        conns[i].fd = connect_to(port);
        if (conns[i].fd < 0) {
            ++result.failed;
            continue;
        }
        ::fcntl(conns[i].fd, F_SETFL, ::fcntl(conns[i].fd, F_GETFL) | O_NONBLOCK);
        // The socket was made non-blocking just after connect, so a send or recv never stalls the
        // loop for the other connections.
        conns[i].token = &tokens[i];
        // The first request is prepared now; each later one is built only after the previous reply
        // has arrived.
        conns[i].out = next_request(tokens[i]);
    }
    char buffer[16384];
    std::vector<pollfd> polled;
    std::vector<Connection*> owners;
    bool stopping = false;
    for (;;) {
        // Once the deadline passes, `stopping` stays true; requests already in flight are still
        // awaited.
        stopping = stopping || Clock::now() >= deadline;
        polled.clear();
        owners.clear();
        // The poll set is rebuilt on each pass: POLLOUT while part of the request is unsent,
        // POLLIN after that. owners[i] is the connection of polled[i].
        for (Connection& c : conns) {
            if (c.fd < 0 || c.out.empty())
                continue;
            const bool sending = c.sent < c.out.size();
            polled.push_back({c.fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0});
            owners.push_back(&c);
        }
        // The set is empty once every connection has finished or been dropped, which ends the run
        // after the deadline.
        if (polled.empty())
            break;
        // A poll error also ends the run.
        if (::poll(polled.data(), polled.size(), 30000) <= 0)
            break; // nothing for 30 s: the rest count as failed below
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Connection& c = *owners[i];
            if (polled[i].revents == 0)
                continue;
            // On EAGAIN the rest waits for the next pass. Any other error drops the connection by
            // clearing `out` and counts one failure; the descriptor stays open until the end.
            if (c.sent < c.out.size()) {
                const ssize_t n =
                    ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0)
                    c.sent += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EAGAIN) {
                    ++result.failed;
                    c.out.clear();
                }
                continue;
            }
            // recv returning 0 means the server closed the connection. That case, and any error
            // other than EAGAIN, drops the connection with one failure.
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (n == 0 || errno != EAGAIN) {
                    ++result.failed;
                    c.out.clear();
                }
                continue;
            }
            c.in.append(buffer, static_cast<std::size_t>(n));
            int status = 0;
            // Only the counted bytes are erased, so any extra bytes stay for the next reply.
            // `sent` resets so the next request goes out from its start.
            if (const std::size_t whole = complete_reply(c.in, &status)) {
                ++(status == 200 ? result.ok : result.failed);
                c.in.erase(0, whole);
                c.sent = 0;
                // A connection sends until the deadline; the last answers are awaited.
                if (stopping)
                    c.out.clear();
                else
                    c.out = next_request(*c.token);
            }
        }
    }
    // A connection still holding a request here got no reply before the poll timeout and counts
    // one failure. Every open descriptor is closed.
    for (Connection& c : conns) {
        if (!c.out.empty())
            ++result.failed;
        if (c.fd >= 0)
            ::close(c.fd);
    }
    return result;
}

// Runs a command through the shell with each argument in single quotes and stderr merged into
// `output` by 2>&1. Returns pclose's status, which is 0 when the command exited with 0, or -1 if
// the pipe could not be opened.
int run_command(const std::vector<std::string>& args, std::string* output) {
    std::string line;
    for (const std::string& a : args)
        line += "'" + a + "' ";
    FILE* pipe = ::popen((line + "2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output->append(buffer, n);
    return ::pclose(pipe);
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_throughput PATH_TO_quillora-server [--seconds N] "
                             "[--threads N] [--connections N] [--accounts N] "
                             "[--server-threads N]\n");
        return 2;
    }
    o.server = argv[1];
    // Options come in name-value pairs after the server path. An unknown name is skipped along
    // with its value, a trailing lone word is ignored, and a value that is not a number becomes 1.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--seconds")
            o.seconds = std::min(value, 600);
        else if (name == "--threads")
            o.threads = value;
        else if (name == "--connections")
            o.connections = value;
        else if (name == "--accounts")
            o.accounts = value;
        else if (name == "--server-threads")
            o.server_threads = value;
    }
    // At least one connection per thread, so no thread starts with nothing to drive: 4 threads
    // with --connections 2 run 4 connections.
    o.connections = std::max(o.connections, o.threads);

    // mkdtemp replaces the X's in place and creates the folder. The data folder and the accounts
    // file live under it, and stop_server removes it.
    char folder_template[] = "/tmp/quillora-throughput-XXXXXX";
    if (!::mkdtemp(folder_template))
        return 1;
    const fs::path folder = folder_template;
    const std::string data = (folder / "data").string();

    // Accounts first, so the server's CPU counts only the clips.
    {
        // Scoped so the file is flushed and closed before create-users reads it.
        std::ofstream list(folder / "accounts.txt");
        for (int i = 0; i < o.accounts; ++i)
            list << "bench" << i << "@example.com benchmark-password\n";
    }
    std::string made;
    if (run_command(
            {o.server, "admin", "--data", data, "create-users", (folder / "accounts.txt").string()},
            &made) != 0) {
        std::fprintf(stderr, "create-users failed:\n%s", made.c_str());
        return 1;
    }

    int out_pipe[2];
    if (::pipe(out_pipe) != 0)
        return 1;
    const pid_t server = ::fork();
    // In the child, stdout goes to the pipe so the parent can read the first line. Listening on
    // port 0 lets the system pick a free port. _exit(127) runs only if execl failed.
    if (server == 0) {
        ::dup2(out_pipe[1], 1);
        if (const int null = ::open("/dev/null", O_WRONLY); null >= 0)
            ::dup2(null, 2); // its start-up lines would mix with the figures
        ::close(out_pipe[0]);
        const std::string threads = std::to_string(o.server_threads);
        ::execl(o.server.c_str(), o.server.c_str(), "--data", data.c_str(), "--listen",
                "127.0.0.1:0", "--no-access-log", "--threads", threads.c_str(), "--quota-bytes",
                "1000000000000", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    // Reads the first line one byte at a time and stops at the newline, so nothing past it is
    // consumed. Closing the write end above lets read return 0 if the server exits first.
    std::string banner;
    char c;
    while (banner.find('\n') == std::string::npos && ::read(out_pipe[0], &c, 1) == 1)
        banner += c;
    const auto colon = banner.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(banner.c_str() + colon + 1);
    // Stops the server, waits for it to exit, then deletes the temp folder with its data. The
    // error_code form of remove_all does not throw.
    auto stop_server = [&] {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        ::close(out_pipe[0]);
        std::error_code ec;
        fs::remove_all(folder, ec);
    };
    if (port <= 0) {
        std::fprintf(stderr, "the server did not start\n");
        stop_server();
        return 1;
    }

    // Each account signs in once on its own short connection, and device_key "benchN" differs per
    // account. Any failure stops the server and ends the run.
    std::vector<std::string> tokens;
    for (int i = 0; i < o.accounts; ++i) {
        int status = 0;
        const std::string body =
            request_once(port,
                         http_request("POST", "/v1/auth/login", {},
                                      "{\"email\":\"bench" + std::to_string(i) +
                                          "@example.com\",\"password\":\"benchmark-password\","
                                          "\"device_name\":\"bench\",\"device_key\":\"bench" +
                                          std::to_string(i) + "\"}"),
                         &status);
        tokens.push_back(json_string_field(body, "token"));
        if (status != 200 || tokens.back().empty()) {
            std::fprintf(stderr, "sign-in %d failed: %d %s\n", i, status, body.c_str());
            stop_server();
            return 1;
        }
    }

    // Each thread drives its share of the connections; connection k posts for account k % A.
    std::vector<std::vector<std::string>> shares(static_cast<std::size_t>(o.threads));
    // Connection k goes to thread k % threads and posts for account k % accounts. With 2 threads,
    // 5 connections and 3 accounts, thread 0 drives accounts 0, 2 and 1, and thread 1 drives
    // accounts 1 and 0.
    for (int k = 0; k < o.connections; ++k)
        shares[static_cast<std::size_t>(k % o.threads)].push_back(
            tokens[static_cast<std::size_t>(k % o.accounts)]);
    std::vector<ThreadResult> results(shares.size());
    // The CPU readings are taken just before the threads start, so sign-in is not counted.
    const double server_cpu_before = cpu_seconds_of(server);
    const double own_cpu_before = own_cpu_seconds();
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(o.seconds);
    {
        std::vector<std::thread> pool;
        for (std::size_t t = 0; t < shares.size(); ++t)
            pool.emplace_back(
                [&, t] { results[t] = drive(port, shares[t], static_cast<int>(t), deadline); });
        for (std::thread& t : pool)
            t.join();
    }
    // Wall time runs past the deadline, so it includes waiting for the last answers.
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double server_cpu = cpu_seconds_of(server) - server_cpu_before;
    const double own_cpu = own_cpu_seconds() - own_cpu_before;
    long ok = 0, failed = 0;
    for (const ThreadResult& r : results) {
        ok += r.ok;
        failed += r.failed;
    }

    // Every clip answered 200 is in the store: the byte counts of list-users
    // add up to as many stored texts as were answered (each text's size is fixed).
    std::string listed;
    // Runs while the server is still up, before stop_server deletes the data.
    run_command({o.server, "admin", "--data", data, "list-users"}, &listed);
    long long stored_bytes = 0;
    std::istringstream lines(listed);
    // Each line containing " bytes" adds the number after the last tab before that word: "\t1440
    // bytes" adds 1440, which is ten texts of 144 bytes.
    for (std::string line; std::getline(lines, line);)
        if (const auto bytes = line.rfind(" bytes"); bytes != std::string::npos)
            stored_bytes += std::atoll(line.c_str() + line.rfind('\t', bytes) + 1);
    // 96 bytes encode to 128 base64 characters and 12 bytes to 16, so each stored text counts 144
    // bytes.
    const long long per_text = 128 + 16; // base64 of 96 + 12 bytes
    stop_server();

    // hardware_concurrency may report 0; the floor of 1 keeps the percentages finite.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf(
        "%d s, %d generator threads, %d connections over %d accounts, server --threads %d\n",
        o.seconds, o.threads, o.connections, o.accounts, o.server_threads);
    std::printf("  %ld texts stored in %.2f s = %.0f clips/s end to end; %ld failed\n", ok, wall,
                static_cast<double>(ok) / wall, failed);
    // The percentage is of all cores: 1.5 s of server CPU over 5 s on 2 cores is 15%. The max
    // guards keep the divisions finite when nothing was stored or no CPU was measured.
    std::printf("  server CPU %.1f us per stored clip (%.0f%% of the %u cores, %.0f clips/s per "
                "busy core)\n",
                server_cpu * 1e6 / static_cast<double>(std::max(1L, ok)),
                100.0 * server_cpu / wall / cores, cores,
                static_cast<double>(ok) / std::max(1e-9, server_cpu));
    std::printf("  generator CPU %.1f us per clip, %.0f%% of the %u cores (the server used %.0f%%; "
                "the rest was idle or other processes)\n",
                own_cpu * 1e6 / static_cast<double>(std::max(1L, ok)),
                100.0 * own_cpu / wall / cores, cores, 100.0 * server_cpu / wall / cores);
    std::printf("  store holds %lld texts' bytes for %ld answered 200: %s\n",
                stored_bytes / per_text, ok,
                stored_bytes == per_text * ok ? "none lost, none extra" : "MISMATCH");
    // Exits with 1 if any request failed or the stored bytes do not match the 200 replies,
    // otherwise 0.
    return failed == 0 && stored_bytes == per_text * ok ? 0 : 1;
}
