#include "desktop/global_hotkeys.h"

#include "desktop/hotkey_filter.h"
#include "platform/platform.h"

namespace quillora {

GlobalHotkeys::GlobalHotkeys(QObject* parent)
    : QObject(parent), m_register([](const QString& sequence, int id) {
          return quillora::register_hotkey(sequence, id);
      }),
      m_unregister([](int id) { platform::unregister_global_hotkey(id); }),
      m_available([] { return platform::desktop_calls_available(); }) {}

void GlobalHotkeys::set_system(Register register_hotkey, Unregister unregister_hotkey,
                               std::function<bool()> available) {
    m_register = std::move(register_hotkey);
    m_unregister = std::move(unregister_hotkey);
    m_available = available ? std::move(available) : [] { return true; };
}

bool GlobalHotkeys::available() const {
    return m_available();
}

bool GlobalHotkeys::register_hotkey(const QString& sequence, int id) const {
    return m_register(sequence, id);
}

void GlobalHotkeys::unregister_hotkey(int id) const {
    m_unregister(id);
}

void GlobalHotkeys::register_window_hotkeys(const WindowHotkeys& hotkeys) {
    register_hotkey(hotkeys.window, hotkey_number(HotkeyId::Window));
    register_hotkey(hotkeys.menu, hotkey_number(HotkeyId::QuickPasteMenu));
    register_hotkey(hotkeys.layout, hotkey_number(HotkeyId::Layout));
}

bool GlobalHotkeys::register_all(const WindowHotkeys& hotkeys) {
    return register_hotkey(hotkeys.window, hotkey_number(HotkeyId::Window)) &&
           register_hotkey(hotkeys.menu, hotkey_number(HotkeyId::QuickPasteMenu)) &&
           register_hotkey(hotkeys.layout, hotkey_number(HotkeyId::Layout));
}

void GlobalHotkeys::release_window_hotkeys() {
    for (HotkeyId id : {HotkeyId::Window, HotkeyId::QuickPasteMenu, HotkeyId::Layout})
        unregister_hotkey(hotkey_number(id));
}

bool GlobalHotkeys::replace_window_hotkeys(const WindowHotkeys& current,
                                           const WindowHotkeys& next) {
    release_window_hotkeys();
    if (register_all(next))
        return true;
    rebind_window_hotkeys(current);
    return false;
}

void GlobalHotkeys::rebind_window_hotkeys(const WindowHotkeys& hotkeys) {
    release_window_hotkeys();
    register_window_hotkeys(hotkeys);
}

void GlobalHotkeys::release_all() {
    release_window_hotkeys();
    unregister_hotkey(hotkey_number(HotkeyId::SmartPaste));
}

} // namespace quillora
