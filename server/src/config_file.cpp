#include "config_file.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>

namespace qs {
namespace {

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
};

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

} // namespace

std::optional<std::vector<std::string>> read_config_file(const std::filesystem::path& file,
                                                         bool admin_mode, std::string* error) {
    std::ifstream in(file);
    if (!in) {
        *error = "cannot read " + file.string();
        return std::nullopt;
    }
    const auto folder = std::filesystem::absolute(file).parent_path();
    std::vector<std::string> args;
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        *error = file.string() + ":" + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        ++number;
        line = trim(line);
        // Only whole lines are comments: a token or a password may hold "#".
        if (line.empty() || line.front() == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            return fail("expected name = value");
        const std::string name = trim(std::string_view(line).substr(0, eq));
        const std::string value = trim(std::string_view(line).substr(eq + 1));
        const auto option = std::find_if(OPTIONS.begin(), OPTIONS.end(),
                                         [&](const Option& o) { return o.name == name; });
        if (option == OPTIONS.end())
            return fail("unknown name " + name);
        if (admin_mode && !option->admin)
            continue;
        const std::string flag = "--" + name;
        switch (option->kind) {
        case Option::Flag:
            if (value == "yes" || value == "true")
                args.push_back(flag);
            else if (value != "no" && value != "false")
                return fail(name + " takes yes or no");
            break;
        case Option::Path:
            if (value.empty())
                return fail(name + " needs a value");
            args.push_back(flag);
            args.push_back((folder / value).lexically_normal().string());
            break;
        case Option::Value:
            if (value.empty())
                return fail(name + " needs a value");
            args.push_back(flag);
            args.push_back(value);
            break;
        }
    }
    return args;
}

} // namespace qs
