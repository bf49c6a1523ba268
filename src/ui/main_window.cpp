/*
 * Builds the frameless tray window, connects the core, the cloud, the uploads and the item list to
 * it, and passes user actions on to the core and its helpers. The constructor's order matters:
 * ViewState exists before build_widgets because the search row, item list and filters take it by
 * reference, and build_widgets runs before the wire_* methods because they connect to m_item_list,
 * m_tab_bar, m_footer and m_filters. Most changes end in refresh(), which prunes the
 * multi-selection, updates the selection bar, has ItemList render the shown page and then emits
 * refresh_requested. History changes that arrive while the window is hidden only set
 * m_refresh_on_show, and showEvent renders them later. Closing the window hides it unless quit_app
 * has set m_really_quit.
 */
#include "ui/main_window.h"

#include "clipboard/clipboard_capture.h"
#include "clipboard/copy_back.h"
#include "clipboard/multi_selection.h"
#include "clipboard/rapid_copy_set.h"
#include "cloud/cloud_sync.h"
#include "cloud/downloads.h"
#include "components/copied_feedback.h"
#include "components/icon_painter.h"
#include "components/progress_widgets.h"
#include "components/styled_widgets.h"
#include "components/theme.h"
#include "config/constants.h"
#include "desktop/favorite_hotkeys.h"
#include "desktop/global_hotkeys.h"
#include "desktop/quick_paste_download.h"
#include "history/history_view.h"
#include "ui/account_actions.h"
#include "ui/attachment_uploads.h"
#include "ui/cloud_history.h"
#include "ui/footer.h"
#include "ui/item_list.h"
#include "ui/quick_paste_menu.h"
#include "ui/search_filters.h"
#include "ui/search_row.h"
#include "ui/selection_bar.h"
#include "ui/tab_bar.h"
#include "ui/title_bar.h"
#include "ui/tray_controller.h"
#include "ui/view_state.h"
#include "ui/widget_helpers.h"
#include "ui/window_effects.h"
#include "ui/window_geometry.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace quillora {

namespace {

// Status texts for recording and paused capture; idle_status picks one from capture_paused(), and
// timed status messages fall back to it.
const QString IDLE_STATUS = QStringLiteral("Буфер отслеживается");
const QString PAUSED_STATUS = QStringLiteral("Запись приостановлена");

// Target sizes for the two layouts; apply_expanded_layout_state passes 340x650 when compact and
// 620x740 when expanded to WindowGeometry.
constexpr int COMPACT_WIDTH = 340;
constexpr int COMPACT_HEIGHT = 650;
constexpr int EXPANDED_WIDTH = 620;
constexpr int EXPANDED_HEIGHT = 740;

// Only Warning maps to the tray's warning icon; every other notice level shows as Information.
QSystemTrayIcon::MessageIcon tray_icon_for(NoticeLevel level) {
    return level == NoticeLevel::Warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information;
}

} // namespace

// The view mode and the expanded flag come from the saved settings before any widget reads the
// ViewState.
MainWindow::MainWindow(QApplication& app, AppCore& core)
    : QMainWindow(nullptr), m_app(app), m_core(core), m_store(core.store()),
      m_settings(core.settings()) {
    m_view = new ViewState(this);
    m_view->set_expanded(m_settings.expanded_layout);
    m_view->set_view_mode(m_settings.view_mode);
    m_prompts = default_window_prompts(*this, m_core.hotkeys());
    m_status_text = idle_status();
    m_geometry = new WindowGeometry(*this);
    // Once the geometry settles, the refresh is posted to the next event-loop turn, so the list
    // renders at the new size and not inside the geometry callback.
    connect(m_geometry, &WindowGeometry::settled, this,
            [this] { QTimer::singleShot(0, this, &MainWindow::refresh); });

    setWindowTitle(QString::fromLatin1(APP_NAME));
    setWindowIcon(make_icon());
    // No system frame or shadow and a translucent background: the outer margin, shell and glow
    // drawn by WindowEffects make up the visible window.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(620, 780);

    build_widgets();

    m_tray = new TrayController(this);
    connect(m_tray, &TrayController::show_requested, this, &MainWindow::show_and_raise);
    connect(m_tray, &TrayController::clear_requested, this, &MainWindow::clear_current);
    connect(m_tray, &TrayController::quit_requested, this, &MainWindow::quit_app);
    connect(m_tray, &TrayController::pause_toggle_requested, this, &MainWindow::set_capture_paused);
    connect(m_tray, &TrayController::ignore_next_requested, this, &MainWindow::ignore_next_copy);
    // capture_paused_changed only reports later changes, so the tray's pause state is set once
    // here from the core's current value.
    m_tray->set_capture_paused(capture_paused());
    wire_core();
    wire_copy_feedback();
    wire_cloud();

    m_quick_paste = new QuickPasteMenu(m_store, this);
    connect(m_quick_paste, &QuickPasteMenu::paste_requested, this, &MainWindow::quick_paste_item);
    // The first render runs after all wiring, so the counts reach the tab bar and the prefetch
    // signal already has CloudHistory connected.
    refresh();
}

MainWindow::~MainWindow() = default;

// What the core reports, shown: the status record, the tray, the list.
void MainWindow::wire_core() {
    connect(&m_core, &AppCore::status_message, this, &MainWindow::set_status);
    connect(&m_core, &AppCore::notice, this, &MainWindow::notify);
    connect(&m_core, &AppCore::balloon_requested, this,
            [this](const QString& title, const QString& text) {
                m_tray->show_balloon(title, text, 6000, QSystemTrayIcon::Warning);
            });
    // History changes render at once only while the window is visible; otherwise the refresh waits
    // for the next showEvent.
    connect(&m_core, &AppCore::history_changed, this, &MainWindow::refresh_when_visible);
    connect(&m_core, &AppCore::copy_captured, this, &MainWindow::flash_tray_copy);
    // A pause toggle updates the tray and replaces whatever status is shown with the idle text for
    // the new state.
    connect(&m_core, &AppCore::capture_paused_changed, this, [this](bool paused) {
        m_tray->set_capture_paused(paused);
        set_status(idle_status());
    });
    connect(&m_core, &AppCore::window_hotkey_pressed, this, &MainWindow::on_window_hotkey);
    // Selection changes and copy-back requests re-render at once, visible or not.
    connect(&m_core.selection(), &MultiSelection::changed, this, &MainWindow::refresh);
    connect(&m_core.copy_back(), &CopyBack::refresh_requested, this, &MainWindow::refresh);
    use_file_dialogs(m_core.downloads(), *this);
}

// A rapid copy set shows on the copy buttons of its cards and on the tabs.
void MainWindow::wire_copy_feedback() {
    RapidCopySet& rapid = m_core.rapid_copy();
    // ItemList finds the copy buttons shown now by item key, so entries of the set that are not on
    // the shown page get no animation.
    connect(&rapid, &RapidCopySet::animations_synced, m_item_list,
            &ItemList::start_copy_animations);
    connect(&rapid, &RapidCopySet::kind_transitions_stopped, m_tab_bar, &TabBar::stop_animations);
    connect(&rapid, &RapidCopySet::kind_transition_started, m_tab_bar,
            [this](ViewKind kind, double seconds) {
                // The tab animation starts now on the monotonic clock and lasts the number of
                // seconds the signal carries.
                m_tab_bar->start_kind_animation(kind, monotonic_seconds(), seconds);
            });
}

void MainWindow::wire_cloud() {
    CloudSync& cloud = m_core.cloud();
    // wire_cloud runs after build_widgets because it reads m_item_list, m_footer, m_filters and
    // m_transfer_progress_card.
    m_account = new AccountActions(m_core, *this);
    connect(m_account, &AccountActions::theme_chosen, this, &MainWindow::apply_theme);
    connect(m_account, &AccountActions::refresh_requested, this, &MainWindow::refresh);
    connect(m_account, &AccountActions::status_message, this, &MainWindow::set_status);
    connect(&cloud, &CloudSync::operation_error, this, &MainWindow::show_cloud_error);
    connect(&cloud, &CloudSync::export_ready, m_account, &AccountActions::save_export);

    m_uploads = new AttachmentUploads(m_store, m_settings, this);
    m_uploads->item_list = m_item_list;
    m_uploads->progress_card = m_transfer_progress_card;
    // Uploads can only ask for the tools row; it becomes visible only while the Attachment tab is
    // shown, so progress on another tab leaves it hidden.
    m_uploads->set_tools_row_visible = [this](bool visible) {
        m_file_transfer_row->setVisible(visible && m_view->kind() == ViewKind::Attachment);
    };
    m_uploads->connect_cloud(cloud);
    // The seam the cards use to read an attachment's upload state; it is set here, before the
    // constructor's first refresh renders any card.
    m_item_list->transfer_state_for = [this](const QString& key) {
        return m_uploads->transfer_state(key);
    };
    connect(m_uploads, &AttachmentUploads::refresh_requested, this, &MainWindow::refresh);
    connect(m_uploads, &AttachmentUploads::status_message, this, &MainWindow::set_status);
    connect(m_uploads, &AttachmentUploads::local_only, this,
            &MainWindow::show_local_attachment_warning);
    connect(m_uploads, &AttachmentUploads::sound_requested, &m_core, &AppCore::play_ui_sound);
    connect(&m_core.capture(), &ClipboardCapture::upload_attachment_path, this,
            &MainWindow::upload_attachment_path);

    // The merge lives in the core; this shows what it does.
    m_cloud_history = new CloudHistory(m_core.merge(), *m_view, *m_item_list,
                                       m_core.clipboard_writer(), *m_footer, this);
    CloudHistory* history = m_cloud_history;
    // The account dialog reads the cloud limits as the merge keeps them, converted to a variant
    // map.
    m_account->stored_limits = [this] { return m_core.merge().cloud_limits().toVariantMap(); };
    // Without a confirm_clear prompt this returns false, so a clear is declined rather than done
    // unasked.
    history->confirm_clear = [this](const QString& title, const QString& message) {
        return m_prompts.confirm_clear && m_prompts.confirm_clear(title, message);
    };
    connect(history, &CloudHistory::refresh_requested, this, &MainWindow::refresh);
    connect(history, &CloudHistory::tray_flash_requested, this, &MainWindow::flash_tray_copy);
    connect(history, &CloudHistory::search_row_update_requested, this,
            &MainWindow::update_search_visibility);
    connect(history, &CloudHistory::filter_shown_active, m_filters,
            &SearchFilters::set_filter_active);
    // ItemList asks for this on the event-loop turn after each refresh; CloudHistory decides what
    // to fetch.
    connect(m_item_list, &ItemList::prefetch_nearby_cloud_page, history,
            &CloudHistory::prefetch_nearby_cloud_page);
    connect(m_footer->refresh_button, &QPushButton::clicked, history,
            &CloudHistory::refresh_from_cloud);
}

// Builds the tree from top to bottom, outer margin widget, shell, title bar, tabs, search row,
// file tools row, selection bar, list area, footer, and then creates ItemList and SearchFilters,
// which take references to the scroll area, footer and search row built before them.
void MainWindow::build_widgets() {
    m_outer = new QWidget(this);
    m_outer->setObjectName(QStringLiteral("outer"));
    auto* outer_layout = new QVBoxLayout(m_outer);
    // The 10 px around the shell lie inside the translucent window but outside the shell frame.
    outer_layout->setContentsMargins(10, 10, 10, 10);
    outer_layout->setSpacing(0);

    m_shell = named_frame(m_outer, "shell");
    auto* shell_layout = new QVBoxLayout(m_shell);
    shell_layout->setContentsMargins(0, 0, 0, 0);
    shell_layout->setSpacing(0);
    outer_layout->addWidget(m_shell);

    // WindowEffects needs the outer widget and the shell, and must exist before add_scroll_fade is
    // called on the scroll area below.
    m_effects = new WindowEffects(*this, *m_outer, *m_shell, m_settings);

    m_title_bar = new TitleBar(m_shell);
    m_title_bar->set_expanded_available(true);
    // The close button only hides the window, as Escape does; closeEvent is not involved.
    connect(m_title_bar, &TitleBar::close_clicked, this, &QWidget::hide);
    connect(m_title_bar, &TitleBar::expanded_toggled, this, &MainWindow::toggle_expanded_layout);
    connect(m_title_bar, &TitleBar::pin_toggled, this, &MainWindow::set_always_on_top);
    connect(m_title_bar, &TitleBar::settings_clicked, this, &MainWindow::show_settings);
    shell_layout->addWidget(m_title_bar);

    m_tab_bar = new TabBar(m_settings, m_shell);
    connect(m_tab_bar, &TabBar::kind_clicked, this, &MainWindow::switch_kind);
    shell_layout->addWidget(m_tab_bar);

    m_search_row = new SearchRow(m_shell);
    m_search_row->set_view_mode(m_view->view_mode());
    // Every keystroke updates the search in ViewState at once, but the list re-renders only once
    // ItemList has waited SETTLE_MS for more typing.
    connect(m_search_row->search_input, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_view->set_search(text);
        m_item_list->schedule_search_refresh();
    });
    connect(m_search_row, &SearchRow::view_mode_chosen, this, &MainWindow::set_view_mode);
    connect(m_search_row->upload_button, &QPushButton::clicked, this,
            &MainWindow::choose_files_to_upload);
    shell_layout->addWidget(m_search_row);

    // File tools row; the transfer progress card joins it.
    m_file_transfer_row = named_frame(m_shell, "fileTransferRow");
    auto* transfer_layout = new QVBoxLayout(m_file_transfer_row);
    transfer_layout->setSpacing(0);
    m_transfer_progress_card = new TransferProgressCard(m_file_transfer_row);
    m_transfer_progress_card->theme = m_settings.theme;
    transfer_layout->addWidget(m_transfer_progress_card);
    // Starts hidden; update_search_visibility shows it only on the Attachment tab while the
    // progress card is not hidden.
    m_file_transfer_row->hide();
    shell_layout->addWidget(m_file_transfer_row);

    m_selection_bar = new SelectionBar(m_shell);
    connect(m_selection_bar->cancel_button, &QPushButton::clicked, this,
            &MainWindow::clear_selection);
    connect(m_selection_bar->copy_button, &QPushButton::clicked, &m_core.copy_back(),
            &CopyBack::copy_selected_items);
    // The copied feedback plays when copy-back reports that copying the selection has started, not
    // on the click itself.
    connect(&m_core.copy_back(), &CopyBack::selection_copy_started, m_selection_bar,
            [this] { show_button_copied_feedback(m_selection_bar->copy_button); });
    connect(m_selection_bar->download_button, &QPushButton::clicked, &m_core,
            &AppCore::download_selected);
    shell_layout->addWidget(m_selection_bar);

    // List area.
    QFrame* scroll_wrap = named_frame(m_shell, "scrollWrap");
    auto* wrap_layout = new QVBoxLayout(scroll_wrap);
    wrap_layout->setContentsMargins(3, 0, 4, 4);
    wrap_layout->setSpacing(0);
    m_scroll = new QScrollArea(scroll_wrap);
    m_scroll->setObjectName(QStringLiteral("historyScroll"));
    m_scroll->viewport()->setObjectName(QStringLiteral("historyViewport"));
    // Pages take the viewport's width and never scroll sideways; the wheel moves 28 px and a page
    // step 220 px.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->verticalScrollBar()->setSingleStep(28);
    m_scroll->verticalScrollBar()->setPageStep(220);
    // An empty content widget fills the scroll area until ItemList puts its pages holder there.
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("content"));
    m_scroll->setWidget(content);
    m_effects->add_scroll_fade(*m_scroll);
    wrap_layout->addWidget(m_scroll);
    shell_layout->addWidget(scroll_wrap, 1);

    m_footer = new Footer(m_shell);
    shell_layout->addWidget(m_footer);

    // ItemList must exist before SearchFilters, which takes it, and before the wire_* methods
    // connect to it.
    m_item_list =
        new ItemList(m_store, m_settings, *m_view, m_core.selection(), *m_scroll, *m_footer, this);
    connect(m_item_list, &ItemList::refresh_requested, this, &MainWindow::refresh);
    // The tab bar gets the counts together with the current layout, so labels can differ between
    // compact and expanded.
    connect(m_item_list, &ItemList::counts_changed, m_tab_bar, [this](const HistoryCounts& counts) {
        m_tab_bar->update_tabs(counts, m_view->expanded());
    });
    connect(m_item_list, &ItemList::copy_requested, this, &MainWindow::queue_rapid_copy_item);
    connect(m_item_list, &ItemList::delete_requested, this, &MainWindow::delete_item);
    connect(m_item_list, &ItemList::download_requested, &m_core, &AppCore::download_item);
    connect(m_item_list, &ItemList::reveal_requested, &m_core, &AppCore::show_attachment_in_folder);
    connect(m_item_list, &ItemList::multi_select_requested, this, &MainWindow::start_multi_select);
    connect(m_item_list, &ItemList::selection_requested, this, &MainWindow::toggle_item_selection);
    connect(m_item_list, &ItemList::favorite_requested, this, &MainWindow::set_favorite);
    connect(m_item_list, &ItemList::hotkey_requested, this, &MainWindow::assign_favorite_hotkey);

    m_filters = new SearchFilters(*m_search_row, *m_view, *m_item_list, this);
    m_filters->populate_combos();
    connect(m_filters, &SearchFilters::refresh_requested, this, &MainWindow::refresh);
    // A filter can move the view to another tab.
    connect(m_view, &ViewState::kind_changed, this, [this](ViewKind kind) {
        m_tab_bar->show_kind(kind);
        update_search_visibility();
    });

    setCentralWidget(m_outer);
    m_effects->add_inner_glow();

    setAcceptDrops(true);
    // WindowShortcut scope: Escape hides the window only while it has focus.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::hide);

    // Applies the saved layout with save=false: no animation and no settings write, but it does
    // refresh, which needs m_item_list created above.
    apply_expanded_layout_state(false);
}

// --- Layout and placement.

void MainWindow::toggle_expanded_layout() {
    // Flips the flag first; the apply step reads it back from ViewState and saves it.
    m_view->set_expanded(!m_view->expanded());
    apply_expanded_layout_state(true);
}

void MainWindow::apply_expanded_layout_state(bool save) {
    const bool expanded = m_view->expanded();
    m_title_bar->set_expanded_state(expanded);
    m_title_bar->set_compact(!expanded);
    // The filter button's tooltip depends on whether the Image tab is shown.
    m_search_row->filter_button->setToolTip(m_view->kind() == ViewKind::Image
                                                ? QStringLiteral("Фильтр изображений")
                                                : QStringLiteral("Фильтры"));
    m_search_row->set_expanded(expanded);
    // The file tools row's side margins follow the layout: 16 px when expanded, 8 px when compact.
    m_file_transfer_row->layout()->setContentsMargins(expanded ? 16 : 8, 3, expanded ? 16 : 8, 8);

    // Animates only for a user toggle on a shown window; at startup or while hidden the geometry
    // changes without animation.
    const bool animate = save && isVisible();
    if (expanded)
        m_geometry->apply_target_geometry(EXPANDED_WIDTH, EXPANDED_HEIGHT, animate);
    else
        m_geometry->apply_target_geometry(COMPACT_WIDTH, COMPACT_HEIGHT, animate);

    // A settings save is scheduled only when the stored value differs from the new one.
    if (save && m_settings.expanded_layout != expanded) {
        m_settings.expanded_layout = expanded;
        m_core.schedule_settings_save();
    }
    refresh();
}

// Static pass-through to WindowGeometry, usable without a window instance.
QRect MainWindow::bottom_right_in(const QRect& available, int width, int height) {
    return WindowGeometry::bottom_right_in(available, width, height);
}

QRect MainWindow::bottom_right_geometry(int width, int height) const {
    return m_geometry->bottom_right_geometry(width, height);
}

QPropertyAnimation* MainWindow::geometry_animation() const {
    return m_geometry->animation();
}

bool MainWindow::has_backdrop_snapshot() const {
    return m_effects->has_snapshot();
}

QRect MainWindow::backdrop_snapshot_geometry() const {
    return m_effects->snapshot_geometry();
}

// Changing window flags on a shown Qt window hides it, so a window that was visible is shown and
// raised again.
void MainWindow::set_always_on_top(bool enabled) {
    const bool was_visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, enabled);
    if (was_visible) {
        show();
        raise();
    }
}

// --- Visibility.

void MainWindow::show_and_raise() {
    // Each show snaps the window to the bottom-right corner; with the Glass theme the backdrop is
    // prepared only when the window was hidden.
    m_geometry->snap_to_bottom_right();
    if (m_settings.theme == Theme::Glass && !isVisible())
        m_effects->prepare_backdrop();
    // Clears the minimized bit and sets the active one, so a minimized window comes back as well
    // as a hidden one.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    activateWindow();
    raise();
}

// One more commit is tried; if changes remain unsaved and a prompt exists that the user declines,
// quitting stops. Without that prompt the app quits anyway.
void MainWindow::quit_app() {
    // Entries that only live in memory get one more try; leaving without
    // them is the user's call.
    if (m_store.has_unsaved_changes()) {
        m_store.commit();
        if (m_store.has_unsaved_changes() && m_prompts.confirm_quit_unsaved &&
            !m_prompts.confirm_quit_unsaved(m_store.last_save_error()))
            return;
    }
    // Set before shutdown, so the closeEvent that follows accepts instead of hiding to the tray.
    m_really_quit = true;
    m_core.shut_down();
    m_tray->hide();
    m_app.quit();
}

void MainWindow::flash_tray_copy() {
    m_tray->flash_tray_copy();
}

bool MainWindow::capture_paused() const {
    return m_core.capture_paused();
}

void MainWindow::set_capture_paused(bool paused) {
    m_core.set_capture_paused(paused);
}

void MainWindow::ignore_next_copy() {
    m_core.ignore_next_copy();
}

QString MainWindow::idle_status() const {
    return capture_paused() ? PAUSED_STATUS : IDLE_STATUS;
}

bool MainWindow::quick_paste_waiting_for_original() const {
    return m_core.quick_paste_download().waiting();
}

// Without quit_app the close is ignored: the window hides and the tray shows an 1800 ms balloon.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_really_quit) {
        event->accept();
        return;
    }
    event->ignore();
    hide();
    m_tray->show_balloon(QString::fromLatin1(APP_NAME),
                         QStringLiteral("Приложение продолжает сохранять историю в трее."), 1800);
}

// --- Themes and effects.

void MainWindow::apply_theme_effects() {
    // Re-applies the effects and refreshes the tab icons and the progress card for the current
    // theme, then repaints.
    m_effects->apply();
    m_tab_bar->update_icons();
    m_transfer_progress_card->theme = m_settings.theme;
    m_transfer_progress_card->update();
    update();
}

// A refresh held back while hidden runs now; the theme effects run on the next event-loop turn,
// once the window is on screen.
void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_refresh_on_show)
        refresh();
    QTimer::singleShot(0, this, &MainWindow::apply_theme_effects);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Also called while the window is built, before its layers exist.
    if (m_effects)
        m_effects->follow_resize();
}

// --- View state.

void MainWindow::switch_kind(ViewKind kind) {
    // A queued page move is dropped first so it cannot land on the tab being switched to.
    m_item_list->cancel_page_transition();
    // Clicking the shown tab only matters when a content filter is active: it resets the filter
    // and returns that tab to page 0, otherwise nothing happens.
    if (kind == m_view->kind()) {
        // Clicking the shown tab again only drops a content-type filter.
        if (m_view->content_filter() != ContentFilter::All) {
            m_view->set_content_filter(ContentFilter::All);
            m_view->set_page(kind, 0);
            m_filters->set_filter_active(false);
            refresh();
        }
        return;
    }
    // A new tab always starts without a content filter; its page index stays whatever ViewState
    // holds for it.
    m_view->set_kind(kind);
    m_view->set_content_filter(ContentFilter::All);
    m_filters->set_filter_active(false);
    update_search_visibility();
    refresh();
    // The tab animation starts after the refresh for the new kind.
    m_core.rapid_copy().start_kind_transition_animation(kind);
}

// Choosing the current mode does nothing; otherwise the mode goes to the view, the settings (saved
// later) and the search row before the list re-renders.
void MainWindow::set_view_mode(ViewMode mode) {
    if (mode == m_view->view_mode())
        return;
    m_view->set_view_mode(mode);
    m_settings.view_mode = mode;
    m_core.schedule_settings_save();
    m_search_row->set_view_mode(mode);
    refresh();
}

// While hidden the refresh is only flagged, and showEvent runs it.
void MainWindow::refresh_when_visible() {
    if (isVisible())
        refresh();
    else
        m_refresh_on_show = true;
}

// Clears the deferral flag, then drops selected keys whose entries no longer exist before the
// selection bar counts them, then renders the list and notifies listeners.
void MainWindow::refresh() {
    m_refresh_on_show = false;
    m_core.selection().drop_missing_keys();
    update_selection_bar();
    m_item_list->refresh();
    emit refresh_requested();
}

// The upload button needs the Attachment tab and a cloud connection; the tools row needs the
// Attachment tab and a progress card that is not hidden.
void MainWindow::update_search_visibility() {
    const bool files = m_view->kind() == ViewKind::Attachment;
    m_file_transfer_row->setVisible(files && m_transfer_progress_card &&
                                    !m_transfer_progress_card->isHidden());
    m_search_row->upload_button->setVisible(files && cloud_connected());
}

// --- Card requests.

void MainWindow::queue_rapid_copy_item(const ClipItemPtr& item) {
    // Card requests with a null item are ignored here, as in start_multi_select and
    // toggle_item_selection.
    if (item)
        m_core.rapid_copy().queue_rapid_copy_item(item);
}

void MainWindow::delete_item(const ClipItemPtr& item) {
    m_cloud_history->delete_item(item);
}

void MainWindow::download_image_from_menu(const ClipItemPtr& item) {
    m_core.download_item(item);
}

void MainWindow::show_attachment_in_explorer(const ClipItemPtr& item) {
    m_core.show_attachment_in_folder(item);
}

void MainWindow::start_multi_select(const ClipItemPtr& item) {
    if (item)
        m_core.selection().start_multi_select(item);
}

void MainWindow::toggle_item_selection(const ClipItemPtr& item, bool selected) {
    if (item)
        m_core.selection().toggle_item_selection(item, selected);
}

void MainWindow::clear_selection() {
    m_core.selection().clear_selection();
}

void MainWindow::update_selection_bar() {
    m_selection_bar->show_state(m_core.selection().bar_state(m_view->expanded()));
}

void MainWindow::set_favorite(const ClipItemPtr& item, bool favorite) {
    m_cloud_history->set_favorite(item, favorite);
}

// Asks for a combination with the current one prefilled; a cancel or an empty answer keeps the
// current combination.
void MainWindow::assign_favorite_hotkey(const ClipItemPtr& item) {
    if (!item || !m_prompts.ask_favorite_hotkey)
        return;
    const std::optional<QString> sequence = m_prompts.ask_favorite_hotkey(item->favorite_hotkey);
    // A favourite loses its combination only by leaving the favourites.
    if (!sequence || sequence->isEmpty())
        return;
    // Candidates are checked against the three window hotkeys and the hotkeys in use by stored
    // items, with this item passed along; a conflict shows a warning and nothing is stored.
    const WindowHotkeys window{m_settings.hotkey, m_settings.menu_hotkey,
                               m_settings.expanded_hotkey};
    if (const std::optional<QString> conflict =
            hotkey_conflict(*sequence, used_hotkeys(window, m_store.items(), item.get()))) {
        if (m_prompts.warn)
            m_prompts.warn(QStringLiteral("Комбинация недоступна"), *conflict);
        return;
    }
    // Only after the store accepts the combination is it sent to the cloud, all favorite hotkeys
    // set up again and the list re-rendered.
    if (!m_store.set_favorite_hotkey(item, *sequence))
        return;
    m_cloud_history->send_favorite_hotkey(item);
    setup_favorite_hotkeys();
    refresh();
}

// --- Hotkeys.

void MainWindow::setup_favorite_hotkeys() {
    m_core.setup_favorite_hotkeys();
}

// A notice shows both as a tray message and in the footer.
void MainWindow::notify(const QString& text, NoticeLevel level) {
    m_tray->show_notice(text, tray_icon_for(level));
    m_footer->show_notice(text);
}

void MainWindow::handle_hotkey(int hotkey_id) {
    m_core.handle_hotkey(hotkey_id);
}

void MainWindow::on_window_hotkey(HotkeyId id) {
    switch (id) {
    case HotkeyId::Window:
        toggle_window();
        return;
    case HotkeyId::QuickPasteMenu:
        // The quick paste menu needs a text_focus_test that reports focus; without it the status
        // stays until the next message (restore 0) and a balloon explains why.
        if (!m_prompts.text_focus_test || !m_prompts.text_focus_test()) {
            set_status(QStringLiteral("Поставьте курсор в поле ввода"), 0);
            m_tray->show_balloon(
                QString::fromLatin1(APP_NAME),
                QStringLiteral("Быстрое меню открывается только когда курсор стоит в поле ввода."),
                1800);
            return;
        }
        show_quick_paste_menu();
        return;
    case HotkeyId::Layout:
        toggle_expanded_layout();
        return;
    default:
        return;
    }
}

void MainWindow::toggle_window() {
    // A minimized window counts as not shown, so the hotkey restores it instead of hiding it.
    if (isVisible() && !isMinimized())
        hide();
    else
        show_and_raise();
}

void MainWindow::show_quick_paste_menu() {
    // The paste target is recorded before the menu appears.
    m_core.quick_paste_download().remember_target();
    m_quick_paste->show_quick_paste_menu();
}

void MainWindow::quick_paste_item(const ClipItemPtr& item) {
    m_core.quick_paste_item(item);
}

// --- Settings and the cloud account.

void MainWindow::show_settings() {
    m_account->show_settings();
}

void MainWindow::apply_theme(Theme theme) {
    // The style sheet is set on the whole application; the window's effects, tab icons and
    // progress card are updated afterwards.
    m_app.setStyleSheet(app_style(theme));
    apply_theme_effects();
}

// Cloud errors go to the cloud's error report, stay in the status until replaced, and show a 4 s
// warning balloon.
void MainWindow::show_cloud_error(const QString& message) {
    m_core.cloud().report_error(message);
    set_status(message, 0);
    m_tray->show_balloon(QString::fromLatin1(APP_NAME), message, 4000, QSystemTrayIcon::Warning);
}

bool MainWindow::cloud_connected() const {
    return m_core.cloud_connected();
}

bool MainWindow::upload_attachment_path(const QString& path) {
    return m_uploads->upload_attachment_path(path);
}

void MainWindow::choose_files_to_upload() {
    // The file picker opens only while connected and when a chooser prompt is set.
    if (cloud_connected() && m_prompts.choose_upload_files)
        m_uploads->take_files(m_prompts.choose_upload_files());
}

// The warning stays in the status until replaced and shows as a 5 s balloon.
void MainWindow::show_local_attachment_warning(const QString& file_name) {
    const QString text =
        QStringLiteral("%1: больше 100 МБ — добавлен локально и не отправлялся на сервер")
            .arg(file_name);
    set_status(text, 0);
    m_tray->show_balloon(QString::fromLatin1(APP_NAME), text, 5000, QSystemTrayIcon::Warning);
}

// A drag is offered only on the Attachment tab, while connected, and when it carries at least one
// local file.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (m_view->kind() == ViewKind::Attachment && cloud_connected() &&
        !AttachmentUploads::dropped_local_files(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

// A drop is refused when take_files took zero files, even on the right tab.
void MainWindow::dropEvent(QDropEvent* event) {
    if (m_view->kind() != ViewKind::Attachment || !cloud_connected() ||
        m_uploads->take_files(AttachmentUploads::dropped_local_files(event->mimeData())) == 0) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

// Timers are never cancelled: message A with 3000 ms followed at 1000 ms by message B with 0 is
// still replaced by the idle text at 3000 ms.
void MainWindow::set_status(const QString& message, int restore_after_ms) {
    m_status_text = message;
    emit status_changed(message);
    if (restore_after_ms > 0) {
        // Each message brings back the idle text on its own schedule.
        QTimer::singleShot(restore_after_ms, this, [this] {
            m_status_text = idle_status();
            emit status_changed(m_status_text);
        });
    }
}

// Clearing the shown history is handed to CloudHistory.
void MainWindow::clear_current() {
    m_cloud_history->clear_current();
}

} // namespace quillora
