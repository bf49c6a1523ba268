#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace quillora {

// Win32 modifier flags of a system hotkey (named apart from <windows.h>'s macros).
inline constexpr unsigned HOTKEY_MOD_ALT = 0x0001;
inline constexpr unsigned HOTKEY_MOD_CONTROL = 0x0002;
inline constexpr unsigned HOTKEY_MOD_SHIFT = 0x0004;
inline constexpr unsigned HOTKEY_MOD_WIN = 0x0008;
// Added to every combination: holding the keys fires once, not per repeat.
inline constexpr unsigned HOTKEY_MOD_NOREPEAT = 0x4000;

// A hotkey text in the form RegisterHotKey takes it.
struct HotkeyParts {
    unsigned flags = 0;
    unsigned virtual_key = 0;
    bool operator==(const HotkeyParts&) const = default;
};

// "Ctrl+Alt+V"-style text (case and blanks around the pieces ignored) to its
// modifier flags and virtual-key code. Unknown modifier pieces are ignored; a
// key other than Space, Tab, Esc, Return, Enter, F1-F24 or a single letter or
// digit rejects the text, and so does a text of several chords ("A, B").
std::optional<HotkeyParts> hotkey_parts(const QString& sequence);

// Why a combination must not be taken system-wide, or nothing when it may:
// the common editing shortcuts (Ctrl+C, Ctrl+V, …) and keys that type
// something or move through a form without Ctrl, Alt or Win would be taken
// away from every program. A text that does not parse is refused as well.
std::optional<QString> hotkey_refusal(const QString& sequence);

// Both texts name the same key combination ("ctrl+alt+v" and "Ctrl+Alt+V").
bool same_hotkey(const QString& a, const QString& b);

// A combination the program already uses, with what it is for ("вызов окна").
struct UsedHotkey {
    QString sequence;
    QString purpose;
};
// Refusal or a clash with one of `used`: the message for the user, or nothing.
std::optional<QString> hotkey_conflict(const QString& sequence,
                                       const std::vector<UsedHotkey>& used);

} // namespace quillora
