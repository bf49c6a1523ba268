#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QTimer;

namespace quillora {

class StyledMenu;

// The notification-area icon: its menu, tool tip, activation and the short
// green flash after a capture. The window owns it and answers its requests.
class TrayController : public QObject {
    Q_OBJECT
public:
    // Takes over the icon of `show_early_icon` when there is one.
    explicit TrayController(QObject* parent);
    ~TrayController() override;

    // Shows the icon before the history is read and the window is built, so
    // that a start is visible at once whatever the history's size. Returns
    // once the icon has been drawn, or after a short wait.
    static void show_early_icon();

    // Shows the green icon for 160 ms; a new flash restarts the 160 ms.
    void flash_tray_copy();
    void show_balloon(const QString& title, const QString& message, int msecs,
                      QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    // A short message for a user who may not have the window open. At most
    // one balloon per NOTICE_GAP_MS: during a burst only the latest text waits
    // and shows when the gap ends, and the text shown last is not shown again
    // within `notice_repeat_ms`.
    void show_notice(const QString& text,
                     QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    void hide();
    // Shows whether capture is paused: the menu entry, the icon, the tool tip.
    void set_capture_paused(bool paused);

    QSystemTrayIcon* tray = nullptr;
    QIcon tray_default_icon;
    QIcon tray_copy_icon;
    QIcon tray_paused_icon;
    QAction* pause_action = nullptr;
    QAction* ignore_next_action = nullptr;
    bool capture_paused = false;
    QTimer* tray_flash_timer = nullptr;
    int tray_flash_steps = 0;
    StyledMenu* tray_menu = nullptr;

    static constexpr int NOTICE_GAP_MS = 4000;
    static constexpr int NOTICE_REPEAT_MS = 30000;
    static constexpr int NOTICE_SHOW_MS = 5000;
    QTimer* notice_gap = nullptr;
    int notice_repeat_ms = NOTICE_REPEAT_MS;

signals:
    void show_requested();
    void clear_requested();
    void quit_requested();
    void pause_toggle_requested(bool pause);
    void ignore_next_requested();
    void balloon_shown(const QString& title, const QString& message);

private:
    void _tray_flash_tick();
    void _tray_activated(QSystemTrayIcon::ActivationReason reason);
    void put_notice(const QString& text, QSystemTrayIcon::MessageIcon icon);
    void _notice_gap_ended();
    bool shown_lately(const QString& text) const;

    QString m_pending_notice;
    QSystemTrayIcon::MessageIcon m_pending_icon = QSystemTrayIcon::Information;
    QString m_last_notice;
    QElapsedTimer m_last_notice_at;
    const QIcon& resting_icon() const {
        return capture_paused ? tray_paused_icon : tray_default_icon;
    }
};

} // namespace quillora
