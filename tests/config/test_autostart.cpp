#include "config/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QtTest>

using namespace quillora;

class TestAutostart : public QObject {
    Q_OBJECT
private slots:
    void command_quotes_the_program_and_asks_for_background() {
        const QString path = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        QCOMPARE(executable_command(), "\"" + path + "\" --background");
    }

    void without_a_run_key_autostart_stays_off() {
        // The null platform has no per-user run entries: writing is ignored silently.
        set_autostart(true);
        QVERIFY(!is_autostart_enabled());
        set_autostart(false);
        QVERIFY(!is_autostart_enabled());
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "test_autostart.moc"
