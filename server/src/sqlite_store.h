#pragma once

#include "store.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qs {

// Prepared statements of one connection, by their SQL.
struct StatementCache {
    struct Slot {
        sqlite3_stmt* statement = nullptr;
        bool busy = false;
    };
    sqlite3* db = nullptr;
    std::unordered_map<std::string, Slot> statements;
};

// The embedded store: one SQLite file in WAL mode, one connection guarded by
// a mutex (SQLite has one writer anyway), schema brought up to date by
// numbered migrations when opened. New clips from requests running at the
// same time are committed together in one transaction, each caller returning
// once the commit holding its clip is done.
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
    Clip insert_clip(Clip clip);

    // A read-only connection of its own: the reads every request makes
    // (its token's device and account, a retry's lookup, the quota) do not
    // wait behind the writer, since WAL lets readers run beside a commit.
    struct Reader {
        StatementCache cache;
        ~Reader();
    };
    class ReaderLease;
    std::unique_ptr<Reader> take_reader();
    void give_back(std::unique_ptr<Reader> reader);
    // Checkpoints (the WAL copied into the database and flushed to disk) run
    // on a thread and connection of their own: run by the commit that
    // crossed the threshold, they held every write up for tens of
    // milliseconds on a busy disk.
    void checkpoint_loop();
    static int on_wal_commit(void* store, sqlite3* db, const char* name, int pages);
    std::thread m_checkpointer;
    std::mutex m_checkpoint_mutex;
    std::condition_variable m_checkpoint_wanted;
    bool m_checkpoint_due = false;
    int m_wal_pages = 0;
    // Pages in the WAL past which a checkpoint is started (SQLite's own default).
    static constexpr int CHECKPOINT_PAGES = 1000;
    int m_checkpoint_at = CHECKPOINT_PAGES;
    bool m_stopping = false;

    std::string m_path;
    std::mutex m_readers_mutex;
    std::vector<std::unique_ptr<Reader>> m_readers;

    // A clip waiting for the next grouped commit.
    struct PendingClip {
        Clip clip;
        std::exception_ptr error;
        bool done = false;
    };
    void commit_group(const std::vector<PendingClip*>& group);

    sqlite3* m_db = nullptr;
    StatementCache m_cache;
    std::recursive_mutex m_mutex;
    std::mutex m_group_mutex;
    std::condition_variable m_group_done;
    std::vector<PendingClip*> m_group_waiting;
    bool m_group_committing = false;
    bool m_group_gathering = false;
    std::condition_variable m_group_arrived;
    std::chrono::steady_clock::time_point m_group_last_commit;
    // Locks of content addresses (by their first byte): placing a file and
    // adding its clip, or deciding to remove it, never holds up the rest of
    // the store while a large upload goes to disk.
    std::array<std::mutex, 64> m_blob_locks;
    std::mutex& blob_lock(const std::string& blob);
};

} // namespace qs
