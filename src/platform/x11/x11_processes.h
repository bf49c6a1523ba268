#pragma once

// Which local process holds an X connection. The X server records the pid of
// the process that opened a connection; a program that forks after
// connecting (xclip does, to serve the clipboard in the background) leaves
// that pid dead while its child goes on holding the connection. The child is
// found through the kernel: the sockets of the display's connections and the
// processes that hold them. Linux only; elsewhere nothing is found.

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

namespace quillora::platform::x11 {

// The display number in an Xlib display name (":1", ":1.0", "unix:1"), or -1
// for a display reached over the network, where local pids mean nothing.
int local_display_number(std::string_view display_name);

// True while the process exists and has not ended (a zombie has ended).
bool process_running(unsigned long pid);

// Socket inodes of the client ends of the connections to local display
// `number`; empty where the kernel does not tell.
std::set<std::uint64_t> display_client_sockets(int number);

// The processes whose descriptors can be read (this user's) that hold one of
// `sockets`, in ascending order.
std::vector<unsigned long> processes_holding(const std::set<std::uint64_t>& sockets);

// Of `holders` (ascending), the process that most likely inherited the
// connection opened by `ended_pid`: a holder the server records for none of
// its connections (`recorded`), the first one forked after `ended_pid`
// (pids count upwards and wrap). 0 when every holder is accounted for.
unsigned long inheritor_of(unsigned long ended_pid, const std::vector<unsigned long>& holders,
                           const std::set<unsigned long>& recorded);

} // namespace quillora::platform::x11
