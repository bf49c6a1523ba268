/*
 * Implements the store on PostgreSQL, with each method running its statements through the
 * connection pool by way of in_tx, which commits a real transaction, or read, for reads and single
 * statements. The constructor brings the schema up to date under an advisory lock before any other
 * call can run. Fixed column lists and matching row readers turn rows into User, Device and Clip
 * values. Clips get a per-account running number (seq) that drives paging through the clip_buckets
 * counts. Relayed events too large for one notification are stashed in a table and fetched back by
 * id.
 */
#include "pg_store.h"

#include "crypto.h"
#include "migrations.h"
#include "pg_pool.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

namespace qs {

namespace {

// Any key will do as long as every process uses the same one.
constexpr std::int64_t MIGRATION_LOCK = 0x7175696c6c6f7261; // "quillora"
// Age in seconds past which a stashed relayed event is pruned by stash_event (five minutes).
constexpr std::int64_t STASH_SECONDS = 300;
// Clips per run of running numbers in clip_buckets (as in its migration).
constexpr std::int64_t BUCKET_SIZE = 256;

// Runs `f(transaction)` and commits; gives what `f` returned. Writes go
// through a real transaction, so a connection lost before the commit
// leaves nothing behind and the pool may run them again.
template <class Tx = pqxx::work, class F> auto in_tx(PgPool& pool, F&& f) {
    using R = std::invoke_result_t<F&, Tx&>;
    // A void result needs nothing carried out of the pool's callback.
    if constexpr (std::is_void_v<R>) {
        pool.run([&](pqxx::connection& c) {
            Tx t(c);
            f(t);
            t.commit();
        });
    } else {
        // The pool may call the lambda twice after a lost connection, so emplace replaces any
        // value left by a first attempt whose commit never happened; optional also spares R from
        // needing a default constructor.
        std::optional<R> result;
        pool.run([&](pqxx::connection& c) {
            Tx t(c);
            result.emplace(f(t));
            t.commit();
        });
        // pool.run returned normally, so the last attempt reached its commit and result holds a
        // value.
        return std::move(*result);
    }
}

// Reads need no transaction of their own.
template <class F> auto read(PgPool& pool, F&& f) {
    // A nontransaction applies each statement at once. Callers put reads here, plus notify and
    // ping, which need no commit of their own, and the pool may repeat them after a lost
    // connection without effect.
    return in_tx<pqxx::nontransaction>(pool, std::forward<F>(f));
}

// The order here must match the indexes read_user uses.
#define USER_COLUMNS                                                                               \
    "id, email, password_hash, sealed_key, quota_bytes, auto_evict_images, "                       \
    "rich_clipboard_enabled, created_at"
User read_user(const pqxx::row& r) {
    User u;
    u.id = r[0].as<std::int64_t>();
    u.email = r[1].as<std::string>();
    u.password_hash = r[2].as<std::string>();
    // sealed_key is a bytea column, so it is decoded as binary rather than read as text.
    u.sealed_key = pqxx::binarystring(r[3]).str();
    u.quota_bytes = r[4].as<std::int64_t>();
    u.auto_evict_images = r[5].as<bool>();
    u.rich_clipboard_enabled = r[6].as<bool>();
    u.created_at = r[7].as<std::int64_t>();
    return u;
}

// The order here must match the indexes read_device uses.
#define DEVICE_COLUMNS                                                                             \
    "id, user_id, name, platform, device_key, generation, created_at, last_seen_at"
Device read_device(const pqxx::row& r) {
    Device d;
    d.id = r[0].as<std::int64_t>();
    d.user_id = r[1].as<std::int64_t>();
    d.name = r[2].as<std::string>();
    d.platform = r[3].as<std::string>();
    d.device_key = r[4].as<std::string>();
    d.generation = r[5].as<std::int64_t>();
    d.created_at = r[6].as<std::int64_t>();
    d.last_seen_at = r[7].as<std::int64_t>();
    return d;
}

// The order here must match the indexes read_clip uses, which are 0 to 15.
#define CLIP_COLUMNS                                                                               \
    "id, user_id, kind, source_device_id, source_device_name, encrypted_payload, "                 \
    "encryption_nonce, encryption_version, category, is_favorite, favorite_hotkey, file_name, "    \
    "original_name, size_bytes, blob, created_at"
Clip read_clip(const pqxx::row& r) {
    Clip c;
    c.id = r[0].as<std::int64_t>();
    c.user_id = r[1].as<std::int64_t>();
    c.kind = r[2].as<std::string>();
    c.source_device_id = r[3].as<std::int64_t>();
    c.source_device_name = r[4].as<std::string>();
    c.encrypted_payload = r[5].as<std::string>();
    c.encryption_nonce = r[6].as<std::string>();
    c.encryption_version = r[7].as<int>();
    c.category = r[8].as<std::string>();
    c.is_favorite = r[9].as<bool>();
    c.favorite_hotkey = r[10].as<std::string>();
    c.file_name = r[11].as<std::string>();
    c.original_name = r[12].as<std::string>();
    c.size_bytes = r[13].as<std::int64_t>();
    c.blob = r[14].as<std::string>();
    c.created_at = r[15].as<std::int64_t>();
    return c;
}

// Keeps the rows in the order the query gave them, so the callers' ORDER BY clauses carry through.
std::vector<Clip> read_clips(const pqxx::result& result) {
    std::vector<Clip> out;
    out.reserve(result.size());
    for (const auto& row : result)
        out.push_back(read_clip(row));
    return out;
}

// Only the first row is read, and an empty result gives nullopt, which is how lookups report "not
// found".
template <class T, class Reader> std::optional<T> first(const pqxx::result& result, Reader reader) {
    if (result.empty())
        return std::nullopt;
    return reader(result[0]);
}

} // namespace

bool is_postgresql_url(const std::string& url) {
    // Only the scheme prefix is checked, and it is case-sensitive.
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

PgStore::PgStore(const std::string& url, std::size_t connections)
    : m_pool(std::make_unique<PgPool>(url, connections)) {
    // Running migrate here means no other method of a new store ever meets an older schema. It
    // throws StoreUnavailable when the server cannot be reached, or an error when the database is
    // newer than this server.
    migrate();
}

PgStore::~PgStore() = default;

int PgStore::schema_version() {
    return read(*m_pool, [](auto& t) {
        // Gives 0 for a database whose schema_version table has no row yet.
        const auto r = t.exec("SELECT COALESCE(MAX(version), 0) FROM schema_version");
        return r[0][0].template as<int>();
    });
}

void PgStore::migrate() {
    in_tx(*m_pool, [](pqxx::work& t) {
        // The transaction-scoped lock makes processes that start together migrate one at a time. A
        // later one then finds have equal to total and runs nothing, and the lock is released at
        // commit.
        t.exec_params("SELECT pg_advisory_xact_lock($1)", MIGRATION_LOCK);
        t.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        const int have =
            t.exec("SELECT COALESCE(MAX(version), 0) FROM schema_version")[0][0].as<int>();
        const int total = static_cast<int>(migration_count());
        if (have > total)
            throw std::runtime_error("the database was made by a newer server");
        // Example: have 3 and total 5 run the entries at indexes 3 and 4. An entry with no
        // postgresql text is skipped but still counts toward the version.
        for (int step = have; step < total; ++step)
            if (const char* sql = migrations()[step].postgresql)
                t.exec(sql);
        // The whole migration commits or rolls back as one transaction, so a failed step leaves
        // the earlier version recorded and the schema as it was.
        if (have < total) {
            t.exec("DELETE FROM schema_version");
            t.exec_params("INSERT INTO schema_version (version) VALUES ($1)", total);
        }
    });
}

std::optional<User> PgStore::user_by_email(const std::string& email) {
    return read(*m_pool, [&](auto& t) {
        // Emails match without regard to case on both sides.
        return first<User>(t.exec_params("SELECT " USER_COLUMNS
                                         " FROM users WHERE lower(email) = lower($1)",
                                         email),
                           read_user);
    });
}

std::optional<User> PgStore::user_by_id(std::int64_t id) {
    return read(*m_pool, [&](auto& t) {
        return first<User>(t.exec_params("SELECT " USER_COLUMNS " FROM users WHERE id = $1", id),
                           read_user);
    });
}

std::optional<std::int64_t> PgStore::create_user(const std::string& email,
                                                 const std::string& password_hash,
                                                 std::int64_t quota_bytes) {
    return in_tx(*m_pool, [&](pqxx::work& t) -> std::optional<std::int64_t> {
        // The conflict target is the lower(email) expression, so an address that differs only in
        // case also conflicts. In that case RETURNING gives no row and the caller gets nullopt.
        const auto r = t.exec_params(
            "INSERT INTO users (email, password_hash, quota_bytes, created_at) "
            "VALUES ($1, $2, $3, $4) ON CONFLICT ((lower(email))) DO NOTHING RETURNING id",
            email, password_hash, quota_bytes, now_seconds());
        if (r.empty())
            return std::nullopt;
        return r[0][0].as<std::int64_t>();
    });
}

void PgStore::set_password(std::int64_t user_id, const std::string& password_hash) {
    in_tx(*m_pool, [&](pqxx::work& t) {
        t.exec_params("UPDATE users SET password_hash = $1 WHERE id = $2", password_hash, user_id);
    });
}

std::string PgStore::set_key_if_empty(std::int64_t user_id, const std::string& sealed_key) {
    return in_tx(*m_pool, [&](pqxx::work& t) {
        // Only an empty key is replaced. When two devices race, the first commit wins and the
        // second update changes nothing.
        t.exec_params("UPDATE users SET sealed_key = $1 WHERE id = $2 AND sealed_key = ''::bytea",
                      pqxx::binarystring(sealed_key), user_id);
        // Reading the key back gives both racers the stored key, whoever set it; a missing user
        // gives an empty string.
        const auto r = t.exec_params("SELECT sealed_key FROM users WHERE id = $1", user_id);
        return r.empty() ? std::string() : pqxx::binarystring(r[0][0]).str();
    });
}

void PgStore::set_user_settings(std::int64_t user_id, std::optional<bool> auto_evict,
                                std::optional<bool> rich_clipboard) {
    // Each setting is written only when given, and both writes commit together.
    in_tx(*m_pool, [&](pqxx::work& t) {
        if (auto_evict)
            t.exec_params("UPDATE users SET auto_evict_images = $1 WHERE id = $2", *auto_evict,
                          user_id);
        if (rich_clipboard)
            t.exec_params("UPDATE users SET rich_clipboard_enabled = $1 WHERE id = $2",
                          *rich_clipboard, user_id);
    });
}

std::vector<User> PgStore::users() {
    return read(*m_pool, [&](auto& t) {
        std::vector<User> out;
        for (const auto& row : t.exec("SELECT " USER_COLUMNS " FROM users ORDER BY id"))
            out.push_back(read_user(row));
        return out;
    });
}

Device PgStore::upsert_device(std::int64_t user_id, const std::string& device_key,
                              const std::string& name, const std::string& platform) {
    return in_tx(*m_pool, [&](pqxx::work& t) {
        const std::int64_t now = now_seconds();
        // An empty device_key never matches a device, so every such call creates a new one.
        if (!device_key.empty()) {
            // When several devices share the key, the oldest one (lowest id) is refreshed and
            // returned.
            const auto r = t.exec_params("UPDATE devices SET name = $1, platform = $2, "
                                         "last_seen_at = $3 WHERE id = (SELECT id FROM devices "
                                         "WHERE user_id = $4 AND device_key = $5 ORDER BY id "
                                         "LIMIT 1) RETURNING " DEVICE_COLUMNS,
                                         name, platform, now, user_id, device_key);
            if (!r.empty())
                return read_device(r[0]);
        }
        // created_at and last_seen_at both take $5, the same moment.
        const auto r = t.exec_params("INSERT INTO devices (user_id, name, platform, device_key, "
                                     "created_at, last_seen_at) VALUES ($1, $2, $3, $4, $5, $5) "
                                     "RETURNING " DEVICE_COLUMNS,
                                     user_id, name, platform, device_key, now);
        return read_device(r[0]);
    });
}

std::optional<Device> PgStore::device(std::int64_t device_id) {
    return read(*m_pool, [&](auto& t) {
        return first<Device>(
            t.exec_params("SELECT " DEVICE_COLUMNS " FROM devices WHERE id = $1", device_id),
            read_device);
    });
}

std::vector<Device> PgStore::devices(std::int64_t user_id) {
    return read(*m_pool, [&](auto& t) {
        std::vector<Device> out;
        for (const auto& row : t.exec_params(
                 "SELECT " DEVICE_COLUMNS " FROM devices WHERE user_id = $1 ORDER BY id", user_id))
            out.push_back(read_device(row));
        return out;
    });
}

bool PgStore::rename_device(std::int64_t user_id, std::int64_t device_id, const std::string& name) {
    return in_tx(*m_pool, [&](pqxx::work& t) {
        // False when the device does not exist or belongs to another user.
        return t.exec_params("UPDATE devices SET name = $1 WHERE id = $2 AND user_id = $3", name,
                             device_id, user_id)
                   .affected_rows() > 0;
    });
}

bool PgStore::delete_device(std::int64_t user_id, std::int64_t device_id) {
    return in_tx(*m_pool, [&](pqxx::work& t) {
        // False when the device does not exist or belongs to another user.
        return t.exec_params("DELETE FROM devices WHERE id = $1 AND user_id = $2", device_id,
                             user_id)
                   .affected_rows() > 0;
    });
}

void PgStore::revoke_all_devices(std::int64_t user_id) {
    in_tx(*m_pool, [&](pqxx::work& t) {
        // Raises the generation of each device of the user by one.
        t.exec_params("UPDATE devices SET generation = generation + 1 WHERE user_id = $1", user_id);
    });
}

void PgStore::revoke_other_devices(std::int64_t user_id, std::int64_t kept_device_id) {
    in_tx(*m_pool, [&](pqxx::work& t) {
        // Same as revoke_all_devices, except that kept_device_id keeps its generation.
        t.exec_params("UPDATE devices SET generation = generation + 1 WHERE user_id = $1 AND "
                      "id <> $2",
                      user_id, kept_device_id);
    });
}

void PgStore::touch_device(std::int64_t device_id, std::int64_t now) {
    in_tx(*m_pool, [&](pqxx::work& t) {
        t.exec_params("UPDATE devices SET last_seen_at = $1 WHERE id = $2", now, device_id);
    });
}

// The account's next running number first: its row lock orders this
// insert's id after every earlier one of the account, so numbers and ids
// agree on which clip is newer. The new clip's id.
static std::int64_t insert_clip(pqxx::work& t, const Clip& c) {
    // When no user has that id, n yields no row and nothing is inserted. Indexing the empty result
    // then throws, so the transaction is not committed.
    return t
        .exec_params("WITH n AS (UPDATE users SET clip_seq = clip_seq + 1 WHERE id = $1 "
                     "RETURNING clip_seq) INSERT INTO clips (user_id, kind, source_device_id, "
                     "source_device_name, encrypted_payload, encryption_nonce, "
                     "encryption_version, category, is_favorite, favorite_hotkey, file_name, "
                     "original_name, size_bytes, blob, created_at, seq) SELECT $1, $2, $3, "
                     "$4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, n.clip_seq FROM n "
                     "RETURNING id",
                     c.user_id, c.kind, c.source_device_id, c.source_device_name,
                     c.encrypted_payload, c.encryption_nonce, c.encryption_version, c.category,
                     c.is_favorite, c.favorite_hotkey, c.file_name, c.original_name, c.size_bytes,
                     c.blob, c.created_at)[0][0]
        .as<std::int64_t>();
}

Clip PgStore::add_clip(Clip c) {
    // c is a copy, and the caller gets it back with the new id set.
    c.id = in_tx(*m_pool, [&](pqxx::work& t) { return insert_clip(t, c); });
    return c;
}

// Processes sharing the data folder meet on a transaction lock per content
// address (its first 32 bits; a shared key only makes two uploads wait).
static void lock_blob(pqxx::work& t, const std::string& blob) {
    constexpr std::int32_t BLOB_LOCKS = 0x626c6f62; // "blob"
    // The first eight characters of blob are parsed as hex, and a value above the int32 maximum
    // becomes a negative key by the cast. Every process computes the same key for the same blob. A
    // blob that does not start with hex digits makes stoul throw, and nothing is committed.
    const auto key = static_cast<std::int32_t>(std::stoul(blob.substr(0, 8), nullptr, 16));
    t.exec_params("SELECT pg_advisory_xact_lock($1, $2)", BLOB_LOCKS, key);
}

// place_file runs with the blob lock held and before the insert commits, so forget_blob elsewhere
// cannot see the blob unused and remove the file in between. If place_file throws, no clip is
// inserted. After a lost connection the pool may run the lambda again, which calls place_file a
// second time.
Clip PgStore::add_file_clip(Clip c, const std::function<void()>& place_file) {
    c.id = in_tx(*m_pool, [&](pqxx::work& t) {
        lock_blob(t, c.blob);
        place_file();
        return insert_clip(t, c);
    });
    return c;
}

std::optional<Clip> PgStore::clip(std::int64_t user_id, std::int64_t clip_id) {
    return read(*m_pool, [&](auto& t) {
        return first<Clip>(t.exec_params("SELECT " CLIP_COLUMNS
                                         " FROM clips WHERE id = $1 AND user_id = $2",
                                         clip_id, user_id),
                           read_clip);
    });
}

std::optional<Clip> PgStore::text_clip_sealed_as(std::int64_t user_id, const std::string& nonce,
                                                 const std::string& payload) {
    return read(*m_pool, [&](auto& t) {
        return first<Clip>(t.exec_params("SELECT " CLIP_COLUMNS " FROM clips WHERE user_id = $1 "
                                         "AND kind = 'text' AND encryption_nonce = $2 "
                                         "AND encrypted_payload = $3 LIMIT 1",
                                         user_id, nonce, payload),
                           read_clip);
    });
}

std::optional<Clip> PgStore::clip_by_file(std::int64_t user_id, const std::string& file) {
    return read(*m_pool, [&](auto& t) {
        return first<Clip>(t.exec_params("SELECT " CLIP_COLUMNS " FROM clips WHERE user_id = $1 "
                                         "AND file_name = $2 LIMIT 1",
                                         user_id, file),
                           read_clip);
    });
}

std::vector<Clip> PgStore::clips(std::int64_t user_id, const std::string& kind, std::int64_t offset,
                                 std::int64_t limit) {
    // Pages come by offset. The bucket counts say in which run of numbers the
    // page starts, so a page deep in a long history costs what the first does.
    // One snapshot for both reads, so the counts match the rows.
    using Snapshot = pqxx::transaction<pqxx::repeatable_read, pqxx::read_only>;
    // Example: buckets 3, 2 and 1 hold 100, 256 and 256 clips and offset is 150. Bucket 3 is
    // skipped (skip becomes 50), and bucket 2 gives start 2 and below 768. The page then reads seq
    // < 768 newest first with OFFSET 50.
    return in_tx<Snapshot>(*m_pool, [&](Snapshot& t) {
        // An empty kind means every kind, whose per-kind counts are summed per bucket.
        const bool any = kind.empty();
        const pqxx::result buckets =
            any ? t.exec_params("SELECT bucket, SUM(clips)::BIGINT FROM clip_buckets WHERE "
                                "user_id = $1 GROUP BY bucket HAVING SUM(clips) > 0 "
                                "ORDER BY bucket DESC",
                                user_id)
                : t.exec_params("SELECT bucket, clips FROM clip_buckets WHERE user_id = $1 AND "
                                "kind = $2 AND clips > 0 ORDER BY bucket DESC",
                                user_id, kind);
        std::int64_t skip = offset;
        std::optional<std::int64_t> start;
        for (const auto& row : buckets) {
            const auto count = row[1].as<std::int64_t>();
            if (skip < count) {
                start = row[0].as<std::int64_t>();
                break;
            }
            skip -= count;
        }
        // No start means offset is at or past the number of counted clips, so the page is empty,
        // as it is for a limit of zero or less.
        if (!start || limit <= 0)
            return std::vector<Clip>();
        // Bucket b covers seq from b*256 up to (b+1)*256, so this bound keeps every clip of the
        // start bucket and drops all newer ones.
        const std::int64_t below = (*start + 1) * BUCKET_SIZE;
        if (any)
            return read_clips(t.exec_params("SELECT " CLIP_COLUMNS " FROM clips WHERE user_id = "
                                            "$1 AND seq < $2 ORDER BY seq DESC LIMIT $3 OFFSET $4",
                                            user_id, below, limit, skip));
        return read_clips(t.exec_params("SELECT " CLIP_COLUMNS " FROM clips WHERE user_id = $1 "
                                        "AND kind = $2 AND seq < $3 ORDER BY seq DESC LIMIT $4 "
                                        "OFFSET $5",
                                        user_id, kind, below, limit, skip));
    });
}

// Pages by id instead of offset: each call passes the lowest id it has seen and gets up to limit
// older clips, newest first.
std::vector<Clip> PgStore::clips_before(std::int64_t user_id, std::int64_t before_id,
                                        std::int64_t limit) {
    return read(*m_pool, [&](auto& t) {
        return read_clips(t.exec_params("SELECT " CLIP_COLUMNS " FROM clips WHERE user_id = $1 "
                                        "AND id < $2 ORDER BY id DESC LIMIT $3",
                                        user_id, before_id, limit));
    });
}

std::optional<Clip> PgStore::delete_clip(std::int64_t user_id, std::int64_t clip_id) {
    // Gives the removed clip, or nullopt when it was missing or another user's.
    return in_tx(*m_pool, [&](pqxx::work& t) {
        return first<Clip>(t.exec_params("DELETE FROM clips WHERE id = $1 AND user_id = $2 "
                                         "RETURNING " CLIP_COLUMNS,
                                         clip_id, user_id),
                           read_clip);
    });
}

std::vector<Clip> PgStore::delete_clips(std::int64_t user_id, const std::string& kind) {
    auto gone = in_tx(*m_pool, [&](pqxx::work& t) {
        // Favorites are never deleted, and an empty kind deletes clips of every kind.
        return read_clips(t.exec_params("DELETE FROM clips WHERE user_id = $1 AND NOT is_favorite "
                                        "AND ($2 = '' OR kind = $2) RETURNING " CLIP_COLUMNS,
                                        user_id, kind));
    });
    // RETURNING has no guaranteed order, so the removed clips are sorted newest id first.
    std::sort(gone.begin(), gone.end(), [](const Clip& a, const Clip& b) { return a.id > b.id; });
    return gone;
}

std::optional<Clip> PgStore::set_favorite(std::int64_t user_id, std::int64_t clip_id, bool favorite,
                                          const std::string& hotkey) {
    return in_tx(*m_pool, [&](pqxx::work& t) {
        // Unfavoriting also clears the hotkey, whatever hotkey was passed.
        return first<Clip>(t.exec_params("UPDATE clips SET is_favorite = $1, favorite_hotkey = $2 "
                                         "WHERE id = $3 AND user_id = $4 RETURNING " CLIP_COLUMNS,
                                         favorite, favorite ? hotkey : std::string(), clip_id,
                                         user_id),
                           read_clip);
    });
}

std::int64_t PgStore::storage_used(std::int64_t user_id) {
    return read(*m_pool, [&](auto& t) {
        // The outer COALESCE gives 0 for a missing user as well as for a null used_bytes.
        return t
            .exec_params("SELECT COALESCE((SELECT used_bytes FROM users WHERE id = $1), 0)",
                         user_id)[0][0]
            .template as<std::int64_t>();
    });
}

std::vector<Clip> PgStore::evictable_images(std::int64_t user_id, int limit) {
    return read(*m_pool, [&](auto& t) {
        // Oldest non-favorite file clips first, at most limit of them.
        return read_clips(t.exec_params("SELECT " CLIP_COLUMNS " FROM clips WHERE user_id = $1 "
                                        "AND kind = 'file' AND NOT is_favorite ORDER BY id "
                                        "LIMIT $2",
                                        user_id, limit));
    });
}

void PgStore::forget_blob(const std::string& blob, const std::function<void()>& remove_file) {
    // Read after the lock is held: a clip added under it is seen.
    in_tx(*m_pool, [&](pqxx::work& t) {
        lock_blob(t, blob);
        // The check spans all users' clips, so a file is removed only when no clip anywhere refers
        // to its blob.
        if (t.exec_params("SELECT 1 FROM clips WHERE blob = $1 LIMIT 1", blob).empty())
            remove_file();
    });
}

void PgStore::put_code(const PendingCode& c) {
    // Unlike add_code, this replaces any existing code for the address and purpose, live or
    // expired.
    in_tx(*m_pool, [&](pqxx::work& t) {
        t.exec_params("INSERT INTO codes (email, purpose, code_hash, expires_at, attempts, data) "
                      "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT ((lower(email)), purpose) DO "
                      "UPDATE SET email = EXCLUDED.email, code_hash = EXCLUDED.code_hash, "
                      "expires_at = EXCLUDED.expires_at, attempts = EXCLUDED.attempts, "
                      "data = EXCLUDED.data",
                      c.email, c.purpose, c.code_hash, c.expires_at, c.attempts, c.data);
    });
}

bool PgStore::add_code(const PendingCode& c, std::int64_t now) {
    return in_tx(*m_pool, [&](pqxx::work& t) {
        // Only an expired code gives way: concurrent requests find one winner.
        return t.exec_params(
                    "INSERT INTO codes AS o (email, purpose, code_hash, expires_at, attempts, "
                    "data) VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT ((lower(email)), "
                    "purpose) DO UPDATE SET email = EXCLUDED.email, code_hash = "
                    "EXCLUDED.code_hash, expires_at = EXCLUDED.expires_at, attempts = "
                    "EXCLUDED.attempts, data = EXCLUDED.data WHERE o.expires_at < $7",
                    c.email, c.purpose, c.code_hash, c.expires_at, c.attempts, c.data, now)
                   .affected_rows() > 0;
    });
}

bool PgStore::renew_code(const std::string& email, const std::string& purpose,
                         const std::string& code_hash, std::int64_t now) {
    return in_tx(*m_pool, [&](pqxx::work& t) {
        // Only the hash changes, so the expiry and attempt count stay as they were.
        return t.exec_params("UPDATE codes SET code_hash = $1 WHERE lower(email) = lower($2) "
                             "AND purpose = $3 AND expires_at >= $4",
                             code_hash, email, purpose, now)
                   .affected_rows() > 0;
    });
}

CodeGuard PgStore::update_code_guard(const std::string& email,
                                     const std::function<void(CodeGuard&)>& change) {
    return in_tx(*m_pool, [&](pqxx::work& t) {
        // The row lock holds off every other process's update of this guard.
        t.exec_params("INSERT INTO code_guards (email) VALUES ($1) ON CONFLICT DO NOTHING", email);
        const pqxx::row r = t.exec_params1(
            "SELECT requests, window_start, failures, locks, blocked_until, touched_at "
            "FROM code_guards WHERE email = $1 FOR UPDATE",
            email);
        CodeGuard g;
        g.email = email;
        g.requests = r[0].as<int>();
        g.window_start = r[1].as<std::int64_t>();
        g.failures = r[2].as<int>();
        g.locks = r[3].as<int>();
        g.blocked_until = r[4].as<std::int64_t>();
        g.touched_at = r[5].as<std::int64_t>();
        // change works on the values read under the lock, and everything it sets is written back,
        // including touched_at.
        change(g);
        t.exec_params("UPDATE code_guards SET requests = $2, window_start = $3, failures = $4, "
                      "locks = $5, blocked_until = $6, touched_at = $7 WHERE email = $1",
                      email, g.requests, g.window_start, g.failures, g.locks, g.blocked_until,
                      g.touched_at);
        // Guards idle for a day hold nothing worth keeping.
        t.exec_params("DELETE FROM code_guards WHERE touched_at < $1 AND blocked_until < $2",
                      g.touched_at - 86400, g.touched_at);
        return g;
    });
}

std::optional<PendingCode> PgStore::code(const std::string& email, const std::string& purpose) {
    return read(*m_pool, [&](auto& t) {
        // Matched without regard to case, as in delete_code and renew_code.
        return first<PendingCode>(
            t.exec_params("SELECT email, purpose, code_hash, expires_at, attempts, data FROM codes "
                          "WHERE lower(email) = lower($1) AND purpose = $2",
                          email, purpose),
            [](const pqxx::row& r) {
                PendingCode c;
                c.email = r[0].as<std::string>();
                c.purpose = r[1].as<std::string>();
                c.code_hash = r[2].as<std::string>();
                c.expires_at = r[3].as<std::int64_t>();
                c.attempts = r[4].as<int>();
                c.data = r[5].as<std::string>();
                return c;
            });
    });
}

void PgStore::delete_code(const std::string& email, const std::string& purpose) {
    in_tx(*m_pool, [&](pqxx::work& t) {
        t.exec_params("DELETE FROM codes WHERE lower(email) = lower($1) AND purpose = $2", email,
                      purpose);
    });
}

void PgStore::put_pairing(const std::string& token_hash, std::int64_t user_id,
                          std::int64_t expires_at) {
    in_tx(*m_pool, [&](pqxx::work& t) {
        // Expired pairings are pruned on every new pairing, with nothing else clearing them.
        t.exec_params("DELETE FROM pairings WHERE expires_at < $1", now_seconds());
        t.exec_params("INSERT INTO pairings (token_hash, user_id, expires_at) VALUES ($1, $2, $3)",
                      token_hash, user_id, expires_at);
    });
}

std::optional<std::int64_t> PgStore::take_pairing(const std::string& token_hash, std::int64_t now) {
    return in_tx(*m_pool, [&](pqxx::work& t) -> std::optional<std::int64_t> {
        // The token is deleted even when expired, so it works at most once. When two callers race,
        // only one DELETE returns the row.
        const auto r = t.exec_params(
            "DELETE FROM pairings WHERE token_hash = $1 RETURNING user_id, expires_at", token_hash);
        // A pairing whose expires_at equals now is still accepted.
        if (r.empty() || r[0][1].as<std::int64_t>() < now)
            return std::nullopt;
        return r[0][0].as<std::int64_t>();
    });
}

void PgStore::add_diagnostic(std::int64_t user_id, std::int64_t device_id,
                             const std::string& platform, const std::string& app_version,
                             const std::string& message, int keep_per_user) {
    in_tx(*m_pool, [&](pqxx::work& t) {
        t.exec_params("INSERT INTO diagnostics (user_id, device_id, platform, app_version, "
                      "message, created_at) VALUES ($1, $2, $3, $4, $5, $6)",
                      user_id, device_id, platform, app_version, message, now_seconds());
        // Keeps the user's newest keep_per_user rows by id, including the one just added. A
        // keep_per_user of 0 makes the subquery empty and so deletes them all.
        t.exec_params("DELETE FROM diagnostics WHERE user_id = $1 AND id NOT IN (SELECT id FROM "
                      "diagnostics WHERE user_id = $1 ORDER BY id DESC LIMIT $2)",
                      user_id, keep_per_user);
    });
}

int PgStore::diagnostics_count(std::int64_t user_id) {
    return read(*m_pool, [&](auto& t) {
        return t.exec_params("SELECT COUNT(*) FROM diagnostics WHERE user_id = $1", user_id)[0][0]
            .template as<int>();
    });
}

bool PgStore::ping() {
    try {
        // Any exception, including StoreUnavailable from the pool, counts as the database being
        // down.
        read(*m_pool, [](auto& t) { t.exec("SELECT 1"); });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Always fails, with the message in error when one is given.
bool PgStore::backup(const std::string&, std::string* error) {
    if (error)
        *error = "a PostgreSQL store is copied with pg_dump (for example pg_dump -Fc -f FILE "
                 "DATABASE); the admin backup command copies the embedded store only";
    return false;
}

void PgStore::notify(const std::string& channel, const std::string& payload) {
    // Run outside a transaction block, the notification is sent as soon as the statement commits
    // by itself, not held back for a later commit.
    read(*m_pool, [&](auto& t) { t.exec_params("SELECT pg_notify($1, $2)", channel, payload); });
}

std::int64_t PgStore::stash_event(const std::string& payload) {
    return in_tx(*m_pool, [&](pqxx::work& t) {
        // Old rows are pruned before each insert, so the table holds only events from the last
        // STASH_SECONDS.
        const std::int64_t now = now_seconds();
        // Every listener reads an event within moments; old ones only take space.
        t.exec_params("DELETE FROM relayed_events WHERE created_at < $1", now - STASH_SECONDS);
        // The returned id is the reference a notification carries in place of the event.
        return t
            .exec_params("INSERT INTO relayed_events (payload, created_at) VALUES ($1, $2) "
                         "RETURNING id",
                         payload, now)[0][0]
            .as<std::int64_t>();
    });
}

std::optional<std::string> PgStore::stashed_event(std::int64_t id) {
    // Gives nullopt for an id that was never stashed or has already been pruned.
    return read(*m_pool, [&](auto& t) {
        return first<std::string>(
            t.exec_params("SELECT payload FROM relayed_events WHERE id = $1", id),
            [](const pqxx::row& r) { return r[0].as<std::string>(); });
    });
}

} // namespace qs
