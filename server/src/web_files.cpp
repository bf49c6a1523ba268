/*
 * Serves the browser client under /app, either from files built into the program or, when a folder
 * is given, from that folder read afresh on each request. serve refuses anything but GET and HEAD,
 * redirects bare /app, and turns the rest of the path into a file name that is_web_file_name must
 * accept before find looks it up. Every answer, errors included, carries the page security
 * headers. Found files also carry a content ETag, so an unchanged file costs only a 304.
 */
#include "web_files.h"

#include "api.h"
#include "crypto.h"

#include <array>
#include <fstream>
#include <iterator>
#include <utility>

namespace qs {
namespace fs = std::filesystem;

namespace {

// The page loads its scripts, styles and pictures from this origin only and
// carries no inline script; the socket to the same host is covered too.
constexpr const char* CONTENT_SECURITY_POLICY = "default-src 'self'";
// A file larger than this in --web-root is no part of the page.
constexpr std::uintmax_t MAX_FOLDER_FILE = 16 * 1024 * 1024;

// Doubles as the list of servable extensions: is_web_file_name refuses any name for which
// content_type_of finds no type.
struct Type {
    std::string_view extension;
    const char* content_type;
};
constexpr std::array TYPES{
    Type{"html", "text/html; charset=utf-8"},
    Type{"js", "text/javascript; charset=utf-8"},
    Type{"css", "text/css; charset=utf-8"},
    Type{"svg", "image/svg+xml"},
    Type{"png", "image/png"},
    Type{"webmanifest", "application/manifest+json"},
    Type{"json", "application/json"},
    Type{"ico", "image/x-icon"},
};

// Matches the extension after the last dot of the last segment, case-sensitively: "icons/app.png"
// gives image/png, while "LICENSE" and "a.PNG" give nullptr.
const char* content_type_of(std::string_view name) {
    const auto slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const auto dot = base.rfind('.');
    if (dot == std::string_view::npos)
        return nullptr;
    const std::string_view extension = base.substr(dot + 1);
    for (const Type& t : TYPES)
        if (t.extension == extension)
            return t.content_type;
    return nullptr;
}

// The first 32 hex digits of the body's SHA-256, quoted; equal bodies get equal tags whether they
// are embedded or read from the folder.
std::string etag_of(std::string_view body) {
    return "\"" + hex(sha256(body)).substr(0, 32) + "\"";
}

// If-None-Match holds a list of tags, strong or weak, or "*".
bool etag_matches(std::string_view header, std::string_view etag) {
    // Walks the comma-separated items, trimming blanks and any W/ prefix, so W/"ab", "cd" matches
    // the tag "cd" by weak comparison.
    std::size_t at = 0;
    while (at < header.size()) {
        const auto comma = std::min(header.find(',', at), header.size());
        std::string_view item = header.substr(at, comma - at);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (item == "*")
            return true;
        if (item.substr(0, 2) == "W/")
            item.remove_prefix(2);
        if (item == etag)
            return true;
        at = comma + 1;
    }
    return false;
}

bool contains_ignoring_case(std::string_view text, std::string_view what) {
    for (std::size_t i = 0; i + what.size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < what.size() && same; ++k) {
            const auto a = static_cast<unsigned char>(text[i + k]);
            const auto b = static_cast<unsigned char>(what[k]);
            // Setting bit 0x20 folds ASCII capitals onto lower case, so "%2F" matches "%2f".
            same = (a | 0x20) == (b | 0x20);
        }
        if (same)
            return true;
    }
    return false;
}

HttpResponse with_page_headers(HttpResponse r) {
    r.headers.emplace_back("Content-Security-Policy", CONTENT_SECURITY_POLICY);
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    return r;
}

// title and text go into the markup unescaped, which lets the redirect page pass a link; every
// caller here passes fixed strings.
HttpResponse html_page(int status, std::string_view title, std::string_view text) {
    HttpResponse r;
    r.status = status;
    r.content_type = "text/html; charset=utf-8";
    r.body = "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
             "<title>" +
             std::string(title) + " — Quillora</title>\n</head>\n<body>\n<h1>" +
             std::string(title) + "</h1>\n<p>" + std::string(text) + "</p>\n</body>\n</html>\n";
    return with_page_headers(std::move(r));
}

HttpResponse not_found() {
    return html_page(404, "Страница не найдена", "Такого файла у веб-клиента нет.");
}

HttpResponse not_installed() {
    return html_page(404, "Веб-клиент не установлен",
                     "На этом сервере нет файлов веб-клиента Quillora. Синхронизация "
                     "программы работает как обычно. Администратор может собрать сервер "
                     "вместе с папкой server/web или указать её параметром --web-root.");
}

// Files over 16 MiB, files that cannot be opened and reads that fail midway all yield nullopt,
// which find reports as absent.
std::optional<std::string> read_whole(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > MAX_FOLDER_FILE)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return std::nullopt;
    return body;
}

} // namespace

// A name is at most two '/'-separated parts, each non-empty, not starting with '.', and made only
// of letters, digits, '.', '_' and '-', with a known extension. Example: "icons/a.png" passes,
// while "a/b/c.js", ".env", "x//y.js" and "node_modules/x.js" fail.
bool is_web_file_name(std::string_view name) {
    std::size_t parts = 0;
    std::string_view first;
    std::string_view last;
    std::size_t at = 0;
    for (;;) {
        const auto slash = name.find('/', at);
        const std::string_view part =
            name.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (part.empty() || part.front() == '.')
            return false;
        for (const char c : part) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
            if (!plain)
                return false;
        }
        if (++parts == 1)
            first = part;
        last = part;
        if (slash == std::string_view::npos)
            break;
        at = slash + 1;
    }
    if (parts > 2)
        return false;
    if (parts == 2 && (first == "node_modules" || first == "tests" || first == "test"))
        return false;
    if (last == "package.json" || last == "package-lock.json")
        return false;
    return content_type_of(name) != nullptr;
}

// With a folder, the embedded map stays empty and files are read per request. Otherwise each
// embedded file is copied and hashed once, and the list ends at an entry with a null name.
WebFiles::WebFiles(fs::path folder) : m_folder(std::move(folder)) {
    if (!m_folder.empty())
        return;
    for (const EmbeddedWebFile* f = EMBEDDED_WEB_FILES; f->name; ++f) {
        File file;
        file.body.assign(reinterpret_cast<const char*>(f->data), f->size);
        file.etag = etag_of(file.body);
        m_embedded.emplace(f->name, std::move(file));
    }
}

// Matches "/app" and paths below it, but not "/apple".
bool WebFiles::owns(std::string_view path) {
    return path == "/app" || path.substr(0, 5) == "/app/";
}

std::optional<WebFiles::File> WebFiles::find(const std::string& name) const {
    if (m_folder.empty()) {
        const auto it = m_embedded.find(name);
        if (it == m_embedded.end())
            return std::nullopt;
        return it->second;
    }
    // Only what lies inside the folder once links are followed.
    std::error_code ec;
    // Both paths are resolved through links, so the check compares real locations. A link inside
    // the folder that points elsewhere gives a relative path starting with "..", and that file is
    // refused.
    const fs::path root = fs::canonical(m_folder, ec);
    if (ec)
        return std::nullopt;
    const fs::path real = fs::canonical(m_folder / fs::path(name), ec);
    if (ec || !fs::is_regular_file(real, ec))
        return std::nullopt;
    const fs::path inside = real.lexically_relative(root);
    if (inside.empty() || *inside.begin() == "..")
        return std::nullopt;
    auto body = read_whole(real);
    if (!body)
        return std::nullopt;
    File file;
    file.etag = etag_of(*body);
    file.body = std::move(*body);
    return file;
}

HttpResponse WebFiles::serve(const HttpRequest& r) const {
    if (r.method != "GET" && r.method != "HEAD") {
        HttpResponse refused =
            html_page(405, "Недопустимый запрос", "Веб-клиент отдаёт файлы только на чтение.");
        refused.headers.emplace_back("Allow", "GET, HEAD");
        return refused;
    }
    if (r.path == "/app") {
        // The fragment with a pairing link stays with the browser across the
        // redirect; relative, so that a proxy serving the server under a path
        // sends the browser to its own /app/.
        HttpResponse moved = html_page(301, "Страница переехала", "<a href=\"app/\">app/</a>");
        moved.headers.emplace_back("Location", "app/");
        return moved;
    }
    // Paths reaching here start with "/app/" when owns(r.path) held and bare "/app" was answered
    // above, so dropping five characters strips the prefix. An empty rest means the index page.
    std::string name = r.path.substr(5);
    if (name.empty())
        name = "index.html";
    // An encoded '/' or '\' would read as a folder once decoded.
    if (contains_ignoring_case(r.raw_path, "%2f") || contains_ignoring_case(r.raw_path, "%5c") ||
        r.raw_path.find('\\') != std::string::npos || !is_web_file_name(name))
        return not_found();
    const auto file = find(name);
    if (!file)
        return find("index.html") ? not_found() : not_installed();

    HttpResponse ok;
    ok.content_type = content_type_of(name);
    // Kept, but asked about each time: a new page is seen at once.
    ok.headers.emplace_back("Cache-Control", "no-cache");
    ok.headers.emplace_back("ETag", file->etag);
    // A matching tag gets a 304 that carries the ETag and no body; the security headers are still
    // added.
    if (!r.if_none_match.empty() && etag_matches(r.if_none_match, file->etag)) {
        ok.status = 304;
        return with_page_headers(std::move(ok));
    }
    ok.body = file->body;
    return with_page_headers(std::move(ok));
}

} // namespace qs
