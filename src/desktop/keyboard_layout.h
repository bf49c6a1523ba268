#pragma once

#include <QString>

#include <cstdint>
#include <string>

namespace quillora {

// Language identifiers (low 16 bits of a keyboard layout handle).
inline constexpr std::uint16_t LANGUAGE_RUSSIAN = 0x0419;
inline constexpr std::uint16_t LANGUAGE_ENGLISH_US = 0x0409;

// "RU", "EN" or, for any other or an unknown language, "ЯЗ".
QString keyboard_language_label(std::uint16_t language_id);

// Layout name to switch to: Russian goes to US English ("00000409"), every
// other layout to Russian ("00000419").
std::string keyboard_layout_toggle_target(std::uint16_t language_id);

// The label of the calling thread's current layout ("ЯЗ" where unknown).
QString current_keyboard_language_label();

// Switches the calling thread's layout to the toggle target; false when the
// system refused (the layout then stays as it was).
bool toggle_keyboard_layout();

} // namespace quillora
