/*
 * Wraps OpenSSL and the Argon2 library in small string-based helpers: random bytes and tokens, hex
 * and base64 text, SHA-256 and HMAC digests, AES-256-GCM sealing, password hashing, six-digit mail
 * codes and time stamps. Binary data travels as std::string throughout, so results can hold zero
 * bytes. random_bytes feeds the tokens, codes, salts and nonces, and it throws rather than return
 * unfilled bytes. seal and hash_password throw on library failure, while open_sealed and
 * verify_password report failure as nullopt or false.
 */
#include "crypto.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace qs {

namespace {
constexpr char STD_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Owasp's lower Argon2id setting: 19 MiB, two passes, one lane.
constexpr uint32_t ARGON_TIME = 2;
constexpr uint32_t ARGON_MEMORY_KIB = 19456;
constexpr uint32_t ARGON_LANES = 1;
constexpr std::size_t ARGON_SALT = 16;
constexpr std::size_t ARGON_HASH = 32;
} // namespace

// A zero count returns an empty string without calling OpenSSL. Otherwise any failure of
// RAND_bytes throws, so callers never receive the zero-filled buffer.
std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("no secure random source");
    return out;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string sha256(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// Lengths are compared openly; only equal-length contents are compared in constant time.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64_encode(std::string_view bytes, bool url_safe) {
    const char* alphabet = url_safe ? URL_ALPHABET : STD_ALPHABET;
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each full three-byte group becomes four characters. The loop stops once fewer than three
    // bytes remain, leaving 0, 1 or 2 for the tail.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) |
                           (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One leftover byte gives two characters and two give three. The standard form pads to four
    // with "==" or "=", and the URL-safe form leaves the padding off; so two bytes encode to three
    // characters plus one "=" in standard form.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2)
            n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (rest == 2)
            out += alphabet[(n >> 6) & 63];
        if (!url_safe)
            out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Every trailing "=" is dropped, however many, and padding is never required, so the output of
    // both encoder forms decodes here.
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+' || c == '-')
            value = 62;
        else if (c == '/' || c == '_')
            value = 63;
        else
            return std::nullopt;
        buffer = (buffer << 6) | uint32_t(value);
        bits += 6;
        // Each character adds six bits, and a byte is emitted as soon as eight are held. For "QQ"
        // the second character brings the count to 12, emits one byte and leaves 4 bits over,
        // which are accepted; "Q" alone leaves 6 and is refused below.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    if (bits >= 6) // a single leftover character encodes no byte
        return std::nullopt;
    return out;
}

std::string seal(std::string_view key, std::string_view plaintext, std::string_view aad) {
    // A fresh 12-byte random nonce per call, stored in front of the output, so the same key and
    // plaintext seal differently each time.
    const std::string nonce = random_bytes(12);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    std::string out = nonce;
    // The output holds 12 nonce bytes, ciphertext as long as the plaintext, then the 16-byte tag;
    // a 5-byte plaintext seals to 33 bytes.
    out.resize(12 + plaintext.size() + 16);
    int length = 0;
    auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    auto* dst = reinterpret_cast<unsigned char*>(out.data()) + 12;
    // The aad is authenticated but not stored, so open_sealed must be given the same aad to
    // succeed.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key), u(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, u(aad), int(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), dst, &length, u(plaintext), int(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dst + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, dst + plaintext.size()) != 1)
        throw std::runtime_error("encryption failed");
    return out;
}

std::optional<std::string> open_sealed(std::string_view key, std::string_view sealed,
                                       std::string_view aad) {
    // 28 is the 12-byte nonce plus the 16-byte tag, the size of a sealed empty plaintext. A key
    // other than 32 bytes is refused here rather than passed to AES-256.
    if (sealed.size() < 28 || key.size() != 32)
        return std::nullopt;
    const std::string_view nonce = sealed.substr(0, 12);
    const std::string_view body = sealed.substr(12, sealed.size() - 28);
    std::string tag(sealed.substr(sealed.size() - 16));
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    std::string out(body.size(), '\0');
    int length = 0;
    auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    // DecryptFinal fails when the tag does not match the key, nonce, ciphertext and aad; any
    // failing step yields nullopt and the partly written output is discarded.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key), u(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, u(aad), int(aad.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), dst, &length, u(body), int(body.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), dst + length, &length) != 1)
        return std::nullopt;
    return out;
}

std::string hash_password(std::string_view password) {
    const std::string salt = random_bytes(ARGON_SALT);
    // argon2_encodedlen sizes a buffer for the encoded string. The library writes a terminated
    // string into it, and the resize below trims it to the characters before the terminator.
    const std::size_t length = argon2_encodedlen(ARGON_TIME, ARGON_MEMORY_KIB, ARGON_LANES,
                                                 ARGON_SALT, ARGON_HASH, Argon2_id);
    std::string encoded(length, '\0');
    if (argon2id_hash_encoded(ARGON_TIME, ARGON_MEMORY_KIB, ARGON_LANES, password.data(),
                              password.size(), salt.data(), salt.size(), ARGON_HASH, encoded.data(),
                              encoded.size()) != ARGON2_OK)
        throw std::runtime_error("password hashing failed");
    encoded.resize(std::char_traits<char>::length(encoded.c_str()));
    return encoded;
}

bool verify_password(const std::string& encoded, std::string_view password) {
    // An empty stored hash never matches, and the library is not called.
    if (encoded.empty())
        return false;
    return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

std::string random_token(std::size_t bytes) {
    return base64_encode(random_bytes(bytes), true);
}

std::string random_code() {
    const std::string bytes = random_bytes(4);
    const uint32_t n = (uint32_t(uint8_t(bytes[0])) << 24) | (uint32_t(uint8_t(bytes[1])) << 16) |
                       (uint32_t(uint8_t(bytes[2])) << 8) | uint8_t(bytes[3]);
    // Four random bytes are reduced modulo one million and left-padded with zeros to six digits: n
    // = 4321 gives "004321".
    std::string code = std::to_string(n % 1000000);
    return std::string(6 - code.size(), '0') + code;
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string iso_utc(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // gmtime_r is the POSIX form that fills the caller's tm, so concurrent calls share no static
    // result.
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

} // namespace qs
