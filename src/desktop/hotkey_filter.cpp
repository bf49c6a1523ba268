/*
 * Turns combination text into a system registration, and Windows hotkey messages into the
 * hotkey_pressed signal; on other platforms presses reach the same signal through the
 * HotkeyEventWatch the filter creates as its child.
 */
#include "desktop/hotkey_filter.h"

#include "desktop/hotkey_event_watch.h"
#include "desktop/hotkey_text.h"
#include "platform/platform.h"

namespace quillora {

bool register_hotkey(const QString& sequence, int hotkey_id) {
    platform::unregister_global_hotkey(hotkey_id);
    const std::optional<HotkeyParts> parts = hotkey_parts(sequence);
    if (!parts)
        return false;
    return platform::register_global_hotkey(hotkey_id, parts->flags, parts->virtual_key);
}

HotkeyFilter::HotkeyFilter(QObject* parent) : QObject(parent) {
    new HotkeyEventWatch(this);
}

bool HotkeyFilter::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
    if (event_type != "windows_generic_MSG")
        return false;
    int id = 0;
    // Messages that are not hotkeys return false and go on to Qt's normal handling.
    if (!platform::hotkey_id_from_native_message(message, id))
        return false;
    emit hotkey_pressed(id);
    return true;
}

} // namespace quillora
