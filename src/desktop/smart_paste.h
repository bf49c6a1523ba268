#pragma once

#include "desktop/global_hotkeys.h"

#include "clipboard/mixed_payload.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

namespace quillora {

class ClipboardWriter;

// After the rapid copy set gathered texts with pictures, the next Ctrl+V
// anywhere is taken over and the set is pasted element by element, each in
// its own format; then the combined clipboard is put back.
class SmartPaste : public QObject {
    Q_OBJECT
public:
    static constexpr int HOTKEY_ID = hotkey_number(HotkeyId::SmartPaste);
    static constexpr int EXPIRY_MS = 60000;
    static constexpr int KEYS_DELAY_MS = 85;
    static constexpr int STEP_MS = 560;
    static constexpr int SINGLE_PASTE_DELAY_MS = 100;
    // A single paste waits this long at most for the hotkey's modifiers to
    // be let go, looking every MODIFIER_POLL_MS.
    static constexpr int MODIFIER_WAIT_MS = 1500;
    static constexpr int MODIFIER_POLL_MS = 15;

    // What the system offers; tests replace it.
    struct System {
        std::function<bool()> available;       // keystrokes and hotkeys exist
        std::function<bool()> register_ctrl_v; // under HOTKEY_ID
        std::function<void()> unregister_ctrl_v;
        std::function<void()> send_paste_keys;
        std::function<bool(const QString& path)> write_file_list; // one file, no text
        std::function<bool()> modifiers_down;                     // none: never held
    };
    static System platform_system(ClipboardWriter& writer, GlobalHotkeys& hotkeys);

    SmartPaste(ClipboardWriter& writer, System system, QObject* parent = nullptr);

public slots:
    bool prepare_smart_paste_sequence(const std::vector<OrderedPart>& sequence);
    void cancel_smart_paste();
    void perform_smart_paste();

public:
    // Single pastes: the entry goes on the clipboard (not captured again) and
    // Ctrl+V follows shortly into whatever has the keyboard focus.
    void paste_text(const QString& text);
    // False when the picture cannot be read (the clipboard stays as it was).
    bool paste_image_file(const QString& path);
    void send_paste_keys_later();
    void send_paste_keys() { m_system.send_paste_keys(); }

    bool is_armed() const { return !smart_paste_payload.empty(); }
    bool is_running() const { return m_running; }
    const QTimer& expiry_timer() const { return smart_paste_expiry_timer; }

signals:
    void status_message(const QString& text, int revert_ms);
    // A paste that did not happen: the user, looking at another program, is
    // told outside the window too.
    void notice(const QString& text);

private:
    void give_up(const QString& text);
    bool modifiers_down() const { return m_system.modifiers_down && m_system.modifiers_down(); }
    void send_when_modifiers_up(int waited_ms);
    void paste_smart_sequence_step(const std::vector<OrderedPart>& sequence, size_t index);
    void restore_smart_paste_clipboard(const std::vector<OrderedPart>& sequence);

    ClipboardWriter& m_writer;
    System m_system;
    std::vector<OrderedPart> smart_paste_payload;
    QTimer smart_paste_expiry_timer;
    // A run of steps is under way; something put on the clipboard meanwhile
    // ends it, and the set is then not put back over it.
    bool m_running = false;
    bool m_run_interrupted = false;
};

} // namespace quillora
