#pragma once

#include "desktop/global_hotkeys.h"
#include "desktop/hotkey_text.h"
#include "history/clip_item.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace quillora {

// The system-wide combinations of favourite texts: up to ten, the newest
// favourites first, each pasting the text it was made for until the next
// rebuild.
// The combinations of the favourite texts of `items`, `except`'s left out.
std::vector<UsedHotkey>
favorite_used_hotkeys(const std::vector<std::shared_ptr<const ClipItem>>& items,
                      const ClipItem* except = nullptr);
// Every combination the program uses besides `except`'s own: the window's
// three and those of the favourite texts.
std::vector<UsedHotkey> used_hotkeys(const WindowHotkeys& window,
                                     const std::vector<std::shared_ptr<const ClipItem>>& items,
                                     const ClipItem* except = nullptr);

class FavoriteHotkeys {
public:
    static constexpr int FIRST_ID = hotkey_number(HotkeyId::FirstFavorite);
    static constexpr int MAX_BINDINGS = 10;

    using Register = std::function<bool(const QString& sequence, int hotkey_id)>;
    using Unregister = std::function<void(int hotkey_id)>;

    FavoriteHotkeys(Register register_hotkey, Unregister unregister_hotkey);

    // Releases the current bindings and binds the favourites of `items`
    // (history order). A combination the system refuses is dropped silently;
    // one the combination editor would refuse (Ctrl+C, a bare letter: from an
    // older history or another device) is set aside without being bound.
    void setup_favorite_hotkeys(const std::vector<std::shared_ptr<const ClipItem>>& items);

    // The combinations the last setup set aside, each with why.
    const QStringList& set_aside() const { return m_set_aside; }

    // The entry bound to an id, or null.
    std::shared_ptr<const ClipItem> entry_for(int hotkey_id) const {
        return _favorite_hotkeys.value(hotkey_id);
    }
    const QMap<int, std::shared_ptr<const ClipItem>>& bindings() const { return _favorite_hotkeys; }

private:
    Register m_register;
    Unregister m_unregister;
    QMap<int, std::shared_ptr<const ClipItem>> _favorite_hotkeys;
    QStringList m_set_aside;
};

} // namespace quillora
