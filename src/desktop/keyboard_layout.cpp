/*
 * Labels the current keyboard language for display and switches between the Russian and US English
 * layouts through the platform layer. Any language other than Russian switches to Russian.
 */
#include "desktop/keyboard_layout.h"

#include "platform/platform.h"

namespace quillora {

QString keyboard_language_label(std::uint16_t language_id) {
    switch (language_id) {
    case LANGUAGE_RUSSIAN:
        return QStringLiteral("RU");
    case LANGUAGE_ENGLISH_US:
        return QStringLiteral("EN");
    default:
        return QStringLiteral("ЯЗ");
    }
}

std::string keyboard_layout_toggle_target(std::uint16_t language_id) {
    return language_id == LANGUAGE_RUSSIAN ? "00000409" : "00000419";
}

QString current_keyboard_language_label() {
    return keyboard_language_label(platform::keyboard_layout_language());
}

bool toggle_keyboard_layout() {
    // The target follows from the layout active at the moment of the call.
    const std::uint16_t language = platform::keyboard_layout_language();
    return platform::activate_keyboard_layout(keyboard_layout_toggle_target(language));
}

} // namespace quillora
