#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace quillora {

// The program's system-wide combinations by purpose; favourites take the
// ten numbers from FirstFavorite on.
enum class HotkeyId : int {
    Window = 1,
    QuickPasteMenu = 2,
    Layout = 3,
    SmartPaste = 4,
    FirstFavorite = 100
};
constexpr int hotkey_number(HotkeyId id) {
    return static_cast<int>(id);
}

// The three combinations the user sets: show or hide the window, the
// quick-paste menu, the layout switch.
struct WindowHotkeys {
    QString window;
    QString menu;
    QString layout;
};

// The one owner of system-wide registrations: the window registers its
// combinations through it at start, the settings dialog swaps them, quitting
// releases them. The system calls can be replaced (tests).
class GlobalHotkeys : public QObject {
    Q_OBJECT
public:
    using Register = std::function<bool(const QString& sequence, int id)>;
    using Unregister = std::function<void(int id)>;

    explicit GlobalHotkeys(QObject* parent = nullptr);

    void set_system(Register register_hotkey, Unregister unregister_hotkey,
                    std::function<bool()> available = {});
    // Whether this system has global hotkeys at all.
    bool available() const;
    // Binds `sequence` to `id`, releasing what the id held; false when the
    // text does not parse or the combination is taken.
    bool register_hotkey(const QString& sequence, int id);
    void unregister_hotkey(int id);

    // While the user types a combination into an editor, every combination of
    // the program is let go, so that one in use can be typed; resume() binds
    // them again. Nested calls count. While suspended, registering only
    // records the combination (and checks that it parses) for resume().
    void suspend();
    void resume();
    bool suspended() const { return m_suspended > 0; }
    // The combinations bound now (or to be bound again after a suspension), by id.
    const QMap<int, QString>& bound() const { return m_bound; }

    // A combination the system refuses at start stays silently inactive; one
    // the settings would refuse (Ctrl+C, a bare letter: an older or edited
    // settings.json) is set aside without being bound.
    void register_window_hotkeys(const WindowHotkeys& hotkeys);
    // Why each combination of the last register_window_hotkeys was set aside.
    const QStringList& set_aside() const { return m_set_aside; }

signals:
    // Combinations another program took while they were let go: resume()
    // could not bind them again.
    void bindings_lost(const QStringList& sequences);

public:
    // Lets go of all three first, so that two combinations can trade places,
    // then binds `next`; when one is refused, `current` is bound again and
    // the result is false.
    bool replace_window_hotkeys(const WindowHotkeys& current, const WindowHotkeys& next);
    // Lets go of the three and binds `hotkeys` again, each on its own.
    void rebind_window_hotkeys(const WindowHotkeys& hotkeys);
    // The window's three and a prepared smart paste's Ctrl+V.
    void release_all();

private:
    bool register_all(const WindowHotkeys& hotkeys);
    void release_window_hotkeys();

    Register m_register;
    Unregister m_unregister;
    std::function<bool()> m_available;
    QMap<int, QString> m_bound;
    int m_suspended = 0;
    QStringList m_set_aside;
};

} // namespace quillora
