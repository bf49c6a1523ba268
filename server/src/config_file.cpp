/*
 * Turns a server configuration file into the command-line arguments the server would have been
 * given. Each non-blank line is split by parse_setting_line, its name is looked up in OPTIONS, and
 * its value is checked by the option's kind. The result is appended as "--name", with or without a
 * value. Arguments keep the file's order, and a name given twice yields its arguments twice. In
 * admin mode every line is still checked, but only options marked admin reach the result.
 */
#include "config_file.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>

namespace qs {
namespace {

// One recognised name. A Flag takes yes/true or no/false and yields a bare switch, a Value passes
// its text on, and a Path is resolved against the file's folder.
struct Option {
    std::string_view name;
    enum { Value, Path, Flag } kind;
    bool admin; // also read by the admin command
};

constexpr std::array OPTIONS{
    Option{"data", Option::Path, true},
    Option{"database", Option::Value, true},
    Option{"listen", Option::Value, false},
    Option{"tls-cert", Option::Path, false},
    Option{"tls-key", Option::Path, false},
    Option{"threads", Option::Value, false},
    Option{"quota-bytes", Option::Value, false},
    Option{"token-lifetime", Option::Value, false},
    Option{"mail-config", Option::Path, false},
    Option{"max-sockets-per-account", Option::Value, false},
    Option{"no-access-log", Option::Flag, false},
    Option{"metrics-token", Option::Value, false},
    Option{"trusted-proxy", Option::Value, false},
    Option{"max-connections", Option::Value, false},
    Option{"max-connections-per-address", Option::Value, false},
    Option{"header-timeout", Option::Value, false},
    Option{"body-timeout", Option::Value, false},
    Option{"body-min-rate", Option::Value, false},
    Option{"web-root", Option::Path, false},
};

// Strips spaces, tabs and carriage returns at both ends, so a file with CRLF line endings parses
// like one with LF. A line holding only those characters becomes empty.
std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

} // namespace

SettingLine parse_setting_line(std::string_view line, std::string& name, std::string& value) {
    // Only the first "#" that starts the line or follows a space or tab cuts it. In "metrics-token
    // = ab#cd # note" the first "#" follows "b" and is passed over; the second one cuts, leaving
    // the value "ab#cd".
    for (std::size_t at = line.find('#'); at != std::string_view::npos;
         at = line.find('#', at + 1)) {
        if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') {
            line = line.substr(0, at);
            break;
        }
    }
    if (trim(line).empty())
        return SettingLine::Blank;
    // The split is at the first "=", so a value may itself hold "=": "metrics-token = a=b" gives
    // the value "a=b".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return SettingLine::Malformed;
    name = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return SettingLine::Setting;
}

std::optional<std::vector<std::string>> read_config_file(const std::filesystem::path& file,
                                                         bool admin_mode, std::string* error) {
    std::ifstream in(file);
    if (!in) {
        *error = "cannot read " + file.string();
        return std::nullopt;
    }
    // Relative Path values are joined to this folder. With the file at /etc/qs/server.conf, "data
    // = ../var" becomes /etc/var after lexically_normal, while an absolute value replaces the
    // folder entirely.
    const auto folder = std::filesystem::absolute(file).parent_path();
    std::vector<std::string> args;
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        *error = file.string() + ":" + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    std::string name;
    std::string value;
    while (std::getline(in, line)) {
        ++number;
        const auto kind = parse_setting_line(line, name, value);
        if (kind == SettingLine::Blank)
            continue;
        if (kind == SettingLine::Malformed)
            return fail("expected name = value");
        const auto option = std::find_if(OPTIONS.begin(), OPTIONS.end(),
                                         [&](const Option& o) { return o.name == name; });
        if (option == OPTIONS.end())
            return fail("unknown name " + name);
        // Checked even where the admin command skips it, so that a file it
        // accepts is one the server accepts too.
        std::vector<std::string> these;
        const std::string flag = "--" + name;
        switch (option->kind) {
        case Option::Flag:
            // A flag set to no or false adds no argument but still counts as a valid line.
            if (value == "yes" || value == "true")
                these = {flag};
            else if (value != "no" && value != "false")
                return fail(name + " takes yes or no");
            break;
        case Option::Path:
            if (value.empty())
                return fail(name + " needs a value");
            these = {flag, (folder / value).lexically_normal().string()};
            break;
        case Option::Value:
            if (value.empty())
                return fail(name + " needs a value");
            these = {flag, value};
            break;
        }
        if (!admin_mode || option->admin)
            args.insert(args.end(), these.begin(), these.end());
    }
    return args;
}

} // namespace qs
