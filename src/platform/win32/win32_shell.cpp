// Win32 backend: sound playback, showing a file in Explorer and the native
// window effects of the frameless windows.

#include "platform/platform.h"
#include "platform/win32/win32_support.h"

#include <windows.h>
// After <windows.h>, which it builds on.
#include <mmsystem.h>

namespace quillora::platform {

using namespace win32;

bool play_wav_file(const std::string& path) {
    std::wstring file;
    if (path.empty() || !to_wide(path, file))
        return false;
    // SND_NODEFAULT: a file that cannot be played stays silent instead of
    // falling back to the system's default sound.
    return PlaySoundW(file.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT) != FALSE;
}

bool reveal_in_file_manager(const std::string& path) {
    std::wstring file;
    if (path.empty() || !to_wide(path, file))
        return false;
    const DWORD needed = GetFullPathNameW(file.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return false;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(file.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return false;
    full.resize(length);

    // The Windows folder's explorer.exe by full path: a bare name would be
    // searched in the program's and the current folder first.
    wchar_t windows[MAX_PATH];
    const UINT windows_length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (windows_length == 0 || windows_length >= MAX_PATH)
        return false;
    const std::wstring explorer = std::wstring(windows, windows_length) + L"\\explorer.exe";
    std::wstring command = L"explorer.exe /select, \"" + full + L"\"";

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(explorer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

namespace {

// user32 exports SetWindowCompositionAttribute without declaring it; these
// mirror the layouts it expects.
struct AccentPolicy {
    int accent_state;
    int accent_flags;
    int gradient_color;
    int animation_id;
};
static_assert(sizeof(AccentPolicy) == 16);

struct CompositionAttributeData {
    DWORD attribute;
    void* data;
    SIZE_T size_of_data;
};

constexpr DWORD WCA_ACCENT_POLICY = 19;

using SetCompositionAttribute = BOOL(WINAPI*)(HWND, CompositionAttributeData*);

SetCompositionAttribute composition_function() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32)
        return nullptr;
    FARPROC address = GetProcAddress(user32, "SetWindowCompositionAttribute");
    return reinterpret_cast<SetCompositionAttribute>(reinterpret_cast<void (*)()>(address));
}

HWND live_window(WindowHandle window) {
    HWND handle = to_hwnd(window);
    return handle && IsWindow(handle) ? handle : nullptr;
}

} // namespace

bool reset_window_accent(WindowHandle window) {
    HWND handle = live_window(window);
    if (!handle)
        return false;
    const SetCompositionAttribute set_attribute = composition_function();
    if (!set_attribute)
        return false;
    AccentPolicy policy{0, 0, 0, 0}; // accent disabled
    CompositionAttributeData data{WCA_ACCENT_POLICY, &policy, sizeof(policy)};
    return set_attribute(handle, &data) != FALSE;
}

bool reset_window_region(WindowHandle window) {
    HWND handle = live_window(window);
    return handle && SetWindowRgn(handle, nullptr, TRUE) != 0;
}

bool begin_native_window_drag(WindowHandle window) {
    HWND handle = live_window(window);
    if (!handle)
        return false;
    HWND top_level = GetAncestor(handle, GA_ROOT);
    if (!top_level)
        return false;
    // The button press left the mouse captured by the widget; the system's
    // move loop needs it free. The message returns once the button is released.
    ReleaseCapture();
    SendMessageW(top_level, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return true;
}

} // namespace quillora::platform
