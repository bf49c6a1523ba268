#include "ui/main_window.h"

#include "clipboard/clipboard_capture.h"
#include "clipboard/clipboard_writer.h"
#include "clipboard/copy_back.h"
#include "clipboard/multi_selection.h"
#include "clipboard/rapid_copy_set.h"
#include "cloud/cloud_sync.h"
#include "cloud/downloads.h"
#include "config/autostart.h"
#include "config/constants.h"
#include "config/settings.h"
#include "desktop/favorite_hotkeys.h"
#include "desktop/hotkey_filter.h"
#include "desktop/smart_paste.h"
#include "desktop/text_focus.h"
#include "desktop/ui_sounds.h"
#include "dialogs/account_dialogs.h"
#include "dialogs/settings_dialog.h"
#include "history/history_expiry.h"
#include "history/history_store.h"
#include "history/history_view.h"
#include "history/local_files.h"
#include "platform/platform.h"
#include "ui/attachment_uploads.h"
#include "ui/components/copied_feedback.h"
#include "ui/components/icon_painter.h"
#include "ui/components/progress_widgets.h"
#include "ui/components/styled_widgets.h"
#include "ui/components/theme.h"
#include "ui/glass_effects.h"
#include "ui/item_list.h"
#include "ui/quick_paste_menu.h"
#include "ui/search_filters.h"
#include "ui/title_bar.h"
#include "ui/tray_controller.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QJsonObject>
#include <QDropEvent>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QKeySequenceEdit>
#include <QMimeData>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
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

constexpr int COMPACT_WIDTH = 340;
constexpr int COMPACT_HEIGHT = 650;
constexpr int EXPANDED_WIDTH = 620;
constexpr int EXPANDED_HEIGHT = 740;

QFrame* named_frame(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    return frame;
}

QPushButton* icon_button(QWidget* parent, const char* name, const QIcon& icon, int icon_size,
                         const QString& tooltip = {}) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(icon);
    button->setIconSize(QSize(icon_size, icon_size));
    button->setCursor(Qt::PointingHandCursor);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    return button;
}

std::optional<QString> default_ask_favorite_hotkey(QWidget* parent, const QString& current) {
    StyledDialog dialog(parent, QStringLiteral("Горячая клавиша"));
    auto* text = new QLabel(QStringLiteral("Комбинация для быстрой вставки избранного текста"), dialog.panel);
    text->setObjectName(QStringLiteral("dialogText"));
    text->setWordWrap(true);
    dialog.root->addWidget(text);
    auto* editor = new QKeySequenceEdit(QKeySequence(current, QKeySequence::PortableText), dialog.panel);
    // One combination only: a second chord replaces the first.
    QObject::connect(editor, &QKeySequenceEdit::keySequenceChanged, editor, [editor](const QKeySequence& sequence) {
        if (sequence.count() > 1)
            editor->setKeySequence(QKeySequence(sequence[sequence.count() - 1]));
    });
    dialog.root->addWidget(editor);
    dialog.add_actions(QStringLiteral("Сохранить"), QStringLiteral("Отмена"));
    editor->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QKeySequence sequence = editor->keySequence();
    return sequence.isEmpty() ? QString() : QKeySequence(sequence[0]).toString(QKeySequence::PortableText);
}

bool default_confirm_clear(QWidget* parent, const QString& title, const QString& message) {
    StyledDialog dialog(parent, title);
    auto* text = new QLabel(message, dialog.panel);
    text->setObjectName(QStringLiteral("dialogText"));
    text->setWordWrap(true);
    dialog.root->addWidget(text);
    dialog.add_actions(QStringLiteral("Удалить"), QStringLiteral("Отмена"));
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

MainWindow::MainWindow(QApplication& app_, HistoryStore& store_, Settings& settings_)
    : QMainWindow(nullptr), app(app_), store(store_), settings(settings_) {
    expanded_layout = settings.expanded_layout;
    view_mode = settings.view_mode;
    confirm_clear = [this](const QString& title, const QString& message) {
        return default_confirm_clear(isVisible() ? this : nullptr, title, message);
    };
    ask_favorite_hotkey = [this](const QString& current) {
        return default_ask_favorite_hotkey(isVisible() ? this : nullptr, current);
    };
    text_focus_test = [] { return has_text_insertion_focus(); };

    search_refresh_timer = make_single_shot(75);
    connect(search_refresh_timer, &QTimer::timeout, this, &MainWindow::refresh);
    settings_save_timer = make_single_shot(180);
    connect(settings_save_timer, &QTimer::timeout, this, [this] { settings.save(); });
    liquid_backdrop_timer = make_single_shot(80);
    connect(liquid_backdrop_timer, &QTimer::timeout, this,
            &MainWindow::update_liquid_backdrop_from_snapshot);

    setWindowTitle(QString::fromLatin1(APP_NAME));
    setWindowIcon(make_icon());
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(620, 780);

    item_list = new ItemList(*this);
    filters = new SearchFilters(*this, *item_list);

    // Feature objects first: the widgets and the first page talk to them.
    clipboard_writer = new ClipboardWriter(QGuiApplication::clipboard(), this);
    capture = new ClipboardCapture(store, settings, *clipboard_writer, this);
    sounds = std::make_unique<UiSounds>();
    selection = new MultiSelection(store, this);
    connect(selection, &MultiSelection::changed, this, &MainWindow::refresh);
    rapid_copy = new RapidCopySet(*clipboard_writer, this);
    connect(rapid_copy, &RapidCopySet::status_message, this, &MainWindow::set_status);
    connect(rapid_copy, &RapidCopySet::sound_requested, this, &MainWindow::play_ui_sound);
    connect(rapid_copy, &RapidCopySet::animations_synced, this, [this](const QStringList& keys, double start) {
        for (const QString& key : keys) {
            for (AnimatedCopyButton* button : item_list->copy_buttons_for(key)) {
                if (!button->isVisible())
                    continue;
                button->setIcon(make_action_icon(QStringLiteral("check"), 17, QStringLiteral("#6C4CFF")));
                button->start_copy_animation(true, start);
            }
        }
    });
    connect(rapid_copy, &RapidCopySet::kind_transitions_stopped, this, [this] {
        for (const Tab& tab : tabs())
            if (auto* button = qobject_cast<AnimatedCopyButton*>(tab.button))
                button->stop_copy_animation();
    });
    connect(rapid_copy, &RapidCopySet::kind_transition_started, this, [this](const QString& kind, double seconds) {
        for (const Tab& tab : tabs())
            if (auto* button = qobject_cast<AnimatedCopyButton*>(tab.button); button && tab.view_kind == kind)
                button->start_copy_animation(true, monotonic_seconds(), seconds);
    });
    copy_back = new CopyBack(*clipboard_writer, *selection, *rapid_copy, this);
    connect(copy_back, &CopyBack::status_message, this, &MainWindow::set_status);
    connect(copy_back, &CopyBack::refresh_requested, this, &MainWindow::refresh);
    connect(copy_back, &CopyBack::sound_requested, this, &MainWindow::play_ui_sound);
    connect(copy_back, &CopyBack::downloaded_image_copied, this, [this] {
        // A quick paste waiting for this picture pastes it now, without a
        // second sound.
        if (quick_paste_download_after_copy && platform::desktop_calls_available()) {
            quick_paste_download_after_copy = false;
            smart_paste->send_paste_keys_later();
            return;
        }
        play_ui_sound(QStringLiteral("copy"));
    });
    rapid_copy->set_local_attachment_finder(
        [](const ClipItem& entry) { return local_attachment_path(entry).value_or(QString()); });
    downloads = new Downloads(store, this);
    downloads->choose_save_file = [this](const QString& title, const QString& name, const QString& filter) {
        return QFileDialog::getSaveFileName(this, title, QDir(save_folder()).filePath(name), filter);
    };
    downloads->choose_folder = [this](const QString& title) {
        return QFileDialog::getExistingDirectory(this, title, save_folder());
    };
    connect(downloads, &Downloads::status_message, this, &MainWindow::set_status);
    smart_paste = new SmartPaste(*clipboard_writer, SmartPaste::platform_system(*clipboard_writer), this);
    connect(smart_paste, &SmartPaste::status_message, this, &MainWindow::set_status);
    connect(rapid_copy, &RapidCopySet::smart_paste_prepared, smart_paste,
            &SmartPaste::prepare_smart_paste_sequence);
    // Any new clipboard content makes a prepared set stale.
    connect(capture, &ClipboardCapture::smart_paste_cancel_requested, smart_paste, &SmartPaste::cancel_smart_paste);
    connect(rapid_copy, &RapidCopySet::smart_paste_cancel_requested, smart_paste, &SmartPaste::cancel_smart_paste);
    connect(copy_back, &CopyBack::smart_paste_cancel_requested, smart_paste, &SmartPaste::cancel_smart_paste);
    connect(capture, &ClipboardCapture::status_message, this, &MainWindow::set_status);
    connect(capture, &ClipboardCapture::history_captured, this, [this] {
        refresh_when_visible();
        flash_tray_copy();
    });

    build_widgets();

    tray = new TrayController(this);
    connect(tray, &TrayController::show_requested, this, &MainWindow::show_and_raise);
    connect(tray, &TrayController::clear_requested, this, &MainWindow::clear_current);
    connect(tray, &TrayController::quit_requested, this, &MainWindow::quit_app);

    cloud = new CloudSync(settings, this);
    uploads = new AttachmentUploads(store, settings, this);
    uploads->item_list = item_list;
    uploads->progress_card = transfer_progress_card;
    uploads->set_tools_row_visible = [this](bool visible) {
        file_transfer_row->setVisible(visible && current_kind == QLatin1String("attachment"));
    };
    item_list->transfer_state_for = [this](const QString& key) { return uploads->transfer_state(key); };
    connect(uploads, &AttachmentUploads::refresh_requested, this, &MainWindow::refresh);
    connect(uploads, &AttachmentUploads::local_only, this, &MainWindow::show_local_attachment_warning);
    connect(uploads, &AttachmentUploads::sound_requested, this, &MainWindow::play_ui_sound);
    connect(cloud, &CloudSync::attachment_upload_progress, uploads, &AttachmentUploads::show_attachment_upload_progress);
    connect(cloud, &CloudSync::attachment_upload_finished, uploads, &AttachmentUploads::finish_attachment_upload);
    connect(cloud, &CloudSync::attachment_download_progress, uploads,
            &AttachmentUploads::show_attachment_download_progress);
    connect(cloud, &CloudSync::limits_received, this,
            [this](const QVariantMap& status) { cloud_limits = QJsonObject::fromVariantMap(status); });
    capture->set_cloud_connected([this] { return cloud_connected(); });
    connect(capture, &ClipboardCapture::upload_attachment_path, this, &MainWindow::upload_attachment_path);
    uploads->send_attachment = [this](const QString& path, const QString& name) {
        cloud->send_attachment(path, true, QString(), name);
    };
    // New entries of this device go to the account (nothing is sent while
    // no account is signed in).
    connect(capture, &ClipboardCapture::send_text, this, [this](const QString& text, const QString& html, bool has_html) {
        cloud->send_text(text, has_html ? html : QString());
    });
    connect(capture, &ClipboardCapture::send_file, this,
            [this](const QString& path, const QString& original_name, const QString& category) {
                cloud->send_file(path, true, QString(), original_name, category);
            });
    connect(upload_file_button, &QPushButton::clicked, this, &MainWindow::choose_files_to_upload);
    choose_upload_files = [this] {
        return QFileDialog::getOpenFileNames(isVisible() ? this : nullptr,
                                             QStringLiteral("Выберите файлы для загрузки"), save_folder());
    };
    connect(cloud, &CloudSync::operation_error, this, &MainWindow::show_cloud_error);
    connect(cloud, &CloudSync::export_ready, this, &MainWindow::save_export);
    // Full files fetched for the features that asked for them.
    connect(cloud, &CloudSync::copy_file_received, copy_back, &CopyBack::copy_downloaded_image);
    connect(cloud, &CloudSync::multi_copy_file_received, copy_back, &CopyBack::multi_copy_downloaded_image);
    connect(cloud, &CloudSync::save_file_received, downloads, &Downloads::save_downloaded_image);
    connect(cloud, &CloudSync::save_attachment_received, downloads, &Downloads::save_downloaded_attachment);
    connect(cloud, &CloudSync::copy_attachment_received, this, &MainWindow::copy_downloaded_attachment);
    connect(copy_back, &CopyBack::original_requested, cloud, &CloudSync::download_original_for_multi_copy);
    connect(rapid_copy, &RapidCopySet::original_requested, cloud, &CloudSync::download_original_for_multi_copy);
    connect(rapid_copy, &RapidCopySet::attachment_requested, this, [this](const QString& file_name) {
        QString name;
        for (const ClipItemPtr& entry : store.items)
            if (entry->is_attachment() && entry->remote_file_name == file_name)
                name = entry->original_name;
        cloud->download_attachment_for_copy(file_name, name);
    });
    connect(downloads, &Downloads::original_for_save_requested, cloud, &CloudSync::download_original_for_save);
    connect(downloads, &Downloads::attachment_for_save_requested, cloud, &CloudSync::download_attachment_for_save);
    connect(this, &MainWindow::original_for_copy_requested, cloud, &CloudSync::download_original_for_copy);
    quick_paste = new QuickPasteMenu(store, this);
    connect(quick_paste, &QuickPasteMenu::paste_requested, this, &MainWindow::quick_paste_item);
    _setup_hotkey();

    expiry = new HistoryExpiry(store, settings, this);
    connect(expiry, &HistoryExpiry::expired, this, [this](int count) {
        refresh_when_visible();
        set_status(HistoryExpiry::status_text(count), 2500);
    });
    cleanup_expired();

    refresh();
}

MainWindow::~MainWindow() = default;

QTimer* MainWindow::make_single_shot(int msecs) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(msecs);
    return timer;
}

QPushButton* MainWindow::make_tab(const QString& label, const QString& icon_kind) {
    // Tabs can run the copy animation that marks a rapid copy set spanning sections.
    auto* tab = new AnimatedCopyButton(label, toolbar);
    tab->setCheckable(true);
    tab->setProperty("tab", true);
    tab->setProperty("iconKind", icon_kind);
    tab->setIconSize(QSize(18, 18));
    tab->setCursor(Qt::PointingHandCursor);
    connect(tab, &QPushButton::toggled, this, [this, tab] { update_tab_icon(tab); });
    update_tab_icon(tab);
    return tab;
}

void MainWindow::update_tab_icon(QPushButton* tab) {
    const QString kind = tab->property("iconKind").toString();
    if (kind.isEmpty())
        return;
    tab->setIcon(make_ui_icon(kind, 18, tab_icon_color(tab->isChecked()), true));
}

QList<MainWindow::Tab> MainWindow::tabs() const {
    return {
        {all_tab, QStringLiteral("Все"), QStringLiteral("grid"), QStringLiteral("all")},
        {text_tab, QStringLiteral("Текст"), QStringLiteral("text"), QStringLiteral("text")},
        {image_tab, QStringLiteral("Изображения"), QStringLiteral("image"), QStringLiteral("image")},
        {file_tab, QStringLiteral("Файлы"), QStringLiteral("file"), QStringLiteral("attachment")},
        {favorite_tab, QStringLiteral("Избранное"), QStringLiteral("star"), QStringLiteral("favorite")},
    };
}

void MainWindow::build_widgets() {
    outer = new QWidget(this);
    outer->setObjectName(QStringLiteral("outer"));
    auto* outer_layout = new QVBoxLayout(outer);
    outer_layout->setContentsMargins(10, 10, 10, 10);
    outer_layout->setSpacing(0);

    shell = named_frame(outer, "shell");
    auto* shell_layout = new QVBoxLayout(shell);
    shell_layout->setContentsMargins(0, 0, 0, 0);
    shell_layout->setSpacing(0);
    outer_layout->addWidget(shell);

    liquid_backdrop = new FrostedBackdrop(shell);
    liquid_backdrop->hide();
    liquid_backdrop->lower();

    shell_glow = new QGraphicsDropShadowEffect(shell);
    shell_glow->setBlurRadius(18);
    shell_glow->setOffset(0, 0);
    shell_glow->setColor(QColor(117, 87, 237, 70));
    shell->setGraphicsEffect(shell_glow);

    // Title bar.
    title_bar = new TitleBar(shell);
    connect(title_bar, &TitleBar::close_clicked, this, &QWidget::hide);
    connect(title_bar, &TitleBar::expanded_toggled, this, &MainWindow::toggle_expanded_layout);
    connect(title_bar, &TitleBar::pin_toggled, this, &MainWindow::set_always_on_top);
    connect(title_bar, &TitleBar::settings_clicked, this, &MainWindow::show_settings);
    shell_layout->addWidget(title_bar);

    // Tabs.
    toolbar = named_frame(shell, "toolbar");
    toolbar->setFixedHeight(48);
    auto* toolbar_layout = new QHBoxLayout(toolbar);
    toolbar_layout->setContentsMargins(12, 0, 12, 0);
    toolbar_layout->setSpacing(2);
    all_tab = make_tab(QStringLiteral("Все"), QStringLiteral("grid"));
    text_tab = make_tab(QStringLiteral("Текст"), QStringLiteral("text"));
    image_tab = make_tab(QStringLiteral("Изображения"), QStringLiteral("image"));
    file_tab = make_tab(QStringLiteral("Файлы"), QStringLiteral("file"));
    favorite_tab = make_tab(QStringLiteral("Избранное"), QStringLiteral("star"));
    tab_group = new QButtonGroup(this);
    tab_group->setExclusive(true);
    for (const Tab& tab : tabs()) {
        tab_group->addButton(tab.button);
        toolbar_layout->addWidget(tab.button);
        connect(tab.button, &QPushButton::clicked, this,
                [this, kind = tab.view_kind] { switch_kind(kind); });
    }
    all_tab->setChecked(true);
    shell_layout->addWidget(toolbar);

    // Search row.
    search_row = named_frame(shell, "searchRow");
    auto* search_layout = new QHBoxLayout(search_row);
    search_input = new QLineEdit(search_row);
    search_input->setFixedHeight(42);
    search_input->addAction(make_ui_icon(QStringLiteral("search"), 20), QLineEdit::LeadingPosition);
    connect(search_input, &QLineEdit::textChanged, this, &MainWindow::schedule_search_refresh);
    search_layout->addWidget(search_input, 1);

    upload_file_button = icon_button(search_row, "uploadButton",
                                     make_ui_icon(QStringLiteral("upload"), 19, QStringLiteral("#FFFFFF")),
                                     19, QStringLiteral("Загрузить файлы"));
    upload_file_button->setFixedHeight(42);
    upload_file_button->hide();
    search_layout->addWidget(upload_file_button);

    filter_button = icon_button(search_row, "filterButton", make_ui_icon(QStringLiteral("filter"), 21),
                                21, QStringLiteral("Фильтры"));
    filter_button->setFixedSize(42, 42);
    filter_button->setProperty("activeFilter", false);
    connect(filter_button, &QPushButton::clicked, this, &MainWindow::show_filter_menu);
    search_layout->addWidget(filter_button);

    category_filter = new StyledComboBox(search_row);
    category_filter->setFixedHeight(42);
    category_filter->setMinimumWidth(120);
    category_filter->hide();
    search_layout->addWidget(category_filter);
    favorite_filter = new StyledComboBox(search_row);
    favorite_filter->hide();
    search_layout->addWidget(favorite_filter);
    filters->populate_combos();
    connect(category_filter, &QComboBox::currentIndexChanged, filters,
            &SearchFilters::on_category_filter_changed);
    connect(favorite_filter, &QComboBox::currentIndexChanged, filters,
            &SearchFilters::on_favorite_filter_changed);

    view_switch = named_frame(search_row, "viewSwitch");
    auto* switch_layout = new QHBoxLayout(view_switch);
    switch_layout->setContentsMargins(4, 4, 4, 4);
    switch_layout->setSpacing(2);
    grid_view_button = icon_button(view_switch, "viewButton",
                                   make_ui_icon(QStringLiteral("grid"), 22, QStringLiteral("#6750F6")), 22);
    list_view_button = icon_button(view_switch, "viewButton",
                                   make_ui_icon(QStringLiteral("list"), 22, QStringLiteral("#6750F6")), 22);
    auto* view_group = new QButtonGroup(this);
    view_group->setExclusive(true);
    for (QPushButton* b : {grid_view_button, list_view_button}) {
        b->setCheckable(true);
        b->setFixedSize(34, 34);
        view_group->addButton(b);
        switch_layout->addWidget(b);
    }
    (view_mode == QLatin1String("list") ? list_view_button : grid_view_button)->setChecked(true);
    connect(grid_view_button, &QPushButton::clicked, this,
            [this] { set_view_mode(QStringLiteral("grid")); });
    connect(list_view_button, &QPushButton::clicked, this,
            [this] { set_view_mode(QStringLiteral("list")); });
    search_layout->addWidget(view_switch);
    shell_layout->addWidget(search_row);

    // File tools row; the transfer progress card joins it.
    file_transfer_row = named_frame(shell, "fileTransferRow");
    auto* transfer_layout = new QVBoxLayout(file_transfer_row);
    transfer_layout->setSpacing(0);
    transfer_progress_card = new TransferProgressCard(file_transfer_row);
    transfer_layout->addWidget(transfer_progress_card);
    file_transfer_row->hide();
    shell_layout->addWidget(file_transfer_row);

    // Selection bar.
    selection_bar = named_frame(shell, "selectionBar");
    auto* selection_layout = new QHBoxLayout(selection_bar);
    selection_layout->setContentsMargins(9, 6, 9, 6);
    selection_layout->setSpacing(6);
    selection_label = new QLabel(QStringLiteral("Выбрано: 0"), selection_bar);
    selection_label->setObjectName(QStringLiteral("selectionLabel"));
    selection_layout->addWidget(selection_label, 1);
    selection_copy_button =
        icon_button(selection_bar, "selectionPrimaryButton",
                    make_ui_icon(QStringLiteral("copy"), 15, QStringLiteral("#FFFFFF"), true), 15);
    selection_copy_button->setText(QStringLiteral("Копировать всё"));
    selection_copy_button->setMinimumWidth(108);
    selection_download_button =
        icon_button(selection_bar, "selectionActionButton",
                    make_ui_icon(QStringLiteral("download"), 15, QStringLiteral("#8A74EA"), true), 15);
    selection_download_button->setText(QStringLiteral("Скачать"));
    selection_cancel_button =
        icon_button(selection_bar, "selectionActionButton",
                    make_ui_icon(QStringLiteral("close"), 14, QStringLiteral("#8B849D"), true), 14);
    selection_cancel_button->setText(QStringLiteral("Отмена"));
    for (QPushButton* b : {selection_copy_button, selection_download_button, selection_cancel_button})
        selection_layout->addWidget(b);
    connect(selection_cancel_button, &QPushButton::clicked, this, &MainWindow::clear_selection);
    connect(selection_copy_button, &QPushButton::clicked, this,
            [this] { copy_back->copy_selected_items(); });
    connect(copy_back, &CopyBack::selection_copy_started, selection_copy_button,
            [this] { show_button_copied_feedback(selection_copy_button); });
    connect(selection_download_button, &QPushButton::clicked, this, &MainWindow::download_selected_images);
    selection_bar->hide();
    shell_layout->addWidget(selection_bar);

    // List area.
    scroll_wrap = named_frame(shell, "scrollWrap");
    auto* wrap_layout = new QVBoxLayout(scroll_wrap);
    wrap_layout->setContentsMargins(3, 0, 4, 4);
    wrap_layout->setSpacing(0);
    scroll = new QScrollArea(scroll_wrap);
    scroll->setObjectName(QStringLiteral("historyScroll"));
    scroll->viewport()->setObjectName(QStringLiteral("historyViewport"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->verticalScrollBar()->setSingleStep(28);
    scroll->verticalScrollBar()->setPageStep(220);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("content"));
    scroll->setWidget(content);
    scroll_fades.append(new ScrollTopFade(scroll->viewport()));
    scroll_fades.last()->hide();
    wrap_layout->addWidget(scroll);
    shell_layout->addWidget(scroll_wrap, 1);

    // Footer.
    footer = named_frame(shell, "footer");
    footer->setFixedHeight(44);
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(14, 4, 10, 5);
    footer_layout->setSpacing(8);
    auto* info = new QVBoxLayout();
    info->setSpacing(2);
    auto* info_row = new QHBoxLayout();
    info_row->setSpacing(6);
    items_count_label = new QLabel(QStringLiteral("0 элементов"), footer);
    items_count_label->setObjectName(QStringLiteral("itemsCount"));
    storage_info_label = new QLabel(QStringLiteral("Локально"), footer);
    storage_info_label->setObjectName(QStringLiteral("storageInfo"));
    storage_info_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    info_row->addWidget(items_count_label);
    info_row->addStretch(1);
    info_row->addWidget(storage_info_label);
    info->addLayout(info_row);
    storage_progress = new QProgressBar(footer);
    storage_progress->setObjectName(QStringLiteral("storageProgress"));
    storage_progress->setRange(0, 1000);
    storage_progress->setValue(0);
    storage_progress->setTextVisible(false);
    storage_progress->setFixedHeight(4);
    info->addWidget(storage_progress);
    footer_layout->addLayout(info, 1);

    page_navigation = named_frame(footer, "pageNavigation");
    auto* nav_layout = new QHBoxLayout(page_navigation);
    nav_layout->setContentsMargins(2, 0, 2, 0);
    nav_layout->setSpacing(2);
    previous_page_button =
        icon_button(page_navigation, "pageButton",
                    make_ui_icon(QStringLiteral("previous"), 15, QStringLiteral("#8E7AF2")), 15,
                    QStringLiteral("Предыдущая страница"));
    previous_page_button->setFixedSize(25, 25);
    page_label = new QLabel(QStringLiteral("1 / 1"), page_navigation);
    page_label->setObjectName(QStringLiteral("pageLabel"));
    page_label->setAlignment(Qt::AlignCenter);
    page_label->setFixedWidth(42);
    next_page_button = icon_button(page_navigation, "pageButton",
                                   make_ui_icon(QStringLiteral("next"), 15, QStringLiteral("#8E7AF2")),
                                   15, QStringLiteral("Следующая страница"));
    next_page_button->setFixedSize(25, 25);
    connect(previous_page_button, &QPushButton::clicked, item_list, &ItemList::previous_page);
    connect(next_page_button, &QPushButton::clicked, item_list, &ItemList::next_page);
    nav_layout->addWidget(previous_page_button);
    nav_layout->addWidget(page_label);
    nav_layout->addWidget(next_page_button);
    footer_layout->addWidget(page_navigation);

    footer_refresh_button = icon_button(footer, "footerRefresh",
                                        make_ui_icon(QStringLiteral("refresh"), 20), 20,
                                        QStringLiteral("Обновить"));
    footer_refresh_button->setFixedSize(30, 30);
    footer_layout->addWidget(footer_refresh_button);
    shell_layout->addWidget(footer);

    // The last status message; a record, never shown.
    status = new QLabel(IDLE_STATUS, this);
    status->setObjectName(QStringLiteral("status"));
    status->hide();

    setCentralWidget(outer);
    liquid_backdrop->lower();

    glass_inner_glow = new GlassInnerGlow(this);
    glass_inner_glow->setGeometry(rect());
    glass_inner_glow->hide();

    setAcceptDrops(true);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::hide);

    scroll_wrap->show();
    apply_expanded_layout_state(false);
}

// --- Layout and placement.

void MainWindow::toggle_expanded_layout() {
    expanded_layout = !expanded_layout;
    apply_expanded_layout_state(true);
}

void MainWindow::apply_expanded_layout_state(bool save) {
    const bool e = expanded_layout;
    scroll_wrap->show();
    title_bar->set_expanded_available(true);
    title_bar->set_expanded_state(e);
    title_bar->set_compact(!e);
    for (const Tab& tab : tabs()) {
        tab.button->setText(e ? tab.label : QString());
        tab.button->setToolTip(tab.label);
    }
    filter_button->show();
    filter_button->setToolTip(current_kind == QLatin1String("image")
                                  ? QStringLiteral("Фильтр изображений")
                                  : QStringLiteral("Фильтры"));
    category_filter->hide();
    favorite_filter->hide();
    search_input->setPlaceholderText(e ? QStringLiteral("Поиск по содержимому...")
                                       : QStringLiteral("Поиск..."));
    upload_file_button->setText(e ? QStringLiteral("Загрузить") : QString());
    upload_file_button->setFixedWidth(e ? 98 : 44);
    auto* search_layout = static_cast<QHBoxLayout*>(search_row->layout());
    search_layout->setContentsMargins(e ? 16 : 8, 7, e ? 16 : 8, 7);
    search_layout->setSpacing(e ? 8 : 6);
    file_transfer_row->layout()->setContentsMargins(e ? 16 : 8, 3, e ? 16 : 8, 8);

    const bool animate = save && isVisible();
    if (e)
        apply_target_geometry(EXPANDED_WIDTH, EXPANDED_HEIGHT, animate);
    else
        apply_target_geometry(COMPACT_WIDTH, COMPACT_HEIGHT, animate);

    if (save && settings.expanded_layout != e) {
        settings.expanded_layout = e;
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
    if (geometry_animation) {
        // Stopped, not finished: its completion step must not run.
        geometry_animation->disconnect(this);
        geometry_animation->stop();
        geometry_animation->deleteLater();
        geometry_animation = nullptr;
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
    animation->setDuration(140);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(start);
    animation->setEndValue(target);
    connect(animation, &QPropertyAnimation::finished, this, [this, animation, width, height, target] {
        if (geometry_animation == animation)
            geometry_animation = nullptr;
        animation->deleteLater();
        finish_geometry_animation(width, height, target);
    });
    geometry_animation = animation;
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
    if (settings.theme == QLatin1String("glass") && !isVisible())
        prepare_liquid_backdrop();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    activateWindow();
    raise();
}

void MainWindow::quit_app() {
    _really_quit = true;
    if (settings_save_timer->isActive()) {
        settings_save_timer->stop();
        settings.save();
    }
    // Window, quick menu, layout and smart-paste hotkeys.
    for (int id = 1; id <= 4; ++id)
        platform::unregister_global_hotkey(id);
    tray->hide();
    app.quit();
}

void MainWindow::flash_tray_copy() { tray->flash_tray_copy(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    if (_really_quit) {
        event->accept();
        return;
    }
    event->ignore();
    hide();
    tray->show_balloon(QString::fromLatin1(APP_NAME),
                       QStringLiteral("Приложение продолжает сохранять историю в трее."), 1800);
}

// --- Themes and effects.

QString MainWindow::current_theme() const { return settings.theme; }

QString MainWindow::tab_icon_color(bool checked) const {
    return quillora::tab_icon_color(settings.theme, checked);
}

void MainWindow::apply_theme_effects() {
    const bool glass = settings.theme == QLatin1String("glass");
    outer->layout()->setContentsMargins(glass ? 0 : 10, glass ? 0 : 10, glass ? 0 : 10,
                                        glass ? 0 : 10);
    clearMask();
    set_windows_acrylic(this, false);
    set_windows_glass_region(this, false);

    liquid_backdrop->setVisible(glass);
    liquid_backdrop->setGeometry(shell->rect());
    liquid_backdrop->lower();

    for (ScrollTopFade* fade : scroll_fades) {
        fade->setVisible(glass);
        if (glass)
            fade->sync_geometry();
    }

    glass_inner_glow->setVisible(glass);
    glass_inner_glow->setGeometry(rect());
    if (glass)
        glass_inner_glow->raise();

    for (const Tab& tab : tabs())
        update_tab_icon(tab.button);

    shell_glow->setEnabled(!glass);
    shell_glow->setBlurRadius(glass ? 28 : 18);
    shell_glow->setOffset(0, glass ? 4 : 0);
    shell_glow->setColor(glass ? QColor(58, 91, 112, 62) : QColor(117, 87, 237, 70));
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
    _liquid_screen_snapshot = grab;
    _liquid_screen_geometry = screen->geometry();
    update_liquid_backdrop_from_snapshot();
}

void MainWindow::update_liquid_backdrop_from_snapshot() {
    if (!liquid_backdrop || _liquid_screen_snapshot.isNull() || _liquid_screen_geometry.isEmpty())
        return;
    const QPixmap cut =
        blurred_backdrop_cut(_liquid_screen_snapshot, _liquid_screen_geometry, geometry());
    if (cut.isNull())
        return;
    liquid_backdrop->setGeometry(shell->rect());
    liquid_backdrop->set_backdrop(cut);
    liquid_backdrop->lower();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (_refresh_on_show)
        refresh();
    QTimer::singleShot(0, this, &MainWindow::apply_theme_effects);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    const bool glass = settings.theme == QLatin1String("glass");
    if (liquid_backdrop) {
        liquid_backdrop->setGeometry(shell->rect());
        if (glass)
            liquid_backdrop_timer->start();
    }
    if (glass_inner_glow) {
        glass_inner_glow->setGeometry(rect());
        if (glass)
            glass_inner_glow->raise();
    }
}

// --- View state.

void MainWindow::schedule_settings_save() { settings_save_timer->start(); }

void MainWindow::switch_kind(const QString& kind) {
    item_list->cancel_page_transition();
    if (kind == current_kind) {
        // Clicking the shown tab again only drops a content-type filter.
        if (content_type_filter != QLatin1String("all")) {
            content_type_filter = QStringLiteral("all");
            item_list->page_indices[kind] = 0;
            filters->set_filter_active(false);
            refresh();
        }
        return;
    }
    current_kind = kind;
    content_type_filter = QStringLiteral("all");
    for (const Tab& tab : tabs()) {
        if (tab.view_kind == kind && !tab.button->isChecked())
            tab.button->setChecked(true);
    }
    filters->set_filter_active(false);
    update_search_visibility();
    refresh();
    rapid_copy->start_kind_transition_animation(kind);
}

void MainWindow::set_view_mode(const QString& mode) {
    if ((mode != QLatin1String("grid") && mode != QLatin1String("list")) || mode == view_mode)
        return;
    view_mode = mode;
    settings.view_mode = view_mode;
    schedule_settings_save();
    grid_view_button->setChecked(view_mode == QLatin1String("grid"));
    list_view_button->setChecked(view_mode == QLatin1String("list"));
    refresh();
}

void MainWindow::refresh_when_visible() {
    if (isVisible())
        refresh();
    else
        _refresh_on_show = true;
}

void MainWindow::refresh() {
    _refresh_on_show = false;
    if (item_list)
        item_list->refresh();
    emit refresh_requested();
}

void MainWindow::schedule_search_refresh() { item_list->schedule_search_refresh(); }
void MainWindow::show_filter_menu() { filters->show_filter_menu(); }
void MainWindow::update_search_visibility() { filters->update_search_visibility(); }

QString MainWindow::category_value() const {
    return category_filter ? category_filter->currentData().toString() : QString();
}

bool MainWindow::transfer_card_visible() const {
    return transfer_progress_card && !transfer_progress_card->isHidden();
}

// --- Card requests.

void MainWindow::queue_rapid_copy_item(const ClipItemPtr& item) {
    if (item)
        rapid_copy->queue_rapid_copy_item(item);
}

void MainWindow::play_ui_sound(const QString& kind) { sounds->play_ui_sound(kind, settings.sounds_enabled); }

void MainWindow::delete_item(const ClipItemPtr& item) {
    if (!item)
        return;
    if (item->is_favorite) {
        set_status(QStringLiteral("Сначала уберите запись из избранного, затем удалите её"), 2400);
        return;
    }
    store.remove(item);
    refresh();
    play_ui_sound(QStringLiteral("remove"));
}

// The Downloads folder where there is one, else the home folder.
QString MainWindow::save_folder() {
    const QString downloads_folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return QFileInfo(downloads_folder).isDir() ? downloads_folder : QDir::homePath();
}

void MainWindow::download_image_from_menu(const ClipItemPtr& item) {
    if (!item)
        return;
    if (item->is_attachment()) {
        downloads->download_attachments({item});
        return;
    }
    // A selected picture brings the other selected pictures along.
    std::vector<ClipItemPtr> images;
    if (selection->is_selected(*item))
        for (const ClipItemPtr& entry : selection->selected_items())
            if (entry->is_image())
                images.push_back(entry);
    if (images.size() > 1)
        downloads->download_images(images);
    else
        downloads->download_images({item});
}

void MainWindow::download_selected_images() {
    const std::vector<ClipItemPtr> selected = selection->selected_items();
    downloads->download_images(selected);
    downloads->download_attachments(selected);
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

void MainWindow::copy_downloaded_attachment(const QByteArray& data, const QString& file_name,
                                            const QString& original_name) {
    const QString path = downloads->store_attachment_for_copy(data, file_name, original_name);
    if (path.isEmpty())
        return;
    if (rapid_copy->awaits_attachment(file_name))
        rapid_copy->attachment_arrived(file_name, path);
    else
        copy_back->set_mixed_clipboard({path});
}

void MainWindow::start_multi_select(const ClipItemPtr& item) {
    if (item)
        selection->start_multi_select(item);
}

void MainWindow::toggle_item_selection(const ClipItemPtr& item, bool selected) {
    if (item)
        selection->toggle_item_selection(item, selected);
}

void MainWindow::clear_selection() { selection->clear_selection(); }

void MainWindow::update_selection_bar() {
    if (!selection_bar)
        return;
    const SelectionBarState state = selection->bar_state(expanded_layout);
    selection_bar->setVisible(state.visible);
    selection_label->setText(state.label);
    selection_label->setToolTip(state.tooltip);
    selection_copy_button->setText(state.copy_text);
    selection_copy_button->setFixedWidth(state.copy_width);
    selection_copy_button->setEnabled(state.copy_enabled);
    selection_copy_button->setToolTip(QStringLiteral("Копировать выбранное"));
    selection_download_button->setText(state.download_text);
    selection_download_button->setFixedWidth(state.download_width);
    selection_download_button->setVisible(state.download_visible);
    selection_download_button->setToolTip(QStringLiteral("Скачать выбранные файлы"));
    selection_cancel_button->setText(state.cancel_text);
    selection_cancel_button->setFixedWidth(state.cancel_width);
    selection_cancel_button->setToolTip(QStringLiteral("Отменить выбор"));
}

void MainWindow::set_favorite(const ClipItemPtr& item, bool favorite) {
    if (!item)
        return;
    item->is_favorite = favorite;
    if (favorite) {
        if (item->favorite_created == 0)
            item->favorite_created = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    } else {
        item->favorite_hotkey.clear();
        item->favorite_created = 0;
    }
    store.save();
    setup_favorite_hotkeys();
    refresh();
    play_ui_sound(favorite ? QStringLiteral("success") : QStringLiteral("remove"));
    set_status(favorite ? QStringLiteral("Добавлено в избранное · защищено от автоочистки")
                        : QStringLiteral("Удалено из избранного"),
               2200);
}

void MainWindow::assign_favorite_hotkey(const ClipItemPtr& item) {
    if (!item || !ask_favorite_hotkey)
        return;
    const std::optional<QString> sequence = ask_favorite_hotkey(item->favorite_hotkey);
    // A favourite loses its combination only by leaving the favourites.
    if (!sequence || sequence->isEmpty())
        return;
    item->favorite_hotkey = *sequence;
    store.save();
    setup_favorite_hotkeys();
    refresh();
}

bool MainWindow::register_hotkey(const QString& sequence, int hotkey_id) {
    return quillora::register_hotkey(sequence, hotkey_id);
}

void MainWindow::_setup_hotkey() {
    hotkey_filter = new HotkeyFilter(this);
    app.installNativeEventFilter(hotkey_filter);
    connect(hotkey_filter, &HotkeyFilter::hotkey_pressed, this, &MainWindow::handle_hotkey);
    // A combination the system refuses at start stays silently inactive.
    register_hotkey(settings.hotkey, 1);
    register_hotkey(settings.menu_hotkey, 2);
    register_hotkey(settings.expanded_hotkey, 3);
    favorite_hotkeys = std::make_unique<FavoriteHotkeys>(
        [](const QString& sequence, int id) { return register_hotkey(sequence, id); },
        [](int id) { platform::unregister_global_hotkey(id); });
    setup_favorite_hotkeys();
}

void MainWindow::setup_favorite_hotkeys() {
    if (favorite_hotkeys)
        favorite_hotkeys->setup_favorite_hotkeys(store.items);
}

void MainWindow::handle_hotkey(int hotkey_id) {
    switch (hotkey_id) {
    case 1:
        toggle_window();
        return;
    case 2:
        if (!text_focus_test || !text_focus_test()) {
            set_status(QStringLiteral("Поставьте курсор в поле ввода"), 0);
            tray->show_balloon(QString::fromLatin1(APP_NAME),
                               QStringLiteral("Быстрое меню открывается только когда курсор стоит в поле ввода."),
                               1800);
            return;
        }
        show_quick_paste_menu();
        return;
    case 3:
        toggle_expanded_layout();
        return;
    case SmartPaste::HOTKEY_ID:
        smart_paste->perform_smart_paste();
        return;
    default:
        break;
    }
    // The text is read now: an entry edited since the binding pastes its new text.
    if (const ClipItemPtr entry = favorite_hotkeys ? favorite_hotkeys->entry_for(hotkey_id) : nullptr)
        smart_paste->paste_text(entry->content);
}

void MainWindow::show_settings() {
    SettingsDialog::Host host;
    host.apply_theme = [this](const QString& theme) { apply_theme(theme); };
    host.register_hotkey = [](const QString& sequence, int id) { return register_hotkey(sequence, id); };
    host.unregister_hotkey = [](int id) { platform::unregister_global_hotkey(id); };
    host.hotkeys_available = [] { return platform::desktop_calls_available(); };
    // Switching sounds on lets the user hear them before saving.
    host.play_sound = [this](const QString& kind) { sounds->play_ui_sound(kind, true); };
    host.stored_limits = [this] { return cloud_limits.toVariantMap(); };
    host.copy_secret = [this](const QString& text) { clipboard_writer->write_secret_text(text); };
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
    SettingsDialog dialog(isVisible() ? this : nullptr, settings, store, cloud, std::move(host));
    dialog.exec();
}

void MainWindow::apply_theme(const QString& theme) {
    app.setStyleSheet(app_style(theme));
    apply_theme_effects();
}

void MainWindow::show_cloud_error(const QString& message) {
    cloud->report_error(message);
    set_status(message, 0);
    tray->show_balloon(QString::fromLatin1(APP_NAME), message, 4000, QSystemTrayIcon::Warning);
}

void MainWindow::save_export(const QByteArray& data) {
    const QString path = QFileDialog::getSaveFileName(
        isVisible() ? this : nullptr, QStringLiteral("Сохранить историю"),
        QDir(save_folder()).filePath(QStringLiteral("quillora-export.zip")), QStringLiteral("ZIP (*.zip)"));
    if (path.isEmpty())
        return;
    if (!write_file_creating_folder(path, data))
        set_status(QStringLiteral("Не удалось сохранить файл"), 0);
}

void MainWindow::show_change_password_dialog() {
    ChangePasswordDialog dialog(isVisible() ? this : nullptr, [this](const QString& current, const QString& fresh) {
        cloud->change_password(current, fresh);
    });
    connect(cloud, &CloudSync::password_result, &dialog, &ChangePasswordDialog::on_password_result);
    dialog.exec();
}

void MainWindow::show_password_reset_dialog() {
    PasswordResetDialog dialog(
        isVisible() ? this : nullptr, settings.cloud_email,
        [this](const QString& email) { cloud->request_password_reset(email); },
        [this](const QString& email, const QString& code, const QString& password) {
            cloud->confirm_password_reset(email, code, password);
        });
    connect(cloud, &CloudSync::password_result, &dialog, &PasswordResetDialog::on_password_result);
    dialog.exec();
}

void MainWindow::rename_connected_device(const QString& device_id, const QString& name) {
    const QString fresh = device_rename_text(name);
    if (fresh.isEmpty()) {
        set_status(QStringLiteral("Введите название устройства"), 0);
        return;
    }
    if (!device_id.isEmpty() && device_id == cloud->device_id()) {
        store.rename_own_device(settings.device_name, Settings::default_device_name(), fresh);
        settings.device_name = fresh;
        settings.save();
        refresh();
    }
    cloud->rename_device(device_id, fresh);
    set_status(QStringLiteral("Устройство переименовано: %1").arg(fresh), 0);
    QTimer::singleShot(500, cloud, &CloudSync::fetch_devices);
}

bool MainWindow::cloud_connected() const { return !cloud_limits.isEmpty() && !settings.cloud_token.isEmpty(); }

bool MainWindow::upload_attachment_path(const QString& path) { return uploads->upload_attachment_path(path); }

void MainWindow::choose_files_to_upload() {
    if (!cloud_connected() || !choose_upload_files)
        return;
    int taken = 0;
    for (const QString& path : choose_upload_files())
        taken += upload_attachment_path(path) ? 1 : 0;
    if (taken > 0) {
        set_status(QStringLiteral("Файлов добавлено: %1").arg(taken), 0);
        refresh();
    }
}

void MainWindow::show_local_attachment_warning(const QString& file_name) {
    const QString text =
        QStringLiteral("%1: больше 100 МБ — добавлен локально и не отправлялся на сервер").arg(file_name);
    set_status(text, 0);
    tray->show_balloon(QString::fromLatin1(APP_NAME), text, 5000, QSystemTrayIcon::Warning);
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
    if (current_kind == QLatin1String("attachment") && cloud_connected() &&
        !dropped_local_files(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (current_kind != QLatin1String("attachment") || !cloud_connected()) {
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

void MainWindow::toggle_window() {
    if (isVisible() && !isMinimized())
        hide();
    else
        show_and_raise();
}

void MainWindow::show_quick_paste_menu() { quick_paste->show_quick_paste_menu(); }

void MainWindow::quick_paste_item(const ClipItemPtr& item) {
    if (!item)
        return;
    play_ui_sound(QStringLiteral("copy"));
    if (item->is_text())
        smart_paste->paste_text(item->content);
    else
        quick_paste_image(item);
}

void MainWindow::quick_paste_image(const ClipItemPtr& item) {
    if (!item)
        return;
    if (item->is_thumbnail && !item->remote_file_name.isEmpty()) {
        quick_paste_download_after_copy = true;
        set_status(QStringLiteral("Загрузка оригинала изображения…"), 0);
        emit original_for_copy_requested(item->remote_file_name);
        return;
    }
    smart_paste->paste_image_file(item->content);
}

void MainWindow::set_status(const QString& message, int restore_after_ms) {
    status->setText(message);
    if (restore_after_ms > 0) {
        // Each message brings back the idle text on its own schedule.
        QTimer::singleShot(restore_after_ms, status, [label = status] { label->setText(IDLE_STATUS); });
    }
}

void MainWindow::cleanup_expired() { expiry->cleanup_expired(); }

QString MainWindow::clear_label(const QString& kind, const QString& content_filter) {
    if (kind == QLatin1String("text"))
        return content_filter == QLatin1String("code") ? QStringLiteral("фрагменты кода")
                                                       : QStringLiteral("тексты");
    if (kind == QLatin1String("attachment"))
        return QStringLiteral("файлы");
    if (kind == QLatin1String("image"))
        return QStringLiteral("изображения");
    return QStringLiteral("элементы");
}

void MainWindow::clear_current() {
    const QString kind = current_kind;
    // Favourites are never cleared, so their tab has nothing to offer.
    if (kind == QLatin1String("favorite"))
        return;
    const bool code_only = content_type_filter == QLatin1String("code");
    const bool text_only = content_type_filter == QLatin1String("text");
    const bool any = std::any_of(store.items.begin(), store.items.end(), [&](const ClipItemPtr& e) {
        if (kind == QLatin1String("all"))
            return true;
        if (e->kind != kind)
            return false;
        if (kind == QLatin1String("text") && (code_only || text_only))
            return (e->category == QLatin1String("code")) == code_only;
        return true;
    });
    if (!any)
        return;
    const QString message = QStringLiteral("Удалить все сохранённые %1?\nЭто действие нельзя отменить.")
                                .arg(clear_label(kind, content_type_filter));
    if (!confirm_clear || !confirm_clear(QStringLiteral("Очистить историю"), message))
        return;
    if (kind == QLatin1String("all")) {
        for (const char* k : {"text", "image", "attachment"})
            store.clear(QLatin1String(k));
    } else if (kind == QLatin1String("text") && (code_only || text_only)) {
        store.clear_text_group(code_only);
    } else {
        store.clear(kind);
    }
    refresh();
    play_ui_sound(QStringLiteral("remove"));
}

} // namespace quillora
