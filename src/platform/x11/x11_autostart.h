#pragma once

// The XDG autostart entry, "<name>.desktop" in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart when unset): its path and its text, kept apart from the
// file access so that both can be checked without touching a real session.

#include <optional>
#include <string>
#include <string_view>

namespace quillora::platform::x11 {

std::string autostart_file_path(const std::string& name);

// The entry that starts `command` (a quoted program path and its arguments,
// as the program's autostart command is written) at sign-in.
std::string autostart_entry_text(const std::string& name, const std::string& command);

// The command an entry starts, or nothing when the entry has no Exec line or
// is switched off (Hidden=true, X-GNOME-Autostart-enabled=false).
std::optional<std::string> autostart_entry_command(std::string_view text);

} // namespace quillora::platform::x11
