#pragma once

// The Linux names for the text-focus guess: X11 window classes (WM_CLASS,
// compared in lower case as substrings) and executable names (exact). X tells
// nothing about carets, so on Linux the guess decides alone. Terminals count
// too: their names live with the platform, which pastes into them differently.

#include <array>
#include <string_view>

namespace quillora {

inline constexpr std::array<std::string_view, 9> LINUX_BLOCKED_CLASS_MARKERS{
    "desktop_window", "xfdesktop", "plasmashell", "nemo-desktop", "gnome-shell",
    "xfce4-panel",    "lxpanel",   "tint2",       "quillora"};
inline constexpr std::array<std::string_view, 8> LINUX_BLOCKED_PROCESS_NAMES{
    "quillora",        "nautilus-desktop", "xfdesktop",   "plasmashell",
    "pcmanfm-desktop", "gnome-shell",      "xfce4-panel", "lxpanel"};

inline constexpr std::array<std::string_view, 34> LINUX_PROBABLE_CLASS_MARKERS{
    // browsers
    "firefox", "chromium", "google-chrome", "brave-browser", "vivaldi", "opera", "microsoft-edge",
    "yandex-browser", "librewolf", "epiphany", "falkon", "navigator",
    // editors, office, mail
    "gedit", "gnome-text-editor", "kate", "kwrite", "mousepad", "pluma", "xed", "featherpad",
    "code", "codium", "sublime_text", "geany", "emacs", "gvim", "libreoffice", "soffice",
    "thunderbird",
    // messengers
    "telegramdesktop", "discord", "slack", "signal", "element"};

inline constexpr std::array<std::string_view, 35> LINUX_PROBABLE_PROCESS_NAMES{"firefox",
                                                                               "firefox-esr",
                                                                               "firefox-bin",
                                                                               "chromium",
                                                                               "chrome",
                                                                               "brave",
                                                                               "vivaldi-bin",
                                                                               "opera",
                                                                               "msedge",
                                                                               "yandex_browser",
                                                                               "librewolf",
                                                                               "epiphany",
                                                                               "falkon",
                                                                               "gedit",
                                                                               "gnome-text-editor",
                                                                               "kate",
                                                                               "kwrite",
                                                                               "mousepad",
                                                                               "pluma",
                                                                               "xed",
                                                                               "code",
                                                                               "codium",
                                                                               "sublime_text",
                                                                               "geany",
                                                                               "emacs",
                                                                               "vim",
                                                                               "soffice.bin",
                                                                               "thunderbird",
                                                                               "telegram-desktop",
                                                                               "discord",
                                                                               "slack",
                                                                               "signal-desktop",
                                                                               "element-desktop",
                                                                               "obsidian",
                                                                               "zed"};

} // namespace quillora
