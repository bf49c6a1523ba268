#pragma once

// Terminal emulators on Linux desktops: X11 window classes (WM_CLASS, compared
// in lower case as substrings) and executable names (exact, lower case).
// Terminals take text pastes, but with Shift+Insert rather than Ctrl+V.

#include <array>
#include <string_view>

namespace quillora {

// Class markers long enough not to hit unrelated programs.
inline constexpr std::array<std::string_view, 19> TERMINAL_CLASS_MARKERS{
    "xterm",       "terminal",    "konsole",           "alacritty", "kitty", "urxvt",   "rxvt",
    "terminator",  "tilix",       "wezterm",           "guake",     "tilda", "yakuake", "sakura",
    "st-256color", "terminology", "org.gnome.console", "kgx",       "foot"};

inline constexpr std::array<std::string_view, 28> TERMINAL_PROCESS_NAMES{"xterm",
                                                                         "uxterm",
                                                                         "gnome-terminal-server",
                                                                         "konsole",
                                                                         "xfce4-terminal",
                                                                         "mate-terminal",
                                                                         "lxterminal",
                                                                         "qterminal",
                                                                         "tilix",
                                                                         "terminator",
                                                                         "alacritty",
                                                                         "kitty",
                                                                         "urxvt",
                                                                         "rxvt",
                                                                         "st",
                                                                         "wezterm-gui",
                                                                         "foot",
                                                                         "terminology",
                                                                         "sakura",
                                                                         "guake",
                                                                         "tilda",
                                                                         "yakuake",
                                                                         "cool-retro-term",
                                                                         "kgx",
                                                                         "deepin-terminal",
                                                                         "x-terminal-emulator",
                                                                         "lxterminal.real",
                                                                         "ptyxis"};

} // namespace quillora
