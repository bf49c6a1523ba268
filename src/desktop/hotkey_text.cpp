/*
 * Parses "Ctrl+Alt+V"-style text into Win32 modifier flags and a key code, then judges such text.
 * hotkey_refusal rejects unparsable text, the Ctrl editing shortcuts, and keys that type without
 * Ctrl, Alt or Win. hotkey_conflict adds a check for clashes with the used list. The clash check
 * compares parsed parts, so case and spacing do not matter. The returned messages go to the user
 * as they are.
 */
#include "desktop/hotkey_text.h"

#include <QStringList>

namespace quillora {

namespace {

// Expects a trimmed, upper-cased piece; any other word, "CONTROL" among them, adds no flag.
unsigned modifier_flag(const QString& piece) {
    if (piece == QLatin1String("CTRL"))
        return HOTKEY_MOD_CONTROL;
    if (piece == QLatin1String("ALT"))
        return HOTKEY_MOD_ALT;
    if (piece == QLatin1String("SHIFT"))
        return HOTKEY_MOD_SHIFT;
    if (piece == QLatin1String("META") || piece == QLatin1String("WIN"))
        return HOTKEY_MOD_WIN;
    return 0;
}

// "F" and 1-24 read as a decimal number (so "F01" is F1); nullopt otherwise.
std::optional<unsigned> function_key(const QString& piece) {
    if (piece.size() < 2 || piece.front() != QLatin1Char('F'))
        return std::nullopt;
    unsigned number = 0;
    for (qsizetype i = 1; i < piece.size(); ++i) {
        const char16_t c = piece.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - u'0');
        if (number > 24)
            return std::nullopt;
    }
    if (number < 1)
        return std::nullopt;
    // F1 gives 0x70 and F24 gives 0x70 + 23 = 0x87; the check inside the loop ends an overlong
    // digit run before the number can overflow.
    return 0x70 + number - 1;
}

std::optional<unsigned> key_code(const QString& piece) {
    static const struct {
        const char* name;
        unsigned code;
    } named[] = {{"SPACE", 0x20}, {"TAB", 0x09}, {"ESC", 0x1B}, {"RETURN", 0x0D}, {"ENTER", 0x0D}};
    for (const auto& key : named) {
        if (piece == QLatin1String(key.name))
            return key.code;
    }
    if (const auto code = function_key(piece))
        return code;
    // One character (a code point, so a letter outside the BMP counts as one).
    const QList<uint> code_points = piece.toUcs4();
    // The piece was upper-cased before, so "v" gives 'V' (0x56); a letter past Latin-1, such as a
    // Cyrillic one, gives its code point above 0xFF.
    if (code_points.size() == 1) {
        const char32_t c = code_points.front();
        if (QChar::isLetter(c) || QChar::isDigit(c))
            return static_cast<unsigned>(c);
    }
    return std::nullopt;
}

} // namespace

std::optional<HotkeyParts> hotkey_parts(const QString& sequence) {
    // Qt separates chords with ", "; one system hotkey is one chord. A comma
    // key itself ("Ctrl+,") is punctuation and rejected anyway.
    if (sequence.contains(QLatin1Char(',')))
        return std::nullopt;
    const QStringList pieces = sequence.split(QLatin1Char('+'));
    unsigned flags = 0;
    // Every piece but the last is a modifier: "Ctrl+Alt+V" gives 0x0003, then NOREPEAT is added,
    // with key 'V'. A lone "V" has no modifiers.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i)
        flags |= modifier_flag(pieces.at(i).trimmed().toUpper());
    const auto key = key_code(pieces.back().trimmed().toUpper());
    if (!key)
        return std::nullopt;
    return HotkeyParts{flags | HOTKEY_MOD_NOREPEAT, *key};
}

} // namespace quillora

namespace quillora {

namespace {

constexpr unsigned VK_TAB_KEY = 0x09;
constexpr unsigned VK_RETURN_KEY = 0x0D;
constexpr unsigned VK_ESCAPE_KEY = 0x1B;
constexpr unsigned VK_SPACE_KEY = 0x20;

bool is_editing_shortcut(const HotkeyParts& parts) {
    // NOREPEAT is stripped so the match sees only the user's modifiers, and it is exact:
    // Ctrl+Alt+C is not an editing shortcut.
    const unsigned modifiers = parts.flags & ~HOTKEY_MOD_NOREPEAT;
    const unsigned key = parts.virtual_key;
    if (modifiers == HOTKEY_MOD_CONTROL)
        return key == 'A' || key == 'C' || key == 'V' || key == 'X' || key == 'Y' || key == 'Z';
    // Redo and paste without formatting.
    if (modifiers == (HOTKEY_MOD_CONTROL | HOTKEY_MOD_SHIFT))
        return key == 'Z' || key == 'V';
    return false;
}

// A key that types or moves through a form when pressed with at most Shift.
bool is_bare_typing_key(const HotkeyParts& parts) {
    if (parts.flags & (HOTKEY_MOD_CONTROL | HOTKEY_MOD_ALT | HOTKEY_MOD_WIN))
        return false;
    const unsigned key = parts.virtual_key;
    // Codes above 0xFF come only from letters or digits past Latin-1, so Shift plus such a letter
    // also counts as typing.
    return (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9') || key > 0xFF ||
           key == VK_SPACE_KEY || key == VK_TAB_KEY || key == VK_RETURN_KEY || key == VK_ESCAPE_KEY;
}

} // namespace

std::optional<QString> hotkey_refusal(const QString& sequence) {
    const std::optional<HotkeyParts> parts = hotkey_parts(sequence);
    // The checks run in order, and the first one that matches gives the message.
    if (!parts)
        return QStringLiteral("«%1» нельзя назначить: нужна буква, цифра, пробел, Tab, Esc, "
                              "Enter или F1–F24 с модификаторами.")
            .arg(sequence);
    if (is_editing_shortcut(*parts))
        return QStringLiteral("«%1» — стандартное сочетание для правки текста, оно нужно "
                              "всем программам. Выберите другую комбинацию.")
            .arg(sequence);
    if (is_bare_typing_key(*parts))
        return QStringLiteral("«%1» без Ctrl, Alt или Win отнимет эту клавишу у всех программ. "
                              "Добавьте Ctrl, Alt или Win.")
            .arg(sequence);
    return std::nullopt;
}

bool same_hotkey(const QString& a, const QString& b) {
    const std::optional<HotkeyParts> first = hotkey_parts(a);
    const std::optional<HotkeyParts> second = hotkey_parts(b);
    // Two texts that do not parse never count as the same, even when identical.
    return first && second && *first == *second;
}

std::optional<QString> hotkey_conflict(const QString& sequence,
                                       const std::vector<UsedHotkey>& used) {
    // The refusal is checked before clashes, so a refused text reports its refusal even when it is
    // also in use.
    if (std::optional<QString> refusal = hotkey_refusal(sequence))
        return refusal;
    for (const UsedHotkey& other : used)
        if (same_hotkey(sequence, other.sequence))
            return QStringLiteral("«%1» уже назначена: %2.").arg(sequence, other.purpose);
    return std::nullopt;
}

} // namespace quillora
