/*
 * Keeps users, devices, clips, one-time codes, pairings and diagnostics in one SQLite file. Writes
 * and most reads go through one connection, m_db, under m_mutex with its own statement cache; some
 * reads take a read-only connection from a pool instead, so they do not wait for that lock. The
 * constructor opens the file in WAL mode, applies pending migrations, then installs a commit hook
 * that wakes a checkpoint thread with its own connection; the destructor stops that thread before
 * closing. Clip inserts are batched into shared transactions, and per-blob locks order the placing
 * and removal of files against the rows that name them.
 */
#include "sqlite_store.h"

#include "crypto.h"
#include "migrations.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace qs {

namespace {

// Grouped commits: a commit that follows the last one within GROUP_BUSY waits
// up to GROUP_GATHER for GROUP_ENOUGH clips before it starts.
constexpr auto GROUP_BUSY = std::chrono::milliseconds(2);
// With these values, a commit that starts within 2 ms of the previous one waits at most 0.4 ms,
// and stops waiting as soon as 8 clips are queued.
constexpr auto GROUP_GATHER = std::chrono::microseconds(400);
constexpr std::size_t GROUP_ENOUGH = 8;

// A prepared statement with positional binding. Statements are kept per
// connection and reused: preparing one costs more than running it. One in use
// (a query nested in another of the same text) gets a fresh copy instead.
class Stmt {
public:
    // Looks up this SQL's slot in the connection's cache; an idle cached statement is borrowed and
    // marked busy until the destructor frees it.
    Stmt(StatementCache& cache, const char* sql) : m_db(cache.db) {
        auto& slot = cache.statements[sql];
        if (slot.statement && !slot.busy) {
            m_stmt = slot.statement;
            m_slot = &slot;
            slot.busy = true;
            return;
        }
        // Only the first statement for a text is stored in its slot and prepared as persistent; a
        // copy made because the slot is busy is not stored, so m_slot stays null and the
        // destructor finalises it.
        const bool keep = !slot.statement;
        if (sqlite3_prepare_v3(m_db, sql, -1, keep ? SQLITE_PREPARE_PERSISTENT : 0, &m_stmt,
                               nullptr) != SQLITE_OK) {
            // sqlite3_finalize accepts a null pointer, so this is harmless when prepare produced
            // no statement.
            sqlite3_finalize(m_stmt);
            throw std::runtime_error(std::string("SQL: ") + sqlite3_errmsg(m_db));
        }
        if (keep) {
            slot.statement = m_stmt;
            slot.busy = true;
            m_slot = &slot;
        }
    }
    // A copy is finalised; a cached statement is reset so its transaction ends, and its bindings
    // are cleared so the next borrower starts with all parameters NULL.
    ~Stmt() {
        if (!m_slot) {
            sqlite3_finalize(m_stmt);
            return;
        }
        // Ends its read or write at once, as finalising did.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_slot->busy = false;
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // The fold binds arguments to positions 1, 2, 3 and so on in order, so bind(email, hash,
    // quota, now) fills the four ? marks from left to right.
    template <class... Args> Stmt& bind(const Args&... args) {
        int index = 0;
        (bind_one(++index, args), ...);
        return *this;
    }
    // True while a row is available.
    bool step() {
        // A full disk is thrown as StorageFull so callers can tell it from other failures; any
        // result other than a row or done throws.
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_FULL)
            throw StorageFull(std::string("SQL: ") + sqlite3_errmsg(m_db));
        if (rc != SQLITE_DONE)
            throw std::runtime_error(std::string("SQL: ") + sqlite3_errmsg(m_db));
        return false;
    }
    std::int64_t i64(int col) const { return sqlite3_column_int64(m_stmt, col); }
    std::string text(int col) const {
        // Read as a blob with its byte count, so text holding NUL bytes survives whole; a NULL
        // column gives an empty string.
        const auto* p = sqlite3_column_blob(m_stmt, col);
        const int n = sqlite3_column_bytes(m_stmt, col);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))
                 : std::string();
    }

private:
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary argument, such as the empty
    // string set_favorite passes, may be destroyed right after binding.
    void bind_one(int i, const std::string& v) {
        sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void bind_one(int i, const char* v) { sqlite3_bind_text(m_stmt, i, v, -1, SQLITE_TRANSIENT); }
    void bind_one(int i, std::int64_t v) { sqlite3_bind_int64(m_stmt, i, v); }
    // int and bool are both stored as 64-bit integers, bool as 1 or 0.
    void bind_one(int i, int v) { sqlite3_bind_int64(m_stmt, i, v); }
    void bind_one(int i, bool v) { sqlite3_bind_int64(m_stmt, i, v ? 1 : 0); }

    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    StatementCache::Slot* m_slot = nullptr;
};

// sqlite3_exec runs every statement in a semicolon-separated list; its error text is freed with
// sqlite3_free before throwing, and a full disk becomes StorageFull as in Stmt::step.
void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message); rc != SQLITE_OK) {
        std::string text = message ? message : "unknown";
        sqlite3_free(message);
        if (rc == SQLITE_FULL)
            throw StorageFull("SQL: " + text);
        throw std::runtime_error("SQL: " + text);
    }
}

// The column order here must match the indexes read_user reads; a new column needs both changed.
#define USER_COLUMNS                                                                               \
    "id, email, password_hash, sealed_key, quota_bytes, auto_evict_images, "                       \
    "rich_clipboard_enabled, created_at"
User read_user(const Stmt& s) {
    User u;
    u.id = s.i64(0);
    u.email = s.text(1);
    u.password_hash = s.text(2);
    u.sealed_key = s.text(3);
    u.quota_bytes = s.i64(4);
    u.auto_evict_images = s.i64(5) != 0;
    u.rich_clipboard_enabled = s.i64(6) != 0;
    u.created_at = s.i64(7);
    return u;
}

// Must match the indexes in read_device.
#define DEVICE_COLUMNS                                                                             \
    "id, user_id, name, platform, device_key, generation, created_at, last_seen_at"
Device read_device(const Stmt& s) {
    Device d;
    d.id = s.i64(0);
    d.user_id = s.i64(1);
    d.name = s.text(2);
    d.platform = s.text(3);
    d.device_key = s.text(4);
    d.generation = s.i64(5);
    d.created_at = s.i64(6);
    d.last_seen_at = s.i64(7);
    return d;
}

// Must match the indexes in read_clip, sixteen columns from 0 to 15.
#define CLIP_COLUMNS                                                                               \
    "id, user_id, kind, source_device_id, source_device_name, encrypted_payload, "                 \
    "encryption_nonce, encryption_version, category, is_favorite, favorite_hotkey, file_name, "    \
    "original_name, size_bytes, blob, created_at"
Clip read_clip(const Stmt& s) {
    Clip c;
    c.id = s.i64(0);
    c.user_id = s.i64(1);
    c.kind = s.text(2);
    c.source_device_id = s.i64(3);
    c.source_device_name = s.text(4);
    c.encrypted_payload = s.text(5);
    c.encryption_nonce = s.text(6);
    c.encryption_version = static_cast<int>(s.i64(7));
    c.category = s.text(8);
    c.is_favorite = s.i64(9) != 0;
    c.favorite_hotkey = s.text(10);
    c.file_name = s.text(11);
    c.original_name = s.text(12);
    c.size_bytes = s.i64(13);
    c.blob = s.text(14);
    c.created_at = s.i64(15);
    return c;
}

} // namespace

// FULLMUTEX lets SQLite serialise any use of this connection itself; on failure m_db may still
// hold a handle, which is closed before throwing.
SqliteStore::SqliteStore(const std::string& path) : m_path(path) {
    if (sqlite3_open_v2(path.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw std::runtime_error("cannot open " + path + ": " + message);
    }
    m_cache.db = m_db;
    // Waits up to 5000 ms for locks held by the reader and checkpoint connections instead of
    // failing at once.
    sqlite3_busy_timeout(m_db, 5000);
    // WAL lets the reader connections read while this one writes; synchronous=NORMAL in WAL mode
    // syncs at checkpoints rather than at every commit; foreign_keys has to be set on each
    // connection.
    exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    // Migrations run before the hook and the checkpoint thread exist, so schema changes never
    // start a checkpoint.
    migrate();
    sqlite3_wal_hook(m_db, &SqliteStore::on_wal_commit, this);
    m_checkpointer = std::thread([this] { checkpoint_loop(); });
}

// Runs on the committing thread after each commit with the WAL's size in pages, so it only sets a
// flag and wakes the checkpoint thread. With CHECKPOINT_PAGES written as N: commits reaching N
// pages mark a checkpoint due and move the threshold to 2N; once a checkpoint has let the WAL
// start over, the next commit reports fewer pages than before and the threshold falls back to N.
int SqliteStore::on_wal_commit(void* store, sqlite3*, const char*, int pages) {
    auto* self = static_cast<SqliteStore*>(store);
    std::lock_guard lock(self->m_checkpoint_mutex);
    // The WAL starts over once a checkpoint has copied all of it; until then
    // it keeps its length, and a checkpoint is due every CHECKPOINT_PAGES new
    // pages rather than after every commit.
    if (pages < self->m_wal_pages)
        self->m_checkpoint_at = CHECKPOINT_PAGES;
    self->m_wal_pages = pages;
    if (pages >= self->m_checkpoint_at) {
        self->m_checkpoint_at = pages + CHECKPOINT_PAGES;
        self->m_checkpoint_due = true;
        self->m_checkpoint_wanted.notify_one();
    }
    return SQLITE_OK;
}

// Its own NOMUTEX connection, used only by this thread; if it cannot be opened, the loop still
// consumes wake-ups but checkpoints nothing.
void SqliteStore::checkpoint_loop() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        db = nullptr; // the writer's own checkpoint at close still runs
    }
    if (db)
        sqlite3_busy_timeout(db, 5000);
    std::unique_lock lock(m_checkpoint_mutex);
    while (!m_stopping) {
        // The due flag keeps a wake-up sent while a checkpoint runs from being lost; several
        // wake-ups in that time lead to one more checkpoint.
        m_checkpoint_wanted.wait(lock, [&] { return m_checkpoint_due || m_stopping; });
        if (m_stopping)
            break;
        m_checkpoint_due = false;
        // Released during the checkpoint so the commit hook on the writer's thread never waits for
        // it.
        lock.unlock();
        // Passive: copies what no reader still needs and never waits for the
        // writer, which goes on committing meanwhile.
        if (db)
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
    lock.unlock();
    sqlite3_close(db);
}

// The thread and its connection go first; cached statements are finalised before closing because
// SQLite will not close a connection that still has unfinalised statements.
SqliteStore::~SqliteStore() {
    {
        std::lock_guard lock(m_checkpoint_mutex);
        m_stopping = true;
        m_checkpoint_wanted.notify_one();
    }
    if (m_checkpointer.joinable())
        m_checkpointer.join();
    for (auto& [sql, slot] : m_cache.statements)
        sqlite3_finalize(slot.statement);
    sqlite3_close(m_db);
}

SqliteStore::Reader::~Reader() {
    for (auto& [sql, slot] : cache.statements)
        sqlite3_finalize(slot.statement);
    sqlite3_close(cache.db);
}

// A reader taken from the idle ones for one call, given back after it.
class SqliteStore::ReaderLease {
public:
    explicit ReaderLease(SqliteStore& store) : m_store(store), m_reader(store.take_reader()) {}
    ~ReaderLease() { m_store.give_back(std::move(m_reader)); }
    ReaderLease(const ReaderLease&) = delete;
    ReaderLease& operator=(const ReaderLease&) = delete;
    StatementCache& cache() { return m_reader->cache; }

private:
    SqliteStore& m_store;
    std::unique_ptr<Reader> m_reader;
};

// The most recently returned reader is reused first; the pool grows to the largest number of reads
// at once and never shrinks. If opening fails, the Reader's destructor still closes the handle
// sqlite3_open_v2 left.
std::unique_ptr<SqliteStore::Reader> SqliteStore::take_reader() {
    {
        std::lock_guard lock(m_readers_mutex);
        if (!m_readers.empty()) {
            auto reader = std::move(m_readers.back());
            m_readers.pop_back();
            return reader;
        }
    }
    // One per thread reading at the same time; they stay open for the next.
    auto reader = std::make_unique<Reader>();
    if (sqlite3_open_v2(m_path.c_str(), &reader->cache.db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const std::string message =
            reader->cache.db ? sqlite3_errmsg(reader->cache.db) : "out of memory";
        throw std::runtime_error("cannot open " + m_path + ": " + message);
    }
    sqlite3_busy_timeout(reader->cache.db, 5000);
    // query_only makes any write through a reader connection fail.
    exec(reader->cache.db, "PRAGMA query_only=ON");
    return reader;
}

void SqliteStore::give_back(std::unique_ptr<Reader> reader) {
    if (!reader)
        return;
    std::lock_guard lock(m_readers_mutex);
    m_readers.push_back(std::move(reader));
}

// user_version holds the number of migrations applied.
int SqliteStore::schema_version() {
    std::lock_guard lock(m_mutex);
    Stmt s(m_cache, "PRAGMA user_version");
    s.step();
    return static_cast<int>(s.i64(0));
}

// Each migration runs with its version bump in one IMMEDIATE transaction, so a failed step leaves
// the file at the previous version. With have = 3 and total = 5, steps 3 and 4 run and the version
// ends at 5; a step with no SQL still advances the version.
void SqliteStore::migrate() {
    const int have = schema_version();
    const int total = static_cast<int>(migration_count());
    if (have > total)
        throw std::runtime_error("the data folder was made by a newer server");
    for (int step = have; step < total; ++step) {
        exec(m_db, "BEGIN IMMEDIATE");
        try {
            if (const char* sql = migrations()[step].sqlite)
                exec(m_db, sql);
            exec(m_db, ("PRAGMA user_version=" + std::to_string(step + 1)).c_str());
            exec(m_db, "COMMIT");
        } catch (...) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

std::optional<User> SqliteStore::user_by_email(const std::string& email) {
    std::lock_guard lock(m_mutex);
    Stmt s(m_cache, "SELECT " USER_COLUMNS " FROM users WHERE email = ?");
    s.bind(email);
    if (!s.step())
        return std::nullopt;
    return read_user(s);
}

// Reads through a leased reader connection, so it does not wait for m_mutex and sees only
// committed data.
std::optional<User> SqliteStore::user_by_id(std::int64_t id) {
    ReaderLease reader(*this);
    Stmt s(reader.cache(), "SELECT " USER_COLUMNS " FROM users WHERE id = ?");
    s.bind(id);
    if (!s.step())
        return std::nullopt;
    return read_user(s);
}

// A duplicate email inserts nothing; sqlite3_changes, read under the same lock, then reports 0 and
// the result is nullopt.
std::optional<std::int64_t> SqliteStore::create_user(const std::string& email,
                                                     const std::string& password_hash,
                                                     std::int64_t quota_bytes) {
    std::lock_guard lock(m_mutex);
    Stmt s(m_cache, "INSERT INTO users (email, password_hash, quota_bytes, created_at) "
                    "VALUES (?, ?, ?, ?) ON CONFLICT(email) DO NOTHING");
    s.bind(email, password_hash, quota_bytes, now_seconds());
    s.step();
    if (sqlite3_changes(m_db) == 0)
        return std::nullopt;
    return sqlite3_last_insert_rowid(m_db);
}

void SqliteStore::set_password(std::int64_t user_id, const std::string& password_hash) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache, "UPDATE users SET password_hash = ? WHERE id = ?")
        .bind(password_hash, user_id)
        .step();
}

// A compare-and-set: only the first key stored for a user stays. Either way the key now stored is
// returned, or an empty string when the user does not exist.
std::string SqliteStore::set_key_if_empty(std::int64_t user_id, const std::string& sealed_key) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache, "UPDATE users SET sealed_key = ? WHERE id = ? AND sealed_key = ''")
        .bind(sealed_key, user_id)
        .step();
    Stmt s(m_cache, "SELECT sealed_key FROM users WHERE id = ?");
    s.bind(user_id);
    return s.step() ? s.text(0) : std::string();
}

// Each setting is written only when given; nullopt leaves that column as it is.
void SqliteStore::set_user_settings(std::int64_t user_id, std::optional<bool> auto_evict,
                                    std::optional<bool> rich_clipboard) {
    std::lock_guard lock(m_mutex);
    if (auto_evict)
        Stmt(m_cache, "UPDATE users SET auto_evict_images = ? WHERE id = ?")
            .bind(*auto_evict, user_id)
            .step();
    if (rich_clipboard)
        Stmt(m_cache, "UPDATE users SET rich_clipboard_enabled = ? WHERE id = ?")
            .bind(*rich_clipboard, user_id)
            .step();
}

std::vector<User> SqliteStore::users() {
    std::lock_guard lock(m_mutex);
    Stmt s(m_cache, "SELECT " USER_COLUMNS " FROM users ORDER BY id");
    std::vector<User> out;
    while (s.step())
        out.push_back(read_user(s));
    return out;
}

// An empty device_key always makes a new device; a known key for this user refreshes its name,
// platform and last_seen_at and keeps its id.
Device SqliteStore::upsert_device(std::int64_t user_id, const std::string& device_key,
                                  const std::string& name, const std::string& platform) {
    std::lock_guard lock(m_mutex);
    const std::int64_t now = now_seconds();
    if (!device_key.empty()) {
        Stmt s(m_cache,
               "SELECT " DEVICE_COLUMNS " FROM devices WHERE user_id = ? AND device_key = ?");
        s.bind(user_id, device_key);
        if (s.step()) {
            Device d = read_device(s);
            Stmt(m_cache,
                 "UPDATE devices SET name = ?, platform = ?, last_seen_at = ? WHERE id = ?")
                .bind(name, platform, now, d.id)
                .step();
            d.name = name;
            d.platform = platform;
            d.last_seen_at = now;
            return d;
        }
    }
    Stmt(m_cache, "INSERT INTO devices (user_id, name, platform, device_key, created_at, "
                  "last_seen_at) VALUES (?, ?, ?, ?, ?, ?)")
        .bind(user_id, name, platform, device_key, now, now)
        .step();
    Device d;
    d.id = sqlite3_last_insert_rowid(m_db);
    d.user_id = user_id;
    d.name = name;
    d.platform = platform;
    d.device_key = device_key;
    d.created_at = d.last_seen_at = now;
    return d;
}

std::optional<Device> SqliteStore::device(std::int64_t device_id) {
    ReaderLease reader(*this);
    Stmt s(reader.cache(), "SELECT " DEVICE_COLUMNS " FROM devices WHERE id = ?");
    s.bind(device_id);
    if (!s.step())
        return std::nullopt;
    return read_device(s);
}

std::vector<Device> SqliteStore::devices(std::int64_t user_id) {
    std::lock_guard lock(m_mutex);
    Stmt s(m_cache, "SELECT " DEVICE_COLUMNS " FROM devices WHERE user_id = ? ORDER BY id");
    s.bind(user_id);
    std::vector<Device> out;
    while (s.step())
        out.push_back(read_device(s));
    return out;
}

// False when no device has this id or it belongs to another user.
bool SqliteStore::rename_device(std::int64_t user_id, std::int64_t device_id,
                                const std::string& name) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache, "UPDATE devices SET name = ? WHERE id = ? AND user_id = ?")
        .bind(name, device_id, user_id)
        .step();
    return sqlite3_changes(m_db) > 0;
}

bool SqliteStore::delete_device(std::int64_t user_id, std::int64_t device_id) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache, "DELETE FROM devices WHERE id = ? AND user_id = ?")
        .bind(device_id, user_id)
        .step();
    return sqlite3_changes(m_db) > 0;
}

// Increments the generation of every device the user has.
void SqliteStore::revoke_all_devices(std::int64_t user_id) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache, "UPDATE devices SET generation = generation + 1 WHERE user_id = ?")
        .bind(user_id)
        .step();
}

void SqliteStore::revoke_other_devices(std::int64_t user_id, std::int64_t kept_device_id) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache, "UPDATE devices SET generation = generation + 1 WHERE user_id = ? AND id <> ?")
        .bind(user_id, kept_device_id)
        .step();
}

void SqliteStore::touch_device(std::int64_t device_id, std::int64_t now) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache, "UPDATE devices SET last_seen_at = ? WHERE id = ?").bind(now, device_id).step();
}

// A worked case: A arrives alone and commits at once. B, C and D arrive during that commit and
// wait on m_group_done; when A finishes, whichever of them wakes first sees no commit running, and
// since the last one ended within GROUP_BUSY it gathers briefly, then commits B, C, D and any late
// arrivals together. The others wake to find done set. mine lives on this stack, and its pointer
// in the list stays valid because this call never returns before done.
Clip SqliteStore::add_clip(Clip c) {
    // The first caller to find no commit under way commits every clip
    // waiting by then; the others wait for it (or for the next group). A
    // commit writes the same table and index pages for one clip or for ten,
    // so under load each clip costs a fraction of one. Nobody returns before
    // the commit holding its clip is done.
    PendingClip mine{std::move(c), nullptr, false};
    std::unique_lock lock(m_group_mutex);
    m_group_waiting.push_back(&mine);
    // Wakes a gathering committer so it can check whether GROUP_ENOUGH clips are now queued.
    if (m_group_gathering)
        m_group_arrived.notify_one();
    while (!mine.done) {
        if (m_group_committing) {
            m_group_done.wait(lock);
            continue;
        }
        m_group_committing = true;
        // Clips coming in quick succession: a moment's wait lets the ones on
        // their way join this commit. A lone clip is committed at once.
        if (std::chrono::steady_clock::now() - m_group_last_commit < GROUP_BUSY) {
            m_group_gathering = true;
            m_group_arrived.wait_for(lock, GROUP_GATHER,
                                     [&] { return m_group_waiting.size() >= GROUP_ENOUGH; });
            m_group_gathering = false;
        }
        std::vector<PendingClip*> group;
        // The swap empties the shared list, so clips arriving during this commit form the next
        // group.
        group.swap(m_group_waiting);
        // Released during the commit so other callers can queue their clips meanwhile.
        lock.unlock();
        commit_group(group);
        lock.lock();
        for (PendingClip* p : group)
            p->done = true;
        m_group_last_commit = std::chrono::steady_clock::now();
        m_group_committing = false;
        m_group_done.notify_all();
    }
    // Each clip carries its own error, so one failure is rethrown only to the caller whose clip it
    // was.
    if (mine.error)
        std::rethrow_exception(mine.error);
    return std::move(mine.clip);
}

// Two or more clips share one transaction; a single clip goes straight to its own insert. Results
// are moved into the group only after COMMIT succeeds, so a rollback leaves every clip unchanged
// for the retry below.
void SqliteStore::commit_group(const std::vector<PendingClip*>& group) {
    std::lock_guard lock(m_mutex);
    if (group.size() > 1) {
        try {
            exec(m_db, "BEGIN IMMEDIATE");
            try {
                std::vector<Clip> stored;
                for (PendingClip* p : group)
                    stored.push_back(insert_clip(p->clip));
                exec(m_db, "COMMIT");
                for (std::size_t i = 0; i < group.size(); ++i)
                    group[i]->clip = std::move(stored[i]);
                return;
            } catch (...) {
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } catch (const std::exception&) {
            // One clip's failure (a full disk, say) must not fail the others:
            // each is tried once more on its own below.
        }
    }
    for (PendingClip* p : group) {
        try {
            p->clip = insert_clip(p->clip);
        } catch (...) {
            p->error = std::current_exception();
        }
    }
}

// The id comes from sqlite3_last_insert_rowid on the same connection under the same lock, so it is
// this insert's row.
Clip SqliteStore::insert_clip(Clip c) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache, "INSERT INTO clips (user_id, kind, source_device_id, source_device_name, "
                  "encrypted_payload, encryption_nonce, encryption_version, category, is_favorite, "
                  "favorite_hotkey, file_name, original_name, size_bytes, blob, created_at) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(c.user_id, c.kind, c.source_device_id, c.source_device_name, c.encrypted_payload,
              c.encryption_nonce, c.encryption_version, c.category, c.is_favorite,
              c.favorite_hotkey, c.file_name, c.original_name, c.size_bytes, c.blob, c.created_at)
        .step();
    c.id = sqlite3_last_insert_rowid(m_db);
    return c;
}

// Nullopt when the clip is absent or owned by another user.
std::optional<Clip> SqliteStore::clip(std::int64_t user_id, std::int64_t clip_id) {
    std::lock_guard lock(m_mutex);
    Stmt s(m_cache, "SELECT " CLIP_COLUMNS " FROM clips WHERE id = ? AND user_id = ?");
    s.bind(clip_id, user_id);
    if (!s.step())
        return std::nullopt;
    return read_clip(s);
}

std::optional<Clip> SqliteStore::clip_by_file(std::int64_t user_id, const std::string& file) {
    std::lock_guard lock(m_mutex);
    Stmt s(m_cache, "SELECT " CLIP_COLUMNS " FROM clips WHERE user_id = ? AND file_name = ?");
    s.bind(user_id, file);
    if (!s.step())
        return std::nullopt;
    return read_clip(s);
}

std::optional<Clip> SqliteStore::text_clip_sealed_as(std::int64_t user_id, const std::string& nonce,
                                                     const std::string& payload) {
    ReaderLease reader(*this);
    Stmt s(reader.cache(), "SELECT " CLIP_COLUMNS " FROM clips WHERE user_id = ? AND kind = 'text' "
                           "AND encryption_nonce = ? AND encrypted_payload = ? LIMIT 1");
    s.bind(user_id, nonce, payload);
    if (!s.step())
        return std::nullopt;
    return read_clip(s);
}

// An empty kind matches every kind, through ? = '' OR kind = ?, which is why kind is bound twice.
// Newest first, paged by offset.
std::vector<Clip> SqliteStore::clips(std::int64_t user_id, const std::string& kind,
                                     std::int64_t offset, std::int64_t limit) {
    std::lock_guard lock(m_mutex);
    Stmt s(m_cache, "SELECT " CLIP_COLUMNS " FROM clips WHERE user_id = ? AND (? = '' OR kind = ?) "
                    "ORDER BY id DESC LIMIT ? OFFSET ?");
    s.bind(user_id, kind, kind, limit, offset);
    std::vector<Clip> out;
    while (s.step())
        out.push_back(read_clip(s));
    return out;
}

// Pages by id instead of offset: pass the smallest id of the last page to get the next older one.
std::vector<Clip> SqliteStore::clips_before(std::int64_t user_id, std::int64_t before_id,
                                            std::int64_t limit) {
    std::lock_guard lock(m_mutex);
    Stmt s(m_cache, "SELECT " CLIP_COLUMNS " FROM clips WHERE user_id = ? AND id < ? "
                    "ORDER BY id DESC LIMIT ?");
    s.bind(user_id, before_id, limit);
    std::vector<Clip> out;
    while (s.step())
        out.push_back(read_clip(s));
    return out;
}

// Returns the row as it was before deletion; the DELETE matches on id alone because the lookup has
// already checked the owner.
std::optional<Clip> SqliteStore::delete_clip(std::int64_t user_id, std::int64_t clip_id) {
    std::lock_guard lock(m_mutex);
    std::optional<Clip> found = clip(user_id, clip_id);
    if (found)
        Stmt(m_cache, "DELETE FROM clips WHERE id = ?").bind(clip_id).step();
    return found;
}

// The SELECT and DELETE share one WHERE inside one IMMEDIATE transaction, so every clip deleted is
// also returned. Favorites are never deleted here. The block ends the SELECT before the DELETE
// runs.
std::vector<Clip> SqliteStore::delete_clips(std::int64_t user_id, const std::string& kind) {
    std::lock_guard lock(m_mutex);
    exec(m_db, "BEGIN IMMEDIATE");
    try {
        std::vector<Clip> gone;
        {
            Stmt s(m_cache, "SELECT " CLIP_COLUMNS " FROM clips WHERE user_id = ? AND "
                            "is_favorite = 0 AND (? = '' OR kind = ?) ORDER BY id DESC");
            s.bind(user_id, kind, kind);
            while (s.step())
                gone.push_back(read_clip(s));
        }
        Stmt(m_cache, "DELETE FROM clips WHERE user_id = ? AND is_favorite = 0 AND "
                      "(? = '' OR kind = ?)")
            .bind(user_id, kind, kind)
            .step();
        exec(m_db, "COMMIT");
        return gone;
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Unfavoriting clears the hotkey. Returns the row after the update, or nullopt when it is absent
// or another user's.
std::optional<Clip> SqliteStore::set_favorite(std::int64_t user_id, std::int64_t clip_id,
                                              bool favorite, const std::string& hotkey) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache,
         "UPDATE clips SET is_favorite = ?, favorite_hotkey = ? WHERE id = ? AND user_id = ?")
        .bind(favorite, favorite ? hotkey : std::string(), clip_id, user_id)
        .step();
    return clip(user_id, clip_id);
}

// 0 when the user does not exist.
std::int64_t SqliteStore::storage_used(std::int64_t user_id) {
    ReaderLease reader(*this);
    Stmt s(reader.cache(), "SELECT used_bytes FROM users WHERE id = ?");
    s.bind(user_id);
    return s.step() ? s.i64(0) : 0;
}

// Oldest first by id, only kind file and never favorites.
std::vector<Clip> SqliteStore::evictable_images(std::int64_t user_id, int limit) {
    std::lock_guard lock(m_mutex);
    Stmt s(m_cache, "SELECT " CLIP_COLUMNS " FROM clips WHERE user_id = ? AND kind = 'file' AND "
                    "is_favorite = 0 ORDER BY id LIMIT ?");
    s.bind(user_id, limit);
    std::vector<Clip> out;
    while (s.step())
        out.push_back(read_clip(s));
    return out;
}

// One process serves the embedded store, so locks in memory suffice.
std::mutex& SqliteStore::blob_lock(const std::string& blob) {
    // The blob's first two characters, read as hex, pick a lock: a name starting a3 gives 163
    // modulo the number of locks, and a name shorter than two characters takes lock 0. The same
    // blob always maps to the same lock.
    const auto first = blob.size() >= 2 ? std::stoul(blob.substr(0, 2), nullptr, 16) : 0;
    return m_blob_locks[first % m_blob_locks.size()];
}

// The file is placed and the row committed under the blob's lock, so forget_blob cannot see the
// blob unused and remove a file that is just being added.
Clip SqliteStore::add_file_clip(Clip clip, const std::function<void()>& place_file) {
    std::lock_guard lock(blob_lock(clip.blob));
    place_file();
    return add_clip(std::move(clip));
}

// The file is removed only when no clip row names the blob, and the check and removal happen under
// the same blob lock.
void SqliteStore::forget_blob(const std::string& blob, const std::function<void()>& remove_file) {
    std::lock_guard lock(blob_lock(blob));
    bool in_use = false;
    {
        std::lock_guard store(m_mutex);
        Stmt s(m_cache, "SELECT 1 FROM clips WHERE blob = ? LIMIT 1");
        s.bind(blob);
        in_use = s.step();
    }
    if (!in_use)
        remove_file();
}

// INSERT OR REPLACE overwrites any row that conflicts on a unique key.
void SqliteStore::put_code(const PendingCode& c) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache, "INSERT OR REPLACE INTO codes (email, purpose, code_hash, expires_at, attempts, "
                  "data) VALUES (?, ?, ?, ?, ?, ?)")
        .bind(c.email, c.purpose, c.code_hash, c.expires_at, c.attempts, c.data)
        .step();
}

// Rows already past expiry are deleted first; a code expiring exactly at now is kept. Returns
// whether a row was added, which is false when INSERT OR IGNORE met a conflicting row that is
// still live.
bool SqliteStore::add_code(const PendingCode& c, std::int64_t now) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache, "DELETE FROM codes WHERE email = ? AND purpose = ? AND expires_at < ?")
        .bind(c.email, c.purpose, now)
        .step();
    Stmt(m_cache, "INSERT OR IGNORE INTO codes (email, purpose, code_hash, expires_at, attempts, "
                  "data) VALUES (?, ?, ?, ?, ?, ?)")
        .bind(c.email, c.purpose, c.code_hash, c.expires_at, c.attempts, c.data)
        .step();
    return sqlite3_changes(m_db) > 0;
}

// Replaces only the hash of a live code; its expiry and attempts stay.
bool SqliteStore::renew_code(const std::string& email, const std::string& purpose,
                             const std::string& code_hash, std::int64_t now) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache,
         "UPDATE codes SET code_hash = ? WHERE email = ? AND purpose = ? AND expires_at >= ?")
        .bind(code_hash, email, purpose, now)
        .step();
    return sqlite3_changes(m_db) > 0;
}

// Read, change and write all happen under m_mutex, so two calls for one email cannot lose each
// other's update. An email with no row starts from a default CodeGuard with only email set.
CodeGuard SqliteStore::update_code_guard(const std::string& email,
                                         const std::function<void(CodeGuard&)>& change) {
    std::lock_guard lock(m_mutex);
    CodeGuard g;
    g.email = email;
    {
        Stmt s(m_cache, "SELECT requests, window_start, failures, locks, blocked_until, touched_at "
                        "FROM code_guards WHERE email = ?");
        s.bind(email);
        if (s.step()) {
            g.requests = static_cast<int>(s.i64(0));
            g.window_start = s.i64(1);
            g.failures = static_cast<int>(s.i64(2));
            g.locks = static_cast<int>(s.i64(3));
            g.blocked_until = s.i64(4);
            g.touched_at = s.i64(5);
        }
    }
    change(g);
    Stmt(m_cache, "INSERT OR REPLACE INTO code_guards (email, requests, window_start, failures, "
                  "locks, blocked_until, touched_at) VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind(email, g.requests, g.window_start, g.failures, g.locks, g.blocked_until, g.touched_at)
        .step();
    // Guards idle for a day hold nothing worth keeping.
    Stmt(m_cache, "DELETE FROM code_guards WHERE touched_at < ? AND blocked_until < ?")
        .bind(g.touched_at - 86400, g.touched_at)
        .step();
    return g;
}

std::optional<PendingCode> SqliteStore::code(const std::string& email, const std::string& purpose) {
    std::lock_guard lock(m_mutex);
    Stmt s(m_cache, "SELECT email, purpose, code_hash, expires_at, attempts, data FROM codes "
                    "WHERE email = ? AND purpose = ?");
    s.bind(email, purpose);
    if (!s.step())
        return std::nullopt;
    PendingCode c;
    c.email = s.text(0);
    c.purpose = s.text(1);
    c.code_hash = s.text(2);
    c.expires_at = s.i64(3);
    c.attempts = static_cast<int>(s.i64(4));
    c.data = s.text(5);
    return c;
}

void SqliteStore::delete_code(const std::string& email, const std::string& purpose) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache, "DELETE FROM codes WHERE email = ? AND purpose = ?").bind(email, purpose).step();
}

// Expired pairings are purged on each new one.
void SqliteStore::put_pairing(const std::string& token_hash, std::int64_t user_id,
                              std::int64_t expires_at) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache, "DELETE FROM pairings WHERE expires_at < ?").bind(now_seconds()).step();
    Stmt(m_cache, "INSERT INTO pairings (token_hash, user_id, expires_at) VALUES (?, ?, ?)")
        .bind(token_hash, user_id, expires_at)
        .step();
}

// A token works once: it is deleted on first lookup even when expired, and an expired one returns
// nullopt.
std::optional<std::int64_t> SqliteStore::take_pairing(const std::string& token_hash,
                                                      std::int64_t now) {
    std::lock_guard lock(m_mutex);
    Stmt s(m_cache, "SELECT user_id, expires_at FROM pairings WHERE token_hash = ?");
    s.bind(token_hash);
    if (!s.step())
        return std::nullopt;
    const std::int64_t user = s.i64(0);
    const std::int64_t expires = s.i64(1);
    Stmt(m_cache, "DELETE FROM pairings WHERE token_hash = ?").bind(token_hash).step();
    if (expires < now)
        return std::nullopt;
    return user;
}

void SqliteStore::add_diagnostic(std::int64_t user_id, std::int64_t device_id,
                                 const std::string& platform, const std::string& app_version,
                                 const std::string& message, int keep_per_user) {
    std::lock_guard lock(m_mutex);
    Stmt(m_cache, "INSERT INTO diagnostics (user_id, device_id, platform, app_version, message, "
                  "created_at) VALUES (?, ?, ?, ?, ?, ?)")
        .bind(user_id, device_id, platform, app_version, message, now_seconds())
        .step();
    // Keeps only the user's newest keep_per_user rows: with 50 kept, the 51st insert deletes the
    // oldest.
    Stmt(m_cache, "DELETE FROM diagnostics WHERE user_id = ? AND id NOT IN (SELECT id FROM "
                  "diagnostics WHERE user_id = ? ORDER BY id DESC LIMIT ?)")
        .bind(user_id, user_id, keep_per_user)
        .step();
}

int SqliteStore::diagnostics_count(std::int64_t user_id) {
    std::lock_guard lock(m_mutex);
    Stmt s(m_cache, "SELECT COUNT(*) FROM diagnostics WHERE user_id = ?");
    s.bind(user_id);
    s.step();
    return static_cast<int>(s.i64(0));
}

bool SqliteStore::ping() {
    std::lock_guard lock(m_mutex);
    // Any exception, from preparing or stepping, reports the store as unavailable.
    try {
        Stmt s(m_cache, "SELECT 1");
        return s.step();
    } catch (const std::exception&) {
        return false;
    }
}

bool SqliteStore::backup(const std::string& path, std::string* error) {
    // One read transaction copies one snapshot, and in WAL mode it never holds
    // a writer up. (The backup API in steps starts over whenever another
    // connection writes, so a serving process kept it from ever finishing.)
    // A connection of its own, so the store's own requests are not held up.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    const char* source = sqlite3_db_filename(m_db, "main");
    // An in-memory or temporary database has no file name, so there is nothing to read from.
    if (!source || !*source)
        return fail("the store has no file");
    sqlite3* reader = nullptr;
    if (sqlite3_open_v2(source, &reader, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string why = reader ? sqlite3_errmsg(reader) : "cannot open";
        sqlite3_close(reader);
        return fail(why);
    }
    sqlite3_busy_timeout(reader, 5000);
    // Written under another name and moved into place once complete and on
    // disk: a copy cut short never looks like a backup.
    const std::string temp = path + "." + hex(random_bytes(6)) + ".tmp";
    std::string why;
    {
        sqlite3_stmt* vacuum = nullptr;
        if (sqlite3_prepare_v2(reader, "VACUUM INTO ?", -1, &vacuum, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(vacuum, 1, temp.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(vacuum) != SQLITE_DONE)
                why = sqlite3_errmsg(reader);
        } else {
            why = sqlite3_errmsg(reader);
        }
        sqlite3_finalize(vacuum);
    }
    sqlite3_close(reader);
    if (why.empty()) {
        const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0)
            why = "cannot write " + temp + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
    }
    // rename replaces an existing backup at path in one step.
    if (why.empty() && std::rename(temp.c_str(), path.c_str()) != 0)
        why = "cannot write " + path + ": " + std::strerror(errno);
    if (!why.empty()) {
        // The temporary copy is removed on every failure, including one that occurs after VACUUM
        // INTO has written it.
        std::remove(temp.c_str());
        return fail(why);
    }
    return true;
}

} // namespace qs
