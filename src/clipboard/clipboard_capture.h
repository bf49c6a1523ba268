#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class QMimeData;

namespace quillora {

class ClipboardWriter;
class HistoryStore;
class Preferences;
class Settings;

// The local files a clipboard carries: its URL list, else "file:" lines of
// its text; existing regular files only, repeats dropped, in order.
QStringList clipboard_local_file_paths(const QMimeData* mime);

// Password managers mark what they copy; such content is never recorded.
bool is_marked_secret(const QMimeData* mime);

// Remembers a PrintScreen press so that the next picture within 90 s is
// stored as a screenshot.
class PrintScreenTracker {
public:
    static constexpr int VK_SNAPSHOT = 0x2C;
    static constexpr double MARKER_SECONDS = 90.0;

    using KeyState = std::function<std::uint16_t()>;
    using Clock = std::function<double()>; // monotonic seconds

    PrintScreenTracker(KeyState key_state, Clock clock);

    void _poll_printscreen();
    bool _consume_printscreen_marker();

private:
    KeyState m_key_state;
    Clock m_clock;
    double _printscreen_pending_at = 0;
    bool _printscreen_was_down = false;
};

// Turns each clipboard change made by another application into a history
// entry. The window wires the signals to its status line, list, tray and the
// cloud client.
class ClipboardCapture : public QObject {
    Q_OBJECT
public:
    static constexpr int POLL_MS = 35;
    static constexpr int STATUS_MS = 1800;

    ClipboardCapture(HistoryStore& store, const Settings& settings, Preferences& preferences,
                     ClipboardWriter& writer, QObject* parent = nullptr);

    // The names of the program that owns the clipboard (tests replace it).
    void set_owner_names(std::function<QStringList()> owner_names) {
        m_owner_names = std::move(owner_names);
    }

    // A pause records nothing and sends nothing until it ends; it is kept in
    // preferences.json, so it outlasts a restart.
    bool capture_paused() const;
    void set_capture_paused(bool paused);
    // The next copy of another program is left out of the history.
    void ignore_next_copy();
    bool ignoring_next_copy() const { return m_ignore_next; }

    // Whether copied files go to the cloud as uploads (which add the entry).
    void set_cloud_connected(std::function<bool()> connected) {
        m_cloud_connected = std::move(connected);
    }
    PrintScreenTracker& printscreen() { return m_printscreen; }
    const QTimer& printscreen_timer() const { return m_printscreen_timer; }

public slots:
    void capture_clipboard();

signals:
    void smart_paste_cancel_requested();
    // A message for the status line, replaced by "Буфер отслеживается" after `revert_ms`.
    void status_message(const QString& text, int revert_ms);
    // A copy that is not recorded, or will not be: told outside the window too,
    // since the user may expect it in the history.
    void notice(const QString& text);
    // Something new is in the history: refresh the list and flash the tray.
    void history_captured();
    void send_text(const QString& text, const QString& html, bool has_html);
    void send_file(const QString& path, const QString& name, const QString& category);
    void upload_attachment_path(const QString& path);
    void capture_paused_changed(bool paused);

private:
    void tell(const QString& text, int revert_ms);
    // Why this copy is left out, or nothing when it is to be recorded.
    std::optional<QString> skip_reason(const QMimeData& mime);
    bool skip_oversized_text(const QString& text);

    HistoryStore& m_store;
    const Settings& m_settings;
    Preferences& m_preferences;
    std::function<QStringList()> m_owner_names;
    bool m_ignore_next = false;
    ClipboardWriter& m_writer;
    std::function<bool()> m_cloud_connected = [] { return false; };
    PrintScreenTracker m_printscreen;
    QTimer m_printscreen_timer;
};

} // namespace quillora
