// The server's storage below its HTTP layer: the store and the file store in
// this process, so that a test can place one request's step inside another's
// and make the disk refuse a write (the process's file size limit).
#include "crypto.h"
#include "file_store.h"
#include "migrations.h"
#include "pg_pool.h"
#include "pg_store.h"
#include "sqlite_store.h"
#include "tokens.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

// While alive, files of this process cannot grow past `bytes`: a write there
// fails with EFBIG as on a full disk (the signal it would raise is ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int files_in(const fs::path& dir) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir))
        ++count;
    return count;
}

// The PostgreSQL server pg_cluster.py started, or empty without one.
std::string pg_base() {
    const char* base = std::getenv("QUILLORA_TEST_DATABASE");
    return base ? base : "";
}

// A new empty database on that server, as an address.
std::string fresh_pg_database(const std::string& prefix) {
    static int serial = 0;
    const std::string base = pg_base();
    const std::string name =
        prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    pqxx::connection admin(qs::pg_connection_string(base));
    pqxx::nontransaction(admin).exec("CREATE DATABASE " + name);
    return base.substr(0, base.rfind('/') + 1) + name;
}

std::unique_ptr<qs::Store> open_store(const QString& kind, const fs::path& dir) {
    if (kind == QLatin1String("postgresql"))
        return std::make_unique<qs::PgStore>(fresh_pg_database("storage"), 4);
    return std::make_unique<qs::SqliteStore>((dir / "quillora.db").string());
}

void store_rows() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

bool store_missing(const QString& kind) {
    return kind == QLatin1String("postgresql") && pg_base().empty();
}

qs::Clip file_clip(std::int64_t user, const std::string& blob, std::int64_t size) {
    qs::Clip c;
    c.user_id = user;
    c.kind = "attachment";
    c.source_device_id = 1;
    c.source_device_name = "test";
    c.file_name = qs::hex(qs::random_bytes(16)) + ".bin";
    c.original_name = "same.bin";
    c.size_bytes = size;
    c.blob = blob;
    c.created_at = qs::now_seconds();
    return c;
}

qs::Clip text_clip(std::int64_t user, std::size_t payload_bytes) {
    qs::Clip c;
    c.user_id = user;
    c.kind = "text";
    c.source_device_id = 1;
    c.source_device_name = "test";
    c.encrypted_payload = qs::base64_encode(qs::random_bytes(payload_bytes));
    c.encryption_nonce = qs::base64_encode(qs::random_bytes(12));
    c.encryption_version = 1;
    c.size_bytes =
        static_cast<std::int64_t>(c.encrypted_payload.size() + c.encryption_nonce.size());
    c.created_at = qs::now_seconds();
    return c;
}

// The index of the step that gave accounts their stored total.
std::size_t used_bytes_migration() {
    for (std::size_t i = 0; i < qs::migration_count(); ++i)
        if (const char* sql = qs::migrations()[i].sqlite;
            sql && std::string_view(sql).find("ADD COLUMN used_bytes") != std::string_view::npos)
            return i;
    return qs::migration_count();
}

} // namespace

class TestServerStorage : public QObject {
    Q_OBJECT

private slots:
    // A restart on a full disk reads the secret it has and writes nothing.
    void existingSecretIsReadOnAFullDisk() {
        QTemporaryDir dir;
        const fs::path data = dir.path().toStdString();
        const std::string made = qs::load_or_create_secret(data);
        QCOMPARE(made.size(), std::size_t(32));
        std::string again;
        {
            FileSizeLimit full(0);
            try {
                again = qs::load_or_create_secret(data);
            } catch (const std::exception& e) {
                QFAIL(e.what());
            }
        }
        QCOMPARE(again, made);
        QCOMPARE(files_in(data), 1); // secret.key alone, no attempt left beside it
    }

    // A file part that the disk refuses is told apart from one over the cap.
    void formPartRefused_data() {
        QTest::addColumn<qint64>("maxFileBytes");
        QTest::addColumn<qint64>("fileSizeLimit"); // 0: none
        QTest::addColumn<int>("expected");
        QTest::newRow("over the cap")
            << qint64(100000) << qint64(0) << int(qs::FormError::TooLarge);
        QTest::newRow("disk full")
            << qint64(1000000) << qint64(65536) << int(qs::FormError::NoSpace);
        QTest::newRow("room enough") << qint64(1000000) << qint64(0) << int(qs::FormError::None);
    }
    void formPartRefused() {
        QFETCH(qint64, maxFileBytes);
        QFETCH(qint64, fileSizeLimit);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const fs::path data = dir.path().toStdString();
        qs::FileStore files(data);
        const std::string content = qs::random_bytes(200000);
        const fs::path body = data / "body";
        write_file(body, "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\""
                         "\r\n\r\n" +
                             content + "\r\n--b--\r\n");
        std::vector<qs::FormPart> parts;
        qs::FormError result;
        {
            std::optional<FileSizeLimit> full;
            if (fileSizeLimit > 0)
                full.emplace(static_cast<rlim_t>(fileSizeLimit));
            result = qs::parse_form(body, "b", files, maxFileBytes, parts);
        }
        QCOMPARE(int(result), expected);
        if (result == qs::FormError::None) {
            QCOMPARE(parts.size(), std::size_t(1));
            QCOMPARE(parts[0].sha256_hex, qs::hex(qs::sha256(content)));
            QCOMPARE(read_file(parts[0].file), content);
        } else {
            QVERIFY(parts.empty());
            QCOMPARE(files_in(data / "tmp"), 0); // the refused part left nothing behind
        }
    }

    // Contents shared by two accounts: the first deletes its clip while the
    // second adds one of the same bytes. The deleting request's check runs
    // while the upload's file is in place but its clip not yet stored: it must
    // wait for the upload, and then keep the file.
    void sharedFileSurvivesADeletionDuringAnUpload_data() { store_rows(); }
    void sharedFileSurvivesADeletionDuringAnUpload() {
        QFETCH(QString, kind);
        if (store_missing(kind))
            QSKIP("no PostgreSQL server (run through pg_cluster.py)");
        QTemporaryDir dir;
        const fs::path data = dir.path().toStdString();
        qs::FileStore files(data);
        auto store = open_store(kind, data);
        const auto first = *store->create_user("first@example.com", "x", 0);
        const auto second = *store->create_user("second@example.com", "x", 0);
        const std::string bytes = qs::random_bytes(4096);
        const std::string blob = qs::hex(qs::sha256(bytes));
        auto upload = [&](std::int64_t user, const std::function<void()>& meanwhile) {
            const fs::path temp = files.temp_path();
            write_file(temp, bytes);
            return store->add_file_clip(file_clip(user, blob, 4096), [&] {
                files.commit(temp, blob);
                meanwhile();
            });
        };
        auto forget = [&] { store->forget_blob(blob, [&] { files.remove(blob); }); };

        const qs::Clip old = upload(first, [] {});
        QVERIFY(store->delete_clip(first, old.id)); // its file is forgotten below

        std::mutex mutex;
        std::condition_variable finished;
        bool forgotten = false;
        std::thread deleting;
        const qs::Clip fresh = upload(second, [&] {
            deleting = std::thread([&] {
                forget();
                std::lock_guard lock(mutex);
                forgotten = true;
                finished.notify_all();
            });
            // Without a shared lock the deletion is over within this wait
            // and takes the file; with it, it cannot end before the upload.
            std::unique_lock lock(mutex);
            finished.wait_for(lock, std::chrono::milliseconds(500), [&] { return forgotten; });
        });
        deleting.join();
        QCOMPARE(read_file(files.path_of(blob)), bytes);
        QVERIFY(store->clip(second, fresh.id));

        // The last clip of the contents takes them along.
        QVERIFY(store->delete_clip(second, fresh.id));
        forget();
        QVERIFY(!fs::exists(files.path_of(blob)));
    }

    // A copy while another process writes steadily (as a serving server does
    // while the admin command copies): the copy must not wait for the writes
    // to stop, and it must be whole.
    void backupFinishesWhileAnotherConnectionWrites() {
        QTemporaryDir dir;
        const fs::path data = dir.path().toStdString();
        const std::string path = (data / "quillora.db").string();
        qs::SqliteStore serving(path);
        qs::SqliteStore admin(path);
        const auto user = *serving.create_user("backup@example.com", "x", 0);
        // About 14 MB: a copy in steps of 256 pages needs some 14 steps in a
        // row without a write in between, which the writer below never allows.
        constexpr int SEEDED = 1200;
        for (int i = 0; i < SEEDED; ++i)
            serving.add_clip(text_clip(user, 9000));

        constexpr int WRITER_CAP = 100000;
        std::atomic<bool> done{false};
        std::atomic<int> written{0};
        std::thread writer([&] {
            while (!done && written < WRITER_CAP) {
                serving.add_clip(text_clip(user, 32));
                ++written;
            }
        });
        std::string error;
        const bool copied = admin.backup((data / "copy.db").string(), &error);
        const int written_by_then = written;
        done = true;
        writer.join();
        QVERIFY2(copied, error.c_str());
        QVERIFY2(written_by_then < WRITER_CAP, "the copy finished only once the writes stopped");

        sqlite3* copy = nullptr;
        QCOMPARE(sqlite3_open_v2((data / "copy.db").c_str(), &copy, SQLITE_OPEN_READONLY, nullptr),
                 SQLITE_OK);
        auto single = [&](const char* sql) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(copy, sql, -1, &s, nullptr);
            std::string value;
            if (sqlite3_step(s) == SQLITE_ROW)
                value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            sqlite3_finalize(s);
            return value;
        };
        QCOMPARE(single("PRAGMA integrity_check"), std::string("ok"));
        const int clips = std::stoi(single("SELECT COUNT(*) FROM clips"));
        sqlite3_close(copy);
        QVERIFY(clips >= SEEDED && clips <= SEEDED + written);
        for (const auto& entry : fs::directory_iterator(data))
            QVERIFY2(entry.path().extension() != ".tmp", entry.path().c_str());
    }

    // Texts stored before texts counted: the step that brings the schema up to
    // date gives each account the size of its texts.
    void upgradeCountsStoredTexts_data() { store_rows(); }
    void upgradeCountsStoredTexts() {
        QFETCH(QString, kind);
        if (store_missing(kind))
            QSKIP("no PostgreSQL server (run through pg_cluster.py)");
        const std::size_t step = used_bytes_migration();
        QVERIFY(step < qs::migration_count());
        QTemporaryDir dir;
        const fs::path data = dir.path().toStdString();
        const std::string payload = std::string(3000, 'A');
        const std::string nonce = "AAAAAAAAAAAAAAAA";
        const std::int64_t expected = 2 * static_cast<std::int64_t>(payload.size() + nonce.size());
        // The schema as it was before the step, with two texts and an image
        // stored the old way (texts without a size).
        const char* insert = "INSERT INTO clips (user_id, kind, source_device_id, "
                             "source_device_name, encrypted_payload, encryption_nonce, "
                             "encryption_version, size_bytes, blob, created_at) VALUES "
                             "(1, 'text', 1, 'd', '%P', '%N', 1, 0, '', 1), "
                             "(1, 'text', 1, 'd', '%P', '%N', 1, 0, '', 1), "
                             "(1, 'file', 1, 'd', '', '', 0, 500, 'ab', 1)";
        std::string rows = insert;
        for (const auto& [mark, value] :
             {std::pair{std::string("%P"), payload}, std::pair{std::string("%N"), nonce}})
            for (auto at = rows.find(mark); at != std::string::npos; at = rows.find(mark))
                rows.replace(at, mark.size(), value);
        std::unique_ptr<qs::Store> store;
        if (kind == QLatin1String("postgresql")) {
            const std::string url = fresh_pg_database("upgrade");
            {
                pqxx::connection c(qs::pg_connection_string(url));
                pqxx::work t(c);
                for (std::size_t i = 0; i < step; ++i)
                    if (const char* sql = qs::migrations()[i].postgresql)
                        t.exec(sql);
                t.exec("CREATE TABLE schema_version (version INTEGER NOT NULL)");
                t.exec("INSERT INTO schema_version VALUES (" + std::to_string(step) + ")");
                t.exec("INSERT INTO users (email, password_hash, quota_bytes, created_at) VALUES "
                       "('old@example.com', 'x', 0, 1)");
                t.exec(rows);
                t.commit();
            }
            store = std::make_unique<qs::PgStore>(url, 2);
        } else {
            const std::string path = (data / "quillora.db").string();
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            std::string sql;
            for (std::size_t i = 0; i < step; ++i)
                if (const char* part = qs::migrations()[i].sqlite)
                    sql += std::string(part) + ";\n";
            sql += "PRAGMA user_version=" + std::to_string(step) +
                   ";\nINSERT INTO users (email, password_hash, quota_bytes, created_at) VALUES "
                   "('old@example.com', 'x', 0, 1);\n" +
                   rows + ";";
            char* message = nullptr;
            const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
            const std::string why = message ? message : "";
            sqlite3_free(message);
            sqlite3_close(db);
            QVERIFY2(rc == SQLITE_OK, why.c_str());
            store = std::make_unique<qs::SqliteStore>(path);
        }
        const auto user = store->user_by_email("old@example.com");
        QVERIFY(user);
        QCOMPARE(store->storage_used(user->id), expected + 500);
        // From then on every clip added or removed moves the total.
        const qs::Clip text = store->add_clip(text_clip(user->id, 100));
        QCOMPARE(store->storage_used(user->id), expected + 500 + text.size_bytes);
        store->delete_clips(user->id, "file");
        QCOMPARE(store->storage_used(user->id), expected + text.size_bytes);
    }
};

QTEST_GUILESS_MAIN(TestServerStorage)
#include "test_server_storage.moc"
