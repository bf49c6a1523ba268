#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qs {

struct TokenClaims {
    std::int64_t user_id = 0;
    std::int64_t device_id = 0;
    std::int64_t generation = 0;
    std::int64_t expires_at = 0;
};

// The server secret: 32 random bytes in "secret.key" of the data folder,
// made at first start, readable by the owner only. Throws when it cannot be
// read or made.
std::string load_or_create_secret(const std::filesystem::path& data_dir);

// Bearer tokens: URL-safe Base64 (no padding) of the JSON claims
// {"u","d","g","e"}, ".", URL-safe Base64 of their HMAC-SHA256.
class TokenSigner {
public:
    explicit TokenSigner(const std::string& secret);

    std::string issue(const TokenClaims& claims) const;
    // The claims of a well-formed, correctly signed, unexpired token.
    std::optional<TokenClaims> verify(const std::string& token, std::int64_t now) const;

private:
    std::string m_key;
};

} // namespace qs
