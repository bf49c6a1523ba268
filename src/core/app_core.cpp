/*
 * Builds the headless part of the program and wires its parts together in the constructor, in an
 * order where each step uses objects made by the steps before it. The writer and capture come
 * first, then the copy features that take the writer, then save watching, which needs the
 * preferences, then the cloud links, which need the capture, copy-back, downloads and save notice.
 * No component reaches the user directly: their status texts, notices and sound requests leave as
 * AppCore's own signals or become sounds. start() runs once afterwards to report earlier save
 * failures, fetch the account status, register combinations and run expiry, and shut_down() writes
 * pending settings and releases combinations.
 */
#include "core/app_core.h"

#include "clipboard/clipboard_capture.h"
#include "clipboard/clipboard_writer.h"
#include "clipboard/copy_back.h"
#include "clipboard/multi_selection.h"
#include "clipboard/rapid_copy_set.h"
#include "cloud/cloud_history_merge.h"
#include "cloud/cloud_sync.h"
#include "cloud/downloads.h"
#include "common/save_failure_notice.h"
#include "config/preferences.h"
#include "config/settings.h"
#include "desktop/favorite_hotkeys.h"
#include "desktop/hotkey_filter.h"
#include "desktop/quick_paste_download.h"
#include "desktop/smart_paste.h"
#include "desktop/ui_sounds.h"
#include "history/history_expiry.h"
#include "history/history_store.h"
#include "history/local_files.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>

namespace quillora {

namespace {

// Debounce delay: each schedule_settings_save restarts the timer, so changes 100 ms apart are
// written once, 180 ms after the last one.
constexpr int SETTINGS_SAVE_DELAY_MS = 180;

} // namespace

AppCore::AppCore(HistoryStore& store, Settings& settings, QObject* parent)
    : QObject(parent), m_store(store), m_settings(settings) {
    // On timeout the timer calls Settings::commit directly. The same timer also serves as the
    // retry after a failed settings save, started then with the longer
    // HistoryStore::SAVE_RETRY_MS.
    m_settings_save_timer = make_single_shot(SETTINGS_SAVE_DELAY_MS, "settingsSaveTimer");
    connect(m_settings_save_timer, &QTimer::timeout, &m_settings, &Settings::commit);
    m_sounds = std::make_unique<UiSounds>();
    // The order of these calls matters. create_copy_features uses m_writer, watch_saves uses
    // m_preferences, and connect_cloud uses m_capture, m_copy_back, m_rapid_copy, m_downloads,
    // m_quick_paste_download and m_save_notice. Any of these used before it is created would be
    // null.
    create_clipboard();
    create_copy_features();
    watch_saves();
    connect_cloud();
    m_expiry = new HistoryExpiry(m_store, m_settings, this);
    connect(m_expiry, &HistoryExpiry::expired, this, [this](int count) {
        emit history_changed();
        // The expiry count becomes a status text that gives way to the idle text after 2500 ms.
        emit status_message(HistoryExpiry::status_text(count), 2500);
    });
    // Pictures without a known signature may be checked on worker threads;
    // what that check removes or merges shows when it ends.
    connect(&m_store, &HistoryStore::pictures_checked, this, [this](bool changed) {
        if (changed)
            emit history_changed();
    });
}

AppCore::~AppCore() {
    // The filter exists only once setup_hotkeys has run from start(). The instance check avoids
    // calling into an application object that is already gone.
    if (m_hotkey_filter && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_hotkey_filter);
}

QTimer* AppCore::make_single_shot(int msecs, const char* name) {
    // Parented to this, so Qt deletes the timer with AppCore; the object name lets it be found
    // with findChild.
    auto* timer = new QTimer(this);
    timer->setObjectName(QLatin1String(name));
    timer->setSingleShot(true);
    timer->setInterval(msecs);
    return timer;
}

void AppCore::create_clipboard() {
    m_preferences = new Preferences();
    m_preferences->setParent(this);
    m_hotkeys = new GlobalHotkeys(this);
    m_writer = new ClipboardWriter(QGuiApplication::clipboard(), this);
    m_capture = new ClipboardCapture(m_store, m_settings, *m_preferences, *m_writer, this);
    // The capture asks through a callback at each use, so it always sees the current account
    // state. cloud_connected reads m_merge, which only exists after connect_cloud, so the callback
    // must not run before the constructor ends.
    m_capture->set_cloud_connected([this] { return cloud_connected(); });
    connect(m_capture, &ClipboardCapture::capture_paused_changed, this,
            &AppCore::capture_paused_changed);
    connect(m_capture, &ClipboardCapture::status_message, this, &AppCore::status_message);
    // Capture notices go out as information, while smart paste notices go out as warnings.
    connect(m_capture, &ClipboardCapture::notice, this,
            [this](const QString& text) { emit notice(text, NoticeLevel::Information); });
    connect(m_capture, &ClipboardCapture::history_captured, this, [this] {
        emit history_changed();
        emit copy_captured();
    });
    // The platform paste system is built from the writer and m_hotkeys, which is why both are
    // created above.
    m_smart_paste =
        new SmartPaste(*m_writer, SmartPaste::platform_system(*m_writer, *m_hotkeys), this);
    connect(m_smart_paste, &SmartPaste::status_message, this, &AppCore::status_message);
    connect(m_smart_paste, &SmartPaste::notice, this,
            [this](const QString& text) { emit notice(text, NoticeLevel::Warning); });
    // Any new clipboard content makes a prepared set stale.
    connect(m_capture, &ClipboardCapture::smart_paste_cancel_requested, m_smart_paste,
            &SmartPaste::cancel_smart_paste);
}

void AppCore::create_copy_features() {
    m_selection = new MultiSelection(m_store, this);
    m_rapid_copy = new RapidCopySet(*m_writer, this);
    connect(m_rapid_copy, &RapidCopySet::status_message, this, &AppCore::status_message);
    connect(m_rapid_copy, &RapidCopySet::sound_requested, this, &AppCore::play_ui_sound);
    m_rapid_copy->set_local_attachment_finder(
        [](const ClipItem& entry) { return local_attachment_path(entry).value_or(QString()); });
    m_copy_back = new CopyBack(*m_writer, *m_selection, *m_rapid_copy, this);
    connect(m_copy_back, &CopyBack::status_message, this, &AppCore::status_message);
    connect(m_copy_back, &CopyBack::sound_requested, this, &AppCore::play_ui_sound);
    m_quick_paste_download =
        new QuickPasteDownload([] { return platform::foreground_window(); }, this);
    connect(m_copy_back, &CopyBack::downloaded_image_copied, m_quick_paste_download,
            &QuickPasteDownload::original_copied);
    connect(m_quick_paste_download, &QuickPasteDownload::status_message, this,
            &AppCore::status_message);
    // The download follows a choice in the quick-paste menu, made while the
    // window is closed.
    connect(m_quick_paste_download, &QuickPasteDownload::status_message, this,
            [this](const QString& text) { emit notice(text, NoticeLevel::Information); });
    connect(m_quick_paste_download, &QuickPasteDownload::sound_requested, this,
            &AppCore::play_ui_sound);
    // Quick paste of a cloud thumbnail goes QuickPasteDownload::start, then original_requested,
    // which reaches both CopyBack and the cloud. The cloud's copy_file_received then goes to
    // CopyBack::copy_downloaded_image, downloaded_image_copied to original_copied, and
    // paste_requested to SmartPaste::send_paste_keys_later.
    connect(m_quick_paste_download, &QuickPasteDownload::original_requested, m_copy_back,
            &CopyBack::original_for_copy_requested);
    m_downloads = new Downloads(m_store, this);
    connect(m_downloads, &Downloads::status_message, this, &AppCore::status_message);
    connect(m_quick_paste_download, &QuickPasteDownload::paste_requested, m_smart_paste,
            &SmartPaste::send_paste_keys_later);
    // A rapid copy set hands its prepared sequence to smart paste. The set itself, copy-back and
    // new clipboard content can each cancel it.
    connect(m_rapid_copy, &RapidCopySet::smart_paste_prepared, m_smart_paste,
            &SmartPaste::prepare_smart_paste_sequence);
    connect(m_rapid_copy, &RapidCopySet::smart_paste_cancel_requested, m_smart_paste,
            &SmartPaste::cancel_smart_paste);
    connect(m_copy_back, &CopyBack::smart_paste_cancel_requested, m_smart_paste,
            &SmartPaste::cancel_smart_paste);
}

void AppCore::watch_saves() {
    m_save_notice = new SaveFailureNotice(this);
    connect(m_save_notice, &SaveFailureNotice::status_message, this, &AppCore::status_message);
    connect(m_save_notice, &SaveFailureNotice::balloon_requested, this,
            &AppCore::balloon_requested);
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
    // Unlike the settings timer, this one has its interval fixed here, so start() without an
    // argument always waits SAVE_RETRY_MS. The isActive check stops repeated failures from pushing
    // the retry further out.
    m_preferences_retry_timer = make_single_shot(HistoryStore::SAVE_RETRY_MS, "preferencesRetry");
    connect(m_preferences_retry_timer, &QTimer::timeout, m_preferences, &Preferences::commit);
    connect(m_preferences, &Preferences::save_failed, this, [this](const QString& reason) {
        m_save_notice->failed(SavedFile::Preferences, reason);
        if (!m_preferences_retry_timer->isActive())
            m_preferences_retry_timer->start();
    });
    connect(m_preferences, &Preferences::save_recovered, m_save_notice,
            [this] { m_save_notice->recovered(SavedFile::Preferences); });
}

void AppCore::connect_cloud() {
    // Must run after watch_saves, since the outbox connections below use m_save_notice.
    m_cloud = new CloudSync(m_settings, this);
    connect(m_cloud, &CloudSync::outbox_save_failed, m_save_notice,
            [this](const QString& reason) { m_save_notice->failed(SavedFile::Outbox, reason); });
    connect(m_cloud, &CloudSync::outbox_saved, m_save_notice,
            [this] { m_save_notice->recovered(SavedFile::Outbox); });
    // New entries of this device go to the account (nothing is sent while
    // no account is signed in).
    connect(m_capture, &ClipboardCapture::send_text, m_cloud,
            [this](const QString& text, const QString& html, bool has_html) {
                // The HTML goes along only when the capture had some; otherwise an empty string is
                // sent.
                m_cloud->send_text(text, has_html ? html : QString());
            });
    connect(m_capture, &ClipboardCapture::send_file, m_cloud,
            [this](const QString& path, const QString& original_name, const QString& category) {
                m_cloud->send_file(path, true, QString(), original_name, category);
            });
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
            &AppCore::copy_downloaded_attachment);
    connect(m_copy_back, &CopyBack::original_requested, m_cloud,
            &CloudSync::download_original_for_multi_copy);
    connect(m_rapid_copy, &RapidCopySet::original_requested, m_cloud,
            &CloudSync::download_original_for_multi_copy);
    connect(m_rapid_copy, &RapidCopySet::attachment_requested, m_cloud,
            [this](const QString& file_name) {
                // The original name is taken from the store by remote file name. The loop does not
                // stop early, so if several attachments share the name the last match wins; with
                // no match the name stays empty.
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
    connect(m_quick_paste_download, &QuickPasteDownload::original_requested, m_cloud,
            &CloudSync::download_original_for_copy);

    // Pages, live clips, deletions and favourites of the account, merged
    // into the store; the window shows what the merge reports.
    m_merge = new CloudHistoryMerge(m_store, m_settings, *m_cloud, this);
    // The merge's own links to the cloud are made by this separate call after construction, not by
    // its constructor.
    m_merge->connect_cloud_signals();
    connect(m_merge, &CloudHistoryMerge::status_message, this, &AppCore::status_message);
    connect(m_merge, &CloudHistoryMerge::sound_requested, this, &AppCore::play_ui_sound);
    // Favourite combinations changed in the account are registered again. Before start() this does
    // nothing, since m_favorite_hotkeys does not exist yet.
    connect(m_merge, &CloudHistoryMerge::favorite_hotkeys_changed, this,
            &AppCore::setup_favorite_hotkeys);
}

void AppCore::start() {
    // Guard against a second call, which would install a second hotkey filter and register the
    // combinations again.
    if (m_started)
        return;
    m_started = true;
    // Failures from before anyone listened (loading, the first save).
    if (m_store.has_unsaved_changes())
        m_save_notice->failed(SavedFile::History, m_store.last_save_error());
    if (m_settings.has_unsaved_changes()) {
        m_save_notice->failed(SavedFile::Settings, m_settings.last_save_error());
        m_settings_save_timer->start(HistoryStore::SAVE_RETRY_MS);
    }
    m_cloud->fetch_limits();
    setup_hotkeys();
    cleanup_expired();
}

bool AppCore::cloud_connected() const {
    // Both must hold: an account status has arrived (non-empty limits) and a token is still
    // stored. After sign-out clears the token, stale limits alone do not count.
    return !m_merge->cloud_limits().isEmpty() && !m_settings.cloud_token.isEmpty();
}

bool AppCore::capture_paused() const {
    return m_capture->capture_paused();
}

void AppCore::set_capture_paused(bool paused) {
    m_capture->set_capture_paused(paused);
}

void AppCore::ignore_next_copy() {
    m_capture->ignore_next_copy();
}

void AppCore::schedule_settings_save() {
    // start() on a running QTimer restarts it, which gives the debounce.
    m_settings_save_timer->start(SETTINGS_SAVE_DELAY_MS);
}

void AppCore::commit_pending_settings() {
    // A save may be pending on the timer, or left over from a failed commit. Stopping the timer
    // first keeps it from firing a second commit.
    if (m_settings_save_timer->isActive() || m_settings.has_unsaved_changes()) {
        m_settings_save_timer->stop();
        m_settings.commit();
    }
}

void AppCore::shut_down() {
    commit_pending_settings();
    m_hotkeys->release_all();
}

int AppCore::cleanup_expired() {
    return m_expiry->cleanup_expired();
}

void AppCore::play_ui_sound(const QString& kind) {
    m_sounds->play_ui_sound(kind, m_settings.sounds_enabled);
}

void AppCore::preview_ui_sound(const QString& kind) {
    m_sounds->play_ui_sound(kind, true);
}

// --- Combinations.

void AppCore::setup_hotkeys() {
    m_hotkey_filter = new HotkeyFilter(this);
    // Native events reach the filter only after installation; its hotkey_pressed signal drives
    // handle_hotkey.
    QCoreApplication::instance()->installNativeEventFilter(m_hotkey_filter);
    connect(m_hotkey_filter, &HotkeyFilter::hotkey_pressed, this, &AppCore::handle_hotkey);
    m_hotkeys->register_window_hotkeys(
        {m_settings.hotkey, m_settings.menu_hotkey, m_settings.expanded_hotkey});
    // Reasons from registering the three window combinations are reported like those of the
    // favourites.
    tell_set_aside(m_hotkeys->set_aside());
    connect(m_hotkeys, &GlobalHotkeys::bindings_lost, this, [this](const QStringList& sequences) {
        const QString text =
            QStringLiteral("Комбинацию заняла другая программа, она больше не работает: %1")
                .arg(sequences.join(QStringLiteral(", ")));
        // A restore time of 0 keeps the text in the status line, and the notice reaches a user
        // with the window closed.
        emit status_message(text, 0);
        emit notice(text, NoticeLevel::Warning);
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

void AppCore::setup_favorite_hotkeys() {
    if (!m_favorite_hotkeys)
        return;
    m_favorite_hotkeys->setup_favorite_hotkeys(m_store.items());
    tell_set_aside(m_favorite_hotkeys->set_aside());
}

void AppCore::tell_set_aside(const QStringList& reasons) {
    // Each reason is told once per run. For example, reasons {A, B} then {B, C} produce one
    // message with A B, then one with only C.
    QStringList fresh;
    for (const QString& reason : reasons)
        if (!m_told_set_aside.contains(reason)) {
            m_told_set_aside.insert(reason);
            fresh << reason;
        }
    if (fresh.isEmpty())
        return;
    const QString text = QStringLiteral("Комбинация не назначена: ") + fresh.join(QLatin1Char(' '));
    emit status_message(text, 0);
    emit notice(text, NoticeLevel::Warning);
}

void AppCore::handle_hotkey(int hotkey_id) {
    // The window's three ids go to the window and the smart paste id to smart paste.
    // FirstFavorite, and any id outside the listed cases, falls through to the favourite lookup
    // below, and a null entry pastes nothing.
    switch (static_cast<HotkeyId>(hotkey_id)) {
    case HotkeyId::Window:
    case HotkeyId::QuickPasteMenu:
    case HotkeyId::Layout:
        emit window_hotkey_pressed(static_cast<HotkeyId>(hotkey_id));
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

// --- Pasting and copies back.

void AppCore::quick_paste_item(const ClipItemPtr& item) {
    if (!item)
        return;
    play_ui_sound(QStringLiteral("copy"));
    if (item->is_text())
        m_smart_paste->paste_text(item->content);
    else
        quick_paste_image(item);
}

void AppCore::quick_paste_image(const ClipItemPtr& item) {
    // A thumbnail with a remote name first needs its full picture from the account; otherwise the
    // content is pasted as a local image file path.
    if (item->is_thumbnail && !item->remote_file_name.isEmpty()) {
        m_quick_paste_download->start(item->remote_file_name);
        return;
    }
    m_smart_paste->paste_image_file(item->content);
}

void AppCore::download_item(const ClipItemPtr& item) {
    if (!item)
        return;
    // Attachments download alone. For pictures, a selected item takes all selected images along.
    // For example, a selection of three pictures and one text downloads the three; if only this
    // picture is selected, or it is not selected, it downloads alone.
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

void AppCore::download_selected() {
    const std::vector<ClipItemPtr> selected = m_selection->selected_items();
    // The same selection goes to both calls.
    m_downloads->download_images(selected);
    m_downloads->download_attachments(selected);
}

void AppCore::show_attachment_in_folder(const ClipItemPtr& item) {
    if (!item || !item->is_attachment())
        return;
    const std::optional<QString> path = local_attachment_path(*item);
    if (!path) {
        emit status_message(QStringLiteral("Локальный файл больше недоступен"), 0);
        return;
    }
    const QFileInfo file(*path);
    // Without a file manager that can point at the file, open its folder.
    if (!platform::reveal_in_file_manager(file.absoluteFilePath().toStdString()))
        QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath()));
}

void AppCore::copy_downloaded_attachment(const QString& downloaded_path, const QString& file_name,
                                         const QString& original_name) {
    const QString path =
        m_downloads->store_attachment_for_copy(downloaded_path, file_name, original_name);
    // An empty path means the file could not be stored for copying, and nothing further happens.
    if (path.isEmpty())
        return;
    // A rapid copy set waiting for this file gets it; otherwise the file alone goes on the
    // clipboard.
    if (m_rapid_copy->awaits_attachment(file_name))
        m_rapid_copy->attachment_arrived(file_name, path);
    else
        m_copy_back->set_mixed_clipboard({path});
}

} // namespace quillora
