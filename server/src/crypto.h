#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

std::string random_bytes(std::size_t count);
std::string hex(std::string_view bytes);
std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);
bool constant_time_equal(std::string_view a, std::string_view b);

// Base64 with the standard alphabet and padding, or URL-safe without padding.
std::string base64_encode(std::string_view bytes, bool url_safe = false);
// Accepts both alphabets, with or without padding; nullopt on any other character.
std::optional<std::string> base64_decode(std::string_view text);

// AES-256-GCM with the tag appended to the ciphertext and the nonce in front.
std::string seal(std::string_view key, std::string_view plaintext, std::string_view aad);
std::optional<std::string> open_sealed(std::string_view key, std::string_view sealed,
                                       std::string_view aad);

// Argon2id in its encoded form (parameters and salt travel inside).
std::string hash_password(std::string_view password);
bool verify_password(const std::string& encoded, std::string_view password);

// A random URL-safe identifier of `bytes` random bytes.
std::string random_token(std::size_t bytes = 24);
// Six decimal digits, for codes sent by mail.
std::string random_code();

// Seconds since the epoch, and its "YYYY-MM-DDTHH:MM:SSZ" form.
std::int64_t now_seconds();
std::string iso_utc(std::int64_t seconds);

} // namespace qs
