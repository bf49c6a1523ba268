#pragma once

// The pure side of the X11 backend: how the program's Win32-style key values
// become X keysyms and modifier masks, and which names mark terminals and
// keyboard layouts. No X connection is needed for any of this.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::platform::x11 {

// X core modifier masks (X.h), repeated so that this header needs no X.
inline constexpr unsigned X_SHIFT_MASK = 1u << 0;
inline constexpr unsigned X_LOCK_MASK = 1u << 1;
inline constexpr unsigned X_CONTROL_MASK = 1u << 2;
inline constexpr unsigned X_MOD1_MASK = 1u << 3;
inline constexpr unsigned X_MOD4_MASK = 1u << 6;

// The keysym for a hotkey's Win32 virtual-key code (Space, Tab, Esc, Return,
// F1-F24, a letter or a digit as its character code); 0 when there is none.
// Letters map to their lower-case keysym, which is what the key produces
// without Shift.
unsigned long keysym_for_virtual_key(unsigned virtual_key);

// Win32 modifier flags (MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN; MOD_NOREPEAT
// ignored) to X modifier bits. `alt_mask` and `super_mask` are where this
// server's keyboard puts Alt and Super (usually Mod1 and Mod4).
unsigned modifier_mask_for_flags(unsigned flags, unsigned alt_mask = X_MOD1_MASK,
                                 unsigned super_mask = X_MOD4_MASK);

// Every combination of `base` with the lock modifiers held or not, so that a
// grab still fires with NumLock, CapsLock or ScrollLock on. Masks of 0 (a
// lock this keyboard lacks) and duplicates are left out; `base` comes first.
std::vector<unsigned> lock_variants(unsigned base, unsigned caps_lock, unsigned num_lock,
                                    unsigned scroll_lock);

// Terminals paste with Shift+Insert, not Ctrl+V. Class names and process
// names are compared in lower case: the class as a whole or by a marker it
// contains, the process name exactly.
bool is_terminal_window(std::string_view class_name, std::string_view process_name);

// The layouts of the _XKB_RULES_NAMES root property (rules, model, layouts,
// variants, options as NUL-separated strings): "us,ru" gives {"us", "ru"}.
std::vector<std::string> layouts_from_rules_names(std::string_view property);

// Windows language id of an XKB layout name ("ru" 0x0419, "us" 0x0409, …); 0
// for one without a match.
std::uint16_t language_for_layout(std::string_view layout);
// The layout a Windows layout name ("00000419") asks for; empty when unknown.
std::string layout_for_windows_layout_name(std::string_view name);

// ASCII letters in lower case; other bytes (UTF-8 included) as they are.
std::string lower_ascii(std::string_view text);

} // namespace quillora::platform::x11
