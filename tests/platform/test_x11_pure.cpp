// The parts of the X11 backend that need no X server: key texts to keysyms and
// masks, the lock variants of a grab, terminal names, layout names, the
// autostart entry and the sealing of protected data.

#include "desktop/hotkey_text.h"
#include "platform/x11/x11_autostart.h"
#include "platform/x11/x11_keys.h"
#include "platform/x11/x11_processes.h"
#include "platform/x11/x11_secret.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

using namespace quillora;
using namespace quillora::platform;

class TestX11Pure : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a hotkey text with the keysym and X modifier mask it must give. Letters come
    // out as lowercase keysyms ('F' gives 'f'). A Latin-1 letter keeps its lowercase code point (Ö
    // gives 0xf6). Any other letter is 0x1000000 plus its lowercase code point (Ж gives U+0436, so
    // 0x1000436). Function keys are consecutive: F5 is 0xffc2 and F24 is 0xffc2 + 19 = 0xffd5. A
    // modifier the parser does not know, such as Hyper, adds no bit.
    void hotkey_text_to_grab_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qulonglong>("keysym");
        QTest::addColumn<uint>("mask");
        const uint ctrl = x11::X_CONTROL_MASK, alt = x11::X_MOD1_MASK, shift = x11::X_SHIFT_MASK,
                   super = x11::X_MOD4_MASK;
        QTest::newRow("ctrl alt v") << "Ctrl+Alt+V" << qulonglong('v') << (ctrl | alt);
        QTest::newRow("blanks and case") << " ctrl + alt + x " << qulonglong('x') << (ctrl | alt);
        QTest::newRow("digit") << "Ctrl+Shift+1" << qulonglong('1') << (ctrl | shift);
        QTest::newRow("win space") << "Win+Space" << qulonglong(0x20) << super;
        QTest::newRow("meta is super") << "Meta+Return" << qulonglong(0xff0d) << super;
        QTest::newRow("esc") << "Alt+Esc" << qulonglong(0xff1b) << alt;
        QTest::newRow("tab") << "Ctrl+Tab" << qulonglong(0xff09) << ctrl;
        QTest::newRow("f5 alone") << "F5" << qulonglong(0xffc2) << 0u;
        QTest::newRow("f24") << "Shift+F24" << qulonglong(0xffd5) << shift;
        QTest::newRow("letter f") << "Ctrl+F" << qulonglong('f') << ctrl;
        QTest::newRow("latin-1 letter") << "Ctrl+Ö" << qulonglong(0xf6) << ctrl;
        QTest::newRow("cyrillic letter") << "Ctrl+Ж" << qulonglong(0x1000436) << ctrl;
        QTest::newRow("unknown modifier") << "Hyper+Ctrl+V" << qulonglong('v') << ctrl;
    }
    // The text goes through two steps: hotkey_parts turns it into a virtual key and flags, then
    // the x11 helpers map each of these separately, so both mappings are checked in one chain.
    void hotkey_text_to_grab() {
        QFETCH(QString, text);
        QFETCH(qulonglong, keysym);
        QFETCH(uint, mask);
        // A null result means the text was not accepted, which no row here expects.
        const auto parts = hotkey_parts(text);
        QVERIFY(parts);
        QCOMPARE(qulonglong(x11::keysym_for_virtual_key(parts->virtual_key)), keysym);
        QCOMPARE(x11::modifier_mask_for_flags(parts->flags), mask);
    }

    // Each code must map to keysym 0, the value callers get when a key has no X equivalent.
    void keys_without_keysym() {
        // Codes a hotkey text never yields, and punctuation.
        for (unsigned code : {0u, 0x2Cu, 0x2Eu, 0x5Bu, 0x60u, 0x88u})
            QCOMPARE(x11::keysym_for_virtual_key(code), 0ul);
    }

    // When the caller passes masks for Alt and Super, the result holds exactly those bits and not
    // the fixed Mod1 and Mod4. Here Mod5 (1 << 7) and Mod3 (1 << 5) come back, so the mapping
    // follows the server's modifier layout.
    void alt_and_super_follow_the_server() {
        // A keyboard with Alt on Mod5 and Super on Mod3.
        QCOMPARE(x11::modifier_mask_for_flags(0x4009, 1u << 7, 1u << 5), (1u << 7) | (1u << 5));
    }

    // The count is 2 to the number of distinct lock bits. Three distinct bits give 8 and two give
    // 4. When num lock shares the caps bit, only one distinct bit is left, so there are 2
    // variants.
    void lock_variants_data() {
        QTest::addColumn<uint>("caps");
        QTest::addColumn<uint>("num");
        QTest::addColumn<uint>("scroll");
        QTest::addColumn<int>("count");
        QTest::newRow("all three locks") << 2u << 16u << 128u << 8;
        QTest::newRow("no scroll lock") << 2u << 16u << 0u << 4;
        QTest::newRow("num lock on the caps bit") << 2u << 2u << 0u << 2;
    }
    void lock_variants() {
        QFETCH(uint, caps);
        QFETCH(uint, num);
        QFETCH(uint, scroll);
        QFETCH(int, count);
        const unsigned base = x11::X_CONTROL_MASK | x11::X_MOD1_MASK;
        const auto variants = x11::lock_variants(base, caps, num, scroll);
        // The expected count only holds if combinations that share a bit are merged and not listed
        // twice.
        QCOMPARE(int(variants.size()), count);
        // The plain combination without any lock must come first.
        QCOMPARE(variants.front(), base);
        for (unsigned mask : variants) {
            // Every variant keeps all of the base modifiers; locks are only added, never replace
            // them.
            QCOMPARE(mask & base, base);
            QCOMPARE(std::count(variants.begin(), variants.end(), mask), 1);
        }
        // The combination with every lock on must also be present, so a grab still fires with all
        // locks active.
        const unsigned all = base | caps | num | scroll;
        QVERIFY(std::find(variants.begin(), variants.end(), all) != variants.end());
    }

    // Either the window class or the process name is enough to recognise a terminal. "St" against
    // "Stellarium" shows the match is on the whole name and not on a prefix.
    void terminals_data() {
        QTest::addColumn<QString>("klass");
        QTest::addColumn<QString>("process");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("xterm") << "XTerm"
                               << "xterm" << true;
        QTest::newRow("gnome terminal by class") << "Gnome-terminal"
                                                 << "" << true;
        QTest::newRow("gnome terminal by process") << ""
                                                   << "gnome-terminal-server" << true;
        QTest::newRow("konsole") << "konsole"
                                 << "konsole" << true;
        QTest::newRow("kitty") << "kitty"
                               << "kitty" << true;
        QTest::newRow("st by process only") << "St"
                                            << "st" << true;
        QTest::newRow("firefox") << "firefox"
                                 << "firefox-esr" << false;
        QTest::newRow("gedit") << "Gedit"
                               << "gedit" << false;
        QTest::newRow("stellarium is no st") << "Stellarium"
                                             << "stellarium" << false;
        QTest::newRow("nothing known") << ""
                                       << "" << false;
    }
    void terminals() {
        QFETCH(QString, klass);
        QFETCH(QString, process);
        QFETCH(bool, terminal);
        QCOMPARE(x11::is_terminal_window(klass.toStdString(), process.toStdString()), terminal);
    }

    // Only a local display name yields a number: an empty host or "unix" before the colon, then
    // digits. A screen suffix such as ".1" is dropped. Any other host, or a missing or non-numeric
    // number, gives -1.
    void display_numbers_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("number");
        QTest::newRow("plain") << ":0" << 0;
        QTest::newRow("with screen") << ":12.1" << 12;
        QTest::newRow("unix socket") << "unix:3" << 3;
        // Over the network the pids of the server's clients are not ours.
        QTest::newRow("ssh forwarding") << "localhost:10.0" << -1;
        QTest::newRow("remote host") << "example.org:0" << -1;
        QTest::newRow("no number") << ":" << -1;
        QTest::newRow("not a number") << ":x" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void display_numbers() {
        QFETCH(QString, name);
        QFETCH(int, number);
        QCOMPARE(x11::local_display_number(name.toStdString()), number);
    }

    // Each row gives the pids that hold the connection now and the pids already on record. The
    // expected pid is the one that takes over from ended client 500.
    void inheritor_of_an_ended_client_data() {
        using Pids = std::vector<unsigned long>;
        QTest::addColumn<Pids>("holders");
        QTest::addColumn<Pids>("recorded");
        QTest::addColumn<qulonglong>("inheritor");
        // The connection was opened by 500, which forked 501 and ended.
        QTest::newRow("the forked child") << Pids{100, 501} << Pids{100, 200} << 501ull;
        // 300 is an older orphan (an earlier xclip); the newest fork after 500 wins.
        QTest::newRow("first holder forked after the ended one")
            << Pids{300, 100, 502, 501} << Pids{100} << 501ull;
        // No holder lies above 500 here, so the search wraps to the lowest pid not on record, 20.
        QTest::newRow("pids wrapped around") << Pids{20, 40} << Pids{40} << 20ull;
        // When every holder is already on record, or there are none, the result is 0.
        QTest::newRow("every holder on record") << Pids{100, 501} << Pids{100, 501} << 0ull;
        QTest::newRow("no holders") << Pids{} << Pids{100} << 0ull;
    }
    void inheritor_of_an_ended_client() {
        using Pids = std::vector<unsigned long>;
        QFETCH(Pids, holders);
        QFETCH(Pids, recorded);
        QFETCH(qulonglong, inheritor);
        // The holders are sorted before the call because the rows list them in any order. In the
        // second row the search then sees 100, 300, 501, 502 and picks 501, the first one after
        // 500.
        std::sort(holders.begin(), holders.end());
        const std::set<unsigned long> on_record(recorded.begin(), recorded.end());
        QCOMPARE(qulonglong(x11::inheritor_of(500, holders, on_record)), inheritor);
    }

    // The pid of this test process must count as running, and pid 0 must not.
    void running_processes() {
        QVERIFY(
            x11::process_running(static_cast<unsigned long>(QCoreApplication::applicationPid())));
        QVERIFY(!x11::process_running(0));
        // An ended child not yet waited for is a zombie: it runs no more.
        const pid_t child = fork();
        // The child exits at once, so the parent can see it as a zombie.
        if (child == 0)
            _exit(0);
        QVERIFY(child > 0);
        // QTRY_VERIFY polls, because the child may not have exited yet when the check first runs.
        QTRY_VERIFY(!x11::process_running(static_cast<unsigned long>(child)));
        int status = 0;
        waitpid(child, &status, 0);
        // After waitpid has reaped the child, its pid must still count as not running.
        QVERIFY(!x11::process_running(static_cast<unsigned long>(child)));
    }

    // The input is NUL-separated fields, and the third holds the comma-separated layouts. A
    // variant in parentheses is dropped and the name is lowercased, so "DE(nodeadkeys)" gives
    // "de". Input with fewer than three fields gives no layouts.
    void layouts_from_rules_names() {
        using namespace std::string_view_literals;
        const auto two =
            x11::layouts_from_rules_names("evdev\0pc105\0us,ru\0,\0grp:alt_shift_toggle\0"sv);
        QCOMPARE(two, (std::vector<std::string>{"us", "ru"}));
        const auto variant = x11::layouts_from_rules_names("evdev\0pc105\0DE(nodeadkeys)\0\0\0"sv);
        QCOMPARE(variant, (std::vector<std::string>{"de"}));
        QVERIFY(x11::layouts_from_rules_names("evdev\0pc105"sv).empty());
        QVERIFY(x11::layouts_from_rules_names(""sv).empty());
    }

    // Layout names match without regard to case ("US"), and an unknown name gives 0. A layout name
    // in the Windows style maps back only when it holds the code of a known layout; non-hex or
    // empty text gives an empty string.
    void layout_languages() {
        QCOMPARE(x11::language_for_layout("ru"), std::uint16_t(0x0419));
        QCOMPARE(x11::language_for_layout("US"), std::uint16_t(0x0409));
        QCOMPARE(x11::language_for_layout("xx"), std::uint16_t(0));
        QCOMPARE(x11::layout_for_windows_layout_name("00000419"), std::string("ru"));
        QCOMPARE(x11::layout_for_windows_layout_name("00000409"), std::string("us"));
        QCOMPARE(x11::layout_for_windows_layout_name("0000zz09"), std::string());
        QCOMPARE(x11::layout_for_windows_layout_name(""), std::string());
    }

    void autostart_entry_round_trip_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("plain") << "\"/usr/bin/quillora\" --background";
        QTest::newRow("spaces") << "\"/home/user/My Apps/quillora\" --background";
        QTest::newRow("shell characters") << "\"/opt/a$b`c\\d/100%/quillora\" --background";
    }
    void autostart_entry_round_trip() {
        QFETCH(QString, command);
        const std::string text = x11::autostart_entry_text("Quillora", command.toStdString());
        QVERIFY(text.starts_with("[Desktop Entry]\n"));
        QVERIFY(text.find("\nType=Application\n") != std::string::npos);
        QVERIFY(text.find("\nName=Quillora\n") != std::string::npos);
        const auto back = x11::autostart_entry_command(text);
        QVERIFY(back);
        QCOMPARE(QString::fromStdString(*back), command);
    }

    // In the written Exec line, "$" gets two backslashes before it and "%" is doubled. That is how
    // the reader in the round trip above gets the original command back.
    void autostart_entry_escapes_the_exec_line() {
        const std::string text =
            x11::autostart_entry_text("Quillora", "\"/opt/a$b 100%/quillora\" --background");
        QVERIFY(text.find("\nExec=\"/opt/a\\\\$b 100%%/quillora\" --background\n") !=
                std::string::npos);
    }

    // An entry yields a command only if it has a non-empty Exec inside the [Desktop Entry] group.
    // Hidden=true or X-GNOME-Autostart-enabled=false switch it off.
    void switched_off_entries_do_not_count_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled") << "[Desktop Entry]\nExec=quillora --background\n" << true;
        QTest::newRow("hidden") << "[Desktop Entry]\nExec=quillora\nHidden=true\n" << false;
        QTest::newRow("gnome off") << "[Desktop Entry]\nExec=q\nX-GNOME-Autostart-enabled=false\n"
                                   << false;
        QTest::newRow("empty exec") << "[Desktop Entry]\nExec=\n" << false;
        QTest::newRow("exec in another group") << "[Desktop Action x]\nExec=q\n" << false;
        QTest::newRow("no entry") << "" << false;
    }
    void switched_off_entries_do_not_count() {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QCOMPARE(x11::autostart_entry_command(text.toStdString()).has_value(), enabled);
    }

    // The file goes to $XDG_CONFIG_HOME/autostart/, named after the lowercase application name
    // with ".desktop" added.
    void autostart_file_follows_xdg_config_home() {
        QTemporaryDir config;
        const QByteArray old = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QCOMPARE(QString::fromStdString(x11::autostart_file_path("Quillora")),
                 config.path() + "/autostart/quillora.desktop");
        // The variable is put back so that later tests see the environment they started with.
        qputenv("XDG_CONFIG_HOME", old);
    }

    void sounds_go_to_the_sessions_player() {
        // A stand-in player first on PATH records what it was asked to play.
        QTemporaryDir bin;
        const QString log = bin.filePath("played.txt");
        // The executable placed first on PATH is found before any other program of that name. It
        // appends the arguments it was given to the log.
        QFile player(bin.filePath("pw-play"));
        QVERIFY(player.open(QIODevice::WriteOnly));
        player.write("#!/bin/sh\necho \"$@\" >> '" + log.toUtf8() + "'\n");
        player.close();
        player.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", bin.path().toLocal8Bit() + ":" + qgetenv("PATH"));
        const QString wav = bin.filePath("copy.wav");
        QFile sound(wav);
        QVERIFY(sound.open(QIODevice::WriteOnly));
        sound.write(QByteArray(100, '\0'));
        sound.close();
        // Playing may finish after play_wav_file returns, so the log is waited for with
        // QTRY_VERIFY.
        QVERIFY(play_wav_file(wav.toStdString()));
        QTRY_VERIFY(QFile::exists(log));
        QFile played(log);
        QVERIFY(played.open(QIODevice::ReadOnly));
        // The player must receive exactly one argument: the path of the sound file.
        QCOMPARE(played.readAll().trimmed(), wav.toUtf8());
        // A file that does not exist makes play_wav_file return false.
        QVERIFY(!play_wav_file(bin.filePath("missing.wav").toStdString()));
    }

    void without_a_session_bus_no_file_manager_is_asked() {
        // The caller then opens the folder itself.
        QVERIFY(!reveal_in_file_manager("/tmp"));
    }

    // With the 7-byte secret, a sealed blob is 4 + 12 + 7 + 16 = 39 bytes. The check on the first
    // five bytes ("token") makes sure the plaintext does not appear in the sealed bytes.
    void sealing() {
        const Bytes key(32, 7);
        const Bytes other(32, 8);
        const Bytes secret{'t', 'o', 'k', 'e', 'n', 0, 0xff};
        Bytes sealed, sealed_again, back;
        QVERIFY(x11::seal(key, secret, sealed));
        QVERIFY(x11::seal(key, secret, sealed_again));
        QCOMPARE(sealed.size(), 4 + 12 + secret.size() + 16);
        QVERIFY(sealed != sealed_again); // a fresh nonce every time
        QVERIFY(std::search(sealed.begin(), sealed.end(), secret.begin(), secret.begin() + 5) ==
                sealed.end());
        QVERIFY(x11::open_sealed(key, sealed, back));
        QCOMPARE(back, secret);
        // A wrong key must fail, and it must also empty `back`, even though `back` still held the
        // secret from the call before.
        QVERIFY(!x11::open_sealed(other, sealed, back));
        QVERIFY(back.empty());
        // One bit is flipped in the first byte, in the middle (byte 5) and in the last byte. Every
        // one of these changes must be rejected.
        for (std::size_t i : {std::size_t(0), std::size_t(5), sealed.size() - 1}) {
            Bytes tampered = sealed;
            tampered[i] ^= 1;
            QVERIFY2(!x11::open_sealed(key, tampered, back), qPrintable(QString::number(i)));
        }
        // Ten bytes are shorter than the 4 + 12 + 16 bytes that a sealed blob always carries, so
        // opening them must fail.
        QVERIFY(!x11::open_sealed(key, Bytes(10, 0), back));
        Bytes empty_sealed;
        // An empty secret must seal and open again to an empty result.
        QVERIFY(x11::seal(key, {}, empty_sealed));
        QVERIFY(x11::open_sealed(key, empty_sealed, back));
        QVERIFY(back.empty());
    }
};

// QTEST_APPLESS_MAIN runs the tests without creating an application object, so none of them may
// depend on one.
QTEST_APPLESS_MAIN(TestX11Pure)
#include "test_x11_pure.moc"
