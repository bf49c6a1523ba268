/*
 * Exercises CloudSync against a local fake cloud server: sign-in and registration, password and
 * device requests, pairing, account limits and key exchange, downloads of server files, realtime
 * socket events, and reconnecting. Before each slot, init() builds a fresh data directory, fake
 * secret protector, fake cloud and Settings, and cleanup() destroys them in reverse order. Most
 * slots script the fake's replies with respond(), call one CloudSync method, wait on a QSignalSpy
 * for the outcome, then inspect the requests the fake recorded. Data-driven slots pair a `_data`
 * table with a body that QFETCHes the columns, and the download slots share one enum and two
 * dispatch helpers so each download entry point runs the same cases. Socket slots open a
 * connection through open_socket() and send a marker clip to learn when an earlier message has
 * been handled.
 */
#include "cloud/cloud_sync.h"

#include "cloud/account_key.h"
#include "cloud/clip_crypto.h"
#include "cloud/cloud_socket.h"
#include "config/constants.h"
#include "config/secret_protection.h"
#include "config/settings.h"

#include "support/cloud_test_access.h"
#include "support/fake_cloud.h"
#include "support/fake_secret_protector.h"
#include "support/tcp_relay.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

using namespace quillora;

namespace {

// Upper bound in milliseconds for every asynchronous wait: long enough for a slow machine, short
// enough that a broken expectation fails the slot instead of hanging the run.
constexpr int WAIT_MS = 10000;

// Both tokens carry user 42. Since device ids are read from the payload's "d" member, TOKEN gives
// device id "dev-7" (which several slots assert) and OLD_TOKEN gives "old-1", standing for an
// earlier sign-in that failed attempts must leave intact.
const QString TOKEN = test::make_token("{\"u\":42,\"d\":\"dev-7\"}");
const QString OLD_TOKEN = test::make_token("{\"u\":42,\"d\":\"old-1\"}");

// Deterministic account key of ACCOUNT_KEY_SIZE bytes: byte i is seed + 29 * i, wrapped to char,
// so seed 3 starts 3, 32, 61, 90 and different seeds give different keys. Tests use seeds to tell
// which key was stored or used for encryption.
QByteArray sample_key(char seed) {
    QByteArray key(ACCOUNT_KEY_SIZE, Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(seed + 29 * i);
    return key;
}

// The text form of sample_key(seed), as the server sends it and as stored_key() returns it, so
// both sides of a comparison use one encoding.
QString sample_key_text(char seed) {
    return encode_account_key(sample_key(seed));
}

// The stored key of the token's user in text form; empty when there is none.
QString stored_key(const QString& token) {
    // An absent key becomes an empty QString, so a comparison with an expected key text fails
    // visibly instead of dereferencing an empty optional.
    const std::optional<QByteArray> key = account_key(token, false);
    return key ? encode_account_key(*key) : QString();
}

// Compact serialisation for scripted reply bodies; request bodies that the tests check byte for
// byte are written out by hand instead.
QByteArray json_bytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds a QString from a UTF-8 literal, used for the Cyrillic user-facing messages and names
// compared throughout.
QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// One value per download entry point of CloudSync. start_download() and success_spy() switch on
// it, and data tables store it as int, casting back with static_cast.
enum class Download {
    File,
    Thumbnail,
    OriginalForCopy,
    OriginalForSave,
    AttachmentForSave,
    AttachmentForCopy,
    OriginalForMultiCopy,
};

// A keyring that answers only when the test lets it: a read on a worker
// thread waits (an unlock prompt is open), one on the GUI thread is noted
// and answered at once, so that the test fails instead of hanging.
class LateKeyring : public test::FakeSecretProtector {
public:
    // On the GUI thread the call is only flagged and falls through at once; on any other thread it
    // blocks on m_answer until the test calls answer(). Either way the base class result is
    // returned unchanged, and answered is set only after that call returns, so a test polling
    // answered knows the read has completed.
    std::optional<QByteArray> unprotect(const QByteArray& blob, quint32& error) override {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            asked_on_gui_thread = true;
        } else {
            asked = true;
            // Blocks this worker thread until answer() releases a permit.
            m_answer.acquire();
        }
        std::optional<QByteArray> result = FakeSecretProtector::unprotect(blob, error);
        answered = true;
        return result;
    }
    // Releases one permit; if the read has not started yet, the permit waits and the next
    // worker-thread read passes straight through.
    void answer() { m_answer.release(); }

    // Atomic because these flags are written on the reading thread and polled by the test on the
    // GUI thread.
    std::atomic<bool> asked = false;
    std::atomic<bool> asked_on_gui_thread = false;
    std::atomic<bool> answered = false;

private:
    // Starts with no permits, so the first worker-thread read always blocks.
    QSemaphore m_answer;
};

// Reads the raw "cloud_token" member straight from the settings file, bypassing Settings, so a
// test can see the form in which the token was written. A file that cannot be opened gives an
// undefined QJsonValue.
QJsonValue stored_token_text() {
    QFile file(SETTINGS_FILE());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("cloud_token");
}

} // namespace

// Member order below matches dependency order: CloudSync holds the Settings it was built from, and
// everything uses the data directory, so cleanup() resets them from the last to the first.
class TestCloudSync : public QObject {
    Q_OBJECT

private:
    // Owns the per-test data directory; the settings file, key files and downloaded files all live
    // under it.
    std::unique_ptr<test::TestDataDir> m_dir;
    std::unique_ptr<test::FakeSecretProtector> m_protector;
    std::unique_ptr<test::FakeCloud> m_cloud;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<CloudSync> m_sync;

    // Writes a token and email into Settings, saves them, then replaces CloudSync so that
    // construction sees the stored token; this is how slots get a signed-in client without a login
    // round trip. The previous CloudSync is destroyed when the new one takes its place.
    void sign_in_locally(const QString& token = TOKEN) {
        m_settings->cloud_token = token;
        m_settings->cloud_email = QStringLiteral("user@example.com");
        QVERIFY(m_settings->save());
        m_sync = std::make_unique<CloudSync>(*m_settings);
    }

    // Waits until the fake cloud has seen `count` requests for `method` `path`.
    bool wait_for_requests(const QByteArray& method, const QString& path, int count = 1) {
        // Waits until the fake has seen at least `count` matching requests, then also requires
        // exactly `count`, so an extra request made by the time the wait ends fails the check.
        return QTest::qWaitFor([&] { return m_cloud->count(method, path) >= count; }, WAIT_MS) &&
               m_cloud->count(method, path) == count;
    }

    // For checks that something did not happen: lets replies in flight arrive.
    static void settle() { QTest::qWait(300); }

private slots:
    void initTestCase() {
        // A fixed computer name makes the device key predictable: sign_in_success expects the
        // lowercase hex SHA-256 of this value.
        qputenv("COMPUTERNAME", "TESTBOX");
        // The fake refuses socket upgrades unless a test accepts them, and the
        // HTTP server warns about each refusal.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
    }

    // Runs before every slot. The Cyrillic device name makes every sign-in body carry non-ASCII
    // text, which the escaping checks rely on, and cloud_url points the client at the fake.
    void init() {
        m_dir = std::make_unique<test::TestDataDir>();
        m_protector = std::make_unique<test::FakeSecretProtector>();
        m_cloud = std::make_unique<test::FakeCloud>();
        // Fails the slot early when the fake server could not begin listening.
        QVERIFY(m_cloud->started());
        m_settings = std::make_unique<Settings>();
        m_settings->cloud_url = m_cloud->url();
        m_settings->device_name = text("Рабочий ПК");
        m_sync = std::make_unique<CloudSync>(*m_settings);
    }

    // Destroys the members in reverse order of construction, CloudSync first, so it never outlives
    // the Settings it refers to.
    void cleanup() {
        m_sync.reset();
        m_settings.reset();
        m_cloud.reset();
        m_protector.reset();
        m_dir.reset();
    }

    // The device id comes from the "d" member of the token payload: a string as is, a number as
    // its decimal text, and an empty result for a missing member, a payload that is not a JSON
    // object, a payload that cannot be decoded, or an empty token.
    void device_id_from_token_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("device_id");
        QTest::newRow("string id") << TOKEN << "dev-7";
        QTest::newRow("number id") << test::make_token("{\"u\":1,\"d\":15}") << "15";
        QTest::newRow("no d") << test::make_token("{\"u\":1}") << "";
        QTest::newRow("not json") << test::make_token("not json") << "";
        QTest::newRow("json array") << test::make_token("[1,2]") << "";
        // "***" cannot be base64-decoded, so there is no payload to read.
        QTest::newRow("not base64") << "***.x"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void device_id_from_token() {
        QFETCH(QString, token);
        QFETCH(QString, device_id);
        QCOMPARE(CloudSync::TestAccess::device_id_from_token(token), device_id);
    }

    // Construction alone, with no request to the server, yields the device id of the stored token,
    // and no sign-in key is pending.
    void construction_takes_device_id_from_stored_token() {
        sign_in_locally();
        QCOMPARE(m_sync->device_id(), QStringLiteral("dev-7"));
        QVERIFY(!m_sync->pending_auth_key());
    }

    // Three ways to succeed: login when the server already holds an account key, login for the
    // first device (no key in the reply), and registration answered 201. The server_key column
    // decides which key must end up stored.
    void sign_in_success_data() {
        QTest::addColumn<bool>("register_mode");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("server_key"); // empty: the reply carries none
        QTest::newRow("sign-in, server holds a key")
            << false << "/v1/auth/login" << 200 << sample_key_text(3);
        QTest::newRow("sign-in, first device") << false << "/v1/auth/login" << 200 << "";
        QTest::newRow("registration without verification")
            << true << "/v1/auth/register" << 201 << "";
    }
    void sign_in_success() {
        QFETCH(bool, register_mode);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, server_key);

        // The success reply always carries the token; the key is added only in the row that
        // expects the server's key to win.
        QJsonObject reply{{"token", TOKEN}};
        if (!server_key.isEmpty())
            reply.insert("encryption_key", server_key);
        m_cloud->respond("POST", path, status, json_bytes(reply));
        QSignalSpy authenticated(m_sync.get(), &CloudSync::authenticated);

        const QString email = text("пользователь@example.com");
        // register_mode false posts to the login path, true to the register path, matching the
        // path column.
        m_sync->authenticate(email, text("секрет"), register_mode);
        QVERIFY(m_sync->pending_auth_key().has_value());
        QVERIFY(authenticated.wait(WAIT_MS));
        QCOMPARE(authenticated.first().at(0).toBool(), true);
        // The second signal argument is the user-facing message shown on success.
        QCOMPARE(authenticated.first().at(1).toString(), text("Аккаунт подключён"));

        QCOMPARE(m_cloud->count("POST", path), 1);
        const test::RecordedRequest request = m_cloud->requests_to("POST", path).first();
        // The sign-in request must not send a bearer token, even though none is stored here.
        QVERIFY(!request.has_header("Authorization"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Members in the order the server documents, non-ASCII escaped.
        QVERIFY(request.body.startsWith("{\"email\": \"\\u043f"));
        const QList<QByteArray> order{"\"email\"",      "\"password\"", "\"device_name\"",
                                      "\"device_key\"", "\"platform\"", "\"encryption_key\""};
        qsizetype previous = -1;
        for (const QByteArray& key : order) {
            const qsizetype at = request.body.indexOf(key);
            QVERIFY2(at > previous, key.constData());
            previous = at;
        }
        // Every byte of the body is below 0x80, so all non-ASCII text was escaped.
        for (const char byte : request.body)
            QVERIFY(static_cast<unsigned char>(byte) < 0x80);
        const QJsonObject body = request.json();
        QCOMPARE(body.value("email").toString(), email);
        QCOMPARE(body.value("password").toString(), text("секрет"));
        QCOMPARE(body.value("device_name").toString(), text("Рабочий ПК"));
        // The device key is the lowercase hex SHA-256 of the computer name set in initTestCase().
        QCOMPARE(body.value("device_key").toString(),
                 QString::fromLatin1(
                     QCryptographicHash::hash("TESTBOX", QCryptographicHash::Sha256).toHex()));
        QCOMPARE(body.value("platform").toString(), QStringLiteral("windows"));
        // The client's own key candidate, sent in text form; its length must equal
        // ACCOUNT_KEY_TEXT_LENGTH.
        const QString candidate = body.value("encryption_key").toString();
        QCOMPARE(candidate.size(), ACCOUNT_KEY_TEXT_LENGTH);

        QCOMPARE(m_settings->cloud_token, TOKEN);
        QCOMPARE(m_settings->cloud_email, email);
        QCOMPARE(m_sync->device_id(), QStringLiteral("dev-7"));
        QVERIFY(!m_sync->pending_auth_key());
        // When the reply carried a key, that key is stored for the token; otherwise the client's
        // candidate is.
        QCOMPARE(stored_key(TOKEN), server_key.isEmpty() ? candidate : server_key);

        // A fresh Settings reads the file, proving the token and email were saved and not only set
        // in memory.
        const Settings reloaded;
        QCOMPARE(reloaded.cloud_token, TOKEN);
        QCOMPARE(reloaded.cloud_email, email);
    }

    // Each row must fail; the exact column tells whether the message must match entirely or only
    // contain the text, for messages that come from the network layer.
    void sign_in_failure_data() {
        QTest::addColumn<bool>("register_mode");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("exact"); // false: the message only contains the text

        // The server's detail string becomes the message as it stands.
        QTest::newRow("401 with detail")
            << false << true << 401 << QByteArray("{\"detail\": \"Неверный email или пароль\"}")
            << text("Неверный email или пароль") << true;
        // Non-string details are turned into their compact JSON text: 42 becomes "42" and the list
        // becomes its compact form with no spaces.
        QTest::newRow("detail is a number")
            << false << true << 400 << QByteArray("{\"detail\": 42}") << "42" << true;
        QTest::newRow("detail is a list")
            << false << true << 422 << QByteArray("{\"detail\": [{\"msg\": \"bad\"}]}")
            << "[{\"msg\":\"bad\"}]" << true;
        // A body that is not JSON leaves the network layer's description of the 500 status as the
        // message.
        QTest::newRow("unparsable body: network description")
            << false << true << 500 << QByteArray("<html>oops</html>") << "Internal Server Error"
            << false;
        // No server listens; the status and body columns are unused and the message must contain
        // the connection failure text.
        QTest::newRow("server unreachable")
            << false << false << 0 << QByteArray() << "Connection refused" << false;
        // A success status without a token is treated as a malformed reply.
        QTest::newRow("success without token")
            << false << true << 200 << QByteArray("{\"encryption_key\": \"x\"}")
            << text("Сервер вернул некорректный ответ") << true;
        // A token containing CR LF cannot be sent in an Authorization header, so the reply counts
        // as malformed and nothing is stored.
        QTest::newRow("success with a token that cannot be a header")
            << false << true << 200 << QByteArray("{\"token\": \"abc\\r\\nX-Evil: 1\"}")
            << text("Сервер вернул некорректный ответ") << true;
        // A registration 202 without verification_required is a failure carrying the detail, not a
        // request for a code.
        QTest::newRow("registration 202 without verification_required")
            << true << true << 202 << QByteArray("{\"detail\": \"Подождите\"}") << text("Подождите")
            << true;
    }
    void sign_in_failure() {
        QFETCH(bool, register_mode);
        QFETCH(bool, reachable);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, exact);

        // An earlier account stays as it was.
        const QString old_key = sample_key_text(9);
        // An earlier sign-in with its own stored key; every failure row checks that its token,
        // email and key are unchanged afterwards.
        QVERIFY(save_account_key(OLD_TOKEN, old_key));
        m_settings->cloud_token = OLD_TOKEN;
        m_settings->cloud_email = QStringLiteral("old@example.com");
        // Replaces the fake's address with one where nothing answers, for the unreachable row.
        if (!reachable)
            m_settings->cloud_url = test::unreachable_url();
        const QString path = register_mode ? "/v1/auth/register" : "/v1/auth/login";
        m_cloud->respond("POST", path, status, body);

        QSignalSpy authenticated(m_sync.get(), &CloudSync::authenticated);
        QSignalSpy code_sent(m_sync.get(), &CloudSync::registration_code_sent);
        m_sync->authenticate(QStringLiteral("a@example.com"), QStringLiteral("pw"), register_mode);
        QVERIFY(authenticated.wait(WAIT_MS));
        QCOMPARE(authenticated.first().at(0).toBool(), false);
        const QString got = authenticated.first().at(1).toString();
        if (exact)
            QCOMPARE(got, message);
        else
            QVERIFY2(got.contains(message), qPrintable(got));
        // No failure row may start the verification step.
        QCOMPARE(code_sent.size(), 0);
        QCOMPARE(m_settings->cloud_token, OLD_TOKEN);
        QCOMPARE(m_settings->cloud_email, QStringLiteral("old@example.com"));
        QCOMPARE(stored_key(OLD_TOKEN), old_key);
        // Unlike success, a failed attempt keeps the candidate key pending.
        QVERIFY(m_sync->pending_auth_key().has_value());
    }

    void plain_http_to_another_host_is_refused() {
        m_settings->cloud_url = QStringLiteral("http://cloud.example.com");
        QSignalSpy authenticated(m_sync.get(), &CloudSync::authenticated);
        m_sync->authenticate(QStringLiteral("a@example.com"), QStringLiteral("pw"));
        QVERIFY(authenticated.wait(WAIT_MS));
        QCOMPARE(authenticated.first().at(0).toBool(), false);
        QCOMPARE(authenticated.first().at(1).toString(),
                 text("Адрес облачного сервиса должен начинаться с https://"));
    }

    // Two-step registration: a 202 with verification_required emits registration_code_sent (email
    // and message) and stores no token; the verify call then returns the token, and the candidate
    // key sent in the first request becomes the stored key.
    void registration_then_verification() {
        m_cloud->respond("POST", "/v1/auth/register", 202,
                         "{\"verification_required\": true, \"detail\": \"sent\"}");
        m_cloud->respond("POST", "/v1/auth/register/verify", 200, json_bytes({{"token", TOKEN}}));
        QSignalSpy code_sent(m_sync.get(), &CloudSync::registration_code_sent);
        QSignalSpy authenticated(m_sync.get(), &CloudSync::authenticated);

        m_sync->authenticate(QStringLiteral("new@example.com"), QStringLiteral("pw"), true);
        QVERIFY(code_sent.wait(WAIT_MS));
        QCOMPARE(code_sent.first().at(0).toString(), QStringLiteral("new@example.com"));
        QCOMPARE(code_sent.first().at(1).toString(),
                 text("Код отправлен на email. Введите его для завершения регистрации"));
        QCOMPARE(authenticated.size(), 0);
        QVERIFY(m_settings->cloud_token.isEmpty());
        const QString candidate = m_cloud->requests_to("POST", "/v1/auth/register")
                                      .first()
                                      .json()
                                      .value("encryption_key")
                                      .toString();
        // value_or turns a missing pending key into an empty string, so the comparison with the
        // sent candidate fails plainly.
        QCOMPARE(m_sync->pending_auth_key().value_or(QString()), candidate);

        m_sync->verify_registration(QStringLiteral("new@example.com"), QStringLiteral("123456"));
        QVERIFY(authenticated.wait(WAIT_MS));
        QCOMPARE(authenticated.first().at(0).toBool(), true);
        const test::RecordedRequest verify =
            m_cloud->requests_to("POST", "/v1/auth/register/verify").first();
        // The verify body is checked byte for byte, including member order and the space after
        // each colon.
        QCOMPARE(verify.body, QByteArray("{\"email\": \"new@example.com\", \"code\": \"123456\"}"));
        QCOMPARE(m_settings->cloud_token, TOKEN);
        QCOMPARE(m_settings->cloud_email, QStringLiteral("new@example.com"));
        QCOMPARE(stored_key(TOKEN), candidate);
    }

    // A 202 from the verify endpoint is a failure even when verification_required is set: its
    // detail becomes the message and no new code is announced.
    void verification_answered_202_fails() {
        m_cloud->respond(
            "POST", "/v1/auth/register/verify", 202,
            text("{\"verification_required\": true, \"detail\": \"Неверный код\"}").toUtf8());
        QSignalSpy authenticated(m_sync.get(), &CloudSync::authenticated);
        QSignalSpy code_sent(m_sync.get(), &CloudSync::registration_code_sent);
        m_sync->verify_registration(QStringLiteral("new@example.com"), QStringLiteral("000000"));
        QVERIFY(authenticated.wait(WAIT_MS));
        QCOMPARE(authenticated.first().at(0).toBool(), false);
        QCOMPARE(authenticated.first().at(1).toString(), text("Неверный код"));
        QCOMPARE(code_sent.size(), 0);
        QVERIFY(m_settings->cloud_token.isEmpty());
    }

    // Each password action is tried with a success and a failure status. Success rows expect a
    // fixed message per action; failure rows expect the server's detail, which every failure reply
    // sets to the same text.
    void password_operations_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");

        const QByteArray failure = "{\"detail\": \"Неверный код\"}";
        QTest::newRow("change 200")
            << "change"
            << "/v1/auth/password/change" << 200 << true << text("Пароль изменён");
        QTest::newRow("change 401")
            << "change"
            << "/v1/auth/password/change" << 401 << false << text("Неверный код");
        QTest::newRow("reset request 202") << "reset_request"
                                           << "/v1/auth/password/reset/request" << 202 << true
                                           << text("Код восстановления отправлен на email");
        QTest::newRow("reset request 429")
            << "reset_request"
            << "/v1/auth/password/reset/request" << 429 << false << text("Неверный код");
        QTest::newRow("reset confirm 200")
            << "reset_confirm"
            << "/v1/auth/password/reset/confirm" << 200 << true << text("Новый пароль сохранён");
        QTest::newRow("reset confirm 400")
            << "reset_confirm"
            << "/v1/auth/password/reset/confirm" << 400 << false << text("Неверный код");
    }
    void password_operations() {
        QFETCH(QString, action);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(bool, ok);
        QFETCH(QString, message);

        sign_in_locally();
        // Success replies are empty objects; failure replies carry the detail as UTF-8 JSON.
        m_cloud->respond("POST", path, status,
                         ok ? QByteArray("{}") : text("{\"detail\": \"Неверный код\"}").toUtf8());
        QSignalSpy result(m_sync.get(), &CloudSync::password_result);
        QJsonObject expected_body;
        if (action == "change") {
            m_sync->change_password(text("старый"), text("новый"));
            expected_body = {{"current_password", text("старый")}, {"new_password", text("новый")}};
        } else if (action == "reset_request") {
            m_sync->request_password_reset(QStringLiteral("a@example.com"));
            expected_body = {{"email", "a@example.com"}};
        } else {
            m_sync->confirm_password_reset(QStringLiteral("a@example.com"),
                                           QStringLiteral("123456"), text("новый"));
            expected_body = {
                {"email", "a@example.com"}, {"code", "123456"}, {"new_password", text("новый")}};
        }
        QVERIFY(result.wait(WAIT_MS));
        QCOMPARE(result.first().at(0).toBool(), ok);
        // The second argument names the action, so one signal serves all three operations.
        QCOMPARE(result.first().at(1).toString(), action);
        QCOMPARE(result.first().at(2).toString(), message);

        const test::RecordedRequest request = m_cloud->requests_to("POST", path).first();
        QCOMPARE(request.json(), expected_body);
        // Non-ASCII written as itself in these bodies.
        if (action != "reset_request")
            QVERIFY(request.body.contains(text("новый").toUtf8()));
        // Only a password change carries the bearer token; the two reset steps are sent without
        // Authorization, and when it is sent it must be exactly "Bearer " followed by the token.
        QCOMPARE(request.has_header("Authorization"), action == "change");
        if (action == "change")
            QCOMPARE(request.header("Authorization"), ("Bearer " + TOKEN).toLatin1());
    }

    // Logout is purely local: one status_changed with the local-mode text, and token, email and
    // device id cleared both in memory and in the saved file.
    void logout_signs_out_locally() {
        QVERIFY(save_account_key(TOKEN, sample_key_text(1)));
        sign_in_locally();
        QSignalSpy status(m_sync.get(), &CloudSync::status_changed);
        m_sync->logout();
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.first().at(0).toString(), text("Локальный режим"));
        QVERIFY(m_settings->cloud_token.isEmpty());
        QVERIFY(m_settings->cloud_email.isEmpty());
        QVERIFY(m_sync->device_id().isEmpty());
        const Settings reloaded;
        QVERIFY(reloaded.cloud_token.isEmpty());
        QVERIFY(reloaded.cloud_email.isEmpty());
        // The key file stays for the next sign-in of the same account.
        QCOMPARE(stored_key(TOKEN), sample_key_text(1));
    }

    // Sign-out of all devices must end in local mode whether the server accepts, fails with 500,
    // or cannot be reached.
    void logout_all_data() {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("status");
        QTest::newRow("accepted") << true << 200;
        QTest::newRow("server error") << true << 500;
        QTest::newRow("server unreachable") << false << 0;
    }
    void logout_all() {
        QFETCH(bool, reachable);
        QFETCH(int, status);
        sign_in_locally();
        if (!reachable)
            m_settings->cloud_url = test::unreachable_url();
        m_cloud->respond("POST", "/v1/auth/logout-all", status, "{}");
        QSignalSpy status_changed(m_sync.get(), &CloudSync::status_changed);
        // After the call the slot waits until the latest status is local mode, then checks the
        // token is gone in memory and on disk; the request itself is inspected only when the
        // server was reachable.
        m_sync->logout_all();
        // The refused socket may report its own status first.
        QTRY_VERIFY_WITH_TIMEOUT(!status_changed.isEmpty() &&
                                     status_changed.last().at(0).toString() ==
                                         text("Локальный режим"),
                                 WAIT_MS);
        QVERIFY(m_settings->cloud_token.isEmpty());
        QVERIFY(Settings().cloud_token.isEmpty());
        if (reachable) {
            const test::RecordedRequest request =
                m_cloud->requests_to("POST", "/v1/auth/logout-all").first();
            QCOMPARE(request.body, QByteArray("{}"));
            QCOMPARE(request.header("Authorization"), ("Bearer " + TOKEN).toLatin1());
        }
    }

    // Without a token nothing goes to the server and no status change is reported; settle() gives
    // a stray request time to arrive.
    void logout_all_without_token_sends_nothing() {
        QSignalSpy status_changed(m_sync.get(), &CloudSync::status_changed);
        m_sync->logout_all();
        settle();
        QCOMPARE(m_cloud->requests().size(), 0);
        QCOMPARE(status_changed.size(), 0);
    }

    // The device list holds three entries; the string "junk" is skipped, so two devices come out.
    // The numeric id 12 becomes "12", and the second device, which has no name, gets no "name" key
    // at all.
    void fetch_devices_parses_list() {
        sign_in_locally();
        m_cloud->respond("GET", "/v1/devices", 200,
                         text("[{\"id\": 12, \"name\": \"Ноутбук\", \"platform\": \"windows\", "
                              "\"is_current\": true}, \"junk\", {\"id\": \"p-1\", \"platform\": "
                              "\"android\", \"is_current\": false}]")
                             .toUtf8());
        QSignalSpy received(m_sync.get(), &CloudSync::devices_received);
        m_sync->fetch_devices();
        QVERIFY(received.wait(WAIT_MS));
        const QVariantList devices = received.first().at(0).toList();
        QCOMPARE(devices.size(), 2);
        const QVariantMap first = devices.at(0).toMap();
        QCOMPARE(first.value("id").toString(), QStringLiteral("12"));
        QCOMPARE(first.value("name").toString(), text("Ноутбук"));
        QCOMPARE(first.value("platform").toString(), QStringLiteral("windows"));
        QCOMPARE(first.value("is_current").toBool(), true);
        const QVariantMap second = devices.at(1).toMap();
        QCOMPARE(second.value("id").toString(), QStringLiteral("p-1"));
        QVERIFY(!second.contains("name"));
        QCOMPARE(m_cloud->requests_to("GET", "/v1/devices").first().header("Authorization"),
                 ("Bearer " + TOKEN).toLatin1());
    }

    // Not signed in fails at once with a fixed message and no request; a server error passes its
    // detail through; an unparsable 200 body yields the network layer's generic text.
    void fetch_devices_errors_data() {
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("not signed in")
            << false << 200 << QByteArray("[]") << text("Сначала войдите в аккаунт");
        QTest::newRow("server detail")
            << true << 401 << QByteArray("{\"detail\": \"Token expired\"}") << "Token expired";
        QTest::newRow("unparsable list: network description")
            << true << 200 << QByteArray("[{\"id\": ") << "Unknown error";
    }
    void fetch_devices_errors() {
        QFETCH(bool, signed_in);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        if (signed_in)
            sign_in_locally();
        m_cloud->respond("GET", "/v1/devices", status, body);
        QSignalSpy error(m_sync.get(), &CloudSync::devices_error);
        QSignalSpy received(m_sync.get(), &CloudSync::devices_received);
        m_sync->fetch_devices();
        // QTRY because the not-signed-in row may report the error without waiting on any reply.
        QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, WAIT_MS);
        QCOMPARE(error.first().at(0).toString(), message);
        QCOMPARE(received.size(), 0);
        QCOMPARE(m_cloud->count("GET", "/v1/devices"), signed_in ? 1 : 0);
    }

    // Even when the DELETE fails with 500, the device list is fetched again, and that GET is the
    // last request the fake saw.
    void delete_device_refreshes_list() {
        sign_in_locally();
        m_cloud->respond("DELETE", "/v1/devices/42", 500, "{\"detail\": \"boom\"}");
        m_cloud->respond("GET", "/v1/devices", 200, "[]");
        QSignalSpy received(m_sync.get(), &CloudSync::devices_received);
        m_sync->delete_device(QStringLiteral("42"));
        QVERIFY(received.wait(WAIT_MS));
        QCOMPARE(m_cloud->count("DELETE", "/v1/devices/42"), 1);
        QCOMPARE(m_cloud->requests().last().method, QByteArray("GET"));
    }

    // "(current)" selects rename_current_device, which uses the device id from the token (dev-7).
    // The "../account" id has its slash percent-encoded, so it stays one path segment under
    // /v1/devices.
    void rename_device_data() {
        QTest::addColumn<QString>("device_id"); // "(current)": rename_current_device
        QTest::addColumn<QString>("path");
        QTest::newRow("another device") << "42"
                                        << "/v1/devices/42";
        QTest::newRow("this device") << "(current)"
                                     << "/v1/devices/dev-7";
        QTest::newRow("id stays one segment") << "../account"
                                              << "/v1/devices/..%2Faccount";
    }
    void rename_device() {
        QFETCH(QString, device_id);
        QFETCH(QString, path);
        sign_in_locally();
        m_cloud->respond("PATCH", path, 200, "{}");
        if (device_id == "(current)")
            m_sync->rename_current_device(text("Ноутбук"));
        else
            m_sync->rename_device(device_id, text("Ноутбук"));
        QVERIFY(wait_for_requests("PATCH", path));
        const test::RecordedRequest request = m_cloud->requests_to("PATCH", path).first();
        QCOMPARE(request.body, QByteArray("{\"name\": \"\\u041d\\u043e\\u0443\\u0442\\u0431\\u0443"
                                          "\\u043a\"}"));
        QCOMPARE(request.header("Authorization"), ("Bearer " + TOKEN).toLatin1());
    }

    // Renaming while signed out sends nothing, and renaming the current device with a token that
    // has no "d" member sends nothing either.
    void rename_device_needs_token_and_id() {
        m_sync->rename_device(QStringLiteral("42"), QStringLiteral("x"));
        sign_in_locally(test::make_token("{\"u\":42}"));
        m_sync->rename_current_device(QStringLiteral("x"));
        settle();
        QCOMPARE(m_cloud->requests().size(), 0);
    }

    // The lifetime argument comes from expires_in and defaults to 300 when the reply has none.
    void pairing_ready_with_qr_code_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("lifetime");
        QTest::newRow("lifetime given")
            << QByteArray("{\"pair_token\": \"pt-1\", \"expires_in\": 120}") << 120;
        QTest::newRow("lifetime missing") << QByteArray("{\"pair_token\": \"pt-1\"}") << 300;
    }
    void pairing_ready_with_qr_code() {
        QFETCH(QByteArray, body);
        QFETCH(int, lifetime);
        sign_in_locally();
        m_cloud->respond("POST", "/v1/pairing/create", 200, body);
        QSignalSpy ready(m_sync.get(), &CloudSync::pairing_ready);
        QSignalSpy error(m_sync.get(), &CloudSync::operation_error);
        m_sync->create_pairing();
        QVERIFY(ready.wait(WAIT_MS));
        QCOMPARE(error.size(), 0);
        // The second argument of pairing_ready is the lifetime in seconds.
        QCOMPARE(ready.first().at(1).toInt(), lifetime);

        const test::RecordedRequest request =
            m_cloud->requests_to("POST", "/v1/pairing/create").first();
        QCOMPARE(request.body, QByteArray("{}"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));

        // The pairing created the account key, and the code carries it.
        const QString key = stored_key(TOKEN);
        // The pairing stored an account key of full text length, which the code and the browser
        // link must both carry.
        QCOMPARE(key.size(), ACCOUNT_KEY_TEXT_LENGTH);
        QImage image;
        // The first argument is PNG data; a QR symbol is square and at least 21 modules wide, so
        // the image is at least 21 pixels across.
        QVERIFY(image.loadFromData(ready.first().at(0).toByteArray(), "PNG"));
        QCOMPARE(image.width(), image.height());
        QVERIFY(image.width() >= 21);
        // The image must match, pixel for pixel in grayscale, the code rendered for the pair link
        // with the token and the stored key.
        const QImage expected = render_qr_code(QStringLiteral("quillora://pair/pt-1?key=") + key);
        QCOMPARE(image.convertToFormat(QImage::Format_Grayscale8),
                 expected.convertToFormat(QImage::Format_Grayscale8));
        // A quiet zone, then finder patterns in three corners of the symbol.
        int quiet = 0;
        // Walks down the diagonal from the top-left corner while pixels are white, stopping at
        // half the width. The count is the quiet zone, which must exist and end before the middle.
        while (quiet < image.width() / 2 && qGray(image.pixel(quiet, quiet)) == 255)
            ++quiet;
        QVERIFY(quiet > 0 && quiet < image.width() / 2);
        // With the quiet zone measured, the top-right and bottom-left corners just inside it must
        // be dark, as finder patterns sit there.
        const int far = image.width() - 1 - quiet;
        QCOMPARE(qGray(image.pixel(far, quiet)), 0);
        QCOMPARE(qGray(image.pixel(quiet, far)), 0);
        // The browser's link beside it: the same token and key, in the fragment only.
        const QUrl browser = ready.first().at(2).toUrl();
        // The browser link is the server address plus /app/ with token and key only in the
        // fragment, compared fully encoded so any stray encoding shows.
        QCOMPARE(browser.toString(QUrl::FullyEncoded),
                 m_cloud->url() + QStringLiteral("/app/#pair=pt-1&key=") + key);
    }

    // Malformed success replies (no pair_token, expires_in that is text or a fraction, a body that
    // is not JSON) all give the damaged-code message; a refusal passes the server's detail; signed
    // out fails with no request.
    void pairing_failures_data() {
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        const QString damaged = text("Сервер вернул повреждённый QR-код");
        QTest::newRow("not signed in")
            << false << 200 << QByteArray("{}") << text("Сначала войдите в аккаунт на Windows");
        QTest::newRow("no pair_token")
            << true << 200 << QByteArray("{\"expires_in\": 60}") << damaged;
        QTest::newRow("expires_in not a number")
            << true << 200 << QByteArray("{\"pair_token\": \"p\", \"expires_in\": \"soon\"}")
            << damaged;
        QTest::newRow("expires_in a fraction")
            << true << 200 << QByteArray("{\"pair_token\": \"p\", \"expires_in\": 1.5}") << damaged;
        QTest::newRow("unparsable body") << true << 200 << QByteArray("<html>") << damaged;
        QTest::newRow("server refuses")
            << true << 403 << QByteArray("{\"detail\": \"Forbidden device\"}")
            << "Forbidden device";
    }
    void pairing_failures() {
        QFETCH(bool, signed_in);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        if (signed_in)
            sign_in_locally();
        m_cloud->respond("POST", "/v1/pairing/create", status, body);
        QSignalSpy error(m_sync.get(), &CloudSync::operation_error);
        QSignalSpy ready(m_sync.get(), &CloudSync::pairing_ready);
        m_sync->create_pairing();
        QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, WAIT_MS);
        QCOMPARE(error.first().at(0).toString(), message);
        QCOMPARE(ready.size(), 0);
        QCOMPARE(m_cloud->count("POST", "/v1/pairing/create"), signed_in ? 1 : 0);
    }

    // A limits reply carrying an encryption key replaces the stored key, and the client must not
    // upload its own. limits_received carries the whole reply object as a map.
    void limits_with_server_key_replace_local_key() {
        QVERIFY(save_account_key(TOKEN, sample_key_text(1)));
        sign_in_locally();
        const QJsonObject status{{"encryption_key", sample_key_text(2)},
                                 {"image_quota_bytes", 1000},
                                 {"image_used_bytes", 10},
                                 {"auto_evict_images", true}};
        m_cloud->respond("GET", "/v1/account/limits", 200, json_bytes(status));
        QSignalSpy limits(m_sync.get(), &CloudSync::limits_received);
        m_sync->fetch_limits();
        QVERIFY(limits.wait(WAIT_MS));
        QCOMPARE(limits.first().at(0).toMap(), status.toVariantMap());
        QCOMPARE(stored_key(TOKEN), sample_key_text(2));
        // settle() gives a stray upload time to arrive before the count is checked.
        settle();
        QCOMPARE(m_cloud->count("PATCH", "/v1/account/encryption-key"), 0);
    }

    // With no key in the limits reply, the local key is uploaded; if the upload reply carries a
    // key, that one is kept, otherwise the local key stays.
    void limits_without_server_key_upload_local_key_data() {
        QTest::addColumn<QByteArray>("upload_reply");
        QTest::addColumn<QString>("kept_key");
        QTest::newRow("server answers its key")
            << json_bytes({{"encryption_key", sample_key_text(5)}}) << sample_key_text(5);
        QTest::newRow("server answers without key") << QByteArray("{}") << sample_key_text(1);
    }
    void limits_without_server_key_upload_local_key() {
        QFETCH(QByteArray, upload_reply);
        QFETCH(QString, kept_key);
        QVERIFY(save_account_key(TOKEN, sample_key_text(1)));
        sign_in_locally();
        m_cloud->respond("GET", "/v1/account/limits", 200, "{\"image_quota_bytes\": 5}");
        m_cloud->respond("PATCH", "/v1/account/encryption-key", 200, upload_reply);
        QSignalSpy limits(m_sync.get(), &CloudSync::limits_received);
        m_sync->fetch_limits();
        QVERIFY(limits.wait(WAIT_MS));
        QVERIFY(wait_for_requests("PATCH", "/v1/account/encryption-key"));
        const test::RecordedRequest upload =
            m_cloud->requests_to("PATCH", "/v1/account/encryption-key").first();
        QCOMPARE(upload.json(), QJsonObject({{"encryption_key", sample_key_text(1)}}));
        QCOMPARE(upload.header("Authorization"), ("Bearer " + TOKEN).toLatin1());
        // QTRY because the stored key changes only when the upload reply arrives, after
        // limits_received.
        QTRY_COMPARE_WITH_TIMEOUT(stored_key(TOKEN), kept_key, WAIT_MS);
        settle();
        // After settle() the upload count is still one, so the key is sent only once.
        QCOMPARE(m_cloud->count("PATCH", "/v1/account/encryption-key"), 1);
    }

    // Server errors, unparsable bodies and non-object replies to a limits fetch are ignored: no
    // limits signal, no operation_error and no key upload.
    void limits_failures_are_ignored_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("server error") << 500 << QByteArray("{\"detail\": \"x\"}");
        QTest::newRow("unparsable") << 200 << QByteArray("{\"encryption_key\": ");
        QTest::newRow("not an object") << 200 << QByteArray("[1]");
    }
    void limits_failures_are_ignored() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        sign_in_locally();
        m_cloud->respond("GET", "/v1/account/limits", status, body);
        QSignalSpy limits(m_sync.get(), &CloudSync::limits_received);
        QSignalSpy error(m_sync.get(), &CloudSync::operation_error);
        m_sync->fetch_limits();
        // Waits for the request itself, then settles so the reply is handled before the absence
        // checks.
        QVERIFY(wait_for_requests("GET", "/v1/account/limits"));
        settle();
        QCOMPARE(limits.size(), 0);
        QCOMPARE(error.size(), 0);
        QCOMPARE(m_cloud->count("PATCH", "/v1/account/encryption-key"), 0);
    }

    // A settings change is followed by a limits fetch even when the PATCH is refused with 403, so
    // the UI receives the server's current value.
    void update_setting_then_fetches_limits() {
        sign_in_locally();
        m_cloud->respond("PATCH", "/v1/account/settings", 403, "{\"detail\": \"no\"}");
        m_cloud->respond("GET", "/v1/account/limits", 200,
                         json_bytes({{"encryption_key", sample_key_text(4)},
                                     {"rich_clipboard_enabled", false}}));
        QSignalSpy limits(m_sync.get(), &CloudSync::limits_received);
        m_sync->update_setting(QStringLiteral("rich_clipboard_enabled"), false);
        QVERIFY(limits.wait(WAIT_MS));
        const test::RecordedRequest request =
            m_cloud->requests_to("PATCH", "/v1/account/settings").first();
        // The setting goes as a one-member object named by the first argument, with a space after
        // the colon.
        QCOMPARE(request.body, QByteArray("{\"rich_clipboard_enabled\": false}"));
        QCOMPARE(limits.first().at(0).toMap().value("rich_clipboard_enabled").toBool(), false);
    }

    void export_downloads_archive() {
        sign_in_locally();
        // The body is four given bytes followed by 70000 filler bytes, 70004 in all, served as
        // application/zip.
        QByteArray archive("PK\x03\x04", 4);
        archive.append(QByteArray(70000, '\xAB'));
        m_cloud->respond("GET", "/v1/account/export", 200, archive, "application/zip");
        QSignalSpy ready(m_sync.get(), &CloudSync::export_ready);
        m_sync->download_export();
        QVERIFY(ready.wait(WAIT_MS));
        // Written to a file as it came, never held whole.
        QFile file(ready.first().at(0).toString());
        // export_ready carries the path of the written file, whose content must equal the served
        // body exactly.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), archive);
    }

    // Seven attachment downloads are started while the fake holds every reply. The number of held
    // replies must reach MAX_PARALLEL_DOWNLOADS and, after settle(), still equal it, so no more
    // than that many were ever in flight.
    void downloads_run_a_few_at_a_time() {
        sign_in_locally();
        for (int i = 0; i < 7; ++i)
            m_cloud->respond("GET", QStringLiteral("/v1/files/f%1.bin").arg(i), 200, "data");
        m_cloud->hold_replies(true);
        QSignalSpy received(m_sync.get(), &CloudSync::copy_attachment_received);
        for (int i = 0; i < 7; ++i)
            m_sync->download_attachment_for_copy(QStringLiteral("f%1.bin").arg(i),
                                                 QStringLiteral("f.bin"));
        QVERIFY(QTest::qWaitFor(
            [&] { return m_cloud->held_replies() == CloudSync::MAX_PARALLEL_DOWNLOADS; }, WAIT_MS));
        settle();
        QCOMPARE(m_cloud->held_replies(), CloudSync::MAX_PARALLEL_DOWNLOADS);
        // As each ends, one that waited starts; none is lost.
        m_cloud->hold_replies(false);
        // Releasing the held replies must let all seven complete, so the waiting downloads start
        // as earlier ones end.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 7, WAIT_MS);
    }

    // The fake declares a longer body than the three bytes it sends and then closes the
    // connection.
    void a_cut_off_download_ends_and_leaves_nothing() {
        sign_in_locally();
        // Declares more than it sends, then the connection closes.
        m_cloud->respond("GET", "/v1/files/big.bin", 200, "abc");
        m_cloud->cut_replies_short(true);
        QSignalSpy finished(m_sync.get(), &CloudSync::attachment_download_finished);
        QSignalSpy received(m_sync.get(), &CloudSync::save_attachment_received);
        m_sync->download_attachment_for_save(QStringLiteral("big.bin"), text("Большой.bin"));
        QVERIFY(finished.wait(WAIT_MS));
        // attachment_download_finished carries the display name and false for the cut-off
        // transfer.
        QCOMPARE(finished.first(), (QList<QVariant>{text("Большой.bin"), false}));
        settle();
        QCOMPARE(received.size(), 0);
        // No partial file may remain in the .incoming folder under FILES_DIR, and no success
        // signal follows.
        QCOMPARE(QDir(FILES_DIR() + "/.incoming").entryList(QDir::Files), QStringList{});
    }

    // A signed-in failure prefixes the server's detail with a fixed phrase; signed out fails with
    // a fixed message.
    void export_failures_data() {
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<QString>("message");
        QTest::newRow("server detail") << true << text("Не удалось скачать историю: Слишком часто");
        QTest::newRow("not signed in") << false << text("Сначала войдите в аккаунт");
    }
    void export_failures() {
        QFETCH(bool, signed_in);
        QFETCH(QString, message);
        if (signed_in)
            sign_in_locally();
        m_cloud->respond("GET", "/v1/account/export", 429,
                         text("{\"detail\": \"Слишком часто\"}").toUtf8());
        QSignalSpy error(m_sync.get(), &CloudSync::operation_error);
        QSignalSpy ready(m_sync.get(), &CloudSync::export_ready);
        m_sync->download_export();
        QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, WAIT_MS);
        QCOMPARE(error.first().at(0).toString(), message);
        QCOMPARE(ready.size(), 0);
    }

    // The message is cut to 4000 characters. The long row is 3990 + 11 + 999 = 5000 characters, so
    // the cut falls inside the Cyrillic phrase, which ends at character 4001.
    void report_error_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("sent");
        const QString long_message =
            QString(3990, QLatin1Char('a')) + text("Ошибка сети") + QString(999, QLatin1Char('b'));
        QTest::newRow("5000 characters") << long_message << long_message.left(4000);
        QTest::newRow("short") << text("Нет связи") << text("Нет связи");
        // 3999 letters and then emoji: the 4000th character is one whole emoji.
        const QString emoji = QString(3999, QLatin1Char('x')) + text("😀😀😀");
        // 3999 letters then three emoji: a surrogate pair counts as one character, so the 4000
        // kept characters are 4001 UTF-16 units, the letters plus one whole emoji, never half a
        // pair.
        QTest::newRow("surrogate pairs count as one") << emoji << emoji.left(4001);
    }
    void report_error() {
        QFETCH(QString, message);
        QFETCH(QString, sent);
        sign_in_locally();
        m_cloud->respond("POST", "/v1/diagnostics/error", 200, "{}");
        m_sync->report_error(message);
        QVERIFY(wait_for_requests("POST", "/v1/diagnostics/error"));
        const test::RecordedRequest request =
            m_cloud->requests_to("POST", "/v1/diagnostics/error").first();
        // The body must begin with platform then app_version, in that order and with a space after
        // each colon.
        QVERIFY(request.body.startsWith("{\"platform\": \"windows\", \"app_version\": "));
        const QJsonObject body = request.json();
        QCOMPARE(body.value("platform").toString(), QStringLiteral("windows"));
        QCOMPARE(body.value("app_version").toString(), QString::fromLatin1(APP_VERSION));
        QCOMPARE(body.value("message").toString(), sent);
        QCOMPARE(request.header("Authorization"), ("Bearer " + TOKEN).toLatin1());
    }

    // No report goes out while signed out, and none for an empty message once signed in.
    void report_error_needs_token_and_message() {
        m_sync->report_error(QStringLiteral("lost"));
        sign_in_locally();
        m_sync->report_error(QString());
        settle();
        QCOMPARE(m_cloud->requests().size(), 0);
    }

    // The fake answers the device list with a 302 pointing at a second fake. The client must
    // report devices_error, and the second server must never receive a request.
    void redirects_are_not_followed() {
        test::FakeCloud elsewhere;
        QVERIFY(elsewhere.started());
        elsewhere.respond("GET", "/v1/devices", 200, "[]");
        sign_in_locally();
        test::ScriptedResponse redirect;
        redirect.status = 302;
        redirect.location = (elsewhere.url() + "/v1/devices").toLatin1();
        m_cloud->respond("GET", "/v1/devices", redirect);
        QSignalSpy error(m_sync.get(), &CloudSync::devices_error);
        m_sync->fetch_devices();
        QVERIFY(error.wait(WAIT_MS));
        settle();
        QCOMPARE(elsewhere.requests().size(), 0);
    }
    // Downloads of server files.

private:
    // Starts the download selected by `operation`. File goes through TestAccess::transfers, the
    // others through CloudSync directly; File and Thumbnail receive an event map with id c-1,
    // which their success signals must hand back.
    void start_download(int operation, const QString& name) {
        const QVariantMap event{{QStringLiteral("id"), QStringLiteral("c-1")}};
        switch (static_cast<Download>(operation)) {
        case Download::File:
            CloudSync::TestAccess::transfers(*m_sync).download_file(name, text("Телефон"), event);
            break;
        case Download::Thumbnail:
            m_sync->download_thumbnail(name, text("Телефон"), event);
            break;
        case Download::OriginalForCopy:
            m_sync->download_original_for_copy(name);
            break;
        case Download::OriginalForSave:
            m_sync->download_original_for_save(name);
            break;
        case Download::AttachmentForSave:
            m_sync->download_attachment_for_save(name, text("отчёт.pdf"));
            break;
        case Download::AttachmentForCopy:
            m_sync->download_attachment_for_copy(name, text("отчёт.pdf"));
            break;
        case Download::OriginalForMultiCopy:
            m_sync->download_original_for_multi_copy(name);
            break;
        }
    }

    // Spies on the success signal that matches `operation`. A QSignalSpy cannot be copied, so it
    // is returned through unique_ptr.
    std::unique_ptr<QSignalSpy> success_spy(int operation) {
        CloudSync* sync = m_sync.get();
        switch (static_cast<Download>(operation)) {
        case Download::File:
            return std::make_unique<QSignalSpy>(sync, &CloudSync::file_received);
        case Download::Thumbnail:
            return std::make_unique<QSignalSpy>(sync, &CloudSync::thumbnail_received);
        case Download::OriginalForCopy:
            return std::make_unique<QSignalSpy>(sync, &CloudSync::copy_file_received);
        case Download::OriginalForSave:
            return std::make_unique<QSignalSpy>(sync, &CloudSync::save_file_received);
        case Download::AttachmentForSave:
            return std::make_unique<QSignalSpy>(sync, &CloudSync::save_attachment_received);
        case Download::AttachmentForCopy:
            return std::make_unique<QSignalSpy>(sync, &CloudSync::copy_attachment_received);
        case Download::OriginalForMultiCopy:
            return std::make_unique<QSignalSpy>(sync, &CloudSync::multi_copy_file_received);
        }
        // Reached only for a value outside the enum; callers would then dereference null.
        return {};
    }

    // A table row per operation for each case that `add_case` adds.
    template <typename AddCase> static void for_each_download(AddCase add_case) {
        // The third argument is the fixed operation_error text expected when that download fails;
        // File and Thumbnail pass an empty string, meaning they fail without reporting an error.
        add_case("file", Download::File, QString());
        add_case("thumbnail", Download::Thumbnail, QString());
        add_case("original for copy", Download::OriginalForCopy,
                 text("Не удалось загрузить оригинал изображения"));
        add_case("original for save", Download::OriginalForSave,
                 text("Не удалось скачать изображение"));
        add_case("attachment for save", Download::AttachmentForSave,
                 text("Не удалось скачать файл"));
        add_case("attachment for copy", Download::AttachmentForCopy,
                 text("Не удалось загрузить файл для копирования"));
        add_case("original for multi-copy", Download::OriginalForMultiCopy,
                 text("Не удалось загрузить одно из изображений"));
    }

private slots:
    // Each operation gets two names: a plain one and one with a Cyrillic word, a space, # and ?,
    // which the server must receive percent-encoded while the slash stays. Thumbnail requests
    // append /thumbnail to the file path.
    void download_success_data() {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("path"); // as the server receives it
        const QList<QPair<QString, QString>> names{
            {QStringLiteral("a1b2c3.png"), QStringLiteral("/v1/files/a1b2c3.png")},
            {text("u42/фото 1#?.png"),
             QStringLiteral("/v1/files/u42/%D1%84%D0%BE%D1%82%D0%BE%201%23%3F.png")},
        };
        for_each_download([&](const char* label, Download operation, const QString&) {
            for (const auto& [name, path] : names) {
                const QString full =
                    operation == Download::Thumbnail ? path + QStringLiteral("/thumbnail") : path;
                QTest::addRow("%s: %s", label, qPrintable(name))
                    << static_cast<int>(operation) << name << full;
            }
        });
    }
    void download_success() {
        QFETCH(int, operation);
        QFETCH(QString, file_name);
        QFETCH(QString, path);
        sign_in_locally();
        // The explicit length of 10 keeps the two zero bytes at the end of the literal, so the
        // body is 5010 bytes with embedded zeros.
        QByteArray bytes("\x89PNG\r\n\x1a\n\0\0", 10);
        bytes.append(QByteArray(5000, '\x7f'));
        m_cloud->respond("GET", path, 200, bytes, "application/octet-stream");
        const std::unique_ptr<QSignalSpy> success = success_spy(operation);
        QSignalSpy error(m_sync.get(), &CloudSync::operation_error);

        start_download(operation, file_name);
        QVERIFY(success->wait(WAIT_MS));
        QCOMPARE(success->size(), 1);
        const QList<QVariant> arguments = success->first();
        // Attachment downloads hand over a file path; the others hand over the bytes in the
        // signal.
        const bool to_file = static_cast<Download>(operation) == Download::AttachmentForSave ||
                             static_cast<Download>(operation) == Download::AttachmentForCopy;
        if (to_file) {
            QFile file(arguments.at(0).toString());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), bytes);
        } else {
            QCOMPARE(arguments.at(0).toByteArray(), bytes);
        }
        QCOMPARE(arguments.at(1).toString(), file_name);
        // File and Thumbnail also echo the device name and the event; attachments echo the display
        // name; the remaining operations emit only bytes and name.
        switch (static_cast<Download>(operation)) {
        case Download::File:
        case Download::Thumbnail:
            QCOMPARE(arguments.at(2).toString(), text("Телефон"));
            QCOMPARE(arguments.at(3).toMap().value("id").toString(), QStringLiteral("c-1"));
            break;
        case Download::AttachmentForSave:
        case Download::AttachmentForCopy:
            QCOMPARE(arguments.at(2).toString(), text("отчёт.pdf"));
            break;
        default:
            QCOMPARE(arguments.size(), 2);
        }
        const QList<test::RecordedRequest> requests = m_cloud->requests_to("GET", path);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Authorization"), ("Bearer " + TOKEN).toLatin1());
        QCOMPARE(error.size(), 0);
    }

    // Every operation fails three ways: a 404 from the fake, a server that cannot be reached, and
    // plain http to another host. The message column is empty for the operations that fail
    // silently.
    void download_failure_data() {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("url"); // "cloud": the fake, which answers 404
        QTest::addColumn<QString>("message");
        for_each_download([](const char* label, Download operation, const QString& message) {
            QTest::addRow("%s: not found", label)
                << static_cast<int>(operation) << "cloud" << message;
            QTest::addRow("%s: unreachable", label)
                << static_cast<int>(operation) << test::unreachable_url() << message;
            QTest::addRow("%s: plain http elsewhere", label)
                << static_cast<int>(operation) << "http://cloud.example.com" << message;
        });
    }
    void download_failure() {
        QFETCH(int, operation);
        QFETCH(QString, url);
        QFETCH(QString, message);
        sign_in_locally();
        if (url != QLatin1String("cloud"))
            m_settings->cloud_url = url;
        // Both the file and the thumbnail path return 404 with a detail the client must not show.
        m_cloud->respond("GET", "/v1/files/gone.png", 404,
                         text("{\"detail\": \"Файл не найден\"}").toUtf8());
        m_cloud->respond("GET", "/v1/files/gone.png/thumbnail", 404,
                         text("{\"detail\": \"Файл не найден\"}").toUtf8());
        const std::unique_ptr<QSignalSpy> success = success_spy(operation);
        QSignalSpy error(m_sync.get(), &CloudSync::operation_error);
        QSignalSpy copy_failed(m_sync.get(), &CloudSync::copy_file_failed);

        start_download(operation, QStringLiteral("gone.png"));
        if (static_cast<Download>(operation) == Download::OriginalForCopy) {
            // A waiting quick paste learns which original failed.
            QTRY_COMPARE_WITH_TIMEOUT(copy_failed.size(), 1, WAIT_MS);
            // copy_file_failed carries the name of the original that failed.
            QCOMPARE(copy_failed.first().at(0).toString(), QStringLiteral("gone.png"));
        }
        if (message.isEmpty()) {
            // For silent failures the slot waits for the single request when the fake is in use,
            // then settles and checks that no error was reported.
            if (url == QLatin1String("cloud"))
                QTRY_COMPARE_WITH_TIMEOUT(m_cloud->requests().size(), 1, WAIT_MS);
            settle();
            QCOMPARE(error.size(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, WAIT_MS);
            // The fixed text, not the server's detail.
            QCOMPARE(error.first().at(0).toString(), message);
        }
        QCOMPARE(success->size(), 0);
        // Operations other than OriginalForCopy must never emit copy_file_failed.
        if (static_cast<Download>(operation) != Download::OriginalForCopy)
            QCOMPARE(copy_failed.size(), 0);
    }

    // Names that are empty, contain ".." or "." segments, doubled or trailing slashes,
    // backslashes, or run to 2000 characters must be refused before any request. Three operations
    // are checked, one of them (Thumbnail) silent; row labels keep the first 30 characters.
    void download_refuses_unsafe_names_data() {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("message");
        const QStringList names{QString(),
                                QStringLiteral(".."),
                                QStringLiteral("../account/export"),
                                QStringLiteral("a/../../account/export"),
                                QStringLiteral("./a.png"),
                                QStringLiteral("a//b.png"),
                                QStringLiteral("a/"),
                                QStringLiteral("..\\..\\account\\export"),
                                QString(2000, QLatin1Char('x'))};
        for_each_download([&](const char* label, Download operation, const QString& message) {
            if (operation != Download::Thumbnail && operation != Download::OriginalForSave &&
                operation != Download::AttachmentForCopy)
                return;
            for (const QString& name : names)
                QTest::addRow("%s: %s", label, qPrintable(name.left(30)))
                    << static_cast<int>(operation) << name << message;
        });
    }
    void download_refuses_unsafe_names() {
        QFETCH(int, operation);
        QFETCH(QString, file_name);
        QFETCH(QString, message);
        sign_in_locally();
        const std::unique_ptr<QSignalSpy> success = success_spy(operation);
        QSignalSpy error(m_sync.get(), &CloudSync::operation_error);
        start_download(operation, file_name);
        if (message.isEmpty()) {
            settle();
            QCOMPARE(error.size(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, WAIT_MS);
            QCOMPARE(error.first().at(0).toString(), message);
        }
        // Whether or not an error was expected, the fake must have received no request at all and
        // no success signal may appear.
        settle();
        QCOMPARE(m_cloud->requests().size(), 0);
        QCOMPARE(success->size(), 0);
    }

    // Both attachment downloads must report progress.
    void attachment_download_reports_progress_data() {
        QTest::addColumn<int>("operation");
        QTest::newRow("for save") << static_cast<int>(Download::AttachmentForSave);
        QTest::newRow("for copy") << static_cast<int>(Download::AttachmentForCopy);
    }
    void attachment_download_reports_progress() {
        QFETCH(int, operation);
        sign_in_locally();
        // A body of 3 MiB, large enough to arrive in more than one piece.
        const QByteArray bytes(3 * 1024 * 1024, 'z');
        m_cloud->respond("GET", "/v1/files/big.bin", 200, bytes, "application/octet-stream");
        const std::unique_ptr<QSignalSpy> success = success_spy(operation);
        QSignalSpy progress(m_sync.get(), &CloudSync::attachment_download_progress);
        start_download(operation, QStringLiteral("big.bin"));
        QVERIFY(success->wait(WAIT_MS));
        QVERIFY(!progress.isEmpty());
        qint64 previous = -1;
        // Every step names the attachment's display name, and the received count never goes down.
        for (const QList<QVariant>& step : progress) {
            QCOMPARE(step.at(0).toString(), text("отчёт.pdf"));
            QVERIFY(step.at(1).toLongLong() >= previous);
            previous = step.at(1).toLongLong();
        }
        // The last step reports both received and total equal to the full size.
        QCOMPARE(progress.last().at(1).toLongLong(), bytes.size());
        QCOMPARE(progress.last().at(2).toLongLong(), bytes.size());
    }

    // Image downloads, even of 1 MiB, emit no attachment progress.
    void image_downloads_report_no_progress() {
        sign_in_locally();
        m_cloud->respond("GET", "/v1/files/big.png", 200, QByteArray(1024 * 1024, 'p'),
                         "image/png");
        QSignalSpy saved(m_sync.get(), &CloudSync::save_file_received);
        QSignalSpy progress(m_sync.get(), &CloudSync::attachment_download_progress);
        m_sync->download_original_for_save(QStringLiteral("big.png"));
        QVERIFY(saved.wait(WAIT_MS));
        QCOMPARE(progress.size(), 0);
    }

    // A body one byte over 100 MiB must fail with the fixed copy message and no success; the wait
    // is tripled because serving that much data takes time.
    void attachment_over_100_mib_fails() {
        sign_in_locally();
        const qint64 limit = 100LL * 1024 * 1024;
        m_cloud->respond("GET", "/v1/files/huge.bin", 200,
                         QByteArray(static_cast<qsizetype>(limit + 1), 'h'),
                         "application/octet-stream");
        QSignalSpy copied(m_sync.get(), &CloudSync::copy_attachment_received);
        QSignalSpy error(m_sync.get(), &CloudSync::operation_error);
        m_sync->download_attachment_for_copy(QStringLiteral("huge.bin"), text("архив.zip"));
        QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, WAIT_MS * 3);
        QCOMPARE(error.first().at(0).toString(), text("Не удалось загрузить файл для копирования"));
        QCOMPARE(copied.size(), 0);
    }

    // The realtime socket.

    void socket_url_data() {
        // https maps to wss and loopback http to ws, with port and path kept and the scheme
        // matched in any case; the token goes in the query with reserved characters
        // percent-encoded. Plain http elsewhere, other schemes, no address, no token, or a token
        // with a line break give no socket.
        QTest::addColumn<QString>("cloud_url");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("socket_url"); // empty: no socket
        QTest::newRow("https") << "https://cloud.example.com" << TOKEN
                               << "wss://cloud.example.com/v1/ws?token=" + TOKEN;
        QTest::newRow("https with port and path")
            << "https://cloud.example.com:8443/api" << TOKEN
            << "wss://cloud.example.com:8443/api/v1/ws?token=" + TOKEN;
        QTest::newRow("loopback http")
            << "http://127.0.0.1:8080" << TOKEN << "ws://127.0.0.1:8080/v1/ws?token=" + TOKEN;
        QTest::newRow("upper-case scheme") << "HTTPS://cloud.example.com" << TOKEN
                                           << "wss://cloud.example.com/v1/ws?token=" + TOKEN;
        QTest::newRow("reserved characters stay in the query")
            << "https://cloud.example.com"
            << "a&b=c#d"
            << "wss://cloud.example.com/v1/ws?token=a%26b%3Dc%23d";
        QTest::newRow("plain http elsewhere") << "http://cloud.example.com" << TOKEN << "";
        QTest::newRow("other scheme") << "ftp://cloud.example.com" << TOKEN << "";
        QTest::newRow("no url") << "" << TOKEN << "";
        QTest::newRow("no token") << "https://cloud.example.com"
                                  << ""
                                  << "";
        QTest::newRow("token with a line break") << "https://cloud.example.com"
                                                 << "a\r\nb"
                                                 << "";
    }
    void socket_url() {
        QFETCH(QString, cloud_url);
        QFETCH(QString, token);
        QFETCH(QString, socket_url);
        // An invalid QUrl stands for "no socket".
        const QUrl url = CloudSync::TestAccess::socket_url(cloud_url, token);
        if (socket_url.isEmpty())
            QVERIFY(!url.isValid());
        else
            QCOMPARE(url.toString(QUrl::FullyEncoded), socket_url);
    }

private:
    // Accepts sockets, signs in with a stored token and waits for the
    // connection that construction opens.
    bool open_socket(const QString& token = TOKEN) {
        // The fake refuses socket upgrades until told to accept them, so this must come before
        // sign_in_locally() builds the CloudSync that connects.
        m_cloud->accept_sockets();
        sign_in_locally(token);
        return QTest::qWaitFor([&] { return m_cloud->open_sockets() == 1; }, WAIT_MS);
    }

    // The reconnect timer is found by object name; a null result means CloudSync has no child
    // timer with that name.
    QTimer* reconnect_timer() {
        return m_sync->findChild<QTimer*>(QStringLiteral("reconnectTimer"));
    }

    // Sends `message`, then a text clip that is always delivered; once that has
    // arrived, `message` has been handled.
    bool send_then_marker(const QByteArray& message, QSignalSpy& texts) {
        // The marker comes from another device and has a non-empty text, so it is always
        // delivered; messages on one socket are handled in order.
        m_cloud->send_to_sockets(QString::fromUtf8(message));
        m_cloud->send_to_sockets(QStringLiteral(
            "{\"kind\": \"text\", \"text\": \"marker\", \"source_device_id\": \"dev-9\"}"));
        if (!QTest::qWaitFor(
                [&] { return !texts.isEmpty() && texts.last().at(0).toString() == "marker"; },
                WAIT_MS))
            return false;
        // Drops the marker's own entry so the spy holds only what `message` produced.
        texts.removeLast();
        return true;
    }

private slots:
    // A stored sign-in connects on construction: the first status is the connected text, one
    // socket URL is requested with path /v1/ws and the token as query, and limits are fetched with
    // the bearer token.
    void socket_opens_with_token_and_reports_connection() {
        m_cloud->respond("GET", "/v1/account/limits", 200, "{}");
        m_cloud->accept_sockets();
        sign_in_locally();
        QSignalSpy status(m_sync.get(), &CloudSync::status_changed);
        QVERIFY(status.wait(WAIT_MS));
        QCOMPARE(status.first().at(0).toString(), text("Облако подключено"));
        QCOMPARE(m_cloud->socket_urls().size(), 1);
        const QUrl url = m_cloud->socket_urls().first();
        QCOMPARE(url.path(), QStringLiteral("/v1/ws"));
        QCOMPARE(url.query(QUrl::FullyEncoded), "token=" + TOKEN);
        QVERIFY(wait_for_requests("GET", "/v1/account/limits"));
        QCOMPARE(m_cloud->requests_to("GET", "/v1/account/limits").first().header("Authorization"),
                 ("Bearer " + TOKEN).toLatin1());
    }

    // The program starts signed out and asks the keyring on a worker thread;
    // the cloud signs in when the answer comes. A keyring that stays locked
    // leaves the stored sign-in as it was and says so once.
    void stored_sign_in_waits_for_the_keyring_data() {
        // user is the account that protected the stored token; locked keeps the keyring closed
        // after it answers; signs_in and deferred_notices are the expected outcome. A token
        // protected by another user can never be read here.
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("signs_in");
        QTest::addColumn<int>("deferred_notices");
        QTest::newRow("keyring answers") << QByteArray("tester") << false << true << 0;
        QTest::newRow("keyring stays locked") << QByteArray("tester") << true << false << 1;
        QTest::newRow("token of another user") << QByteArray("other") << false << false << 0;
    }
    void stored_sign_in_waits_for_the_keyring() {
        QFETCH(QByteArray, user);
        QFETCH(bool, locked);
        QFETCH(bool, signs_in);
        QFETCH(int, deferred_notices);
        m_cloud->respond("GET", "/v1/account/limits", 200, "{}");
        m_cloud->accept_sockets();
        // Destroys the default fake protector, so stored_by is the only one alive while the token
        // is saved; m_sync and m_settings go inside the scope, before stored_by.
        m_protector.reset();
        {
            test::FakeSecretProtector stored_by(user);
            sign_in_locally();
            m_sync.reset();
            m_settings.reset();
        }
        const QJsonValue stored = stored_token_text();
        // On disk the token is held in protected form, marked by PROTECTED_TOKEN_PREFIX.
        QVERIFY(stored.toString().startsWith(PROTECTED_TOKEN_PREFIX));

        // m_protector takes ownership; the raw pointer stays for controlling the fake, valid until
        // cleanup() resets m_protector.
        auto* keyring = new LateKeyring;
        m_protector.reset(keyring);
        keyring->locked = locked;
        QList<KeyringNotice> notices;
        // The lambda captures the local list by reference, which is why the callback is cleared
        // before the slot returns.
        set_keyring_notice([&notices](KeyringNotice notice) { notices << notice; });
        // With TokenReading::Later the token is not read in the constructor; the tests expect the
        // read to happen on a worker thread.
        m_settings = std::make_unique<Settings>(Settings::TokenReading::Later);
        m_sync = std::make_unique<CloudSync>(*m_settings);

        // Once the read has started, settle() shows the client stays signed out meanwhile: no
        // token, no socket, no limits, and no keyring call on the GUI thread.
        QVERIFY(QTest::qWaitFor([&] { return bool(keyring->asked); }, WAIT_MS));
        settle();
        QVERIFY(!keyring->asked_on_gui_thread);
        QVERIFY(m_settings->cloud_token.isEmpty());
        QCOMPARE(m_cloud->open_sockets(), 0);
        QCOMPARE(m_cloud->count("GET", "/v1/account/limits"), 0);

        // Lets the blocked read finish, then waits until the protector has returned its result.
        keyring->answer();
        QVERIFY(QTest::qWaitFor([&] { return bool(keyring->answered); }, WAIT_MS));
        if (signs_in) {
            QTRY_COMPARE_WITH_TIMEOUT(m_cloud->open_sockets(), 1, WAIT_MS);
            QCOMPARE(m_settings->cloud_token, TOKEN);
            QCOMPARE(m_sync->device_id(), QStringLiteral("dev-7"));
            QTRY_VERIFY_WITH_TIMEOUT(m_cloud->count("GET", "/v1/account/limits") > 0, WAIT_MS);
        } else {
            settle();
            QVERIFY(m_settings->cloud_token.isEmpty());
            QCOMPARE(m_cloud->open_sockets(), 0);
            QCOMPARE(m_cloud->count("GET", "/v1/account/limits"), 0);
        }
        set_keyring_notice({});
        // Only a locked keyring produces a notice, exactly one, and it is SignInDeferred.
        QCOMPARE(notices.size(), deferred_notices);
        if (deferred_notices)
            QCOMPARE(notices.first(), KeyringNotice::SignInDeferred);
        // Kept for a later run unless it can never be read by this user.
        m_settings->commit();
        // After commit the protected token stays in the file for its own user and becomes an empty
        // string for another user's token.
        QCOMPARE(stored_token_text(), user == "tester" ? stored : QJsonValue(""));
    }

    // Clips copied while the stored sign-in waits for the keyring are queued
    // for that account: they go when it is read, and an account signed in
    // another way never takes them.
    void copies_wait_for_the_stored_sign_in_data() {
        // Same three keyring outcomes; sent tells whether clips copied while waiting must reach
        // the server under the stored account.
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("sent");
        QTest::newRow("keyring answers") << QByteArray("tester") << false << true;
        QTest::newRow("keyring stays locked") << QByteArray("tester") << true << false;
        QTest::newRow("token of another user") << QByteArray("other") << false << false;
    }
    void copies_wait_for_the_stored_sign_in() {
        QFETCH(QByteArray, user);
        QFETCH(bool, locked);
        QFETCH(bool, sent);
        // A second account with its own key, saved under the default protector before it is
        // replaced, for the check that queued clips never go to another account.
        const QString other_token = test::make_token("{\"u\":7,\"d\":\"dev-9\"}");
        m_cloud->respond("GET", "/v1/account/limits", 200, "{}");
        m_cloud->respond("POST", "/v1/clips/text", 200, "{}");
        m_cloud->respond("POST", "/v1/clips/attachment", 200, "{}");
        m_cloud->accept_sockets();
        QVERIFY(save_account_key(other_token, sample_key_text(9)));
        m_protector.reset();
        {
            test::FakeSecretProtector stored_by(user);
            // TOKEN's key is saved under stored_by, like the token itself.
            QVERIFY(save_account_key(TOKEN, sample_key_text(3)));
            sign_in_locally();
            m_sync.reset();
            m_settings.reset();
        }
        auto* keyring = new LateKeyring;
        m_protector.reset(keyring);
        keyring->locked = locked;
        m_settings = std::make_unique<Settings>(Settings::TokenReading::Later);
        m_sync = std::make_unique<CloudSync>(*m_settings);
        QVERIFY(QTest::qWaitFor([&] { return bool(keyring->asked); }, WAIT_MS));

        // A small file to send as an attachment while the keyring has not answered.
        const QString path = m_dir->root() + QStringLiteral("/notes.bin");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("notes");
        }
        const QString copied = text("скопировано до ответа");
        m_sync->send_text(copied);
        m_sync->send_attachment(path);
        // Both clips wait in the outbox because no token has been read yet.
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued().size(), 2);

        keyring->answer();
        QVERIFY(QTest::qWaitFor([&] { return bool(keyring->answered); }, WAIT_MS));
        if (sent) {
            QVERIFY(wait_for_requests("POST", "/v1/clips/text"));
            QVERIFY(wait_for_requests("POST", "/v1/clips/attachment"));
            QJsonObject event = m_cloud->requests_to("POST", "/v1/clips/text").first().json();
            // The sent text event is decrypted in place with TOKEN's key, proving the clip was
            // encrypted for the stored account.
            decrypt_clip(TOKEN, event);
            QCOMPARE(event.value("text").toString(), copied);
            // The outbox empties once both clips have been sent.
            QTRY_COMPARE_WITH_TIMEOUT(CloudSync::TestAccess::outbox(*m_sync).queued().size(), 0,
                                      WAIT_MS);
            return;
        }
        // When the stored sign-in was not read, the clips stay queued. Switching to the other
        // account and retrying must still send nothing and keep both clips queued.
        settle();
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued().size(), 2);
        keyring->locked = false;
        m_settings->cloud_token = other_token;
        m_sync->retry_outbox();
        settle();
        QCOMPARE(m_cloud->count("POST", "/v1/clips/text"), 0);
        QCOMPARE(m_cloud->count("POST", "/v1/clips/attachment"), 0);
        QCOMPARE(CloudSync::TestAccess::outbox(*m_sync).queued().size(), 2);
    }

    // No socket exists before sign-in; a successful login opens one carrying the new token.
    void socket_opens_after_sign_in() {
        m_cloud->accept_sockets();
        m_cloud->respond("POST", "/v1/auth/login", 200, json_bytes({{"token", TOKEN}}));
        settle();
        QCOMPARE(m_cloud->socket_urls().size(), 0);
        m_sync->authenticate(QStringLiteral("a@example.com"), QStringLiteral("pw"));
        QTRY_COMPARE_WITH_TIMEOUT(m_cloud->open_sockets(), 1, WAIT_MS);
        QCOMPARE(m_cloud->socket_urls().first().query(QUrl::FullyEncoded), "token=" + TOKEN);
    }

    // Each row is one socket message and the signal it must produce, or "none" when it is dropped.
    // value holds the text, file name, id or kind to check; source holds the device name, or the
    // hotkey for favourite rows.
    void socket_events_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("signal"); // "none" when the message is dropped
        QTest::addColumn<QString>("value");  // text, file name, id or kind
        QTest::addColumn<QString>("source");

        // A 12-byte nonce and the clip AAD label, reused by every encrypted row.
        const QByteArray nonce("0123456789ab");
        const QByteArray aad(CLIP_AAD_LABEL, CLIP_AAD_LABEL_SIZE);
        // Plaintext of a text clip holding the word "секрет", built by clip_plaintext.
        const QByteArray plaintext = clip_plaintext(text("секрет"), QString());
        // Seals the plaintext under sample_key(seed) and wraps it in a text event. The slot stores
        // seed 1, so seed 1 decrypts and seed 5 cannot; a failed seal gives an empty payload.
        auto encrypted = [&](char seed) {
            const QByteArray sealed =
                aes_256_gcm_seal(sample_key(seed), nonce, aad, plaintext).value_or(QByteArray());
            return json_bytes({{"kind", "text"},
                               {"source_device_id", "dev-9"},
                               {"source_device_name", text("Телефон")},
                               {"encrypted_payload", QString::fromLatin1(sealed.toBase64())},
                               {"encryption_nonce", QString::fromLatin1(nonce.toBase64())},
                               {"encryption_version", 1}});
        };
        // Shown as the device name when the event has none or an empty one.
        const QString unknown = text("Неизвестное устройство");

        QTest::newRow("text") << text("{\"id\": \"5\", \"kind\": \"text\", \"text\": \"Привет\", "
                                      "\"source_device_id\": \"dev-9\", "
                                      "\"source_device_name\": \"Телефон\"}")
                                     .toUtf8()
                              << "text" << text("Привет") << text("Телефон");
        // A numeric source id still counts as another device.
        QTest::newRow("text without device name")
            << QByteArray("{\"kind\": \"text\", \"text\": \"x\", \"source_device_id\": 9}")
            << "text"
            << "x" << unknown;
        QTest::newRow("text with empty device name")
            << QByteArray("{\"kind\": \"text\", \"text\": \"x\", \"source_device_id\": \"d\", "
                          "\"source_device_name\": \"\"}")
            << "text"
            << "x" << unknown;
        QTest::newRow("encrypted text")
            << encrypted(1) << "text" << text("секрет") << text("Телефон");
        // A payload that does not decrypt under the stored key is dropped without a signal.
        QTest::newRow("encrypted under another key") << encrypted(5) << "none"
                                                     << ""
                                                     << "";
        QTest::newRow("empty text")
            << QByteArray("{\"kind\": \"text\", \"text\": \"\", \"source_device_id\": \"d\"}")
            << "none"
            << ""
            << "";
        // Clips whose source is this device (dev-7) are dropped.
        QTest::newRow("text of this device")
            << QByteArray("{\"kind\": \"text\", \"text\": \"x\", \"source_device_id\": \"dev-7\"}")
            << "none"
            << ""
            << "";
        QTest::newRow("attachment")
            << QByteArray("{\"kind\": \"attachment\", \"file_name\": \"f/1.bin\", "
                          "\"original_name\": \"a.bin\", \"source_device_id\": \"d\"}")
            << "attachment"
            << "f/1.bin"
            << "";
        // Attachment and image events without a file name are dropped.
        QTest::newRow("attachment without file name")
            << QByteArray("{\"kind\": \"attachment\", \"original_name\": \"a.bin\", "
                          "\"source_device_id\": \"d\"}")
            << "none"
            << ""
            << "";
        QTest::newRow("image without file name")
            << QByteArray("{\"kind\": \"file\", \"source_device_id\": \"d\"}") << "none"
            << ""
            << "";
        QTest::newRow("unknown kind")
            << QByteArray("{\"kind\": \"video\", \"file_name\": \"v\", \"text\": \"t\", "
                          "\"source_device_id\": \"d\"}")
            << "none"
            << ""
            << "";
        // Numeric clip ids come out as text: 17 becomes "17".
        QTest::newRow("clip deleted")
            << QByteArray("{\"type\": \"clip_deleted\", \"id\": 17, \"source_device_id\": \"d\"}")
            << "clip_deleted"
            << "17"
            << "";
        // Deletions made by this device are ignored too.
        QTest::newRow("clip deleted by this device")
            << QByteArray(
                   "{\"type\": \"clip_deleted\", \"id\": 17, \"source_device_id\": \"dev-7\"}")
            << "none"
            << ""
            << "";
        // Bulk deletion passes the event on with its kind and all ids, numeric or string.
        QTest::newRow("clips deleted")
            << QByteArray("{\"type\": \"clips_deleted\", \"kind\": \"text\", \"ids\": [\"1\", 2], "
                          "\"source_device_id\": \"d\"}")
            << "clips_deleted"
            << "text"
            << "";
        QTest::newRow("favourite changed elsewhere")
            << QByteArray("{\"type\": \"favorite_updated\", \"id\": \"31\", \"is_favorite\": true, "
                          "\"favorite_hotkey\": \"Ctrl+Alt+1\", \"source_device_id\": \"dev-9\"}")
            << "favorite_updated"
            << "31"
            << "Ctrl+Alt+1";
        // A favourite event without is_favorite is dropped.
        QTest::newRow("favourite change without a flag")
            << QByteArray("{\"type\": \"favorite_updated\", \"id\": \"31\", "
                          "\"source_device_id\": \"dev-9\"}")
            << "none"
            << ""
            << "";
        QTest::newRow("not json") << QByteArray("hello") << "none"
                                  << ""
                                  << "";
        QTest::newRow("json array")
            << QByteArray("[{\"kind\": \"text\", \"text\": \"x\"}]") << "none"
            << ""
            << "";
    }
    void socket_events() {
        QFETCH(QByteArray, message);
        QFETCH(QString, signal);
        QFETCH(QString, value);
        QFETCH(QString, source);
        // Stores the key with seed 1 before connecting, the one the "encrypted text" row was
        // sealed with.
        QVERIFY(save_account_key(TOKEN, sample_key_text(1)));
        QVERIFY(open_socket());
        QSignalSpy texts(m_sync.get(), &CloudSync::text_received);
        QSignalSpy attachments(m_sync.get(), &CloudSync::attachment_received);
        QSignalSpy deleted(m_sync.get(), &CloudSync::clip_deleted);
        QSignalSpy bulk_deleted(m_sync.get(), &CloudSync::clips_deleted);
        QSignalSpy favourites(m_sync.get(), &CloudSync::favorite_updated);

        // After the marker has arrived, the message has been handled, so every count below is
        // final.
        QVERIFY(send_then_marker(message, texts));
        QCOMPARE(favourites.size(), signal == "favorite_updated" ? 1 : 0);
        if (signal == "favorite_updated") {
            QCOMPARE(favourites.first().at(0).toString(), value);
            QCOMPARE(favourites.first().at(1).toBool(), true);
            // The hotkey rides in the source column of this row.
            QCOMPARE(favourites.first().at(2).toString(), source);
        }

        QCOMPARE(texts.size(), signal == "text" ? 1 : 0);
        QCOMPARE(attachments.size(), signal == "attachment" ? 1 : 0);
        QCOMPARE(deleted.size(), signal == "clip_deleted" ? 1 : 0);
        QCOMPARE(bulk_deleted.size(), signal == "clips_deleted" ? 1 : 0);
        if (signal == "text") {
            QCOMPARE(texts.first().at(0).toString(), value);
            QCOMPARE(texts.first().at(1).toString(), source);
            QCOMPARE(texts.first().at(2).toMap().value("text").toString(), value);
        } else if (signal == "attachment") {
            QCOMPARE(attachments.first().at(0).toMap().value("file_name").toString(), value);
        } else if (signal == "clip_deleted") {
            QCOMPARE(deleted.first().at(0).toString(), value);
        } else if (signal == "clips_deleted") {
            const QVariantMap event = bulk_deleted.first().at(0).toMap();
            QCOMPARE(event.value("kind").toString(), value);
            QCOMPARE(event.value("ids").toList().size(), 2);
        }
        // No socket message may start a download under /v1/files/, not even the attachment event.
        for (const test::RecordedRequest& request : m_cloud->requests())
            QVERIFY(!request.path.startsWith("/v1/files/"));
    }

    // Once connected, the client asks for the first page of each kind: 20 texts, 6 images and 20
    // attachments. The queries are sorted because the requests may arrive in any order.
    void connection_asks_for_the_first_history_pages() {
        QVERIFY(open_socket());
        QVERIFY(wait_for_requests("GET", "/v1/clips", 3));
        QStringList queries;
        for (const test::RecordedRequest& request : m_cloud->requests_to("GET", "/v1/clips"))
            queries.append(request.query);
        queries.sort();
        QCOMPARE(queries,
                 (QStringList{"kind=attachment&offset=0&limit=20", "kind=file&offset=0&limit=6",
                              "kind=text&offset=0&limit=20"}));
    }

    // received is the count that history_page_finished must report, or -1 when the page failed and
    // history_received must not be emitted.
    void history_page_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("received"); // −1: failed, no history_received
        // A text event encrypted by hand under sample_key(1), matching the key the slot stores, so
        // the page decrypts it.
        const QByteArray encrypted = [] {
            const QByteArray nonce("0123456789ab");
            const QByteArray aad(CLIP_AAD_LABEL, CLIP_AAD_LABEL_SIZE);
            const std::optional<QByteArray> sealed = aes_256_gcm_seal(
                sample_key(1), nonce, aad, clip_plaintext(QString::fromUtf8("секрет"), QString()));
            return QByteArray("{\"id\": \"5\", \"kind\": \"text\", \"encrypted_payload\": \"") +
                   sealed->toBase64() + "\", \"encryption_nonce\": \"" + nonce.toBase64() + "\"}";
        }();
        QTest::newRow("two events")
            << 200 << ("[" + encrypted + ", {\"id\": 6, \"kind\": \"attachment\"}]") << 2;
        QTest::newRow("empty page") << 200 << QByteArray("[]") << 0;
        QTest::newRow("server error") << 500 << QByteArray("[]") << -1;
        QTest::newRow("not a list") << 200 << QByteArray("{\"detail\": 1}") << -1;
        QTest::newRow("damaged body") << 200 << QByteArray("[{") << -1;
    }
    void history_page() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, received);
        QVERIFY(save_account_key(TOKEN, sample_key_text(1)));
        sign_in_locally();
        m_cloud->respond("GET", "/v1/clips", status, body);
        QSignalSpy pages(m_sync.get(), &CloudSync::history_received);
        QSignalSpy finished(m_sync.get(), &CloudSync::history_page_finished);
        // The merge must run before the bookkeeping sees the page.
        QList<QString> order;
        // Records the order in which the two signals fire; on success the merge comes before the
        // bookkeeping, on failure only the finished signal fires.
        connect(m_sync.get(), &CloudSync::history_received, this, [&] { order.append("merge"); });
        connect(m_sync.get(), &CloudSync::history_page_finished, this,
                [&] { order.append("finished"); });
        m_sync->fetch_history_page(QStringLiteral("file"), 44, 24);
        QVERIFY(finished.wait(WAIT_MS));
        // history_page_finished echoes the kind, offset and limit of the request, then the number
        // of events received.
        QCOMPARE(finished.first(), (QList<QVariant>{QStringLiteral("file"), 44, 24, received}));
        QCOMPARE(m_cloud->requests_to("GET", "/v1/clips").first().query,
                 QStringLiteral("kind=file&offset=44&limit=24"));
        QCOMPARE(pages.size(), received < 0 ? 0 : 1);
        QCOMPARE(order.first(),
                 received < 0 ? QStringLiteral("finished") : QStringLiteral("merge"));
        // The encrypted event comes out decrypted, and the plain attachment keeps its numeric id.
        if (received == 2) {
            const QVariantList events = pages.first().at(0).toList();
            QCOMPARE(events.first().toMap().value("text").toString(), text("секрет"));
            QCOMPARE(events.last().toMap().value("id").toInt(), 6);
        }
    }

    // History fetches, paging and deletions all send nothing without a token.
    void history_requests_need_a_token() {
        m_sync->fetch_history();
        m_sync->fetch_history_page(QStringLiteral("text"), 0, 24);
        m_sync->delete_clip(QStringLiteral("5"));
        m_sync->delete_clips(QStringLiteral("all"));
        settle();
        QCOMPARE(m_cloud->requests().size(), 0);
    }

    // A missing hotkey is sent as null. A refusal makes favorite_result report failure with the
    // server's detail and also emits operation_error.
    void set_favorite_data() {
        QTest::addColumn<bool>("favorite");
        QTest::addColumn<QVariant>("hotkey"); // invalid: none given
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("error");
        QTest::newRow("set with hotkey")
            << true << QVariant(QStringLiteral("Ctrl+Alt+1")) << 200
            << QByteArray("{\"favorite\": true, \"hotkey\": \"Ctrl+Alt+1\"}") << "";
        QTest::newRow("cleared, no hotkey")
            << false << QVariant() << 200 << QByteArray("{\"favorite\": false, \"hotkey\": null}")
            << "";
        QTest::newRow("refused") << true << QVariant() << 404
                                 << QByteArray("{\"favorite\": true, \"hotkey\": null}") << "gone";
    }
    void set_favorite() {
        QFETCH(bool, favorite);
        QFETCH(QVariant, hotkey);
        QFETCH(int, status);
        QFETCH(QByteArray, sent);
        QFETCH(QString, error);
        sign_in_locally();
        // The clip id "a/b" is sent as the single segment a%2Fb.
        m_cloud->respond("PATCH", "/v1/clips/a%2Fb/favorite", status,
                         status == 200 ? QByteArray("{}") : QByteArray("{\"detail\": \"gone\"}"));
        QSignalSpy results(m_sync.get(), &CloudSync::favorite_result);
        QSignalSpy errors(m_sync.get(), &CloudSync::operation_error);
        m_sync->set_favorite(QStringLiteral("a/b"), favorite,
                             hotkey.isValid() ? std::optional<QString>(hotkey.toString())
                                              : std::nullopt);
        QVERIFY(results.wait(WAIT_MS));
        QCOMPARE(results.first(),
                 (QList<QVariant>{QStringLiteral("a/b"), favorite, error.isEmpty(), error}));
        QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
        const test::RecordedRequest request =
            m_cloud->requests_to("PATCH", "/v1/clips/a%2Fb/favorite").first();
        // Compares parsed JSON, so member order and spacing do not matter here.
        QCOMPARE(QJsonDocument::fromJson(request.body), QJsonDocument::fromJson(sent));
        QCOMPARE(request.header("Authorization"), ("Bearer " + TOKEN).toLatin1());
    }

    // A clip id deletes /v1/clips/<id>; a kind deletes /v1/clips with a kind query, where "all"
    // gives an empty value and "image" maps to "file". An unknown kind or the id ".." sends
    // nothing.
    void delete_requests_data() {
        QTest::addColumn<QString>("what"); // a clip id, or kind:<kind>
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("requests");
        QTest::newRow("one clip") << "7"
                                  << "" << 1;
        QTest::newRow("all") << "kind:all"
                             << "kind=" << 1;
        QTest::newRow("images") << "kind:image"
                                << "kind=file" << 1;
        QTest::newRow("texts") << "kind:text"
                               << "kind=text" << 1;
        QTest::newRow("unknown kind") << "kind:favorite"
                                      << "" << 0;
        QTest::newRow("hostile id") << ".."
                                    << "" << 0;
    }
    void delete_requests() {
        QFETCH(QString, what);
        QFETCH(QString, query);
        QFETCH(int, requests);
        sign_in_locally();
        // The single-clip delete fails with 500, which still must be followed by a limits fetch.
        m_cloud->respond("DELETE", "/v1/clips/7", 500, "{}");
        m_cloud->respond("DELETE", "/v1/clips", 200, "{}");
        if (what.startsWith("kind:"))
            m_sync->delete_clips(what.mid(5));
        else
            m_sync->delete_clip(what);
        const QString path = what.startsWith("kind:") ? "/v1/clips" : "/v1/clips/" + what;
        if (requests == 0) {
            settle();
            QCOMPARE(m_cloud->requests().size(), 0);
            return;
        }
        QVERIFY(wait_for_requests("DELETE", path));
        QCOMPARE(m_cloud->requests_to("DELETE", path).first().query, query);
        // Whatever the answer, the storage figures are asked for again.
        QVERIFY(wait_for_requests("GET", "/v1/account/limits"));
    }

    // Routes the connection through a relay in front of the fake so the test can stop traffic
    // without closing the TCP connection.
    void half_open_socket_is_replaced() {
        test::TcpRelay relay(QUrl(m_cloud->url()).port());
        m_settings->cloud_url = relay.url();
        QVERIFY(open_socket());
        QTRY_VERIFY_WITH_TIMEOUT(m_sync->socket().is_connected(), WAIT_MS);
        // The peer stops answering pings: a server that has gone without a word.
        relay.freeze();
        // Pings every 200 ms so the silent peer is noticed quickly; the disconnected status must
        // follow.
        m_sync->socket().set_ping_interval(200);
        QSignalSpy status(m_sync.get(), &CloudSync::status_changed);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return status.contains(QList<QVariant>{text("Облако отключено, переподключение…")});
            },
            WAIT_MS));
        // The network is back: the new connection comes after the reconnect delay.
        relay.thaw();
        // After traffic resumes, a 10 ms reconnect delay lets the second socket request arrive
        // quickly.
        reconnect_timer()->setInterval(10);
        QTRY_COMPARE_WITH_TIMEOUT(m_cloud->socket_urls().size(), 2, WAIT_MS);
    }

    // Pings every 100 ms for 700 ms, about seven pings, all answered by the fake: the socket must
    // stay the same and no status change is reported.
    void answered_pings_keep_the_socket() {
        QVERIFY(open_socket());
        QTRY_VERIFY_WITH_TIMEOUT(m_sync->socket().is_connected(), WAIT_MS);
        m_sync->socket().set_ping_interval(100);
        QSignalSpy status(m_sync.get(), &CloudSync::status_changed);
        QTest::qWait(700);
        QCOMPARE(m_cloud->socket_urls().size(), 1);
        QCOMPARE(status.size(), 0);
    }

    // A live image event starts a download of its file; file_received carries the bytes, file
    // name, source device name and the event, and the request uses the bearer token.
    void live_image_is_downloaded() {
        QVERIFY(open_socket());
        const QByteArray image("\x89PNG\r\n\x1a\nimage", 13);
        m_cloud->respond("GET", "/v1/files/u1/img.png", 200, image, "image/png");
        QSignalSpy files(m_sync.get(), &CloudSync::file_received);
        m_cloud->send_to_sockets(
            text("{\"id\": 8, \"kind\": \"file\", \"file_name\": \"u1/img.png\", "
                 "\"source_device_id\": \"dev-9\", "
                 "\"source_device_name\": \"Ноутбук\"}"));
        QVERIFY(files.wait(WAIT_MS));
        QCOMPARE(files.first().at(0).toByteArray(), image);
        QCOMPARE(files.first().at(1).toString(), QStringLiteral("u1/img.png"));
        QCOMPARE(files.first().at(2).toString(), text("Ноутбук"));
        QCOMPARE(files.first().at(3).toMap().value("id").toInt(), 8);
        QCOMPARE(
            m_cloud->requests_to("GET", "/v1/files/u1/img.png").first().header("Authorization"),
            ("Bearer " + TOKEN).toLatin1());
    }

    // With a token lacking "d" the device id is empty; messages without a source_device_id are
    // still dropped instead of being taken as coming from another device.
    void messages_without_source_are_dropped_when_device_id_is_empty() {
        QVERIFY(open_socket(test::make_token("{\"u\":42}")));
        QVERIFY(m_sync->device_id().isEmpty());
        QSignalSpy texts(m_sync.get(), &CloudSync::text_received);
        QSignalSpy deleted(m_sync.get(), &CloudSync::clip_deleted);
        QVERIFY(send_then_marker("{\"kind\": \"text\", \"text\": \"x\"}", texts));
        QVERIFY(send_then_marker("{\"type\": \"clip_deleted\", \"id\": \"3\"}", texts));
        QCOMPARE(texts.size(), 0);
        QCOMPARE(deleted.size(), 0);
    }

    // An account_updated event leads to exactly one more limits fetch: two in all after settle().
    void account_updated_fetches_limits_once() {
        QVERIFY(open_socket());
        QVERIFY(wait_for_requests("GET", "/v1/account/limits"));
        QSignalSpy texts(m_sync.get(), &CloudSync::text_received);
        QVERIFY(send_then_marker("{\"type\": \"account_updated\", \"source_device_id\": \"dev-9\"}",
                                 texts));
        QVERIFY(wait_for_requests("GET", "/v1/account/limits", 2));
        settle();
        QCOMPARE(m_cloud->count("GET", "/v1/account/limits"), 2);
    }

    // The reconnect timer is single-shot with a 5000 ms default, shortened here to 50 ms. After
    // the fake drops the socket, a second URL is requested with the same token and one socket is
    // open again; status goes from disconnected to connected.
    void reconnects_after_server_drops_connection() {
        QVERIFY(open_socket());
        QTimer* timer = reconnect_timer();
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 5000);
        QVERIFY(timer->isSingleShot());
        timer->setInterval(50);
        QSignalSpy status(m_sync.get(), &CloudSync::status_changed);

        m_cloud->drop_sockets();
        QTRY_COMPARE_WITH_TIMEOUT(m_cloud->socket_urls().size(), 2, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(m_cloud->open_sockets(), 1, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() &&
                                     status.last().at(0).toString() == text("Облако подключено"),
                                 WAIT_MS);
        QCOMPARE(status.first().at(0).toString(), text("Облако отключено, переподключение…"));
        QCOMPARE(m_cloud->socket_urls().last().query(QUrl::FullyEncoded), "token=" + TOKEN);
    }

    // The fake refuses upgrades by default, so the client keeps retrying: at least three refusals,
    // each reported only with the reconnecting text.
    void refused_connection_keeps_retrying() {
        sign_in_locally();
        QTimer* timer = reconnect_timer();
        QVERIFY(timer);
        timer->setInterval(50);
        QSignalSpy status(m_sync.get(), &CloudSync::status_changed);
        QTRY_VERIFY_WITH_TIMEOUT(m_cloud->refused_sockets() >= 3, WAIT_MS);
        QVERIFY(!status.isEmpty());
        for (const QList<QVariant>& entry : status)
            QCOMPARE(entry.at(0).toString(), text("Облако отключено, переподключение…"));
    }

    // Logout closes the open socket, leaves the reconnect timer stopped, makes no new connection
    // attempt and reports only the local-mode status.
    void no_reconnect_after_logout() {
        QVERIFY(open_socket());
        QTimer* timer = reconnect_timer();
        QVERIFY(timer);
        timer->setInterval(50);
        QSignalSpy status(m_sync.get(), &CloudSync::status_changed);
        m_sync->logout();
        QTRY_COMPARE_WITH_TIMEOUT(m_cloud->open_sockets(), 0, WAIT_MS);
        settle();
        QVERIFY(!timer->isActive());
        QCOMPARE(m_cloud->socket_urls().size(), 1);
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.first().at(0).toString(), text("Локальный режим"));
    }

    // The timer is running after a refused connection. Logout must stop it at once; shortening the
    // interval afterwards and settling shows no further attempts are made.
    void logout_while_waiting_stops_the_timer() {
        sign_in_locally();
        QTimer* timer = reconnect_timer();
        QVERIFY(timer);
        QTRY_VERIFY_WITH_TIMEOUT(timer->isActive(), WAIT_MS);
        const int refused = m_cloud->refused_sockets();
        m_sync->logout();
        QVERIFY(!timer->isActive());
        timer->setInterval(50);
        settle();
        QCOMPARE(m_cloud->refused_sockets(), refused);
    }
};

// A Qt test entry point without GUI; the .moc include is needed because the Q_OBJECT test class is
// declared in this file.
QTEST_GUILESS_MAIN(TestCloudSync)
#include "test_cloud_sync.moc"
