/*
 * Opens the settings dialog and the account's dialogs over the window and wires each one to the
 * core and to CloudSync. show_settings fills a SettingsDialog::Host with callbacks, so the dialog
 * reaches the core, the hotkeys, the clipboard and autostart only through them. The password
 * dialogs send their requests through CloudSync and receive its password_result while they run
 * modally. What the window must reflect leaves as the theme_chosen, refresh_requested and
 * status_message signals; rename_connected_device and save_export act at once and report through
 * status messages.
 */
#include "ui/account_actions.h"

#include "clipboard/clipboard_writer.h"
#include "cloud/cloud_sync.h"
#include "components/styled_widgets.h"
#include "config/autostart.h"
#include "core/app_core.h"
#include "desktop/favorite_hotkeys.h"
#include "dialogs/account_dialogs.h"
#include "dialogs/settings_dialog.h"
#include "history/history_store.h"
#include "history/local_files.h"
#include "ui/window_prompts.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTimer>

namespace quillora {

// Parented to the window, so it is deleted with it; the core is held by reference and must outlive
// this object.
AccountActions::AccountActions(AppCore& core, QWidget& window)
    : QObject(&window), m_core(core), m_window(window) {}

void AccountActions::show_settings() {
    SettingsDialog::Host host;
    host.apply_theme = [this](Theme theme) { emit theme_chosen(theme); };
    host.hotkeys = &m_core.hotkeys();
    // Switching sounds on lets the user hear them before saving.
    host.play_sound = [this](const QString& kind) { m_core.preview_ui_sound(kind); };
    // stored_limits is read each time the dialog asks, not when it opens, and an unset one yields
    // an empty map instead of a call through an empty function.
    host.stored_limits = [this] { return stored_limits ? stored_limits() : QVariantMap(); };
    // Copies go through the clipboard writer's secret path rather than an ordinary clipboard
    // write.
    host.copy_secret = [this](const QString& text) {
        m_core.clipboard_writer().write_secret_text(text);
    };
    // Expired items are cleaned up before the refresh is requested, so the refreshed view no
    // longer shows them.
    host.after_save = [this] {
        m_core.cleanup_expired();
        emit refresh_requested();
    };
    host.change_password = [this] { show_change_password_dialog(); };
    host.reset_password = [this] { show_password_reset_dialog(); };
    host.rename_connected_device = [this](const QString& id, const QString& name) {
        rename_connected_device(id, name);
    };
    host.warn = [this](const QString& title, const QString& message) {
        show_styled_information(title, message, parent_if_visible(m_window));
    };
    host.autostart_enabled = [] { return is_autostart_enabled(); };
    host.set_autostart = [](bool enabled) { set_autostart(enabled); };
    host.preferences = &m_core.preferences();
    host.set_capture_paused = [this](bool paused) { m_core.set_capture_paused(paused); };
    host.favorite_hotkeys = [this] { return favorite_used_hotkeys(m_core.store().items()); };
    // The dialog lives on the stack and runs modally; the host callbacks capture this and are used
    // while exec runs.
    SettingsDialog dialog(parent_if_visible(m_window), m_core.settings(), m_core.store(),
                          &m_core.cloud(), std::move(host));
    dialog.exec();
}

void AccountActions::show_change_password_dialog() {
    CloudSync& cloud = m_core.cloud();
    ChangePasswordDialog dialog(parent_if_visible(m_window),
                                [&cloud](const QString& current, const QString& fresh) {
                                    cloud.change_password(current, fresh);
                                });
    // Qt drops this connection when the dialog is destroyed at the end of the method, so a result
    // that arrives later reaches no dialog.
    connect(&cloud, &CloudSync::password_result, &dialog,
            &ChangePasswordDialog::on_password_result);
    dialog.exec();
}

void AccountActions::show_password_reset_dialog() {
    CloudSync& cloud = m_core.cloud();
    PasswordResetDialog dialog(
        parent_if_visible(m_window), m_core.settings().cloud_email,
        [&cloud](const QString& email) { cloud.request_password_reset(email); },
        [&cloud](const QString& email, const QString& code, const QString& password) {
            cloud.confirm_password_reset(email, code, password);
        });
    connect(&cloud, &CloudSync::password_result, &dialog, &PasswordResetDialog::on_password_result);
    dialog.exec();
}

void AccountActions::rename_connected_device(const QString& device_id, const QString& name) {
    // An empty text from device_rename_text stops the rename with a prompt to enter a name.
    const QString fresh = device_rename_text(name);
    if (fresh.isEmpty()) {
        emit status_message(QStringLiteral("Введите название устройства"), 0);
        return;
    }
    CloudSync& cloud = m_core.cloud();
    Settings& settings = m_core.settings();
    // For this device only, the store is given the old name and the default name before the
    // setting changes to the new one, and the change is committed before the cloud is told.
    if (!device_id.isEmpty() && device_id == cloud.device_id()) {
        m_core.store().rename_own_device(settings.device_name, Settings::default_device_name(),
                                         fresh);
        settings.device_name = fresh;
        settings.commit();
        emit refresh_requested();
    }
    cloud.rename_device(device_id, fresh);
    emit status_message(QStringLiteral("Устройство переименовано: %1").arg(fresh), 0);
    // The device list is fetched again after half a second, on a timer bound to the cloud object,
    // so it does not run if that object is gone.
    QTimer::singleShot(500, &cloud, &CloudSync::fetch_devices);
}

void AccountActions::save_export(const QString& downloaded_path) {
    const QString path = QFileDialog::getSaveFileName(
        parent_if_visible(m_window), QStringLiteral("Сохранить историю"),
        QDir(default_save_folder()).filePath(QStringLiteral("quillora-export.zip")),
        QStringLiteral("ZIP (*.zip)"));
    // The downloaded file is removed whenever it was not moved into place: silently when the
    // dialog was cancelled, with a status message when the move failed.
    if (path.isEmpty() || !move_file_into_place(downloaded_path, path)) {
        QFile::remove(downloaded_path);
        if (!path.isEmpty())
            emit status_message(QStringLiteral("Не удалось сохранить файл"), 0);
    }
}

} // namespace quillora
