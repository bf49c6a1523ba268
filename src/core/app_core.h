#pragma once

#include "desktop/global_hotkeys.h"
#include "history/history_store.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

class QTimer;

namespace quillora {

class ClipboardCapture;
class ClipboardWriter;
class CloudHistoryMerge;
class CloudSync;
class CopyBack;
class Downloads;
class FavoriteHotkeys;
class HistoryExpiry;
class HistoryStore;
class HotkeyFilter;
class MultiSelection;
class Preferences;
class QuickPasteDownload;
class RapidCopySet;
class SaveFailureNotice;
class Settings;
class SmartPaste;
class UiSounds;

// How loudly a message must reach a user who may not have the window open.
enum class NoticeLevel { Information, Warning };

// The program without its window: capture into the store and on to the
// account, the account's clips merged into the store, the clipboard writes
// of its own, expiry, the system-wide combinations, copies back and
// downloads, and the saves that can fail.
// It owns every object it creates; the store and the settings belong to
// whoever builds it. Nothing here shows anything: what the user must see
// leaves as a signal for the window to show.
class AppCore : public QObject {
    Q_OBJECT
public:
    AppCore(HistoryStore& store, Settings& settings, QObject* parent = nullptr);
    ~AppCore() override;

    // The first work that reports to the user: the account status, the
    // combinations, the first expiry run. Called once the window listens.
    void start();

    HistoryStore& store() const { return m_store; }
    Settings& settings() const { return m_settings; }
    Preferences& preferences() const { return *m_preferences; }
    ClipboardWriter& clipboard_writer() const { return *m_writer; }
    ClipboardCapture& capture() const { return *m_capture; }
    CloudSync& cloud() const { return *m_cloud; }
    CloudHistoryMerge& merge() const { return *m_merge; }
    HistoryExpiry& expiry() const { return *m_expiry; }
    GlobalHotkeys& hotkeys() const { return *m_hotkeys; }
    SmartPaste& smart_paste() const { return *m_smart_paste; }
    MultiSelection& selection() const { return *m_selection; }
    RapidCopySet& rapid_copy() const { return *m_rapid_copy; }
    CopyBack& copy_back() const { return *m_copy_back; }
    Downloads& downloads() const { return *m_downloads; }
    QuickPasteDownload& quick_paste_download() const { return *m_quick_paste_download; }

    // An account status arrived for the account that is still signed in.
    bool cloud_connected() const;

    bool capture_paused() const;
    void set_capture_paused(bool paused);
    void ignore_next_copy();

    // The settings are written 180 ms after the last change; quitting writes
    // what is pending at once.
    void schedule_settings_save();
    void commit_pending_settings();
    // What quitting leaves behind: pending settings written, combinations released.
    void shut_down();

    int cleanup_expired();
    // Plays a confirmation sound when the user enabled sounds.
    void play_ui_sound(const QString& kind);
    // Plays it whatever the setting (the settings dialog lets one listen).
    void preview_ui_sound(const QString& kind);

    // Combinations: the window's three reach the window, the rest are
    // handled here.
    void handle_hotkey(int hotkey_id);
    void setup_favorite_hotkeys();

    // A card's download: an attachment, or a picture with the other selected
    // pictures when it is one of them.
    void download_item(const ClipItemPtr& item);
    void download_selected();
    // Shows an attachment's local file in the file manager, else its folder.
    void show_attachment_in_folder(const ClipItemPtr& item);

    // Pastes an entry into the application that has the focus.
    void quick_paste_item(const ClipItemPtr& item);
    // A file fetched from the account to be copied: it completes a waiting
    // rapid copy set, or goes on the clipboard by itself.
    void copy_downloaded_attachment(const QString& downloaded_path, const QString& file_name,
                                    const QString& original_name);

signals:
    // For the status line; `restore_after_ms` > 0 puts back the idle text.
    void status_message(const QString& text, int restore_after_ms);
    // A message that matters with the window closed.
    void notice(const QString& text, NoticeLevel level);
    // A save failure the tray announces.
    void balloon_requested(const QString& title, const QString& text);
    // The history changed without the user acting in the window (a capture,
    // expiry, the picture check).
    void history_changed();
    // Something new was copied in another program.
    void copy_captured();
    void capture_paused_changed(bool paused);
    // The window's own combinations: show or hide, the menu, the layout.
    void window_hotkey_pressed(HotkeyId id);

private:
    void create_clipboard();
    void create_copy_features();
    void connect_cloud();
    void watch_saves();
    void setup_hotkeys();
    void tell_set_aside(const QStringList& reasons);
    void quick_paste_image(const ClipItemPtr& item);
    QTimer* make_single_shot(int msecs, const char* name);

    HistoryStore& m_store;
    Settings& m_settings;
    // Stored combinations set aside at registration, each told once a run.
    QSet<QString> m_told_set_aside;
    bool m_started = false;

    QTimer* m_settings_save_timer = nullptr;
    QTimer* m_preferences_retry_timer = nullptr;
    Preferences* m_preferences = nullptr;
    SaveFailureNotice* m_save_notice = nullptr;
    ClipboardWriter* m_writer = nullptr; // owns the clipboard ignore flag
    ClipboardCapture* m_capture = nullptr;
    CloudSync* m_cloud = nullptr;
    CloudHistoryMerge* m_merge = nullptr;
    HistoryExpiry* m_expiry = nullptr;
    GlobalHotkeys* m_hotkeys = nullptr;
    HotkeyFilter* m_hotkey_filter = nullptr;
    std::unique_ptr<FavoriteHotkeys> m_favorite_hotkeys;
    SmartPaste* m_smart_paste = nullptr;
    std::unique_ptr<UiSounds> m_sounds;
    MultiSelection* m_selection = nullptr;
    RapidCopySet* m_rapid_copy = nullptr;
    CopyBack* m_copy_back = nullptr;
    Downloads* m_downloads = nullptr;
    QuickPasteDownload* m_quick_paste_download = nullptr;
};

} // namespace quillora
