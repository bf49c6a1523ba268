// Win32 backend: keyboard state, hotkeys, key injection, keyboard layouts and
// the facts about the foreground window that the text-focus test needs.

#include "platform/platform.h"
#include "platform/win32/win32_support.h"

#include <windows.h>

namespace quillora::platform {

using namespace win32;

// GetAsyncKeyState returns a signed SHORT, so a held key reads as 0x8000 after the cast; the mask
// drops any other bits and keeps only the two documented ones.
std::uint16_t async_key_state(int virtual_key) {
    const auto state = static_cast<std::uint16_t>(GetAsyncKeyState(virtual_key));
    return static_cast<std::uint16_t>(state & 0x8001u);
}

bool register_global_hotkey(int id, unsigned modifiers, unsigned virtual_key) {
    // Windows keeps an earlier combination under the same id alongside a new
    // one; release it first so the id names exactly one combination.
    UnregisterHotKey(nullptr, id);
    // With a null window, WM_HOTKEY is posted to the thread that registered, so registration and
    // the message loop that reads the presses must share a thread.
    return RegisterHotKey(nullptr, id, modifiers, virtual_key) != FALSE;
}

void unregister_global_hotkey(int id) {
    UnregisterHotKey(nullptr, id);
}

bool hotkey_id_from_native_message(const void* message, int& id) {
    const auto* msg = static_cast<const MSG*>(message);
    // Hotkeys registered without a window arrive as thread messages.
    if (!msg || msg->message != WM_HOTKEY || msg->hwnd != nullptr)
        return false;
    // wParam carries the id given to RegisterHotKey.
    id = static_cast<int>(msg->wParam);
    return true;
}

// Presses come as WM_HOTKEY through the application's native events.
int hotkey_event_descriptor() {
    // -1 means there is no descriptor to watch, so take_hotkey_presses has nothing to add.
    return -1;
}
void take_hotkey_presses(std::vector<int>&) {}
// Windows has no primary selection.
void set_primary_selection_sync(void (*)()) {}

bool modifier_keys_down() {
    // VK_CONTROL and VK_SHIFT cover both sides of the keyboard and VK_MENU is Alt; the Windows key
    // has no side-neutral code, so both sides are asked.
    for (int key : {VK_CONTROL, VK_MENU, VK_SHIFT, VK_LWIN, VK_RWIN})
        if (GetAsyncKeyState(key) & 0x8000)
            return true;
    return false;
}

bool send_paste_keys() {
    // The order matters: Ctrl must go down before V and come up after it, or the focused window
    // sees a plain "v". keybd_event reports nothing, so the result is always true.
    keybd_event(VK_CONTROL, 0, 0, 0);
    keybd_event('V', 0, 0, 0);
    keybd_event('V', 0, KEYEVENTF_KEYUP, 0);
    keybd_event(VK_CONTROL, 0, KEYEVENTF_KEYUP, 0);
    return true;
}

std::uint16_t keyboard_layout_language() {
    const auto layout = reinterpret_cast<std::uintptr_t>(GetKeyboardLayout(0));
    // The low word of the thread's HKL is its language id: a layout of 0x04090409 gives 0x0409.
    return static_cast<std::uint16_t>(layout & 0xFFFFu);
}

bool activate_keyboard_layout(const std::string& layout_name) {
    std::wstring name;
    // to_wide accepts an empty string, so an empty name is refused here first.
    if (layout_name.empty() || !to_wide(layout_name, name))
        return false;
    HKL layout = LoadKeyboardLayoutW(name.c_str(), KLF_ACTIVATE);
    if (!layout)
        return false;
    return ActivateKeyboardLayout(layout, 0) != nullptr;
}

WindowHandle foreground_window() {
    return from_hwnd(GetForegroundWindow());
}

FocusFacts focus_facts(WindowHandle foreground) {
    FocusFacts facts;
    HWND window = to_hwnd(foreground);
    if (!window)
        return facts;
    // Thread 0 would mean "the foreground thread", which may not own `window`.
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (!thread)
        return facts;
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(thread, &info))
        return facts;
    facts.ok = true;
    facts.has_caret = info.hwndCaret != nullptr;
    facts.focus = from_hwnd(info.hwndFocus);
    facts.caret_window = from_hwnd(info.hwndCaret);
    return facts;
}

std::string window_class_name(WindowHandle window) {
    HWND handle = to_hwnd(window);
    if (!handle)
        return {};
    wchar_t name[256];
    // The buffer of 256 matches the longest class name Windows allows; longer results are
    // truncated.
    const int length = GetClassNameW(handle, name, 256);
    if (length <= 0)
        return {};
    return lower_utf8(name, static_cast<std::size_t>(length));
}

std::vector<std::string> clipboard_owner_names() {
    HWND owner = GetClipboardOwner();
    if (!owner)
        return {};
    std::vector<std::string> names;
    // The process name goes first and the class name second; either may be missing, so the list
    // holds zero to two names.
    if (std::string process = window_process_name(from_hwnd(owner)); !process.empty())
        names.push_back(std::move(process));
    if (std::string class_name = window_class_name(from_hwnd(owner)); !class_name.empty())
        names.push_back(std::move(class_name));
    return names;
}

std::string window_process_name(WindowHandle window) {
    HWND handle = to_hwnd(window);
    if (!handle)
        return {};
    DWORD process_id = 0;
    GetWindowThreadProcessId(handle, &process_id);
    if (!process_id)
        return {};
    ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process.get())
        return {};
    wchar_t path[1024];
    DWORD length = 1024;
    if (!QueryFullProcessImageNameW(process.get(), 0, path, &length) || length == 0)
        return {};
    // The path length comes back in characters without the terminator. Walking back to the last
    // separator turns "C:\Windows\explorer.exe" into "explorer.exe"; a path without separators is
    // kept whole.
    std::size_t start = length;
    while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/')
        --start;
    return lower_utf8(path + start, length - start);
}

} // namespace quillora::platform
