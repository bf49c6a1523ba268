#include "platform/x11/x11_processes.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string>

#ifdef __linux__
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace quillora::platform::x11 {

namespace {

// A whole decimal number, nothing before or after it.
bool parse_number(std::string_view text, unsigned long& value) {
    // from_chars accepts no sign or whitespace and reports overflow as an error, so "+5", " 5" and
    // a value past unsigned long all fail. The end check rejects trailing text such as "5x".
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

int local_display_number(std::string_view display_name) {
    // The last colon splits host from display, so ":1.0" and "unix:1" give 1. "localhost:10.0"
    // gives -1 because only an empty host or "unix" counts as local.
    const std::size_t colon = display_name.rfind(':');
    if (colon == std::string_view::npos)
        return -1;
    const std::string_view host = display_name.substr(0, colon);
    if (!host.empty() && host != "unix")
        return -1;
    std::string_view number = display_name.substr(colon + 1);
    // The screen number after a dot is dropped. A missing or non-numeric display, or one above
    // 65535, gives -1.
    number = number.substr(0, number.find('.'));
    unsigned long value = 0;
    if (!parse_number(number, value) || value > 65535)
        return -1;
    return static_cast<int>(value);
}

bool process_running(unsigned long pid) {
    // Pid 0 is never reported as running.
    if (!pid)
        return false;
#ifdef __linux__
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A pid whose stat file cannot be read, such as one that has exited, counts as not running.
    if (!std::getline(stat, line))
        return false;
    // "pid (name) state …": the name may hold spaces and parentheses.
    const std::size_t close = line.rfind(')');
    // The state letter sits two characters past the last ')', after one space, and the size check
    // keeps that index inside the line. Zombie ('Z') and dead ('X', 'x') states count as ended.
    if (close == std::string::npos || close + 2 >= line.size())
        return false;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
#else
    return true; // without /proc no other process could be found anyway
#endif
}

std::set<std::uint64_t> display_client_sockets(int number) {
    std::set<std::uint64_t> clients;
#ifdef __linux__
    // A negative display number, which local_display_number returns for a non-local display, gives
    // an empty set. So does a failure to open the netlink socket.
    if (number < 0)
        return clients;
    const int channel = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (channel < 0)
        return clients;
    // The kernel answers at once; the limit only guards against the unexpected.
    timeval limit{1, 0};
    // The result of setsockopt is not checked, and reading goes on either way.
    setsockopt(channel, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    // One dump request asks for every AF_UNIX socket in the connected state together with its
    // bound name and peer inode.
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_states = 1u << 1; // TCP_ESTABLISHED: connected sockets
    query.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // If the send fails or is short, nothing will arrive, so the socket is closed and the empty
    // set returned.
    if (sendto(channel, &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof query)) {
        close(channel);
        return clients;
    }

    // The server's end of a connection carries the name of the socket it
    // was accepted on (a path, or the same path in the abstract namespace);
    // its peer is the client's end.
    const std::string listener = "/tmp/.X11-unix/X" + std::to_string(number);
    // The buffer is aligned for nlmsghdr so that the header casts below read aligned memory. A
    // dump may take several recv calls.
    alignas(nlmsghdr) char buffer[32768];
    bool done = false;
    while (!done) {
        ssize_t length = recv(channel, buffer, sizeof buffer, 0);
        // An interrupted recv is retried. A timeout, an error or a zero-length read ends the loop
        // with what was gathered so far.
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            // NLMSG_DONE ends the dump and NLMSG_ERROR aborts it; either one leaves both loops.
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                continue;
            const auto* socket_info = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
            // rest is the attribute space after the fixed unix_diag_msg, which RTA_OK and RTA_NEXT
            // walk down.
            int rest = static_cast<int>(header->nlmsg_len) -
                       static_cast<int>(NLMSG_LENGTH(sizeof *socket_info));
            std::string name;
            std::uint32_t peer = 0;
            for (auto* attribute =
                     reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(socket_info) + 1);
                 RTA_OK(attribute, rest); attribute = RTA_NEXT(attribute, rest)) {
                if (attribute->rta_type == UNIX_DIAG_NAME)
                    name.assign(static_cast<const char*>(RTA_DATA(attribute)),
                                RTA_PAYLOAD(attribute));
                else if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= 4)
                    std::memcpy(&peer, RTA_DATA(attribute), sizeof peer);
            }
            // An abstract-namespace name begins with a NUL byte; stripping it lets that form
            // compare equal to the path in listener.
            if (!name.empty() && name.front() == '\0')
                name.erase(0, 1);
            // Only sockets with a peer and the listener's name count. The peer inode, the client's
            // end, is what gets kept.
            if (peer && name == listener)
                clients.insert(peer);
        }
    }
    close(channel);
#else
    (void)number;
#endif
    return clients;
}

std::vector<unsigned long> processes_holding(const std::set<std::uint64_t>& sockets) {
    std::vector<unsigned long> holders;
#ifdef __linux__
    // With no inodes to look for, the /proc scan is skipped.
    if (sockets.empty())
        return holders;
    DIR* processes = opendir("/proc");
    if (!processes)
        return holders;
    while (const dirent* process = readdir(processes)) {
        unsigned long pid = 0;
        // Only all-digit entries of /proc are processes; names such as "self" fail to parse.
        if (!parse_number(process->d_name, pid))
            continue;
        // Another user's descriptors cannot be read: skipped without a word.
        const int folder = open(("/proc/" + std::string(process->d_name) + "/fd").c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue;
        // On success the DIR owns folder and closedir closes it; on failure folder is closed by
        // hand.
        DIR* descriptors = fdopendir(folder);
        if (!descriptors) {
            close(folder);
            continue;
        }
        while (const dirent* descriptor = readdir(descriptors)) {
            char target[64]{};
            // Entries are resolved relative to folder. "." and ".." are no links, so they fail
            // with -1, become an empty string and are skipped by the prefix test. One byte is held
            // back so target stays NUL-terminated.
            const ssize_t size = readlinkat(folder, descriptor->d_name, target, sizeof target - 1);
            // "socket:[12345]"
            const std::string_view link(target, size > 0 ? static_cast<std::size_t>(size) : 0);
            if (!link.starts_with("socket:[") || !link.ends_with(']'))
                continue;
            unsigned long inode = 0;
            // Cutting the eight-character prefix and the closing bracket leaves the inode. The
            // first matching descriptor records the pid once and moves on to the next process.
            if (parse_number(link.substr(8, link.size() - 9), inode) && sockets.count(inode)) {
                holders.push_back(pid);
                break;
            }
        }
        closedir(descriptors);
    }
    closedir(processes);
    // inheritor_of relies on this ascending order.
    std::sort(holders.begin(), holders.end());
#else
    (void)sockets;
#endif
    return holders;
}

unsigned long inheritor_of(unsigned long ended_pid, const std::vector<unsigned long>& holders,
                           const std::set<unsigned long>& recorded) {
    // Pids in recorded are passed over. The first remaining pid above ended_pid wins, else the
    // smallest remaining one, else 0. For ended 500, holders {120, 480, 730} and recorded {480}
    // the result is 730; without 730 it would be 120.
    unsigned long first = 0;
    for (unsigned long pid : holders) {
        if (recorded.count(pid))
            continue;
        if (pid > ended_pid)
            return pid;
        if (!first)
            first = pid;
    }
    // Pids wrapped around since the connection was opened.
    return first;
}

} // namespace quillora::platform::x11
