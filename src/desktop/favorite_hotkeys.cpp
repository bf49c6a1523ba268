#include "desktop/favorite_hotkeys.h"

namespace quillora {

FavoriteHotkeys::FavoriteHotkeys(Register register_hotkey, Unregister unregister_hotkey)
    : m_register(std::move(register_hotkey)), m_unregister(std::move(unregister_hotkey)) {}

void FavoriteHotkeys::setup_favorite_hotkeys(
    const std::vector<std::shared_ptr<const ClipItem>>& items) {
    for (auto it = _favorite_hotkeys.keyBegin(); it != _favorite_hotkeys.keyEnd(); ++it)
        m_unregister(*it);
    _favorite_hotkeys.clear();

    int position = 0;
    for (const std::shared_ptr<const ClipItem>& entry : items) {
        if (position >= MAX_BINDINGS)
            break;
        if (!entry->is_text() || !entry->is_favorite || entry->favorite_hotkey.isEmpty())
            continue;
        // An entry keeps its id by position even when an earlier one failed.
        const int id = FIRST_ID + position++;
        if (m_register(entry->favorite_hotkey, id))
            _favorite_hotkeys.insert(id, entry);
    }
}

} // namespace quillora
