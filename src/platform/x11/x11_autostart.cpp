/*
 * Manages the program's XDG autostart entry: its path, its text, and reading, writing and removing
 * the file. write_autostart_entry renders the text with autostart_entry_text, where exec_value
 * escapes the command for the Exec key, and puts the file in place through a temporary file.
 * read_autostart_entry hands the file's text to autostart_entry_command, which finds Exec in the
 * [Desktop Entry] group and undoes the escaping with command_from_exec. Both take the file name
 * from autostart_file_path.
 */
#include "platform/x11/x11_autostart.h"

#include "platform/platform.h"
#include "platform/x11/x11_keys.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillora::platform::x11 {

namespace {

// Exec quoting: inside double quotes ` $ and \ take a backslash; % is a field
// code everywhere and is doubled. Then the whole value gets the general
// string escaping of desktop entries (\ as \\).
std::string exec_value(const std::string& command) {
    // Example: "/opt/q/q" --at "50% $x" first becomes "/opt/q/q" --at "50%% \$x", and then the
    // backslash is doubled to give "50%% \\$x".
    std::string quoted;
    bool in_quotes = false;
    for (char c : command) {
        if (c == '"')
            in_quotes = !in_quotes;
        else if (in_quotes && (c == '`' || c == '$' || c == '\\'))
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

std::string command_from_exec(std::string_view value) {
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
            continue;
        }
        unescaped += value[i];
    }
    std::string command;
    bool in_quotes = false;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (c == '"')
            in_quotes = !in_quotes;
        // A single % that is not doubled, such as a field code, is kept as it is.
        if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
            command += '%';
            ++i;
            continue;
        }
        if (in_quotes && c == '\\' && i + 1 < unescaped.size()) {
            command += unescaped[++i];
            continue;
        }
        command += c;
    }
    return command;
}

std::string trim(std::string_view text) {
    // Carriage returns are trimmed too, so entries saved with CRLF line ends still compare equal.
    // Text made only of blanks gives an empty string.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

std::string autostart_file_path(const std::string& name) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    // XDG_CONFIG_HOME counts only when it is absolute; otherwise $HOME/.config is used, and with
    // HOME unset as well the folder is /.config. The file name is the lower-cased name, so
    // "Quillora" gives quillora.desktop.
    if (config && *config == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home ? home : "") + "/.config";
    }
    return folder + "/autostart/" + lower_ascii(name) + ".desktop";
}

std::string autostart_entry_text(const std::string& name, const std::string& command) {
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << name << "\n"
         << "Comment=История буфера обмена\n"
         << "Exec=" << exec_value(command) << "\n"
         << "Icon=" << lower_ascii(name) << "\n"
         << "Terminal=false\n"
         << "NoDisplay=true\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

std::optional<std::string> autostart_entry_command(std::string_view text) {
    std::optional<std::string> command;
    bool in_entry = false;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        const std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        if (trimmed.front() == '[') {
            // Keys count only inside [Desktop Entry]. Any other group header switches them off
            // until that header comes again.
            in_entry = trimmed == "[Desktop Entry]";
            continue;
        }
        if (!in_entry)
            continue;
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = trim(std::string_view(trimmed).substr(0, equals));
        const std::string value = trim(std::string_view(trimmed).substr(equals + 1));
        // The last Exec wins. A switched-off entry returns nothing at once, whether Exec came
        // before or after the flag. Keys with a locale suffix, such as Exec[de], match none of
        // these.
        if (key == "Exec")
            command = command_from_exec(value);
        else if ((key == "Hidden" && value == "true") ||
                 (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return std::nullopt;
    }
    if (command && command->empty())
        return std::nullopt;
    return command;
}

} // namespace quillora::platform::x11

namespace quillora::platform {

bool read_autostart_entry(const std::string& name, std::string& command) {
    // command is cleared first, so it is empty whenever this returns false: no file, no Exec, an
    // empty Exec or a switched-off entry.
    command.clear();
    std::ifstream file(x11::autostart_file_path(name), std::ios::binary);
    if (!file)
        return false;
    std::ostringstream text;
    text << file.rdbuf();
    const auto found = x11::autostart_entry_command(text.str());
    if (!found)
        return false;
    command = *found;
    return true;
}

bool write_autostart_entry(const std::string& name, const std::string& command) {
    const std::filesystem::path path = x11::autostart_file_path(name);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return false;
    // Through a temporary file, so a session starting now never reads half an entry.
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << x11::autostart_entry_text(name, command);
        file.flush();
        // The stream is checked after flushing so that a failed write returns false. Leaving the
        // scope closes the file before the rename.
        if (!file)
            return false;
    }
    // rename replaces an existing entry in one step. If it fails, the temporary file is removed
    // and false is returned.
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

bool remove_autostart_entry(const std::string& name) {
    std::error_code error;
    std::filesystem::remove(x11::autostart_file_path(name), error);
    // Removing an entry that does not exist is not an error, so this returns true in that case.
    return !error;
}

} // namespace quillora::platform
