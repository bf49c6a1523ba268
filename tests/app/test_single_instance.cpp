#include "app/single_instance.h"
#include "config/constants.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QThread>
#include <QUuid>
#include <QtTest>

using namespace quillora;

namespace {

QString unique_name() {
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
        QLocalServer::removeServer(m_name);
        if (!server.listen(m_name))
            return;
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
        QCOMPARE(already_running_message(running, "1.4.21"),
                 first +
                     QStringLiteral("\n\nЧтобы запустить версию 1.4.21, полностью закройте старую "
                                    "Quillora через значок в трее и снова откройте новый EXE."));
    }

    void channel_name() {
        QCOMPARE(single_instance_server_name(), QStringLiteral("Quillora-single-instance"));
    }

    void no_running_instance() {
        const InstanceProbe probe = probe_running_instance(unique_name(), "1.4.21");
        QVERIFY(!probe.found);
    }

    void probe_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("version");
        QTest::newRow("same") << QByteArray("1.4.21") << "1.4.21";
        QTest::newRow("other, with white space") << QByteArray("  1.4.20\r\n") << "1.4.20";
        QTest::newRow("undecodable bytes dropped") << QByteArray("1.4\xff.20") << "1.4.20";
        QTest::newRow("silent") << QByteArray() << "";
    }

    void probe() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, version);
        const QString name = unique_name();
        ScriptedInstance instance(name, reply.isEmpty() ? QByteArray() : reply);
        instance.start();
        instance.wait_ready();
        const InstanceProbe probe = probe_running_instance(name, "1.4.21");
        instance.wait();
        QVERIFY(probe.found);
        QCOMPARE(probe.running_version, version);
        QCOMPARE(instance.received, QByteArray("activate|1.4.21"));
    }

    void server_answers_with_its_version_and_activates() {
        const QString name = unique_name();
        SingleInstanceServer server;
        QVERIFY(server.listen(name));
        QSignalSpy activated(&server, &SingleInstanceServer::activation_requested);

        QByteArray answer;
        QThread* client = QThread::create([&] {
            QLocalSocket socket;
            socket.connectToServer(name);
            if (!socket.waitForConnected(2000))
                return;
            socket.write("anything at all");
            socket.waitForBytesWritten(1000);
            while (socket.waitForReadyRead(2000))
                answer += socket.readAll();
        });
        client->start();
        QVERIFY(activated.wait(5000));
        QTRY_VERIFY(client->isFinished());
        delete client;
        QCOMPARE(answer, QByteArray(APP_VERSION));
        QCOMPARE(activated.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
