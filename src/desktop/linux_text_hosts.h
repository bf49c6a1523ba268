#pragma once

// The Linux names that the text-focus test refuses: X11 window classes
// (WM_CLASS, compared in lower case as substrings) and executable names
// (exact). X tells nothing about carets or focused fields, so on Linux every
// other window counts as one that may take text.

#include <array>
#include <string_view>

namespace quillora {

inline constexpr std::array<std::string_view, 9> LINUX_BLOCKED_CLASS_MARKERS{
    "desktop_window", "xfdesktop", "plasmashell", "nemo-desktop", "gnome-shell",
    "xfce4-panel",    "lxpanel",   "tint2",       "quillora"};
inline constexpr std::array<std::string_view, 8> LINUX_BLOCKED_PROCESS_NAMES{
    "quillora",        "nautilus-desktop", "xfdesktop",   "plasmashell",
    "pcmanfm-desktop", "gnome-shell",      "xfce4-panel", "lxpanel"};

} // namespace quillora
