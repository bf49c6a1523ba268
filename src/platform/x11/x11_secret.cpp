// X11 backend: data protection bound to the user's keyring. One random
// 32-byte secret lives in the Secret Service (GNOME Keyring, KWallet, KeePassXC
// …); protecting is AES-256-GCM under it, so the protected bytes are useless
// without the keyring of this user. Without a keyring protection fails, as on
// a system without data protection: nothing secret is stored.

#include "platform/x11/x11_secret.h"
#include "platform/platform.h"

#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <optional>

namespace quillora::platform {

namespace {

constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
// Marks the blob form; also the associated data, so a blob of another form
// cannot pass for this one.
constexpr unsigned char MAGIC[4] = {'Q', 'K', 'R', '1'};

const SecretSchema* schema() {
    static const SecretSchema value = {
        "app.quillora.DataProtection",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &value;
}

constexpr const char* PURPOSE = "data-protection";

struct Master {
    bool tried = false;
    std::optional<Bytes> key;
};
Master g_master;

void say_once_unavailable(const char* reason) {
    static bool said = false;
    if (said)
        return;
    said = true;
    std::fprintf(stderr,
                 "Quillora: связка ключей недоступна (%s): вход в аккаунт и ключи "
                 "шифрования не сохраняются между запусками.\n",
                 reason ? reason : "нет службы Secret Service");
    x11::g_keyring_unavailable = true;
}

std::optional<Bytes> decode_key(const gchar* text) {
    gsize length = 0;
    guchar* raw = g_base64_decode(text, &length);
    std::optional<Bytes> key;
    if (raw && length == KEY_SIZE)
        key = Bytes(raw, raw + length);
    if (raw) {
        std::memset(raw, 0, length);
        g_free(raw);
    }
    return key;
}

// The keyring's secret, created on first use. Asked once per run: a missing
// keyring stays missing, and a present one needs no second round trip.
const std::optional<Bytes>& master_key() {
    if (g_master.tried)
        return g_master.key;
    g_master.tried = true;
    GError* error = nullptr;
    gchar* stored =
        secret_password_lookup_sync(schema(), nullptr, &error, "purpose", PURPOSE, nullptr);
    if (error) {
        say_once_unavailable(error->message);
        g_error_free(error);
        return g_master.key;
    }
    if (stored) {
        g_master.key = decode_key(stored);
        secret_password_free(stored);
        if (!g_master.key)
            say_once_unavailable("секрет в связке ключей повреждён");
        return g_master.key;
    }
    Bytes fresh(KEY_SIZE);
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
        return g_master.key;
    gchar* text = g_base64_encode(fresh.data(), fresh.size());
    const gboolean saved =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Quillora", text, nullptr,
                                   &error, "purpose", PURPOSE, nullptr);
    std::memset(text, 0, std::strlen(text));
    g_free(text);
    if (!saved) {
        say_once_unavailable(error ? error->message : nullptr);
        if (error)
            g_error_free(error);
        return g_master.key;
    }
    g_master.key = std::move(fresh);
    return g_master.key;
}

} // namespace

namespace x11 {

bool g_keyring_unavailable = false;

bool seal(const Bytes& key, const Bytes& in, Bytes& out) {
    out.clear();
    if (key.size() != KEY_SIZE)
        return false;
    unsigned char nonce[NONCE_SIZE];
    if (RAND_bytes(nonce, sizeof nonce) != 1)
        return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return false;
    Bytes result(sizeof MAGIC + NONCE_SIZE + in.size() + TAG_SIZE);
    std::memcpy(result.data(), MAGIC, sizeof MAGIC);
    std::memcpy(result.data() + sizeof MAGIC, nonce, NONCE_SIZE);
    unsigned char* body = result.data() + sizeof MAGIC + NONCE_SIZE;
    int length = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &length, MAGIC, sizeof MAGIC) == 1 &&
              EVP_EncryptUpdate(ctx, body, &length, in.data(), static_cast<int>(in.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, body + length, &length) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TAG_SIZE, body + in.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return false;
    out = std::move(result);
    return true;
}

bool open_sealed(const Bytes& key, const Bytes& in, Bytes& out) {
    out.clear();
    if (key.size() != KEY_SIZE || in.size() < sizeof MAGIC + NONCE_SIZE + TAG_SIZE ||
        std::memcmp(in.data(), MAGIC, sizeof MAGIC) != 0)
        return false;
    const unsigned char* nonce = in.data() + sizeof MAGIC;
    const unsigned char* body = nonce + NONCE_SIZE;
    const std::size_t body_size = in.size() - sizeof MAGIC - NONCE_SIZE - TAG_SIZE;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return false;
    Bytes plain(body_size);
    unsigned char tag[TAG_SIZE];
    std::memcpy(tag, body + body_size, TAG_SIZE);
    int length = 0;
    bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &length, MAGIC, sizeof MAGIC) == 1 &&
        EVP_DecryptUpdate(ctx, plain.data(), &length, body, static_cast<int>(body_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx, plain.data() + length, &length) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        std::fill(plain.begin(), plain.end(), std::uint8_t{0});
        return false;
    }
    out = std::move(plain);
    return true;
}

} // namespace x11

// Error codes: 0 when there is no keyring, 1 when the bytes are no blob of
// this keyring's secret (altered, or sealed by another user's keyring).
bool data_protection_missing() {
    return x11::g_keyring_unavailable;
}

bool protect_data(const Bytes& in, Bytes& out, std::uint32_t* error) {
    out.clear();
    const auto& key = master_key();
    if (!key || !x11::seal(*key, in, out)) {
        if (error)
            *error = 0;
        return false;
    }
    return true;
}

bool unprotect_data(const Bytes& in, Bytes& out, std::uint32_t* error) {
    out.clear();
    const auto& key = master_key();
    if (!key) {
        if (error)
            *error = 0;
        return false;
    }
    if (!x11::open_sealed(*key, in, out)) {
        if (error)
            *error = 1;
        return false;
    }
    return true;
}

} // namespace quillora::platform
