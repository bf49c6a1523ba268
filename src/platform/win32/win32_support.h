#pragma once

// Small helpers shared by the Win32 backend files: UTF-8 <-> UTF-16 and
// handle conversions. Internal to platform/win32.

#include "platform/platform.h"

#include <windows.h>

#include <climits>
#include <string>

namespace quillora::platform::win32 {

// False for text that is not valid UTF-8 (nothing is passed on half-decoded).
inline bool to_wide(const std::string& utf8, std::wstring& out) {
    out.clear();
    if (utf8.empty())
        return true;
    if (utf8.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    const int length = static_cast<int>(utf8.size());
    const int needed =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (needed <= 0)
        return false;
    out.resize(static_cast<std::size_t>(needed));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, out.data(),
                               needed) == needed;
}

inline std::string to_utf8(const wchar_t* text, std::size_t length) {
    if (length == 0 || length > static_cast<std::size_t>(INT_MAX))
        return {};
    const int count = static_cast<int>(length);
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, count, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text, count, out.data(), needed, nullptr, nullptr) !=
        needed)
        return {};
    return out;
}

// Lower-cases in place with the system's case mapping, then converts.
inline std::string lower_utf8(wchar_t* text, std::size_t length) {
    if (length == 0)
        return {};
    CharLowerBuffW(text, static_cast<DWORD>(length));
    return to_utf8(text, length);
}

inline HWND to_hwnd(WindowHandle window) {
    return reinterpret_cast<HWND>(window);
}
inline WindowHandle from_hwnd(HWND window) {
    return reinterpret_cast<WindowHandle>(window);
}

// Closes a kernel handle when it goes out of scope.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle) : m_handle(handle) {}
    ~ScopedHandle() {
        if (m_handle)
            CloseHandle(m_handle);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

} // namespace quillora::platform::win32
