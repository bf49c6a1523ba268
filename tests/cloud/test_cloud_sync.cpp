#include "cloud/cloud_sync.h"

#include "app/constants.h"
#include "app/settings.h"
#include "cloud/account_key.h"

#include "support/fake_cloud.h"
#include "support/fake_secret_protector.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quillora;

namespace {

constexpr int WAIT_MS = 10000;

QString make_token(const QByteArray& claims) {
    return QString::fromLatin1(
               claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".c2lnbmF0dXJl");
}

const QString TOKEN = make_token("{\"u\":42,\"d\":\"dev-7\"}");
const QString OLD_TOKEN = make_token("{\"u\":42,\"d\":\"old-1\"}");

QString sample_key_text(char seed) {
    QByteArray key(ACCOUNT_KEY_SIZE, Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(seed + 29 * i);
    return encode_account_key(key);
}

// The stored key of the token's user in text form; empty when there is none.
QString stored_key(const QString& token) {
    const std::optional<QByteArray> key = account_key(token, false);
    return key ? encode_account_key(*key) : QString();
}

QByteArray json_bytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

class TestCloudSync : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestDataDir> m_dir;
    std::unique_ptr<test::FakeSecretProtector> m_protector;
    std::unique_ptr<test::FakeCloud> m_cloud;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<CloudSync> m_sync;

    void sign_in_locally(const QString& token = TOKEN) {
        m_settings->cloud_token = token;
        m_settings->cloud_email = QStringLiteral("user@example.com");
        m_settings->save();
        m_sync = std::make_unique<CloudSync>(*m_settings);
    }

    // Waits until the fake cloud has seen `count` requests for `method` `path`.
    bool wait_for_requests(const QByteArray& method, const QString& path, int count = 1) {
        return QTest::qWaitFor([&] { return m_cloud->count(method, path) >= count; }, WAIT_MS) &&
               m_cloud->count(method, path) == count;
    }

    // For checks that something did not happen: lets replies in flight arrive.
    static void settle() { QTest::qWait(300); }

private slots:
    void initTestCase() { qputenv("COMPUTERNAME", "TESTBOX"); }

    void init() {
        m_dir = std::make_unique<test::TestDataDir>();
        m_protector = std::make_unique<test::FakeSecretProtector>();
        m_cloud = std::make_unique<test::FakeCloud>();
        QVERIFY(m_cloud->started());
        m_settings = std::make_unique<Settings>();
        m_settings->cloud_url = m_cloud->url();
        m_settings->device_name = text("Рабочий ПК");
        m_sync = std::make_unique<CloudSync>(*m_settings);
    }

    void cleanup() {
        m_sync.reset();
        m_settings.reset();
        m_cloud.reset();
        m_protector.reset();
        m_dir.reset();
    }

    void device_id_from_token_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("device_id");
        QTest::newRow("string id") << TOKEN << "dev-7";
        QTest::newRow("number id") << make_token("{\"u\":1,\"d\":15}") << "15";
        QTest::newRow("no d") << make_token("{\"u\":1}") << "";
        QTest::newRow("not json") << make_token("not json") << "";
        QTest::newRow("json array") << make_token("[1,2]") << "";
        QTest::newRow("not base64") << "***.x"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void device_id_from_token() {
        QFETCH(QString, token);
        QFETCH(QString, device_id);
        QCOMPARE(CloudSync::_device_id_from_token(token), device_id);
    }

    void construction_takes_device_id_from_stored_token() {
        sign_in_locally();
        QCOMPARE(m_sync->device_id(), QStringLiteral("dev-7"));
        QVERIFY(!m_sync->pending_auth_key());
    }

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

        QJsonObject reply{{"token", TOKEN}};
        if (!server_key.isEmpty())
            reply.insert("encryption_key", server_key);
        m_cloud->respond("POST", path, status, json_bytes(reply));
        QSignalSpy authenticated(m_sync.get(), &CloudSync::authenticated);

        const QString email = text("пользователь@example.com");
        m_sync->authenticate(email, text("секрет"), register_mode);
        QVERIFY(m_sync->pending_auth_key().has_value());
        QVERIFY(authenticated.wait(WAIT_MS));
        QCOMPARE(authenticated.first().at(0).toBool(), true);
        QCOMPARE(authenticated.first().at(1).toString(), text("Аккаунт подключён"));

        QCOMPARE(m_cloud->count("POST", path), 1);
        const test::RecordedRequest request = m_cloud->requests_to("POST", path).first();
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
        for (const char byte : request.body)
            QVERIFY(static_cast<unsigned char>(byte) < 0x80);
        const QJsonObject body = request.json();
        QCOMPARE(body.value("email").toString(), email);
        QCOMPARE(body.value("password").toString(), text("секрет"));
        QCOMPARE(body.value("device_name").toString(), text("Рабочий ПК"));
        QCOMPARE(body.value("device_key").toString(),
                 QString::fromLatin1(
                     QCryptographicHash::hash("TESTBOX", QCryptographicHash::Sha256).toHex()));
        QCOMPARE(body.value("platform").toString(), QStringLiteral("windows"));
        const QString candidate = body.value("encryption_key").toString();
        QCOMPARE(candidate.size(), ACCOUNT_KEY_TEXT_LENGTH);

        QCOMPARE(m_settings->cloud_token, TOKEN);
        QCOMPARE(m_settings->cloud_email, email);
        QCOMPARE(m_sync->device_id(), QStringLiteral("dev-7"));
        QVERIFY(!m_sync->pending_auth_key());
        QCOMPARE(stored_key(TOKEN), server_key.isEmpty() ? candidate : server_key);

        const Settings reloaded;
        QCOMPARE(reloaded.cloud_token, TOKEN);
        QCOMPARE(reloaded.cloud_email, email);
    }

    void sign_in_failure_data() {
        QTest::addColumn<bool>("register_mode");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("exact"); // false: the message only contains the text

        QTest::newRow("401 with detail")
            << false << true << 401 << QByteArray("{\"detail\": \"Неверный email или пароль\"}")
            << text("Неверный email или пароль") << true;
        QTest::newRow("detail is a number")
            << false << true << 400 << QByteArray("{\"detail\": 42}") << "42" << true;
        QTest::newRow("detail is a list")
            << false << true << 422 << QByteArray("{\"detail\": [{\"msg\": \"bad\"}]}")
            << "[{\"msg\":\"bad\"}]" << true;
        QTest::newRow("unparsable body: network description")
            << false << true << 500 << QByteArray("<html>oops</html>") << "Internal Server Error"
            << false;
        QTest::newRow("server unreachable")
            << false << false << 0 << QByteArray() << "Connection refused" << false;
        QTest::newRow("success without token")
            << false << true << 200 << QByteArray("{\"encryption_key\": \"x\"}")
            << text("Сервер вернул некорректный ответ") << true;
        QTest::newRow("success with a token that cannot be a header")
            << false << true << 200 << QByteArray("{\"token\": \"abc\\r\\nX-Evil: 1\"}")
            << text("Сервер вернул некорректный ответ") << true;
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
        QVERIFY(save_account_key(OLD_TOKEN, old_key));
        m_settings->cloud_token = OLD_TOKEN;
        m_settings->cloud_email = QStringLiteral("old@example.com");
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
        QCOMPARE(code_sent.size(), 0);
        QCOMPARE(m_settings->cloud_token, OLD_TOKEN);
        QCOMPARE(m_settings->cloud_email, QStringLiteral("old@example.com"));
        QCOMPARE(stored_key(OLD_TOKEN), old_key);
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
        QCOMPARE(m_sync->pending_auth_key().value_or(QString()), candidate);

        m_sync->verify_registration(QStringLiteral("new@example.com"), QStringLiteral("123456"));
        QVERIFY(authenticated.wait(WAIT_MS));
        QCOMPARE(authenticated.first().at(0).toBool(), true);
        const test::RecordedRequest verify =
            m_cloud->requests_to("POST", "/v1/auth/register/verify").first();
        QCOMPARE(verify.body, QByteArray("{\"email\": \"new@example.com\", \"code\": \"123456\"}"));
        QCOMPARE(m_settings->cloud_token, TOKEN);
        QCOMPARE(m_settings->cloud_email, QStringLiteral("new@example.com"));
        QCOMPARE(stored_key(TOKEN), candidate);
    }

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
        QCOMPARE(result.first().at(1).toString(), action);
        QCOMPARE(result.first().at(2).toString(), message);

        const test::RecordedRequest request = m_cloud->requests_to("POST", path).first();
        QCOMPARE(request.json(), expected_body);
        // Non-ASCII written as itself in these bodies.
        if (action != "reset_request")
            QVERIFY(request.body.contains(text("новый").toUtf8()));
        QCOMPARE(request.has_header("Authorization"), action == "change");
        if (action == "change")
            QCOMPARE(request.header("Authorization"), ("Bearer " + TOKEN).toLatin1());
    }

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
        m_sync->logout_all();
        QVERIFY(status_changed.wait(WAIT_MS));
        QCOMPARE(status_changed.first().at(0).toString(), text("Локальный режим"));
        QVERIFY(m_settings->cloud_token.isEmpty());
        QVERIFY(Settings().cloud_token.isEmpty());
        if (reachable) {
            const test::RecordedRequest request =
                m_cloud->requests_to("POST", "/v1/auth/logout-all").first();
            QCOMPARE(request.body, QByteArray("{}"));
            QCOMPARE(request.header("Authorization"), ("Bearer " + TOKEN).toLatin1());
            QVERIFY(request.header("Content-Type") != "application/json");
        }
    }

    void logout_all_without_token_sends_nothing() {
        QSignalSpy status_changed(m_sync.get(), &CloudSync::status_changed);
        m_sync->logout_all();
        settle();
        QCOMPARE(m_cloud->requests().size(), 0);
        QCOMPARE(status_changed.size(), 0);
    }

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
        QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, WAIT_MS);
        QCOMPARE(error.first().at(0).toString(), message);
        QCOMPARE(received.size(), 0);
        QCOMPARE(m_cloud->count("GET", "/v1/devices"), signed_in ? 1 : 0);
    }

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

    void rename_device_needs_token_and_id() {
        m_sync->rename_device(QStringLiteral("42"), QStringLiteral("x"));
        sign_in_locally(make_token("{\"u\":42}"));
        m_sync->rename_current_device(QStringLiteral("x"));
        settle();
        QCOMPARE(m_cloud->requests().size(), 0);
    }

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
        QCOMPARE(ready.first().at(1).toInt(), lifetime);

        const test::RecordedRequest request =
            m_cloud->requests_to("POST", "/v1/pairing/create").first();
        QCOMPARE(request.body, QByteArray("{}"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));

        // The pairing created the account key, and the code carries it.
        const QString key = stored_key(TOKEN);
        QCOMPARE(key.size(), ACCOUNT_KEY_TEXT_LENGTH);
        QImage image;
        QVERIFY(image.loadFromData(ready.first().at(0).toByteArray(), "PNG"));
        QCOMPARE(image.width(), image.height());
        QVERIFY(image.width() >= 21);
        const QImage expected = render_qr_code(QStringLiteral("quillora://pair/pt-1?key=") + key);
        QCOMPARE(image.convertToFormat(QImage::Format_Grayscale8),
                 expected.convertToFormat(QImage::Format_Grayscale8));
        // A quiet zone, then finder patterns in three corners of the symbol.
        int quiet = 0;
        while (quiet < image.width() / 2 && qGray(image.pixel(quiet, quiet)) == 255)
            ++quiet;
        QVERIFY(quiet > 0 && quiet < image.width() / 2);
        const int far = image.width() - 1 - quiet;
        QCOMPARE(qGray(image.pixel(far, quiet)), 0);
        QCOMPARE(qGray(image.pixel(quiet, far)), 0);
    }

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
        settle();
        QCOMPARE(m_cloud->count("PATCH", "/v1/account/encryption-key"), 0);
    }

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
        QTRY_COMPARE_WITH_TIMEOUT(stored_key(TOKEN), kept_key, WAIT_MS);
        settle();
        QCOMPARE(m_cloud->count("PATCH", "/v1/account/encryption-key"), 1);
    }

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
        QVERIFY(wait_for_requests("GET", "/v1/account/limits"));
        settle();
        QCOMPARE(limits.size(), 0);
        QCOMPARE(error.size(), 0);
        QCOMPARE(m_cloud->count("PATCH", "/v1/account/encryption-key"), 0);
    }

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
        QCOMPARE(request.body, QByteArray("{\"rich_clipboard_enabled\": false}"));
        QCOMPARE(limits.first().at(0).toMap().value("rich_clipboard_enabled").toBool(), false);
    }

    void export_downloads_archive() {
        sign_in_locally();
        QByteArray archive("PK\x03\x04", 4);
        archive.append(QByteArray(70000, '\xAB'));
        m_cloud->respond("GET", "/v1/account/export", 200, archive, "application/zip");
        QSignalSpy ready(m_sync.get(), &CloudSync::export_ready);
        m_sync->download_export();
        QVERIFY(ready.wait(WAIT_MS));
        QCOMPARE(ready.first().at(0).toByteArray(), archive);
    }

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

    void report_error_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("sent");
        const QString long_message =
            QString(3990, QLatin1Char('a')) + text("Ошибка сети") + QString(999, QLatin1Char('b'));
        QTest::newRow("5000 characters") << long_message << long_message.left(4000);
        QTest::newRow("short") << text("Нет связи") << text("Нет связи");
        // 3999 letters and then emoji: the 4000th character is one whole emoji.
        const QString emoji = QString(3999, QLatin1Char('x')) + text("😀😀😀");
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
        QVERIFY(request.body.startsWith("{\"platform\": \"windows\", \"app_version\": "));
        const QJsonObject body = request.json();
        QCOMPARE(body.value("platform").toString(), QStringLiteral("windows"));
        QCOMPARE(body.value("app_version").toString(), QString::fromLatin1(APP_VERSION));
        QCOMPARE(body.value("message").toString(), sent);
        QCOMPARE(request.header("Authorization"), ("Bearer " + TOKEN).toLatin1());
    }

    void report_error_needs_token_and_message() {
        m_sync->report_error(QStringLiteral("lost"));
        sign_in_locally();
        m_sync->report_error(QString());
        settle();
        QCOMPARE(m_cloud->requests().size(), 0);
    }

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
};

QTEST_GUILESS_MAIN(TestCloudSync)
#include "test_cloud_sync.moc"
