// X11 backend: sounds, "show in folder", and the calls that have no Linux
// counterpart here (the raw Windows file list, Windows window effects).

#include "platform/platform.h"

#include <gio/gio.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quillora::platform {

namespace {

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = folders.find(':', start);
        const std::string folder =
            folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// The first sound player of the session's audio stack that is installed.
const char* sound_player() {
    static const char* const player = [] {
        for (const char* candidate : {"pw-play", "paplay", "aplay"})
            if (on_path(candidate))
                return candidate;
        return static_cast<const char*>(nullptr);
    }();
    return player;
}

// Starts `argv` without waiting. posix_spawn is safe in a threaded process
// (unlike fork and exec with allocations between); finished players of
// earlier sounds are reaped at the next start, so none lingers as a zombie.
bool spawn_player(const char* const argv[]) {
    static std::vector<pid_t> running;
    std::erase_if(running, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    running.push_back(pid);
    return true;
}

} // namespace

bool play_wav_file(const std::string& path) {
    const char* player = sound_player();
    if (!player || path.empty() || !std::filesystem::is_regular_file(path))
        return false;
    if (std::string(player) == "aplay") {
        const char* const argv[] = {player, "-q", path.c_str(), nullptr};
        return spawn_player(argv);
    }
    const char* const argv[] = {player, path.c_str(), nullptr};
    return spawn_player(argv);
}

bool reveal_in_file_manager(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return false;
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    if (!bus) {
        g_clear_error(&failure);
        return false;
    }
    gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &failure);
    if (!uri) {
        g_clear_error(&failure);
        g_object_unref(bus);
        return false;
    }
    const gchar* uris[] = {uri, nullptr};
    // The freedesktop file-manager interface opens the folder with the file
    // selected (Files, Dolphin, Nemo, Caja, Thunar …).
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &failure);
    g_free(uri);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&failure);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// The Windows file list block has no meaning on X; the program offers file
// lists through Qt's MIME data instead.
bool set_file_list_clipboard(const Bytes&, const std::u16string&) {
    return false;
}

bool reset_window_accent(WindowHandle) {
    return false;
}
bool reset_window_region(WindowHandle) {
    return false;
}
// Qt hands window moves to the window manager itself (startSystemMove).
bool begin_native_window_drag(WindowHandle) {
    return false;
}

// Users are told apart by their own runtime folders instead.
std::string current_user_sid() {
    return {};
}

} // namespace quillora::platform
