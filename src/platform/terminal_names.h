/*
 * Decides whether a window belongs to a terminal emulator from two fixed lists: exact lower-case
 * executable names and lower-case fragments looked for inside the window class. is_terminal_name
 * tries the process name first and falls back to the class markers, so either fact alone is
 * enough. The array sizes are part of the types: raising a count without adding a name leaves an
 * empty entry, and an empty marker is found at position 0 of every class, so every window would
 * count as a terminal.
 */
#pragma once

// Terminal emulators on Linux desktops: X11 window classes (WM_CLASS, compared
// in lower case as substrings) and executable names (exact, lower case).
// Terminals take text pastes, but with Shift+Insert rather than Ctrl+V.

#include <algorithm>
#include <array>
#include <string_view>

namespace quillora {

// Class markers long enough not to hit unrelated programs.
inline constexpr std::array<std::string_view, 19> TERMINAL_CLASS_MARKERS{
    "xterm",       "terminal",    "konsole",           "alacritty", "kitty", "urxvt",   "rxvt",
    "terminator",  "tilix",       "wezterm",           "guake",     "tilda", "yakuake", "sakura",
    "st-256color", "terminology", "org.gnome.console", "kgx",       "foot"};

// Only whole-name equality counts here, so a short name such as "st" is fine in this list, where
// as a class marker it would hit any class containing those two letters.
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

// Names already in lower case: the process name exactly, or a marker inside the class.
inline bool is_terminal_name(std::string_view lower_class, std::string_view lower_process) {
    // An unknown (empty) process name skips the list and leaves the decision to the class markers
    // alone.
    if (!lower_process.empty() &&
        std::find(TERMINAL_PROCESS_NAMES.begin(), TERMINAL_PROCESS_NAMES.end(), lower_process) !=
            TERMINAL_PROCESS_NAMES.end())
        return true;
    // Substring test: a class "xfce4-terminal" matches through "terminal", and "uxterm" through
    // "xterm"; an empty class matches nothing, because no marker is empty.
    return std::any_of(TERMINAL_CLASS_MARKERS.begin(), TERMINAL_CLASS_MARKERS.end(),
                       [&](std::string_view marker) {
                           // npos means the marker is absent; every marker must be non-empty,
                           // since an empty one is found at offset 0.
                           return lower_class.find(marker) != std::string_view::npos;
                       });
}

} // namespace quillora
