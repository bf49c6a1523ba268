// X11 backend: data protection bound to the user's keyring. One random
// 32-byte secret lives in the Secret Service (GNOME Keyring, KWallet, KeePassXC
// …); protecting is AES-256-GCM under it, so the protected bytes are useless
// without the keyring of this user. Without a keyring protection fails, as on
// a system without data protection: nothing secret is stored. A keyring that
// stays locked fails the same way (error code 0), so that the callers keep
// what it protects for a later run; a new secret is written only when the
// keyring, with every collection open, holds none.

#include "platform/x11/x11_secret.h"
#include "platform/platform.h"

#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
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
constexpr const char* LOCKED = "связка ключей заперта";

struct Master {
    bool tried = false;
    std::optional<Bytes> key;
};
Master g_master;
// The first call may wait for an unlock prompt on a worker thread while
// another thread asks too: the keyring is asked once, under this lock.
std::mutex g_master_lock;
std::atomic<bool> g_keyring_unavailable{false};

void say_once_unavailable(const char* reason) {
    static bool said = false;
    if (said)
        return;
    said = true;
    std::fprintf(stderr,
                 "Quillora: связка ключей недоступна (%s): вход в аккаунт и ключи "
                 "шифрования в этом запуске не читаются и не сохраняются.\n",
                 reason ? reason : "нет службы Secret Service");
    g_keyring_unavailable = true;
}

// Takes `error` (may be null; then `otherwise` is the reason).
void say_once_unavailable(GError* error, const char* otherwise = nullptr) {
    say_once_unavailable(error ? error->message : otherwise);
    if (error)
        g_error_free(error);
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

using ObjectList = std::unique_ptr<GList, void (*)(GList*)>;

void free_objects(GList* list) {
    g_list_free_full(list, g_object_unref);
}

// What the keyring says about the stored secret. Only `None` allows a new
// one: a search that failed, or a secret that stays locked because the
// unlock was refused or dismissed, must never be taken for "no secret yet".
enum class Search { Found, None, Unavailable };

// Items of this program's secret in every collection, locked ones included;
// nothing is unlocked. Null with `error` set on failure.
GList* search_items(SecretService* service, GError** error) {
    GHashTable* attributes = secret_attributes_build(schema(), "purpose", PURPOSE, nullptr);
    GList* items = secret_service_search_sync(service, schema(), attributes, SECRET_SEARCH_ALL,
                                              nullptr, error);
    g_hash_table_unref(attributes);
    return items;
}

// Unlocks `objects` (prompting the user); true only when all of them were.
bool unlock_all(SecretService* service, GList* objects, GError** error) {
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, error);
    free_objects(unlocked);
    return count >= 0 && static_cast<guint>(count) == g_list_length(objects);
}

// Some services do not list the items of a locked collection: a search says
// plainly that there is no secret only with every collection open.
bool open_every_collection(SecretService* service, GError** error) {
    GList* collections = secret_service_get_collections(service);
    GList* locked = nullptr;
    for (GList* it = collections; it; it = it->next)
        if (secret_collection_get_locked(SECRET_COLLECTION(it->data)))
            locked = g_list_prepend(locked, g_object_ref(it->data));
    free_objects(collections);
    const bool open = !locked || unlock_all(service, locked, error);
    free_objects(locked);
    return open;
}

Search read_secret(SecretService* service, SecretItem* item, std::optional<Bytes>& key) {
    GError* error = nullptr;
    if (secret_item_get_locked(item)) {
        GList* one = g_list_append(nullptr, g_object_ref(item));
        const bool unlocked = unlock_all(service, one, &error);
        free_objects(one);
        if (!unlocked) {
            say_once_unavailable(error, LOCKED);
            return Search::Unavailable;
        }
    }
    if (!secret_item_load_secret_sync(item, nullptr, &error)) {
        say_once_unavailable(error);
        return Search::Unavailable;
    }
    SecretValue* value = secret_item_get_secret(item);
    const gchar* text = value ? secret_value_get_text(value) : nullptr;
    key = text ? decode_key(text) : std::nullopt;
    if (value)
        secret_value_unref(value);
    if (!key) {
        say_once_unavailable("секрет в связке ключей повреждён");
        return Search::Unavailable;
    }
    return Search::Found;
}

Search find_master(SecretService* service, std::optional<Bytes>& key) {
    GError* error = nullptr;
    ObjectList items(search_items(service, &error), &free_objects);
    if (error) {
        say_once_unavailable(error);
        return Search::Unavailable;
    }
    if (!items) {
        if (!open_every_collection(service, &error)) {
            say_once_unavailable(error, LOCKED);
            return Search::Unavailable;
        }
        items.reset(search_items(service, &error));
        if (error) {
            say_once_unavailable(error);
            return Search::Unavailable;
        }
        if (!items)
            return Search::None;
    }
    // An open item needs no prompt; otherwise the first one is unlocked.
    SecretItem* chosen = SECRET_ITEM(items->data);
    for (GList* it = items.get(); it; it = it->next)
        if (!secret_item_get_locked(SECRET_ITEM(it->data))) {
            chosen = SECRET_ITEM(it->data);
            break;
        }
    return read_secret(service, chosen, key);
}

std::optional<Bytes> create_master() {
    Bytes fresh(KEY_SIZE);
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
        return std::nullopt;
    gchar* text = g_base64_encode(fresh.data(), fresh.size());
    GError* error = nullptr;
    const gboolean saved =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Quillora", text, nullptr,
                                   &error, "purpose", PURPOSE, nullptr);
    std::memset(text, 0, std::strlen(text));
    g_free(text);
    if (!saved) {
        say_once_unavailable(error);
        std::fill(fresh.begin(), fresh.end(), std::uint8_t{0});
        return std::nullopt;
    }
    return fresh;
}

// The keyring's secret, created on first use. Asked once per run: a keyring
// that is missing or stays locked stays so for the run, and a present one
// needs no second round trip. Called with g_master_lock held.
const std::optional<Bytes>& master_key() {
    if (g_master.tried)
        return g_master.key;
    g_master.tried = true;
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (!service) {
        say_once_unavailable(error);
        return g_master.key;
    }
    if (find_master(service, g_master.key) == Search::None)
        g_master.key = create_master();
    g_object_unref(service);
    return g_master.key;
}

} // namespace

namespace x11 {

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
    return g_keyring_unavailable;
}

bool protect_data(const Bytes& in, Bytes& out, std::uint32_t* error) {
    out.clear();
    const std::lock_guard<std::mutex> lock(g_master_lock);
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
    const std::lock_guard<std::mutex> lock(g_master_lock);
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
