// Win32 backend: identity, per-user data protection and the autostart entry.
// The desktop, clipboard and shell calls live in the sibling files.

#include "platform/platform.h"
#include "platform/win32/win32_support.h"

#include <windows.h>
// After <windows.h>, which they build on.
#include <sddl.h>
#include <wincrypt.h>

#include <cstdint>
#include <new>
#include <vector>

namespace quillora::platform {

using namespace win32;

const char* backend_name() {
    return "win32";
}
bool desktop_calls_available() {
    return true;
}

namespace {

// Owns an output blob of the data protection API; plaintext is wiped before
// the memory goes back to the system.
struct OutputBlob {
    DATA_BLOB blob{};
    bool holds_secret = false;
    OutputBlob() = default;
    OutputBlob(const OutputBlob&) = delete;
    OutputBlob& operator=(const OutputBlob&) = delete;
    ~OutputBlob() {
        if (!blob.pbData)
            return;
        if (holds_secret)
            SecureZeroMemory(blob.pbData, blob.cbData);
        LocalFree(blob.pbData);
    }
};

enum class Direction { Protect, Unprotect };

bool run_data_protection(Direction direction, const Bytes& in, Bytes& out, std::uint32_t* error) {
    out.clear();
    if (in.size() > MAXDWORD) {
        if (error)
            *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    BYTE empty = 0;
    DATA_BLOB input{static_cast<DWORD>(in.size()),
                    in.empty() ? &empty : const_cast<BYTE*>(in.data())};
    OutputBlob output;
    BOOL ok = FALSE;
    // Flags 0: bound to the current user, not to the machine; never prompts.
    if (direction == Direction::Protect) {
        ok = CryptProtectData(&input, L"Quillora", nullptr, nullptr, nullptr, 0, &output.blob);
    } else {
        ok = CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output.blob);
        output.holds_secret = true;
    }
    if (!ok) {
        const DWORD code = GetLastError();
        output.blob = {};
        if (error)
            *error = code ? code : ERROR_INVALID_DATA;
        return false;
    }
    try {
        out.assign(output.blob.pbData, output.blob.pbData + output.blob.cbData);
    } catch (const std::bad_alloc&) {
        out.clear();
        if (error)
            *error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    return true;
}

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class ScopedKey {
public:
    ScopedKey() = default;
    ~ScopedKey() {
        if (m_key)
            RegCloseKey(m_key);
    }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    LSTATUS open(REGSAM access) {
        return RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, access, &m_key);
    }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// An empty name would address the key's default value, never an entry.
bool entry_name(const std::string& name, std::wstring& wide) {
    return !name.empty() && to_wide(name, wide);
}

} // namespace

bool protect_data(const Bytes& in, Bytes& out, std::uint32_t* error) {
    return run_data_protection(Direction::Protect, in, out, error);
}

bool unprotect_data(const Bytes& in, Bytes& out, std::uint32_t* error) {
    return run_data_protection(Direction::Unprotect, in, out, error);
}

// Data protection is part of every Windows user account.
bool data_protection_missing() {
    return false;
}

std::string current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string sid;
    if (size >= sizeof(TOKEN_USER)) {
        // TOKEN_USER holds a pointer into the same block: keep it aligned.
        std::vector<std::uint64_t> block((size + sizeof(std::uint64_t) - 1) /
                                         sizeof(std::uint64_t));
        LPSTR text = nullptr;
        if (GetTokenInformation(token, TokenUser, block.data(), size, &size) &&
            ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(block.data())->User.Sid, &text)) {
            sid = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return sid;
}

bool read_autostart_entry(const std::string& name, std::string& command) {
    command.clear();
    std::wstring wide_name;
    if (!entry_name(name, wide_name))
        return false;
    ScopedKey key;
    if (key.open(KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return false;
    std::wstring buffer(MAX_PATH, L'\0');
    // The value may grow between the size query and the read: retry a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LSTATUS status = RegQueryValueExW(key.get(), wide_name.c_str(), nullptr, &type,
                                                reinterpret_cast<BYTE*>(buffer.data()), &size);
        if (status == ERROR_MORE_DATA) {
            buffer.assign(size / sizeof(wchar_t) + 1, L'\0');
            continue;
        }
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return false;
        // Stored strings need not carry their terminator.
        const std::size_t stored = size / sizeof(wchar_t);
        command = to_utf8(buffer.data(), wcsnlen(buffer.data(), stored));
        return true;
    }
    return false;
}

bool write_autostart_entry(const std::string& name, const std::string& command) {
    std::wstring wide_name;
    std::wstring wide_command;
    if (!entry_name(name, wide_name) || !to_wide(command, wide_command))
        return false;
    ScopedKey key;
    if (key.open(KEY_SET_VALUE) != ERROR_SUCCESS)
        return false;
    const DWORD bytes = static_cast<DWORD>((wide_command.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.get(), wide_name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(wide_command.c_str()),
                          bytes) == ERROR_SUCCESS;
}

bool remove_autostart_entry(const std::string& name) {
    std::wstring wide_name;
    if (!entry_name(name, wide_name))
        return false;
    ScopedKey key;
    const LSTATUS opened = key.open(KEY_SET_VALUE);
    if (opened == ERROR_FILE_NOT_FOUND)
        return true; // no Run key, so no entry either
    if (opened != ERROR_SUCCESS)
        return false;
    const LSTATUS status = RegDeleteValueW(key.get(), wide_name.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

} // namespace quillora::platform
