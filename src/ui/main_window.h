#pragma once

#include "config/settings.h"
#include "history/history_store.h"
#include "history/history_view.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRect>
#include <QSet>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

class QApplication;
class QButtonGroup;
class QFrame;
class QGraphicsDropShadowEffect;
class QPushButton;
class QScrollArea;
class QTimer;

namespace quillora {

class AttachmentUploads;
class ClipboardCapture;
class Preferences;
class QuickPasteDownload;
class ClipboardWriter;
class CloudHistory;
class CloudSync;
class CopyBack;
class Downloads;
class FavoriteHotkeys;
class Footer;
class FrostedBackdrop;
class GlassInnerGlow;
class GlobalHotkeys;
class HistoryExpiry;
class HotkeyFilter;
class ItemList;
class MultiSelection;
class QuickPasteMenu;
class RapidCopySet;
class SaveFailureNotice;
class ScrollTopFade;
class SearchFilters;
class SearchRow;
class SelectionBar;
class SmartPaste;
class TitleBar;
class TransferProgressCard;
class TrayController;
class UiSounds;
class ViewState;

// The program's one window and the hub that owns its feature objects, timers
// and widgets. Behaviour of a feature lives in that feature's own object; the
// window builds, wires and forwards. Tests reach the children by type or
// object name.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(QApplication& app, HistoryStore& store, Settings& settings);
    ~MainWindow() override;

    // Questions the window asks the user; each can be replaced (tests).
    struct Prompts {
        // Before clearing; true on "Удалить".
        std::function<bool(const QString& title, const QString& message)> confirm_clear;
        // A favourite's combination (pre-filled with `current`); nothing when cancelled.
        std::function<std::optional<QString>(const QString& current)> ask_favorite_hotkey;
        // Whether a text field has the keyboard focus.
        std::function<bool()> text_focus_test;
        // The files to upload.
        std::function<QStringList()> choose_upload_files;
        // Quitting although the history could not be saved (with the reason);
        // true on "Выйти".
        std::function<bool(const QString& reason)> confirm_quit_unsaved;
        // A message with a single button.
        std::function<void(const QString& title, const QString& message)> warn;
    };
    Prompts& prompts() { return m_prompts; }

    // The rectangle of that size in the bottom-right corner of `available`
    // (inclusive right and bottom edges, as in QRect).
    static QRect bottom_right_in(const QRect& available, int width, int height);
    QRect bottom_right_geometry(int width, int height) const;

    // The label "Удалить все сохранённые <label>?" uses for a tab.
    static QString clear_label(ViewKind kind, ContentFilter content_filter);

    const ViewState& view() const { return *m_view; }
    Theme theme() const { return m_settings.theme; }
    // The last status message; a record, never shown.
    const QString& status_text() const { return m_status_text; }
    // An account status arrived for the account that is still signed in.
    bool cloud_connected() const;
    // The quit command was given; closing no longer only hides.
    bool quitting() const { return m_really_quit; }
    // The layout change in progress, if any.
    QPropertyAnimation* geometry_animation() const { return m_geometry_animation; }
    // A quick paste waits for the full picture of a cloud preview.
    bool quick_paste_waiting_for_original() const;
    // Whether clipboard capture is paused (kept across restarts).
    bool capture_paused() const;
    // The status line's resting text: capture running or paused.
    QString idle_status() const;
    // The screen picture the glass backdrop is cut from, and where it was taken.
    bool has_backdrop_snapshot() const { return !m_screen_snapshot.isNull(); }
    QRect backdrop_snapshot_geometry() const { return m_screen_geometry; }

public slots:
    void show_and_raise();
    void quit_app();
    void flash_tray_copy();
    void set_capture_paused(bool paused);
    void ignore_next_copy();

    void toggle_expanded_layout();
    void set_always_on_top(bool enabled);
    void apply_theme_effects();

    void switch_kind(ViewKind kind);
    void set_view_mode(ViewMode mode);
    void clear_current();
    void cleanup_expired();
    // The single re-render entry point.
    void refresh();
    // For history changes made behind the user's back (captures, expiry):
    // a hidden window renders them when it is shown next, not on every copy.
    void refresh_when_visible();
    void show_filter_menu();
    // The search row's parts that depend on the tab and the account.
    void update_search_visibility();

    // Card requests.
    void queue_rapid_copy_item(const ClipItemPtr& item);
    void delete_item(const ClipItemPtr& item);
    void download_image_from_menu(const ClipItemPtr& item);
    void download_selected_images();
    static QString save_folder();
    void show_attachment_in_explorer(const ClipItemPtr& item);
    // A file fetched from the cloud to be copied: it completes a waiting
    // rapid copy set, or goes on the clipboard by itself.
    void copy_downloaded_attachment(const QString& downloaded_path, const QString& file_name,
                                    const QString& original_name);
    void start_multi_select(const ClipItemPtr& item);
    void toggle_item_selection(const ClipItemPtr& item, bool selected);
    void clear_selection();
    void update_selection_bar();
    // Plays a confirmation sound when the user enabled sounds.
    void play_ui_sound(const QString& kind);
    void set_favorite(const ClipItemPtr& item, bool favorite);
    void assign_favorite_hotkey(const ClipItemPtr& item);

    // System-wide combinations (HotkeyId): the window, the quick-paste menu,
    // the layout, a prepared smart paste and the favourite texts.
    void setup_favorite_hotkeys();
    void handle_hotkey(int hotkey_id);
    void toggle_window();
    void show_quick_paste_menu();
    // Pastes an entry into the application that has the focus.
    void quick_paste_item(const ClipItemPtr& item);
    void quick_paste_image(const ClipItemPtr& item);

    // Settings and the cloud account.
    void show_settings();
    void apply_theme(Theme theme);
    void show_cloud_error(const QString& message);
    void save_export(const QString& downloaded_path);
    void show_change_password_dialog();
    void show_password_reset_dialog();
    void rename_connected_device(const QString& device_id, const QString& name);

    // Files for the account: the upload button, drops and copied files.
    bool upload_attachment_path(const QString& path);
    void choose_files_to_upload();
    void show_local_attachment_warning(const QString& file_name);
    // Writes a status message; `restore_after_ms` > 0 puts back the idle text.
    void set_status(const QString& message, int restore_after_ms = 0);

signals:
    void refresh_requested();
    void status_changed(const QString& text);
    // The full picture of a cloud preview is needed for a quick paste.
    void original_for_copy_requested(const QString& remote_file_name);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The five tabs with their labels, icon kinds and view kinds, in order.
    struct Tab {
        QPushButton* button;
        QString label;
        QString icon_kind;
        ViewKind view_kind;
    };

    void build_widgets();
    void build_tabs(QWidget* parent);
    void create_features();
    void connect_cloud();
    void connect_cloud_history();
    void watch_saves();
    void setup_hotkeys();
    void tell_set_aside(const QStringList& reasons);
    // A message that matters with the window closed: a rate-limited tray
    // balloon, and the footer for whoever opens the window.
    void notify(const QString& text,
                QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    void apply_expanded_layout_state(bool save);
    void apply_target_geometry(int width, int height, bool animate);
    void finish_geometry_animation(int width, int height, const QRect& target);
    void snap_to_bottom_right();
    void prepare_liquid_backdrop();
    void update_liquid_backdrop_from_snapshot();
    void schedule_settings_save();
    void update_tabs(const HistoryCounts& counts);
    void update_tab_icon(QPushButton* tab);
    QString tab_icon_color(bool checked) const;
    QTimer* make_single_shot(int msecs, const char* name);

    QApplication& m_app;
    HistoryStore& m_store;
    Settings& m_settings;
    Prompts m_prompts;

    ViewState* m_view = nullptr;
    bool m_really_quit = false;
    bool m_refresh_on_show = false;
    QString m_status_text;
    // Stored combinations set aside at registration, each told once a run.
    QSet<QString> m_told_set_aside;
    QPointer<QPropertyAnimation> m_geometry_animation;
    QPixmap m_screen_snapshot;
    QRect m_screen_geometry;

    QTimer* m_settings_save_timer = nullptr;
    QTimer* m_preferences_retry_timer = nullptr;
    QTimer* m_liquid_backdrop_timer = nullptr;

    // Feature objects.
    TrayController* m_tray = nullptr;
    SaveFailureNotice* m_save_notice = nullptr;
    HistoryExpiry* m_expiry = nullptr;
    ClipboardWriter* m_clipboard_writer = nullptr; // owns the clipboard ignore flag
    Preferences* m_preferences = nullptr;
    ClipboardCapture* m_capture = nullptr;
    QuickPasteDownload* m_quick_paste_download = nullptr;
    MultiSelection* m_selection = nullptr;
    RapidCopySet* m_rapid_copy = nullptr;
    CopyBack* m_copy_back = nullptr;
    Downloads* m_downloads = nullptr;
    GlobalHotkeys* m_hotkeys = nullptr;
    std::unique_ptr<FavoriteHotkeys> m_favorite_hotkeys;
    QuickPasteMenu* m_quick_paste = nullptr;
    CloudSync* m_cloud = nullptr;
    CloudHistory* m_cloud_history = nullptr;
    AttachmentUploads* m_uploads = nullptr;
    SmartPaste* m_smart_paste = nullptr;
    HotkeyFilter* m_hotkey_filter = nullptr;
    std::unique_ptr<UiSounds> m_sounds;
    ItemList* m_item_list = nullptr;
    SearchFilters* m_filters = nullptr;

    // Widgets the window itself changes.
    QWidget* m_outer = nullptr;
    QFrame* m_shell = nullptr;
    FrostedBackdrop* m_liquid_backdrop = nullptr;
    QGraphicsDropShadowEffect* m_shell_glow = nullptr;
    TitleBar* m_title_bar = nullptr;
    QFrame* m_toolbar = nullptr;
    QList<Tab> m_tabs;
    SearchRow* m_search_row = nullptr;
    QFrame* m_file_transfer_row = nullptr;
    TransferProgressCard* m_transfer_progress_card = nullptr;
    SelectionBar* m_selection_bar = nullptr;
    QFrame* m_scroll_wrap = nullptr;
    QScrollArea* m_scroll = nullptr;
    QList<ScrollTopFade*> m_scroll_fades;
    Footer* m_footer = nullptr;
    GlassInnerGlow* m_glass_inner_glow = nullptr;
};

} // namespace quillora
