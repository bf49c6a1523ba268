/*
 * Declares PgStore, the Store implementation that answers every overridden user, device, clip,
 * code, pairing and diagnostic call through a pool of PostgreSQL connections that the store owns.
 * It also declares is_postgresql_url, which tells whether a --database value should select this
 * store. Construction either leaves a reachable, migrated database behind or throws, so a live
 * PgStore can be used at once. notify, stash_event and stashed_event are not overrides: they add
 * cross-process event delivery on top of the Store interface, and are reached through a PgStore
 * itself rather than through a Store reference.
 */
#pragma once

#include "store.h"

#include <memory>
#include <string>

namespace qs {

// Only a forward declaration, so the header need not see the pool's definition; this is why the
// destructor below is declared rather than left implicit.
class PgPool;

// The store on a PostgreSQL server that several server processes share.
// Every statement is parameterised; the schema is brought up to date by the
// same numbered migrations as the embedded store, under an advisory lock so
// that processes starting together migrate once.
class PgStore : public Store {
public:
    // url: postgresql://USER@HOST:PORT/NAME. Throws when the database cannot
    // be reached or migrated.
    PgStore(const std::string& url, std::size_t connections);
    // Declared here so it can be defined where PgPool is complete: a unique_ptr cannot destroy an
    // incomplete type, and an implicit destructor in this header would try to.
    ~PgStore() override;

    int schema_version();
    // Dereferences m_pool with no check, so the reference is valid only for the life of this
    // store; callers must not keep it past the store's destruction.
    PgPool& pool() { return *m_pool; }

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
    // Not done here: a PostgreSQL database is copied with pg_dump.
    bool backup(const std::string& path, std::string* error) override;

    // Cross-process events: a notification on `channel`, and the table that
    // holds the payloads too large for one.
    void notify(const std::string& channel, const std::string& payload);
    // The returned id is the key that stashed_event takes to fetch the same payload back.
    std::int64_t stash_event(const std::string& payload);
    // An empty optional means nothing is stored under the id.
    std::optional<std::string> stashed_event(std::int64_t id);

private:
    // Private, so callers cannot run it again after construction.
    void migrate();

    // Sole owner of the connections; every store call and every reference from pool() goes through
    // this pointer.
    std::unique_ptr<PgPool> m_pool;
};

// Whether a --database value names a PostgreSQL server.
bool is_postgresql_url(const std::string& url);

} // namespace qs
