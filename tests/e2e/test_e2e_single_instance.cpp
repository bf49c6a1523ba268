// Starts the real program twice and checks the hand-over between the two.

#include "config/constants.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

using namespace quillora;

namespace {

QString executable() {
    return qEnvironmentVariable("QUILLORA_EXECUTABLE");
}

QString user_name() {
    const passwd* user = getpwuid(geteuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QString();
}

// Each test gets its own data folder, runtime folder (0700, as a session's
// is) and temporary folder, so the channel cannot meet a developer's running
// copy. Without a runtime folder the channel goes to a private folder in the
// temporary one.
struct Sandbox {
    QTemporaryDir data;
    QTemporaryDir sockets;
    QTemporaryDir temp;
    bool runtime_folder = true;

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", data.path());
        env.insert("TMPDIR", temp.path());
        if (runtime_folder)
            env.insert("XDG_RUNTIME_DIR", sockets.path());
        else
            env.remove("XDG_RUNTIME_DIR");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("COMPUTERNAME", "E2E-PC");
        return env;
    }
    QString socket_path() const {
        const QString folder =
            runtime_folder ? sockets.path() : temp.path() + "/runtime-" + user_name();
        return folder + "/Quillora-single-instance";
    }
    // Where every user's copy put its channel before: the shared temporary folder.
    QString shared_socket_path() const { return temp.path() + "/Quillora-single-instance"; }
    QString settings_path() const { return data.path() + "/Quillora/settings.json"; }

    void start(QProcess& process, const QStringList& args = {}) const {
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(executable(), args);
        QVERIFY2(process.waitForStarted(5000), qPrintable(process.errorString()));
    }
};

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(5000);
}

} // namespace

class TestE2eSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(QFile::exists(executable()), qPrintable(executable())); }

    void second_start_hands_over_and_exits_zero_data() {
        QTest::addColumn<QStringList>("first_args");
        QTest::newRow("window shown") << QStringList();
        QTest::newRow("background") << QStringList{"--background"};
    }

    void second_start_hands_over_and_exits_zero() {
        QFETCH(QStringList, first_args);
        Sandbox box;
        QProcess first;
        box.start(first, first_args);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(box.socket_path()), 15000);
        QCOMPARE(first.state(), QProcess::Running);

        // Settings are normalised and written at start-up.
        QFile settings(box.settings_path());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QJsonObject obj = QJsonDocument::fromJson(settings.readAll()).object();
        QCOMPARE(obj.value("device_name").toString(), QStringLiteral("E2E-PC"));
        QCOMPARE(obj.keys().size(), 13);

        QProcess second;
        box.start(second);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        // The first instance still serves later starts.
        QProcess third;
        box.start(third);
        QVERIFY(third.waitForFinished(10000));
        QCOMPARE(third.exitCode(), 0);
        stop(first);
    }

    void sends_activate_with_its_version() {
        Sandbox box;
        // Plays a running instance of the same version.
        QLocalServer fake;
        qputenv("XDG_RUNTIME_DIR", box.sockets.path().toLocal8Bit());
        QVERIFY(fake.listen(single_instance_server_name()));
        QByteArray received;
        connect(&fake, &QLocalServer::newConnection, this, [&] {
            QLocalSocket* client = fake.nextPendingConnection();
            connect(client, &QLocalSocket::readyRead, client, [&, client] {
                received += client->readAll();
                client->write(APP_VERSION);
            });
        });
        QProcess second;
        box.start(second);
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(received, QByteArray("activate|") + APP_VERSION);
        qunsetenv("XDG_RUNTIME_DIR");
    }

    // Another user's copy holds the shared name (their socket, which this
    // user may neither reach nor remove; a folder plays it here): this
    // user's copy starts all the same, in its own folder.
    void another_users_channel_does_not_stop_this_one_data() {
        QTest::addColumn<bool>("runtime_folder");
        QTest::newRow("session runtime folder") << true;
        QTest::newRow("no runtime folder") << false;
    }
    void another_users_channel_does_not_stop_this_one() {
        QFETCH(bool, runtime_folder);
        Sandbox box;
        box.runtime_folder = runtime_folder;
        QVERIFY(QDir().mkpath(box.shared_socket_path()));
        QProcess process;
        box.start(process, {"--background"});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(box.socket_path()).exists() ||
                                     process.state() == QProcess::NotRunning,
                                 15000);
        QCOMPARE(process.state(), QProcess::Running);
        QVERIFY(QFileInfo(box.socket_path()).exists());
        QVERIFY(!QFileInfo(QFileInfo(box.socket_path()).path()).isSymLink());
        QCOMPARE(QFileInfo(QFileInfo(box.socket_path()).path()).permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                      QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
        // And it serves its own second start.
        QProcess second;
        box.start(second);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(process.state(), QProcess::Running);
        stop(process);
    }

    void cannot_listen_exits_one() {
        Sandbox box;
        // A folder in the channel's place cannot be removed as a stale entry.
        QVERIFY(QDir().mkpath(box.socket_path()));
        QProcess process;
        box.start(process);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(TestE2eSingleInstance)
#include "test_e2e_single_instance.moc"
