/*
 * Checks settings.json in several areas: the exact default file, how each key's JSON value is
 * converted and validated, what happens to unreadable files, and how the cloud token is stored
 * protected. Each test builds a TestDataDir, so the data paths point at a folder of its own.
 * FakeSecretProtector provides the protection, and its identity and locked flag decide whether a
 * protected token can be read. Settings reads the file when constructed, and save writes all
 * thirteen keys. The token tests follow a stored sign-in through reading now or later, unlocking,
 * and a newer sign-in made meanwhile.
 */
#include "config/constants.h"
#include "config/secret_protection.h"
#include "config/settings.h"
#include "config/xdg_data_folder.h"

#include "support/fake_secret_protector.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace quillora;
using quillora::test::FakeSecretProtector;
using quillora::test::TestDataDir;

namespace {

// JSON written with single quotes, to keep the fixtures readable.
QByteArray J(const char* text) {
    // Every single quote is replaced, so a fixture value cannot contain one.
    QByteArray json(text);
    json.replace('\'', '"');
    return json;
}

// The data folder is created first so a fresh test folder can take the file; any earlier file is
// truncated.
void write_settings(const QByteArray& data) {
    QDir().mkpath(DATA_DIR());
    QFile f(SETTINGS_FILE());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray read_settings() {
    QFile f(SETTINGS_FILE());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Maps a key name to a getter that returns a QVariant, so one data-driven test can compare any
// field. view_mode and theme go through their name functions and compare as the strings the file
// holds.
QVariant field(const Settings& s, const QString& name) {
    static const QHash<QString, std::function<QVariant(const Settings&)>> fields = {
        {"hotkey", [](const Settings& s) { return QVariant(s.hotkey); }},
        {"menu_hotkey", [](const Settings& s) { return QVariant(s.menu_hotkey); }},
        {"expanded_hotkey", [](const Settings& s) { return QVariant(s.expanded_hotkey); }},
        {"expanded_layout", [](const Settings& s) { return QVariant(s.expanded_layout); }},
        {"view_mode", [](const Settings& s) { return QVariant(view_mode_name(s.view_mode)); }},
        {"theme", [](const Settings& s) { return QVariant(theme_name(s.theme)); }},
        {"device_name", [](const Settings& s) { return QVariant(s.device_name); }},
        {"retention_enabled", [](const Settings& s) { return QVariant(s.retention_enabled); }},
        {"retention_hours", [](const Settings& s) { return QVariant(s.retention_hours); }},
        {"sounds_enabled", [](const Settings& s) { return QVariant(s.sounds_enabled); }},
        {"cloud_url", [](const Settings& s) { return QVariant(s.cloud_url); }},
        {"cloud_email", [](const Settings& s) { return QVariant(s.cloud_email); }},
        {"cloud_token", [](const Settings& s) { return QVariant(s.cloud_token); }},
    };
    return fields.value(name)(s);
}

// These are the exact bytes of a default save: a fixed key order, ': ' and ', ' separators, one
// line, and the device name taken from COMPUTERNAME, which init() sets.
const QByteArray DEFAULT_FILE =
    "{\"hotkey\": \"Ctrl+Alt+V\", \"menu_hotkey\": \"Ctrl+Alt+X\", \"expanded_hotkey\": "
    "\"Ctrl+Alt+E\", \"expanded_layout\": false, \"view_mode\": \"grid\", \"theme\": \"dark\", "
    "\"device_name\": \"TEST-PC\", \"retention_enabled\": false, \"retention_hours\": 24, "
    "\"sounds_enabled\": false, \"cloud_url\": \"https://cloud.quillora.app\", \"cloud_email\": "
    "\"\", \"cloud_token\": \"\"}";

// Unreadable files are moved aside as settings.json.bad- plus a suffix, and this lists them in the
// data folder.
QStringList aside_files() {
    return QDir(DATA_DIR()).entryList({"settings.json.bad-*"}, QDir::Files);
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    // init() runs before every test function, so each one starts with the same COMPUTERNAME even
    // after a test unsets it.
    void init() { qputenv("COMPUTERNAME", "TEST-PC"); }

    void no_file_gives_defaults_and_the_exact_file() {
        TestDataDir data;
        Settings s;
        QVERIFY(s.save());
        QCOMPARE(read_settings(), DEFAULT_FILE);
    }

    // Without COMPUTERNAME the default device name is a fixed text.
    void default_device_name_without_computername() {
        qunsetenv("COMPUTERNAME");
        TestDataDir data;
        QCOMPARE(Settings().device_name, QStringLiteral("Windows PC"));
    }

    // Each row writes one small file and reads one field back, and keys absent from the file keep
    // their defaults.
    void conversions_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("expected");
        // Strings, including other JSON types written as text.
        QTest::newRow("hotkey") << QByteArray(J("{'hotkey': 'Ctrl+Shift+Q'}")) << "hotkey"
                                << QVariant("Ctrl+Shift+Q");
        QTest::newRow("number as text")
            << QByteArray(J("{'hotkey': 12}")) << "hotkey" << QVariant("12");
        QTest::newRow("bool as text")
            << QByteArray(J("{'cloud_email': true}")) << "cloud_email" << QVariant("true");
        // An array becomes its compact JSON text, with no spaces.
        QTest::newRow("array as text")
            << QByteArray(J("{'cloud_email': [1, 'a']}")) << "cloud_email" << QVariant("[1,\"a\"]");
        QTest::newRow("null as empty")
            << QByteArray(J("{'cloud_email': null}")) << "cloud_email" << QVariant("");
        // Booleans: false, null, 0, "", [], {} are false; anything else is true.
        QTest::newRow("bool true")
            << QByteArray(J("{'expanded_layout': true}")) << "expanded_layout" << QVariant(true);
        QTest::newRow("bool null")
            << QByteArray(J("{'expanded_layout': null}")) << "expanded_layout" << QVariant(false);
        QTest::newRow("bool zero")
            << QByteArray(J("{'sounds_enabled': 0}")) << "sounds_enabled" << QVariant(false);
        QTest::newRow("bool zero float")
            << QByteArray(J("{'sounds_enabled': 0.0}")) << "sounds_enabled" << QVariant(false);
        QTest::newRow("bool number")
            << QByteArray(J("{'sounds_enabled': 2}")) << "sounds_enabled" << QVariant(true);
        QTest::newRow("bool empty string")
            << QByteArray(J("{'retention_enabled': ''}")) << "retention_enabled" << QVariant(false);
        // Only the JSON value's own kind counts, so the text 'false' is a non-empty string and
        // therefore true.
        QTest::newRow("bool text false") << QByteArray(J("{'retention_enabled': 'false'}"))
                                         << "retention_enabled" << QVariant(true);
        QTest::newRow("bool empty array")
            << QByteArray(J("{'retention_enabled': []}")) << "retention_enabled" << QVariant(false);
        QTest::newRow("bool array")
            << QByteArray(J("{'retention_enabled': [0]}")) << "retention_enabled" << QVariant(true);
        QTest::newRow("bool empty object")
            << QByteArray(J("{'retention_enabled': {}}")) << "retention_enabled" << QVariant(false);
        // Retention hours: numbers cut toward zero, decimal strings, clamped to 1..8760.
        QTest::newRow("hours zero")
            << QByteArray(J("{'retention_hours': 0}")) << "retention_hours" << QVariant(1);
        QTest::newRow("hours huge")
            << QByteArray(J("{'retention_hours': 100000}")) << "retention_hours" << QVariant(8760);
        QTest::newRow("hours fraction")
            << QByteArray(J("{'retention_hours': 12.9}")) << "retention_hours" << QVariant(12);
        // -0.5 is cut toward zero to 0 and then clamped up to 1.
        QTest::newRow("hours negative fraction")
            << QByteArray(J("{'retention_hours': -0.5}")) << "retention_hours" << QVariant(1);
        QTest::newRow("hours string")
            << QByteArray(J("{'retention_hours': '48'}")) << "retention_hours" << QVariant(48);
        QTest::newRow("hours string spaces")
            << QByteArray(J("{'retention_hours': ' 72 '}")) << "retention_hours" << QVariant(72);
        // A decimal string too large for any integer is clamped to 8760, not rejected.
        QTest::newRow("hours string huge")
            << QByteArray(J("{'retention_hours': '99999999999999999999999'}")) << "retention_hours"
            << QVariant(8760);
        QTest::newRow("hours string negative")
            << QByteArray(J("{'retention_hours': '-5'}")) << "retention_hours" << QVariant(1);
        // '12.5' is not a whole decimal number, so, like a word, it keeps the default 24 instead
        // of being cut.
        QTest::newRow("hours string fraction")
            << QByteArray(J("{'retention_hours': '12.5'}")) << "retention_hours" << QVariant(24);
        QTest::newRow("hours string word")
            << QByteArray(J("{'retention_hours': 'abc'}")) << "retention_hours" << QVariant(24);
        // Booleans and null are not numbers, so they keep the default 24.
        QTest::newRow("hours bool")
            << QByteArray(J("{'retention_hours': true}")) << "retention_hours" << QVariant(24);
        QTest::newRow("hours null")
            << QByteArray(J("{'retention_hours': null}")) << "retention_hours" << QVariant(24);
        // 1e300 is far past the range and clamps to 8760.
        QTest::newRow("hours 1e300")
            << QByteArray(J("{'retention_hours': 1e300}")) << "retention_hours" << QVariant(8760);
        // Validation.
        QTest::newRow("view list")
            << QByteArray(J("{'view_mode': 'list'}")) << "view_mode" << QVariant("list");
        QTest::newRow("view other")
            << QByteArray(J("{'view_mode': 'tiles'}")) << "view_mode" << QVariant("grid");
        // Names must match exactly, so a different case falls back to the default.
        QTest::newRow("view case")
            << QByteArray(J("{'view_mode': 'List'}")) << "view_mode" << QVariant("grid");
        QTest::newRow("theme glass")
            << QByteArray(J("{'theme': 'glass'}")) << "theme" << QVariant("glass");
        QTest::newRow("theme light")
            << QByteArray(J("{'theme': 'light'}")) << "theme" << QVariant("light");
        QTest::newRow("theme capital")
            << QByteArray(J("{'theme': 'Glass'}")) << "theme" << QVariant("dark");
        // Device names are trimmed, and a blank one falls back to the default name.
        QTest::newRow("device trimmed") << QByteArray(J("{'device_name': '  Ноутбук  '}"))
                                        << "device_name" << QVariant("Ноутбук");
        QTest::newRow("device blank")
            << QByteArray(J("{'device_name': '   '}")) << "device_name" << QVariant("TEST-PC");
        // Longer names are cut to 80 characters.
        QTest::newRow("device 100 chars")
            << QByteArray("{\"device_name\": \"" + QByteArray(100, 'x') + "\"}") << "device_name"
            << QVariant(QString(80, 'x'));
        // The limit counts characters, not UTF-16 units. 79 letters plus two emoji make 81
        // characters, so the last emoji is dropped whole and no half surrogate pair is left.
        QTest::newRow("device emoji cut")
            << QStringLiteral("{\"device_name\": \"%1\"}").arg(QString(79, 'a') + "😀😀").toUtf8()
            << "device_name" << QVariant(QString(79, 'a') + "😀");
        // Trailing slashes are stripped from the address.
        QTest::newRow("url slashes") << QByteArray(J("{'cloud_url': 'https://example.test//'}"))
                                     << "cloud_url" << QVariant("https://example.test");
        // Both earlier service addresses, with or without a trailing slash, are replaced by
        // DEFAULT_CLOUD_URL.
        QTest::newRow("url legacy 1")
            << QByteArray(J("{'cloud_url': 'https://sync.quillora.app/'}")) << "cloud_url"
            << QVariant(DEFAULT_CLOUD_URL);
        QTest::newRow("url legacy 2") << QByteArray(J("{'cloud_url': 'https://api.quillora.app'}"))
                                      << "cloud_url" << QVariant(DEFAULT_CLOUD_URL);
        // Replacement needs an exact match, so a different case keeps the address as given.
        QTest::newRow("url legacy inexact")
            << QByteArray(J("{'cloud_url': 'https://API.quillora.app'}")) << "cloud_url"
            << QVariant("https://API.quillora.app");
        // An unusable value falls back on its own, and the other keys still load.
        QTest::newRow("unusable value keeps others")
            << QByteArray(J("{'retention_hours': 'x', 'theme': 'light'}")) << "theme"
            << QVariant("light");
    }

    void conversions() {
        QFETCH(QByteArray, json);
        QFETCH(QString, name);
        QFETCH(QVariant, expected);
        TestDataDir data;
        write_settings(json);
        const Settings s;
        QCOMPARE(field(s, name), expected);
    }

    // Every non-empty row is moved aside with its bytes unchanged, whether it parses to a
    // non-object, is cut short or is not valid text. An empty file gives the defaults and nothing
    // is set aside.
    void unreadable_files_give_defaults_and_are_kept_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("kept");
        QTest::newRow("array") << QByteArray("[1, 2]") << true;
        QTest::newRow("null") << QByteArray("null") << true;
        QTest::newRow("truncated") << DEFAULT_FILE.left(60) << true;
        // The length 12 is given so the leading zero byte does not end the literal.
        QTest::newRow("garbage") << QByteArray("\x00\xff\xfe garbage", 12) << true;
        QTest::newRow("invalid utf8 in string") << QByteArray("{\"theme\": \"\xff\xfe\"}") << true;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void unreadable_files_give_defaults_and_are_kept() {
        QFETCH(QByteArray, content);
        QFETCH(bool, kept);
        TestDataDir data;
        write_settings(content);
        Settings s;
        QCOMPARE(s.theme, Theme::Dark);
        QCOMPARE(s.retention_hours, 24);
        // After a save the file equals the default file, so the set-aside copy is the only place
        // the old content remains.
        QVERIFY(s.save());
        QCOMPARE(read_settings(), DEFAULT_FILE);
        const QStringList aside = aside_files();
        QCOMPARE(aside.size(), kept ? 1 : 0);
        if (kept) {
            QFile f(DATA_DIR() + "/" + aside.first());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), content);
        }
    }

    // Non-ASCII text is written raw as UTF-8, and only the quotes are escaped; the whole file
    // stays on one line.
    void file_form_keeps_non_ascii_and_order() {
        TestDataDir data;
        Settings s;
        s.device_name = QStringLiteral("Кабинет \"А\"");
        s.retention_hours = 100;
        s.expanded_layout = true;
        QVERIFY(s.save());
        const QByteArray text = read_settings();
        QVERIFY(text.contains(QStringLiteral("\"device_name\": \"Кабинет \\\"А\\\"\"").toUtf8()));
        QVERIFY(!text.contains('\n'));
        // Reads back to the same values.
        const Settings again;
        QCOMPARE(again.device_name, s.device_name);
        QCOMPARE(again.retention_hours, 100);
        QCOMPARE(again.expanded_layout, true);
    }

    // A plain token from an older file is used as it is. After loading, the stored form starts
    // with PROTECTED_TOKEN_PREFIX, and a new Settings decodes it back to the same text.
    void plain_token_is_used_and_stored_protected() {
        TestDataDir data;
        FakeSecretProtector protector;
        write_settings(J("{'cloud_email': 'a@b.c', 'cloud_token': 'eyJ1IjoxfQ.sig'}"));
        Settings s;
        QCOMPARE(s.cloud_token, QStringLiteral("eyJ1IjoxfQ.sig"));
        // Protected as soon as it is read, not only at the next change.
        QVERIFY(!read_settings().contains("eyJ1IjoxfQ.sig"));
        QVERIFY(s.save());
        const QString stored =
            QJsonDocument::fromJson(read_settings()).object().value("cloud_token").toString();
        QVERIFY(stored.startsWith(PROTECTED_TOKEN_PREFIX));
        QVERIFY(!read_settings().contains("eyJ1IjoxfQ.sig"));
        QCOMPARE(Settings().cloud_token, QStringLiteral("eyJ1IjoxfQ.sig"));
    }

    // The token is protected under one identity and read under another. It cannot be read there,
    // so cloud_token is empty and sign-in is off.
    void token_of_another_user_gives_local_mode() {
        TestDataDir data;
        {
            FakeSecretProtector other("someone-else");
            Settings s;
            s.cloud_token = "secret-token";
            QVERIFY(s.save());
        }
        FakeSecretProtector me("me");
        QCOMPARE(Settings().cloud_token, QString());
    }

    // A value with the protected prefix whose body cannot be decoded also gives an empty token.
    void damaged_protected_token_gives_local_mode() {
        TestDataDir data;
        FakeSecretProtector protector;
        write_settings(J("{'cloud_token': 'dpapi:!!!not base64'}"));
        QCOMPARE(Settings().cloud_token, QString());
    }

    // Without data protection (none on this platform, or the keyring locked)
    // a plain token of an earlier version stays in the file as it was, no
    // worse in the clear than before, instead of the sign-in being lost at
    // the next save; the keyring protects it once it can. A new token is
    // never written in the clear.
    void without_data_protection_a_plain_token_stays_as_it_was_data() {
        QTest::addColumn<bool>("keyring_locked");
        QTest::newRow("no protection") << false;
        QTest::newRow("keyring locked") << true;
    }
    void without_data_protection_a_plain_token_stays_as_it_was() {
        QFETCH(bool, keyring_locked);
        TestDataDir data; // the null platform: protection is unavailable
        // With keyring_locked a protector exists but is locked; otherwise no protector exists at
        // all.
        std::optional<FakeSecretProtector> keyring;
        if (keyring_locked) {
            keyring.emplace();
            keyring->locked = true;
        }
        write_settings(J("{'cloud_token': 'plain-token'}"));
        Settings s;
        QCOMPARE(s.cloud_token, QStringLiteral("plain-token"));
        QVERIFY(read_settings().contains("plain-token"));
        // Changing another field and saving must not lose the plain token.
        s.device_name = "Другой ПК";
        QVERIFY(s.save());
        const QJsonObject file = QJsonDocument::fromJson(read_settings()).object();
        QCOMPARE(file["device_name"].toString(), QStringLiteral("Другой ПК"));
        QCOMPARE(file["cloud_token"].toString(), QStringLiteral("plain-token"));
        // Once the keyring is unlocked, the next load protects the plain token in the file.
        if (keyring) {
            keyring->locked = false;
            QCOMPARE(Settings().cloud_token, QStringLiteral("plain-token"));
            QVERIFY(!read_settings().contains("plain-token"));
            QVERIFY(QJsonDocument::fromJson(read_settings())
                        .object()["cloud_token"]
                        .toString()
                        .startsWith(PROTECTED_TOKEN_PREFIX));
            return;
        }
        // A new sign-in is kept in memory only.
        s.cloud_token = "new-token";
        QVERIFY(s.save());
        QVERIFY(!read_settings().contains("new-token"));
        QVERIFY(!read_settings().contains("plain-token"));
        // The new token replaced the old one in memory and is not written, so the saved token is
        // empty and the plain one is gone too.
        QVERIFY(read_settings().endsWith("\"cloud_token\": \"\"}"));
    }

    // A stored sign-in that cannot be read in this run (the keyring is locked,
    // its unlock dismissed, or the program has not asked yet) stays in the
    // file as it was, whatever is saved meanwhile, and signs in once the
    // keyring is back.
    void unread_sign_in_stays_stored_data() {
        // Now reads the token in the constructor. Later leaves it unread until accept_token_read
        // gets a read_stored_token result. One SignInDeferred notice is expected when a read meets
        // the locked keyring, and none when no read has been tried.
        QTest::addColumn<Settings::TokenReading>("reading");
        QTest::addColumn<bool>("read_later_while_locked");
        QTest::addColumn<int>("deferred_notices");
        QTest::newRow("locked at start") << Settings::TokenReading::Now << false << 1;
        QTest::newRow("not asked yet") << Settings::TokenReading::Later << false << 0;
        QTest::newRow("locked when asked later") << Settings::TokenReading::Later << true << 1;
    }
    void unread_sign_in_stays_stored() {
        QFETCH(Settings::TokenReading, reading);
        QFETCH(bool, read_later_while_locked);
        QFETCH(int, deferred_notices);
        TestDataDir data;
        FakeSecretProtector keyring;
        {
            Settings s;
            s.cloud_token = "eyJ1IjoxfQ.sig";
            QVERIFY(s.save());
        }
        const QJsonValue stored = QJsonDocument::fromJson(read_settings()).object()["cloud_token"];
        QVERIFY(stored.toString().startsWith(PROTECTED_TOKEN_PREFIX));

        QList<KeyringNotice> notices;
        set_keyring_notice([&notices](KeyringNotice notice) { notices << notice; });
        keyring.locked = true;
        Settings s(reading);
        if (read_later_while_locked)
            QVERIFY(!s.accept_token_read(read_stored_token(s.unread_token())));
        QCOMPARE(s.cloud_token, QString());
        // unread_token keeps the stored protected text so that saves can write it back unchanged.
        QCOMPARE(s.unread_token(), stored.toString());
        s.device_name = "Другой ПК";
        QVERIFY(s.save());
        s.theme = Theme::Light;
        QVERIFY(s.save());
        // The callback holds a reference to notices, a local of this test, so it is cleared before
        // the list goes out of scope.
        set_keyring_notice({});
        // The two saves add no notices; the count covers only the failed read.
        QCOMPARE(notices.size(), deferred_notices);
        if (deferred_notices)
            QCOMPARE(notices.first(), KeyringNotice::SignInDeferred);
        const QJsonObject file = QJsonDocument::fromJson(read_settings()).object();
        QCOMPARE(file["device_name"].toString(), QStringLiteral("Другой ПК"));
        // The stored value survives both saves byte for byte.
        QCOMPARE(file["cloud_token"], stored);

        keyring.locked = false;
        QCOMPARE(Settings().cloud_token, QStringLiteral("eyJ1IjoxfQ.sig"));
    }

    // A sign-in made while the stored token is still unread replaces it; the
    // late answer for the old one changes nothing.
    void sign_in_meanwhile_wins_over_a_late_answer() {
        TestDataDir data;
        FakeSecretProtector keyring;
        {
            Settings s;
            s.cloud_token = "eyJ1IjoxfQ.old";
            QVERIFY(s.save());
        }
        Settings s(Settings::TokenReading::Later);
        // The late answer is read before the new sign-in, while the old token is still stored.
        const TokenRead late = read_stored_token(s.unread_token());
        QCOMPARE(late.token, QStringLiteral("eyJ1IjoxfQ.old"));
        s.cloud_token = "eyJ1IjoxfQ.new";
        QVERIFY(s.save());
        // accept_token_read refuses the answer because a newer token has been set and saved.
        // unread_token is empty, so the old token is not written back.
        QVERIFY(!s.accept_token_read(late));
        QCOMPARE(s.cloud_token, QStringLiteral("eyJ1IjoxfQ.new"));
        QVERIFY(s.unread_token().isEmpty());
        QCOMPARE(Settings().cloud_token, QStringLiteral("eyJ1IjoxfQ.new"));
    }

    // DATA_DIR, and the file paths built on it, follow LOCALAPPDATA. Once it is unset the folder
    // comes from XDG_DATA_HOME on Linux and from the home folder elsewhere, and the old value is
    // put back at the end.
    void data_dir_follows_localappdata() {
        TestDataDir data;
        QCOMPARE(DATA_DIR(), data.data_dir());
        QCOMPARE(HISTORY_FILE(), data.data_dir() + "/history.json");
        const QByteArray old = qgetenv("LOCALAPPDATA");
        qunsetenv("LOCALAPPDATA");
#if defined(Q_OS_LINUX)
        // The XDG data folder (the test points XDG_DATA_HOME at a folder of its own).
        qputenv("XDG_DATA_HOME", data.root().toLocal8Bit() + "/xdg");
        QCOMPARE(DATA_DIR(), data.root() + "/xdg/Quillora");
#else
        QCOMPARE(DATA_DIR(), QDir::homePath() + "/Quillora");
#endif
        qputenv("LOCALAPPDATA", old);
    }

#if defined(Q_OS_LINUX)
    // Without LOCALAPPDATA, a data folder directly under HOME stays in use until
    // move_legacy_data_dir moves it, files and subfolders included, under XDG_DATA_HOME. The call
    // returns true only when it moved something.
    void an_old_home_folder_is_moved_once() {
        TestDataDir data;
        const QByteArray old_home = qgetenv("HOME"), old_local = qgetenv("LOCALAPPDATA");
        qputenv("HOME", data.root().toLocal8Bit());
        qputenv("XDG_DATA_HOME", data.root().toLocal8Bit() + "/share");
        qunsetenv("LOCALAPPDATA");
        QVERIFY(QDir().mkpath(data.root() + "/Quillora/images"));
        QFile history(data.root() + "/Quillora/history.json");
        QVERIFY(history.open(QIODevice::WriteOnly));
        history.write("[]");
        history.close();
        // Until it has moved, the old folder stays in use.
        QCOMPARE(DATA_DIR(), data.root() + "/Quillora");
        QVERIFY(move_legacy_data_dir());
        QCOMPARE(DATA_DIR(), data.root() + "/share/Quillora");
        QVERIFY(QFile::exists(data.root() + "/share/Quillora/history.json"));
        QVERIFY(QFileInfo(data.root() + "/share/Quillora/images").isDir());
        QVERIFY(!QFileInfo::exists(data.root() + "/Quillora"));
        // Once: a folder that turns up at the old place later is left alone.
        QVERIFY(QDir().mkpath(data.root() + "/Quillora"));
        QVERIFY(!move_legacy_data_dir());
        QCOMPARE(DATA_DIR(), data.root() + "/share/Quillora");
        // With LOCALAPPDATA set nothing moves.
        qputenv("LOCALAPPDATA", old_local);
        // With LOCALAPPDATA set no move is attempted, and the call returns false.
        QVERIFY(!move_legacy_data_dir());
        qputenv("HOME", old_home);
    }
#endif
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
