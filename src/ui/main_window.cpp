#include "ui/main_window.h"

#include "clipboard/clipboard_capture.h"
#include "clipboard/clipboard_writer.h"
#include "clipboard/copy_back.h"
#include "clipboard/multi_selection.h"
#include "clipboard/rapid_copy_set.h"
#include "cloud/cloud_sync.h"
#include "cloud/downloads.h"
#include "common/save_failure_notice.h"
#include "components/copied_feedback.h"
#include "components/icon_painter.h"
#include "components/progress_widgets.h"
#include "components/styled_widgets.h"
#include "components/theme.h"
#include "config/autostart.h"
#include "config/constants.h"
#include "config/preferences.h"
#include "config/settings.h"
#include "desktop/favorite_hotkeys.h"
#include "desktop/global_hotkeys.h"
#include "desktop/hotkey_filter.h"
#include "desktop/quick_paste_download.h"
#include "desktop/smart_paste.h"
#include "desktop/text_focus.h"
#include "desktop/ui_sounds.h"
#include "dialogs/account_dialogs.h"
#include "dialogs/hotkey_editing_guard.h"
#include "dialogs/settings_dialog.h"
#include "history/history_expiry.h"
#include "history/history_store.h"
#include "history/history_view.h"
#include "history/local_files.h"
#include "platform/platform.h"
#include "ui/attachment_uploads.h"
#include "ui/cloud_history.h"
#include "ui/footer.h"
#include "ui/glass_effects.h"
#include "ui/item_list.h"
#include "ui/quick_paste_menu.h"
#include "ui/search_filters.h"
#include "ui/search_row.h"
#include "ui/selection_bar.h"
#include "ui/title_bar.h"
#include "ui/tray_controller.h"
#include "ui/view_state.h"
#include "ui/widget_helpers.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace quillora {

namespace {

const QString IDLE_STATUS = QStringLiteral("Буфер отслеживается");
const QString PAUSED_STATUS = QStringLiteral("Запись приостановлена");

constexpr int SETTINGS_SAVE_DELAY_MS = 180;
constexpr int BACKDROP_DELAY_MS = 80;
constexpr int COMPACT_WIDTH = 340;
constexpr int COMPACT_HEIGHT = 650;
constexpr int EXPANDED_WIDTH = 620;
constexpr int EXPANDED_HEIGHT = 740;

std::optional<QString> default_ask_favorite_hotkey(QWidget* parent, const QString& current,
                                                   GlobalHotkeys* hotkeys) {
    StyledDialog dialog(parent, QStringLiteral("Горячая клавиша"));
    auto* text = new QLabel(QStringLiteral("Комбинация для быстрой вставки избранного текста"),
                            dialog.panel);
    text->setObjectName(QStringLiteral("dialogText"));
    text->setWordWrap(true);
    dialog.root->addWidget(text);
    auto* editor =
        new QKeySequenceEdit(QKeySequence(current, QKeySequence::PortableText), dialog.panel);
    // One combination only: a second chord replaces the first.
    QObject::connect(editor, &QKeySequenceEdit::keySequenceChanged, editor,
                     [editor](const QKeySequence& sequence) {
                         if (sequence.count() > 1)
                             editor->setKeySequence(QKeySequence(sequence[sequence.count() - 1]));
                     });
    dialog.root->addWidget(editor);
    dialog.add_actions(QStringLiteral("Сохранить"), QStringLiteral("Отмена"));
    // The program's own combinations are let go while one is typed here.
    HotkeyEditingGuard guard(hotkeys);
    guard.watch(editor);
    editor->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QKeySequence sequence = editor->keySequence();
    return sequence.isEmpty() ? QString()
                              : QKeySequence(sequence[0]).toString(QKeySequence::PortableText);
}

bool default_confirm(QWidget* parent, const QString& title, const QString& message,
                     const QString& action) {
    StyledDialog dialog(parent, title);
    auto* text = new QLabel(message, dialog.panel);
    text->setObjectName(QStringLiteral("dialogText"));
    text->setWordWrap(true);
    dialog.root->addWidget(text);
    dialog.add_actions(action, QStringLiteral("Отмена"));
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

MainWindow::MainWindow(QApplication& app, HistoryStore& store, Settings& settings)
    : QMainWindow(nullptr), m_app(app), m_store(store), m_settings(settings) {
    m_view = new ViewState(this);
    m_view->set_expanded(settings.expanded_layout);
    m_view->set_view_mode(settings.view_mode);
    m_prompts.confirm_clear = [this](const QString& title, const QString& message) {
        return default_confirm(isVisible() ? this : nullptr, title, message,
                               QStringLiteral("Удалить"));
    };
    m_prompts.ask_favorite_hotkey = [this](const QString& current) {
        return default_ask_favorite_hotkey(isVisible() ? this : nullptr, current, m_hotkeys);
    };
    m_prompts.text_focus_test = [] { return has_text_insertion_focus(); };
    m_prompts.choose_upload_files = [this] {
        return QFileDialog::getOpenFileNames(isVisible() ? this : nullptr,
                                             QStringLiteral("Выберите файлы для загрузки"),
                                             save_folder());
    };
    m_prompts.warn = [this](const QString& title, const QString& message) {
        show_styled_information(title, message, isVisible() ? this : nullptr);
    };
    m_prompts.confirm_quit_unsaved = [this](const QString& reason) {
        return default_confirm(
            isVisible() ? this : nullptr, QStringLiteral("История не сохранена"),
            QStringLiteral("Не удалось сохранить историю: %1.\nЗаписи, сделанные после "
                           "последнего сохранения, пропадут, если выйти сейчас.")
                .arg(reason),
            QStringLiteral("Выйти"));
    };

    m_settings_save_timer = make_single_shot(SETTINGS_SAVE_DELAY_MS, "settingsSaveTimer");
    connect(m_settings_save_timer, &QTimer::timeout, &m_settings, &Settings::commit);
    m_liquid_backdrop_timer = make_single_shot(BACKDROP_DELAY_MS, "liquidBackdropTimer");
    connect(m_liquid_backdrop_timer, &QTimer::timeout, this,
            &MainWindow::update_liquid_backdrop_from_snapshot);

    setWindowTitle(QString::fromLatin1(APP_NAME));
    setWindowIcon(make_icon());
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(620, 780);

    // Feature objects first: the widgets and the first page talk to them.
    create_features();
    build_widgets();

    m_tray = new TrayController(this);
    connect(m_tray, &TrayController::show_requested, this, &MainWindow::show_and_raise);
    connect(m_tray, &TrayController::clear_requested, this, &MainWindow::clear_current);
    connect(m_tray, &TrayController::quit_requested, this, &MainWindow::quit_app);
    connect(m_tray, &TrayController::pause_toggle_requested, this, &MainWindow::set_capture_paused);
    connect(m_tray, &TrayController::ignore_next_requested, this, &MainWindow::ignore_next_copy);
    m_tray->set_capture_paused(capture_paused());
    watch_saves();
    connect_cloud();

    m_quick_paste = new QuickPasteMenu(m_store, this);
    connect(m_quick_paste, &QuickPasteMenu::paste_requested, this, &MainWindow::quick_paste_item);
    setup_hotkeys();

    m_expiry = new HistoryExpiry(m_store, m_settings, this);
    connect(m_expiry, &HistoryExpiry::expired, this, [this](int count) {
        refresh_when_visible();
        set_status(HistoryExpiry::status_text(count), 2500);
    });
    cleanup_expired();

    refresh();
}

MainWindow::~MainWindow() = default;

void MainWindow::create_features() {
    m_preferences = new Preferences();
    m_preferences->setParent(this);
    m_hotkeys = new GlobalHotkeys(this);
    m_clipboard_writer = new ClipboardWriter(QGuiApplication::clipboard(), this);
    m_capture =
        new ClipboardCapture(m_store, m_settings, *m_preferences, *m_clipboard_writer, this);
    m_status_text = idle_status();
    connect(m_capture, &ClipboardCapture::capture_paused_changed, this, [this](bool paused) {
        m_tray->set_capture_paused(paused);
        set_status(idle_status());
    });
    m_sounds = std::make_unique<UiSounds>();
    m_selection = new MultiSelection(m_store, this);
    connect(m_selection, &MultiSelection::changed, this, &MainWindow::refresh);
    m_rapid_copy = new RapidCopySet(*m_clipboard_writer, this);
    connect(m_rapid_copy, &RapidCopySet::status_message, this, &MainWindow::set_status);
    connect(m_rapid_copy, &RapidCopySet::sound_requested, this, &MainWindow::play_ui_sound);
    connect(m_rapid_copy, &RapidCopySet::animations_synced, this,
            [this](const QStringList& keys, double start) {
                for (const QString& key : keys) {
                    for (AnimatedCopyButton* button : m_item_list->copy_buttons_for(key)) {
                        if (!button->isVisible())
                            continue;
                        button->setIcon(make_action_icon(QStringLiteral("check"), 17,
                                                         QStringLiteral("#6C4CFF")));
                        button->start_copy_animation(true, start);
                    }
                }
            });
    connect(m_rapid_copy, &RapidCopySet::kind_transitions_stopped, this, [this] {
        for (const Tab& tab : m_tabs)
            if (auto* button = qobject_cast<AnimatedCopyButton*>(tab.button))
                button->stop_copy_animation();
    });
    connect(m_rapid_copy, &RapidCopySet::kind_transition_started, this,
            [this](ViewKind kind, double seconds) {
                for (const Tab& tab : m_tabs)
                    if (auto* button = qobject_cast<AnimatedCopyButton*>(tab.button);
                        button && tab.view_kind == kind)
                        button->start_copy_animation(true, monotonic_seconds(), seconds);
            });
    m_copy_back = new CopyBack(*m_clipboard_writer, *m_selection, *m_rapid_copy, this);
    connect(m_copy_back, &CopyBack::status_message, this, &MainWindow::set_status);
    connect(m_copy_back, &CopyBack::refresh_requested, this, &MainWindow::refresh);
    connect(m_copy_back, &CopyBack::sound_requested, this, &MainWindow::play_ui_sound);
    m_quick_paste_download =
        new QuickPasteDownload([] { return platform::foreground_window(); }, this);
    connect(m_copy_back, &CopyBack::downloaded_image_copied, m_quick_paste_download,
            &QuickPasteDownload::original_copied);
    connect(m_quick_paste_download, &QuickPasteDownload::status_message, this,
            &MainWindow::set_status);
    // The download follows a choice in the quick-paste menu, made while the
    // window is closed.
    connect(m_quick_paste_download, &QuickPasteDownload::status_message, this,
            [this](const QString& text) { notify(text); });
    connect(m_quick_paste_download, &QuickPasteDownload::sound_requested, this,
            &MainWindow::play_ui_sound);
    connect(m_quick_paste_download, &QuickPasteDownload::original_requested, m_copy_back,
            &CopyBack::original_for_copy_requested);
    connect(m_quick_paste_download, &QuickPasteDownload::original_requested, this,
            &MainWindow::original_for_copy_requested);
    m_rapid_copy->set_local_attachment_finder(
        [](const ClipItem& entry) { return local_attachment_path(entry).value_or(QString()); });
    m_downloads = new Downloads(m_store, this);
    m_downloads->choose_save_file = [this](const QString& title, const QString& name,
                                           const QString& filter) {
        return QFileDialog::getSaveFileName(this, title, QDir(save_folder()).filePath(name),
                                            filter);
    };
    m_downloads->choose_folder = [this](const QString& title) {
        return QFileDialog::getExistingDirectory(this, title, save_folder());
    };
    connect(m_downloads, &Downloads::status_message, this, &MainWindow::set_status);
    m_smart_paste = new SmartPaste(
        *m_clipboard_writer, SmartPaste::platform_system(*m_clipboard_writer, *m_hotkeys), this);
    connect(m_smart_paste, &SmartPaste::status_message, this, &MainWindow::set_status);
    connect(m_smart_paste, &SmartPaste::notice, this,
            [this](const QString& text) { notify(text, QSystemTrayIcon::Warning); });
    connect(m_quick_paste_download, &QuickPasteDownload::paste_requested, m_smart_paste,
            &SmartPaste::send_paste_keys_later);
    connect(m_rapid_copy, &RapidCopySet::smart_paste_prepared, m_smart_paste,
            &SmartPaste::prepare_smart_paste_sequence);
    // Any new clipboard content makes a prepared set stale.
    connect(m_capture, &ClipboardCapture::smart_paste_cancel_requested, m_smart_paste,
            &SmartPaste::cancel_smart_paste);
    connect(m_rapid_copy, &RapidCopySet::smart_paste_cancel_requested, m_smart_paste,
            &SmartPaste::cancel_smart_paste);
    connect(m_copy_back, &CopyBack::smart_paste_cancel_requested, m_smart_paste,
            &SmartPaste::cancel_smart_paste);
    connect(m_capture, &ClipboardCapture::status_message, this, &MainWindow::set_status);
    connect(m_capture, &ClipboardCapture::notice, this,
            [this](const QString& text) { notify(text); });
    connect(m_capture, &ClipboardCapture::history_captured, this, [this] {
        refresh_when_visible();
        flash_tray_copy();
    });
}

QTimer* MainWindow::make_single_shot(int msecs, const char* name) {
    auto* timer = new QTimer(this);
    timer->setObjectName(QLatin1String(name));
    timer->setSingleShot(true);
    timer->setInterval(msecs);
    return timer;
}

void MainWindow::update_tab_icon(QPushButton* tab) {
    const QString kind = tab->property("iconKind").toString();
    if (kind.isEmpty())
        return;
    tab->setIcon(make_ui_icon(kind, 18, tab_icon_color(tab->isChecked()), true));
}

void MainWindow::build_tabs(QWidget* parent) {
    struct TabInfo {
        const char* name;
        const char* label;
        const char* icon;
        ViewKind kind;
    };
    static const TabInfo infos[] = {
        {"allTab", "Все", "grid", ViewKind::All},
        {"textTab", "Текст", "text", ViewKind::Text},
        {"imageTab", "Изображения", "image", ViewKind::Image},
        {"fileTab", "Файлы", "file", ViewKind::Attachment},
        {"favoriteTab", "Избранное", "star", ViewKind::Favorite},
    };
    auto* layout = static_cast<QHBoxLayout*>(parent->layout());
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (const TabInfo& info : infos) {
        const QString label = QString::fromUtf8(info.label);
        // Tabs can run the copy animation that marks a rapid copy set spanning sections.
        auto* tab = new AnimatedCopyButton(label, parent);
        tab->setObjectName(QLatin1String(info.name));
        tab->setCheckable(true);
        tab->setProperty("tab", true);
        tab->setProperty("iconKind", QLatin1String(info.icon));
        tab->setIconSize(QSize(18, 18));
        tab->setCursor(Qt::PointingHandCursor);
        tab->setToolTip(label);
        connect(tab, &QPushButton::toggled, this, [this, tab] { update_tab_icon(tab); });
        update_tab_icon(tab);
        group->addButton(tab);
        layout->addWidget(tab);
        connect(tab, &QPushButton::clicked, this, [this, kind = info.kind] { switch_kind(kind); });
        m_tabs.append({tab, label, QLatin1String(info.icon), info.kind});
    }
    m_tabs.first().button->setChecked(true);
}

void MainWindow::build_widgets() {
    m_outer = new QWidget(this);
    m_outer->setObjectName(QStringLiteral("outer"));
    auto* outer_layout = new QVBoxLayout(m_outer);
    outer_layout->setContentsMargins(10, 10, 10, 10);
    outer_layout->setSpacing(0);

    m_shell = named_frame(m_outer, "shell");
    auto* shell_layout = new QVBoxLayout(m_shell);
    shell_layout->setContentsMargins(0, 0, 0, 0);
    shell_layout->setSpacing(0);
    outer_layout->addWidget(m_shell);

    m_liquid_backdrop = new FrostedBackdrop(m_shell);
    m_liquid_backdrop->hide();
    m_liquid_backdrop->lower();

    m_shell_glow = new QGraphicsDropShadowEffect(m_shell);
    m_shell_glow->setBlurRadius(18);
    m_shell_glow->setOffset(0, 0);
    m_shell_glow->setColor(QColor(117, 87, 237, 70));
    m_shell->setGraphicsEffect(m_shell_glow);

    m_title_bar = new TitleBar(m_shell);
    m_title_bar->set_expanded_available(true);
    connect(m_title_bar, &TitleBar::close_clicked, this, &QWidget::hide);
    connect(m_title_bar, &TitleBar::expanded_toggled, this, &MainWindow::toggle_expanded_layout);
    connect(m_title_bar, &TitleBar::pin_toggled, this, &MainWindow::set_always_on_top);
    connect(m_title_bar, &TitleBar::settings_clicked, this, &MainWindow::show_settings);
    shell_layout->addWidget(m_title_bar);

    m_toolbar = named_frame(m_shell, "toolbar");
    m_toolbar->setFixedHeight(48);
    auto* toolbar_layout = new QHBoxLayout(m_toolbar);
    toolbar_layout->setContentsMargins(12, 0, 12, 0);
    toolbar_layout->setSpacing(2);
    build_tabs(m_toolbar);
    shell_layout->addWidget(m_toolbar);

    m_search_row = new SearchRow(m_shell);
    m_search_row->set_view_mode(m_view->view_mode());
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
    m_file_transfer_row->hide();
    shell_layout->addWidget(m_file_transfer_row);

    m_selection_bar = new SelectionBar(m_shell);
    connect(m_selection_bar->cancel_button, &QPushButton::clicked, this,
            &MainWindow::clear_selection);
    connect(m_selection_bar->copy_button, &QPushButton::clicked, this,
            [this] { m_copy_back->copy_selected_items(); });
    connect(m_copy_back, &CopyBack::selection_copy_started, m_selection_bar,
            [this] { show_button_copied_feedback(m_selection_bar->copy_button); });
    connect(m_selection_bar->download_button, &QPushButton::clicked, this,
            &MainWindow::download_selected_images);
    shell_layout->addWidget(m_selection_bar);

    // List area.
    m_scroll_wrap = named_frame(m_shell, "scrollWrap");
    auto* wrap_layout = new QVBoxLayout(m_scroll_wrap);
    wrap_layout->setContentsMargins(3, 0, 4, 4);
    wrap_layout->setSpacing(0);
    m_scroll = new QScrollArea(m_scroll_wrap);
    m_scroll->setObjectName(QStringLiteral("historyScroll"));
    m_scroll->viewport()->setObjectName(QStringLiteral("historyViewport"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->verticalScrollBar()->setSingleStep(28);
    m_scroll->verticalScrollBar()->setPageStep(220);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("content"));
    m_scroll->setWidget(content);
    m_scroll_fades.append(new ScrollTopFade(m_scroll->viewport()));
    m_scroll_fades.last()->hide();
    wrap_layout->addWidget(m_scroll);
    shell_layout->addWidget(m_scroll_wrap, 1);

    m_footer = new Footer(m_shell);
    shell_layout->addWidget(m_footer);

    m_item_list =
        new ItemList(m_store, m_settings, *m_view, *m_selection, *m_scroll, *m_footer, this);
    connect(m_item_list, &ItemList::refresh_requested, this, &MainWindow::refresh);
    connect(m_item_list, &ItemList::counts_changed, this, &MainWindow::update_tabs);
    connect(m_item_list, &ItemList::copy_requested, this, &MainWindow::queue_rapid_copy_item);
    connect(m_item_list, &ItemList::delete_requested, this, &MainWindow::delete_item);
    connect(m_item_list, &ItemList::download_requested, this,
            &MainWindow::download_image_from_menu);
    connect(m_item_list, &ItemList::reveal_requested, this,
            &MainWindow::show_attachment_in_explorer);
    connect(m_item_list, &ItemList::multi_select_requested, this, &MainWindow::start_multi_select);
    connect(m_item_list, &ItemList::selection_requested, this, &MainWindow::toggle_item_selection);
    connect(m_item_list, &ItemList::favorite_requested, this, &MainWindow::set_favorite);
    connect(m_item_list, &ItemList::hotkey_requested, this, &MainWindow::assign_favorite_hotkey);

    m_filters = new SearchFilters(*m_search_row, *m_view, *m_item_list, this);
    m_filters->populate_combos();
    connect(m_filters, &SearchFilters::refresh_requested, this, &MainWindow::refresh);
    // A filter can move the view to another tab.
    connect(m_view, &ViewState::kind_changed, this, [this](ViewKind kind) {
        for (const Tab& tab : m_tabs)
            if (tab.view_kind == kind && !tab.button->isChecked())
                tab.button->setChecked(true);
        update_search_visibility();
    });

    setCentralWidget(m_outer);
    m_liquid_backdrop->lower();

    m_glass_inner_glow = new GlassInnerGlow(this);
    m_glass_inner_glow->setGeometry(rect());
    m_glass_inner_glow->hide();

    setAcceptDrops(true);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::hide);

    apply_expanded_layout_state(false);
}

// --- Layout and placement.

void MainWindow::toggle_expanded_layout() {
    m_view->set_expanded(!m_view->expanded());
    apply_expanded_layout_state(true);
}

void MainWindow::apply_expanded_layout_state(bool save) {
    const bool expanded = m_view->expanded();
    m_title_bar->set_expanded_state(expanded);
    m_title_bar->set_compact(!expanded);
    m_search_row->filter_button->setToolTip(m_view->kind() == ViewKind::Image
                                                ? QStringLiteral("Фильтр изображений")
                                                : QStringLiteral("Фильтры"));
    m_search_row->set_expanded(expanded);
    m_file_transfer_row->layout()->setContentsMargins(expanded ? 16 : 8, 3, expanded ? 16 : 8, 8);

    const bool animate = save && isVisible();
    if (expanded)
        apply_target_geometry(EXPANDED_WIDTH, EXPANDED_HEIGHT, animate);
    else
        apply_target_geometry(COMPACT_WIDTH, COMPACT_HEIGHT, animate);

    if (save && m_settings.expanded_layout != expanded) {
        m_settings.expanded_layout = expanded;
        schedule_settings_save();
    }
    refresh();
}

QRect MainWindow::bottom_right_in(const QRect& available, int width, int height) {
    return QRect(available.right() - width + 1, available.bottom() - height + 1, width, height);
}

QRect MainWindow::bottom_right_geometry(int width, int height) const {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, width, height);
    return bottom_right_in(available, width, height);
}

void MainWindow::apply_target_geometry(int width, int height, bool animate) {
    const QRect target = bottom_right_geometry(width, height);
    if (m_geometry_animation) {
        // Stopped, not finished: its completion step must not run.
        m_geometry_animation->disconnect(this);
        m_geometry_animation->stop();
        m_geometry_animation->deleteLater();
        m_geometry_animation = nullptr;
    }
    if (!animate) {
        setFixedSize(width, height);
        setGeometry(target);
        return;
    }
    const QRect start = geometry();
    setMinimumSize(std::min(start.width(), width), std::min(start.height(), height));
    setMaximumSize(std::max(start.width(), width), std::max(start.height(), height));
    auto* animation = new QPropertyAnimation(this, "geometry", this);
    animation->setObjectName(QStringLiteral("geometryAnimation"));
    animation->setDuration(140);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(start);
    animation->setEndValue(target);
    connect(animation, &QPropertyAnimation::finished, this,
            [this, animation, width, height, target] {
                if (m_geometry_animation == animation)
                    m_geometry_animation = nullptr;
                animation->deleteLater();
                finish_geometry_animation(width, height, target);
            });
    m_geometry_animation = animation;
    animation->start();
}

void MainWindow::finish_geometry_animation(int width, int height, const QRect& target) {
    setFixedSize(width, height);
    setGeometry(target);
    updateGeometry();
    QTimer::singleShot(0, this, &MainWindow::refresh);
}

void MainWindow::snap_to_bottom_right() {
    const QRect target = bottom_right_geometry(width(), height());
    move(target.topLeft());
}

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
    snap_to_bottom_right();
    if (m_settings.theme == Theme::Glass && !isVisible())
        prepare_liquid_backdrop();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    activateWindow();
    raise();
}

void MainWindow::quit_app() {
    // Entries that only live in memory get one more try; leaving without
    // them is the user's call.
    if (m_store.has_unsaved_changes()) {
        m_store.commit();
        if (m_store.has_unsaved_changes() && m_prompts.confirm_quit_unsaved &&
            !m_prompts.confirm_quit_unsaved(m_store.last_save_error()))
            return;
    }
    m_really_quit = true;
    if (m_settings_save_timer->isActive() || m_settings.has_unsaved_changes()) {
        m_settings_save_timer->stop();
        m_settings.commit();
    }
    m_hotkeys->release_all();
    m_tray->hide();
    m_app.quit();
}

void MainWindow::flash_tray_copy() {
    m_tray->flash_tray_copy();
}

bool MainWindow::capture_paused() const {
    return m_capture->capture_paused();
}

void MainWindow::set_capture_paused(bool paused) {
    m_capture->set_capture_paused(paused);
}

void MainWindow::ignore_next_copy() {
    m_capture->ignore_next_copy();
}

QString MainWindow::idle_status() const {
    return capture_paused() ? PAUSED_STATUS : IDLE_STATUS;
}

bool MainWindow::quick_paste_waiting_for_original() const {
    return m_quick_paste_download->waiting();
}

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

QString MainWindow::tab_icon_color(bool checked) const {
    return quillora::tab_icon_color(m_settings.theme, checked);
}

void MainWindow::apply_theme_effects() {
    const bool glass = m_settings.theme == Theme::Glass;
    m_outer->layout()->setContentsMargins(glass ? 0 : 10, glass ? 0 : 10, glass ? 0 : 10,
                                          glass ? 0 : 10);
    clearMask();
    set_windows_acrylic(this, false);
    set_windows_glass_region(this, false);

    m_liquid_backdrop->setVisible(glass);
    m_liquid_backdrop->setGeometry(m_shell->rect());
    m_liquid_backdrop->lower();

    for (ScrollTopFade* fade : m_scroll_fades) {
        fade->setVisible(glass);
        if (glass)
            fade->sync_geometry();
    }

    m_glass_inner_glow->setVisible(glass);
    m_glass_inner_glow->setGeometry(rect());
    if (glass)
        m_glass_inner_glow->raise();

    for (const Tab& tab : m_tabs)
        update_tab_icon(tab.button);
    m_transfer_progress_card->theme = m_settings.theme;
    m_transfer_progress_card->update();

    m_shell_glow->setEnabled(!glass);
    m_shell_glow->setBlurRadius(glass ? 28 : 18);
    m_shell_glow->setOffset(0, glass ? 4 : 0);
    m_shell_glow->setColor(glass ? QColor(58, 91, 112, 62) : QColor(117, 87, 237, 70));
    update();
}

void MainWindow::prepare_liquid_backdrop() {
    QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QPixmap grab = screen->grabWindow(0);
    if (grab.isNull())
        return;
    m_screen_snapshot = grab;
    m_screen_geometry = screen->geometry();
    update_liquid_backdrop_from_snapshot();
}

void MainWindow::update_liquid_backdrop_from_snapshot() {
    if (!m_liquid_backdrop || m_screen_snapshot.isNull() || m_screen_geometry.isEmpty())
        return;
    const QPixmap cut = blurred_backdrop_cut(m_screen_snapshot, m_screen_geometry, geometry());
    if (cut.isNull())
        return;
    m_liquid_backdrop->setGeometry(m_shell->rect());
    m_liquid_backdrop->set_backdrop(cut);
    m_liquid_backdrop->lower();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_refresh_on_show)
        refresh();
    QTimer::singleShot(0, this, &MainWindow::apply_theme_effects);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    const bool glass = m_settings.theme == Theme::Glass;
    if (m_liquid_backdrop) {
        m_liquid_backdrop->setGeometry(m_shell->rect());
        if (glass)
            m_liquid_backdrop_timer->start();
    }
    if (m_glass_inner_glow) {
        m_glass_inner_glow->setGeometry(rect());
        if (glass)
            m_glass_inner_glow->raise();
    }
}

// --- View state.

void MainWindow::schedule_settings_save() {
    m_settings_save_timer->start(SETTINGS_SAVE_DELAY_MS);
}

void MainWindow::switch_kind(ViewKind kind) {
    m_item_list->cancel_page_transition();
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
    m_view->set_kind(kind);
    m_view->set_content_filter(ContentFilter::All);
    m_filters->set_filter_active(false);
    update_search_visibility();
    refresh();
    m_rapid_copy->start_kind_transition_animation(kind);
}

void MainWindow::set_view_mode(ViewMode mode) {
    if (mode == m_view->view_mode())
        return;
    m_view->set_view_mode(mode);
    m_settings.view_mode = mode;
    schedule_settings_save();
    m_search_row->set_view_mode(mode);
    refresh();
}

void MainWindow::refresh_when_visible() {
    if (isVisible())
        refresh();
    else
        m_refresh_on_show = true;
}

void MainWindow::refresh() {
    m_refresh_on_show = false;
    m_selection->drop_missing_keys();
    update_selection_bar();
    m_item_list->refresh();
    emit refresh_requested();
}

void MainWindow::update_tabs(const HistoryCounts& counts) {
    for (const Tab& tab : m_tabs) {
        tab.button->setText(m_view->expanded() ? tab.label : QString());
        switch (tab.view_kind) {
        case ViewKind::All:
            tab.button->setToolTip(all_tab_tooltip(counts));
            break;
        case ViewKind::Text:
            tab.button->setToolTip(text_tab_tooltip(counts));
            break;
        case ViewKind::Image:
            tab.button->setToolTip(image_tab_tooltip(counts));
            break;
        case ViewKind::Attachment:
            tab.button->setToolTip(file_tab_tooltip(counts));
            break;
        case ViewKind::Favorite:
            break;
        }
    }
}

void MainWindow::show_filter_menu() {
    m_filters->show_filter_menu();
}

void MainWindow::update_search_visibility() {
    const bool files = m_view->kind() == ViewKind::Attachment;
    m_file_transfer_row->setVisible(files && m_transfer_progress_card &&
                                    !m_transfer_progress_card->isHidden());
    m_search_row->upload_button->setVisible(files && cloud_connected());
}

// --- Card requests.

void MainWindow::queue_rapid_copy_item(const ClipItemPtr& item) {
    if (item)
        m_rapid_copy->queue_rapid_copy_item(item);
}

void MainWindow::play_ui_sound(const QString& kind) {
    m_sounds->play_ui_sound(kind, m_settings.sounds_enabled);
}

void MainWindow::delete_item(const ClipItemPtr& item) {
    m_cloud_history->delete_item(item);
}

// The Downloads folder where there is one, else the home folder.
QString MainWindow::save_folder() {
    const QString downloads_folder =
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return QFileInfo(downloads_folder).isDir() ? downloads_folder : QDir::homePath();
}

void MainWindow::download_image_from_menu(const ClipItemPtr& item) {
    if (!item)
        return;
    if (item->is_attachment()) {
        m_downloads->download_attachments({item});
        return;
    }
    // A selected picture brings the other selected pictures along.
    std::vector<ClipItemPtr> images;
    if (m_selection->is_selected(*item))
        for (const ClipItemPtr& entry : m_selection->selected_items())
            if (entry->is_image())
                images.push_back(entry);
    if (images.size() > 1)
        m_downloads->download_images(images);
    else
        m_downloads->download_images({item});
}

void MainWindow::download_selected_images() {
    const std::vector<ClipItemPtr> selected = m_selection->selected_items();
    m_downloads->download_images(selected);
    m_downloads->download_attachments(selected);
}

void MainWindow::show_attachment_in_explorer(const ClipItemPtr& item) {
    if (!item || !item->is_attachment())
        return;
    const std::optional<QString> path = local_attachment_path(*item);
    if (!path) {
        set_status(QStringLiteral("Локальный файл больше недоступен"), 0);
        return;
    }
    const QFileInfo file(*path);
    // Without a file manager that can point at the file, open its folder.
    if (!platform::reveal_in_file_manager(file.absoluteFilePath().toStdString()))
        QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath()));
}

void MainWindow::copy_downloaded_attachment(const QString& downloaded_path,
                                            const QString& file_name,
                                            const QString& original_name) {
    const QString path =
        m_downloads->store_attachment_for_copy(downloaded_path, file_name, original_name);
    if (path.isEmpty())
        return;
    if (m_rapid_copy->awaits_attachment(file_name))
        m_rapid_copy->attachment_arrived(file_name, path);
    else
        m_copy_back->set_mixed_clipboard({path});
}

void MainWindow::start_multi_select(const ClipItemPtr& item) {
    if (item)
        m_selection->start_multi_select(item);
}

void MainWindow::toggle_item_selection(const ClipItemPtr& item, bool selected) {
    if (item)
        m_selection->toggle_item_selection(item, selected);
}

void MainWindow::clear_selection() {
    m_selection->clear_selection();
}

void MainWindow::update_selection_bar() {
    m_selection_bar->show_state(m_selection->bar_state(m_view->expanded()));
}

void MainWindow::set_favorite(const ClipItemPtr& item, bool favorite) {
    m_cloud_history->set_favorite(item, favorite);
}

void MainWindow::assign_favorite_hotkey(const ClipItemPtr& item) {
    if (!item || !m_prompts.ask_favorite_hotkey)
        return;
    const std::optional<QString> sequence = m_prompts.ask_favorite_hotkey(item->favorite_hotkey);
    // A favourite loses its combination only by leaving the favourites.
    if (!sequence || sequence->isEmpty())
        return;
    const WindowHotkeys window{m_settings.hotkey, m_settings.menu_hotkey,
                               m_settings.expanded_hotkey};
    if (const std::optional<QString> conflict =
            hotkey_conflict(*sequence, used_hotkeys(window, m_store.items(), item.get()))) {
        if (m_prompts.warn)
            m_prompts.warn(QStringLiteral("Комбинация недоступна"), *conflict);
        return;
    }
    if (!m_store.set_favorite_hotkey(item, *sequence))
        return;
    m_cloud_history->send_favorite_hotkey(item);
    setup_favorite_hotkeys();
    refresh();
}

// --- Hotkeys.

void MainWindow::setup_hotkeys() {
    m_hotkey_filter = new HotkeyFilter(this);
    m_app.installNativeEventFilter(m_hotkey_filter);
    connect(m_hotkey_filter, &HotkeyFilter::hotkey_pressed, this, &MainWindow::handle_hotkey);
    m_hotkeys->register_window_hotkeys(
        {m_settings.hotkey, m_settings.menu_hotkey, m_settings.expanded_hotkey});
    tell_set_aside(m_hotkeys->set_aside());
    connect(m_hotkeys, &GlobalHotkeys::bindings_lost, this, [this](const QStringList& sequences) {
        const QString text =
            QStringLiteral("Комбинацию заняла другая программа, она больше не работает: %1")
                .arg(sequences.join(QStringLiteral(", ")));
        set_status(text, 0);
        notify(text, QSystemTrayIcon::Warning);
    });
    // Through the owner at the time of each call, so that a replaced system
    // (tests) applies to the favourites too.
    m_favorite_hotkeys = std::make_unique<FavoriteHotkeys>(
        [this](const QString& sequence, int id) {
            return m_hotkeys->register_hotkey(sequence, id);
        },
        [this](int id) { m_hotkeys->unregister_hotkey(id); });
    setup_favorite_hotkeys();
}

void MainWindow::setup_favorite_hotkeys() {
    if (!m_favorite_hotkeys)
        return;
    m_favorite_hotkeys->setup_favorite_hotkeys(m_store.items());
    tell_set_aside(m_favorite_hotkeys->set_aside());
}

void MainWindow::tell_set_aside(const QStringList& reasons) {
    QStringList fresh;
    for (const QString& reason : reasons)
        if (!m_told_set_aside.contains(reason)) {
            m_told_set_aside.insert(reason);
            fresh << reason;
        }
    if (fresh.isEmpty())
        return;
    const QString text = QStringLiteral("Комбинация не назначена: ") + fresh.join(QLatin1Char(' '));
    set_status(text, 0);
    notify(text, QSystemTrayIcon::Warning);
}

void MainWindow::notify(const QString& text, QSystemTrayIcon::MessageIcon icon) {
    m_tray->show_notice(text, icon);
    m_footer->show_notice(text);
}

void MainWindow::handle_hotkey(int hotkey_id) {
    switch (static_cast<HotkeyId>(hotkey_id)) {
    case HotkeyId::Window:
        toggle_window();
        return;
    case HotkeyId::QuickPasteMenu:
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
    case HotkeyId::SmartPaste:
        m_smart_paste->perform_smart_paste();
        return;
    case HotkeyId::FirstFavorite:
        break;
    }
    // The text is read now: an entry edited since the binding pastes its new text.
    if (const ClipItemPtr entry =
            m_favorite_hotkeys ? m_favorite_hotkeys->entry_for(hotkey_id) : nullptr)
        m_smart_paste->paste_text(entry->content);
}

void MainWindow::toggle_window() {
    if (isVisible() && !isMinimized())
        hide();
    else
        show_and_raise();
}

void MainWindow::show_quick_paste_menu() {
    m_quick_paste_download->remember_target();
    m_quick_paste->show_quick_paste_menu();
}

void MainWindow::quick_paste_item(const ClipItemPtr& item) {
    if (!item)
        return;
    play_ui_sound(QStringLiteral("copy"));
    if (item->is_text())
        m_smart_paste->paste_text(item->content);
    else
        quick_paste_image(item);
}

void MainWindow::quick_paste_image(const ClipItemPtr& item) {
    if (!item)
        return;
    if (item->is_thumbnail && !item->remote_file_name.isEmpty()) {
        m_quick_paste_download->start(item->remote_file_name);
        return;
    }
    m_smart_paste->paste_image_file(item->content);
}

// --- Settings and the cloud account.

void MainWindow::show_settings() {
    SettingsDialog::Host host;
    host.apply_theme = [this](Theme theme) { apply_theme(theme); };
    host.hotkeys = m_hotkeys;
    // Switching sounds on lets the user hear them before saving.
    host.play_sound = [this](const QString& kind) { m_sounds->play_ui_sound(kind, true); };
    host.stored_limits = [this] { return m_cloud_history->cloud_limits().toVariantMap(); };
    host.copy_secret = [this](const QString& text) { m_clipboard_writer->write_secret_text(text); };
    host.after_save = [this] {
        cleanup_expired();
        refresh();
    };
    host.change_password = [this] { show_change_password_dialog(); };
    host.reset_password = [this] { show_password_reset_dialog(); };
    host.rename_connected_device = [this](const QString& id, const QString& name) {
        rename_connected_device(id, name);
    };
    host.warn = [this](const QString& title, const QString& message) {
        show_styled_information(title, message, isVisible() ? this : nullptr);
    };
    host.autostart_enabled = [] { return is_autostart_enabled(); };
    host.set_autostart = [](bool enabled) { set_autostart(enabled); };
    host.preferences = m_preferences;
    host.set_capture_paused = [this](bool paused) { set_capture_paused(paused); };
    host.favorite_hotkeys = [this] { return favorite_used_hotkeys(m_store.items()); };
    SettingsDialog dialog(isVisible() ? this : nullptr, m_settings, m_store, m_cloud,
                          std::move(host));
    dialog.exec();
}

void MainWindow::apply_theme(Theme theme) {
    m_app.setStyleSheet(app_style(theme));
    apply_theme_effects();
}

void MainWindow::watch_saves() {
    m_save_notice = new SaveFailureNotice(this);
    connect(m_save_notice, &SaveFailureNotice::status_message, this, &MainWindow::set_status);
    connect(m_save_notice, &SaveFailureNotice::balloon_requested, this,
            [this](const QString& title, const QString& text) {
                m_tray->show_balloon(title, text, 6000, QSystemTrayIcon::Warning);
            });
    connect(&m_store, &HistoryStore::save_failed, m_save_notice,
            [this](const QString& reason) { m_save_notice->failed(SavedFile::History, reason); });
    connect(&m_store, &HistoryStore::save_recovered, m_save_notice,
            [this] { m_save_notice->recovered(SavedFile::History); });
    connect(&m_settings, &Settings::save_failed, this, [this](const QString& reason) {
        m_save_notice->failed(SavedFile::Settings, reason);
        // Tried again by itself; a change in the meantime saves sooner.
        if (!m_settings_save_timer->isActive())
            m_settings_save_timer->start(HistoryStore::SAVE_RETRY_MS);
    });
    connect(&m_settings, &Settings::save_recovered, m_save_notice,
            [this] { m_save_notice->recovered(SavedFile::Settings); });
    m_preferences_retry_timer = make_single_shot(HistoryStore::SAVE_RETRY_MS, "preferencesRetry");
    connect(m_preferences_retry_timer, &QTimer::timeout, m_preferences, &Preferences::commit);
    connect(m_preferences, &Preferences::save_failed, this, [this](const QString& reason) {
        m_save_notice->failed(SavedFile::Preferences, reason);
        if (!m_preferences_retry_timer->isActive())
            m_preferences_retry_timer->start();
    });
    connect(m_preferences, &Preferences::save_recovered, m_save_notice,
            [this] { m_save_notice->recovered(SavedFile::Preferences); });
    // Failures from before the window existed (loading, the first save).
    if (m_store.has_unsaved_changes())
        m_save_notice->failed(SavedFile::History, m_store.last_save_error());
    if (m_settings.has_unsaved_changes()) {
        m_save_notice->failed(SavedFile::Settings, m_settings.last_save_error());
        m_settings_save_timer->start(HistoryStore::SAVE_RETRY_MS);
    }
}

void MainWindow::connect_cloud() {
    m_cloud = new CloudSync(m_settings, this);
    connect(m_cloud, &CloudSync::outbox_save_failed, m_save_notice,
            [this](const QString& reason) { m_save_notice->failed(SavedFile::Outbox, reason); });
    connect(m_cloud, &CloudSync::outbox_saved, m_save_notice,
            [this] { m_save_notice->recovered(SavedFile::Outbox); });
    m_uploads = new AttachmentUploads(m_store, m_settings, this);
    m_uploads->item_list = m_item_list;
    m_uploads->progress_card = m_transfer_progress_card;
    m_uploads->set_tools_row_visible = [this](bool visible) {
        m_file_transfer_row->setVisible(visible && m_view->kind() == ViewKind::Attachment);
    };
    m_item_list->transfer_state_for = [this](const QString& key) {
        return m_uploads->transfer_state(key);
    };
    connect(m_uploads, &AttachmentUploads::refresh_requested, this, &MainWindow::refresh);
    connect(m_uploads, &AttachmentUploads::local_only, this,
            &MainWindow::show_local_attachment_warning);
    connect(m_uploads, &AttachmentUploads::sound_requested, this, &MainWindow::play_ui_sound);
    connect(m_cloud, &CloudSync::attachment_upload_progress, m_uploads,
            &AttachmentUploads::show_attachment_upload_progress);
    connect(m_cloud, &CloudSync::attachment_upload_finished, m_uploads,
            &AttachmentUploads::finish_attachment_upload);
    connect(m_cloud, &CloudSync::attachment_download_progress, m_uploads,
            &AttachmentUploads::show_attachment_download_progress);
    connect(m_cloud, &CloudSync::attachment_download_finished, m_uploads,
            &AttachmentUploads::finish_attachment_download);
    connect_cloud_history();
    m_capture->set_cloud_connected([this] { return cloud_connected(); });
    connect(m_capture, &ClipboardCapture::upload_attachment_path, this,
            &MainWindow::upload_attachment_path);
    m_uploads->send_attachment = [this](const QString& path, const QString& name) {
        m_cloud->send_attachment(path, true, QString(), name);
    };
    // New entries of this device go to the account (nothing is sent while
    // no account is signed in).
    connect(m_capture, &ClipboardCapture::send_text, this,
            [this](const QString& text, const QString& html, bool has_html) {
                m_cloud->send_text(text, has_html ? html : QString());
            });
    connect(m_capture, &ClipboardCapture::send_file, this,
            [this](const QString& path, const QString& original_name, const QString& category) {
                m_cloud->send_file(path, true, QString(), original_name, category);
            });
    connect(m_cloud, &CloudSync::operation_error, this, &MainWindow::show_cloud_error);
    connect(m_cloud, &CloudSync::export_ready, this, &MainWindow::save_export);
    // Full files fetched for the features that asked for them.
    connect(m_cloud, &CloudSync::copy_file_received, m_copy_back, &CopyBack::copy_downloaded_image);
    connect(m_cloud, &CloudSync::copy_file_failed, m_quick_paste_download,
            &QuickPasteDownload::original_failed);
    connect(m_cloud, &CloudSync::multi_copy_file_received, m_copy_back,
            &CopyBack::multi_copy_downloaded_image);
    connect(m_cloud, &CloudSync::save_file_received, m_downloads,
            &Downloads::save_downloaded_image);
    connect(m_cloud, &CloudSync::save_attachment_received, m_downloads,
            &Downloads::save_downloaded_attachment);
    connect(m_cloud, &CloudSync::copy_attachment_received, this,
            &MainWindow::copy_downloaded_attachment);
    connect(m_copy_back, &CopyBack::original_requested, m_cloud,
            &CloudSync::download_original_for_multi_copy);
    connect(m_rapid_copy, &RapidCopySet::original_requested, m_cloud,
            &CloudSync::download_original_for_multi_copy);
    connect(m_rapid_copy, &RapidCopySet::attachment_requested, this,
            [this](const QString& file_name) {
                QString name;
                for (const ClipItemPtr& entry : m_store.items())
                    if (entry->is_attachment() && entry->remote_file_name == file_name)
                        name = entry->original_name;
                m_cloud->download_attachment_for_copy(file_name, name);
            });
    connect(m_downloads, &Downloads::original_for_save_requested, m_cloud,
            &CloudSync::download_original_for_save);
    connect(m_downloads, &Downloads::attachment_for_save_requested, m_cloud,
            &CloudSync::download_attachment_for_save);
    connect(this, &MainWindow::original_for_copy_requested, m_cloud,
            &CloudSync::download_original_for_copy);
}

void MainWindow::connect_cloud_history() {
    m_cloud_history = new CloudHistory(m_store, m_settings, *m_cloud, *m_view, *m_item_list,
                                       *m_clipboard_writer, *m_footer, this);
    CloudHistory* history = m_cloud_history;
    history->confirm_clear = [this](const QString& title, const QString& message) {
        return m_prompts.confirm_clear && m_prompts.confirm_clear(title, message);
    };
    connect(history, &CloudHistory::refresh_requested, this, &MainWindow::refresh);
    connect(history, &CloudHistory::status_message, this, &MainWindow::set_status);
    connect(history, &CloudHistory::sound_requested, this, &MainWindow::play_ui_sound);
    connect(history, &CloudHistory::tray_flash_requested, this, &MainWindow::flash_tray_copy);
    connect(history, &CloudHistory::favorite_hotkeys_changed, this,
            &MainWindow::setup_favorite_hotkeys);
    connect(history, &CloudHistory::search_row_update_requested, this,
            &MainWindow::update_search_visibility);
    connect(history, &CloudHistory::filter_shown_active, m_filters,
            &SearchFilters::set_filter_active);
    connect(m_item_list, &ItemList::prefetch_nearby_cloud_page, history,
            &CloudHistory::prefetch_nearby_cloud_page);
    connect(m_footer->refresh_button, &QPushButton::clicked, history,
            &CloudHistory::refresh_from_cloud);

    connect(m_cloud, &CloudSync::limits_received, history, &CloudHistory::apply_cloud_limits);
    connect(m_cloud, &CloudSync::status_changed, history, &CloudHistory::update_cloud_status);
    connect(m_cloud, &CloudSync::history_received, history, &CloudHistory::merge_cloud_history);
    connect(m_cloud, &CloudSync::history_page_finished, history,
            &CloudHistory::on_history_page_finished);
    connect(m_cloud, &CloudSync::text_received, history, &CloudHistory::receive_shared_text);
    connect(m_cloud, &CloudSync::file_received, history, &CloudHistory::receive_shared_file);
    connect(m_cloud, &CloudSync::thumbnail_received, history, &CloudHistory::receive_thumbnail);
    connect(m_cloud, &CloudSync::attachment_received, history,
            &CloudHistory::receive_attachment_event);
    connect(m_cloud, &CloudSync::clip_deleted, history, &CloudHistory::on_cloud_clip_deleted);
    connect(m_cloud, &CloudSync::clips_deleted, history, &CloudHistory::on_cloud_clips_deleted);
    connect(m_cloud, &CloudSync::favorite_result, history, &CloudHistory::on_favorite_result);
    connect(m_cloud, &CloudSync::favorite_updated, history, &CloudHistory::on_favorite_updated);
    connect(m_cloud, &CloudSync::text_sent, history, &CloudHistory::on_text_sent);
    m_cloud->fetch_limits();
}

void MainWindow::show_cloud_error(const QString& message) {
    m_cloud->report_error(message);
    set_status(message, 0);
    m_tray->show_balloon(QString::fromLatin1(APP_NAME), message, 4000, QSystemTrayIcon::Warning);
}

void MainWindow::save_export(const QString& downloaded_path) {
    const QString path = QFileDialog::getSaveFileName(
        isVisible() ? this : nullptr, QStringLiteral("Сохранить историю"),
        QDir(save_folder()).filePath(QStringLiteral("quillora-export.zip")),
        QStringLiteral("ZIP (*.zip)"));
    if (path.isEmpty() || !move_file_into_place(downloaded_path, path)) {
        QFile::remove(downloaded_path);
        if (!path.isEmpty())
            set_status(QStringLiteral("Не удалось сохранить файл"), 0);
    }
}

void MainWindow::show_change_password_dialog() {
    ChangePasswordDialog dialog(isVisible() ? this : nullptr,
                                [this](const QString& current, const QString& fresh) {
                                    m_cloud->change_password(current, fresh);
                                });
    connect(m_cloud, &CloudSync::password_result, &dialog,
            &ChangePasswordDialog::on_password_result);
    dialog.exec();
}

void MainWindow::show_password_reset_dialog() {
    PasswordResetDialog dialog(
        isVisible() ? this : nullptr, m_settings.cloud_email,
        [this](const QString& email) { m_cloud->request_password_reset(email); },
        [this](const QString& email, const QString& code, const QString& password) {
            m_cloud->confirm_password_reset(email, code, password);
        });
    connect(m_cloud, &CloudSync::password_result, &dialog,
            &PasswordResetDialog::on_password_result);
    dialog.exec();
}

void MainWindow::rename_connected_device(const QString& device_id, const QString& name) {
    const QString fresh = device_rename_text(name);
    if (fresh.isEmpty()) {
        set_status(QStringLiteral("Введите название устройства"), 0);
        return;
    }
    if (!device_id.isEmpty() && device_id == m_cloud->device_id()) {
        m_store.rename_own_device(m_settings.device_name, Settings::default_device_name(), fresh);
        m_settings.device_name = fresh;
        m_settings.commit();
        refresh();
    }
    m_cloud->rename_device(device_id, fresh);
    set_status(QStringLiteral("Устройство переименовано: %1").arg(fresh), 0);
    QTimer::singleShot(500, m_cloud, &CloudSync::fetch_devices);
}

bool MainWindow::cloud_connected() const {
    return !m_cloud_history->cloud_limits().isEmpty() && !m_settings.cloud_token.isEmpty();
}

bool MainWindow::upload_attachment_path(const QString& path) {
    return m_uploads->upload_attachment_path(path);
}

void MainWindow::choose_files_to_upload() {
    if (!cloud_connected() || !m_prompts.choose_upload_files)
        return;
    int taken = 0;
    for (const QString& path : m_prompts.choose_upload_files())
        taken += upload_attachment_path(path) ? 1 : 0;
    if (taken > 0) {
        set_status(QStringLiteral("Файлов добавлено: %1").arg(taken), 0);
        refresh();
    }
}

void MainWindow::show_local_attachment_warning(const QString& file_name) {
    const QString text =
        QStringLiteral("%1: больше 100 МБ — добавлен локально и не отправлялся на сервер")
            .arg(file_name);
    set_status(text, 0);
    m_tray->show_balloon(QString::fromLatin1(APP_NAME), text, 5000, QSystemTrayIcon::Warning);
}

namespace {

QStringList dropped_local_files(const QMimeData* mime) {
    QStringList files;
    if (!mime)
        return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files << url.toLocalFile();
    return files;
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (m_view->kind() == ViewKind::Attachment && cloud_connected() &&
        !dropped_local_files(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (m_view->kind() != ViewKind::Attachment || !cloud_connected()) {
        event->ignore();
        return;
    }
    int taken = 0;
    for (const QString& path : dropped_local_files(event->mimeData()))
        taken += upload_attachment_path(path) ? 1 : 0;
    if (taken == 0) {
        event->ignore();
        return;
    }
    set_status(QStringLiteral("Файлов добавлено: %1").arg(taken), 0);
    refresh();
    event->acceptProposedAction();
}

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

void MainWindow::cleanup_expired() {
    m_expiry->cleanup_expired();
}

QString MainWindow::clear_label(ViewKind kind, ContentFilter content_filter) {
    return CloudHistory::clear_label(kind, content_filter);
}

void MainWindow::clear_current() {
    m_cloud_history->clear_current();
}

} // namespace quillora
