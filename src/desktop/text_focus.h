#pragma once

// Whether the foreground application has a text field with the keyboard
// focus: the decision from facts (testable anywhere) and the live query.
// Plain C++ so that it also builds into the Windows test program.

#include <array>
#include <string>
#include <string_view>

namespace quillora {

// Class markers match as substrings of the lower-cased class name; process
// names match the lower-cased executable file name exactly.
inline constexpr std::array<std::string_view, 9> FOCUS_CLASS_MARKERS{"edit",
                                                                     "richedit",
                                                                     "richedit20",
                                                                     "richedit50",
                                                                     "windowsforms",
                                                                     "internet explorer_server",
                                                                     "chrome_renderwidgethosthwnd",
                                                                     "mozilla",
                                                                     "qt"};
inline constexpr std::array<std::string_view, 5> BLOCKED_CLASS_MARKERS{
    "progman", "workerw", "shell_traywnd", "cabinetwclass", "explorer"};
inline constexpr std::array<std::string_view, 2> BLOCKED_PROCESS_NAMES{"explorer.exe",
                                                                       "quillora.exe"};
inline constexpr std::array<std::string_view, 14> PROBABLE_CLASS_MARKERS{"chrome_widgetwin",
                                                                         "mozilla",
                                                                         "firefox",
                                                                         "applicationframewindow",
                                                                         "internet explorer_server",
                                                                         "telegram",
                                                                         "notion",
                                                                         "discord",
                                                                         "whatsapp",
                                                                         "teams",
                                                                         "slack",
                                                                         "opusapp",
                                                                         "wxwindow",
                                                                         "qt"};
inline constexpr std::array<std::string_view, 15> PROBABLE_PROCESS_NAMES{
    "chrome.exe", "msedge.exe",   "browser.exe",  "firefox.exe", "opera.exe",
    "brave.exe",  "vivaldi.exe",  "telegram.exe", "discord.exe", "slack.exe",
    "teams.exe",  "whatsapp.exe", "winword.exe",  "excel.exe",   "notepad.exe"};

// Guess from names alone: refuses the desktop, the shell and this program,
// accepts known browsers, messengers and editors. Case is ignored.
bool is_probable_text_host_window(std::string_view class_name, std::string_view process_name = {});

// The refusals of that guess alone: the desktop, the shell, panels and this
// program, named on either system.
bool is_refused_text_host_window(std::string_view class_name, std::string_view process_name);

// What the focus test looks at.
struct TextFocusFacts {
    bool has_foreground = false;
    std::string foreground_class;
    std::string process_name;    // of the foreground window's executable
    bool thread_info_ok = false; // the owning thread's GUI facts could be read
    bool has_caret = false;
    std::string focus_class; // of the thread's focus window, empty when none
    // The platform never tells another program's focus (X11).
    bool focus_hidden = false;
    bool desktop_or_panel = false; // the foreground window's kind says so
};

// Caret shown, or a focus window of a text-control class: true. Where the
// platform hides the focus, any window but the desktop, a panel or this
// program: true. Otherwise the guess from the foreground window's names.
// No foreground window: false.
bool text_insertion_focus_from(const TextFocusFacts& facts);

// Reads the facts of the current foreground window from the platform layer.
TextFocusFacts current_text_focus_facts();

// True on a system without the desktop calls, where nothing can be asked.
bool has_text_insertion_focus();

} // namespace quillora
