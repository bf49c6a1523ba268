/*
 * Checks preferences.json in several areas: its default contents, how each key is read and
 * cleaned, name matching for the ignore list, saving through a temporary file, setting aside an
 * unreadable file and reporting a failed save. Each test first makes a TestDataDir, so
 * PREFERENCES_FILE and DATA_DIR point into a folder of its own. Preferences reads the file when
 * constructed. commit writes it, and the save_failed and save_recovered signals report the
 * outcome.
 */
#include "config/constants.h"
#include "config/preferences.h"
#include "config/settings.h"

#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using namespace quillora;
using quillora::test::TestDataDir;

namespace {

// The data folder is created first so the file can be opened in a fresh test folder. A failing
// QVERIFY here records the failure and returns from this helper only.
void write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(DATA_DIR());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// JSON written with single quotes, to keep the fixtures readable.
QByteArray J(const char* text) {
    // Every single quote is replaced, so a fixture cannot hold a literal one.
    QByteArray json(text);
    json.replace('\'', '"');
    return json;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    // A missing file reads as empty, which the comparisons that follow then reject.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestPreferences : public QObject {
    Q_OBJECT

private slots:
    // The file keeps its written key order, which is checked at its start and end.
    // QJsonObject::keys() comes back sorted, hence the alphabetical list.
    void defaults_are_written_with_exactly_four_keys() {
        TestDataDir data;
        Preferences prefs;
        QVERIFY(prefs.save());
        const QByteArray text = read_file(PREFERENCES_FILE());
        QVERIFY(
            text.startsWith("{\"capture_paused\": false, \"ignored_programs\": [\"KeePass\", "));
        QVERIFY(text.endsWith(", \"max_text_bytes\": 5242880, \"max_image_pixels\": 50000000}"));
        const QJsonObject obj = QJsonDocument::fromJson(text).object();
        QCOMPARE(obj.keys(), (QStringList{"capture_paused", "ignored_programs", "max_image_pixels",
                                          "max_text_bytes"}));
        // settings.json is a file of its own and keeps its thirteen keys.
        Settings settings;
        QVERIFY(settings.save());
        QCOMPARE(QJsonDocument::fromJson(read_file(SETTINGS_FILE())).object().size(), 13);
    }

    // The rows show the loading rules. The ignore list is trimmed, and blanks, non-strings and
    // repeats that differ only in case are dropped, keeping the first spelling. A value of the
    // wrong type or a negative size keeps its default. Numbers are cut toward zero before the
    // check, so 2048.9 gives 2048, while 0.5 gives 0 and falls back to the default.
    void loading_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<qint64>("text_bytes");
        QTest::addColumn<qint64>("image_pixels");
        const QStringList defaults = Preferences::default_ignored_programs();
        QTest::newRow("all given")
            << J("{'capture_paused': true, 'ignored_programs': ['keepass.exe'],"
                 " 'max_text_bytes': 1000, 'max_image_pixels': 2000000}")
            << true << QStringList{"keepass.exe"} << qint64(1000) << qint64(2000000);
        QTest::newRow("list cleaned: blanks, repeats in any case, non-strings")
            << J("{'ignored_programs': [' Bitwarden ', '', 'bitwarden', 5, 'Enpass']}") << false
            << QStringList{"Bitwarden", "Enpass"} << Preferences::DEFAULT_MAX_TEXT_BYTES
            << Preferences::DEFAULT_MAX_IMAGE_PIXELS;
        // An explicit empty list is kept as empty and is not replaced by the default programs.
        QTest::newRow("an empty list stays empty")
            << J("{'ignored_programs': []}") << false << QStringList()
            << Preferences::DEFAULT_MAX_TEXT_BYTES << Preferences::DEFAULT_MAX_IMAGE_PIXELS;
        QTest::newRow("unusable values keep their defaults")
            << J("{'capture_paused': 0, 'ignored_programs': 'KeePass',"
                 " 'max_text_bytes': -5, 'max_image_pixels': 'lots'}")
            << false << defaults << Preferences::DEFAULT_MAX_TEXT_BYTES
            << Preferences::DEFAULT_MAX_IMAGE_PIXELS;
        QTest::newRow("a fraction is cut")
            << J("{'max_text_bytes': 2048.9, 'max_image_pixels': 0.5}") << false << defaults
            << qint64(2048) << Preferences::DEFAULT_MAX_IMAGE_PIXELS;
        // A top-level array is not an object, so every key keeps its default.
        QTest::newRow("not an object")
            << J("[1, 2]") << false << defaults << Preferences::DEFAULT_MAX_TEXT_BYTES
            << Preferences::DEFAULT_MAX_IMAGE_PIXELS;
    }

    void loading() {
        QFETCH(QByteArray, file);
        QFETCH(bool, paused);
        QFETCH(QStringList, programs);
        QFETCH(qint64, text_bytes);
        QFETCH(qint64, image_pixels);
        TestDataDir data;
        write_file(PREFERENCES_FILE(), file);
        const Preferences prefs;
        QCOMPARE(prefs.capture_paused, paused);
        QCOMPARE(prefs.ignored_programs, programs);
        QCOMPARE(prefs.max_text_bytes, text_bytes);
        QCOMPARE(prefs.max_image_pixels, image_pixels);
    }

    // Matching ignores case and a trailing .exe on either side, and an empty reported name never
    // matches.
    void program_names_match_data() {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<bool>("ignored");
        QTest::newRow("process name on Linux") << "KeePassXC"
                                               << "keepassxc" << true;
        QTest::newRow("process name on Windows") << "KeePassXC"
                                                 << "keepassxc.exe" << true;
        QTest::newRow("listed with .exe") << "keepass.exe"
                                          << "KeePass" << true;
        QTest::newRow("another program") << "KeePass"
                                         << "keepassxc" << false;
        QTest::newRow("nothing reported") << "KeePass"
                                          << "" << false;
    }

    void program_names_match() {
        QFETCH(QString, listed);
        QFETCH(QString, reported);
        QFETCH(bool, ignored);
        TestDataDir data;
        Preferences prefs;
        prefs.ignored_programs = {listed};
        QCOMPARE(prefs.is_ignored_program(reported), ignored);
    }

    // The inner scope destroys the first Preferences before the second is built, so the values the
    // second one holds must come from the file.
    void changes_survive_a_restart() {
        TestDataDir data;
        {
            Preferences prefs;
            prefs.capture_paused = true;
            prefs.ignored_programs = {"Секреты"};
            prefs.commit();
            QVERIFY(!prefs.has_unsaved_changes());
        }
        const Preferences again;
        QVERIFY(again.capture_paused);
        QCOMPARE(again.ignored_programs, QStringList{"Секреты"});
        // Written through a temporary file that does not stay behind.
        QVERIFY(!QFile::exists(PREFERENCES_FILE() + ".tmp"));
    }

    // The cut-off file fails to parse, so every value is a default. commit moves the file aside as
    // preferences.json.bad- plus a suffix, with its bytes unchanged, and writes a valid file in
    // its place.
    void an_unreadable_file_is_set_aside_not_overwritten() {
        TestDataDir data;
        write_file(PREFERENCES_FILE(), "{\"capture_paused\": tru");
        Preferences prefs;
        QCOMPARE(prefs.capture_paused, false);
        prefs.commit();
        const QStringList aside =
            QDir(DATA_DIR()).entryList({"preferences.json.bad-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(read_file(DATA_DIR() + "/" + aside.first()),
                 QByteArray("{\"capture_paused\": tru"));
        QVERIFY(QJsonDocument::fromJson(read_file(PREFERENCES_FILE())).isObject());
    }

    // save_failed fires once and the changes stay unsaved. After the folder is removed, the next
    // commit succeeds and emits save_recovered once.
    void a_failed_save_is_reported_and_recovers() {
        TestDataDir data;
        Preferences prefs;
        QSignalSpy failed(&prefs, &Preferences::save_failed);
        QSignalSpy recovered(&prefs, &Preferences::save_recovered);
        // A folder where the file should be: the rename over it fails.
        QVERIFY(QDir().mkpath(PREFERENCES_FILE()));
        prefs.commit();
        QCOMPARE(failed.count(), 1);
        QVERIFY(prefs.has_unsaved_changes());
        QVERIFY(QDir().rmdir(PREFERENCES_FILE()));
        prefs.commit();
        QCOMPARE(recovered.count(), 1);
        QVERIFY(!prefs.has_unsaved_changes());
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "test_preferences.moc"
