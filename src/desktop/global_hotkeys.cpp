/*
 * Keeps one record of the combinations the program holds, by id, and hands each registration to
 * replaceable system calls. Every bind and release goes through register_hotkey and
 * unregister_hotkey, so m_bound stays in step with the system. suspend and resume release and
 * rebind that record as a whole. The window's three combinations are bound all-or-nothing by
 * replace_window_hotkeys, or each on its own by rebind_window_hotkeys, which sets aside those
 * hotkey_refusal rejects.
 */
#include "desktop/global_hotkeys.h"

#include "desktop/hotkey_filter.h"
#include "desktop/hotkey_text.h"
#include "platform/platform.h"

namespace quillora {

// By default the free register_hotkey is used, which releases the id's earlier combination before
// parsing the new text.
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
    // An empty availability check counts as available, so a caller replacing only the two system
    // calls still sees hotkeys present.
    m_available = available ? std::move(available) : [] { return true; };
}

bool GlobalHotkeys::available() const {
    return m_available();
}

bool GlobalHotkeys::register_hotkey(const QString& sequence, int id) {
    // While suspended nothing reaches the system: the id is recorded for resume() whether or not
    // the text parses, and the result reports only the parse.
    if (suspended()) {
        m_bound.insert(id, sequence);
        return hotkey_parts(sequence).has_value();
    }
    // A refused registration leaves the id unbound.
    const bool ok = m_register(sequence, id);
    if (ok)
        m_bound.insert(id, sequence);
    else
        m_bound.remove(id);
    return ok;
}

void GlobalHotkeys::unregister_hotkey(int id) {
    m_bound.remove(id);
    if (!suspended())
        m_unregister(id);
}

void GlobalHotkeys::suspend() {
    // Only the outermost call releases; two suspends followed by one resume leave everything
    // released.
    if (m_suspended++ > 0)
        return;
    for (auto it = m_bound.cbegin(); it != m_bound.cend(); ++it)
        m_unregister(it.key());
}

void GlobalHotkeys::resume() {
    // A resume without a matching suspend does nothing, and only the last nested one rebinds.
    if (m_suspended == 0 || --m_suspended > 0)
        return;
    // Iterates over a copy because refused ids are removed from m_bound inside the loop.
    const QMap<int, QString> wanted = m_bound;
    QStringList lost;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
        if (!m_register(it.value(), it.key())) {
            m_bound.remove(it.key());
            lost << it.value();
        }
    if (!lost.isEmpty())
        emit bindings_lost(lost);
}

void GlobalHotkeys::register_window_hotkeys(const WindowHotkeys& hotkeys) {
    m_set_aside.clear();
    for (const auto& [sequence, id] : {std::pair{hotkeys.window, HotkeyId::Window},
                                       std::pair{hotkeys.menu, HotkeyId::QuickPasteMenu},
                                       std::pair{hotkeys.layout, HotkeyId::Layout}}) {
        if (const std::optional<QString> refusal = hotkey_refusal(sequence))
            m_set_aside << *refusal;
        else
            register_hotkey(sequence, hotkey_number(id));
    }
}

bool GlobalHotkeys::register_all(const WindowHotkeys& hotkeys) {
    // && stops at the first refusal, so the later combinations stay unbound and the caller
    // restores the old set.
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
    // The old set goes back through the lenient path, where a refusal only leaves that combination
    // unbound.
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
