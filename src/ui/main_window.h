#pragma once

#include "history/history_store.h"
#include "ui/components/theme.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QSet>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <memory>

class QApplication;
class QButtonGroup;
class QFrame;
class QGraphicsDropShadowEffect;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace quillora {

class ClipboardCapture;
class AttachmentUploads;
class CloudSync;
class CopyBack;
class FavoriteHotkeys;
class QuickPasteMenu;
class Downloads;
class HotkeyFilter;
class SmartPaste;
class MultiSelection;
class RapidCopySet;
class UiSounds;
class ClipboardWriter;
class FrostedBackdrop;
class GlassInnerGlow;
class HistoryExpiry;
class HistoryStore;
class ItemList;
class SearchFilters;
class TransferProgressCard;
class ScrollTopFade;
class Settings;
class StyledComboBox;
class TitleBar;
class TrayController;

// The program's one window and the hub that owns its feature objects, timers
// and widgets. Behaviour of a feature lives in that feature's own object; the
// window builds, wires and forwards.
class MainWindow : public QMainWindow, public ThemeSource {
    Q_OBJECT
public:
    MainWindow(QApplication& app, HistoryStore& store, Settings& settings);
    ~MainWindow() override;

    QString current_theme() const override;

    QApplication& app;
    HistoryStore& store;
    Settings& settings;

    // View state.
    QString current_kind = QStringLiteral("all");
    QString favorite_view_filter = QStringLiteral("all");
    QString content_type_filter = QStringLiteral("all");
    bool _really_quit = false;
    bool _refresh_on_show = false;
    bool expanded_layout = false;
    QString view_mode = QStringLiteral("grid");
    QPointer<QPropertyAnimation> geometry_animation;
    QPixmap _liquid_screen_snapshot;
    QRect _liquid_screen_geometry;
    int page_size = 24;
    // Multi-select state; cards are built with it.
    // The account status; a cloud account counts as connected when not empty.
    QJsonObject cloud_limits;

    // Timers.
    QTimer* search_refresh_timer = nullptr;
    QTimer* settings_save_timer = nullptr;
    QTimer* liquid_backdrop_timer = nullptr;

    // Feature objects.
    TrayController* tray = nullptr;
    HistoryExpiry* expiry = nullptr;
    ClipboardWriter* clipboard_writer = nullptr; // owns the clipboard ignore flag
    ClipboardCapture* capture = nullptr;
    MultiSelection* selection = nullptr;
    RapidCopySet* rapid_copy = nullptr;
    CopyBack* copy_back = nullptr;
    Downloads* downloads = nullptr;   // saving pictures and files, fetched originals
    std::unique_ptr<FavoriteHotkeys> favorite_hotkeys; // ids 100-109
    QuickPasteMenu* quick_paste = nullptr; // the menu at the cursor (hotkey 2)
    CloudSync* cloud = nullptr;            // the account and its requests
    AttachmentUploads* uploads = nullptr;  // files sent to the account, their progress
    bool quick_paste_download_after_copy = false;
    SmartPaste* smart_paste = nullptr;
    HotkeyFilter* hotkey_filter = nullptr;
    std::unique_ptr<UiSounds> sounds;
    ItemList* item_list = nullptr;    // paging, view cache, card registries
    SearchFilters* filters = nullptr; // filter menu and its values

    // Widget tree.
    QWidget* outer = nullptr;
    QFrame* shell = nullptr;
    FrostedBackdrop* liquid_backdrop = nullptr;
    QGraphicsDropShadowEffect* shell_glow = nullptr;
    TitleBar* title_bar = nullptr;
    QFrame* toolbar = nullptr;
    QPushButton* all_tab = nullptr;
    QPushButton* text_tab = nullptr;
    QPushButton* image_tab = nullptr;
    QPushButton* file_tab = nullptr;
    QPushButton* favorite_tab = nullptr;
    QButtonGroup* tab_group = nullptr;
    QFrame* search_row = nullptr;
    QLineEdit* search_input = nullptr;
    QPushButton* upload_file_button = nullptr;
    QPushButton* filter_button = nullptr;
    StyledComboBox* category_filter = nullptr;
    StyledComboBox* favorite_filter = nullptr;
    QFrame* view_switch = nullptr;
    QPushButton* grid_view_button = nullptr;
    QPushButton* list_view_button = nullptr;
    QFrame* file_transfer_row = nullptr;
    TransferProgressCard* transfer_progress_card = nullptr;
    QFrame* selection_bar = nullptr;
    QLabel* selection_label = nullptr;
    QPushButton* selection_copy_button = nullptr;
    QPushButton* selection_download_button = nullptr;
    QPushButton* selection_cancel_button = nullptr;
    QFrame* scroll_wrap = nullptr;
    QScrollArea* scroll = nullptr;
    QList<ScrollTopFade*> scroll_fades;
    QFrame* footer = nullptr;
    QLabel* items_count_label = nullptr;
    QLabel* storage_info_label = nullptr;
    QProgressBar* storage_progress = nullptr;
    QFrame* page_navigation = nullptr;
    QPushButton* previous_page_button = nullptr;
    QLabel* page_label = nullptr;
    QPushButton* next_page_button = nullptr;
    QPushButton* footer_refresh_button = nullptr;
    QLabel* status = nullptr;
    GlassInnerGlow* glass_inner_glow = nullptr;

    // The five tabs with their labels, icon kinds and view kinds, in order.
    struct Tab {
        QPushButton* button;
        QString label;
        QString icon_kind;
        QString view_kind;
    };
    QList<Tab> tabs() const;

    // Asks before clearing; replaced in tests. Returns true on "Удалить".
    std::function<bool(const QString& title, const QString& message)> confirm_clear;
    // Asks for a favourite's combination (pre-filled with `current`); nothing
    // when cancelled. Replaced in tests.
    std::function<std::optional<QString>(const QString& current)> ask_favorite_hotkey;
    // Whether a text field has the keyboard focus; replaced in tests.
    std::function<bool()> text_focus_test;
    // Asks for the files to upload; replaced in tests.
    std::function<QStringList()> choose_upload_files;

    // The rectangle of that size in the bottom-right corner of `available`
    // (inclusive right and bottom edges, as in QRect).
    static QRect bottom_right_in(const QRect& available, int width, int height);
    QRect bottom_right_geometry(int width, int height) const;
    bool expanded_available() const { return true; }

    // The label "Удалить все сохранённые <label>?" uses for a view kind.
    static QString clear_label(const QString& kind, const QString& content_filter);

    // The chosen text category ("" for none).
    QString category_value() const;
    // An account status arrived for the account that is still signed in.
    bool cloud_connected() const;
    bool transfer_card_visible() const;

public slots:
    void show_and_raise();
    void quit_app();
    void flash_tray_copy();

    void toggle_expanded_layout();
    void apply_expanded_layout_state(bool save = true);
    void apply_target_geometry(int width, int height, bool animate = false);
    void finish_geometry_animation(int width, int height, const QRect& target);
    void snap_to_bottom_right();
    void set_always_on_top(bool enabled);

    void apply_theme_effects();
    QString tab_icon_color(bool checked) const;
    void prepare_liquid_backdrop();
    void update_liquid_backdrop_from_snapshot();

    void schedule_settings_save();
    void switch_kind(const QString& kind);
    void set_view_mode(const QString& mode);
    void clear_current();
    void cleanup_expired();
    // The single re-render entry point; the item list connects to
    // `refresh_requested` and renders the current page.
    void refresh();
    // For history changes made behind the user's back (captures, expiry):
    // a hidden window renders them when it is shown next, not on every copy.
    void refresh_when_visible();
    void schedule_search_refresh();
    void show_filter_menu();
    void update_search_visibility();

    // Card requests. Copy, favourite and delete act locally; the cloud side,
    // the rapid copy set, downloads and hotkeys join here as they arrive.
    void queue_rapid_copy_item(const ClipItemPtr& item);
    void delete_item(const ClipItemPtr& item);
    void download_image_from_menu(const ClipItemPtr& item);
    void download_selected_images();
    static QString save_folder();
    void show_attachment_in_explorer(const ClipItemPtr& item);
    // A file fetched from the cloud to be copied: it completes a waiting
    // rapid copy set, or goes on the clipboard by itself.
    void copy_downloaded_attachment(const QByteArray& data, const QString& file_name,
                                    const QString& original_name);
    void start_multi_select(const ClipItemPtr& item);
    void toggle_item_selection(const ClipItemPtr& item, bool selected);
    void clear_selection();
    void update_selection_bar();
    // Plays a confirmation sound when the user enabled sounds.
    void play_ui_sound(const QString& kind);
    void set_favorite(const ClipItemPtr& item, bool favorite);
    void assign_favorite_hotkey(const ClipItemPtr& item);

    // System-wide combinations: 1 shows or hides the window, 2 opens the
    // quick-paste menu, 3 switches the layout, 4 is a prepared smart paste,
    // 100-109 paste favourite texts.
    static bool register_hotkey(const QString& sequence, int hotkey_id = 1);
    void setup_favorite_hotkeys();
    void handle_hotkey(int hotkey_id);
    void toggle_window();
    void show_quick_paste_menu();
    // Pastes an entry into the application that has the focus.
    void quick_paste_item(const ClipItemPtr& item);
    void quick_paste_image(const ClipItemPtr& item);

    // Settings and the cloud account.
    void show_settings();
    void apply_theme(const QString& theme);
    void show_cloud_error(const QString& message);
    void save_export(const QByteArray& data);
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
    // The full picture of a cloud preview is needed for a quick paste.
    void original_for_copy_requested(const QString& remote_file_name);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _setup_hotkey();
    void build_widgets();
    QPushButton* make_tab(const QString& label, const QString& icon_kind);
    void update_tab_icon(QPushButton* tab);
    QTimer* make_single_shot(int msecs);
};

} // namespace quillora
