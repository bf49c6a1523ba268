/*
 * Decides whether the foreground window probably has a text field with the keyboard focus, from
 * facts gathered through the platform layer. current_text_focus_facts reads the foreground window,
 * its class and process names, and its thread's focus facts. text_insertion_focus_from first
 * trusts a caret or a text-control focus class. Where focus is hidden it accepts anything not
 * refused, and otherwise it guesses from names. The name checks lower-case only ASCII letters and
 * consult both the Windows and the Linux lists.
 */
#include "desktop/text_focus.h"

#include "desktop/linux_text_hosts.h"

#include "platform/platform.h"

#include <algorithm>

namespace quillora {

namespace {

// Only A–Z are changed; every other byte, including UTF-8 multibyte sequences, is kept, so
// non-ASCII names are compared as given.
std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

template <std::size_t N>
bool contains_marker(const std::string& lower_class,
                     const std::array<std::string_view, N>& markers) {
    return std::any_of(markers.begin(), markers.end(), [&](std::string_view marker) {
        return lower_class.find(marker) != std::string::npos;
    });
}

template <std::size_t N>
bool is_listed(const std::string& lower_process, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), lower_process) != names.end();
}

} // namespace

// Refused when any list matches: a class substring such as "workerw" inside "WorkerW", or an exact
// process name such as "explorer.exe".
bool is_refused_text_host_window(std::string_view class_name, std::string_view process_name) {
    const std::string lower_class = lower_ascii(class_name);
    const std::string lower_process = lower_ascii(process_name);
    return contains_marker(lower_class, BLOCKED_CLASS_MARKERS) ||
           is_listed(lower_process, BLOCKED_PROCESS_NAMES) ||
           contains_marker(lower_class, LINUX_BLOCKED_CLASS_MARKERS) ||
           is_listed(lower_process, LINUX_BLOCKED_PROCESS_NAMES);
}

bool is_probable_text_host_window(std::string_view class_name, std::string_view process_name) {
    if (class_name.empty() && process_name.empty())
        return false;
    // Refusals first: "explorer" must win over "internet explorer_server".
    if (is_refused_text_host_window(class_name, process_name))
        return false;
    const std::string lower_class = lower_ascii(class_name);
    const std::string lower_process = lower_ascii(process_name);
    return contains_marker(lower_class, PROBABLE_CLASS_MARKERS) ||
           is_listed(lower_process, PROBABLE_PROCESS_NAMES);
}

// Worked case: a foreground window with readable thread info and no caret, whose focus class is
// "RichEdit20W", matches "edit" and returns true. When thread info cannot be read, the caret and
// focus class are ignored.
bool text_insertion_focus_from(const TextFocusFacts& facts) {
    if (!facts.has_foreground)
        return false;
    if (facts.thread_info_ok) {
        if (facts.has_caret)
            return true;
        if (contains_marker(lower_ascii(facts.focus_class), FOCUS_CLASS_MARKERS))
            return true;
    }
    // A list of known programs would shut out every other one, though it
    // may well have a field with the focus.
    if (facts.focus_hidden)
        return !facts.desktop_or_panel &&
               !is_refused_text_host_window(facts.foreground_class, facts.process_name);
    return is_probable_text_host_window(facts.foreground_class, facts.process_name);
}

// With no foreground window every field keeps its default, so the decision is false. focus_class
// is read only when the thread facts are ok and a focus handle exists.
TextFocusFacts current_text_focus_facts() {
    TextFocusFacts facts;
    const platform::WindowHandle foreground = platform::foreground_window();
    if (!foreground)
        return facts;
    facts.has_foreground = true;
    facts.foreground_class = platform::window_class_name(foreground);
    facts.process_name = platform::window_process_name(foreground);
    const platform::FocusFacts thread = platform::focus_facts(foreground);
    facts.thread_info_ok = thread.ok;
    facts.has_caret = thread.has_caret;
    facts.focus_hidden = thread.hidden;
    facts.desktop_or_panel = thread.desktop_or_panel;
    if (thread.ok && thread.focus)
        facts.focus_class = platform::window_class_name(thread.focus);
    return facts;
}

bool has_text_insertion_focus() {
    if (!platform::desktop_calls_available())
        return true;
    return text_insertion_focus_from(current_text_focus_facts());
}

} // namespace quillora
