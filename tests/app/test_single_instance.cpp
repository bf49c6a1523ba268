/*
 * Tests the single-instance channel. The cases cover the already-running messages, where the
 * channel's socket is placed on Unix together with that folder's owner and mode, the client probe
 * against a scripted peer on another thread, and the server's reply and activation signal.
 * ScopedEnv swaps environment variables for one test and restores them. ScriptedInstance plays a
 * running copy that answers with a chosen reply, and it uses a semaphore so the probe connects
 * only after the server listens.
 */
#include "app/single_instance.h"
#include "config/constants.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include "support/test_env.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillora;

namespace {

// Sets (or, with a null value, unsets) a variable for one scope.
class ScopedEnv {
public:
    // Records whether the variable was set before and its old value, so the destructor can tell an
    // unset variable from an empty one.
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

QString unique_name() {
    // A fresh UUID on each call keeps each test's server name apart from any other test or running
    // copy.
    return "quillora-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A running instance played by another thread: accepts one connection,
// records what it was sent and answers `reply` (or nothing when null).
class ScriptedInstance : public QThread {
public:
    ScriptedInstance(QString name, QByteArray reply)
        : m_name(std::move(name)), m_reply(std::move(reply)) {}
    QByteArray received;
    void run() override {
        QLocalServer server;
        // Removing a leftover socket of the same name first lets listen succeed after an earlier
        // run that did not clean up.
        QLocalServer::removeServer(m_name);
        if (!server.listen(m_name))
            return;
        // Released only after listen succeeds; if listen fails, wait_ready waits 5 s and then
        // fails the test.
        m_ready.release();
        if (!server.waitForNewConnection(5000))
            return;
        QLocalSocket* client = server.nextPendingConnection();
        // The message is one short write: a single read takes all of it.
        if (client->bytesAvailable() == 0)
            client->waitForReadyRead(2000);
        received = client->readAll();
        if (!m_reply.isNull()) {
            client->write(m_reply);
            client->waitForBytesWritten(1000);
        } else {
            // In the silent case the peer holds the connection for 600 ms without a reply, and the
            // probe must still report found, with an empty version.
            QThread::msleep(600); // holds the connection without answering
        }
        client->disconnectFromServer();
    }
    void wait_ready() { QVERIFY(m_ready.tryAcquire(1, 5000)); }

private:
    QString m_name;
    QByteArray m_reply;
    QSemaphore m_ready;
};

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void messages_data() {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("first");
        QTest::newRow("known") << "1.4.20"
                               << QStringLiteral("Сейчас в трее работает Quillora версии 1.4.20.");
        QTest::newRow("unknown") << "" << QStringLiteral("Сейчас в трее работает Quillora.");
    }

    void messages() {
        QFETCH(QString, running);
        QFETCH(QString, first);
        QCOMPARE(already_running_title(), QStringLiteral("Quillora уже запущен"));
        // The second paragraph names the version being started, which is the second argument.
        QCOMPARE(already_running_message(running, "1.4.21"),
                 first +
                     QStringLiteral("\n\nЧтобы запустить версию 1.4.21, полностью закройте старую "
                                    "Quillora через значок в трее и снова откройте новый EXE."));
    }

    // The channel lives where no other user can put a socket of their own
    // (or a folder, or anything else) in its place.
    void channel_is_private_to_the_user_data() {
        // Each row either sets the mode of a private runtime folder or unsets XDG_RUNTIME_DIR,
        // optionally puts a file where the shared fallback would go, and says whether the channel
        // must end up in the runtime folder. Only the 0700 runtime folder is accepted.
        QTest::addColumn<QString>("runtime_mode"); // "" = XDG_RUNTIME_DIR unset
        QTest::addColumn<bool>("fallback_taken");  // something else has the shared fallback name
        QTest::addColumn<bool>("in_runtime");      // the channel is in XDG_RUNTIME_DIR
        QTest::newRow("session runtime folder") << "0700" << false << true;
        QTest::newRow("runtime folder open to others") << "0755" << false << false;
        QTest::newRow("no runtime folder") << "" << false << false;
        QTest::newRow("fallback name taken") << "" << true << false;
    }
    void channel_is_private_to_the_user() {
        QFETCH(QString, runtime_mode);
        QFETCH(bool, fallback_taken);
        QFETCH(bool, in_runtime);
        test::TestDataDir data;
        QTemporaryDir shared_temp;
        QTemporaryDir runtime;
        // TMPDIR points at a temporary folder, so the shared fallback location is one the test
        // controls and can occupy.
        const ScopedEnv temp("TMPDIR", shared_temp.path().toLocal8Bit());
        const ScopedEnv xdg("XDG_RUNTIME_DIR",
                            runtime_mode.isEmpty() ? QByteArray() : runtime.path().toLocal8Bit());
        if (!runtime_mode.isEmpty())
            QVERIFY(chmod(QFile::encodeName(runtime.path()).constData(),
                          runtime_mode.toUInt(nullptr, 8)) == 0);
        if (fallback_taken) {
            const passwd* user = getpwuid(geteuid());
            QVERIFY(user);
            // A plain file at TMPDIR/runtime-<user> takes the name a fallback folder would use, so
            // the code must choose another place.
            QFile squatter(shared_temp.path() + "/runtime-" +
                           QString::fromLocal8Bit(user->pw_name));
            QVERIFY(squatter.open(QIODevice::WriteOnly));
        }

        const QString name = single_instance_server_name();
        const QFileInfo channel(name);
        QCOMPARE(channel.fileName(), QStringLiteral("Quillora-single-instance"));
        QVERIFY2(channel.isAbsolute(), qPrintable(name));
        const QString folder = channel.absolutePath();
        // Whatever the row, the socket is never placed directly in the shared temp folder.
        QVERIFY2(folder != QDir(shared_temp.path()).absolutePath(), qPrintable(name));
        QCOMPARE(folder == QDir(runtime.path()).absolutePath(), in_runtime);
        struct stat info {};
        // lstat rather than stat, so a symbolic link standing in for the folder would not pass as
        // a directory.
        QVERIFY2(lstat(QFile::encodeName(folder).constData(), &info) == 0, qPrintable(folder));
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_uid, geteuid());
        // The folder must belong to the effective user and have exactly owner-only permissions.
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        // The channel works there.
        SingleInstanceServer server;
        QVERIFY(server.listen(name));
    }

    void no_running_instance() {
        const InstanceProbe probe = probe_running_instance(unique_name(), "1.4.21");
        QVERIFY(!probe.found);
    }

    void probe_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("version");
        QTest::newRow("same") << QByteArray("1.4.21") << "1.4.21";
        // The reply is trimmed of spaces and CR/LF, so "  1.4.20\r\n" becomes "1.4.20".
        QTest::newRow("other, with white space") << QByteArray("  1.4.20\r\n") << "1.4.20";
        // Byte 0xff is not valid UTF-8 and is dropped, so the reply reads as "1.4.20".
        QTest::newRow("undecodable bytes dropped") << QByteArray("1.4\xff.20") << "1.4.20";
        QTest::newRow("silent") << QByteArray() << "";
    }

    void probe() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, version);
        const QString name = unique_name();
        // An empty reply is passed as a null array, which makes the scripted peer stay silent.
        ScriptedInstance instance(name, reply.isEmpty() ? QByteArray() : reply);
        instance.start();
        instance.wait_ready();
        const InstanceProbe probe = probe_running_instance(name, "1.4.21");
        // Joining the thread before reading `received` makes its write visible here.
        instance.wait();
        QVERIFY(probe.found);
        QCOMPARE(probe.running_version, version);
        // The probe sends "activate", a bar and its own version in one message.
        QCOMPARE(instance.received, QByteArray("activate|1.4.21"));
    }

    void server_answers_with_its_version_and_activates() {
        const QString name = unique_name();
        SingleInstanceServer server;
        QVERIFY(server.listen(name));
        QSignalSpy activated(&server, &SingleInstanceServer::activation_requested);

        QByteArray answer;
        // The client runs on another thread because the server answers from this thread's event
        // loop, which activated.wait drives.
        QThread* client = QThread::create([&] {
            QLocalSocket socket;
            socket.connectToServer(name);
            if (!socket.waitForConnected(2000))
                return;
            socket.write("anything at all");
            socket.waitForBytesWritten(1000);
            // Reads until the server closes the connection or 2 s pass in silence, so `answer`
            // holds the whole reply.
            while (socket.waitForReadyRead(2000))
                answer += socket.readAll();
        });
        client->start();
        QVERIFY(activated.wait(5000));
        // QTRY_VERIFY keeps the event loop turning until the client ends, so the server can finish
        // writing.
        QTRY_VERIFY(client->isFinished());
        delete client;
        QCOMPARE(answer, QByteArray(APP_VERSION));
        QCOMPARE(activated.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
