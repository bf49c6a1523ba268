#pragma once

// The operating-system layer. Plain C++ with no Qt types, so that the Windows
// backend is ordinary code over <windows.h>. Strings are UTF-8, window handles
// are opaque integers (0 = none). Every function reports failure by its result;
// nothing throws.
//
// Backends: platform/win32 (the real calls) and platform/null, which answers as
// a system without them: hotkeys never fire, the text-focus test is left to the
// caller's default, nothing is injected, no data protection, silence.

#include <cstdint>
#include <string>
#include <vector>

namespace quillora::platform {

using Bytes = std::vector<std::uint8_t>;
using WindowHandle = std::uintptr_t;

// Name of the backend in use ("win32", "x11", "null").
const char* backend_name();

// True when the backend can see and drive the desktop (focus facts, key
// injection, hotkeys, raw clipboard formats). Callers that must answer
// differently on a system without these calls ask this first.
bool desktop_calls_available();

// --- Data protection bound to the current user (account keys, stored token).
// On failure `out` is left empty and `error` (when given) receives the system's
// error code, or 0 when the system has no such facility.
bool protect_data(const Bytes& in, Bytes& out, std::uint32_t* error = nullptr);
bool unprotect_data(const Bytes& in, Bytes& out, std::uint32_t* error = nullptr);
// True once the backend has found that the facility it protects with is
// missing for this user (X11: no Secret Service keyring), so that the program
// can tell the user; false where protection works or never exists by design.
bool data_protection_missing();

// --- The current user's security identifier as text ("S-1-5-21-…"), for
// names that must differ between the users of one machine; empty where the
// system has none (on Linux the per-user runtime folder keeps names apart).
std::string current_user_sid();

// --- Autostart: the per-user "run at sign-in" entry named `name`.
// Reads the entry's command; false when it is missing or cannot be read.
bool read_autostart_entry(const std::string& name, std::string& command);
bool write_autostart_entry(const std::string& name, const std::string& command);
// A missing entry counts as removed (true).
bool remove_autostart_entry(const std::string& name);

// --- Keyboard.
// The two bits of the asynchronous key state: 0x8000 down now, 0x0001 pressed
// since the previous query. 0 where the key state cannot be read.
std::uint16_t async_key_state(int virtual_key);

// System-wide hotkeys without a window, delivered as WM_HOTKEY thread messages
// to the calling thread. `modifiers` and `virtual_key` are the Win32 values.
// Registering releases whatever combination `id` held before, so on failure
// the id is left unbound. False where hotkeys are unavailable or the
// combination is taken.
bool register_global_hotkey(int id, unsigned modifiers, unsigned virtual_key);
void unregister_global_hotkey(int id);
// The hotkey id carried by a native message (Qt's "windows_generic_MSG"), or
// false when the message is no hotkey press.
bool hotkey_id_from_native_message(const void* message, int& id);
// Where hotkey presses arrive on a connection of the backend's own instead of
// the application's native events (X11): the descriptor to watch, or -1.
// When it is readable, `take_hotkey_presses` appends the ids of the presses
// that have arrived (auto-repeats already dropped).
int hotkey_event_descriptor();
void take_hotkey_presses(std::vector<int>& ids);

// Ctrl down, V down, V up, Ctrl up. False where nothing can be injected.
bool send_paste_keys();
// Terminals on X paste the primary selection (Shift+Insert), not the
// clipboard: `sync` is called just before such a paste and copies the
// clipboard's text there. Only the X11 backend calls it.
void set_primary_selection_sync(void (*sync)());

// Language id (low 16 bits of the active layout), 0 where unknown.
std::uint16_t keyboard_layout_language();
// Loads and activates a layout by its name ("00000409"); false on failure.
bool activate_keyboard_layout(const std::string& layout_name);

// --- Foreground window facts (for the text-focus test).
struct FocusFacts {
    bool ok = false;        // the thread's GUI facts could be read
    bool has_caret = false; // a caret is shown
    WindowHandle focus = 0; // window with the keyboard focus
    WindowHandle caret_window = 0;
    // The system shows no program's caret or focused control to another
    // (X11): `ok` stays false, and only the kind of window below is known.
    bool hidden = false;
    // The window is the desktop or a panel (X11: _NET_WM_WINDOW_TYPE).
    bool desktop_or_panel = false;
};
WindowHandle foreground_window();
FocusFacts focus_facts(WindowHandle foreground);
// Lower-case class name; empty for a null handle or on failure.
std::string window_class_name(WindowHandle window);
// Lower-case file name of the owning process's executable; empty on failure.
std::string window_process_name(WindowHandle window);

// True while Ctrl, Alt, Shift or the Windows (Super) key is held down; false
// where the key state cannot be read.
bool modifier_keys_down();

// --- Clipboard: the names of the program that owns the clipboard now, for
// telling where a copy came from: the lower-case file name of its process and,
// where the system has them, its window's class names. Empty when unknown.
std::vector<std::string> clipboard_owner_names();

// --- Clipboard: a raw file list (the DROPFILES block already built by the
// caller) together with UTF-16 text, written in one open-empty-set-close.
bool set_file_list_clipboard(const Bytes& dropfiles_block, const std::u16string& text);

// --- Sound: plays a WAV file asynchronously, silent when it cannot.
bool play_wav_file(const std::string& path);

// --- Shell: shows a file selected in its folder (a relative path is taken
// from the current folder). True when the file manager was started.
bool reveal_in_file_manager(const std::string& path);

// --- Native window effects; all are no-ops (false) where unavailable.
bool reset_window_accent(WindowHandle window);
bool reset_window_region(WindowHandle window);
// Hands a title-bar drag to the system; returns when the button is released.
bool begin_native_window_drag(WindowHandle window);

} // namespace quillora::platform
