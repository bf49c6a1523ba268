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

using namespace quillora;

namespace {

QString executable() {
    return qEnvironmentVariable("QUILLORA_EXECUTABLE");
}

// Each test gets its own data folder and its own socket folder, so the
// channel name cannot meet a developer's running copy.
struct Sandbox {
    QTemporaryDir data;
    QTemporaryDir sockets;

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", data.path());
        env.insert("TMPDIR", sockets.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("COMPUTERNAME", "E2E-PC");
        return env;
    }
    QString socket_path() const { return sockets.path() + "/" + single_instance_server_name(); }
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
        qputenv("TMPDIR", box.sockets.path().toLocal8Bit());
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
        qunsetenv("TMPDIR");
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
