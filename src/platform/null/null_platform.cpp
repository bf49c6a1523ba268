// A system without the Windows calls: every facility answers "not available".

#include "platform/platform.h"

namespace quillora::platform {

const char* backend_name() {
    return "null";
}
bool desktop_calls_available() {
    return false;
}

// The output is cleared and the error code is set to 0, so a failed call leaves no old bytes and
// no system error code behind.
bool protect_data(const Bytes&, Bytes& out, std::uint32_t* error) {
    out.clear();
    if (error)
        *error = 0;
    return false;
}

bool unprotect_data(const Bytes&, Bytes& out, std::uint32_t* error) {
    out.clear();
    if (error)
        *error = 0;
    return false;
}

bool data_protection_missing() {
    return false;
}

std::string current_user_sid() {
    return {};
}

// The command is cleared, so a caller that ignores the false result still reads an empty string.
bool read_autostart_entry(const std::string&, std::string& command) {
    command.clear();
    return false;
}

bool write_autostart_entry(const std::string&, const std::string&) {
    return false;
}
bool remove_autostart_entry(const std::string&) {
    return false;
}

// A key state of 0 has no bits set, so no key is ever reported as pressed.
std::uint16_t async_key_state(int) {
    return 0;
}
bool register_global_hotkey(int, unsigned, unsigned) {
    return false;
}
void unregister_global_hotkey(int) {}
// No message is ever taken as a hotkey, and the id argument is left as it was.
bool hotkey_id_from_native_message(const void*, int&) {
    return false;
}
// -1 is not a valid descriptor, so there is nothing to watch for hotkey events.
int hotkey_event_descriptor() {
    return -1;
}
void take_hotkey_presses(std::vector<int>&) {}
bool send_paste_keys() {
    return false;
}
void set_primary_selection_sync(void (*)()) {}
std::uint16_t keyboard_layout_language() {
    return 0;
}
bool activate_keyboard_layout(const std::string&) {
    return false;
}

// 0 stands for "no window", and every call below that takes a window returns an empty value.
WindowHandle foreground_window() {
    return 0;
}
// The returned FocusFacts is value-initialised, so its fields hold their defaults.
FocusFacts focus_facts(WindowHandle) {
    return {};
}
std::string window_class_name(WindowHandle) {
    return {};
}
std::string window_process_name(WindowHandle) {
    return {};
}

bool modifier_keys_down() {
    return false;
}
std::vector<std::string> clipboard_owner_names() {
    return {};
}

bool set_file_list_clipboard(const Bytes&, const std::u16string&) {
    return false;
}
bool play_wav_file(const std::string&) {
    return false;
}
bool reveal_in_file_manager(const std::string&) {
    return false;
}

bool reset_window_accent(WindowHandle) {
    return false;
}
bool reset_window_region(WindowHandle) {
    return false;
}
bool begin_native_window_drag(WindowHandle) {
    return false;
}

} // namespace quillora::platform
