#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// One line of a "name = value" file (this one and the mail settings). A
// comment starts at a "#" that begins the line or follows a space or a tab,
// so a "#" inside a password or a token stays part of the value.
enum class SettingLine { Blank, Setting, Malformed };
SettingLine parse_setting_line(std::string_view line, std::string& name, std::string& value);

// Reads a server configuration file of "name = value" lines, where a name is
// one of the long command-line options without its dashes ("database",
// "listen", "metrics-token", ...), and returns them as command-line
// arguments. Relative paths are taken
// from the file's folder. For the admin command only "data" and "database"
// count; the other names are accepted and skipped, so one file serves both.
// Returns nothing and sets *error on an unreadable file, an unknown name or
// a bad value.
std::optional<std::vector<std::string>> read_config_file(const std::filesystem::path& file,
                                                         bool admin_mode, std::string* error);

} // namespace qs
