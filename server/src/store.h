#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qs {

struct User {
    std::int64_t id = 0;
    std::string email;
    std::string password_hash;
    // The account key, sealed with a key derived from the server secret; empty when none.
    std::string sealed_key;
    std::int64_t quota_bytes = 0; // 0: the server's default
    bool auto_evict_images = false;
    bool rich_clipboard_enabled = true;
    std::int64_t created_at = 0;
};

struct Device {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    std::string name;
    std::string platform;
    std::string device_key;
    // Tokens carry the generation they were made for; raising it revokes them.
    std::int64_t generation = 0;
    std::int64_t created_at = 0;
    std::int64_t last_seen_at = 0;
};

struct Clip {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    std::string kind; // "text", "file" or "attachment"
    std::int64_t source_device_id = 0;
    std::string source_device_name;
    std::string encrypted_payload;
    std::string encryption_nonce;
    int encryption_version = 0;
    std::string category = "other";
    bool is_favorite = false;
    std::string favorite_hotkey;
    std::string file_name;
    std::string original_name;
    std::int64_t size_bytes = 0;
    std::string blob; // content address of the stored file
    std::int64_t created_at = 0;
};

// A code sent by mail, with what confirming it completes.
struct PendingCode {
    std::string email;
    std::string purpose; // "register" or "reset"
    std::string code_hash;
    std::int64_t expires_at = 0;
    int attempts = 0;
    std::string data; // JSON the purpose needs later
};

// How often codes were sent to one e-mail address and guessed wrong, over every
// code it was sent: a new code never gives its guesser a fresh start.
struct CodeGuard {
    std::string email; // lower case
    int requests = 0;  // codes sent since window_start
    std::int64_t window_start = 0;
    int failures = 0; // wrong guesses since the last lock
    int locks = 0;    // each lasts twice as long as the one before
    std::int64_t blocked_until = 0;
    std::int64_t touched_at = 0;
};

// The store cannot be reached now (its database server is down or restarting);
// the request may succeed later. Handlers answer 503.
class StoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The disk of the data folder is full: nothing more can be stored now, while
// reading and deleting still work. Handlers answer 507.
class StorageFull : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Everything the service keeps apart from file contents. Every method is
// safe to call from several threads; an implementation serialises writers.
class Store {
public:
    virtual ~Store() = default;

    virtual std::optional<User> user_by_email(const std::string& email) = 0;
    virtual std::optional<User> user_by_id(std::int64_t id) = 0;
    // nullopt when the e-mail is taken.
    virtual std::optional<std::int64_t> create_user(const std::string& email,
                                                    const std::string& password_hash,
                                                    std::int64_t quota_bytes) = 0;
    virtual void set_password(std::int64_t user_id, const std::string& password_hash) = 0;
    // Stores the key unless the account has one already; returns the key now held.
    virtual std::string set_key_if_empty(std::int64_t user_id, const std::string& sealed_key) = 0;
    virtual void set_user_settings(std::int64_t user_id, std::optional<bool> auto_evict,
                                   std::optional<bool> rich_clipboard) = 0;
    virtual std::vector<User> users() = 0;

    // A device with the same non-empty key is reused (renamed, same id).
    virtual Device upsert_device(std::int64_t user_id, const std::string& device_key,
                                 const std::string& name, const std::string& platform) = 0;
    virtual std::optional<Device> device(std::int64_t device_id) = 0;
    virtual std::vector<Device> devices(std::int64_t user_id) = 0;
    virtual bool rename_device(std::int64_t user_id, std::int64_t device_id,
                               const std::string& name) = 0;
    virtual bool delete_device(std::int64_t user_id, std::int64_t device_id) = 0;
    virtual void revoke_all_devices(std::int64_t user_id) = 0;
    virtual void revoke_other_devices(std::int64_t user_id, std::int64_t kept_device_id) = 0;
    virtual void touch_device(std::int64_t device_id, std::int64_t now) = 0;

    virtual Clip add_clip(Clip clip) = 0;
    virtual std::optional<Clip> clip(std::int64_t user_id, std::int64_t clip_id) = 0;
    virtual std::optional<Clip> clip_by_file(std::int64_t user_id, const std::string& file) = 0;
    // The account's text clip of exactly this nonce and ciphertext (a retried
    // post carries the sealed bytes of its first attempt).
    virtual std::optional<Clip> text_clip_sealed_as(std::int64_t user_id, const std::string& nonce,
                                                    const std::string& payload) = 0;
    // Newest first; an empty kind means every kind.
    virtual std::vector<Clip> clips(std::int64_t user_id, const std::string& kind,
                                    std::int64_t offset, std::int64_t limit) = 0;
    // Clips of every kind with ids below `before_id`, newest first: pages that
    // clips added or removed meanwhile do not shift.
    virtual std::vector<Clip> clips_before(std::int64_t user_id, std::int64_t before_id,
                                           std::int64_t limit) = 0;
    virtual std::optional<Clip> delete_clip(std::int64_t user_id, std::int64_t clip_id) = 0;
    // Removes every clip of the kind (every kind when empty) except favourites.
    virtual std::vector<Clip> delete_clips(std::int64_t user_id, const std::string& kind) = 0;
    virtual std::optional<Clip> set_favorite(std::int64_t user_id, std::int64_t clip_id,
                                             bool favorite, const std::string& hotkey) = 0;
    virtual std::int64_t storage_used(std::int64_t user_id) = 0;
    // Oldest non-favourite images first.
    virtual std::vector<Clip> evictable_images(std::int64_t user_id, int limit) = 0;
    // Stored contents are shared by every clip of the same bytes, of any
    // account. add_file_clip runs `place_file` (which puts the contents in
    // place) and adds the clip; forget_blob calls `remove_file` when no clip
    // refers to `blob`. Both run under one lock per content address, so the
    // last clip's contents are never removed under a new clip of them.
    virtual Clip add_file_clip(Clip clip, const std::function<void()>& place_file) = 0;
    virtual void forget_blob(const std::string& blob, const std::function<void()>& remove_file) = 0;

    virtual void put_code(const PendingCode& code) = 0;
    // Stores the code unless one for the same address and purpose is still
    // unexpired at `now`; whether it was stored.
    virtual bool add_code(const PendingCode& code, std::int64_t now) = 0;
    // A new hash for the unexpired code, everything else kept; whether there was one.
    virtual bool renew_code(const std::string& email, const std::string& purpose,
                            const std::string& code_hash, std::int64_t now) = 0;
    // Applies `change` to the guard of `email` (a fresh one when there is
    // none) as one step that no other request interleaves; the guard after it.
    virtual CodeGuard update_code_guard(const std::string& email,
                                        const std::function<void(CodeGuard&)>& change) = 0;
    virtual std::optional<PendingCode> code(const std::string& email,
                                            const std::string& purpose) = 0;
    virtual void delete_code(const std::string& email, const std::string& purpose) = 0;

    virtual void put_pairing(const std::string& token_hash, std::int64_t user_id,
                             std::int64_t expires_at) = 0;
    // The user of an unexpired pairing; the pairing is used up.
    virtual std::optional<std::int64_t> take_pairing(const std::string& token_hash,
                                                     std::int64_t now) = 0;

    virtual void add_diagnostic(std::int64_t user_id, std::int64_t device_id,
                                const std::string& platform, const std::string& app_version,
                                const std::string& message, int keep_per_user) = 0;
    virtual int diagnostics_count(std::int64_t user_id) = 0;

    // Whether the store answers a trivial query now.
    virtual bool ping() = 0;

    // A consistent copy of the whole store while it serves.
    virtual bool backup(const std::string& path, std::string* error) = 0;
};

} // namespace qs
