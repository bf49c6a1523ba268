// Events to many sockets under load, and memory per idle socket, printed (not
// pass/fail).
//
// Starts its own quillora-server and holds WebSockets over many accounts
// (several per account, in child processes of a few thousand sockets each:
// the open-file limit is raised to its hard limit here, never in the
// server's defaults). It then posts text clips at a steady rate to accounts
// taken at random and times each POST to its event on every socket of the
// account: each clip's nonce carries the moment it was sent, so a child
// needs nothing but its clock. At the end every socket's events are checked
// against the posts answered 200: none lost, none twice. With --posts-per-second 0
// it only measures the server's resident memory before and after the sockets
// opened.
//
// Usage: bench_fanout PATH_TO_quillora-server [--accounts 2000]
//        [--sockets-per-account 5] [--posts-per-second 1000] [--seconds 10]
//        [--keep DIR] (accounts and sign-ins made once and kept in DIR)
//        [--database URL --processes N [--kill-after SECONDS]] [--server-threads N]
// With a PostgreSQL database, N server processes share it and one data
// folder; socket k of every account goes to process k % N, and each post to a
// process taken at random, so most events cross processes. --kill-after
// SIGKILLs the last process that many seconds into the posting: its sockets
// end (counted apart), its posting connections move to the others, and every
// clip answered 200 by any process must still be in the database.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// With the defaults of 2000 accounts x 5 sockets = 10000 sockets, this makes two children, holding
// 6000 and 4000 sockets.
constexpr int SOCKETS_PER_CHILD = 6000;
// At most this many posts wait for an answer at once. A post that falls due while all of them wait
// is counted as skipped.
constexpr int POST_CONNECTIONS = 32;

// CLOCK_MONOTONIC is shared by every process on the machine. That lets a child subtract the time
// stamped into a nonce by the parent from its own reading.
std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Reads the VmRSS line of /proc/<pid>/status, in KiB. Returns -1 when the line is not found, for
// example after the process has ended.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// The command name in /proc/<pid>/stat may contain spaces and parentheses, so fields are counted
// after the last ')'. Counting from the state field as i = 0, i = 11 and 12 are utime and stime.
// Their sum in clock ticks is divided by ticks per second.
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
        if (i == 11 || i == 12)
            ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The alphabet that both base64 and unbase64 index.
const char* const B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes each group of 3 bytes as 4 characters and pads a short last group with '='. 64 bytes
// become 22 groups, or 88 characters; a 12-byte nonce becomes 16.
std::string base64(const unsigned char* data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const unsigned v = (unsigned(data[i]) << 16) |
                           (i + 1 < size ? unsigned(data[i + 1]) << 8 : 0) |
                           (i + 2 < size ? unsigned(data[i + 2]) : 0);
        out += B64[(v >> 18) & 63];
        out += B64[(v >> 12) & 63];
        out += i + 1 < size ? B64[(v >> 6) & 63] : '=';
        out += i + 2 < size ? B64[v & 63] : '=';
    }
    return out;
}

// Collects 6 bits per character and emits a byte whenever 8 are available. Only the low bits of
// `v` are read, so its growth does not matter. Example: the 16 characters of a nonce give 96 bits,
// or 12 bytes.
std::string unbase64(const std::string& text) {
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : text) {
        const char* at = std::strchr(B64, c);
        // Stops at the first character outside the alphabet, such as '='. The `!c` test is needed
        // because strchr finds the table's terminator when it is asked for '\0'.
        if (!at || !c)
            break;
        v = (v << 6) | unsigned(at - B64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xff);
        }
    }
    return out;
}

// Makes a blocking connection to the loopback port. Returns -1, with the socket closed, when the
// socket or the connection fails.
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
    // TCP_NODELAY sends small requests and frames at once instead of holding them back, which
    // would add delay to every measured latency.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Returns the length of the whole reply once the head and Content-Length bytes of body have
// arrived, and 0 before that. For example, a head ending at 100 with Content-Length 20 needs 124
// bytes. A reply with no Content-Length counts as having an empty body.
std::size_t complete_reply(const std::string& in, int* status) {
    const std::size_t head_end = in.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return 0;
    *status = std::atoi(in.c_str() + 9);
    std::size_t length = 0;
    // Each header line starts after a "\r\n". The +17 skips those 2 characters and the 15 of
    // "content-length:".
    for (std::size_t at = in.find("\r\n"); at < head_end; at = in.find("\r\n", at + 2))
        if (strncasecmp(in.c_str() + at + 2, "content-length:", 15) == 0)
            length = std::strtoull(in.c_str() + at + 17, nullptr, 10);
    return in.size() >= head_end + 4 + length ? head_end + 4 + length : 0;
}

// Uses one connection per request. Returns the body after the head, or an empty string when
// nothing whole arrived; `status` stays 0 if the connection failed.
std::string request_once(int port, const std::string& request, int* status) {
    *status = 0;
    const int fd = connect_to(port);
    if (fd < 0)
        return {};
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string in;
    char buffer[65536];
    std::size_t whole = 0;
    // Stops reading once the reply is whole, or when the peer closes or fails.
    while ((whole = complete_reply(in, status)) == 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        in.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto head_end = in.find("\r\n\r\n");
    return head_end == std::string::npos ? std::string() : in.substr(head_end + 4);
}

// Returns the text after the first occurrence of `key`, up to the next quote, comma or brace. Keys
// here end in an opening quote, so the result is a string value. Without such an ending it runs to
// the end of `json`.
std::string field_after(const std::string& json, const std::string& key) {
    const auto at = json.find(key);
    if (at == std::string::npos)
        return {};
    const auto begin = at + key.size();
    const auto end = json.find_first_of("\",}", begin);
    return json.substr(begin, end - begin);
}

// Each argument is put in single quotes so the shell keeps spaces as they are. Standard error is
// merged into `output`. The result is the status from pclose, or -1 when the pipe could not be
// opened.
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

// One socket a child holds.
struct Held {
    int fd = -1;
    int account = 0;
    bool open = false; // the upgrade was answered 101
    // Set for a failed connection, an upgrade not answered 101, a close frame, or the peer ending
    // the connection.
    bool closed = false;
    // Bytes received but not yet parsed as a head or as whole frames.
    std::string in;
    // One entry per text event with a usable nonce. The same id may appear twice if it arrived
    // twice.
    std::vector<std::int64_t> clips; // ids of the clip events received
};

// A child: opens its sockets, says "ready", reads events until told to stop
// on `control`, then reports every socket's events and the latencies on `report`.
struct Target {
    // The account is an index into the tokens, shared by several targets. `port` is the server
    // process this socket connects to.
    int account = 0;
    std::string token;
    int port = 0;
};

void hold_sockets(const std::vector<Target>& mine, int control, int report) {
    // Each socket is registered with its index into `held` as the epoll data, so an event leads
    // straight to its Held.
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Held> held(mine.size());
    std::vector<double> latencies_ms;
    latencies_ms.reserve(1 << 16);
    // Opened a few hundred at a time, so the listen queue never overflows.
    std::size_t next = 0;
    // Connections whose upgrade is not yet answered. open_more keeps at most 200 of them and is
    // called again as each answer arrives.
    int pending = 0;
    auto open_more = [&] {
        while (next < held.size() && pending < 200) {
            Held& h = held[next];
            h.account = mine[next].account;
            // Connects and sends the upgrade while the socket is still blocking. Only then is it
            // switched to non-blocking for the epoll loop.
            h.fd = connect_to(mine[next].port);
            if (h.fd >= 0) {
                const std::string handshake =
                    "GET /v1/ws?token=" + mine[next].token +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: "
                    "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n";
                ::send(h.fd, handshake.data(), handshake.size(), MSG_NOSIGNAL);
                ::fcntl(h.fd, F_SETFL, ::fcntl(h.fd, F_GETFL) | O_NONBLOCK);
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.u64 = next;
                ::epoll_ctl(ep, EPOLL_CTL_ADD, h.fd, &e);
                ++pending;
            } else {
                // A failed connection is closed at once and never counted as pending.
                h.closed = true;
            }
            ++next;
        }
    };
    // The first byte holds FIN and the opcode. The second holds the mask bit and the length, which
    // covers payloads up to 125 bytes.
    auto send_frame = [](int fd, unsigned opcode, const std::string& payload) {
        // Client frames are masked; a zero mask keeps the payload as it is.
        std::string frame;
        frame += static_cast<char>(0x80 | opcode);
        frame += static_cast<char>(0x80 | payload.size());
        frame.append(4, '\0');
        frame += payload;
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    };
    bool ready_said = false;
    bool stopping = false;
    epoll_event events[512];
    char buffer[65536];
    open_more();
    for (;;) {
        // Says "ready N" once, after every socket has been tried and no upgrade is still waiting.
        // N is the number that were answered 101.
        if (!ready_said && next == held.size() && pending == 0) {
            int opened = 0;
            for (const Held& h : held)
                opened += h.open;
            const std::string line = "ready " + std::to_string(opened) + "\n";
            (void)!::write(report, line.data(), line.size());
            ready_said = true;
        }
        // Checks the control pipe without waiting. Any byte, or the pipe closing, ends the loop
        // and starts the report.
        pollfd p{control, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0)
            stopping = true;
        if (stopping)
            break;
        // The 100 ms limit means the control pipe is checked at least that often, even with no
        // traffic.
        const int n = ::epoll_wait(ep, events, 512, 100);
        for (int i = 0; i < n; ++i) {
            Held& h = held[events[i].data.u64];
            const ssize_t got = ::recv(h.fd, buffer, sizeof buffer, 0);
            // Zero means the server closed the connection, and any error other than EAGAIN ends
            // the socket. A socket still waiting for its upgrade also leaves `pending`, so the
            // ready line can still be said.
            if (got <= 0) {
                if (got == 0 || errno != EAGAIN) {
                    if (!h.open)
                        --pending;
                    h.closed = true;
                    ::epoll_ctl(ep, EPOLL_CTL_DEL, h.fd, nullptr);
                }
                continue;
            }
            // Stamped right after the read, before parsing, so parsing time is not part of the
            // latency.
            const std::int64_t arrived = now_ns();
            h.in.append(buffer, static_cast<std::size_t>(got));
            if (!h.open) {
                const auto end = h.in.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                // The status code sits at bytes 9 to 11 of "HTTP/1.1 101". Bytes after the head
                // stay in `in`, since they may already be frames.
                h.open = h.in.compare(9, 3, "101") == 0;
                h.in.erase(0, end + 4);
                --pending;
                // Each answered upgrade frees a place, so the next connection is started at once.
                open_more();
                if (!h.open) {
                    h.closed = true;
                    continue;
                }
            }
            // Whole frames from the server (never masked).
            for (;;) {
                if (h.in.size() < 2)
                    break;
                const unsigned char b0 = static_cast<unsigned char>(h.in[0]);
                // Frame lengths use 7 bits. A value of 126 means a 16-bit length follows, and 127
                // means a 64-bit one, both big-endian. Example: 0x7e then 0x01 0x2c gives 300
                // bytes, with the payload starting at byte 4.
                std::size_t length = static_cast<unsigned char>(h.in[1]) & 0x7f;
                std::size_t at = 2;
                if (length == 126) {
                    if (h.in.size() < 4)
                        break;
                    length = (std::size_t(static_cast<unsigned char>(h.in[2])) << 8) |
                             static_cast<unsigned char>(h.in[3]);
                    at = 4;
                } else if (length == 127) {
                    if (h.in.size() < 10)
                        break;
                    length = 0;
                    for (int k = 2; k < 10; ++k)
                        length = (length << 8) | static_cast<unsigned char>(h.in[k]);
                    at = 10;
                }
                // A partial frame waits in `in` for the next read.
                if (h.in.size() < at + length)
                    break;
                const std::string payload = h.in.substr(at, length);
                h.in.erase(0, at + length);
                const unsigned opcode = b0 & 0x0f;
                // A ping (9) is answered with a pong (10) carrying the same payload. A close (8)
                // marks the socket closed. Only text frames (1) are read as clip events.
                if (opcode == 9) {
                    send_frame(h.fd, 10, payload);
                } else if (opcode == 8) {
                    h.closed = true;
                } else if (opcode == 1) {
                    const std::string id = field_after(payload, "\"id\":\"");
                    const std::string nonce =
                        unbase64(field_after(payload, "\"encryption_nonce\":\""));
                    // The first 8 bytes of the 12-byte nonce are the parent's now_ns at sending.
                    // Frames without an id or without such a nonce are not counted.
                    if (!id.empty() && nonce.size() == 12) {
                        std::int64_t sent = 0;
                        std::memcpy(&sent, nonce.data(), 8);
                        h.clips.push_back(std::atoll(id.c_str()));
                        latencies_ms.push_back(static_cast<double>(arrived - sent) / 1e6);
                    }
                }
            }
        }
    }
    // The report has one "socket <account> open|lost <ids…>" line per socket, then one "ms
    // <latency>" line each, then "end". main reads it in that order.
    std::string out;
    for (const Held& h : held) {
        out += "socket " + std::to_string(h.account) + (h.open && !h.closed ? " open" : " lost");
        for (std::int64_t id : h.clips)
            out += " " + std::to_string(id);
        out += "\n";
    }
    for (double ms : latencies_ms) {
        char line[32];
        std::snprintf(line, sizeof line, "ms %.3f\n", ms);
        out += line;
    }
    out += "end\n";
    // Loops because a pipe write may take only part of a long report.
    for (std::size_t sent = 0; sent < out.size();) {
        const ssize_t n = ::write(report, out.data() + sent, out.size() - sent);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
}

// Sorts a copy and takes index floor(q x n), kept within the last element. With 200 values, q =
// 0.99 gives index 198, and q = 1.0 gives 200, which is kept at 199, the maximum.
double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_fanout PATH_TO_quillora-server [--accounts N] "
                             "[--sockets-per-account N] [--posts-per-second N] [--seconds N] "
                             "[--keep DIR]\n");
        return 2;
    }
    const std::string server_exe = argv[1];
    int accounts = 2000, per_account = 5, rate = 1000, seconds = 10;
    std::string keep, database;
    int processes = 1, kill_after = 0, server_threads = 2;
    // Options come as name and value pairs. A name with no value after it is ignored, as are
    // unknown names, and negative numbers become 0.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--keep") {
            keep = argv[i + 1];
            continue;
        }
        if (name == "--database") {
            database = argv[i + 1];
            continue;
        }
        const int value = std::max(0, std::atoi(argv[i + 1]));
        if (name == "--accounts")
            accounts = std::max(1, value);
        else if (name == "--sockets-per-account")
            per_account = std::max(1, value);
        else if (name == "--posts-per-second")
            rate = std::min(value, 20000);
        else if (name == "--seconds")
            seconds = std::clamp(value, 1, 600);
        else if (name == "--processes")
            processes = std::clamp(value, 1, 8);
        else if (name == "--kill-after")
            kill_after = value;
        else if (name == "--server-threads")
            server_threads = std::clamp(value, 1, 64);
    }
    const int sockets = accounts * per_account;
    // Several processes need the shared database, so without one only one process is started.
    if (database.empty())
        processes = 1;
    std::vector<std::string> store_args;
    if (!database.empty())
        store_args = {"--database", database};

    // Room for every socket: the soft limit up to the hard one, for this
    // process, its children and the server it starts.
    rlimit files{};
    // The raised limit is inherited by the children and the server through fork and exec.
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // Leaves 200 files beyond the sockets for the posting connections, pipes and the program's own
    // files.
    if (static_cast<rlim_t>(sockets) + 200 > files.rlim_cur) {
        std::fprintf(stderr, "%d sockets need more than the open-file limit of %llu\n", sockets,
                     static_cast<unsigned long long>(files.rlim_cur));
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);

    // mkdtemp replaces the Xs in place, so the template must be a writable array.
    char folder_template[] = "/tmp/quillora-fanout-XXXXXX";
    const bool kept = !keep.empty();
    // A --keep folder is reused and never removed. A temporary one is removed by stop_server.
    const fs::path folder = kept ? fs::path(keep) : fs::path(::mkdtemp(folder_template));
    fs::create_directories(folder);
    const std::string data = (folder / "data").string();
    const fs::path tokens_file = folder / "tokens.txt";
    std::vector<std::string> tokens;
    if (std::ifstream saved(tokens_file); saved)
        for (std::string line; std::getline(saved, line);)
            tokens.push_back(line);
    // Saved tokens are reused only if there are at least as many as accounts. Sockets use tokens[s
    // % accounts], so 2000 saved tokens serve a run of 500 accounts, while a run of 3000 creates
    // the accounts again.
    const bool signed_in = static_cast<int>(tokens.size()) >= accounts;
    if (!signed_in) {
        tokens.clear();
        std::ofstream list(folder / "accounts.txt");
        for (int i = 0; i < accounts; ++i)
            list << "fan" << i << "@example.com benchmark-password\n";
        list.close();
        std::string made;
        std::vector<std::string> command = {server_exe, "admin", "--data", data};
        command.insert(command.end(), store_args.begin(), store_args.end());
        command.push_back("create-users");
        command.push_back((folder / "accounts.txt").string());
        run_command(command, &made);
        // Prints only the last line of the admin output. The search starts before the final
        // newline, so it finds the line break before that last line.
        std::printf("accounts: %s", made.substr(made.rfind('\n', made.size() - 2) + 1).c_str());
    }

    std::vector<pid_t> servers;
    std::vector<int> ports, outputs;
    // Each server prints its listening address as its first line on standard output. Its standard
    // error goes to /dev/null.
    for (int k = 0; k < processes; ++k) {
        int out_pipe[2];
        if (::pipe(out_pipe) != 0)
            return 1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out_pipe[1], 1);
            if (const int null = ::open("/dev/null", O_WRONLY); null >= 0)
                ::dup2(null, 2);
            ::close(out_pipe[0]);
            // Allows every socket plus 100 more, so posting connections and sign-ins still get
            // through.
            const std::string most = std::to_string(sockets + 100);
            std::vector<std::string> args = {server_exe,
                                             "--data",
                                             data,
                                             "--listen",
                                             "127.0.0.1:0",
                                             "--no-access-log",
                                             "--quota-bytes",
                                             "1000000000000",
                                             "--max-connections",
                                             most,
                                             "--max-connections-per-address",
                                             "0",
                                             "--max-sockets-per-account",
                                             "100",
                                             "--threads",
                                             std::to_string(server_threads)};
            args.insert(args.end(), store_args.begin(), store_args.end());
            std::vector<char*> argv_out;
            for (std::string& a : args)
                argv_out.push_back(a.data());
            argv_out.push_back(nullptr);
            ::execv(server_exe.c_str(), argv_out.data());
            ::_exit(127);
        }
        ::close(out_pipe[1]);
        std::string banner;
        char c;
        // Reads one byte at a time, so nothing past the first line is taken from the pipe.
        while (banner.find('\n') == std::string::npos && ::read(out_pipe[0], &c, 1) == 1)
            banner += c;
        const auto colon = banner.rfind(':');
        servers.push_back(pid);
        outputs.push_back(out_pipe[0]);
        // The port follows the last colon of that line. A missing line gives 0, which stops the
        // run below.
        ports.push_back(colon == std::string::npos ? 0 : std::atoi(banner.c_str() + colon + 1));
    }
    // Memory and CPU are read from the first process only.
    const pid_t server = servers.front();
    const int port = ports.front();
    // Cleared for a killed process, so it gets no SIGTERM and is not picked by a posting
    // connection.
    std::vector<bool> alive(servers.size(), true);
    // Stops every live server, waits for all of them, and closes their output pipes. The data
    // folder is then removed unless it was kept.
    auto stop_server = [&] {
        for (std::size_t k = 0; k < servers.size(); ++k) {
            if (alive[k])
                ::kill(servers[k], SIGTERM);
            ::waitpid(servers[k], nullptr, 0);
            ::close(outputs[k]);
        }
        std::error_code ec;
        if (!kept)
            fs::remove_all(folder, ec);
    };
    // A port of 0 means a process never printed its address.
    if (std::any_of(ports.begin(), ports.end(), [](int p) { return p <= 0; })) {
        std::fprintf(stderr, "the server did not start\n");
        stop_server();
        return 1;
    }
    if (!signed_in) {
        // One device per account; its token opens every socket of the account.
        for (int i = 0; i < accounts; ++i) {
            const std::string body = "{\"email\":\"fan" + std::to_string(i) +
                                     "@example.com\",\"password\":\"benchmark-password\","
                                     "\"device_name\":\"bench\",\"device_key\":\"fan\"}";
            int status = 0;
            const std::string reply =
                request_once(port,
                             "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                             "application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body,
                             &status);
            // The token is the string value of "token" in the login reply. An empty one or a
            // status other than 200 ends the run.
            tokens.push_back(field_after(reply, "\"token\":\""));
            if (status != 200 || tokens.back().empty()) {
                std::fprintf(stderr, "sign-in %d failed: %d\n", i, status);
                stop_server();
                return 1;
            }
        }
        // Written for later runs with --keep.
        std::ofstream saved(tokens_file);
        for (const std::string& t : tokens)
            saved << t << "\n";
    }

    // Text bytes the store holds, over every account (from list-users).
    auto stored_bytes = [&] {
        std::vector<std::string> command = {server_exe, "admin", "--data", data};
        command.insert(command.end(), store_args.begin(), store_args.end());
        command.push_back("list-users");
        std::string listed;
        run_command(command, &listed);
        // Adds, for each line holding " bytes", the number that starts after the last tab before
        // it.
        long long total = 0;
        std::istringstream lines(listed);
        for (std::string line; std::getline(lines, line);)
            if (const auto bytes = line.rfind(" bytes"); bytes != std::string::npos)
                total += std::atoll(line.c_str() + line.rfind('\t', bytes) + 1);
        return total;
    };
    // Read only when posting, since the store grows only then.
    const long long bytes_before = rate > 0 ? stored_bytes() : 0;

    // Let the sign-ins' memory settle before the first reading.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rss_before = rss_kib(server);

    // Holds the write end of the child's control pipe, the read end of its report pipe, and report
    // text not yet split into lines.
    struct Child {
        pid_t pid = 0;
        int control = -1;
        int report = -1;
        std::string in;
    };
    std::vector<Child> children;
    std::vector<Target> all;
    // Socket s belongs to account s % accounts and to process (s / accounts) % processes. With
    // 2000 accounts and 2 processes, socket 4500 is the third socket of account 500 and goes to
    // process 0.
    for (int s = 0; s < sockets; ++s)
        all.push_back({s % accounts, tokens[static_cast<std::size_t>(s % accounts)],
                       ports[static_cast<std::size_t>((s / accounts) % processes)]});
    for (std::size_t from = 0; from < all.size(); from += SOCKETS_PER_CHILD) {
        int control[2], report[2];
        if (::pipe(control) != 0 || ::pipe(report) != 0)
            return 1;
        const std::vector<Target> mine(all.begin() + static_cast<std::ptrdiff_t>(from),
                                       all.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                         all.size(), from + SOCKETS_PER_CHILD)));
        const pid_t pid = ::fork();
        // Each side closes the ends it does not use. _exit skips the parent's exit handlers and
        // the stdio buffers copied at fork.
        if (pid == 0) {
            ::close(control[1]);
            ::close(report[0]);
            hold_sockets(mine, control[0], report[1]);
            ::_exit(0);
        }
        ::close(control[0]);
        ::close(report[1]);
        children.push_back({pid, control[1], report[0], {}});
    }
    // Returns one line of a child's report, reading more as needed. Returns an empty string on
    // time-out, end of file or error, which the callers take as the end.
    auto read_line = [](Child& ch, int timeout_ms) -> std::string {
        const auto deadline = now_ns() + std::int64_t(timeout_ms) * 1000000;
        for (;;) {
            if (const auto end = ch.in.find('\n'); end != std::string::npos) {
                std::string line = ch.in.substr(0, end);
                ch.in.erase(0, end + 1);
                return line;
            }
            pollfd p{ch.report, POLLIN, 0};
            const auto left = (deadline - now_ns()) / 1000000;
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return {};
            char buffer[65536];
            const ssize_t n = ::read(ch.report, buffer, sizeof buffer);
            if (n <= 0)
                return {};
            ch.in.append(buffer, static_cast<std::size_t>(n));
        }
    };
    int opened = 0;
    const auto opening = now_ns();
    for (Child& ch : children) {
        // Waits up to 300 s per child. A child that never says ready adds nothing to `opened`.
        const std::string line = read_line(ch, 300000);
        opened += line.rfind("ready ", 0) == 0 ? std::atoi(line.c_str() + 6) : 0;
    }
    const double open_seconds = static_cast<double>(now_ns() - opening) / 1e9;
    // Lets the server's memory settle after the last upgrade before reading it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long rss_open = rss_kib(server);
    if (processes > 1)
        std::printf("(memory of the first process only, which holds 1/%d of the sockets)\n",
                    processes);
    // The memory per socket is the growth divided by the sockets opened. For example, 200000 KiB
    // more over 10000 sockets is 20 KiB each.
    std::printf("%d of %d sockets open over %d accounts in %.1f s; server RSS %ld KiB before, "
                "%ld KiB with them: %.2f KiB per socket\n",
                opened, sockets, accounts, open_seconds, rss_before, rss_open,
                static_cast<double>(rss_open - rss_before) / std::max(1, opened));

    // Posts at a steady rate over keep-alive connections, each for an account
    // taken at random; the nonce carries the moment of sending.
    std::map<std::int64_t, int> answered; // clip id -> account
    long failed = 0, late = 0, posted = 0;
    double cpu_used = 0;
    if (rate > 0) {
        // One keep-alive connection. `busy` holds from sending a request until its whole reply
        // arrives. `sent` counts the bytes of `out` already written, and `in` keeps reply bytes
        // not yet used.
        struct Poster {
            int fd = -1;
            bool busy = false;
            int account = 0;
            std::string out;
            std::size_t sent = 0;
            std::string in;
        };
        std::vector<Poster> posters(POST_CONNECTIONS);
        // Fixed seeds make runs pick the same processes, accounts and payloads.
        std::mt19937 pick(31);
        // Picks a live process at random. A failed connection leaves `fd` at -1 and is tried again
        // on each pass of the loop.
        auto connect_poster = [&](Poster& p) {
            std::vector<int> live;
            for (std::size_t k = 0; k < servers.size(); ++k)
                if (alive[k])
                    live.push_back(ports[k]);
            p.fd = connect_to(live[pick() % live.size()]);
            if (p.fd >= 0)
                ::fcntl(p.fd, F_SETFL, ::fcntl(p.fd, F_GETFL) | O_NONBLOCK);
        };
        for (Poster& p : posters)
            connect_poster(p);
        std::mt19937 random(29);
        std::uint32_t sequence = 0;
        const double cpu_before = cpu_seconds_of(server);
        const std::int64_t start = now_ns();
        const std::int64_t end = start + std::int64_t(seconds) * 1000000000;
        // Nanoseconds between posts: a rate of 1000 gives 1000000.
        const std::int64_t interval = 1000000000 / rate;
        std::int64_t next_post = start;
        char buffer[65536];
        bool killed = false;
        for (;;) {
            const std::int64_t now = now_ns();
            // Kills only once, only with more than one process, and always the last one. Marking
            // it dead keeps new posting connections away from it.
            if (kill_after > 0 && !killed && servers.size() > 1 &&
                now >= start + std::int64_t(kill_after) * 1000000000) {
                ::kill(servers.back(), SIGKILL);
                ::waitpid(servers.back(), nullptr, 0);
                alive.back() = false;
                killed = true;
                std::printf("process %zu SIGKILLed %d s into the posting\n", servers.size(),
                            kill_after);
            }
            for (Poster& p : posters)
                if (p.fd < 0 && !p.busy)
                    connect_poster(p);
            // Sends every post that has fallen due. A loop that was held up therefore sends
            // several in a row to catch up, and no post is sent after `end`.
            while (next_post <= now && next_post < end) {
                auto free = std::find_if(posters.begin(), posters.end(),
                                         [](const Poster& p) { return !p.busy && p.fd >= 0; });
                if (free == posters.end()) {
                    ++late; // every connection waits for an answer: this post is skipped
                } else {
                    const int account = static_cast<int>(random() % std::uint32_t(accounts));
                    unsigned char nonce[12];
                    // Stamped just before sending into the first 8 bytes of the nonce. The
                    // sequence in the last 4 bytes keeps every nonce distinct.
                    const std::int64_t sent_at = now_ns();
                    std::memcpy(nonce, &sent_at, 8);
                    const std::uint32_t seq = ++sequence;
                    std::memcpy(nonce + 8, &seq, 4);
                    unsigned char payload[64];
                    for (unsigned char& b : payload)
                        b = static_cast<unsigned char>(random());
                    // A body of 88 base64 characters for the 64 bytes and 16 for the nonce. This
                    // fixed size is what lets stored bytes be divided by 104 below.
                    const std::string body =
                        "{\"encrypted_payload\":\"" + base64(payload, sizeof payload) +
                        "\",\"encryption_nonce\":\"" + base64(nonce, sizeof nonce) +
                        "\",\"encryption_version\":1}";
                    free->out = "POST /v1/clips/text HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Authorization: Bearer " +
                                tokens[static_cast<std::size_t>(account)] +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
                    free->sent = 0;
                    free->busy = true;
                    free->account = account;
                    // Only the first send happens here. Any rest is written when poll reports the
                    // connection writable.
                    const ssize_t n =
                        ::send(free->fd, free->out.data(), free->out.size(), MSG_NOSIGNAL);
                    if (n > 0)
                        free->sent = static_cast<std::size_t>(n);
                    ++posted;
                }
                next_post += interval;
            }
            const bool any_busy =
                std::any_of(posters.begin(), posters.end(), [](const Poster& p) { return p.busy; });
            // Ends once the period is over and no answer is awaited, or 30 s later at the latest.
            if (now >= end && !any_busy)
                break;
            if (now >= end + std::int64_t(30) * 1000000000)
                break; // answers that never come count as failed below
            // Waits to write while a request is unsent, and to read otherwise. poll ignores
            // entries whose fd is -1.
            std::vector<pollfd> polled;
            for (const Poster& p : posters)
                polled.push_back(
                    {p.fd, static_cast<short>(p.busy && p.sent < p.out.size() ? POLLOUT : POLLIN),
                     0});
            // Sleeps until the next post is due, but never more than 5 ms. After the end it waits
            // 100 ms at a time.
            const auto wait_ms = std::max<std::int64_t>(0, (next_post - now_ns()) / 1000000);
            ::poll(polled.data(), polled.size(),
                   now >= end ? 100 : static_cast<int>(std::min<std::int64_t>(wait_ms, 5)));
            for (std::size_t i = 0; i < posters.size(); ++i) {
                Poster& p = posters[i];
                if (!polled[i].revents || !p.busy)
                    continue;
                if (p.sent < p.out.size()) {
                    const ssize_t n =
                        ::send(p.fd, p.out.data() + p.sent, p.out.size() - p.sent, MSG_NOSIGNAL);
                    if (n > 0) {
                        p.sent += static_cast<std::size_t>(n);
                    } else if (n < 0 && errno != EAGAIN) {
                        ++failed;
                        p.busy = false;
                        ::close(p.fd);
                        p.fd = -1;
                    }
                    continue;
                }
                const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    if (n == 0 || errno != EAGAIN) {
                        ++failed; // its process was killed: no answer, nothing promised
                        p.busy = false;
                        ::close(p.fd);
                        p.fd = -1;
                    }
                    continue;
                }
                p.in.append(buffer, static_cast<std::size_t>(n));
                int status = 0;
                // The connection is kept alive, so only the bytes of this reply are removed. A 200
                // with an id records the clip for the account posted to; anything else is a
                // failure.
                if (const std::size_t whole = complete_reply(p.in, &status)) {
                    const std::string reply = p.in.substr(0, whole);
                    p.in.erase(0, whole);
                    p.busy = false;
                    const std::string id = field_after(reply, "\"id\":\"");
                    if (status == 200 && !id.empty())
                        answered[std::atoll(id.c_str())] = p.account;
                    else
                        ++failed;
                }
            }
        }
        for (Poster& p : posters) {
            // Each post still waiting after the loop counts as failed.
            failed += p.busy;
            if (p.fd >= 0)
                ::close(p.fd);
        }
        // The CPU used by the first process during posting alone.
        cpu_used = cpu_seconds_of(server) - cpu_before;
        // Events still on their way.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }

    std::vector<double> latencies;
    std::map<int, int> sockets_of; // account -> sockets still open
    long received = 0, duplicates = 0, strangers = 0, lost_sockets = 0;
    std::map<int, std::map<std::int64_t, int>> got; // account -> clip -> events on its sockets
    // Writing a byte tells the child to stop and report. Its lines are then read until "end",
    // allowing 60 s per line.
    for (Child& ch : children) {
        (void)!::write(ch.control, "x", 1);
        for (std::string line; !(line = read_line(ch, 60000)).empty() && line != "end";) {
            if (line.rfind("ms ", 0) == 0) {
                latencies.push_back(std::atof(line.c_str() + 3));
                continue;
            }
            // Skips "socket ", leaving the account, the state and the ids.
            std::istringstream words(line.substr(7));
            int account = 0;
            std::string state;
            words >> account >> state;
            // A lost socket is counted, and neither its events nor the socket itself count towards
            // what its account should receive.
            if (state != "open") {
                ++lost_sockets;
                continue;
            }
            ++sockets_of[account];
            // A duplicate is the same id twice on one socket.
            std::set<std::int64_t> seen;
            for (std::int64_t id; words >> id;) {
                ++received;
                if (!seen.insert(id).second)
                    ++duplicates;
                const auto it = answered.find(id);
                // An id that was never answered 200, or was answered for another account, is
                // counted as a stranger.
                if (it == answered.end() || it->second != account)
                    ++strangers;
                else
                    ++got[account][id];
            }
        }
        ::waitpid(ch.pid, nullptr, 0);
    }
    long expected = 0, missing = 0;
    // Every answered clip is due once on each open socket of its account. `have` is capped at
    // `want`, so extra copies cannot hide a loss. For example, 5 open sockets with the clip seen
    // on 4 gives 1 missing.
    for (const auto& [id, account] : answered) {
        const int want = sockets_of[account];
        expected += want;
        const auto a = got.find(account);
        const int have = a == got.end()        ? 0
                         : a->second.count(id) ? std::min(a->second.at(id), want)
                                               : 0;
        missing += want - have;
    }
    // Every text is base64 of 64 bytes and of a 12-byte nonce: 88 + 16 bytes.
    const long long stored = rate > 0 ? (stored_bytes() - bytes_before) / 104 : 0;
    stop_server();
    if (rate > 0) {
        // The store is judged whole when it gained at least one text per answered clip and no more
        // than were posted.
        std::printf("%d server process%s; the store gained %lld texts for %zu answered 200 (%s)\n",
                    processes, processes > 1 ? "es" : "", stored, answered.size(),
                    stored >= static_cast<long long>(answered.size()) && stored <= posted
                        ? "no answered clip lost"
                        : "ANSWERED CLIPS MISSING");
        std::printf("%ld texts posted in %d s (%.0f/s; %ld skipped as every connection was "
                    "waiting), %zu answered 200, %ld failed; server CPU %.0f%% of one core\n",
                    posted, seconds, static_cast<double>(posted) / seconds, late, answered.size(),
                    failed, 100.0 * cpu_used / seconds);
        std::printf("events: %ld expected on the sockets of their accounts, %ld received, %ld "
                    "lost, %ld twice, %ld on a socket of another account; %ld sockets closed "
                    "under way\n",
                    expected, received, missing, duplicates, strangers, lost_sockets);
        std::printf("POST to event on every socket of the account: p50 %.1f ms, p99 %.1f ms, "
                    "max %.1f ms\n",
                    percentile(latencies, 0.5), percentile(latencies, 0.99),
                    percentile(latencies, 1.0));
    }
    // Without posting there is nothing to count, so the store check passes.
    const bool kept_all = rate == 0 || stored >= static_cast<long long>(answered.size());
    // Failed posts are allowed only when a process was killed on purpose, since its connections
    // end without an answer.
    return missing == 0 && duplicates == 0 && strangers == 0 && kept_all &&
                   (failed == 0 || kill_after > 0)
               ? 0
               : 1;
}
