#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

struct HttpRequest;
struct HttpResponse;

// One file of the browser client as built into the server; the table ends
// with a null name. Generated from server/web by embed_web_files.cmake.
struct EmbeddedWebFile {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};
extern const EmbeddedWebFile EMBEDDED_WEB_FILES[];

// Whether `name` (relative to server/web, '/'-separated) may be one of the
// client's files: at most one folder deep, letters, digits, '.', '_' and '-'
// only, no part starting with '.', one of the served types, and never the
// tests or the node packages kept beside the page. The build embeds by the
// same rule.
bool is_web_file_name(std::string_view name);

// The browser client under /app/. Thread-safe: nothing changes after construction.
class WebFiles {
public:
    // With no folder, the copy built into the server; with one, that
    // folder's files only, read at each request, so a page being worked on
    // is served as saved (and an empty folder serves nothing).
    explicit WebFiles(std::filesystem::path folder = {});

    // "/app" and everything below it.
    static bool owns(std::string_view path);
    HttpResponse serve(const HttpRequest& request) const;

private:
    struct File {
        std::string body;
        std::string etag;
    };
    std::optional<File> find(const std::string& name) const;

    std::filesystem::path m_folder;
    std::map<std::string, File, std::less<>> m_embedded;
};

} // namespace qs
