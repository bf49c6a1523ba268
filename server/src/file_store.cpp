#include "file_store.h"

#include "crypto.h"
#include "store.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>

namespace qs {

namespace fs = std::filesystem;

FileStore::FileStore(fs::path data_dir) : m_files(data_dir / "files"), m_temp(data_dir / "tmp") {
    fs::create_directories(m_files);
    fs::create_directories(m_temp);
}

namespace {

constexpr std::uintmax_t RESERVE_BYTES = 8 * 1024 * 1024;

} // namespace

void FileStore::keep_reserve() const {
    const fs::path reserve = m_files.parent_path() / "reserve";
    std::error_code ec;
    if (fs::exists(reserve, ec))
        return;
    const auto space = fs::space(m_files, ec);
    if (ec || space.available < 2 * RESERVE_BYTES)
        return;
    const fs::path temp = temp_path();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Random bytes take real room where zeros might be compressed away.
    bool ok = true;
    for (std::uintmax_t written = 0; ok && written < RESERVE_BYTES;) {
        const std::string chunk = random_bytes(64 * 1024);
        ok = ::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
        written += chunk.size();
    }
    ok = ::close(fd) == 0 && ok;
    if (ok)
        fs::rename(temp, reserve, ec);
    if (!ok || ec)
        fs::remove(temp, ec);
}

bool FileStore::release_reserve() const {
    std::error_code ec;
    return fs::remove(m_files.parent_path() / "reserve", ec);
}

fs::path FileStore::temp_path() const {
    return m_temp / (m_prefix + hex(random_bytes(12)) + ".part");
}

namespace {

// Flushes a file's bytes, or a folder's entries, to the disk.
void sync_path(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

void FileStore::commit(const fs::path& temp, const std::string& sha256_hex) const {
    const fs::path target = path_of(sha256_hex);
    std::error_code ec;
    const bool new_folder = fs::create_directories(target.parent_path(), ec);
    if (fs::exists(target, ec)) {
        fs::remove(temp, ec); // the same bytes are stored already
        return;
    }
    // The clip's row is written after this returns: the bytes and their name
    // reach the disk first, so a row that survives a power cut never names a
    // missing or empty file.
    sync_path(temp);
    fs::rename(temp, target, ec);
    if (!ec) {
        sync_path(target.parent_path());
        if (new_folder)
            sync_path(m_files);
    }
    if (ec && no_space(ec.value()))
        throw StorageFull("no room for " + target.string());
    if (ec)
        throw fs::filesystem_error("cannot store an upload", temp, target, ec);
}

fs::path FileStore::path_of(const std::string& sha256_hex) const {
    return m_files / sha256_hex.substr(0, 2) / sha256_hex;
}

void FileStore::remove(const std::string& sha256_hex) const {
    std::error_code ec;
    const fs::path path = path_of(sha256_hex);
    fs::remove(path, ec);
    fs::remove(path.string() + ".thumb", ec);
    fs::remove(path.string() + ".nothumb", ec);
}

namespace {

// A process's lock is ".<id>.lock": hidden, so that it is not taken for an upload.
constexpr std::string_view LOCK_SUFFIX = ".lock";

std::string lock_name(const std::string& id) {
    return "." + id + std::string(LOCK_SUFFIX);
}

bool is_lock(const std::string& name) {
    return name.size() > 1 + LOCK_SUFFIX.size() && name.front() == '.' &&
           name.ends_with(LOCK_SUFFIX);
}

// An open descriptor holding an exclusive lock on `path`, or -1 while
// another process holds it (or the file system cannot lock: then nothing is
// taken for dead).
int lock_file(const fs::path& path, bool create) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void FileStore::clear_temp() {
    // Other server processes may share this folder and be writing uploads
    // into it now. Each holds the lock of its own id for as long as it runs,
    // and the kernel lets go of it when the process dies, even by SIGKILL.
    std::error_code ec;
    std::set<std::string> dead;
    std::set<std::string> known;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(m_temp, ec)) {
        entries.push_back(entry.path());
        const std::string name = entry.path().filename().string();
        if (!is_lock(name))
            continue;
        const std::string id = name.substr(1, name.size() - 1 - LOCK_SUFFIX.size());
        known.insert(id);
        if (const int fd = lock_file(entry.path(), false); fd >= 0) {
            dead.insert(id);
            ::close(fd);
        }
    }
    const auto stale_before = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::path& path : entries) {
        const std::string name = path.filename().string();
        const auto dash = name.find('-');
        const std::string owner = dash == std::string::npos ? std::string() : name.substr(0, dash);
        if (dead.count(owner)) {
            fs::remove(path, ec);
            continue;
        }
        if (known.count(owner) || is_lock(name))
            continue;
        // Left by a server that named no owner: only the hour tells.
        std::error_code time_ec;
        const auto modified = fs::last_write_time(path, time_ec);
        if (!time_ec && modified < stale_before)
            fs::remove(path, ec);
    }
    // A lock goes after the files it guarded, so a clean-up cut short is redone.
    for (const std::string& id : dead)
        fs::remove(m_temp / lock_name(id), ec);

    const std::string id = hex(random_bytes(8));
    const fs::path own = m_temp / lock_name(id);
    // Locked under another name first: a process starting beside this one
    // must never find the lock in place and free.
    const fs::path unready = m_temp / ("." + id + ".locking");
    const int fd = lock_file(unready, true);
    if (fd < 0)
        return; // unnamed files then, cleared by age as before
    fs::rename(unready, own, ec);
    if (ec) {
        ::close(fd);
        fs::remove(unready, ec);
        return;
    }
    m_prefix = id + "-";
    m_claim = std::shared_ptr<void>(this, [fd, own](void*) {
        std::error_code remove_ec;
        fs::remove(own, remove_ec);
        ::close(fd);
    });
}

std::optional<std::string> multipart_boundary(const std::string& content_type) {
    std::string lower = content_type;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.rfind("multipart/form-data", 0) != 0)
        return std::nullopt;
    const auto at = lower.find("boundary=");
    if (at == std::string::npos)
        return std::nullopt;
    std::string value = content_type.substr(at + 9);
    if (!value.empty() && value.front() == '"') {
        const auto end = value.find('"', 1);
        if (end == std::string::npos)
            return std::nullopt;
        value = value.substr(1, end - 1);
    } else {
        value = value.substr(0, value.find(';'));
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.pop_back();
    }
    if (value.empty() || value.size() > 200)
        return std::nullopt;
    return value;
}

namespace {

// The value of `key="..."` in a Content-Disposition header.
std::optional<std::string> disposition_param(const std::string& header, const std::string& key) {
    std::size_t at = 0;
    while ((at = header.find(key + "=", at)) != std::string::npos) {
        const bool starts = at == 0 || header[at - 1] == ' ' || header[at - 1] == ';';
        at += key.size() + 1;
        if (!starts)
            continue;
        if (at < header.size() && header[at] == '"') {
            const auto end = header.find('"', at + 1);
            if (end == std::string::npos)
                return std::nullopt;
            return header.substr(at + 1, end - at - 1);
        }
        return header.substr(at, header.find(';', at) - at);
    }
    return std::nullopt;
}

// A file part on its way to disk. Plain descriptors, so that a failed write
// says why (a full disk is answered differently from a bad form).
struct Sink {
    int fd = -1;
    int error = 0; // errno of the first failure
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free};
    ~Sink() {
        if (fd >= 0)
            ::close(fd);
    }
    bool open(const fs::path& path) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            error = errno;
        return fd >= 0;
    }
    bool write(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? errno : ENOSPC;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool close() {
        const int result = ::close(fd);
        fd = -1;
        if (result != 0 && error == 0)
            error = errno;
        return result == 0;
    }
};

} // namespace

bool no_space(int error) {
    // EFBIG: the process's file size limit, which a file system quota can look like.
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

FormError parse_form(const fs::path& body, const std::string& boundary, const FileStore& files,
                     std::int64_t max_file_bytes, std::vector<FormPart>& parts) {
    constexpr std::size_t CHUNK = 64 * 1024;
    constexpr std::size_t MAX_HEADERS = 16 * 1024;
    constexpr std::size_t MAX_VALUE = 64 * 1024;
    constexpr std::size_t MAX_PARTS = 16;

    std::ifstream in(body, std::ios::binary);
    if (!in)
        return FormError::Malformed;
    const std::string delimiter = "\r\n--" + boundary;
    // A leading CRLF lets the first boundary match the same delimiter.
    std::string buffer = "\r\n";
    std::vector<char> chunk(CHUNK);
    bool eof = false;
    auto fill = [&]() {
        if (eof)
            return false;
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = in.gcount();
        if (got <= 0) {
            eof = true;
            return false;
        }
        buffer.append(chunk.data(), static_cast<std::size_t>(got));
        return true;
    };
    auto fail = [&](FormError error) {
        std::error_code ec;
        for (const FormPart& p : parts)
            if (!p.file.empty())
                fs::remove(p.file, ec);
        parts.clear();
        return error;
    };

    // Skip the preamble up to the first delimiter.
    std::size_t at;
    while ((at = buffer.find(delimiter)) == std::string::npos) {
        if (buffer.size() > delimiter.size())
            buffer.erase(0, buffer.size() - delimiter.size());
        if (!fill())
            return fail(FormError::Malformed);
    }
    buffer.erase(0, at + delimiter.size());

    for (;;) {
        // After a delimiter: "--" ends the body, CRLF starts a part.
        while (buffer.size() < 2)
            if (!fill())
                return fail(FormError::Malformed);
        if (buffer.compare(0, 2, "--") == 0)
            return FormError::None;
        if (buffer.compare(0, 2, "\r\n") != 0)
            return fail(FormError::Malformed);
        buffer.erase(0, 2);
        if (parts.size() >= MAX_PARTS)
            return fail(FormError::Malformed);

        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > MAX_HEADERS || !fill())
                return fail(FormError::Malformed);
        }
        const std::string headers = buffer.substr(0, end + 2);
        buffer.erase(0, end + 4);

        FormPart part;
        std::size_t line_start = 0;
        bool have_disposition = false;
        while (line_start < headers.size()) {
            const std::size_t line_end = headers.find("\r\n", line_start);
            const std::string line = headers.substr(line_start, line_end - line_start);
            line_start = line_end + 2;
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (name != "content-disposition")
                continue;
            const std::string value = line.substr(colon + 1);
            const auto field = disposition_param(value, "name");
            if (!field)
                return fail(FormError::Malformed);
            part.name = *field;
            if (auto file_name = disposition_param(value, "filename")) {
                part.filename = *file_name;
                part.has_filename = true;
            }
            have_disposition = true;
        }
        if (!have_disposition)
            return fail(FormError::Malformed);

        Sink sink;
        // Why the part's bytes could not be taken.
        auto refused = [&]() {
            if (sink.error != 0)
                return no_space(sink.error) ? FormError::NoSpace : FormError::WriteFailed;
            return part.has_filename ? FormError::TooLarge : FormError::Malformed;
        };
        if (part.has_filename) {
            part.file = files.temp_path();
            if (!sink.open(part.file)) {
                part.file.clear(); // nothing was made
                return fail(refused());
            }
            EVP_DigestInit_ex(sink.digest.get(), EVP_sha256(), nullptr);
        }
        parts.push_back(part);
        FormPart& current = parts.back();
        auto emit = [&](const char* data, std::size_t size) {
            current.size += static_cast<std::int64_t>(size);
            if (current.has_filename) {
                if (current.size > max_file_bytes)
                    return false;
                EVP_DigestUpdate(sink.digest.get(), data, size);
                return sink.write(data, size);
            }
            if (current.value.size() + size > MAX_VALUE)
                return false;
            current.value.append(data, size);
            return true;
        };

        for (;;) {
            const std::size_t found = buffer.find(delimiter);
            if (found != std::string::npos) {
                if (!emit(buffer.data(), found))
                    return fail(refused());
                buffer.erase(0, found + delimiter.size());
                break;
            }
            // Keep a tail that may hold the start of the delimiter.
            if (buffer.size() > delimiter.size()) {
                const std::size_t safe = buffer.size() - delimiter.size();
                if (!emit(buffer.data(), safe))
                    return fail(refused());
                buffer.erase(0, safe);
            }
            if (!fill())
                return fail(FormError::Malformed);
        }
        if (current.has_filename) {
            if (!sink.close())
                return fail(refused());
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_DigestFinal_ex(sink.digest.get(), digest, &length);
            current.sha256_hex = hex(std::string_view(reinterpret_cast<char*>(digest), length));
        }
    }
}

} // namespace qs
