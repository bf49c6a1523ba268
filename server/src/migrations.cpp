/*
 * Holds the schema history as an ordered array of steps, each pairing the SQL for the embedded
 * SQLite store with the SQL for PostgreSQL. migrations() exposes the array and migration_count()
 * its length, which is six steps here. Each step's text may hold several statements separated by
 * semicolons. Later steps build on earlier ones: the third adds clip_seq and seq to tables the
 * first creates, and the fifth adds used_bytes plus triggers on clips. In the PostgreSQL text of
 * that fifth step, only users who have clips get their used_bytes set; all other users keep the
 * default 0.
 */
#include "migrations.h"

#include <iterator>

namespace qs {

namespace {

// Both columns keep one meaning with each engine's own types. SQLite stores flags as INTEGER 0 or
// 1 where PostgreSQL uses BOOLEAN. SQLite makes e-mails unique without case through COLLATE
// NOCASE, while PostgreSQL uses a unique index on lower(email). In the bucket step a clip's bucket
// is seq / 256 in integer division, so seq 513 counts in bucket 2. Statement-level triggers group
// the transition table, so a multi-row insert or delete touches each bucket once. A text clip's
// size is ciphertext bytes plus nonce bytes: 40 and 24 give 64. Only inserts and deletes move
// used_bytes.
const Migration MIGRATIONS[] = {
    {
        // AUTOINCREMENT: an id is never handed out twice, so a token or clip id
        // of something deleted can never come to mean something new.
        R"(CREATE TABLE users (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         email TEXT NOT NULL UNIQUE COLLATE NOCASE,
         password_hash TEXT NOT NULL,
         sealed_key BLOB NOT NULL DEFAULT '',
         quota_bytes INTEGER NOT NULL,
         auto_evict_images INTEGER NOT NULL DEFAULT 0,
         rich_clipboard_enabled INTEGER NOT NULL DEFAULT 1,
         created_at INTEGER NOT NULL);
       CREATE TABLE devices (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         name TEXT NOT NULL,
         platform TEXT NOT NULL,
         device_key TEXT NOT NULL,
         generation INTEGER NOT NULL DEFAULT 0,
         created_at INTEGER NOT NULL,
         last_seen_at INTEGER NOT NULL);
       CREATE INDEX devices_user ON devices(user_id);
       CREATE TABLE clips (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         kind TEXT NOT NULL,
         source_device_id INTEGER NOT NULL,
         source_device_name TEXT NOT NULL,
         encrypted_payload TEXT NOT NULL DEFAULT '',
         encryption_nonce TEXT NOT NULL DEFAULT '',
         encryption_version INTEGER NOT NULL DEFAULT 0,
         category TEXT NOT NULL DEFAULT 'other',
         is_favorite INTEGER NOT NULL DEFAULT 0,
         favorite_hotkey TEXT NOT NULL DEFAULT '',
         file_name TEXT NOT NULL DEFAULT '',
         original_name TEXT NOT NULL DEFAULT '',
         size_bytes INTEGER NOT NULL DEFAULT 0,
         blob TEXT NOT NULL DEFAULT '',
         created_at INTEGER NOT NULL);
       CREATE INDEX clips_user_kind ON clips(user_id, kind, id);
       CREATE INDEX clips_file ON clips(user_id, file_name);
       CREATE INDEX clips_blob ON clips(blob);
       CREATE TABLE codes (
         email TEXT NOT NULL COLLATE NOCASE,
         purpose TEXT NOT NULL,
         code_hash TEXT NOT NULL,
         expires_at INTEGER NOT NULL,
         attempts INTEGER NOT NULL DEFAULT 0,
         data TEXT NOT NULL DEFAULT '',
         PRIMARY KEY (email, purpose));
       CREATE TABLE pairings (
         token_hash TEXT PRIMARY KEY,
         user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         expires_at INTEGER NOT NULL);
       CREATE TABLE diagnostics (
         id INTEGER PRIMARY KEY,
         user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         device_id INTEGER NOT NULL,
         platform TEXT NOT NULL,
         app_version TEXT NOT NULL,
         message TEXT NOT NULL,
         created_at INTEGER NOT NULL);
       CREATE INDEX diagnostics_user ON diagnostics(user_id, id);)",
        // Identity columns draw from sequences, which never hand out an id twice
        // either. E-mail addresses compare without case, as in the embedded store.
        R"(CREATE TABLE users (
         id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
         email TEXT NOT NULL,
         password_hash TEXT NOT NULL,
         sealed_key BYTEA NOT NULL DEFAULT ''::bytea,
         quota_bytes BIGINT NOT NULL,
         auto_evict_images BOOLEAN NOT NULL DEFAULT false,
         rich_clipboard_enabled BOOLEAN NOT NULL DEFAULT true,
         created_at BIGINT NOT NULL);
       CREATE UNIQUE INDEX users_email ON users (lower(email));
       CREATE TABLE devices (
         id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
         user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         name TEXT NOT NULL,
         platform TEXT NOT NULL,
         device_key TEXT NOT NULL,
         generation BIGINT NOT NULL DEFAULT 0,
         created_at BIGINT NOT NULL,
         last_seen_at BIGINT NOT NULL);
       CREATE INDEX devices_user ON devices(user_id);
       CREATE TABLE clips (
         id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
         user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         kind TEXT NOT NULL,
         source_device_id BIGINT NOT NULL,
         source_device_name TEXT NOT NULL,
         encrypted_payload TEXT NOT NULL DEFAULT '',
         encryption_nonce TEXT NOT NULL DEFAULT '',
         encryption_version INTEGER NOT NULL DEFAULT 0,
         category TEXT NOT NULL DEFAULT 'other',
         is_favorite BOOLEAN NOT NULL DEFAULT false,
         favorite_hotkey TEXT NOT NULL DEFAULT '',
         file_name TEXT NOT NULL DEFAULT '',
         original_name TEXT NOT NULL DEFAULT '',
         size_bytes BIGINT NOT NULL DEFAULT 0,
         blob TEXT NOT NULL DEFAULT '',
         created_at BIGINT NOT NULL);
       CREATE INDEX clips_user_kind ON clips(user_id, kind, id);
       CREATE INDEX clips_file ON clips(user_id, file_name);
       CREATE INDEX clips_blob ON clips(blob);
       CREATE TABLE codes (
         email TEXT NOT NULL,
         purpose TEXT NOT NULL,
         code_hash TEXT NOT NULL,
         expires_at BIGINT NOT NULL,
         attempts INTEGER NOT NULL DEFAULT 0,
         data TEXT NOT NULL DEFAULT '');
       CREATE UNIQUE INDEX codes_key ON codes (lower(email), purpose);
       CREATE TABLE pairings (
         token_hash TEXT PRIMARY KEY,
         user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         expires_at BIGINT NOT NULL);
       CREATE TABLE diagnostics (
         id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
         user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         device_id BIGINT NOT NULL,
         platform TEXT NOT NULL,
         app_version TEXT NOT NULL,
         message TEXT NOT NULL,
         created_at BIGINT NOT NULL);
       CREATE INDEX diagnostics_user ON diagnostics(user_id, id);)",
    },
    {
        // Pages of every kind at once (the export, "all") walk this index newest first.
        "CREATE INDEX clips_user ON clips(user_id, id);",
        // Besides: events too large for one notification wait here for the
        // other server processes to read them.
        R"(CREATE INDEX clips_user ON clips(user_id, id);
       CREATE TABLE relayed_events (
         id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
         payload TEXT NOT NULL,
         created_at BIGINT NOT NULL);)",
    },
    {
        // The embedded store pages with OFFSET, which serves its single host well.
        nullptr,
        // Pages by offset without walking every skipped row: each clip gets a
        // running number within its account, and clip_buckets counts the
        // clips of every run of 256 numbers per kind (kept by triggers). A
        // page finds its bucket from the counts, then skips at most 255 rows.
        R"(ALTER TABLE users ADD COLUMN clip_seq BIGINT NOT NULL DEFAULT 0;
       ALTER TABLE clips ADD COLUMN seq BIGINT NOT NULL DEFAULT 0;
       UPDATE clips c SET seq = r.n FROM (SELECT id, row_number() OVER (PARTITION BY user_id
         ORDER BY id) AS n FROM clips) r WHERE c.id = r.id;
       UPDATE users u SET clip_seq = m.s FROM (SELECT user_id, max(seq) AS s FROM clips
         GROUP BY user_id) m WHERE u.id = m.user_id;
       CREATE INDEX clips_kind_seq ON clips(user_id, kind, seq);
       CREATE INDEX clips_seq ON clips(user_id, seq);
       CREATE TABLE clip_buckets (
         user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         kind TEXT NOT NULL,
         bucket BIGINT NOT NULL,
         clips BIGINT NOT NULL,
         PRIMARY KEY (user_id, kind, bucket));
       INSERT INTO clip_buckets SELECT user_id, kind, seq / 256, count(*) FROM clips
         GROUP BY 1, 2, 3;
       CREATE FUNCTION clip_buckets_add() RETURNS trigger LANGUAGE plpgsql AS $$
       BEGIN
         INSERT INTO clip_buckets AS b (user_id, kind, bucket, clips)
           SELECT user_id, kind, seq / 256, count(*) FROM added GROUP BY 1, 2, 3
           ON CONFLICT (user_id, kind, bucket) DO UPDATE SET clips = b.clips + EXCLUDED.clips;
         RETURN NULL;
       END $$;
       CREATE FUNCTION clip_buckets_remove() RETURNS trigger LANGUAGE plpgsql AS $$
       BEGIN
         UPDATE clip_buckets b SET clips = b.clips - g.n
           FROM (SELECT user_id, kind, seq / 256 AS bucket, count(*) AS n FROM removed
                 GROUP BY 1, 2, 3) g
           WHERE b.user_id = g.user_id AND b.kind = g.kind AND b.bucket = g.bucket;
         -- Emptied runs go, so an account's long past costs its pages nothing.
         DELETE FROM clip_buckets WHERE clips <= 0
           AND user_id IN (SELECT DISTINCT user_id FROM removed);
         RETURN NULL;
       END $$;
       CREATE TRIGGER clips_added AFTER INSERT ON clips REFERENCING NEW TABLE AS added
         FOR EACH STATEMENT EXECUTE FUNCTION clip_buckets_add();
       CREATE TRIGGER clips_removed AFTER DELETE ON clips REFERENCING OLD TABLE AS removed
         FOR EACH STATEMENT EXECUTE FUNCTION clip_buckets_remove();)",
    },
    {
        // Retried text posts are found by their nonce.
        "CREATE INDEX clips_text_nonce ON clips(user_id, encryption_nonce) WHERE kind = 'text';",
        "CREATE INDEX clips_text_nonce ON clips(user_id, encryption_nonce) WHERE kind = 'text';",
    },
    {
        // Texts count against the quota by the ciphertext and nonce they store,
        // and each account keeps its total, so a post need not add up its past.
        R"(ALTER TABLE users ADD COLUMN used_bytes INTEGER NOT NULL DEFAULT 0;
       UPDATE clips SET size_bytes = length(CAST(encrypted_payload AS BLOB)) +
         length(CAST(encryption_nonce AS BLOB)) WHERE kind = 'text';
       UPDATE users SET used_bytes = (SELECT COALESCE(SUM(size_bytes), 0) FROM clips
         WHERE clips.user_id = users.id);
       CREATE TRIGGER clips_used_added AFTER INSERT ON clips BEGIN
         UPDATE users SET used_bytes = used_bytes + NEW.size_bytes WHERE id = NEW.user_id;
       END;
       CREATE TRIGGER clips_used_removed AFTER DELETE ON clips BEGIN
         UPDATE users SET used_bytes = used_bytes - OLD.size_bytes WHERE id = OLD.user_id;
       END;)",
        R"(ALTER TABLE users ADD COLUMN used_bytes BIGINT NOT NULL DEFAULT 0;
       UPDATE clips SET size_bytes = octet_length(encrypted_payload) +
         octet_length(encryption_nonce) WHERE kind = 'text';
       UPDATE users u SET used_bytes = s.total FROM (SELECT user_id, SUM(size_bytes) AS total
         FROM clips GROUP BY user_id) s WHERE u.id = s.user_id;
       CREATE FUNCTION clips_used_add() RETURNS trigger LANGUAGE plpgsql AS $$
       BEGIN
         UPDATE users u SET used_bytes = u.used_bytes + g.n
           FROM (SELECT user_id, SUM(size_bytes) AS n FROM added GROUP BY user_id) g
           WHERE u.id = g.user_id;
         RETURN NULL;
       END $$;
       CREATE FUNCTION clips_used_remove() RETURNS trigger LANGUAGE plpgsql AS $$
       BEGIN
         UPDATE users u SET used_bytes = u.used_bytes - g.n
           FROM (SELECT user_id, SUM(size_bytes) AS n FROM removed GROUP BY user_id) g
           WHERE u.id = g.user_id;
         RETURN NULL;
       END $$;
       CREATE TRIGGER clips_used_added AFTER INSERT ON clips REFERENCING NEW TABLE AS added
         FOR EACH STATEMENT EXECUTE FUNCTION clips_used_add();
       CREATE TRIGGER clips_used_removed AFTER DELETE ON clips REFERENCING OLD TABLE AS removed
         FOR EACH STATEMENT EXECUTE FUNCTION clips_used_remove();)",
    },
    {
        // Codes sent to and wrong guesses at one e-mail address, across its codes.
        R"(CREATE TABLE code_guards (
         email TEXT PRIMARY KEY,
         requests INTEGER NOT NULL DEFAULT 0,
         window_start INTEGER NOT NULL DEFAULT 0,
         failures INTEGER NOT NULL DEFAULT 0,
         locks INTEGER NOT NULL DEFAULT 0,
         blocked_until INTEGER NOT NULL DEFAULT 0,
         touched_at INTEGER NOT NULL DEFAULT 0);
       CREATE INDEX code_guards_touched ON code_guards(touched_at);)",
        R"(CREATE TABLE code_guards (
         email TEXT PRIMARY KEY,
         requests INTEGER NOT NULL DEFAULT 0,
         window_start BIGINT NOT NULL DEFAULT 0,
         failures INTEGER NOT NULL DEFAULT 0,
         locks INTEGER NOT NULL DEFAULT 0,
         blocked_until BIGINT NOT NULL DEFAULT 0,
         touched_at BIGINT NOT NULL DEFAULT 0);
       CREATE INDEX code_guards_touched ON code_guards(touched_at);)",
    },
};

} // namespace

// Returns the first element of the static array, which lives for the whole program. The array has
// no terminator, so migration_count() is its only bound.
const Migration* migrations() {
    return MIGRATIONS;
}

// std::size gives the element count at compile time, so appending a step to MIGRATIONS raises this
// count with no other change.
std::size_t migration_count() {
    return std::size(MIGRATIONS);
}

} // namespace qs
