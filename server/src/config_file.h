#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qs {

// Reads a server configuration file of "name = value" lines, where a name is
// one of the long command-line options without its dashes ("database",
// "listen", "metrics-token", ...), and returns them as command-line
// arguments. Lines starting with "#" are comments. Relative paths are taken
// from the file's folder. For the admin command only "data" and "database"
// count; the other names are accepted and skipped, so one file serves both.
// Returns nothing and sets *error on an unreadable file, an unknown name or
// a bad value.
std::optional<std::vector<std::string>> read_config_file(const std::filesystem::path& file,
                                                         bool admin_mode, std::string* error);

} // namespace qs
