// The Win32 backend against the real system calls, built with MinGW and run
// under Wine (tests/win32/run_wine_tests.sh). Prints one line per check and
// "N passed, N failed" last.
//
// Not checked here because Wine does not behave like Windows: MOD_NOREPEAT
// (ignored by Wine), keyboard layout switching (bookkeeping only, the label
// logic is covered by the Linux tests) and PlaySound (reports success without
// a sound device).

#include "clipboard/dropfiles.h"
#include "desktop/text_focus.h"
#include "platform/platform.h"
#include "platform/websocket.h"

#include <windows.h>
// After <windows.h>, which they build on.
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace quillora;
namespace pf = quillora::platform;

namespace {

// Totals of every check() call. They are printed last, and main returns 1 when g_failed is not
// zero.
int g_passed = 0;
int g_failed = 0;

// Prints one PASS or FAIL line and flushes at once, so the output up to a check that hangs is
// still visible.
void check(bool ok, const char* what) {
    std::printf("%s  %s\n", ok ? "PASS" : "FAIL", what);
    std::fflush(stdout);
    (ok ? g_passed : g_failed)++;
}

// Dispatches messages for `milliseconds` or until `done` says so.
template <typename Done> bool pump_until(DWORD milliseconds, Done done) {
    // Drains every queued message, then asks done. Returns true as soon as done holds, and false
    // once the deadline has passed. Otherwise it sleeps until new input or 10 ms. done is asked
    // before the deadline, so a condition met on the last round still counts.
    const ULONGLONG until = GetTickCount64() + milliseconds;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        if (GetTickCount64() >= until)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void pump(DWORD milliseconds) {
    // The condition is always false, so this dispatches messages for the full duration.
    pump_until(milliseconds, [] { return false; });
}

// --- The user's SID ----------------------------------------------------------

// The same account looked up by its name: another way to the same SID.
std::string sid_by_user_name() {
    // Returns an empty string on any failure, which can never equal the backend's SID. The string
    // made by ConvertSidToStringSidA is freed with LocalFree after it is copied.
    char name[256];
    DWORD name_size = sizeof name;
    if (!GetUserNameA(name, &name_size))
        return {};
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid;
    char domain[256];
    DWORD domain_size = sizeof domain;
    SID_NAME_USE use{};
    LPSTR text = nullptr;
    if (!LookupAccountNameA(nullptr, name, sid, &sid_size, domain, &domain_size, &use) ||
        !ConvertSidToStringSidA(sid, &text))
        return {};
    std::string result = text;
    LocalFree(text);
    return result;
}

void test_user_sid() {
    const std::string sid = pf::current_user_sid();
    std::printf("     current user SID: %s\n", sid.c_str());
    // rfind with position 0 is a starts-with test for the "S-1-5-" prefix.
    check(sid.rfind("S-1-5-", 0) == 0, "the current user's SID reads as S-1-5-...");
    check(sid == sid_by_user_name(), "it is the SID of the account named by GetUserName");
}

// --- Data protection -------------------------------------------------------

void test_data_protection() {
    // 32 key bytes of 0xA0 + 7·i, cut to 8 bits: 0xA0, 0xA7, 0xAE and so on. At i = 31 the sum is
    // 377, which becomes 121.
    pf::Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(0xA0 + 7 * i);

    pf::Bytes blob;
    std::uint32_t error = 0;
    const bool protected_ok = pf::protect_data(key, blob, &error);
    check(protected_ok && blob.size() > key.size(),
          "protect_data returns a blob larger than the key");
    // std::search returns end only when all 32 key bytes never appear contiguously in the blob.
    check(std::search(blob.begin(), blob.end(), key.begin(), key.end()) == blob.end(),
          "the blob does not carry the key in the clear");

    pf::Bytes back;
    check(pf::unprotect_data(blob, back, &error) && back == key,
          "unprotect_data gives the key back");

    // The tail of the blob is its integrity check; a flip there must be caught.
    pf::Bytes tampered = blob;
    // Flips the lowest bit of the last byte.
    tampered.back() ^= 0x01;
    error = 0;
    // out starts with three bytes, so out.empty() shows that a failed unprotect_data clears its
    // output.
    pf::Bytes out{1, 2, 3};
    const bool tampered_ok = pf::unprotect_data(tampered, out, &error);
    check(!tampered_ok && out.empty() && error != 0,
          "a tampered blob fails with an error code and no output");

    // Ten ASCII bytes that have no blob structure.
    const pf::Bytes garbage{'n', 'o', 't', ' ', 'a', ' ', 'b', 'l', 'o', 'b'};
    error = 0;
    check(!pf::unprotect_data(garbage, out, &error) && error != 0, "bytes that are no blob fail");
}

// --- Autostart -------------------------------------------------------------

const wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// What the registry itself holds under the entry, independent of the backend.
bool raw_run_value(const wchar_t* name, DWORD& type, std::wstring& data) {
    // Reads the Run value straight through the registry API, apart from the backend. Returns false
    // when the key or the value is missing.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    wchar_t buffer[1024] = {};
    // The size passed is one wchar_t short of the zeroed buffer, so the last character stays 0 and
    // assign() always finds a terminator.
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    const LSTATUS status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return false;
    data.assign(buffer);
    return true;
}

void test_autostart() {
    // A fresh prefix may lack the Run key; Windows always has it.
    HKEY created = nullptr;
    // The result is ignored. The handle is closed only when one was created or opened.
    RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                    nullptr);
    if (created)
        RegCloseKey(created);

    const std::string name = "Quillora";
    // UTF-8 in, UTF-16 in the registry: the folder name is Cyrillic.
    const std::string command =
        "\"C:\\Program Files\\\xD0\x9A\xD0\xB2\\quillora.exe\" --background";
    // The UTF-16 form the registry must hold. If the backend stored the UTF-8 bytes unconverted,
    // the raw comparison would fail.
    const std::wstring wide_command =
        L"\"C:\\Program Files\\\u041A\u0432\\quillora.exe\" --background";

    // Clears any entry left by an earlier run. read starts as "stale", so the next check also
    // proves that a failed read empties it.
    pf::remove_autostart_entry(name);
    std::string read = "stale";
    check(!pf::read_autostart_entry(name, read) && read.empty(),
          "a missing autostart entry reads as absent");
    // Removing an entry that is already gone must still report success.
    check(pf::remove_autostart_entry(name), "removing a missing entry is no error");

    check(pf::write_autostart_entry(name, command), "write_autostart_entry succeeds");
    DWORD type = 0;
    std::wstring raw;
    // The L"Quillora" used here must name the same value as the narrow name passed to the backend.
    check(raw_run_value(L"Quillora", type, raw) && type == REG_SZ && raw == wide_command,
          "the Run value is a REG_SZ holding the command as UTF-16");
    check(pf::read_autostart_entry(name, read) && read == command,
          "read_autostart_entry gives the command back");

    check(pf::remove_autostart_entry(name), "remove_autostart_entry succeeds");
    check(!raw_run_value(L"Quillora", type, raw), "the Run value is gone");
    check(!pf::read_autostart_entry(name, read), "a removed entry reads as absent");
}

// --- Clipboard -------------------------------------------------------------

// Wine lets two owner-less opens share the clipboard; with a window of its
// own another thread is refused while anyone holds the clipboard open.
HWND make_message_window() {
    // A message-only window (HWND_MESSAGE) of class STATIC that is never shown. It only gives a
    // thread an owner for OpenClipboard.
    return CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
}

// Opens the clipboard from another thread: proves that nobody holds it open.
bool clipboard_free_for_others() {
    // Runs on a new thread with its own owner window. Exits with 1 only when OpenClipboard
    // succeeded, and closes the clipboard again at once.
    struct Probe {
        static DWORD WINAPI run(void*) {
            HWND owner = make_message_window();
            const BOOL opened = owner && OpenClipboard(owner);
            if (opened)
                CloseClipboard();
            if (owner)
                DestroyWindow(owner);
            return opened ? 1 : 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 0, &Probe::run, nullptr, 0, nullptr);
    if (!thread)
        return false;
    // If the thread is still running after 5 seconds, GetExitCodeThread reports STILL_ACTIVE, not
    // 1, so the probe counts as refused.
    WaitForSingleObject(thread, 5000);
    DWORD result = 0;
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);
    return result == 1;
}

// When OpenClipboard failed, opened stays false and every other field stays empty.
struct ClipboardContent {
    bool opened = false;
    std::vector<std::uint8_t> hdrop;
    // hdrop is the raw block as the clipboard returns it.
    std::vector<std::wstring> files; // as the shell parses the CF_HDROP block
    bool has_text = false;
    std::wstring text;
};

ClipboardContent read_clipboard() {
    ClipboardContent content;
    if (!OpenClipboard(nullptr))
        return content;
    content.opened = true;
    if (HANDLE drop = GetClipboardData(CF_HDROP)) {
        const SIZE_T size = GlobalSize(drop);
        if (const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(drop))) {
            content.hdrop.assign(bytes, bytes + size);
            GlobalUnlock(drop);
        }
        auto* hdrop = static_cast<HDROP>(drop);
        // Index 0xFFFFFFFF asks DragQueryFileW for the number of files. Each path is then read
        // into a MAX_PATH buffer.
        const UINT count = DragQueryFileW(hdrop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            wchar_t path[MAX_PATH] = {};
            DragQueryFileW(hdrop, i, path, MAX_PATH);
            content.files.emplace_back(path);
        }
    }
    // Taken from format availability, not from the data read next, so a later check can tell that
    // no text format is offered at all.
    content.has_text = IsClipboardFormatAvailable(CF_UNICODETEXT);
    if (HANDLE text = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(text))) {
            content.text.assign(chars);
            GlobalUnlock(text);
        }
    }
    CloseClipboard();
    return content;
}

// Opens the clipboard with the given owner, empties it and hands over moveable memory holding the
// text with its terminator. For "pasted by keys", 14 characters plus 1 make 30 bytes.
bool put_plain_text(HWND owner, const wchar_t* text) {
    if (!OpenClipboard(owner))
        return false;
    EmptyClipboard();
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    bool ok = false;
    if (memory) {
        std::memcpy(GlobalLock(memory), text, bytes);
        GlobalUnlock(memory);
        ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        // After a successful SetClipboardData the system owns the memory, so it is freed here only
        // on failure.
        if (!ok)
            GlobalFree(memory);
    }
    CloseClipboard();
    return ok;
}

void test_clipboard() {
    // Two wide paths of 8 characters plus a terminator take 18 bytes each. With the 20-byte head
    // and a final 2-byte terminator, that is 20 + 36 + 2 = 58 bytes.
    const auto block = build_dropfiles_block({u"C:\\a.txt", u"C:\\b.txt"});
    // The 20 bytes the block must begin with.
    const std::vector<std::uint8_t> expected_head{20, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  0,  0, 0, 0, 0, 0, 1, 0, 0, 0};

    check(pf::set_file_list_clipboard(block, u"\u0434\u0432\u0430 files"),
          "set_file_list_clipboard writes files with text");
    // Checked right after the write, so set_file_list_clipboard must have closed the clipboard
    // before returning.
    check(clipboard_free_for_others(), "the clipboard is closed after the write");
    ClipboardContent content = read_clipboard();
    check(content.hdrop.size() == 58 &&
              std::equal(expected_head.begin(), expected_head.end(), content.hdrop.begin()) &&
              content.hdrop == block,
          "CF_HDROP reads back as the 58-byte block");
    check(content.files == std::vector<std::wstring>{L"C:\\a.txt", L"C:\\b.txt"},
          "the shell reads the two paths from CF_HDROP");
    check(content.text == L"\u0434\u0432\u0430 files", "CF_UNICODETEXT reads back");

    // An empty text must offer only CF_HDROP. The earlier text disappearing shows the write
    // empties the clipboard first.
    check(pf::set_file_list_clipboard(build_dropfiles_block({u"C:\\only.txt"}), u""),
          "set_file_list_clipboard writes files without text");
    content = read_clipboard();
    check(content.files == std::vector<std::wstring>{L"C:\\only.txt"} && !content.has_text,
          "without text only CF_HDROP is offered; the earlier text is gone");

    // An empty file list is refused, and the clipboard still holds only.txt from the previous
    // write.
    check(!pf::set_file_list_clipboard({}, u"text"), "an empty file list is refused");
    content = read_clipboard();
    check(content.files == std::vector<std::wstring>{L"C:\\only.txt"},
          "a refused write leaves the clipboard as it was");

    // Another thread holds the clipboard open: the write fails and changes nothing.
    struct Holder {
        // Both events are manual-reset and start unsignalled. opened tells the main thread the
        // clipboard is held, and release ends the hold.
        HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Opens the clipboard with its own window, signals opened whether or not that worked, then
        // holds it for up to 10 seconds. Exits with 1 only if it really had the clipboard open.
        static DWORD WINAPI run(void* self) {
            auto* holder = static_cast<Holder*>(self);
            HWND owner = make_message_window();
            const BOOL ok = owner && OpenClipboard(owner);
            SetEvent(holder->opened);
            WaitForSingleObject(holder->release, 10000);
            if (ok)
                CloseClipboard();
            if (owner)
                DestroyWindow(owner);
            return ok ? 1 : 0;
        }
    } holder;
    HANDLE thread = CreateThread(nullptr, 0, &Holder::run, &holder, 0, nullptr);
    // If opened never comes within 5 seconds the write is tried anyway. held == 1 then shows
    // whether the refusal really came from another holder.
    WaitForSingleObject(holder.opened, 5000);
    const bool written_while_held = pf::set_file_list_clipboard(block, u"x");
    // release is set before waiting for the thread. Otherwise the thread would hold on for its
    // full 10 seconds and the 5-second wait would run out.
    SetEvent(holder.release);
    WaitForSingleObject(thread, 5000);
    DWORD held = 0;
    GetExitCodeThread(thread, &held);
    CloseHandle(thread);
    CloseHandle(holder.opened);
    CloseHandle(holder.release);
    content = read_clipboard();
    check(held == 1 && !written_while_held &&
              content.files == std::vector<std::wstring>{L"C:\\only.txt"},
          "a clipboard held open elsewhere makes the write fail without change");
}

// --- Hotkeys ---------------------------------------------------------------

void press(std::initializer_list<WORD> keys) {
    // Key-downs go in the order given and key-ups in reverse, all in one SendInput. For Ctrl,
    // Shift and F10 that is three downs, then F10, Shift and Ctrl up.
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        inputs.push_back(input);
    }
    // The iterator is decremented before it is dereferenced, so end() is never read.
    for (auto it = keys.end(); it != keys.begin();) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = *--it;
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The ids of the WM_HOTKEY thread messages that arrive within `milliseconds`.
std::vector<WPARAM> hotkeys_within(DWORD milliseconds) {
    // Dispatches every message, collecting ids the backend decodes as hotkeys. Stops after the
    // first round that found any. Returns an empty vector only when the time runs out.
    std::vector<WPARAM> ids;
    const ULONGLONG until = GetTickCount64() + milliseconds;
    while (GetTickCount64() < until) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Decoded the way the program's native event filter decodes it.
            int id = 0;
            if (pf::hotkey_id_from_native_message(&msg, id))
                ids.push_back(static_cast<WPARAM>(id));
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (!ids.empty())
            break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return ids;
}

void test_hotkeys() {
    const unsigned ctrl_shift = MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT;
    // The order matters. Id 1 takes F9, id 2 is refused the same keys, id 1 moves to F10, and only
    // then can id 2 take F9.
    check(pf::register_global_hotkey(1, ctrl_shift, VK_F9), "Ctrl+Shift+F9 registers as id 1");
    check(!pf::register_global_hotkey(2, ctrl_shift, VK_F9),
          "the same combination under another id is refused");

    // Windows would keep Ctrl+Shift+F9 under id 1 unless the backend released
    // it; Wine replaces it by itself, so here this guards only the outcome.
    check(pf::register_global_hotkey(1, ctrl_shift, VK_F10),
          "id 1 re-registers with Ctrl+Shift+F10");
    check(pf::register_global_hotkey(2, ctrl_shift, VK_F9),
          "re-registering id 1 released Ctrl+Shift+F9");

    // The returned ids are discarded, so this only drains messages left from registration.
    hotkeys_within(50); // drop anything left over
    press({VK_CONTROL, VK_SHIFT, VK_F10});
    check(hotkeys_within(3000) == std::vector<WPARAM>{1},
          "Ctrl+Shift+F10 arrives as a WM_HOTKEY thread message with id 1");
    press({VK_CONTROL, VK_SHIFT, VK_F9});
    check(hotkeys_within(3000) == std::vector<WPARAM>{2}, "Ctrl+Shift+F9 now arrives as id 2");

    // With id 1 gone, F10 must produce nothing within 400 ms, and id 3 must be able to claim it.
    pf::unregister_global_hotkey(1);
    press({VK_CONTROL, VK_SHIFT, VK_F10});
    check(hotkeys_within(400).empty(), "an unregistered combination sends nothing");
    check(pf::register_global_hotkey(3, ctrl_shift, VK_F10),
          "unregistering id 1 freed its combination");
    pf::unregister_global_hotkey(2);
    pf::unregister_global_hotkey(3);

    // The two-bit key state reflects a key held down through injected input.
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    down.ki.wVk = VK_F13;
    INPUT up = down;
    up.ki.dwFlags = KEYEVENTF_KEYUP;
    // pump(50) after each injected event gives the input time to be processed before the state is
    // read.
    SendInput(1, &down, sizeof(INPUT));
    pump(50);
    // Bit 0x8000 of the returned state is set while the key is down.
    const bool held = (pf::async_key_state(VK_F13) & 0x8000) != 0;
    SendInput(1, &up, sizeof(INPUT));
    pump(50);
    const bool released = (pf::async_key_state(VK_F13) & 0x8000) == 0;
    check(held && released, "async_key_state reports a key down and up again");
}

// --- The cloud socket over WinHTTP ------------------------------------------
// Against the peer run_wine_tests.sh starts (ws_test_server.py). Callbacks
// come from WinHTTP's threads, so what they saw is kept under a lock.

struct SocketLog {
    // The mutex guards every field below. The callbacks capture this, so the log must outlive the
    // socket. Each test declares the socket after its log, so the socket is destroyed first.
    std::mutex mutex;
    int opened = 0;
    int closed = 0;
    std::vector<std::string> texts;

    pf::WebSocket::Callbacks callbacks() {
        pf::WebSocket::Callbacks callbacks;
        callbacks.opened = [this] {
            const std::lock_guard lock(mutex);
            ++opened;
        };
        callbacks.closed = [this] {
            const std::lock_guard lock(mutex);
            ++closed;
        };
        callbacks.text = [this](std::string message) {
            const std::lock_guard lock(mutex);
            texts.push_back(std::move(message));
        };
        return callbacks;
    }
    // Dispatches messages for up to 10 seconds and evaluates check under the lock each round.
    // Returns false on timeout.
    template <typename Check> bool wait(Check check) {
        return pump_until(10000, [&] {
            const std::lock_guard lock(mutex);
            return check();
        });
    }
};

std::string socket_base() {
    // The peer's port comes from QUILLORA_WS_TEST_PORT. When it is unset the URL falls back to
    // port 0.
    const char* port = std::getenv("QUILLORA_WS_TEST_PORT");
    return std::string("ws://127.0.0.1:") + (port ? port : "0");
}

void test_socket_exchange() {
    SocketLog log;
    auto socket = pf::create_winhttp_websocket(log.callbacks());
    // Incoming messages are capped at 1000 bytes.
    socket->open(socket_base() + "/v1/ws?token=good", {.max_message_bytes = 1000});
    // The greeting arrives in two frames and must be delivered as one text, "привет, мир", right
    // after the open.
    check(log.wait([&] { return log.opened == 1 && log.texts.size() == 1; }) &&
              log.texts[0] == "привет, мир",
          "socket: opens with the token and joins a text sent in two frames");
    check(socket->send_text("ёлка") && log.wait([&] { return log.texts.size() == 2; }) &&
              log.texts[1] == "echo:ёлка",
          "socket: a text goes out and the answer comes back");
    check(!socket->ping(), "socket: WinHTTP has no client ping, the caller is told so");
    // Asks the server to close. The send result is not checked here, only the closed callback that
    // follows.
    socket->send_text("bye please");
    // opened still at 1 shows the close did not come with a second open.
    check(log.wait([&] { return log.closed == 1; }) && log.opened == 1,
          "socket: a close from the server is reported as closed");
    check(!socket->send_text("after"), "socket: nothing is sent on a closed connection");
}

void test_socket_refused() {
    const std::string base = socket_base();
    struct Case {
        std::string url;
        const char* what;
    };
    // Every case must close once with no text. Only /big may have opened first, because its
    // handshake succeeds and the oversized message closes it. Port 99999 is above 65535.
    const Case cases[] = {
        {base + "/v1/ws?token=bad", "socket: a refused handshake (401) is closed, never opened"},
        {"http://127.0.0.1/v1/ws", "socket: an http:// URL is refused"},
        {"ws:///v1/ws", "socket: a URL without a host is refused"},
        {"ws://127.0.0.1:99999/v1/ws", "socket: a port out of range is refused"},
        {"ws://user@127.0.0.1/v1/ws", "socket: a URL with user info is refused"},
        {base + "/big", "socket: a message over the limit closes the connection"},
    };
    for (const Case& c : cases) {
        SocketLog log;
        auto socket = pf::create_winhttp_websocket(log.callbacks());
        socket->open(c.url, {.max_message_bytes = 1000});
        // ends_with on std::string needs C++20.
        check(log.wait([&] { return log.closed == 1; }) && log.texts.empty() &&
                  (log.opened == 0 || c.url.ends_with("/big")),
              c.what);
    }
}

void test_socket_abort() {
    SocketLog log;
    auto socket = pf::create_winhttp_websocket(log.callbacks());
    socket->open(socket_base() + "/v1/ws?token=good", {});
    const bool opened = log.wait([&] { return log.texts.size() == 1; });
    // The abort comes after the first text. During the following 500 ms the closed callback must
    // not fire.
    socket->abort();
    pump(500);
    // Locked because WinHTTP threads could still touch the log.
    const std::lock_guard lock(log.mutex);
    check(opened && log.closed == 0, "socket: an aborted connection reports nothing more");
}

// --- Windows on the display ------------------------------------------------

LRESULT CALLBACK frame_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Leaves every message to DefWindowProcW.
    return DefWindowProcW(window, message, wparam, lparam);
}

// Builds a visible 400×200 PlainFrame at (40, 40) with one child of the given class, control id 1,
// which GetDlgItem finds later. Brings the frame to the front and waits up to 3 seconds for frame
// and focus. Returns the frame even if focus never arrived, and nullptr when creation fails.
HWND make_frame(const wchar_t* child_class) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HWND frame = CreateWindowExW(0, L"PlainFrame", L"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                                 40, 400, 200, nullptr, nullptr, instance, nullptr);
    if (!frame)
        return nullptr;
    HWND child = CreateWindowExW(0, child_class, L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10,
                                 300, 40, frame, reinterpret_cast<HMENU>(1), instance, nullptr);
    if (!child)
        return nullptr;
    SetForegroundWindow(frame);
    SetFocus(child);
    pump_until(3000, [&] { return GetForegroundWindow() == frame && GetFocus() == child; });
    return frame;
}

void test_windows() {
    WNDCLASSW frame_class{};
    frame_class.lpfnWndProc = frame_procedure;
    frame_class.hInstance = GetModuleHandleW(nullptr);
    frame_class.lpszClassName = L"PlainFrame";
    // Adding 1 to a system colour index is how Win32 accepts it as a class background brush.
    frame_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&frame_class);
    // Same procedure and brush, only a different class name, so the pane is a class that no
    // text-control test knows.
    WNDCLASSW pane_class = frame_class;
    pane_class.lpszClassName = L"PlainPane";
    RegisterClassW(&pane_class);

    HWND frame = make_frame(L"EDIT");
    // Id 1 is the child make_frame created.
    HWND edit = frame ? GetDlgItem(frame, 1) : nullptr;
    check(frame && pf::foreground_window() == reinterpret_cast<pf::WindowHandle>(frame),
          "foreground_window is the frame that was brought to the front");

    const pf::FocusFacts facts = pf::focus_facts(reinterpret_cast<pf::WindowHandle>(frame));
    check(facts.ok && facts.has_caret && facts.focus == reinterpret_cast<pf::WindowHandle>(edit),
          "focus_facts sees the caret and the focused EDIT child");
    // has_text_insertion_focus takes no window, so it judges whatever holds focus now, which is
    // the EDIT.
    check(has_text_insertion_focus(), "an EDIT child with the caret is a text insertion focus");

    // "PlainFrame" must come back as "plainframe".
    check(pf::window_class_name(reinterpret_cast<pf::WindowHandle>(frame)) == "plainframe",
          "window_class_name is lower case");
    check(pf::window_class_name(reinterpret_cast<pf::WindowHandle>(edit)) == "edit",
          "window_class_name of the EDIT child");
    check(pf::window_class_name(0).empty(), "window_class_name of no window is empty");
    check(pf::window_process_name(reinterpret_cast<pf::WindowHandle>(frame)) ==
              "win32platformtests.exe",
          "window_process_name is the lower-case executable name");
    check(pf::window_process_name(0).empty(), "window_process_name of no window is empty");

    // Ctrl+V injected into the focused EDIT pastes the clipboard text.
    const wchar_t pasted[] = L"pasted by keys";
    // The frame owns the clipboard text, and send_paste_keys injects Ctrl+V into the focused EDIT.
    check(put_plain_text(frame, pasted) && pf::send_paste_keys(), "paste keys are injected");
    // Polls for up to 3 seconds. The 64-character buffer easily holds the 14-character text.
    const bool arrived = pump_until(3000, [&] {
        wchar_t text[64] = {};
        GetWindowTextW(edit, text, 64);
        return std::wcscmp(text, pasted) == 0;
    });
    check(arrived, "the EDIT child received the clipboard text through Ctrl+V");

    // Region reset: a rounded region set by someone else is removed.
    SetWindowRgn(frame, CreateRectRgn(0, 0, 50, 50), TRUE);
    // An empty region is needed as the output of GetWindowRgn, which returns ERROR when the window
    // has no region.
    HRGN probe = CreateRectRgn(0, 0, 0, 0);
    const bool had_region = GetWindowRgn(frame, probe) != ERROR;
    // had_region is checked first, so a reset only counts if a region was really there to remove.
    check(had_region && pf::reset_window_region(reinterpret_cast<pf::WindowHandle>(frame)) &&
              GetWindowRgn(frame, probe) == ERROR,
          "reset_window_region removes the window's region");
    DeleteObject(probe);
    DestroyWindow(frame);

    // A focused pane of an unknown class in an unknown program: no caret, no
    // text-control class, no known host.
    frame = make_frame(L"PlainPane");
    check(frame && pf::foreground_window() == reinterpret_cast<pf::WindowHandle>(frame) &&
              !has_text_insertion_focus(),
          "a plain focused pane in an unknown program is no text insertion focus");
    DestroyWindow(frame);

    // 0 stands for no window, and all three calls must return false for it.
    check(!pf::reset_window_region(0) && !pf::begin_native_window_drag(0) &&
              !pf::reset_window_accent(0),
          "window effects refuse a null window");
}

} // namespace

// The backend check runs first. The exit status is 0 only when no check failed.
int main() {
    check(std::strcmp(pf::backend_name(), "win32") == 0 && pf::desktop_calls_available(),
          "the win32 backend is linked");
    test_user_sid();
    test_data_protection();
    test_autostart();
    test_clipboard();
    test_windows();
    test_hotkeys();
    test_socket_exchange();
    test_socket_refused();
    test_socket_abort();
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    std::fflush(stdout);
    return g_failed == 0 ? 0 : 1;
}
