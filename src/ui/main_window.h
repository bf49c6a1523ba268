#pragma once

#include "config/settings.h"
#include "core/app_core.h"
#include "history/history_store.h"
#include "history/history_view.h"
#include "ui/window_prompts.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRect>
#include <QString>

class QApplication;
class QFrame;
class QPushButton;
class QScrollArea;
class QTimer;

namespace quillora {

class AccountActions;
class AppCore;
class AttachmentUploads;
class CloudHistory;
class Footer;
class ItemList;
class QuickPasteMenu;
class SearchFilters;
class SearchRow;
class SelectionBar;
class TabBar;
class TitleBar;
class TransferProgressCard;
class TrayController;
class ViewState;
class WindowEffects;
class WindowGeometry;

// The program's one window: it shows the core it is given and wires only
// what it shows. Its parts are feature objects of their own; the window
// builds, wires and forwards. Tests reach the children by type or object name.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(QApplication& app, AppCore& core);
    ~MainWindow() override;

    using Prompts = WindowPrompts;
    Prompts& prompts() { return m_prompts; }
    AppCore& core() const { return m_core; }

    // The rectangle of that size in the bottom-right corner of `available`
    // (inclusive right and bottom edges, as in QRect).
    static QRect bottom_right_in(const QRect& available, int width, int height);
    QRect bottom_right_geometry(int width, int height) const;

    const ViewState& view() const { return *m_view; }
    Theme theme() const { return m_settings.theme; }
    // The last status message; a record, never shown.
    const QString& status_text() const { return m_status_text; }
    // An account status arrived for the account that is still signed in.
    bool cloud_connected() const;
    // The quit command was given; closing no longer only hides.
    bool quitting() const { return m_really_quit; }
    // The layout change in progress, if any.
    QPropertyAnimation* geometry_animation() const;
    // A quick paste waits for the full picture of a cloud preview.
    bool quick_paste_waiting_for_original() const;
    // Whether clipboard capture is paused (kept across restarts).
    bool capture_paused() const;
    // The status line's resting text: capture running or paused.
    QString idle_status() const;
    // The screen picture the glass backdrop is cut from, and where it was taken.
    bool has_backdrop_snapshot() const;
    QRect backdrop_snapshot_geometry() const;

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
    // The single re-render entry point.
    void refresh();
    // For history changes made behind the user's back (captures, expiry):
    // a hidden window renders them when it is shown next, not on every copy.
    void refresh_when_visible();
    // The search row's parts that depend on the tab and the account.
    void update_search_visibility();

    // Card requests.
    void queue_rapid_copy_item(const ClipItemPtr& item);
    void delete_item(const ClipItemPtr& item);
    void download_image_from_menu(const ClipItemPtr& item);
    void show_attachment_in_explorer(const ClipItemPtr& item);
    void start_multi_select(const ClipItemPtr& item);
    void toggle_item_selection(const ClipItemPtr& item, bool selected);
    void clear_selection();
    void update_selection_bar();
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

    void show_settings();
    void apply_theme(Theme theme);
    void show_cloud_error(const QString& message);

    // Files for the account: the upload button, drops and copied files.
    bool upload_attachment_path(const QString& path);
    void choose_files_to_upload();
    void show_local_attachment_warning(const QString& file_name);
    // Writes a status message; `restore_after_ms` > 0 puts back the idle text.
    void set_status(const QString& message, int restore_after_ms = 0);

signals:
    void refresh_requested();
    void status_changed(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build_widgets();
    void wire_core();
    void wire_copy_feedback();
    void wire_cloud();
    void on_window_hotkey(HotkeyId id);
    // A message that matters with the window closed: a rate-limited tray
    // balloon, and the footer for whoever opens the window.
    void notify(const QString& text, NoticeLevel level = NoticeLevel::Information);
    void apply_expanded_layout_state(bool save);

    QApplication& m_app;
    AppCore& m_core;
    HistoryStore& m_store;
    Settings& m_settings;
    Prompts m_prompts;

    ViewState* m_view = nullptr;
    bool m_really_quit = false;
    bool m_refresh_on_show = false;
    QString m_status_text;

    // Feature objects that show something.
    WindowGeometry* m_geometry = nullptr;
    TrayController* m_tray = nullptr;
    AccountActions* m_account = nullptr;
    QuickPasteMenu* m_quick_paste = nullptr;
    CloudHistory* m_cloud_history = nullptr;
    AttachmentUploads* m_uploads = nullptr;
    ItemList* m_item_list = nullptr;
    SearchFilters* m_filters = nullptr;

    // Widgets the window itself changes.
    QWidget* m_outer = nullptr;
    QFrame* m_shell = nullptr;
    WindowEffects* m_effects = nullptr;
    TitleBar* m_title_bar = nullptr;
    TabBar* m_tab_bar = nullptr;
    SearchRow* m_search_row = nullptr;
    QFrame* m_file_transfer_row = nullptr;
    TransferProgressCard* m_transfer_progress_card = nullptr;
    SelectionBar* m_selection_bar = nullptr;
    QScrollArea* m_scroll = nullptr;
    Footer* m_footer = nullptr;
};

} // namespace quillora
