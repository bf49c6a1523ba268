#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class QMimeData;

namespace quillora {

class ClipboardWriter;
class HistoryStore;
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

    ClipboardCapture(HistoryStore& store, const Settings& settings, ClipboardWriter& writer,
                     QObject* parent = nullptr);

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
    // Something new is in the history: refresh the list and flash the tray.
    void history_captured();
    void send_text(const QString& text, const QString& html, bool has_html);
    void send_file(const QString& path, const QString& name, const QString& category);
    void upload_attachment_path(const QString& path);

private:
    HistoryStore& m_store;
    const Settings& m_settings;
    ClipboardWriter& m_writer;
    std::function<bool()> m_cloud_connected = [] { return false; };
    PrintScreenTracker m_printscreen;
    QTimer m_printscreen_timer;
};

} // namespace quillora
