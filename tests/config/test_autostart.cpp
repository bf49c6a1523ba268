/*
 * Checks the per-user autostart entry on the null and X11 backends, and each test skips itself on
 * any other backend. executable_command gives the quoted program path followed by --background.
 * The X11 test checks that this command is the Exec line of the desktop entry, and that an entry
 * marked hidden counts as off.
 */
#include "config/autostart.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using namespace quillora;

class TestAutostart : public QObject {
    Q_OBJECT
private slots:
    // The quotes keep a path with spaces as one argument; toNativeSeparators gives backslashes on
    // Windows.
    void command_quotes_the_program_and_asks_for_background() {
        const QString path = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        QCOMPARE(executable_command(), "\"" + path + "\" --background");
    }

    void without_a_run_key_autostart_stays_off() {
        if (std::strcmp(platform::backend_name(), "null") != 0)
            QSKIP("this backend has per-user autostart entries");
        // The null platform has no per-user run entries: writing is ignored silently.
        set_autostart(true);
        QVERIFY(!is_autostart_enabled());
        set_autostart(false);
        QVERIFY(!is_autostart_enabled());
    }

    void xdg_autostart_entry_is_written_and_removed() {
        if (std::strcmp(platform::backend_name(), "x11") != 0)
            QSKIP("XDG autostart belongs to the X11 backend");
        // XDG_CONFIG_HOME points at a temporary folder, so the user's own autostart folder is
        // never touched; the old value is put back at the end.
        QTemporaryDir config;
        const QByteArray old = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        const QString entry = config.path() + "/autostart/quillora.desktop";
        QVERIFY(!is_autostart_enabled());
        set_autostart(true);
        QVERIFY(is_autostart_enabled());
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nExec=" + executable_command() + "\n"));
        // An entry the desktop's settings switched off counts as off.
        QVERIFY(file.open(QIODevice::Append));
        file.write("Hidden=true\n");
        file.close();
        QVERIFY(!is_autostart_enabled());
        // Enabling again rewrites the entry, so it counts as on once more.
        set_autostart(true);
        QVERIFY(is_autostart_enabled());
        set_autostart(false);
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!is_autostart_enabled());
        set_autostart(false); // a missing entry is no error
        qputenv("XDG_CONFIG_HOME", old);
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "test_autostart.moc"
