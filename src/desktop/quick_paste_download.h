#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace quillora {

// A quick paste of a picture that exists here only as a cloud preview: its
// original is fetched first. The paste keys follow only within a bounded wait
// and only into the window that had the focus when the menu opened; otherwise
// the picture is left on the clipboard and the status line says so.
class QuickPasteDownload : public QObject {
    Q_OBJECT
public:
    static constexpr int WAIT_MS = 20000;
    // The window with the keyboard focus now, 0 when unknown (tests replace it).
    using ForegroundWindow = std::function<std::uintptr_t()>;

    explicit QuickPasteDownload(ForegroundWindow foreground, QObject* parent = nullptr);

    // The quick-paste menu is about to open over the window to paste into.
    void remember_target();
    // Asks for the original of `remote_file_name` and waits for it.
    void start(const QString& remote_file_name);
    bool waiting() const { return m_wait.isActive(); }
    const QTimer& wait_timer() const { return m_wait; }

public slots:
    // The original of `remote_file_name` has just been put on the clipboard.
    void original_copied(const QString& remote_file_name);
    // The original of `remote_file_name` could not be had: the wait ends now.
    void original_failed(const QString& remote_file_name);

signals:
    void original_requested(const QString& remote_file_name);
    void paste_requested();
    void status_message(const QString& text, int revert_ms);
    void sound_requested(const QString& kind);

private:
    void give_up();

    ForegroundWindow m_foreground;
    std::uintptr_t m_menu_target = 0;
    std::uintptr_t m_target = 0;
    QString m_file_name;
    QTimer m_wait;
};

} // namespace quillora
