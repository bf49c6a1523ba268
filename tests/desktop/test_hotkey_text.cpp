/*
 * Checks the hotkey text helpers against tables. hotkey_parts turns a combination's text into
 * modifier flags and a virtual key, or rejects it. hotkey_refusal says whether a combination may
 * be taken system-wide at all. hotkey_conflict finds a clash with combinations already in use. The
 * flag values come from the rows: Alt adds 0x1, Ctrl 0x2, Shift 0x4 and Win or Meta 0x8, on top of
 * 0x4000.
 */
#include "desktop/hotkey_text.h"

#include <QTest>

using namespace quillora;

// Registers the optional with the meta-type system so that addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(std::optional<HotkeyParts>)

namespace {

// Wraps the two numbers in the order flags then key, so that a table row compares equal to what
// hotkey_parts returns.
std::optional<HotkeyParts> parts(unsigned flags, unsigned key) {
    return HotkeyParts{flags, key};
}

} // namespace

namespace QTest {
// QCOMPARE uses this to print a failed row as "rejected", or as flags and key in hex; qstrdup is
// used because QTest frees the returned string with delete[].
template <> char* toString(const std::optional<HotkeyParts>& value) {
    if (!value)
        return qstrdup("rejected");
    return qstrdup(QByteArray("flags 0x") + QByteArray::number(value->flags, 16) + " key 0x" +
                   QByteArray::number(value->virtual_key, 16));
}
} // namespace QTest

class TestHotkeyText : public QObject {
    Q_OBJECT

private slots:
    void parses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<HotkeyParts>>("expected");
        const std::optional<HotkeyParts> rejected;

        // Ctrl 0x2 plus Alt 0x1 on 0x4000 gives 0x4003; a letter's key is its upper-case code, so
        // V is 0x56.
        QTest::newRow("default window hotkey") << "Ctrl+Alt+V" << parts(0x4003, 0x56);
        QTest::newRow("case and blanks ignored") << " ctrl + alt + v " << parts(0x4003, 0x56);
        QTest::newRow("win space") << "Win+Space" << parts(0x4008, 0x20);
        QTest::newRow("meta is win") << "Meta+Shift+1" << parts(0x400C, 0x31);
        // All four modifiers together give 0x4000 + 0x1 + 0x2 + 0x4 + 0x8 = 0x400F.
        QTest::newRow("all modifiers") << "Ctrl+Alt+Shift+Meta+Z" << parts(0x400F, 0x5A);
        QTest::newRow("lower-case letter") << "Alt+q" << parts(0x4001, 0x51);
        QTest::newRow("F5 alone") << "F5" << parts(0x4000, 0x74);
        QTest::newRow("F1") << "Ctrl+F1" << parts(0x4002, 0x70);
        // Function keys run on from 0x70 for F1, so F24 is 0x70 + 23 = 0x87.
        QTest::newRow("F24") << "Shift+F24" << parts(0x4004, 0x87);
        QTest::newRow("F01 is F1") << "Ctrl+F01" << parts(0x4002, 0x70);
        QTest::newRow("lone F is the letter") << "Ctrl+F" << parts(0x4002, 0x46);
        QTest::newRow("lower-case f12") << "alt+f12" << parts(0x4001, 0x7B);
        QTest::newRow("named keys") << "Ctrl+Tab" << parts(0x4002, 0x09);
        QTest::newRow("esc") << "Esc" << parts(0x4000, 0x1B);
        QTest::newRow("return") << "Ctrl+Return" << parts(0x4002, 0x0D);
        QTest::newRow("enter") << "Ctrl+Enter" << parts(0x4002, 0x0D);
        // An unknown or empty modifier is skipped rather than rejecting the text, and a repeated
        // one counts once.
        QTest::newRow("unknown modifier ignored") << "Hyper+Ctrl+V" << parts(0x4002, 0x56);
        QTest::newRow("empty modifier ignored") << "+V" << parts(0x4000, 0x56);
        QTest::newRow("repeated modifier") << "Ctrl+Ctrl+V" << parts(0x4002, 0x56);
        // It parses: whether Ctrl+V may be taken is left to hotkey_refusal, not to parsing.
        QTest::newRow("smart paste") << "Ctrl+V" << parts(0x4002, 0x56);
        // A non-ASCII letter keeps its upper-cased code point.
        QTest::newRow("cyrillic letter") << QStringLiteral("Ctrl+ж") << parts(0x4002, 0x416);

        // Only F1 to F24 are accepted; the huge number must be rejected rather than wrap into that
        // range.
        QTest::newRow("F0") << "Ctrl+F0" << rejected;
        QTest::newRow("F25") << "Ctrl+F25" << rejected;
        QTest::newRow("F with huge number") << "F99999999999999999999" << rejected;
        QTest::newRow("F with letters") << "Ctrl+F1A" << rejected;
        QTest::newRow("Del") << "Ctrl+Del" << rejected;
        QTest::newRow("PgUp") << "Ctrl+PgUp" << rejected;
        // The plus key cannot be written, since plus also separates the parts.
        QTest::newRow("plus key") << "Ctrl++" << rejected;
        QTest::newRow("punctuation") << "Ctrl+." << rejected;
        QTest::newRow("empty text") << "" << rejected;
        QTest::newRow("blank text") << "   " << rejected;
        QTest::newRow("modifiers only") << "Ctrl+Alt+" << rejected;
        // More than one key part, whether a second chord or two letters, is rejected.
        QTest::newRow("two chords") << "Ctrl+A, Ctrl+B" << rejected;
        QTest::newRow("two letters") << "Ctrl+AB" << rejected;
    }
    void parses() {
        QFETCH(QString, text);
        QFETCH(std::optional<HotkeyParts>, expected);
        QCOMPARE(hotkey_parts(text), expected);
    }

    // Which combinations may be taken system-wide at all.
    void refusals_data() {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<bool>("refused");
        // Refused are common editing shortcuts, bare keys and Shift with a letter, since these
        // type or edit text, and any text hotkey_parts rejects. Ctrl, Alt or Win with a key, or a
        // function key alone, may be taken.
        QTest::newRow("Ctrl+C") << "Ctrl+C" << true;
        QTest::newRow("Ctrl+V in any case") << "ctrl + v" << true;
        QTest::newRow("Ctrl+X") << "Ctrl+X" << true;
        QTest::newRow("Ctrl+Z") << "Ctrl+Z" << true;
        QTest::newRow("Ctrl+Y") << "Ctrl+Y" << true;
        QTest::newRow("Ctrl+A") << "Ctrl+A" << true;
        QTest::newRow("redo") << "Ctrl+Shift+Z" << true;
        QTest::newRow("paste as plain text") << "Ctrl+Shift+V" << true;
        QTest::newRow("a bare letter") << "V" << true;
        QTest::newRow("a bare digit") << "7" << true;
        QTest::newRow("Shift and a letter types a capital") << "Shift+Q" << true;
        QTest::newRow("a non-ASCII letter") << "Ж" << true;
        QTest::newRow("Space") << "Space" << true;
        QTest::newRow("Enter") << "Return" << true;
        QTest::newRow("Tab") << "Tab" << true;
        QTest::newRow("Esc") << "Esc" << true;
        QTest::newRow("not a combination") << "Ctrl+Del" << true;
        QTest::newRow("the default window combination") << "Ctrl+Alt+V" << false;
        QTest::newRow("Ctrl+Alt+C") << "Ctrl+Alt+C" << false;
        QTest::newRow("Alt and a letter") << "Alt+Q" << false;
        QTest::newRow("Win and a digit") << "Meta+1" << false;
        QTest::newRow("a function key alone") << "F9" << false;
        QTest::newRow("Ctrl+Shift+C") << "Ctrl+Shift+C" << false;
    }
    void refusals() {
        QFETCH(QString, sequence);
        QFETCH(bool, refused);
        // Only whether a refusal exists is compared; the wording of its reason is not checked.
        QCOMPARE(hotkey_refusal(sequence).has_value(), refused);
    }

    void clashes_compare_combinations_not_texts() {
        const std::vector<UsedHotkey> used{{"Ctrl+Alt+V", "показ окна"}};
        // The clash is found on the parsed parts, so case and modifier order do not matter; the
        // message quotes the text as typed and names what uses the combination.
        QCOMPARE(hotkey_conflict("ctrl+alt+v", used),
                 std::optional<QString>("«ctrl+alt+v» уже назначена: показ окна."));
        QCOMPARE(hotkey_conflict("Alt+Ctrl+V", used).has_value(), true);
        // A different key with the same modifiers does not clash.
        QCOMPARE(hotkey_conflict("Ctrl+Alt+B", used), std::nullopt);
    }
};

QTEST_APPLESS_MAIN(TestHotkeyText)
#include "test_hotkey_text.moc"
