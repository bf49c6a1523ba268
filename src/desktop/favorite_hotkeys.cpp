/*
 * Registers system-wide combinations for favourite text entries through callbacks from the owner,
 * and lists the combinations already in use so a new one can be checked against them.
 * setup_favorite_hotkeys first releases every id it registered before, then walks the items in
 * order. Each qualifying entry gets an id from its position, refusals are collected, and an entry
 * is kept only when its registration succeeded.
 */
#include "desktop/favorite_hotkeys.h"

namespace quillora {

FavoriteHotkeys::FavoriteHotkeys(Register register_hotkey, Unregister unregister_hotkey)
    : m_register(std::move(register_hotkey)), m_unregister(std::move(unregister_hotkey)) {}

void FavoriteHotkeys::setup_favorite_hotkeys(
    const std::vector<std::shared_ptr<const ClipItem>>& items) {
    for (auto it = _favorite_hotkeys.keyBegin(); it != _favorite_hotkeys.keyEnd(); ++it)
        m_unregister(*it);
    _favorite_hotkeys.clear();
    m_set_aside.clear();

    int position = 0;
    for (const std::shared_ptr<const ClipItem>& entry : items) {
        // At most MAX_BINDINGS qualifying entries get an id, refused ones included.
        if (position >= MAX_BINDINGS)
            break;
        if (!entry->is_text() || !entry->is_favorite || entry->favorite_hotkey.isEmpty())
            continue;
        // An entry keeps its id by position even when an earlier one failed.
        const int id = FIRST_ID + position++;
        if (const std::optional<QString> refusal = hotkey_refusal(entry->favorite_hotkey)) {
            m_set_aside << *refusal;
            continue;
        }
        // A registration refused by the system drops the entry without a reason in m_set_aside.
        if (m_register(entry->favorite_hotkey, id))
            _favorite_hotkeys.insert(id, entry);
    }
}

std::vector<UsedHotkey> used_hotkeys(const WindowHotkeys& window,
                                     const std::vector<std::shared_ptr<const ClipItem>>& items,
                                     const ClipItem* except) {
    // The window's three combinations come first, then each favourite's.
    std::vector<UsedHotkey> used{{window.window, QStringLiteral("показ окна")},
                                 {window.menu, QStringLiteral("быстрое меню")},
                                 {window.layout, QStringLiteral("расширенный вид")}};
    for (UsedHotkey& favorite : favorite_used_hotkeys(items, except))
        used.push_back(std::move(favorite));
    return used;
}

std::vector<UsedHotkey>
favorite_used_hotkeys(const std::vector<std::shared_ptr<const ClipItem>>& items,
                      const ClipItem* except) {
    std::vector<UsedHotkey> used;
    for (const auto& item : items) {
        // Skipping `except` lets an entry being edited keep its own combination without a clash.
        if (!item || item.get() == except || !item->is_text() || !item->is_favorite ||
            item->favorite_hotkey.isEmpty())
            continue;
        QString preview = item->content.simplified();
        // Previews over 30 characters become the first 29 plus an ellipsis, 30 in all.
        if (preview.size() > 30)
            preview = preview.left(29) + QStringLiteral("…");
        used.push_back(
            {item->favorite_hotkey, QStringLiteral("избранный текст «%1»").arg(preview)});
    }
    return used;
}

} // namespace quillora
