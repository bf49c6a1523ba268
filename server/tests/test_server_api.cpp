/*
 * End-to-end tests of the server's HTTP and WebSocket interface. Each case drives a running server
 * process through Http, EventSocket and raw TCP sockets, and checks statuses, bodies, socket
 * events and the files left in the data folder. initTestCase starts one shared server and points
 * m_http at it. Most cases make their own accounts through new_account so their clips and devices
 * don't meet. Cases that need other options or fresh rate-limit counters start a ServerProcess of
 * their own. The helpers sign_in and post_text use m_http, so they reach another server only while
 * m_http has been swapped for the length of a test.
 */
#include "server_process.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

using namespace quillora::test;

namespace {

// Upper bound for each wait on the server; every wait returns as soon as its condition holds.
constexpr int WAIT_MS = 10000;
const QString PASSWORD = QStringLiteral("correct horse");
// 32 bytes in URL-safe Base64 without padding, as the program sends keys.
const QString KEY_A = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
// The two keys differ, so a test can tell which device's key an account kept.
const QString KEY_B = QStringLiteral("__79_Pv6-fj39vX08_Lx8O_u7ezr6uno5-bl5OPi4eA");

// Register and login share this body. The device key is derived from the device name, so "PC" and
// "Laptop" are distinct devices, and an empty key offers no key.
QJsonObject sign_in_body(const QString& email, const QString& password, const QString& device,
                         const QString& key = KEY_A) {
    return QJsonObject{{"email", email},        {"password", password},
                       {"device_name", device}, {"device_key", device + QStringLiteral("-key")},
                       {"platform", "windows"}, {"encryption_key", key}};
}

// A socket of one device that records every message it gets.
class EventSocket {
public:
    bool open(const QString& base, const QString& token) {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& m) {
            m_messages.push_back(QJsonDocument::fromJson(m.toUtf8()).object());
        });
        QString url = base;
        url.replace(QStringLiteral("http://"), QStringLiteral("ws://"));
        // failed cuts the wait short when the handshake is refused, so a rejected token returns
        // false at once rather than after WAIT_MS. The connection is dropped afterwards because
        // failed lives on this stack.
        bool failed = false;
        const auto connection = QObject::connect(
            &m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
            [&failed] { failed = true; });
        m_socket.open(QUrl(url + QStringLiteral("/v1/ws?token=") + token));
        (void)QTest::qWaitFor(
            [&] { return failed || m_socket.state() == QAbstractSocket::ConnectedState; }, WAIT_MS);
        QObject::disconnect(connection);
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }
    // The first message for which `match` holds.
    std::optional<QJsonObject> wait_for(const std::function<bool(const QJsonObject&)>& match) {
        std::optional<QJsonObject> found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QJsonObject& m : m_messages)
                    if (match(m)) {
                        found = m;
                        return true;
                    }
                return false;
            },
            WAIT_MS);
        return found;
    }
    // True once the socket is fully closed; used to see the server close a socket after a device
    // is removed or a token is revoked.
    bool wait_closed() {
        return QTest::qWaitFor(
            [&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, WAIT_MS);
    }
    QList<QJsonObject> messages() const { return m_messages; }

private:
    QWebSocket m_socket;
    QList<QJsonObject> m_messages;
};

// Just enough of an SMTP server to take one message at a time.
class FakeSmtp {
public:
    // Listens on a free loopback port. Each connection gets its own buffer and data-mode flag,
    // held by shared_ptr so they live as long as that connection's handler.
    FakeSmtp() {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            auto buffer = std::make_shared<QByteArray>();
            auto in_data = std::make_shared<bool>(false);
            socket->write("220 fake ESMTP\r\n");
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket, buffer, in_data] {
                *buffer += socket->readAll();
                // Loops because one read may bring several commands. In data mode a message ends
                // at CRLF.CRLF, which is cut off together with those 5 bytes and answered 250.
                // Otherwise each CRLF-ended line is one command, recorded and answered.
                for (;;) {
                    if (*in_data) {
                        const auto end = buffer->indexOf("\r\n.\r\n");
                        if (end < 0)
                            return;
                        messages.push_back(buffer->left(end));
                        buffer->remove(0, end + 5);
                        *in_data = false;
                        socket->write("250 queued\r\n");
                        continue;
                    }
                    const auto end = buffer->indexOf("\r\n");
                    if (end < 0)
                        return;
                    const QByteArray line = buffer->left(end);
                    buffer->remove(0, end + 2);
                    commands.push_back(line);
                    // The EHLO reply has two lines, "250-fake" then "250 8BITMIME"; the dash marks
                    // that another line follows.
                    if (line.startsWith("EHLO"))
                        socket->write("250-fake\r\n250 8BITMIME\r\n");
                    else if (line.startsWith("DATA")) {
                        *in_data = true;
                        socket->write("354 go on\r\n");
                    } else if (line.startsWith("QUIT")) {
                        socket->write("221 bye\r\n");
                        socket->disconnectFromHost();
                    } else
                        socket->write("250 ok\r\n");
                }
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QList<QByteArray> messages;
    QList<QByteArray> commands;

private:
    QTcpServer m_server;
};

} // namespace

// Runs as a single Qt test object; the private slots below run in order against the shared server.
class TestServerApi : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<Http> m_http;
    // Counts every sealed text made, so every nonce in the run is different.
    int m_nonces = 0;
    // Counts accounts made in the run; the bad-line tests also use it for their e-mail prefixes.
    int m_accounts = 0;

    // A verified account made by the admin command; returns its e-mail.
    QString new_account() {
        const QString email = QStringLiteral("user%1@example.com").arg(++m_accounts);
        const auto [code, output] =
            ServerProcess::admin(m_server->data_dir(), {"create-user", email, PASSWORD});
        // A failure is only logged; the test then fails at sign-in, with the admin output shown.
        if (code != 0)
            qWarning() << output;
        return email;
    }
    QString sign_in(const QString& email, const QString& device = QStringLiteral("PC"),
                    const QString& key = KEY_A) {
        const HttpResult r =
            m_http->json("POST", "/v1/auth/login", sign_in_body(email, PASSWORD, device, key));
        // An empty token when sign-in fails; later calls with it are sent without a token.
        return r.json().value("token").toString();
    }
    // A sealed text as the program sends it: a fresh nonce for every clip.
    QJsonObject sealed_text(const QByteArray& payload = "c2VjcmV0IHRleHQgYW5kIHRhZw==") {
        // The counter is padded to 12 characters, e.g. 3 becomes "000000000003", whose Base64 form
        // has 16 characters, so every clip carries a different nonce.
        const QByteArray nonce = QByteArray::number(++m_nonces).rightJustified(12, '0');
        return {{"encrypted_payload", QString::fromLatin1(payload)},
                {"encryption_nonce", QString::fromLatin1(nonce.toBase64())},
                {"encryption_version", 1}};
    }
    QJsonObject post_text(const QString& token,
                          const QByteArray& payload = "c2VjcmV0IHRleHQgYW5kIHRhZw==") {
        return m_http->json("POST", "/v1/clips/text", sealed_text(payload), token).json();
    }
    QStringList stray_files(const QString& folder) {
        // The regular files in a subfolder of the data folder; the tests use it on "tmp" to see
        // that no upload leaves a temporary file behind.
        return QDir(m_server->data_dir() + "/" + folder).entryList(QDir::Files);
    }

private slots:
    void initTestCase() {
        // QUILLORA_SERVER names the server program that every ServerProcess starts.
        QVERIFY(!qgetenv("QUILLORA_SERVER").isEmpty());
        m_server = std::make_unique<ServerProcess>();
        QVERIFY2(m_server->started(), "the server did not start");
        m_http = std::make_unique<Http>(m_server->url());
    }

    // The HTTP client goes before the server it talks to.
    void cleanupTestCase() {
        m_http.reset();
        m_server.reset();
    }

    void registration_needs_the_mailed_code() {
        const QString email = QStringLiteral("new.person@example.com");
        // 202 rather than 200: the account exists only after the mailed code is confirmed.
        HttpResult r =
            m_http->json("POST", "/v1/auth/register", sign_in_body(email, PASSWORD, "PC"));
        QCOMPARE(r.status, 202);
        QCOMPARE(r.json().value("verification_required").toBool(), true);
        const QString code = m_server->code(email, "register");
        QCOMPARE(code.size(), 6);

        // Not an account until the code is confirmed.
        QCOMPARE(m_http->json("POST", "/v1/auth/login", sign_in_body(email, PASSWORD, "PC")).status,
                 401);
        // A six-digit code that cannot equal the real one.
        const QString wrong = code == "000000" ? "111111" : "000000";
        r = m_http->json("POST", "/v1/auth/register/verify", {{"email", email}, {"code", wrong}});
        QCOMPARE(r.status, 400);
        QVERIFY(!r.detail().isEmpty());

        r = m_http->json("POST", "/v1/auth/register/verify", {{"email", email}, {"code", code}});
        QCOMPARE(r.status, 200);
        QVERIFY(!r.json().value("token").toString().isEmpty());
        QCOMPARE(r.json().value("encryption_key").toString(), KEY_A);
        // A code works once.
        r = m_http->json("POST", "/v1/auth/register/verify", {{"email", email}, {"code", code}});
        QCOMPARE(r.status, 400);
        // The used code is gone and the address now belongs to an account, so a new registration
        // of it gets 409.
        r = m_http->json("POST", "/v1/auth/register", sign_in_body(email, PASSWORD, "PC"));
        QCOMPARE(r.status, 409);
    }

    void codes_go_out_by_smtp_when_configured() {
        FakeSmtp smtp;
        QTemporaryDir dir;
        QFile config(dir.path() + "/mail.conf");
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The from address has a '#' inside its value, and the starttls line has a comment after
        // spaces, so the two ways of reading '#' are both tested.
        config.write(
            "# test mail server\nsmtp_url = smtp://127.0.0.1:" + QByteArray::number(smtp.port()) +
            "\nfrom = mail#box@example.org\nstarttls = no   # a relay on this machine\n");
        config.close();
        // This server is separate from the shared one, so its mail goes to the fake SMTP server
        // rather than to the log.
        ServerProcess mailing({"--mail-config", config.fileName()});
        QVERIFY(mailing.started());
        Http http(mailing.url());
        const QString email = QStringLiteral("mailed@example.com");
        QCOMPARE(http.json("POST", "/v1/auth/register", sign_in_body(email, PASSWORD, "PC")).status,
                 202);
        // Waits for one whole message, i.e. the SMTP exchange up to the end of its data.
        QVERIFY(QTest::qWaitFor([&] { return !smtp.messages.isEmpty(); }, WAIT_MS));
        QVERIFY(smtp.commands.contains("RCPT TO:<mailed@example.com>"));
        // A "#" inside a value is not a comment; one after a space is.
        QVERIFY2(std::any_of(smtp.commands.begin(), smtp.commands.end(),
                             [](const QByteArray& c) {
                                 return c.startsWith("MAIL FROM:<mail#box@example.org>");
                             }),
                 smtp.commands.join('|').constData());
        // The code sits at the end of a line in the message body: ": " then six digits then CRLF.
        const auto match =
            QRegularExpression(": (\\d{6})\\r\\n").match(QString::fromUtf8(smtp.messages.first()));
        QVERIFY(match.hasMatch());
        // The subject is sent as a UTF-8 encoded word in Base64.
        QVERIFY(smtp.messages.first().contains("Subject: =?UTF-8?B?"));
        // With a mail server the code stays out of the log.
        QVERIFY(mailing.code(email, "register").isEmpty());
        QCOMPARE(http.json("POST", "/v1/auth/register/verify",
                           {{"email", email}, {"code", match.captured(1)}})
                     .status,
                 200);
    }

    void a_code_is_dropped_after_five_wrong_guesses() {
        const QString email = QStringLiteral("guesser@example.com");
        QCOMPARE(
            m_http->json("POST", "/v1/auth/register", sign_in_body(email, PASSWORD, "PC")).status,
            202);
        const QString code = m_server->code(email, "register");
        const QString wrong = code == "000000" ? "111111" : "000000";
        int last = 0;
        // Five wrong guesses: the fifth answers 429, and after that even the right code gets 400,
        // because the code has been dropped.
        for (int i = 0; i < 5; ++i)
            last =
                m_http
                    ->json("POST", "/v1/auth/register/verify", {{"email", email}, {"code", wrong}})
                    .status;
        QCOMPARE(last, 429);
        const HttpResult r =
            m_http->json("POST", "/v1/auth/register/verify", {{"email", email}, {"code", code}});
        QCOMPARE(r.status, 400);
    }

    void registration_input_is_checked_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        // Each row breaks one rule: an address without '@', an address with a space, and a
        // password of seven characters.
        QTest::newRow("no at sign") << "person.example.com"
                                    << "long enough";
        QTest::newRow("blank in address") << "a b@example.com"
                                          << "long enough";
        QTest::newRow("short password") << "short@example.com"
                                        << "1234567";
    }
    void registration_input_is_checked() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        // The shared server is used; none of these rows can make an account.
        const HttpResult r =
            m_http->json("POST", "/v1/auth/register", sign_in_body(email, password, "PC"));
        QCOMPARE(r.status, 400);
        QVERIFY(!r.detail().isEmpty());
    }

    void sign_in_gives_the_account_key_of_the_first_device() {
        const QString email = new_account();
        HttpResult first =
            m_http->json("POST", "/v1/auth/login", sign_in_body(email, PASSWORD, "PC", KEY_A));
        QCOMPARE(first.status, 200);
        QCOMPARE(first.json().value("encryption_key").toString(), KEY_A);
        // A second device offering KEY_B still gets KEY_A back: the account keeps the first key it
        // received.
        HttpResult second =
            m_http->json("POST", "/v1/auth/login", sign_in_body(email, PASSWORD, "Laptop", KEY_B));
        QCOMPARE(second.status, 200);
        QCOMPARE(second.json().value("encryption_key").toString(), KEY_A);
        QVERIFY(first.json().value("device_id") != second.json().value("device_id"));

        // The token's first segment names user and device.
        const QString token = second.json().value("token").toString();
        // The first dot-separated part of the token is URL-safe Base64 of a JSON object. Its "d"
        // is the device id, compared as text with the id the login returned.
        const QJsonObject claims =
            QJsonDocument::fromJson(QByteArray::fromBase64(token.section('.', 0, 0).toLatin1(),
                                                           QByteArray::Base64UrlEncoding))
                .object();
        QCOMPARE(QString::number(claims.value("d").toInteger()),
                 second.json().value("device_id").toString());
        QVERIFY(claims.contains("u"));

        const HttpResult wrong =
            m_http->json("POST", "/v1/auth/login", sign_in_body(email, "wrong password", "PC"));
        QCOMPARE(wrong.status, 401);
        QVERIFY(!wrong.detail().isEmpty());
    }

    void repeated_failed_sign_ins_are_refused() {
        const QString email = new_account();
        int status = 0;
        // Eleven wrong passwords in a row; the last one answers 429.
        for (int i = 0; i < 11; ++i)
            status =
                m_http->json("POST", "/v1/auth/login", sign_in_body(email, "wrong password", "PC"))
                    .status;
        QCOMPARE(status, 429);
        // Even the right password waits out the window.
        QCOMPARE(m_http->json("POST", "/v1/auth/login", sign_in_body(email, PASSWORD, "PC")).status,
                 429);
    }

    void bad_tokens_get_401_data() {
        QTest::addColumn<int>("mutation");
        QTest::newRow("missing") << 0;
        QTest::newRow("garbage") << 1;
        QTest::newRow("signature of another token") << 2;
        QTest::newRow("claims changed") << 3;
    }
    // Row 0 leaves bad empty, so no Authorization header is sent at all.
    void bad_tokens_get_401() {
        QFETCH(int, mutation);
        const QString token = sign_in(new_account());
        const QString other = sign_in(new_account());
        QString bad;
        switch (mutation) {
        case 1:
            bad = "not-a-token";
            break;
        case 2:
            // The claims part of one token joined to the signature part of another account's
            // token.
            bad = token.section('.', 0, 0) + "." + other.section('.', 1);
            break;
        case 3: {
            QJsonObject claims =
                QJsonDocument::fromJson(QByteArray::fromBase64(token.section('.', 0, 0).toLatin1(),
                                                               QByteArray::Base64UrlEncoding))
                    .object();
            // The user id is raised by one and the claims are encoded again without padding, while
            // the original signature is kept.
            claims["u"] = claims.value("u").toInteger() + 1;
            bad = QString::fromLatin1(QJsonDocument(claims)
                                          .toJson(QJsonDocument::Compact)
                                          .toBase64(QByteArray::Base64UrlEncoding |
                                                    QByteArray::OmitTrailingEquals)) +
                  "." + token.section('.', 1);
            break;
        }
        default:
            break;
        }
        // Three routes that all need a token; each must answer 401 with a detail.
        for (const char* path : {"/v1/account/limits", "/v1/devices", "/v1/clips?kind=text"}) {
            const HttpResult r = m_http->call("GET", path, {}, bad);
            QCOMPARE(r.status, 401);
            QVERIFY(!r.detail().isEmpty());
        }
        EventSocket socket;
        // The socket handshake must be refused as well.
        QVERIFY(!socket.open(m_server->url(), bad));
    }

    void an_expired_token_gets_401() {
        // A lifetime of 1; the 2.1-second wait below is past it.
        ServerProcess short_lived({"--token-lifetime", "1"});
        QVERIFY(short_lived.started());
        Http http(short_lived.url());
        QCOMPARE(
            ServerProcess::admin(short_lived.data_dir(), {"create-user", "e@example.com", PASSWORD})
                .first,
            0);
        const QString token =
            http.json("POST", "/v1/auth/login", sign_in_body("e@example.com", PASSWORD, "PC"))
                .json()
                .value("token")
                .toString();
        QCOMPARE(http.call("GET", "/v1/account/limits", {}, token).status, 200);
        QTest::qWait(2100);
        QCOMPARE(http.call("GET", "/v1/account/limits", {}, token).status, 401);
        EventSocket socket;
        QVERIFY(!socket.open(short_lived.url(), token));
    }

    void text_clips_are_stored_as_sent_and_paged_newest_first() {
        const QString token = sign_in(new_account());
        QStringList ids;
        // Distinct Base64 payloads, so each stored clip can be matched to the post that made it.
        auto payload = [](int i) {
            return (QByteArray("payload number ") + QByteArray::number(i)).toBase64();
        };
        for (int i = 0; i < 5; ++i) {
            const QJsonObject event = post_text(token, payload(i));
            QCOMPARE(event.value("kind").toString(), QStringLiteral("text"));
            QVERIFY(event.value("created_at").toString().endsWith('Z'));
            // Prepending leaves ids newest first: after five posts, ids[0] is clip 4 and ids[4] is
            // clip 0.
            ids.prepend(event.value("id").toString());
        }
        // offset=1 and limit=3 skip the newest clip and take the next three, clips 3, 2 and 1, so
        // events[0] holds payload(3).
        HttpResult page = m_http->call("GET", "/v1/clips?kind=text&offset=1&limit=3", {}, token);
        QCOMPARE(page.status, 200);
        const QJsonArray events = page.array();
        QCOMPARE(events.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(events[i].toObject().value("id").toString(), ids[i + 1]);
        QCOMPARE(events[0].toObject().value("encrypted_payload").toString(),
                 QString::fromLatin1(payload(3)));
        // The 12-character nonce from sealed_text comes back as its 16-character Base64 form.
        QCOMPARE(events[0].toObject().value("encryption_nonce").toString().size(), 16);
        QCOMPARE(
            m_http->call("GET", "/v1/clips?kind=file&offset=0&limit=6", {}, token).array().size(),
            0);
        // An unknown kind is a 400 rather than an empty list.
        QCOMPARE(m_http->call("GET", "/v1/clips?kind=nonsense", {}, token).status, 400);

        // Plain text is refused: the service only ever holds ciphertext.
        const HttpResult plain = m_http->json("POST", "/v1/clips/text", {{"text", "hello"}}, token);
        QCOMPARE(plain.status, 400);
    }

    void a_retried_text_is_stored_once() {
        const QString email = new_account();
        const QString token = sign_in(email, "PC");
        EventSocket other;
        QVERIFY(other.open(m_server->url(), sign_in(email, "Laptop")));
        // The program sends a retry with the sealed text of its first attempt.
        const QJsonObject sealed = sealed_text("cmV0cmllZCB0ZXh0IGFuZCB0YWc=");
        const HttpResult first = m_http->json("POST", "/v1/clips/text", sealed, token);
        const HttpResult retry = m_http->json("POST", "/v1/clips/text", sealed, token);
        QCOMPARE(first.status, 200);
        QCOMPARE(retry.status, 200);
        QCOMPARE(retry.json().value("id"), first.json().value("id"));
        // The retry gave back the first clip's id, and the list holds one clip.
        QCOMPARE(m_http->call("GET", "/v1/clips?kind=text", {}, token).array().size(), 1);

        // The same nonce with other bytes, or from another account, is another clip.
        QJsonObject changed = sealed;
        changed["encrypted_payload"] = "b3RoZXIgYnl0ZXMgYW5kIHRoZSB0YWc=";
        const QJsonValue changed_id =
            m_http->json("POST", "/v1/clips/text", changed, token).json().value("id");
        QVERIFY(changed_id != first.json().value("id"));
        const QString stranger = sign_in(new_account());
        // Clips from another account never match, even with the same nonce and bytes.
        QVERIFY(m_http->json("POST", "/v1/clips/text", sealed, stranger).json().value("id") !=
                first.json().value("id"));

        // Announced once: by the time the changed clip's event is in, the
        // first clip has had exactly one.
        QVERIFY(other.wait_for([&](const QJsonObject& m) { return m.value("id") == changed_id; }));
        // Only clip events carry "kind". The first post and the changed one make 2; the retry adds
        // none, and the stranger's clip goes to another account.
        int clip_events = 0;
        for (const QJsonObject& m : other.messages())
            clip_events += m.contains("kind") ? 1 : 0;
        QCOMPARE(clip_events, 2);
    }

    void uploads_are_stored_and_downloaded_with_the_token() {
        const QString token = sign_in(new_account());
        // 300000 bytes that aren't a real image; the pattern changes from byte to byte, so any cut
        // or reordering shows in the comparison.
        QByteArray image(300000, Qt::Uninitialized);
        for (int i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>(i * 7 + (i >> 9));
        HttpResult r = m_http->upload("/v1/clips/file", token, image, "shot.PNG", "screenshot");
        QCOMPARE(r.status, 200);
        const QJsonObject file = r.json();
        QCOMPARE(file.value("kind").toString(), QStringLiteral("file"));
        QCOMPARE(file.value("category").toString(), QStringLiteral("screenshot"));
        QCOMPARE(file.value("original_name").toString(), QStringLiteral("shot.PNG"));
        // The stored name ends in a lower-case extension even though the upload's name was
        // "shot.PNG".
        QVERIFY(file.value("file_name").toString().endsWith(".png"));

        // A name with "../" parts: only its last part is kept as the original name, and the stored
        // name has no slash.
        r = m_http->upload("/v1/clips/attachment", token, "report body", "../../etc/Отчёт.txt");
        QCOMPARE(r.status, 200);
        const QJsonObject attachment = r.json();
        QCOMPARE(attachment.value("original_name").toString(), QString::fromUtf8("Отчёт.txt"));
        // 11 is the length of "report body".
        QCOMPARE(attachment.value("size_bytes").toInteger(), 11);
        QVERIFY(!attachment.value("file_name").toString().contains('/'));

        const QString path = "/v1/files/" + file.value("file_name").toString();
        r = m_http->call("GET", path, {}, token);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, image);
        QCOMPARE(m_http->call("GET", path + "/thumbnail", {}, token).status, 200);
        QCOMPARE(
            m_http->call("GET", "/v1/files/" + attachment.value("file_name").toString(), {}, token)
                .body,
            QByteArray("report body"));
        // No token: 401. Another account's token: 404, so the file's existence isn't revealed.
        QCOMPARE(m_http->call("GET", path).status, 401);
        // Another account cannot read it.
        QCOMPARE(m_http->call("GET", path, {}, sign_in(new_account())).status, 404);

        const QJsonObject limits = m_http->call("GET", "/v1/account/limits", {}, token).json();
        // Both uploads count against the quota: 300000 + 11 = 300011.
        QCOMPARE(limits.value("image_used_bytes").toInteger(), image.size() + 11);
        QVERIFY(stray_files("tmp").isEmpty());
    }

    // A file name is the one text of a request that is not read as JSON; bytes
    // that are not UTF-8 must not make every later listing unreadable.
    void a_file_name_that_is_not_utf8_is_stored_readable() {
        const QString token = sign_in(new_account());
        // The name holds two bytes that aren't valid UTF-8. The literal is split after \xD1 so the
        // '2' isn't read as part of the hex escape.
        const QByteArray body = "--b\r\nContent-Disposition: form-data; name=\"file\"; "
                                "filename=\"r\xD1"
                                "2\xFF.txt\"\r\n\r\nhello\r\n--b--\r\n";
        HttpResult r = m_http->call("POST", "/v1/clips/attachment", body, token,
                                    "multipart/form-data; boundary=b");
        QCOMPARE(r.status, 200);
        QJsonParseError error{};
        const QJsonDocument reply = QJsonDocument::fromJson(r.body, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Each invalid byte becomes U+FFFD, so the reply is still valid JSON.
        QCOMPARE(reply.object().value("original_name").toString(),
                 QString::fromUtf8("r\uFFFD2\uFFFD.txt"));
        // The listing must parse too, with the stored name in it.
        r = m_http->call("GET", "/v1/clips", {}, token);
        QCOMPARE(r.status, 200);
        const QJsonDocument listed = QJsonDocument::fromJson(r.body, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(listed.array().size(), 1);
    }

    void images_get_small_previews_data() {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<QSize>("preview");
        // The long side is capped at 480 and the ratio kept: 1200×600 gives 480×240, 300×900 gives
        // 160×480, 2000×1500 gives 480×360. 40×30 is under the cap and keeps its size.
        QTest::newRow("wide png") << QByteArray("PNG") << QSize(1200, 600) << false
                                  << QSize(480, 240);
        QTest::newRow("transparent png")
            << QByteArray("PNG") << QSize(300, 900) << true << QSize(160, 480);
        QTest::newRow("large jpeg")
            << QByteArray("JPG") << QSize(2000, 1500) << false << QSize(480, 360);
        QTest::newRow("small png stays its size")
            << QByteArray("PNG") << QSize(40, 30) << false << QSize(40, 30);
    }
    void images_get_small_previews() {
        QFETCH(QByteArray, format);
        QFETCH(QSize, size);
        QFETCH(bool, transparent);
        QFETCH(QSize, preview);
        QImage image(size, QImage::Format_ARGB32);
        // Transparent rows fill every pixel with alpha 0; the others get one opaque colour, so the
        // preview's centre shows a known colour.
        image.fill(transparent ? QColor(0, 0, 0, 0) : QColor(30, 90, 200));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, format.constData()));
        const QString token = sign_in(new_account());
        const QJsonObject clip = m_http
                                     ->upload("/v1/clips/file", token, bytes,
                                              "picture." + QString::fromLatin1(format).toLower())
                                     .json();
        const HttpResult r = m_http->call(
            "GET", "/v1/files/" + clip.value("file_name").toString() + "/thumbnail", {}, token);
        QCOMPARE(r.status, 200);
        const QImage thumbnail = QImage::fromData(r.body);
        QCOMPARE(thumbnail.size(), preview);
        // A fully transparent image is expected on white in the preview; the tolerance of 8 per
        // channel allows for JPEG loss.
        const QColor expected = transparent ? QColor(255, 255, 255) : QColor(30, 90, 200);
        const QColor centre = thumbnail.pixelColor(preview.width() / 2, preview.height() / 2);
        QVERIFY2(qAbs(centre.red() - expected.red()) < 8 &&
                     qAbs(centre.green() - expected.green()) < 8 &&
                     qAbs(centre.blue() - expected.blue()) < 8,
                 qPrintable(centre.name()));
        // The full image is untouched.
        QCOMPARE(
            m_http->call("GET", "/v1/files/" + clip.value("file_name").toString(), {}, token).body,
            bytes);
    }

    void a_damaged_image_is_its_own_preview() {
        const QString token = sign_in(new_account());
        // A PNG signature followed by filler, so it looks like a PNG but can't be decoded; the
        // preview is then the upload's own bytes.
        const QByteArray damaged = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(500, '\x07');
        const QJsonObject clip =
            m_http->upload("/v1/clips/file", token, damaged, "broken.png").json();
        const HttpResult r = m_http->call(
            "GET", "/v1/files/" + clip.value("file_name").toString() + "/thumbnail", {}, token);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, damaged);
    }

    void an_oversize_upload_is_refused_before_its_body() {
        const QString token = sign_in(new_account());
        QTcpSocket socket;
        socket.connectToHost(QUrl(m_server->url()).host(), QUrl(m_server->url()).port());
        QVERIFY(socket.waitForConnected(WAIT_MS));
        // Declares 104923137 bytes but sends only the first boundary line; the 413 has to come
        // back while the rest of the body never arrives.
        socket.write("POST /v1/clips/attachment HTTP/1.1\r\nHost: test\r\nAuthorization: Bearer " +
                     token.toLatin1() +
                     "\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                     "Content-Length: 104923137\r\n\r\n--b\r\n");
        QByteArray reply;
        (void)QTest::qWaitFor(
            [&] {
                socket.waitForReadyRead(100);
                reply += socket.readAll();
                // Waits for the JSON body of the answer: a blank line, then '{', and a closing '}'
                // at the end.
                return reply.contains("\r\n\r\n{") && reply.endsWith('}');
            },
            WAIT_MS);
        QVERIFY2(reply.startsWith("HTTP/1.1 413"), reply.constData());
        QVERIFY(reply.contains("detail"));
    }

    void a_client_expecting_100_continue_gets_it() {
        const QString token = sign_in(new_account());
        QTcpSocket socket;
        socket.connectToHost(QUrl(m_server->url()).host(), QUrl(m_server->url()).port());
        QVERIFY(socket.waitForConnected(WAIT_MS));
        const QByteArray body = "--b\r\nContent-Disposition: form-data; name=\"file\"; "
                                "filename=\"x.txt\"\r\n\r\nhello\r\n--b--\r\n";
        // With "Expect: 100-continue", the body is held back until the server answers.
        socket.write("POST /v1/clips/attachment HTTP/1.1\r\nHost: test\r\nAuthorization: Bearer " +
                     token.toLatin1() +
                     "\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                     "Expect: 100-continue\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n");
        QByteArray reply;
        QVERIFY(QTest::qWaitFor(
            [&] {
                socket.waitForReadyRead(50);
                reply += socket.readAll();
                return reply.contains("\r\n\r\n");
            },
            WAIT_MS));
        // The interim answer must come before any body is sent; the final 200 follows the body.
        QVERIFY2(reply.startsWith("HTTP/1.1 100 Continue"), reply.constData());
        socket.write(body);
        QVERIFY(QTest::qWaitFor(
            [&] {
                socket.waitForReadyRead(50);
                reply += socket.readAll();
                return reply.contains("HTTP/1.1 200") && reply.endsWith('}');
            },
            WAIT_MS));
    }

    void an_upload_cut_off_midway_leaves_nothing() {
        const QString token = sign_in(new_account());
        {
            QTcpSocket socket;
            socket.connectToHost(QUrl(m_server->url()).host(), QUrl(m_server->url()).port());
            QVERIFY(socket.waitForConnected(WAIT_MS));
            // Declares 5000000 bytes, sends about one million, then aborts; the server must drop
            // the part it had written.
            socket.write(
                "POST /v1/clips/attachment HTTP/1.1\r\nHost: test\r\nAuthorization: Bearer " +
                token.toLatin1() +
                "\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                "Content-Length: 5000000\r\n\r\n--b\r\nContent-Disposition: form-data; "
                "name=\"file\"; filename=\"a.bin\"\r\n\r\n" +
                QByteArray(1000000, 'x'));
            QVERIFY(socket.waitForBytesWritten(WAIT_MS));
            (void)QTest::qWaitFor([&] { return !stray_files("tmp").isEmpty(); }, 2000);
            socket.abort();
        }
        // Within WAIT_MS the temporary file is gone and no clip was made.
        QVERIFY(QTest::qWaitFor([&] { return stray_files("tmp").isEmpty(); }, WAIT_MS));
        QCOMPARE(m_http->call("GET", "/v1/clips?kind=attachment", {}, token).array().size(), 0);
    }

    void changes_reach_every_socket_of_the_account() {
        const QString email = new_account();
        const QString token_a = sign_in(email, "PC");
        const QString token_b = sign_in(email, "Laptop");
        const QString stranger = sign_in(new_account());
        EventSocket a, b, other;
        QVERIFY(a.open(m_server->url(), token_a));
        QVERIFY(b.open(m_server->url(), token_b));
        // A socket of another account, checked at the end to have received nothing.
        QVERIFY(other.open(m_server->url(), stranger));

        const QJsonObject text = post_text(token_a);
        const QString id = text.value("id").toString();
        auto seen =
            b.wait_for([&](const QJsonObject& m) { return m.value("id").toString() == id; });
        QVERIFY(seen);
        QCOMPARE(seen->value("kind").toString(), QStringLiteral("text"));
        // Events name the sending device, here the one signed in as "PC".
        QCOMPARE(seen->value("source_device_name").toString(), QStringLiteral("PC"));
        QCOMPARE(seen->value("encrypted_payload"), text.value("encrypted_payload"));
        // The sender gets it too and recognises its own device id.
        QVERIFY(a.wait_for([&](const QJsonObject& m) { return m.value("id").toString() == id; }));

        const QJsonObject file =
            m_http->upload("/v1/clips/file", token_b, "png bytes", "a.png").json();
        QVERIFY(a.wait_for([&](const QJsonObject& m) {
            return m.value("kind") == "file" && m.value("file_name") == file.value("file_name");
        }));

        // Marks the text a favourite with a hotkey; the reply echoes both.
        HttpResult r = m_http->json("PATCH", "/v1/clips/" + id + "/favorite",
                                    {{"favorite", true}, {"hotkey", "Ctrl+Alt+1"}}, token_a);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("is_favorite").toBool(), true);
        QCOMPARE(r.json().value("favorite_hotkey").toString(), QStringLiteral("Ctrl+Alt+1"));
        auto favourite =
            b.wait_for([&](const QJsonObject& m) { return m.value("type") == "favorite_updated"; });
        QVERIFY(favourite);
        // Favourite changes carry no "kind", the field that marks a new clip in the event stream.
        QVERIFY(!favourite->contains("kind")); // never mistaken for a new clip

        const QJsonObject plain = post_text(token_a);
        // A bulk deletion spares favourites and names what it removed.
        r = m_http->call("DELETE", "/v1/clips?kind=text", {}, token_b);
        QCOMPARE(r.status, 200);
        auto bulk =
            a.wait_for([&](const QJsonObject& m) { return m.value("type") == "clips_deleted"; });
        QVERIFY(bulk);
        QCOMPARE(bulk->value("kind").toString(), QStringLiteral("text"));
        // The event lists exactly the ids removed, here the plain text alone.
        QCOMPARE(bulk->value("ids").toArray(), QJsonArray{plain.value("id")});
        QCOMPARE(m_http->call("GET", "/v1/clips?kind=text", {}, token_a).array().size(), 1);

        r = m_http->call("DELETE", "/v1/clips/" + id, {}, token_a);
        QCOMPARE(r.status, 200);
        auto single =
            b.wait_for([&](const QJsonObject& m) { return m.value("type") == "clip_deleted"; });
        QVERIFY(single);
        QCOMPARE(single->value("id").toString(), id);
        // A second delete of the same clip is 404.
        QCOMPARE(m_http->call("DELETE", "/v1/clips/" + id, {}, token_a).status, 404);

        // Deleting the last clip of a file removes the stored bytes.
        QCOMPARE(
            m_http->call("DELETE", "/v1/clips/" + file.value("id").toString(), {}, token_a).status,
            200);
        // The file clip was the only one holding these bytes, so after its deletion the download
        // is 404.
        QCOMPARE(m_http->call("GET", "/v1/files/" + file.value("file_name").toString(), {}, token_a)
                     .status,
                 404);

        // Gives a stray event 200 ms to arrive before checking that the other account's socket got
        // none.
        QTest::qWait(200);
        QVERIFY(other.messages().isEmpty());
    }

    void one_account_holds_a_bounded_number_of_sockets() {
        ServerProcess server({QStringLiteral("--max-sockets-per-account"), QStringLiteral("2")});
        QVERIFY(server.started());
        // The helpers talk to m_http: pointed at this server for the test.
        auto shared = std::exchange(m_http, std::make_unique<Http>(server.url()));
        auto restore = qScopeGuard([&] { m_http = std::move(shared); });
        for (const QString& email :
             {QStringLiteral("many@example.com"), QStringLiteral("other@example.com")})
            QCOMPARE(
                ServerProcess::admin(server.data_dir(), {"create-user", email, PASSWORD}).first, 0);
        const QString token = sign_in(QStringLiteral("many@example.com"));
        EventSocket first, second, third, stranger;
        QVERIFY(first.open(server.url(), token));
        QVERIFY(second.open(server.url(), token));
        // With --max-sockets-per-account 2, the third socket of one account is refused.
        QVERIFY(!third.open(server.url(), token));
        // Another account is not held back by this one.
        QVERIFY(stranger.open(server.url(), sign_in(QStringLiteral("other@example.com"))));
    }

    void requests_are_logged_without_their_query() {
        const QString email = new_account();
        const QString token = sign_in(email);
        EventSocket socket;
        QVERIFY(socket.open(m_server->url(), token));
        // The socket's upgrade is logged with status 101; waiting for that line makes sure the log
        // has caught up.
        QVERIFY(QTest::qWaitFor([&] { return m_server->output().contains("GET /v1/ws 101"); },
                                WAIT_MS));
        const QByteArray log = m_server->output();
        QVERIFY(log.contains("POST /v1/auth/login 200"));
        // The socket's token rides in its query, which never reaches the log.
        QVERIFY(!log.contains(token.toUtf8()));
        QVERIFY(!log.contains("token="));
    }

    void devices_are_listed_renamed_and_removed() {
        const QString email = new_account();
        const QString token_a = sign_in(email, "PC");
        const QString token_b = sign_in(email, "Laptop");
        HttpResult r = m_http->call("GET", "/v1/devices", {}, token_a);
        QCOMPARE(r.status, 200);
        QJsonArray list = r.array();
        QCOMPARE(list.size(), 2);
        QString laptop;
        for (const auto& d : list) {
            const QJsonObject o = d.toObject();
            // is_current is true only for the device that asked, here "PC".
            QCOMPARE(o.value("is_current").toBool(), o.value("name") == "PC");
            QCOMPARE(o.value("platform").toString(), QStringLiteral("windows"));
            if (o.value("name") == "Laptop")
                laptop = o.value("id").toString();
        }
        // A name in Cyrillic letters is accepted; an empty one is refused.
        QCOMPARE(
            m_http->json("PATCH", "/v1/devices/" + laptop, {{"name", "Ноутбук"}}, token_a).status,
            200);
        QCOMPARE(m_http->json("PATCH", "/v1/devices/" + laptop, {{"name", ""}}, token_a).status,
                 400);

        EventSocket b;
        QVERIFY(b.open(m_server->url(), token_b));
        QCOMPARE(m_http->call("DELETE", "/v1/devices/" + laptop, {}, token_a).status, 200);
        // Removing a device closes its socket and revokes its token.
        QVERIFY(b.wait_closed());
        QCOMPARE(m_http->call("GET", "/v1/devices", {}, token_b).status, 401);
        QCOMPARE(m_http->call("GET", "/v1/devices", {}, token_a).array().size(), 1);
        // Another account's device is not found.
        QCOMPARE(m_http->call("DELETE", "/v1/devices/" + laptop, {}, sign_in(new_account())).status,
                 404);
    }

    void logging_out_everywhere_revokes_every_token() {
        const QString email = new_account();
        const QString token_a = sign_in(email, "PC");
        const QString token_b = sign_in(email, "Laptop");
        EventSocket b;
        QVERIFY(b.open(m_server->url(), token_b));
        // A body of "{}" with an empty content type, so no Content-Type header is sent.
        QCOMPARE(m_http->call("POST", "/v1/auth/logout-all", "{}", token_a, {}).status, 200);
        QVERIFY(b.wait_closed());
        QCOMPARE(m_http->call("GET", "/v1/account/limits", {}, token_a).status, 401);
        QCOMPARE(m_http->call("GET", "/v1/account/limits", {}, token_b).status, 401);
        EventSocket again;
        QVERIFY(!again.open(m_server->url(), token_b));
        // A fresh sign-in after revoking everything still works.
        QCOMPARE(m_http->call("GET", "/v1/account/limits", {}, sign_in(email)).status, 200);
    }

    void the_account_key_is_set_once() {
        const QString email = new_account();
        // An empty key offers none, so the account starts without one.
        const QString token = sign_in(email, "PC", QString()); // offers no key
        QJsonObject limits = m_http->call("GET", "/v1/account/limits", {}, token).json();
        QCOMPARE(limits.value("encryption_key").toString(), QString());
        QVERIFY(limits.value("image_quota_bytes").toInteger() > 0);
        HttpResult r =
            m_http->json("PATCH", "/v1/account/encryption-key", {{"encryption_key", KEY_B}}, token);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("encryption_key").toString(), KEY_B);
        // Setting again is ignored: KEY_B, the first key, stays.
        r = m_http->json("PATCH", "/v1/account/encryption-key", {{"encryption_key", KEY_A}}, token);
        QCOMPARE(r.json().value("encryption_key").toString(), KEY_B);
        QCOMPARE(
            m_http
                ->json("PATCH", "/v1/account/encryption-key", {{"encryption_key", "short"}}, token)
                .status,
            400);
        QCOMPARE(m_http->call("GET", "/v1/account/limits", {}, token)
                     .json()
                     .value("encryption_key")
                     .toString(),
                 KEY_B);
        // Kept encrypted at rest: the database never holds the key's text or bytes.
        const QByteArray raw_key =
            QByteArray::fromBase64(KEY_B.toLatin1(), QByteArray::Base64UrlEncoding);
        // On PostgreSQL the stored keys are read as hex and searched for both the key's raw bytes
        // and its text.
        if (on_postgresql()) {
            const QString sealed =
                test_psql(m_server->database(), "SELECT string_agg(encode(sealed_key, 'hex'), ',') "
                                                "FROM users WHERE sealed_key <> ''::bytea");
            QVERIFY(!sealed.isEmpty());
            QVERIFY(!sealed.contains(QString::fromLatin1(raw_key.toHex())));
            QVERIFY(!sealed.contains(QString::fromLatin1(KEY_B.toLatin1().toHex())));
            return;
        }
        QFile db(m_server->data_dir() + "/quillora.db");
        QFile wal(m_server->data_dir() + "/quillora.db-wal");
        QVERIFY(db.open(QIODevice::ReadOnly));
        // The write-ahead log may not exist. Its open isn't checked: a file that isn't open reads
        // as empty, and only the main file is searched.
        wal.open(QIODevice::ReadOnly);
        const QByteArray raw =
            QByteArray::fromBase64(KEY_B.toLatin1(), QByteArray::Base64UrlEncoding);
        const QByteArray all = db.readAll() + wal.readAll();
        QVERIFY(!all.contains(KEY_B.toLatin1()));
        QVERIFY(!all.contains(raw));
    }

    void passwords_are_changed_and_reset() {
        const QString email = new_account();
        const QString token = sign_in(email);
        HttpResult r = m_http->json(
            "POST", "/v1/auth/password/change",
            {{"current_password", "not it at all"}, {"new_password", "another one"}}, token);
        // A wrong current password is 400, not 401: the token itself is fine.
        QCOMPARE(r.status, 400);
        r = m_http->json("POST", "/v1/auth/password/change",
                         {{"current_password", PASSWORD}, {"new_password", "another one"}}, token);
        QCOMPARE(r.status, 200);
        QCOMPARE(
            m_http->json("POST", "/v1/auth/login", sign_in_body(email, "another one", "PC")).status,
            200);

        // Unknown addresses get the same answer and no code.
        QCOMPARE(
            m_http
                ->json("POST", "/v1/auth/password/reset/request", {{"email", "nobody@example.com"}})
                .status,
            202);
        // No code is logged for an unknown address, though the answer is the same 202.
        QVERIFY(m_server->code("nobody@example.com", "reset").isEmpty());
        QCOMPARE(m_http->json("POST", "/v1/auth/password/reset/request", {{"email", email}}).status,
                 202);
        const QString code = m_server->code(email, "reset");
        QCOMPARE(code.size(), 6);
        r = m_http->json("POST", "/v1/auth/password/reset/confirm",
                         {{"email", email}, {"code", code}, {"new_password", "third password"}});
        QCOMPARE(r.status, 200);
        // A reset revokes the tokens issued before it.
        QCOMPARE(m_http->call("GET", "/v1/devices", {}, token).status, 401);
        QCOMPARE(m_http->json("POST", "/v1/auth/login", sign_in_body(email, "third password", "PC"))
                     .status,
                 200);
    }

    void a_pairing_token_signs_in_a_phone_once() {
        const QString token = sign_in(new_account());
        HttpResult r = m_http->call("POST", "/v1/pairing/create", "{}", token);
        QCOMPARE(r.status, 200);
        const QString pair = r.json().value("pair_token").toString();
        // At least 32 characters, using only the URL-safe Base64 alphabet.
        QVERIFY(pair.size() >= 32);
        QVERIFY(QRegularExpression("^[A-Za-z0-9_-]+$").match(pair).hasMatch());
        // The token's lifetime is 300, the value the phone is told.
        QCOMPARE(r.json().value("expires_in").toInt(), 300);
        const QJsonObject phone{
            {"pair_token", pair}, {"device_name", "Pixel"}, {"platform", "android"}};
        r = m_http->json("POST", "/v1/pairing/redeem", phone);
        QCOMPARE(r.status, 200);
        // The phone gets the account's key, KEY_A from the first sign-in.
        QCOMPARE(r.json().value("encryption_key").toString(), KEY_A);
        const QString phone_token = r.json().value("token").toString();
        QCOMPARE(m_http->call("GET", "/v1/clips?kind=text", {}, phone_token).status, 200);
        // A pairing token works once; the second redeem is 400.
        QCOMPARE(m_http->json("POST", "/v1/pairing/redeem", phone).status, 400);
    }

    void settings_diagnostics_and_export() {
        const QString email = new_account();
        const QString token_a = sign_in(email, "PC");
        EventSocket b;
        QVERIFY(b.open(m_server->url(), sign_in(email, "Laptop")));
        HttpResult r =
            m_http->json("PATCH", "/v1/account/settings", {{"auto_evict_images", true}}, token_a);
        QCOMPARE(r.status, 200);
        QCOMPARE(m_http->call("GET", "/v1/account/limits", {}, token_a)
                     .json()
                     .value("auto_evict_images")
                     .toBool(),
                 true);
        QVERIFY(
            b.wait_for([](const QJsonObject& m) { return m.value("type") == "account_updated"; }));
        // Only known settings may be changed; "is_admin" is refused with 400.
        QCOMPARE(
            m_http->json("PATCH", "/v1/account/settings", {{"is_admin", true}}, token_a).status,
            400);

        QCOMPARE(
            m_http
                ->json("POST", "/v1/diagnostics/error",
                       {{"platform", "windows"}, {"app_version", "1.4.21"}, {"message", "boom"}},
                       token_a)
                .status,
            200);

        post_text(token_a);
        m_http->upload("/v1/clips/attachment", token_a, "attached bytes", "notes.txt");
        r = m_http->call("GET", "/v1/account/export", {}, token_a);
        QCOMPARE(r.status, 200);
        // "PK\x03\x04" is the local header signature that ZipWriter writes first.
        QVERIFY(r.body.startsWith("PK\x03\x04"));
        // Entries are stored uncompressed, so file names and contents show up as plain bytes in
        // the body.
        QVERIFY(r.body.contains("clips.json"));
        QVERIFY(r.body.contains("attached bytes"));
        QVERIFY(stray_files("tmp").isEmpty());
    }

    void a_full_quota_refuses_uploads_or_evicts_old_images() {
        // A quota of 1000 bytes, so two 600-byte uploads can't both fit.
        ServerProcess small({"--quota-bytes", "1000"});
        QVERIFY(small.started());
        Http http(small.url());
        QCOMPARE(ServerProcess::admin(small.data_dir(), {"create-user", "q@example.com", PASSWORD})
                     .first,
                 0);
        const QString token =
            http.json("POST", "/v1/auth/login", sign_in_body("q@example.com", PASSWORD, "PC"))
                .json()
                .value("token")
                .toString();
        const QJsonObject first =
            http.upload("/v1/clips/file", token, QByteArray(600, 'a'), "a.png").json();
        // 600 + 600 = 1200 exceeds 1000, and eviction is off, so the attachment is refused with
        // 413.
        QCOMPARE(http.upload("/v1/clips/attachment", token, QByteArray(600, 'b'), "b.bin").status,
                 413);
        EventSocket socket;
        QVERIFY(socket.open(small.url(), token));
        QCOMPARE(
            http.json("PATCH", "/v1/account/settings", {{"auto_evict_images", true}}, token).status,
            200);
        // With eviction on, the first 600-byte image is removed to make room for the new one, and
        // the event names it.
        QCOMPARE(http.upload("/v1/clips/file", token, QByteArray(600, 'c'), "c.png").status, 200);
        auto evicted = socket.wait_for(
            [](const QJsonObject& m) { return m.value("type") == "clips_deleted"; });
        QVERIFY(evicted);
        QCOMPARE(evicted->value("ids").toArray(), QJsonArray{first.value("id")});
    }

    void the_admin_command_manages_accounts_and_backs_up() {
        const QString email = new_account();
        auto [code, output] =
            ServerProcess::admin(m_server->data_dir(), {"create-user", email, PASSWORD});
        // The account already exists, so create-user exits non-zero.
        QVERIFY(code != 0);
        std::tie(code, output) = ServerProcess::admin(m_server->data_dir(), {"list-users"});
        QCOMPARE(code, 0);
        QVERIFY(output.contains(email));
        const QString token = sign_in(email);
        std::tie(code, output) =
            ServerProcess::admin(m_server->data_dir(), {"reset-password", email, "by the admin"});
        QCOMPARE(code, 0);
        QCOMPARE(m_http->call("GET", "/v1/devices", {}, token).status, 401);
        QCOMPARE(m_http->json("POST", "/v1/auth/login", sign_in_body(email, "by the admin", "PC"))
                     .status,
                 200);

        QTemporaryDir dir;
        const QString copy = dir.path() + "/backup.db";
        // On the embedded store, backup writes a copy to the given path.
        std::tie(code, output) = ServerProcess::admin(m_server->data_dir(), {"backup", copy});
        if (on_postgresql()) {
            // A database server's own tool copies it; the command says so.
            QVERIFY(code != 0);
            QVERIFY2(output.contains("pg_dump"), qPrintable(output));
            QVERIFY(!QFile::exists(copy));
            return;
        }
        QCOMPARE(code, 0);
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The SQLite file header marks a real database copy.
        QVERIFY(file.read(16).startsWith("SQLite format 3"));
        // Neither the copy nor the server's key file may be readable by group or others.
        QCOMPARE(QFile::permissions(copy) & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
        QCOMPARE(QFile::permissions(m_server->data_dir() + "/secret.key") &
                     (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
    }

    // A list of accounts: each line's account made with its password, comments
    // and blank lines skipped, an existing account reported by its line and left
    // with its own password.
    void the_admin_command_creates_accounts_from_a_list() {
        const QString existing = new_account();
        QTemporaryDir dir;
        const QString list = dir.path() + "/accounts.txt";
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(("# the team\nbulk.one@example.com " + PASSWORD + "\n\n" + existing +
                    " another password\nbulk.two@example.com\t a pass with spaces \r\n")
                       .toUtf8());
        file.close();
        const auto [code, output] =
            ServerProcess::admin(m_server->data_dir(), {"create-users", list});
        QVERIFY2(code != 0, qPrintable(output));
        QVERIFY2(output.contains(list + ":4:") && output.contains(existing), qPrintable(output));
        QVERIFY2(output.contains("2 accounts created") && output.contains("per account"),
                 qPrintable(output));
        QVERIFY(!sign_in("bulk.one@example.com").isEmpty());
        QCOMPARE(m_http
                     ->json("POST", "/v1/auth/login",
                            sign_in_body("bulk.two@example.com", "a pass with spaces", "PC"))
                     .status,
                 200);
        QCOMPARE(
            m_http->json("POST", "/v1/auth/login", sign_in_body(existing, "another password", "PC"))
                .status,
            401);
        QVERIFY(!sign_in(existing).isEmpty());
    }

    void a_bad_line_refuses_the_whole_list_data() {
        QTest::addColumn<QString>("line"); // %1 stands for this row's e-mail prefix
        QTest::newRow("no at sign") << "%1-bad.example.com long enough";
        QTest::newRow("short password") << "%1-short@example.com 1234567";
        QTest::newRow("no password") << "%1-lonely@example.com";
        QTest::newRow("e-mail twice") << "%1-A@EXAMPLE.com another password";
    }
    void a_bad_line_refuses_the_whole_list() {
        QFETCH(QString, line);
        // A prefix of its own for each row, so "users" can be searched for anything this row made.
        const QString prefix = QStringLiteral("refused%1").arg(++m_accounts);
        QTemporaryDir dir;
        const QString list = dir.path() + "/accounts.txt";
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("%1-a@example.com %2\n%3\n%1-b@example.com %2\n")
                       .arg(prefix, PASSWORD, line.arg(prefix))
                       .toUtf8());
        file.close();
        const auto [code, output] =
            ServerProcess::admin(m_server->data_dir(), {"create-users", list});
        QVERIFY2(code != 0, qPrintable(output));
        QVERIFY2(output.contains(list + ":2:"), qPrintable(output));
        const auto [listed, users] = ServerProcess::admin(m_server->data_dir(), {"list-users"});
        QCOMPARE(listed, 0);
        QVERIFY2(!users.contains(prefix), qPrintable(users));
    }

    void tls_serves_https_and_wss() {
        QTemporaryDir dir;
        const QString cert = dir.path() + "/cert.pem";
        const QString key = dir.path() + "/key.pem";
        QProcess openssl;
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            QSKIP("the openssl command cannot make a test certificate");
        ServerProcess tls({"--tls-cert", cert, "--tls-key", key});
        QVERIFY(tls.started());
        QVERIFY(tls.url().startsWith("https://"));

        QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
        trust.setCaCertificates(QSslCertificate::fromPath(cert));
        // Changes the process-wide default, so Http's network manager, made next, trusts the
        // certificate.
        QSslConfiguration::setDefaultConfiguration(trust);
        Http https(tls.url());
        QCOMPARE(https.call("GET", "/v1/health").status, 200);
        QCOMPARE(ServerProcess::admin(tls.data_dir(), {"create-user", "tls@example.com", PASSWORD})
                     .first,
                 0);
        const QString token =
            https.json("POST", "/v1/auth/login", sign_in_body("tls@example.com", PASSWORD, "PC"))
                .json()
                .value("token")
                .toString();
        QVERIFY(!token.isEmpty());
        QWebSocket socket;
        socket.setSslConfiguration(trust);
        QString url = tls.url();
        url.replace("https://", "wss://");
        socket.open(QUrl(url + "/v1/ws?token=" + token));
        QVERIFY(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                                WAIT_MS));
        QSignalSpy message(&socket, &QWebSocket::textMessageReceived);
        QCOMPARE(https
                     .json("POST", "/v1/clips/text",
                           {{"encrypted_payload", "c2VjcmV0IHRleHQgYW5kIHRhZw=="},
                            {"encryption_nonce", "AAAAAAAAAAAAAAAA"}},
                           token)
                     .status,
                 200);
        QVERIFY(QTest::qWaitFor([&] { return message.count() > 0; }, WAIT_MS));
        socket.close();
        // Plain HTTP on the TLS port gets no answer.
        QString plain = tls.url();
        plain.replace("https://", "http://");
        // Status 0: no HTTP answer came back at all.
        QCOMPARE(Http(plain).call("GET", "/v1/health").status, 0);
    }

    void request_caps_are_enforced() {
        const QString token = sign_in(new_account());
        // A JSON body over 1 MiB.
        const QByteArray big = "{\"message\":\"" + QByteArray(1100 * 1024, 'x') + "\"}";
        HttpResult r = m_http->call("POST", "/v1/diagnostics/error", big, token);
        QCOMPARE(r.status, 413);
        QVERIFY(!r.detail().isEmpty());
        // Headers over 16 KiB.
        QTcpSocket socket;
        socket.connectToHost(QUrl(m_server->url()).host(), QUrl(m_server->url()).port());
        QVERIFY(socket.waitForConnected(WAIT_MS));
        // A 20000-byte header, over 16 KiB (16384 bytes); the answer is 431 with a JSON detail.
        socket.write("GET /v1/health HTTP/1.1\r\nHost: test\r\nX-Padding: " +
                     QByteArray(20000, 'p') + "\r\n\r\n");
        QByteArray reply;
        (void)QTest::qWaitFor(
            [&] {
                socket.waitForReadyRead(50);
                reply += socket.readAll();
                return reply.endsWith('}');
            },
            WAIT_MS);
        QVERIFY2(reply.startsWith("HTTP/1.1 431"), reply.left(200).constData());
    }

    void codes_sent_to_one_address_are_limited() {
        ServerProcess fresh; // its own per-address counters
        QVERIFY(fresh.started());
        Http http(fresh.url());
        int status = 0;
        // Each request names a different address, and the loop stops at the first 429. After that,
        // a registration of yet another address is refused too.
        for (int i = 0; i < 21 && status != 429; ++i)
            status = http.json("POST", "/v1/auth/password/reset/request",
                               {{"email", QStringLiteral("flood%1@example.com").arg(i)}})
                         .status;
        QCOMPARE(status, 429);
        QCOMPARE(
            http.json("POST", "/v1/auth/register", sign_in_body("late@example.com", PASSWORD, "PC"))
                .status,
            429);
    }

    void a_second_registration_never_replaces_a_pending_one() {
        // A server of its own, so earlier tests' counters don't count.
        ServerProcess fresh; // its own per-address code counters
        QVERIFY(fresh.started());
        Http http(fresh.url());
        const QString email = QStringLiteral("pending@example.com");
        QCOMPARE(http.json("POST", "/v1/auth/register", sign_in_body(email, PASSWORD, "PC", KEY_A))
                     .status,
                 202);
        const QString first_code = fresh.code(email, "register");
        // A stranger's registration of the same address changes nothing.
        const HttpResult stranger = http.json(
            "POST", "/v1/auth/register", sign_in_body(email, "strangers password", "Evil", KEY_B));
        QCOMPARE(stranger.status, 409);
        QVERIFY(!stranger.detail().isEmpty());
        // The refused registration sent no new code; the last code logged is still the first.
        QCOMPARE(fresh.code(email, "register"), first_code);
        // Its owner asking again (the mail went astray) gets a new code for the
        // first registration, whose key stays.
        QCOMPARE(http.json("POST", "/v1/auth/register", sign_in_body(email, PASSWORD, "PC", KEY_B))
                     .status,
                 202);
        const HttpResult verified =
            http.json("POST", "/v1/auth/register/verify",
                      {{"email", email}, {"code", fresh.code(email, "register")}});
        QCOMPARE(verified.status, 200);
        // The first registration's key stays, even though the repeat offered KEY_B.
        QCOMPARE(verified.json().value("encryption_key").toString(), KEY_A);
        QCOMPARE(
            http.json("POST", "/v1/auth/login", sign_in_body(email, "strangers password", "Evil"))
                .status,
            401);
        QCOMPARE(http.json("POST", "/v1/auth/login", sign_in_body(email, PASSWORD, "PC")).status,
                 200);
    }

    void a_new_code_never_buys_new_guesses() {
        ServerProcess fresh;
        QVERIFY(fresh.started());
        Http http(fresh.url());
        const QString email = QStringLiteral("guessed@example.com");
        QCOMPARE(ServerProcess::admin(fresh.data_dir(), {"create-user", email, PASSWORD}).first, 0);
        auto guess = [&](const QString& code) {
            return http
                .json("POST", "/v1/auth/password/reset/confirm",
                      {{"email", email}, {"code", code}, {"new_password", "the guessers one"}})
                .status;
        };
        QCOMPARE(http.json("POST", "/v1/auth/password/reset/request", {{"email", email}}).status,
                 202);
        const QString first = fresh.code(email, "reset");
        const QString wrong = first == "000000" ? "111111" : "000000";
        // Four wrong guesses at the first code. The first guess at the second code then answers
        // 429, so the count carried over to the new code.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(guess(wrong), 400);
        QCOMPARE(http.json("POST", "/v1/auth/password/reset/request", {{"email", email}}).status,
                 202);
        const QString second = fresh.code(email, "reset");
        QCOMPARE(guess(second == "000000" ? "111111" : "000000"), 429);
        // Locked: neither a new code nor the right one gets through meanwhile.
        QCOMPARE(http.json("POST", "/v1/auth/password/reset/request", {{"email", email}}).status,
                 429);
        // While locked, even the right code fails; the password itself still works for login.
        QVERIFY(guess(second) != 200);
        QCOMPARE(http.json("POST", "/v1/auth/login", sign_in_body(email, PASSWORD, "PC")).status,
                 200);
    }

    void codes_and_guesses_are_limited_data() {
        QTest::addColumn<bool>("guessing");
        QTest::addColumn<int>("allowed");
        // Five codes for one address; thirty wrong guesses from one peer, each at a different
        // address.
        QTest::newRow("codes sent to one e-mail address") << false << 5;
        QTest::newRow("guesses from one peer at many addresses") << true << 30;
    }
    void codes_and_guesses_are_limited() {
        QFETCH(bool, guessing);
        QFETCH(int, allowed);
        ServerProcess fresh;
        QVERIFY(fresh.started());
        Http http(fresh.url());
        int tries = 0;
        int status = 0;
        // Stops at the first 429 or after allowed + 1 tries. tries == allowed + 1 means exactly
        // allowed requests passed, e.g. 5 reset requests accepted and the 6th answered 429.
        while (status != 429 && tries <= allowed) {
            ++tries;
            status = guessing
                         ? http.json("POST", "/v1/auth/register/verify",
                                     {{"email", QStringLiteral("probe%1@example.com").arg(tries)},
                                      {"code", "123456"}})
                               .status
                         : http.json("POST", "/v1/auth/password/reset/request",
                                     {{"email", "asked.often@example.com"}})
                               .status;
        }
        QCOMPARE(status, 429);
        QCOMPARE(tries, allowed + 1);
    }

    void a_password_change_signs_out_the_other_devices() {
        const QString email = new_account();
        const QString here = sign_in(email, "PC");
        const QString elsewhere = sign_in(email, "Laptop");
        EventSocket own, other;
        QVERIFY(own.open(m_server->url(), here));
        QVERIFY(other.open(m_server->url(), elsewhere));
        QCOMPARE(m_http
                     ->json("POST", "/v1/auth/password/change",
                            {{"current_password", PASSWORD}, {"new_password", "changed it"}}, here)
                     .status,
                 200);
        // The other device's socket is closed and its token revoked.
        QVERIFY(other.wait_closed());
        QCOMPARE(m_http->call("GET", "/v1/account/limits", {}, elsewhere).status, 401);
        // The device that changed it stays signed in, its socket too.
        const QString id = post_text(here).value("id").toString();
        QVERIFY(own.wait_for([&](const QJsonObject& m) { return m.value("id").toString() == id; }));
    }

    void an_admin_password_reset_closes_the_old_sockets() {
        const QString email = new_account();
        EventSocket old;
        QVERIFY(old.open(m_server->url(), sign_in(email, "Old PC")));
        QCOMPARE(ServerProcess::admin(m_server->data_dir(),
                                      {"reset-password", email, "new owners password"})
                     .first,
                 0);
        // The new owner's first clip is not for the old socket.
        const QString fresh_token =
            m_http
                ->json("POST", "/v1/auth/login", sign_in_body(email, "new owners password", "New"))
                .json()
                .value("token")
                .toString();
        const QString id = post_text(fresh_token).value("id").toString();
        QVERIFY(!id.isEmpty());
        // The old socket is closed, and none of its messages is the new owner's clip.
        QVERIFY(old.wait_closed());
        for (const QJsonObject& m : old.messages())
            QVERIFY(m.value("id").toString() != id);
    }

    void a_socket_closes_when_its_token_expires() {
        // A lifetime of 3; the server closes the socket on its own when the token ends.
        ServerProcess short_lived({"--token-lifetime", "3"});
        QVERIFY(short_lived.started());
        QCOMPARE(
            ServerProcess::admin(short_lived.data_dir(), {"create-user", "s@example.com", PASSWORD})
                .first,
            0);
        Http http(short_lived.url());
        EventSocket socket;
        QVERIFY(
            socket.open(short_lived.url(), http.json("POST", "/v1/auth/login",
                                                     sign_in_body("s@example.com", PASSWORD, "PC"))
                                               .json()
                                               .value("token")
                                               .toString()));
        // Closed by the server within a few seconds of the token's end.
        QVERIFY(QTest::qWaitFor([&] { return socket.wait_closed(); }, 30000));
    }

    void wrong_passwords_lock_out_only_their_own_address_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("owner_status");
        QTest::newRow("behind a trusted proxy")
            << QStringList{"--trusted-proxy", "127.0.0.1"} << 200;
        // Anyone can send the header: from any other peer it is not believed.
        QTest::newRow("forwarded by an untrusted peer") << QStringList{} << 429;
    }
    void wrong_passwords_lock_out_only_their_own_address() {
        QFETCH(QStringList, options);
        QFETCH(int, owner_status);
        ServerProcess server(options);
        QVERIFY(server.started());
        const QString email = QStringLiteral("owner@example.com");
        QCOMPARE(ServerProcess::admin(server.data_dir(), {"create-user", email, PASSWORD}).first,
                 0);
        Http http(server.url());
        // The attacker also claims the owner's address; the proxy appends the real one.
        const Http::Headers attacker{{"X-Forwarded-For", "198.51.100.7, 203.0.113.5"}};
        const Http::Headers owner{{"X-Forwarded-For", "198.51.100.7"}};
        int status = 0;
        for (int i = 0; i < 11; ++i)
            status = http.json("POST", "/v1/auth/login",
                               sign_in_body(email, "wrong password", "PC"), {}, attacker)
                         .status;
        // The eleventh wrong password locks this address out, and the right password from it is
        // refused too.
        QCOMPARE(status, 429);
        QCOMPARE(
            http.json("POST", "/v1/auth/login", sign_in_body(email, PASSWORD, "PC"), {}, attacker)
                .status,
            429);
        // 200 behind the trusted proxy, where the owner's address is not locked; 429 otherwise, as
        // all requests share the peer address.
        QCOMPARE(http.json("POST", "/v1/auth/login", sign_in_body(email, PASSWORD, "PC"), {}, owner)
                     .status,
                 owner_status);
    }

    void a_store_from_a_newer_server_is_left_alone() {
        QTemporaryDir dir;
        const QString data = dir.path() + "/data";
        // The admin command on a new folder makes the store and an account in it.
        QCOMPARE(ServerProcess::admin(data, {"create-user", "old@example.com", PASSWORD}).first, 0);
        if (on_postgresql()) {
            // A schema version of 99, above the server's own, so the admin command refuses to run
            // and says the store is newer.
            test_psql(database_for(data), "UPDATE schema_version SET version = 99");
            const auto [code, output] = ServerProcess::admin(data, {"list-users"});
            QVERIFY(code != 0);
            QVERIFY2(output.contains("newer"), qPrintable(output));
            return;
        }
        QProcess python;
        python.start("python3", {"-c",
                                 "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                 "c.execute('PRAGMA user_version=99'); c.commit()",
                                 data + "/quillora.db"});
        if (!python.waitForFinished(30000) || python.exitCode() != 0)
            QSKIP("python3 with sqlite3 is needed to age the store");
        const auto [code, output] = ServerProcess::admin(data, {"list-users"});
        QVERIFY(code != 0);
        QVERIFY2(output.contains("newer"), qPrintable(output));
    }

    void operators_see_health_and_metrics() {
        // With a metrics token set, /metrics needs that token as a Bearer token.
        ServerProcess server({"--metrics-token", "scrape-secret"});
        QVERIFY(server.started());
        auto shared = std::exchange(m_http, std::make_unique<Http>(server.url()));
        auto restore = qScopeGuard([&] { m_http = std::move(shared); });
        QCOMPARE(
            ServerProcess::admin(server.data_dir(), {"create-user", "ops@example.com", PASSWORD})
                .first,
            0);
        HttpResult r = m_http->call("GET", "/healthz");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("ok\n"));

        const QString token = sign_in(QStringLiteral("ops@example.com"));
        EventSocket a, b;
        QVERIFY(a.open(server.url(), token));
        QVERIFY(b.open(server.url(), token));
        const QString id = post_text(token).value("id").toString();
        QVERIFY(b.wait_for([&](const QJsonObject& m) { return m.value("id").toString() == id; }));
        QCOMPARE(m_http->json("PATCH", "/v1/clips/" + id + "/favorite", {{"favorite", true}}, token)
                     .status,
                 200);
        QCOMPARE(
            m_http->upload("/v1/clips/attachment", token, QByteArray(1234, 'z'), "z.bin").status,
            200);
        // An unknown route; its count goes under the route label "other".
        QCOMPARE(m_http->call("GET", "/v1/no/such/" + id, {}, token).status, 404);

        QCOMPARE(m_http->call("GET", "/metrics").status, 401);
        QCOMPARE(m_http->call("GET", "/metrics", {}, "wrong").status, 401);
        r = m_http->call("GET", "/metrics", {}, "scrape-secret");
        QCOMPARE(r.status, 200);
        const QByteArray text = r.body;
        // Finds the line that starts with the series name and a space, and returns -1 when the
        // series is missing, so the comparison fails visibly.
        const auto value = [&](const QByteArray& series) {
            for (const QByteArray& line : text.split('\n'))
                if (line.startsWith(series + ' '))
                    return line.mid(series.size() + 1).toDouble();
            return -1.0;
        };
        // The route label holds the pattern with {id}, never the clip's id.
        QCOMPARE(value("quillora_http_requests_total{route=\"/v1/clips/{id}/favorite\","
                       "method=\"PATCH\",status=\"200\"}"),
                 1.0);
        QCOMPARE(value("quillora_http_requests_total{route=\"other\",method=\"GET\","
                       "status=\"404\"}"),
                 1.0);
        QCOMPARE(value("quillora_http_request_duration_seconds_count{route=\"/v1/clips/text\","
                       "method=\"POST\"}"),
                 1.0);
        // The two sockets opened above are both still open.
        QCOMPARE(value("quillora_sockets_open"), 2.0);
        // Three events (clip, favourite, attachment) to two sockets.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QByteArray again = m_http->call("GET", "/metrics", {}, "scrape-secret").body;
                // Three events to two sockets make 6; polled because the count may still be rising
                // when the first scrape is taken.
                return again.contains("\nquillora_events_fanned_out_total 6\n");
            },
            WAIT_MS));
        // 1234 is the size of the single upload on this server.
        QCOMPARE(value("quillora_upload_bytes_total"), 1234.0);
        // Ids, addresses and tokens never become part of the figures.
        QVERIFY(!text.contains("/clips/" + id.toUtf8()));
        QVERIFY(!text.contains("127.0.0.1"));
        QVERIFY(!text.contains(token.toUtf8()));
    }

    void unknown_paths_and_methods_are_refused() {
        const QString token = sign_in(new_account());
        QCOMPARE(m_http->call("GET", "/v1/nothing-here", {}, token).status, 404);
        // A known path with the wrong method is 405, while an unknown path is 404.
        QCOMPARE(m_http->call("PUT", "/v1/clips", {}, token).status, 405);
        QCOMPARE(m_http->call("POST", "/v1/auth/login", "{not json").status, 400);
        QCOMPARE(m_http->call("GET", "/v1/health").status, 200);
    }
};

QTEST_GUILESS_MAIN(TestServerApi)
#include "test_server_api.moc"
