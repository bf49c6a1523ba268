/*
 * Drives CloudSync against a local fake cloud server to check its outbox, where clips that fail to
 * go out are kept in outbox.json and sent again by retry_outbox or the outbox timer. Each test
 * starts from init, which makes a fresh data folder, fake secret protector, fake server and
 * settings, stores an account key for TOKEN and builds a signed-in client; cleanup destroys them,
 * client first. Tests feed work in through send_text, send_file, send_attachment or the TestAccess
 * outbox hooks and set canned replies with respond. They then inspect the recorded requests, the
 * emitted signals and the outbox file. Sealed text bodies are opened with decrypt_clip under the
 * same token so the clear text can be compared.
 */
#include "cloud/cloud_sync.h"

#include "cloud/account_key.h"
#include "cloud/clip_crypto.h"
#include "cloud/outbox.h"
#include "config/constants.h"
#include "config/settings.h"

#include "support/cloud_test_access.h"
#include "support/fake_cloud.h"
#include "support/fake_secret_protector.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace quillora;

namespace {

// Upper bound for every wait on the fake server; a test moves on as soon as its condition holds,
// so the bound matters only when something fails.
constexpr int WAIT_MS = 10000;

// Signed-in token used by default; its user 42 is the number account() puts before the server
// address in queued entries.
const QString TOKEN = test::make_token("{\"u\":42,\"d\":\"dev-7\"}");

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString sha256_hex(const QString& value) {
    return QString::fromLatin1(
        QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Builds a fixed account key from a byte pattern, so every run stores the same key:
// ACCOUNT_KEY_SIZE bytes, the first 7 and each next one 31 higher, wrapping as char.
QString account_key_text() {
    QByteArray key(ACCOUNT_KEY_SIZE, Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(7 + 31 * i);
    return encode_account_key(key);
}

QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// True only when the file opened and every byte was written; truncating first means shorter data
// fully replaces longer old content.
bool write_bytes(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// One part of a multipart body: its header lines without the blank line that ends them, and its
// content without the trailing line break.
struct Part {
    QByteArray headers;
    QByteArray body;
};

// The parts of a multipart/form-data request, in order.
QList<Part> multipart_parts(const test::RecordedRequest& request) {
    // Splits the body by the boundary named in Content-Type; any other type or no boundary gives
    // an empty list. Example: with boundary=b and body "--b\r\nH\r\n\r\nB\r\n--b--", the first
    // delimiter ends at 3, the next "\r\n--b" starts at 12, the piece is "H\r\n\r\nB", giving
    // headers "H" and body "B"; the next pass finds "--" after the closing delimiter and stops.
    const QByteArray type = request.header("Content-Type");
    const qsizetype at = type.indexOf("boundary=");
    if (!type.startsWith("multipart/form-data") || at < 0)
        return {};
    // 9 is the length of "boundary=", so this keeps only the value after it; surrounding quotes
    // are stripped next.
    QByteArray boundary = type.mid(at + 9);
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    QList<Part> parts;
    qsizetype position = request.body.indexOf(delimiter);
    while (position >= 0) {
        position += delimiter.size();
        // Two dashes straight after a delimiter mark the closing one.
        if (request.body.mid(position, 2) == "--")
            break;
        const qsizetype next = request.body.indexOf("\r\n" + delimiter, position);
        // A body that never reaches a next delimiter yields no parts at all, so the size checks
        // fail instead of reading a cut part.
        if (next < 0)
            return {};
        // Skips the CRLF after the delimiter and stops before the CRLF that precedes the next one.
        const QByteArray piece = request.body.mid(position + 2, next - position - 2);
        const qsizetype split = piece.indexOf("\r\n\r\n");
        // The blank line, 4 bytes, divides headers from content.
        parts.append({piece.left(split), piece.mid(split + 4)});
        // Moves past that CRLF so the next pass lands on the delimiter itself.
        position = next + 2;
    }
    return parts;
}

} // namespace

class TestCloudOutbox : public QObject {
    Q_OBJECT

private:
    // Declared in the order they are created; cleanup tears them down in reverse, with the client
    // first.
    std::unique_ptr<test::TestDataDir> m_dir;
    std::unique_ptr<test::FakeSecretProtector> m_protector;
    std::unique_ptr<test::FakeCloud> m_cloud;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<CloudSync> m_sync;

    // Only one client lives at a time: the old one is destroyed before the token changes, and the
    // new one is built from the same settings. Signing out is modelled by an empty token.
    void make_client(bool signed_in = true) {
        m_sync.reset();
        m_settings->cloud_token = signed_in ? TOKEN : QString();
        m_sync = std::make_unique<CloudSync>(*m_settings);
    }

    // outbox.json inside the test data folder, where the client keeps its queue.
    QString outbox_path() const { return m_dir->file(QStringLiteral("outbox.json")); }

    // How queued entries name the signed-in test account.
    QByteArray account() const { return "42@" + m_settings->cloud_url.toUtf8(); }

    // A file in the test folder (outside the data folder) holding `data`.
    QString make_file(const QString& name, const QByteArray& data) const {
        // An empty path when the write failed, which then makes the test's sends fail visibly.
        const QString path = m_dir->root() + QLatin1Char('/') + name;
        return write_bytes(path, data) ? path : QString();
    }

    bool wait_for_requests(const QByteArray& method, const QString& path, int count = 1) {
        // Waits until at least count requests arrived, then demands exactly count, so an extra
        // duplicate request fails the test.
        return QTest::qWaitFor([&] { return m_cloud->count(method, path) >= count; }, WAIT_MS) &&
               m_cloud->count(method, path) == count;
    }

    // For checks that something did not happen: lets replies in flight arrive.
    static void settle() { QTest::qWait(300); }

    // The outbox texts among the statuses (the refused socket reports its own).
    static QStringList outbox_statuses(const QSignalSpy& spy) {
        // Keeps only the pending-count texts and the connected text, in emission order; other
        // statuses are dropped so the counts stay comparable.
        QStringList statuses;
        for (const QList<QVariant>& arguments : spy) {
            const QString status = arguments.at(0).toString();
            if (status.startsWith(text("Ожидает синхронизации: ")) ||
                status == text("Облако подключено"))
                statuses.append(status);
        }
        return statuses;
    }

private slots:
    void initTestCase() {
        // Silences the qt.httpserver warning category for the whole run.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
    }

    void init() {
        // Everything is made fresh for each test, so no queue, key or canned reply carries over
        // between tests.
        m_dir = std::make_unique<test::TestDataDir>();
        m_protector = std::make_unique<test::FakeSecretProtector>();
        m_cloud = std::make_unique<test::FakeCloud>();
        QVERIFY(m_cloud->started());
        m_settings = std::make_unique<Settings>();
        m_settings->cloud_url = m_cloud->url();
        m_settings->device_name = text("Рабочий ПК");
        // The key is saved before the client is built, so a client starts with a key available
        // unless a test removes it.
        QVERIFY(save_account_key(TOKEN, account_key_text()));
        make_client();
    }

    void cleanup() {
        m_sync.reset();
        m_settings.reset();
        m_cloud.reset();
        m_protector.reset();
        m_dir.reset();
    }

    // Each row gives the exact bytes expected in outbox.json for one entry kind: fixed key order,
    // ", " and ": " separators, and no account field, since these entries are built without one.
    void outbox_file_round_trip_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("text") << "text"
                              << QByteArray("[{\"kind\": \"text\", \"text\": \"Привет\", "
                                            "\"html\": \"\", \"digest\": \"d1\"}]");
        QTest::newRow("image") << "file"
                               << QByteArray(
                                      "[{\"kind\": \"file\", \"path\": \"/x/снимок.png\", "
                                      "\"digest\": \"d1\", \"original_name\": \"снимок.png\", "
                                      "\"category\": \"screenshot\"}]");
        QTest::newRow("attachment")
            << "attachment"
            << QByteArray("[{\"kind\": \"attachment\", \"path\": \"/x/снимок.png\", "
                          "\"digest\": \"d1\"}]");
    }
    void outbox_file_round_trip() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, expected);
        const QString path = text("/x/снимок.png");
        const OutboxEntry entry =
            kind == "text" ? OutboxEntry::text_entry(text("Привет"), QString(), "d1")
            : kind == "file" ? OutboxEntry::file_entry(path, "d1", text("снимок.png"), "screenshot")
                             : OutboxEntry::attachment_entry(path, "d1");
        QSignalSpy status(m_sync.get(), &CloudSync::status_changed);
        // replace_queue writes the file at once; the check right after needs no wait.
        CloudSync::TestAccess::outbox(*m_sync).replace_queue({entry});
        QCOMPARE(read_bytes(outbox_path()), expected);
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued(), QList<OutboxEntry>{entry});
        // One pending-count status for one entry and no connected status, since nothing is sent
        // here.
        QCOMPARE(outbox_statuses(status), QStringList{text("Ожидает синхронизации: 1")});
        // The write goes through outbox.tmp, which must be gone once the file is in place.
        QVERIFY(!QFile::exists(m_dir->file(QStringLiteral("outbox.tmp"))));
    }

    // Rows cover ASCII, Cyrillic with HTML, and an emoji with quotes, newline and tab, which need
    // escaping in the sealed JSON.
    void send_text_request_decrypts_data() {
        QTest::addColumn<QString>("clip_text");
        QTest::addColumn<QString>("html");
        QTest::newRow("plain") << "hello"
                               << "";
        QTest::newRow("cyrillic with html") << text("Привет, мир") << text("<b>Привет</b>, мир");
        QTest::newRow("emoji and quotes") << text("\"😀\"\n\ttab") << "";
    }
    void send_text_request_decrypts() {
        QFETCH(QString, clip_text);
        QFETCH(QString, html);
        // A 200 reply, so the clip is not queued.
        m_cloud->respond("POST", "/v1/clips/text", 200, "{}");
        QSignalSpy status(m_sync.get(), &CloudSync::status_changed);
        m_sync->send_text(clip_text, html);
        QVERIFY(wait_for_requests("POST", "/v1/clips/text"));
        QTRY_COMPARE_WITH_TIMEOUT(outbox_statuses(status), QStringList{text("Облако подключено")},
                                  WAIT_MS);

        const test::RecordedRequest request =
            m_cloud->requests_to("POST", "/v1/clips/text").first();
        QCOMPARE(request.header("Authorization"), ("Bearer " + TOKEN).toLatin1());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // The body's key order is fixed: payload first, then nonce, with version 1 last.
        QVERIFY(request.body.startsWith("{\"encrypted_payload\": \""));
        QVERIFY(request.body.indexOf("\"encryption_nonce\"") >
                request.body.indexOf("\"encrypted_payload\""));
        QVERIFY(request.body.endsWith("\"encryption_version\": 1}"));
        // The clear text must not appear anywhere in the request body.
        QVERIFY(!request.body.contains(clip_text.toUtf8()));
        QJsonObject event = request.json();
        // decrypt_clip opens the sealed payload in place with the key for TOKEN, adding the text
        // and html fields checked below.
        decrypt_clip(TOKEN, event);
        QCOMPARE(event.value("text").toString(), clip_text);
        QCOMPARE(event.value("html").toString(), html);
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued(), QList<OutboxEntry>{});
    }

    void failed_text_is_queued_once_and_retried() {
        // 503 makes the first attempt fail, so the text goes to the outbox.
        m_cloud->respond("POST", "/v1/clips/text", 503, "{\"detail\": \"busy\"}");
        QSignalSpy status(m_sync.get(), &CloudSync::status_changed);
        QSignalSpy errors(m_sync.get(), &CloudSync::operation_error);
        const QString clip = text("Привет");
        const QString html = text("<i>Привет</i>");
        m_sync->send_text(clip, html);
        QTRY_COMPARE_WITH_TIMEOUT(outbox_statuses(status).size(), 1, WAIT_MS);
        // SHA-256 hex of "text:" followed by the text and the html; the exact file comparison
        // below shows the client derives queued text digests the same way.
        const QString digest = sha256_hex(QStringLiteral("text:") + clip + html);
        // Kept with the sealed bytes of its first attempt.
        const QJsonObject first = m_cloud->requests_to("POST", "/v1/clips/text").first().json();
        // The entry keeps the account and the very payload and nonce the first request carried.
        const QByteArray expected =
            "[{\"kind\": \"text\", \"text\": \"Привет\", \"html\": \"<i>Привет</i>\", "
            "\"digest\": \"" +
            digest.toLatin1() + "\", \"account\": \"" + account() +
            "\", \"encrypted_payload\": \"" +
            first.value("encrypted_payload").toString().toLatin1() +
            "\", \"encryption_nonce\": \"" + first.value("encryption_nonce").toString().toLatin1() +
            "\"}]";
        QCOMPARE(read_bytes(outbox_path()), expected);
        QCOMPARE(outbox_statuses(status).first(), text("Ожидает синхронизации: 1"));

        // The same clip again: the entry is already there, nothing is written.
        m_sync->send_text(clip, html);
        // The second send still posts, but the file and the status count stay as they were,
        // because the digest matches the queued entry.
        QVERIFY(wait_for_requests("POST", "/v1/clips/text", 2));
        settle();
        QCOMPARE(read_bytes(outbox_path()), expected);
        QCOMPARE(outbox_statuses(status).size(), 1);
        QCOMPARE(errors.size(), 0); // a failed text send is silent

        // A failed retry does not queue again; a successful one empties the outbox.
        m_sync->retry_outbox();
        // Third request, still 503: the entry is neither duplicated nor dropped.
        QVERIFY(wait_for_requests("POST", "/v1/clips/text", 3));
        settle();
        QCOMPARE(read_bytes(outbox_path()), expected);
        m_cloud->respond("POST", "/v1/clips/text", 200, "{}");
        m_sync->retry_outbox();
        QVERIFY(wait_for_requests("POST", "/v1/clips/text", 4));
        // A 200 empties the queue, which is written as an empty JSON array.
        QTRY_COMPARE_WITH_TIMEOUT(read_bytes(outbox_path()), QByteArray("[]"), WAIT_MS);
        QCOMPARE(outbox_statuses(status).last(), text("Облако подключено"));
        // Retries send the very bytes of the first attempt, so a server that
        // stored it while its answer was lost recognises them.
        const QList<test::RecordedRequest> posts = m_cloud->requests_to("POST", "/v1/clips/text");
        // posts[1] came from the second send_text, so only the retries are compared with the first
        // attempt.
        QCOMPARE(posts[2].body, posts[0].body);
        QCOMPARE(posts[3].body, posts[0].body);
        QJsonObject event = posts.last().json();
        decrypt_clip(TOKEN, event);
        QCOMPARE(event.value("text").toString(), clip);
    }

    // Rows: signed out drops the clip silently; signed in without a key reports one error and
    // queues the clip.
    void send_text_guards_data() {
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<bool>("key_available");
        QTest::addColumn<bool>("reports_error");
        QTest::newRow("signed out") << false << true << false;
        // Not sent, but kept: it goes out once a key can be had.
        QTest::newRow("no account key") << true << false << true;
    }
    void send_text_guards() {
        QFETCH(bool, signed_in);
        QFETCH(bool, key_available);
        QFETCH(bool, reports_error);
        if (!key_available) {
            // The stored key is gone and a new one cannot be protected.
            QVERIFY(QDir(m_dir->data_dir()).removeRecursively());
            m_protector->fail_protect = true;
        }
        // Rebuilt after the key removal so the client starts without a key.
        make_client(signed_in);
        QSignalSpy errors(m_sync.get(), &CloudSync::operation_error);
        m_sync->send_text(QStringLiteral("secret"));
        settle();
        QCOMPARE(m_cloud->count("POST", "/v1/clips/text"), 0);
        QCOMPARE(errors.size(), reports_error ? 1 : 0);
        if (reports_error)
            QVERIFY(!errors.first().at(0).toString().contains("secret"));
        const QList<OutboxEntry> queued = CloudSync::TestAccess::outbox(*m_sync).queued();
        QCOMPARE(queued.size(), signed_in ? 1 : 0);
        if (signed_in) {
            QCOMPARE(queued.first().text, QStringLiteral("secret"));
            // Queued under the signed-in account even though it could not be sealed.
            QCOMPARE(queued.first().account.toUtf8(), account());
            // Retries stay quiet while the key is still missing.
            m_sync->retry_outbox();
            settle();
            QCOMPARE(errors.size(), 1);
            QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued().size(), 1);
        }
    }

    // Queued while no key could be had: once the key is there the retry seals
    // the text and keeps the sealed form before it leaves, and a later retry
    // sends the same bytes.
    void a_text_queued_without_a_key_is_sealed_before_it_leaves() {
        // Same setup as the no-key row of send_text_guards: no stored key, and none can be made.
        QVERIFY(QDir(m_dir->data_dir()).removeRecursively());
        m_protector->fail_protect = true;
        make_client(true);
        m_sync->send_text(QStringLiteral("secret"));
        settle();
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued().size(), 1);

        // Restores the key before the retry and keeps the server failing, so the sealed form stays
        // in the queue for the checks below.
        m_protector->fail_protect = false;
        QVERIFY(save_account_key(TOKEN, account_key_text()));
        m_cloud->respond("POST", "/v1/clips/text", 503, "{}");
        m_sync->retry_outbox();
        QVERIFY(wait_for_requests("POST", "/v1/clips/text", 1));
        settle();
        const QJsonObject sent = m_cloud->requests_to("POST", "/v1/clips/text").first().json();
        const OutboxEntry sealed = CloudSync::TestAccess::outbox(*m_sync).queued().value(0);
        // The queued entry now carries the payload and nonce of the request just sent.
        QCOMPARE(sealed.encrypted_payload, sent.value("encrypted_payload").toString());
        QCOMPARE(sealed.encryption_nonce, sent.value("encryption_nonce").toString());
        m_sync->retry_outbox();
        QVERIFY(wait_for_requests("POST", "/v1/clips/text", 2));
        const QList<test::RecordedRequest> posts = m_cloud->requests_to("POST", "/v1/clips/text");
        // The second retry replays the stored bytes instead of sealing again.
        QCOMPARE(posts.last().body, posts.first().body);
    }

    // Sealed under a key the account has replaced since, a queued text is
    // sealed again: other devices only know the new key.
    void a_text_queued_before_the_key_changed_is_sealed_again() {
        // The first send fails, leaving the text queued with a payload sealed under the first key.
        m_cloud->respond("POST", "/v1/clips/text", 503, "{}");
        m_sync->send_text(QStringLiteral("secret"));
        QTRY_COMPARE_WITH_TIMEOUT(CloudSync::TestAccess::outbox(*m_sync).queued().size(), 1,
                                  WAIT_MS);
        // A second byte pattern, different from account_key_text, saved as the key for the same
        // token.
        QByteArray replaced(ACCOUNT_KEY_SIZE, Qt::Uninitialized);
        for (int i = 0; i < replaced.size(); ++i)
            replaced[i] = static_cast<char>(90 + 13 * i);
        QVERIFY(save_account_key(TOKEN, encode_account_key(replaced)));

        m_cloud->respond("POST", "/v1/clips/text", 200, "{}");
        m_sync->retry_outbox();
        QVERIFY(wait_for_requests("POST", "/v1/clips/text", 2));
        QJsonObject event = m_cloud->requests_to("POST", "/v1/clips/text").last().json();
        // The retried payload opens with the replaced key, so the text was sealed afresh rather
        // than replayed.
        decrypt_clip(TOKEN, event);
        QCOMPARE(event.value("text").toString(), QStringLiteral("secret"));
        QTRY_COMPARE_WITH_TIMEOUT(CloudSync::TestAccess::outbox(*m_sync).queued(),
                                  QList<OutboxEntry>{}, WAIT_MS);
    }

    // Rows pair the given name and category with what the multipart must carry: an empty name
    // falls back to the file's own name, quotes are stripped, a Windows path is cut to its last
    // part, and the category photo goes out as other.
    void send_file_multipart_data() {
        QTest::addColumn<QString>("original_name");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QByteArray>("sent_name");
        QTest::addColumn<QByteArray>("sent_category");
        QTest::newRow("screenshot, own name")
            << ""
            << "screenshot" << QByteArray("shot.png") << QByteArray("screenshot");
        QTest::newRow("quotes removed") << text("Отчёт \"итог\".png") << "other"
                                        << QByteArray("Отчёт итог.png") << QByteArray("other");
        QTest::newRow("windows path, other category")
            << "C:\\Users\\a\\photo.jpg"
            << "photo" << QByteArray("photo.jpg") << QByteArray("other");
    }
    void send_file_multipart() {
        QFETCH(QString, original_name);
        QFETCH(QString, category);
        QFETCH(QByteArray, sent_name);
        QFETCH(QByteArray, sent_category);
        // The length is given explicitly so the binary PNG header bytes are kept exactly: 8 header
        // bytes plus 13 text bytes make 21.
        const QByteArray content("\x89PNG\r\n\x1a\n-image-bytes-", 21);
        const QString path = make_file("shot.png", content);
        m_cloud->respond("POST", "/v1/clips/file", 200, "{}");
        // Arguments follow the call shape used throughout: path, a flag, an empty digest, the
        // original name and the category.
        m_sync->send_file(path, true, {}, original_name, category);
        QVERIFY(wait_for_requests("POST", "/v1/clips/file"));
        // The storage figures are refreshed after the upload.
        QVERIFY(wait_for_requests("GET", "/v1/account/limits"));

        const test::RecordedRequest request =
            m_cloud->requests_to("POST", "/v1/clips/file").first();
        QCOMPARE(request.header("Authorization"), ("Bearer " + TOKEN).toLatin1());
        const QList<Part> parts = multipart_parts(request);
        // Two parts in order: the file, then the category field.
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts.at(0).headers,
                 "Content-Disposition: form-data; name=\"file\"; filename=\"" + sent_name + "\"");
        QCOMPARE(parts.at(0).body, content);
        QCOMPARE(parts.at(1).headers,
                 QByteArray("Content-Disposition: form-data; name=\"category\""));
        QCOMPARE(parts.at(1).body, sent_category);
    }

    void failed_file_is_reported_queued_and_retried() {
        const QString path = make_file("shot.png", "image");
        // A 500 reply with a detail field; the client reports that detail as the error text.
        m_cloud->respond("POST", "/v1/clips/file", 500,
                         text("{\"detail\": \"Хранилище занято\"}").toUtf8());
        QSignalSpy errors(m_sync.get(), &CloudSync::operation_error);
        m_sync->send_file(path, true, {}, text("Снимок.png"), "screenshot");
        QVERIFY(errors.wait(WAIT_MS));
        QCOMPARE(errors.first().at(0).toString(), text("Хранилище занято"));
        // File entries keep the path, a digest of "file:" plus the path, the name, the category
        // and the account, but no sealed fields, unlike texts.
        const QByteArray expected = "[{\"kind\": \"file\", \"path\": \"" + path.toUtf8() +
                                    "\", \"digest\": \"" +
                                    sha256_hex(QStringLiteral("file:") + path).toLatin1() +
                                    "\", \"original_name\": \"Снимок.png\", \"category\": "
                                    "\"screenshot\", \"account\": \"" +
                                    account() + "\"}]";
        QTRY_COMPARE_WITH_TIMEOUT(read_bytes(outbox_path()), expected, WAIT_MS);

        m_cloud->respond("POST", "/v1/clips/file", 200, "{}");
        m_sync->retry_outbox();
        QVERIFY(wait_for_requests("POST", "/v1/clips/file", 2));
        QTRY_COMPARE_WITH_TIMEOUT(read_bytes(outbox_path()), QByteArray("[]"), WAIT_MS);
        const QList<Part> parts =
            multipart_parts(m_cloud->requests_to("POST", "/v1/clips/file").last());
        QCOMPARE(parts.size(), 2);
        // The retry still names the file by the original name stored in the entry.
        QVERIFY(parts.at(0).headers.endsWith(text("filename=\"Снимок.png\"").toUtf8()));
        QCOMPARE(parts.at(1).body, QByteArray("screenshot"));
    }

    // Rows: 200 succeeds, 413 fails and drops the entry, 503 fails and leaves it queued.
    void attachment_reply_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("stays_queued");
        QTest::newRow("accepted") << 200 << true << false;
        QTest::newRow("too large for the server") << 413 << false << false;
        QTest::newRow("service unavailable") << 503 << false << true;
    }
    void attachment_reply() {
        QFETCH(int, status);
        QFETCH(bool, success);
        QFETCH(bool, stays_queued);
        // 3000 bytes give the upload a body of some size, so progress is reported.
        const QByteArray content(3000, 'a');
        const QString path = make_file("report.pdf", content);
        const QString digest = sha256_hex(QStringLiteral("attachment:") + path);
        // Queued beforehand with the attachment digest formula; the send must recognise this entry
        // and not add a second one.
        CloudSync::TestAccess::outbox(*m_sync).queue(OutboxEntry::attachment_entry(path, digest));
        const QByteArray event =
            "{\"id\": \"c-1\", \"kind\": \"attachment\", \"file_name\": \"f/1\"}";
        // On success the reply is the created clip, which comes back through attachment_received;
        // on failure its detail becomes the error text.
        m_cloud->respond("POST", "/v1/clips/attachment", status,
                         success ? event : QByteArray("{\"detail\": \"refused\"}"));

        QSignalSpy progress(m_sync.get(), &CloudSync::attachment_upload_progress);
        QSignalSpy finished(m_sync.get(), &CloudSync::attachment_upload_finished);
        QSignalSpy received(m_sync.get(), &CloudSync::attachment_received);
        QSignalSpy errors(m_sync.get(), &CloudSync::operation_error);
        m_sync->send_attachment(path, true, {}, text("Отчёт.pdf"));
        QVERIFY(finished.wait(WAIT_MS));

        // Upload progress and results are keyed by the file's canonical path.
        const QString upload_id = QFileInfo(path).canonicalFilePath();
        QCOMPARE(finished.first().at(0).toString(), upload_id);
        QCOMPARE(finished.first().at(1).toBool(), success);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toString(), upload_id);
        // The last report is complete: sent equals total.
        QCOMPARE(progress.last().at(1).toLongLong(), progress.last().at(2).toLongLong());
        // The total counts the whole multipart body, so it exceeds the file size.
        QVERIFY(progress.last().at(2).toLongLong() > content.size());
        // The network layer's closing (0, 0) report would reset the card's bar.
        for (const QList<QVariant>& report : progress)
            QVERIFY(report.at(2).toLongLong() > 0);
        QCOMPARE(received.size(), success ? 1 : 0);
        if (success)
            QCOMPARE(received.first().at(0).toMap().value("id").toString(), QStringLiteral("c-1"));
        QCOMPARE(errors.size(), success ? 0 : 1);
        if (!success)
            QCOMPARE(errors.first().at(0).toString(), QStringLiteral("refused"));
        // Never queued twice: the pre-queued entry carries the same digest.
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued(),
                 stays_queued ? QList<OutboxEntry>{OutboxEntry::attachment_entry(path, digest)}
                              : QList<OutboxEntry>{});
        // The storage limits are fetched again whatever the reply status was.
        QVERIFY(wait_for_requests("GET", "/v1/account/limits"));

        const QList<Part> parts =
            multipart_parts(m_cloud->requests_to("POST", "/v1/clips/attachment").first());
        // Attachments go as a single file part with no category field.
        QCOMPARE(parts.size(), 1);
        QCOMPARE(
            parts.at(0).headers,
            text("Content-Disposition: form-data; name=\"file\"; filename=\"Отчёт.pdf\"").toUtf8());
        QCOMPARE(parts.at(0).body, content);
    }

    void upload_to_refused_address_is_queued() {
        // Plain http to another machine is refused before anything is sent.
        m_settings->cloud_url = QStringLiteral("http://192.0.2.1:9");
        const QString path = make_file("shot.png", "image");
        QSignalSpy errors(m_sync.get(), &CloudSync::operation_error);
        m_sync->send_file(path, true, {}, {}, "screenshot");
        // The refused address reports the https requirement as the error.
        QVERIFY(errors.wait(WAIT_MS));
        QCOMPARE(errors.first().at(0).toString(),
                 text("Адрес облачного сервиса должен начинаться с https://"));
        QTRY_COMPARE_WITH_TIMEOUT(CloudSync::TestAccess::outbox(*m_sync).queued().size(), 1,
                                  WAIT_MS);
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued().first().kind,
                 QStringLiteral("file"));
        // Nothing reaches the fake server, yet the file is queued for later.
        QCOMPARE(m_cloud->requests().size(), 0);
    }

    void attachment_size_limit_data() {
        QTest::addColumn<qint64>("limit"); // 0: the program's own limit
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("sent");
        // Rows: a size equal to the limit goes out and one byte over does not; the last row checks
        // the built-in limit of 104857600 bytes, with 0 leaving the limit at its default.
        QTest::newRow("exactly the limit") << qint64(16) << qint64(16) << true;
        QTest::newRow("one byte over") << qint64(16) << qint64(17) << false;
        QTest::newRow("100 MiB + 1, sparse") << qint64(0) << qint64(104857601) << false;
    }
    void attachment_size_limit() {
        QFETCH(qint64, limit);
        QFETCH(qint64, size);
        QFETCH(bool, sent);
        // The default limit equals MAX_ATTACHMENT_SIZE before any change.
        QCOMPARE(m_sync->attachment_size_limit(), qint64(104857600));
        QCOMPARE(MAX_ATTACHMENT_SIZE, 104857600LL);
        if (limit > 0)
            m_sync->set_attachment_size_limit(limit);
        const QString path = m_dir->root() + QStringLiteral("/data.bin");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size)); // sparse: no real 100 MiB on the disk
        }
        const QString digest = sha256_hex(QStringLiteral("attachment:") + path);
        CloudSync::TestAccess::outbox(*m_sync).queue(OutboxEntry::attachment_entry(path, digest));
        m_cloud->respond("POST", "/v1/clips/attachment", 200, "{}");
        QSignalSpy finished(m_sync.get(), &CloudSync::attachment_upload_finished);
        QSignalSpy errors(m_sync.get(), &CloudSync::operation_error);
        // Sent with the digest of the queued entry, so that entry is the one sent or dropped.
        m_sync->send_attachment(path, true, digest);
        if (sent) {
            QVERIFY(finished.wait(WAIT_MS));
            QCOMPARE(finished.first().at(1).toBool(), true);
            // The single part carries exactly the file's bytes, so the limit is compared with the
            // file size, not with the multipart body size.
            QCOMPARE(multipart_parts(m_cloud->requests_to("POST", "/v1/clips/attachment").first())
                         .at(0)
                         .body.size(),
                     size);
        } else {
            // Over the limit nothing is posted, and neither a finished nor an error signal comes.
            settle();
            QCOMPARE(m_cloud->count("POST", "/v1/clips/attachment"), 0);
            QCOMPARE(finished.size(), 0);
            QCOMPARE(errors.size(), 0);
        }
        // Sent or refused for its size, the queued entry is gone.
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued(), QList<OutboxEntry>{});
    }

    void attachment_failures_data() {
        QTest::addColumn<bool>("file_exists");
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("finished_count");
        // Rows: a missing file reports an open error and no finished signal; signed out reports no
        // error but a failed finished signal.
        QTest::newRow("missing file") << false << true << text("Не удалось открыть файл") << 0;
        QTest::newRow("signed out") << true << false << QString() << 1;
    }
    void attachment_failures() {
        QFETCH(bool, file_exists);
        QFETCH(bool, signed_in);
        QFETCH(QString, error);
        QFETCH(int, finished_count);
        make_client(signed_in);
        const QString path =
            file_exists ? make_file("a.txt", "a") : m_dir->root() + QStringLiteral("/missing.txt");
        QSignalSpy finished(m_sync.get(), &CloudSync::attachment_upload_finished);
        QSignalSpy errors(m_sync.get(), &CloudSync::operation_error);
        m_sync->send_attachment(path);
        settle();
        QCOMPARE(m_cloud->count("POST", "/v1/clips/attachment"), 0);
        QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
        if (!error.isEmpty())
            QCOMPARE(errors.first().at(0).toString(), error);
        QCOMPARE(finished.size(), finished_count);
        if (finished_count > 0) {
            // Even signed out, the upload is named by its canonical path and marked failed.
            QCOMPARE(finished.first().at(0).toString(), QFileInfo(path).canonicalFilePath());
            QCOMPARE(finished.first().at(1).toBool(), false);
        }
        // Neither case queues anything, so the outbox file is never written.
        QVERIFY(!QFile::exists(outbox_path()));
    }

    void dead_entries_never_block_the_outbox_data() {
        QTest::addColumn<int>("refusal");
        // 0: the files are gone; otherwise the server refuses them with this status.
        QTest::newRow("files gone") << 0;
        QTest::newRow("refused as too large") << 413;
        QTest::newRow("refused as malformed") << 400;
    }
    void dead_entries_never_block_the_outbox() {
        QFETCH(int, refusal);
        // Three file entries that cannot go out, then a text that can, with the distinct digests
        // g0 to g2 and t1.
        QList<OutboxEntry> entries;
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("dead-%1.png").arg(i);
            // With no refusal status the files are never created; otherwise they exist and the
            // server refuses them.
            const QString path =
                refusal == 0 ? m_dir->root() + QLatin1Char('/') + name : make_file(name, "png");
            entries.append(
                OutboxEntry::file_entry(path, QStringLiteral("g%1").arg(i), name, "screenshot"));
        }
        entries.append(OutboxEntry::text_entry(QStringLiteral("later"), {}, "t1"));
        CloudSync::TestAccess::outbox(*m_sync).replace_queue(entries);
        m_cloud->respond("POST", "/v1/clips/text", 200, "{}");
        if (refusal != 0)
            m_cloud->respond("POST", "/v1/clips/file", refusal, "{\"detail\": \"refused\"}");
        QSignalSpy errors(m_sync.get(), &CloudSync::operation_error);

        // Two retries before waiting give the text its turn even if the first tick is spent on the
        // dead entries.
        m_sync->retry_outbox();
        settle();
        m_sync->retry_outbox();
        QVERIFY(wait_for_requests("POST", "/v1/clips/text"));
        QTRY_COMPARE_WITH_TIMEOUT(CloudSync::TestAccess::outbox(*m_sync).queued(),
                                  QList<OutboxEntry>{}, WAIT_MS);
        // Each dead entry is sent at most once and said once; later ticks are quiet.
        QVERIFY(m_cloud->count("POST", "/v1/clips/file") <= 3);
        // One error per dead entry, each emitted once.
        QCOMPARE(errors.size(), 3);
        m_sync->retry_outbox();
        settle();
        QCOMPARE(errors.size(), 3);
        QVERIFY(m_cloud->count("POST", "/v1/clips/file") <= 3);
    }

    void entries_wait_for_their_own_account() {
        // Same server, another user: 7 instead of 42.
        const QString other_account = QStringLiteral("7@") + m_settings->cloud_url;
        OutboxEntry foreign = OutboxEntry::text_entry(QStringLiteral("theirs"), {}, "t-other");
        foreign.account = other_account;
        OutboxEntry own = OutboxEntry::text_entry(QStringLiteral("mine"), {}, "t-own");
        own.account = QString::fromUtf8(account());
        // Older files name no account: the signed-in one takes them.
        const OutboxEntry legacy = OutboxEntry::text_entry(QStringLiteral("old"), {}, "t-old");
        // Queue order: the foreign entry first, then the own one, then the legacy entry with no
        // account.
        CloudSync::TestAccess::outbox(*m_sync).replace_queue({foreign, own, legacy});
        m_cloud->respond("POST", "/v1/clips/text", 200, "{}");

        m_sync->retry_outbox();
        // Exactly two posts, for the own and the legacy entry; the foreign one is skipped but
        // kept.
        QVERIFY(wait_for_requests("POST", "/v1/clips/text", 2));
        QTRY_COMPARE_WITH_TIMEOUT(CloudSync::TestAccess::outbox(*m_sync).queued(),
                                  QList<OutboxEntry>{foreign}, WAIT_MS);
        m_sync->retry_outbox();
        settle();
        // A later retry still leaves the foreign entry alone.
        QCOMPARE(m_cloud->count("POST", "/v1/clips/text"), 2);
        for (const test::RecordedRequest& request :
             m_cloud->requests_to("POST", "/v1/clips/text")) {
            QJsonObject event = request.json();
            decrypt_clip(TOKEN, event);
            // Every sent payload opens with TOKEN's key, and none of them is the foreign text.
            QVERIFY(event.value("text").toString() != QStringLiteral("theirs"));
        }
    }

    // Queued under a token that names no user, an entry is not taken by the
    // account signed in next.
    void an_entry_of_a_token_without_a_user_waits_for_that_token() {
        // A token with a device but no user field; the client is not rebuilt, as it reads the
        // token from settings.
        m_settings->cloud_token = test::make_token("{\"d\":\"dev-7\"}");
        m_sync->send_text(QStringLiteral("чей-то текст"));
        QTRY_COMPARE_WITH_TIMEOUT(CloudSync::TestAccess::outbox(*m_sync).queued().size(), 1,
                                  WAIT_MS);
        // The entry is still tied to an account, so the next user cannot claim it the way it
        // claims entries without one.
        QVERIFY(!CloudSync::TestAccess::outbox(*m_sync).queued().first().account.isEmpty());
        m_cloud->respond("POST", "/v1/clips/text", 200, "{}");
        m_settings->cloud_token = TOKEN;
        m_sync->retry_outbox();
        settle();
        // Signed in as user 42, the entry is neither sent nor removed.
        QCOMPARE(m_cloud->count("POST", "/v1/clips/text"), 0);
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued().size(), 1);
    }

    // A file that is there but cannot be read takes no turn from the entries
    // behind it, and its retries stay quiet.
    void an_unreadable_file_does_not_stall_the_outbox() {
        // Clearing every permission makes the file unreadable for an ordinary user.
        QString path = make_file("locked.bin", "locked");
        QFile::setPermissions(path, QFileDevice::Permissions());
        // If reads still succeed after the permissions are cleared, another path is tried.
        if (QFile probe(path); probe.open(QIODevice::ReadOnly))
            path = QStringLiteral("/proc/sys/vm/drop_caches"); // unreadable even for root
        // The test needs an existing regular file that cannot be opened; without one it is
        // skipped.
        if (QFile probe(path); !QFileInfo(path).isFile() || probe.open(QIODevice::ReadOnly))
            QSKIP("no unreadable file on this system");
        QList<OutboxEntry> entries;
        // Two attachments and a file entry on the unreadable path, then a text behind them.
        entries << OutboxEntry::attachment_entry(path, "u0")
                << OutboxEntry::attachment_entry(path, "u1")
                << OutboxEntry::file_entry(path, "u2", "locked.png", "other")
                << OutboxEntry::text_entry(QStringLiteral("behind them"), {}, "t1");
        CloudSync::TestAccess::outbox(*m_sync).replace_queue(entries);
        m_cloud->respond("POST", "/v1/clips/text", 200, "{}");
        QSignalSpy errors(m_sync.get(), &CloudSync::operation_error);
        m_sync->retry_outbox();
        QVERIFY(wait_for_requests("POST", "/v1/clips/text"));
        m_sync->retry_outbox();
        settle();
        // The unreadable entries produce no errors and no posts on either tick.
        QCOMPARE(errors.size(), 0);
        QCOMPARE(m_cloud->count("POST", "/v1/clips/attachment"), 0);
        QCOMPARE(m_cloud->count("POST", "/v1/clips/file"), 0);
        // The three unreadable entries stay queued in their order; only the text is gone.
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued(), entries.mid(0, 3));
    }

    // A server storing a fully sent file is working, not silent; a request
    // that gets no answer at all still ends, also one with a small body.
    void waiting_for_a_stored_upload_is_not_a_stall_data() {
        // Rows: a complete attachment upload, a plain GET of the limits, and a short text POST.
        QTest::addColumn<QString>("request");
        QTest::newRow("upload fully sent") << "upload";
        QTest::newRow("plain request") << "plain";
        QTest::newRow("request with a body") << "text";
    }
    void waiting_for_a_stored_upload_is_not_a_stall() {
        QFETCH(QString, request);
        // The first value acts as the stall limit in ms; the 1000 ms hold below spans about three
        // of them.
        m_sync->transport().set_timeouts(300, 60000);
        const QString path = make_file("stored.bin", QByteArray(5000, 's'));
        m_cloud->respond("POST", "/v1/clips/attachment", 200, "{\"id\": \"1\"}");
        m_cloud->respond("POST", "/v1/clips/text", 200, "{\"id\": \"2\"}");
        m_cloud->respond("GET", "/v1/account/limits", 200, "{}");
        QSignalSpy finished(m_sync.get(), &CloudSync::attachment_upload_finished);
        QSignalSpy limits(m_sync.get(), &CloudSync::limits_received);
        QSignalSpy sent(m_sync.get(), &CloudSync::text_sent);
        // The fake server takes requests in but keeps their replies until released.
        m_cloud->hold_replies(true);
        if (request == "upload")
            m_sync->send_attachment(path);
        else if (request == "text")
            m_sync->send_text(QStringLiteral("короткий текст"));
        else
            m_sync->fetch_limits();
        // Waits until the single request is held, so the hold below starts with the request fully
        // sent.
        QVERIFY(QTest::qWaitFor([&] { return m_cloud->held_replies() == 1; }, WAIT_MS));
        QTest::qWait(1000); // three stall limits
        m_cloud->hold_replies(false);
        if (request == "upload") {
            // The upload was fully sent, so the client waits for the reply, and the attachment
            // succeeds and leaves the queue.
            QVERIFY(finished.wait(WAIT_MS));
            QCOMPARE(finished.first().at(1).toBool(), true);
            QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued(), QList<OutboxEntry>{});
        } else if (request == "text") {
            // Given up on: it waits in the outbox for the next try.
            QTRY_COMPARE_WITH_TIMEOUT(CloudSync::TestAccess::outbox(*m_sync).queued().size(), 1,
                                      WAIT_MS);
            settle();
            QCOMPARE(sent.size(), 0);
        } else {
            settle();
            // The limits request also ends without a limits_received signal.
            QCOMPARE(limits.size(), 0);
        }
    }

    // After a sign-out or an account switch nothing of the old account is
    // handed on, and a download that waited its turn does not go out with
    // the new account's token.
    void nothing_of_the_previous_account_is_applied_data() {
        // Rows: a held thumbnail reply, a held attachment reply, a held text reply, and a
        // thumbnail download waiting behind MAX_PARALLEL_DOWNLOADS held ones.
        QTest::addColumn<QString>("what");
        QTest::newRow("preview") << "preview";
        QTest::newRow("attachment reply") << "attachment";
        QTest::newRow("text reply") << "text";
        QTest::newRow("waiting download") << "waiting";
    }
    void nothing_of_the_previous_account_is_applied() {
        QFETCH(QString, what);
        // Replies for MAX_PARALLEL_DOWNLOADS + 1 thumbnails, one more than run at once.
        for (int i = 0; i <= CloudSync::MAX_PARALLEL_DOWNLOADS; ++i)
            m_cloud->respond("GET", QStringLiteral("/v1/files/u42/p%1.png/thumbnail").arg(i), 200,
                             "bytes", "image/png");
        const QByteArray clip = "{\"id\": 9, \"kind\": \"attachment\", \"file_name\": \"u42/a\"}";
        m_cloud->respond("POST", "/v1/clips/attachment", 200, clip);
        m_cloud->respond("POST", "/v1/clips/text", 200, "{\"id\": 10, \"kind\": \"text\"}");
        QSignalSpy previews(m_sync.get(), &CloudSync::thumbnail_received);
        QSignalSpy attachments(m_sync.get(), &CloudSync::attachment_received);
        QSignalSpy texts(m_sync.get(), &CloudSync::text_sent);
        m_cloud->hold_replies(true);
        int held = 1;
        if (what == "preview" || what == "waiting") {
            // For the waiting row, MAX_PARALLEL_DOWNLOADS downloads are held and one more is
            // started, which must wait its turn.
            held = what == "preview" ? 1 : CloudSync::MAX_PARALLEL_DOWNLOADS;
            for (int i = 0; i < held + (what == "waiting" ? 1 : 0); ++i)
                m_sync->download_thumbnail(QStringLiteral("u42/p%1.png").arg(i), "Ноутбук", {});
        } else if (what == "attachment") {
            m_sync->send_attachment(make_file("a.bin", "12345"));
        } else {
            m_sync->send_text(QStringLiteral("текст"));
        }
        // All expected requests are held before the account changes.
        QVERIFY(QTest::qWaitFor([&] { return m_cloud->held_replies() == held; }, WAIT_MS));
        const QString other = test::make_token("{\"u\":43,\"d\":\"dev-8\"}");
        // Switches to user 43 without rebuilding the client, while the replies for user 42 are
        // still pending.
        m_settings->cloud_token = other;
        m_cloud->hold_replies(false);
        settle();
        // None of the released replies is handed on after the switch.
        QCOMPARE(previews.size(), 0);
        QCOMPARE(attachments.size(), 0);
        QCOMPARE(texts.size(), 0);
        for (const test::RecordedRequest& request : m_cloud->requests())
            if (request.path.startsWith("/v1/files/"))
                QVERIFY(!request.header("Authorization").contains(other.toLatin1()));
    }

    void an_entry_in_flight_is_not_sent_again() {
        // The server holds the reply back, as while a large file is stored.
        const QString path = make_file("slow.bin", QByteArray(5000, 's'));
        const QString digest = sha256_hex(QStringLiteral("attachment:") + path);
        CloudSync::TestAccess::outbox(*m_sync).replace_queue(
            {OutboxEntry::attachment_entry(path, digest)});
        m_cloud->respond("POST", "/v1/clips/attachment", 503, "{}");
        m_cloud->hold_replies(true);
        m_sync->retry_outbox();
        QVERIFY(QTest::qWaitFor([&] { return m_cloud->held_replies() == 1; }, WAIT_MS));
        // A retry tick and a direct send of the same file while the first request is held.
        m_sync->retry_outbox();
        m_sync->send_attachment(path, true);
        settle();
        // Still one held request: neither call started a second upload.
        QCOMPARE(m_cloud->held_replies(), 1);
        m_cloud->hold_replies(false);
        QVERIFY(wait_for_requests("POST", "/v1/clips/attachment", 1));
        // Answered: the next tick may send it again.
        QTest::qWait(100);
        m_sync->retry_outbox();
        // The answered entry stayed queued, so this retry posts it again.
        QVERIFY(wait_for_requests("POST", "/v1/clips/attachment", 2));
    }

    void retry_sends_each_kind_with_its_digest() {
        // A 3-byte image, a 40-byte attachment and a 2-byte attachment, checked against the limit
        // set below.
        const QString image = make_file("img.png", "png");
        const QString attachment = make_file("big.zip", QByteArray(40, 'z'));
        const QString small = make_file("small.txt", "ok");
        CloudSync::TestAccess::outbox(*m_sync).replace_queue({
            OutboxEntry::text_entry(text("Текст"), QStringLiteral("<p>x</p>"), "digest-text"),
            OutboxEntry::file_entry(image, "digest-image", QStringLiteral("Скрин.png"), QString()),
            // Grown over the limit since it was queued: dropped at the retry.
            OutboxEntry::attachment_entry(attachment, "digest-big"),
            OutboxEntry::attachment_entry(small, "digest-small"),
        });
        // The 30-byte limit is set after queuing: big.zip at 40 bytes is over it, small.txt at 2
        // bytes is under.
        m_sync->set_attachment_size_limit(30);
        m_cloud->respond("POST", "/v1/clips/text", 200, "{}");
        m_cloud->respond("POST", "/v1/clips/file", 200, "{}");
        m_cloud->respond("POST", "/v1/clips/attachment", 200, "{}");

        m_sync->retry_outbox();
        // The first tick sends the text and the image and drops the oversized attachment, but does
        // not reach the small one.
        QVERIFY(wait_for_requests("POST", "/v1/clips/text"));
        QVERIFY(wait_for_requests("POST", "/v1/clips/file"));
        QTRY_COMPARE_WITH_TIMEOUT(
            CloudSync::TestAccess::outbox(*m_sync).queued(),
            QList<OutboxEntry>{OutboxEntry::attachment_entry(small, "digest-small")}, WAIT_MS);
        // No attachment posted yet; dropping big.zip made no request.
        QCOMPARE(m_cloud->count("POST", "/v1/clips/attachment"), 0);
        const QList<Part> parts =
            multipart_parts(m_cloud->requests_to("POST", "/v1/clips/file").first());
        QCOMPARE(parts.size(), 2);
        QVERIFY(parts.at(0).headers.endsWith(text("filename=\"Скрин.png\"").toUtf8()));
        // The image entry was queued with an empty category, which goes out as other.
        QCOMPARE(parts.at(1).body, QByteArray("other"));

        // The next tick reaches the entry behind them.
        m_sync->retry_outbox();
        QVERIFY(wait_for_requests("POST", "/v1/clips/attachment"));
        QTRY_COMPARE_WITH_TIMEOUT(read_bytes(outbox_path()), QByteArray("[]"), WAIT_MS);
    }

    void retry_waits_for_sign_in() {
        // Queued by the signed-in client, so the entry is written to outbox.json.
        CloudSync::TestAccess::outbox(*m_sync).replace_queue(
            {OutboxEntry::text_entry(QStringLiteral("x"), {}, "t1")});
        // The signed-out client starts from that file and still holds the entry.
        make_client(false);
        m_sync->retry_outbox();
        settle();
        // No request of any kind while signed out, and the entry is kept.
        QCOMPARE(m_cloud->requests().size(), 0);
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued().size(), 1);
    }

    void timer_drives_retries() {
        // The retry timer is found among the client's children by its object name.
        auto* timer = m_sync->findChild<QTimer*>(QStringLiteral("outboxTimer"));
        QVERIFY(timer != nullptr);
        QVERIFY(timer->isActive());
        QVERIFY(!timer->isSingleShot());
        // 15 seconds between ticks by default.
        QCOMPARE(m_sync->outbox_retry_interval_ms(), 15000);
        CloudSync::TestAccess::outbox(*m_sync).replace_queue(
            {OutboxEntry::text_entry(QStringLiteral("x"), {}, "t1")});
        m_cloud->respond("POST", "/v1/clips/text", 200, "{}");
        // Shortened so the test does not wait a full interval.
        timer->setInterval(20);
        // Ticks may overlap a reply in flight, so more than one request is fine.
        QTRY_VERIFY_WITH_TIMEOUT(m_cloud->count("POST", "/v1/clips/text") >= 1, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(CloudSync::TestAccess::outbox(*m_sync).queued(),
                                  QList<OutboxEntry>{}, WAIT_MS);
    }

    void damaged_outbox_is_set_aside() {
        QVERIFY(QDir().mkpath(m_dir->data_dir()));
        // Truncated JSON that cannot be parsed.
        const QByteArray damaged = "[{\"kind\": \"text\", \"text\": \"half";
        QVERIFY(write_bytes(outbox_path(), damaged));
        // A file that cannot be parsed loads as an empty queue.
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued(), QList<OutboxEntry>{});
        m_sync->retry_outbox();
        settle();
        // Neither loading nor a retry rewrites or moves the damaged file.
        QCOMPARE(read_bytes(outbox_path()), damaged); // reading alone changes nothing

        // The 503 sends the new text to the queue, which is the first write.
        m_cloud->respond("POST", "/v1/clips/text", 503, "{}");
        m_sync->send_text(QStringLiteral("new"));
        QTRY_COMPARE_WITH_TIMEOUT(CloudSync::TestAccess::outbox(*m_sync).queued().size(), 1,
                                  WAIT_MS);
        const QStringList aside =
            QDir(m_dir->data_dir()).entryList({QStringLiteral("outbox.json.bad-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(read_bytes(m_dir->file(aside.first())), damaged);
        // The damaged content is not merged in; the new queue holds only the new text.
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued().first().text,
                 QStringLiteral("new"));
    }

    void failed_write_keeps_entries() {
        // A folder where the temporary file goes makes every write fail.
        const QString blocker = m_dir->file(QStringLiteral("outbox.tmp"));
        QVERIFY(QDir().mkpath(blocker));
        QSignalSpy status(m_sync.get(), &CloudSync::status_changed);
        QSignalSpy failed(m_sync.get(), &CloudSync::outbox_save_failed);
        QSignalSpy saved(m_sync.get(), &CloudSync::outbox_saved);
        const OutboxEntry first = OutboxEntry::text_entry(QStringLiteral("one"), {}, "d1");
        const OutboxEntry second = OutboxEntry::text_entry(QStringLiteral("two"), {}, "d2");
        // first is queued twice; the second time it is a duplicate by digest and changes nothing.
        CloudSync::TestAccess::outbox(*m_sync).queue(first);
        CloudSync::TestAccess::outbox(*m_sync).queue(second);
        CloudSync::TestAccess::outbox(*m_sync).queue(first);
        // No file was written, yet the entries are held in memory.
        QVERIFY(!QFile::exists(outbox_path()));
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued(),
                 (QList<OutboxEntry>{first, second}));
        // One status per added entry; the duplicate adds none.
        QCOMPARE(outbox_statuses(status),
                 (QStringList{text("Ожидает синхронизации: 1"), text("Ожидает синхронизации: 2")}));
        // One failure signal per failed write, with a non-empty message; the duplicate made no
        // write attempt.
        QCOMPARE(failed.size(), 2);
        QVERIFY(!failed.first().first().toString().isEmpty());

        QVERIFY(QDir(blocker).removeRecursively());
        const OutboxEntry third = OutboxEntry::text_entry(QStringLiteral("three"), {}, "d3");
        CloudSync::TestAccess::outbox(*m_sync).queue(third);
        // The first write after the disk recovers saves all three held entries, read back here
        // with parse_outbox.
        QCOMPARE(parse_outbox(read_bytes(outbox_path())),
                 std::optional<QList<OutboxEntry>>(QList<OutboxEntry>{first, second, third}));
        QCOMPARE(saved.size(), 1);
    }

    void retry_writes_entries_kept_in_memory() {
        // Nothing new arrives after the disk came back: the retry tick writes them.
        make_client(false);
        const QString blocker = m_dir->file(QStringLiteral("outbox.tmp"));
        QVERIFY(QDir().mkpath(blocker));
        QSignalSpy saved(m_sync.get(), &CloudSync::outbox_saved);
        const OutboxEntry entry = OutboxEntry::text_entry(QStringLiteral("one"), {}, "d1");
        CloudSync::TestAccess::outbox(*m_sync).queue(entry);
        QVERIFY(!QFile::exists(outbox_path()));
        QVERIFY(QDir(blocker).removeRecursively());
        m_sync->retry_outbox();
        // The retry writes at once: saved is counted without any wait.
        QCOMPARE(saved.size(), 1);
        QCOMPARE(parse_outbox(read_bytes(outbox_path())),
                 std::optional<QList<OutboxEntry>>(QList<OutboxEntry>{entry}));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestCloudOutbox)
#include "test_cloud_outbox.moc"
