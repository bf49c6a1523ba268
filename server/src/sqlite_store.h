#pragma once

#include "store.h"

#include <array>
#include <mutex>
#include <string>

struct sqlite3;

namespace qs {

// The embedded store: one SQLite file in WAL mode, one connection guarded by
// a mutex (SQLite has one writer anyway), schema brought up to date by
// numbered migrations when opened.
class SqliteStore : public Store {
public:
    // Throws std::runtime_error when the file cannot be opened or migrated.
    explicit SqliteStore(const std::string& path);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    int schema_version();

    std::optional<User> user_by_email(const std::string& email) override;
    std::optional<User> user_by_id(std::int64_t id) override;
    std::optional<std::int64_t> create_user(const std::string& email,
                                            const std::string& password_hash,
                                            std::int64_t quota_bytes) override;
    void set_password(std::int64_t user_id, const std::string& password_hash) override;
    std::string set_key_if_empty(std::int64_t user_id, const std::string& sealed_key) override;
    void set_user_settings(std::int64_t user_id, std::optional<bool> auto_evict,
                           std::optional<bool> rich_clipboard) override;
    std::vector<User> users() override;

    Device upsert_device(std::int64_t user_id, const std::string& device_key,
                         const std::string& name, const std::string& platform) override;
    std::optional<Device> device(std::int64_t device_id) override;
    std::vector<Device> devices(std::int64_t user_id) override;
    bool rename_device(std::int64_t user_id, std::int64_t device_id,
                       const std::string& name) override;
    bool delete_device(std::int64_t user_id, std::int64_t device_id) override;
    void revoke_all_devices(std::int64_t user_id) override;
    void revoke_other_devices(std::int64_t user_id, std::int64_t kept_device_id) override;
    void touch_device(std::int64_t device_id, std::int64_t now) override;

    Clip add_clip(Clip clip) override;
    std::optional<Clip> clip(std::int64_t user_id, std::int64_t clip_id) override;
    std::optional<Clip> clip_by_file(std::int64_t user_id, const std::string& file) override;
    std::optional<Clip> text_clip_sealed_as(std::int64_t user_id, const std::string& nonce,
                                            const std::string& payload) override;
    std::vector<Clip> clips(std::int64_t user_id, const std::string& kind, std::int64_t offset,
                            std::int64_t limit) override;
    std::vector<Clip> clips_before(std::int64_t user_id, std::int64_t before_id,
                                   std::int64_t limit) override;
    std::optional<Clip> delete_clip(std::int64_t user_id, std::int64_t clip_id) override;
    std::vector<Clip> delete_clips(std::int64_t user_id, const std::string& kind) override;
    std::optional<Clip> set_favorite(std::int64_t user_id, std::int64_t clip_id, bool favorite,
                                     const std::string& hotkey) override;
    std::int64_t storage_used(std::int64_t user_id) override;
    std::vector<Clip> evictable_images(std::int64_t user_id, int limit) override;
    Clip add_file_clip(Clip clip, const std::function<void()>& place_file) override;
    void forget_blob(const std::string& blob, const std::function<void()>& remove_file) override;

    void put_code(const PendingCode& code) override;
    bool add_code(const PendingCode& code, std::int64_t now) override;
    bool renew_code(const std::string& email, const std::string& purpose,
                    const std::string& code_hash, std::int64_t now) override;
    CodeGuard update_code_guard(const std::string& email,
                                const std::function<void(CodeGuard&)>& change) override;
    std::optional<PendingCode> code(const std::string& email, const std::string& purpose) override;
    void delete_code(const std::string& email, const std::string& purpose) override;

    void put_pairing(const std::string& token_hash, std::int64_t user_id,
                     std::int64_t expires_at) override;
    std::optional<std::int64_t> take_pairing(const std::string& token_hash,
                                             std::int64_t now) override;

    void add_diagnostic(std::int64_t user_id, std::int64_t device_id, const std::string& platform,
                        const std::string& app_version, const std::string& message,
                        int keep_per_user) override;
    int diagnostics_count(std::int64_t user_id) override;

    bool ping() override;
    bool backup(const std::string& path, std::string* error) override;

private:
    void migrate();

    sqlite3* m_db = nullptr;
    std::recursive_mutex m_mutex;
    // Locks of content addresses (by their first byte): placing a file and
    // adding its clip, or deciding to remove it, never holds up the rest of
    // the store while a large upload goes to disk.
    std::array<std::mutex, 64> m_blob_locks;
    std::mutex& blob_lock(const std::string& blob);
};

} // namespace qs
