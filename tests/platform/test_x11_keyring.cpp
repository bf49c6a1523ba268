// Data protection through the user's keyring. Run twice: under a session bus
// with an unlocked GNOME Keyring (QUILLORA_TEST_KEYRING=1, see
// run_with_keyring.sh), and as a unit test with no session bus at all.

#include "cloud/account_key.h"
#include "config/secret_protection.h"
#include "config/settings.h"
#include "platform/platform.h"
#include "platform/x11/x11_secret.h"
#include "support/test_env.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cstdio>

using namespace quillora;

namespace {

bool with_keyring() {
    return qEnvironmentVariableIntValue("QUILLORA_TEST_KEYRING") == 1;
}

// {"u":7,"d":2} as the token's first segment.
const QString TOKEN = QStringLiteral("eyJ1Ijo3LCJkIjoyfQ.signature");

QByteArray settings_file_text(const test::TestDataDir& data) {
    QFile file(data.file("settings.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The stored cloud_token text of settings.json.
QString stored_token_text(const test::TestDataDir& data) {
    return QJsonDocument::fromJson(settings_file_text(data))
        .object()
        .value("cloud_token")
        .toString();
}

// A call of the Secret Service on the session bus; its printed answer.
QByteArray secret_service(const QString& method, const QStringList& arguments) {
    QProcess call;
    call.start("gdbus", QStringList{"call", "--session", "--dest", "org.freedesktop.secrets",
                                    "--object-path", "/org/freedesktop/secrets", "--method",
                                    "org.freedesktop.Secret.Service." + method} +
                            arguments);
    if (!call.waitForFinished(10000) || call.exitCode() != 0)
        return {};
    return call.readAllStandardOutput();
}

// How many items hold this program's secret, in any collection, locked or not.
int master_secrets() {
    return static_cast<int>(secret_service("SearchItems", {"{'purpose': 'data-protection'}"})
                                .count("/org/freedesktop/secrets/collection/"));
}

} // namespace

class TestX11Keyring : public QObject {
    Q_OBJECT
private slots:
    void protected_bytes_come_back() {
        if (!with_keyring())
            QSKIP("needs the keyring session");
        const QByteArray secret("account key \x00\xff bytes", 20);
        const auto sealed = protect_secret(secret);
        QVERIFY(sealed);
        QVERIFY(!sealed->contains("account key"));
        QCOMPARE(unprotect_secret(*sealed), std::optional<QByteArray>(secret));
        QVERIFY(!platform::data_protection_missing());

        // The secret that protects lives in the keyring, where another run
        // (and nobody without this user's keyring) finds it.
        QProcess lookup;
        lookup.start("secret-tool", {"lookup", "purpose", "data-protection"});
        QVERIFY(lookup.waitForFinished());
        const QByteArray stored = QByteArray::fromBase64(lookup.readAllStandardOutput().trimmed());
        QCOMPARE(stored.size(), 32);
        platform::Bytes key(stored.begin(), stored.end()), blob(sealed->begin(), sealed->end()),
            plain;
        QVERIFY(platform::x11::open_sealed(key, blob, plain));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(plain.data()), qsizetype(plain.size())),
                 secret);

        // Tampered or foreign bytes are refused.
        QByteArray tampered = *sealed;
        tampered[tampered.size() - 1] = char(tampered.back() ^ 1);
        QVERIFY(!unprotect_secret(tampered));
        QVERIFY(!unprotect_secret("not protected at all"));
    }

    void sign_in_and_account_key_survive() {
        if (!with_keyring())
            QSKIP("needs the keyring session");
        test::TestDataDir data;
        {
            Settings settings;
            settings.cloud_token = TOKEN;
            QVERIFY(settings.save());
        }
        QVERIFY(!settings_file_text(data).contains("signature"));
        QCOMPARE(Settings().cloud_token, TOKEN);

        const auto key = account_key(TOKEN);
        QVERIFY(key);
        QCOMPARE(key->size(), 32);
        QVERIFY(QFile::exists(data.file("key-7.bin")));
        QCOMPARE(account_key(TOKEN, false), key);

        // A restart: another process of the same user reads both back.
        QProcess restart;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", data.root());
        env.insert("QUILLORA_READ_BACK", "1");
        restart.setProcessEnvironment(env);
        restart.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(restart.waitForFinished(30000));
        QCOMPARE(restart.exitCode(), 0);
        const QList<QByteArray> lines = restart.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(QString::fromUtf8(lines.at(0)), TOKEN);
        QCOMPARE(QByteArray::fromHex(lines.at(1)), *key);
    }

    void show_in_folder_asks_the_file_manager() {
        if (!with_keyring() || qEnvironmentVariable("QUILLORA_FAKE_FILE_MANAGER").isEmpty())
            QSKIP("needs the session bus and the stand-in file manager");
        QTemporaryDir dir;
        const QString file = dir.filePath("отчёт 1.txt");
        QFile(file).open(QIODevice::WriteOnly);
        const QString log = dir.filePath("calls.txt");
        QProcess manager;
        manager.start(qEnvironmentVariable("QUILLORA_FAKE_FILE_MANAGER"), {log});
        QVERIFY(manager.waitForReadyRead(10000));
        QCOMPARE(manager.readAllStandardOutput().trimmed(), QByteArray("ready"));
        QVERIFY(platform::reveal_in_file_manager(file.toStdString()));
        QFile calls(log);
        QVERIFY(calls.open(QIODevice::ReadOnly));
        QCOMPARE(calls.readAll(), QUrl::fromLocalFile(file).toEncoded() + "\nstartup:\n");
        manager.kill();
        manager.waitForFinished();
        // Nobody to answer: the caller opens the folder itself.
        QVERIFY(!platform::reveal_in_file_manager(file.toStdString()));
    }

    void without_a_keyring_nothing_is_kept_and_the_user_is_told_once() {
        if (with_keyring())
            QSKIP("runs without a session bus");
        test::TestDataDir data;
        int told = 0;
        set_keyring_notice([&told](KeyringNotice) { ++told; });
        QVERIFY(!protect_secret("x"));
        QVERIFY(platform::data_protection_missing());
        QVERIFY(!unprotect_secret("y"));
        QCOMPARE(told, 1);

        Settings settings;
        settings.cloud_token = TOKEN;
        QVERIFY(settings.save());
        QVERIFY(!settings_file_text(data).contains("signature"));
        QCOMPARE(Settings().cloud_token, QString());
        QVERIFY(!account_key(TOKEN));
        QVERIFY(!QFile::exists(data.file("key-7.bin")));
        QCOMPARE(told, 1);
        set_keyring_notice({});
    }

    // The keyring locks and its unlock cannot be answered (dismissed), while
    // the default collection is another, open one: another run must neither
    // write a new secret there nor give up the stored sign-in or key file.
    // Last: the keyring stays locked.
    void a_locked_keyring_keeps_every_secret() {
        if (!with_keyring())
            QSKIP("needs the keyring session");
        test::TestDataDir data;
        {
            Settings settings;
            settings.cloud_token = TOKEN;
            QVERIFY(settings.save());
        }
        QVERIFY(account_key(TOKEN));
        const QString token_before = stored_token_text(data);
        const QByteArray key_before = file_bytes(data.file("key-7.bin"));
        QVERIFY(!token_before.isEmpty());
        QCOMPARE(master_secrets(), 1);

        const QString login = "/org/freedesktop/secrets/collection/login";
        QVERIFY(!secret_service("Lock", {"['" + login + "']"}).isEmpty());
        QVERIFY(
            !secret_service("SetAlias", {"default", "/org/freedesktop/secrets/collection/session"})
                 .isEmpty());

        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", data.root());
        env.insert("QUILLORA_LOCKED_RUN", "1");
        run.setProcessEnvironment(env);
        run.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(run.waitForFinished(30000));
        QCOMPARE(run.exitCode(), 0);
        // Signed out for this run, no key, nothing protected.
        QCOMPARE(run.readAllStandardOutput(), QByteArray("token: \nkey: no\nprotected: no\n"));

        QCOMPARE(master_secrets(), 1);
        QCOMPARE(stored_token_text(data), token_before);
        QCOMPARE(file_bytes(data.file("key-7.bin")), key_before);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The second process of the restart check: prints what it finds stored.
    if (qEnvironmentVariableIntValue("QUILLORA_READ_BACK") == 1) {
        const QString token = Settings().cloud_token;
        const auto key = account_key(token, false);
        std::printf("%s\n%s\n", token.toUtf8().constData(), key ? key->toHex().constData() : "");
        return 0;
    }
    // The run with a locked keyring: saves its settings, looks for the key,
    // and is offered a key by the server.
    if (qEnvironmentVariableIntValue("QUILLORA_LOCKED_RUN") == 1) {
        Settings settings;
        settings.theme = Theme::Light;
        if (!settings.save())
            return 1;
        save_account_key(TOKEN, new_encoded_account_key());
        std::printf("token: %s\nkey: %s\nprotected: %s\n",
                    settings.cloud_token.toUtf8().constData(), account_key(TOKEN) ? "yes" : "no",
                    protect_secret("x") ? "yes" : "no");
        return 0;
    }
    TestX11Keyring test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_x11_keyring.moc"
