#include "tokens.h"

#include "crypto.h"
#include "json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

namespace qs {

namespace fs = std::filesystem;

namespace {

// The secret in `path`, checked and kept owner-only.
std::string read_secret(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw std::runtime_error("cannot read " + path.string());
    // Whoever can read the secret can sign tokens for every account.
    if ((info.st_mode & 077) != 0)
        ::chmod(path.c_str(), 0600);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (secret.size() != 32)
        throw std::runtime_error(path.string() + " is damaged");
    return secret;
}

} // namespace

std::string load_or_create_secret(const fs::path& data_dir) {
    const fs::path path = data_dir / "secret.key";
    // An existing secret is only ever read: a start on a full disk must not
    // depend on writing anything.
    std::error_code exists_ec;
    if (fs::exists(path, exists_ec))
        return read_secret(path);
    // Written whole under another name, then linked into place: server
    // processes starting together on one data folder all end up with the one
    // secret that got there first, and none reads it half written.
    const fs::path temp = data_dir / ("secret.key." + hex(random_bytes(8)) + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + temp.string());
    const std::string fresh = random_bytes(32);
    const bool ok = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = ok && ::link(temp.c_str(), path.c_str()) == 0;
    const int link_error = errno;
    fs::remove(temp);
    if (!ok)
        throw std::runtime_error("cannot write " + temp.string());
    if (linked)
        return fresh;
    if (link_error != EEXIST)
        throw std::runtime_error("cannot create " + path.string());
    return read_secret(path); // another process made it first
}

TokenSigner::TokenSigner(const std::string& secret)
    : m_key(hmac_sha256(secret, "quillora token signing")) {}

std::string TokenSigner::issue(const TokenClaims& c) const {
    json::object claims;
    claims["u"] = c.user_id;
    claims["d"] = c.device_id;
    claims["g"] = c.generation;
    claims["e"] = c.expires_at;
    const std::string head = base64_encode(json::serialize(claims), true);
    return head + "." + base64_encode(hmac_sha256(m_key, head), true);
}

std::optional<TokenClaims> TokenSigner::verify(const std::string& token, std::int64_t now) const {
    const auto dot = token.find('.');
    if (dot == std::string::npos || token.size() > 4096)
        return std::nullopt;
    const std::string head = token.substr(0, dot);
    const std::string expected = base64_encode(hmac_sha256(m_key, head), true);
    if (!constant_time_equal(expected, std::string_view(token).substr(dot + 1)))
        return std::nullopt;
    const std::optional<std::string> raw = base64_decode(head);
    if (!raw)
        return std::nullopt;
    boost::system::error_code ec;
    const json::value value = json::parse(*raw, ec);
    if (ec || !value.is_object())
        return std::nullopt;
    const json::object& o = value.as_object();
    TokenClaims c;
    auto number = [&](const char* key, std::int64_t& out) {
        const json::value* v = o.if_contains(key);
        if (!v || !v->is_int64())
            return false;
        out = v->as_int64();
        return true;
    };
    if (!number("u", c.user_id) || !number("d", c.device_id) || !number("g", c.generation) ||
        !number("e", c.expires_at))
        return std::nullopt;
    if (c.expires_at <= now)
        return std::nullopt;
    return c;
}

} // namespace qs
