#pragma once

#include "components/styled_widgets.h"
#include "config/settings.h"
#include "desktop/global_hotkeys.h"
#include "desktop/hotkey_text.h"

#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;

namespace quillora {

class HotkeyEditingGuard;
class Preferences;

class CloudSync;
class HistoryStore;
class Settings;

// Every setting of the program and the cloud account in one modal dialog.
// Local settings take effect on "Сохранить"; the theme and cloud actions at
// once.
class SettingsDialog : public StyledDialog {
    Q_OBJECT
public:
    // What the dialog needs from the window around it.
    struct Host {
        std::function<void(Theme theme)> apply_theme;
        // Registers and releases the window's combinations; none: nothing is registered.
        GlobalHotkeys* hotkeys = nullptr;
        std::function<void(const QString& kind)> play_sound;
        std::function<QVariantMap()> stored_limits;           // the window's last account status
        std::function<void(const QString& text)> copy_secret; // not recorded, not sent
        std::function<void()> after_save;                     // expiry and refresh
        std::function<void()> change_password;
        std::function<void()> reset_password;
        std::function<void(const QString& device_id, const QString& name)> rename_connected_device;
        std::function<void(const QString& title, const QString& message)> warn;
        std::function<bool()> autostart_enabled;
        std::function<void(bool)> set_autostart;
        // What capture records; none: the page shows defaults and stores nothing.
        Preferences* preferences = nullptr;
        std::function<void(bool paused)> set_capture_paused;
        // The combinations of the favourite texts (they must not clash).
        std::function<std::vector<UsedHotkey>()> favorite_hotkeys;
    };

    SettingsDialog(QWidget* parent, Settings& settings, HistoryStore& store, CloudSync* cloud,
                   Host host);

    // "Сохранить": false (and nothing stored) when the hotkeys are unusable.
    bool save();
    void accept() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

public:
    void set_registration_mode(bool registration);
    void submit_account();
    void verify_email();
    void show_recovery_code();
    void show_devices_page();
    void apply_limits(const QVariantMap& status);
    void show_devices(const QVariantList& devices);
    // The phone application's code, and with a browser link a second code
    // and a button for the browser client.
    void show_pairing_code(const QByteArray& png, int lifetime_seconds,
                           const QUrl& browser_link = {});
    void apply_signed_in_display(const QString& message = {});
    // Both pairing codes and the browser link gone from the dialog.
    void forget_pairing_code();

    // Navigation and pages.
    QButtonGroup* nav_group = nullptr;
    QStackedWidget* stack = nullptr;
    QPushButton* account_nav = nullptr;
    QPushButton* hotkeys_nav = nullptr;
    QPushButton* devices_nav = nullptr;
    QPushButton* other_nav = nullptr;
    QPushButton* capture_nav = nullptr;

    // Account page.
    bool registration_mode = false;
    QPushButton* login_mode_button = nullptr;
    QPushButton* register_mode_button = nullptr;
    QLabel* account_hint = nullptr;
    QLabel* email_label = nullptr;
    QLineEdit* email_field = nullptr;
    QLabel* password_label = nullptr;
    QLineEdit* password_field = nullptr;
    QPushButton* submit_button = nullptr;
    QPushButton* forgot_button = nullptr;
    QLabel* account_status = nullptr;
    QPushButton* recovery_button = nullptr;
    QLineEdit* code_field = nullptr;
    QPushButton* verify_button = nullptr;
    QPushButton* logout_button = nullptr;
    QPushButton* logout_all_button = nullptr;
    QPushButton* password_button = nullptr;

    // Hotkeys page.
    QKeySequenceEdit* hotkey_edit = nullptr;
    QKeySequenceEdit* menu_hotkey_edit = nullptr;
    QKeySequenceEdit* expanded_hotkey_edit = nullptr;
    HotkeyEditingGuard* hotkey_guard = nullptr;

    // Devices page.
    bool devices_loaded = false;
    QLineEdit* device_name_field = nullptr;
    QPushButton* pair_button = nullptr;
    QLabel* qr_label = nullptr;
    QLabel* pairing_status = nullptr;
    QLabel* app_code_caption = nullptr;
    QWidget* browser_code = nullptr; // the browser's code with its caption
    QLabel* browser_qr_label = nullptr;
    QPushButton* browser_button = nullptr;
    QUrl browser_link;
    QVBoxLayout* device_list = nullptr;
    QLabel* devices_status = nullptr;

    // "Остальное".
    QCheckBox* autostart_check = nullptr;
    QCheckBox* sounds_check = nullptr;
    StyledComboBox* theme_combo = nullptr;
    QCheckBox* retention_check = nullptr;
    QSpinBox* retention_hours = nullptr;
    QProgressBar* storage_bar = nullptr;
    QLabel* storage_label = nullptr;
    QCheckBox* evict_check = nullptr;
    QCheckBox* rich_check = nullptr;
    QPushButton* export_button = nullptr;

    // "Запись буфера".
    QCheckBox* capture_paused_check = nullptr;
    QListWidget* ignored_programs_list = nullptr;
    QLineEdit* ignored_program_field = nullptr;
    QPushButton* add_ignored_button = nullptr;
    QPushButton* remove_ignored_button = nullptr;
    QSpinBox* max_text_mb = nullptr;
    QSpinBox* max_image_megapixels = nullptr;
    void add_ignored_program();
    QStringList ignored_programs() const;

private:
    // The browser code, its caption, its button and its link out of sight.
    void hide_browser_code();
    QWidget* build_account_page();
    QWidget* build_hotkeys_page();
    QWidget* build_devices_page();
    QWidget* build_other_page();
    QWidget* build_capture_page();
    void save_capture_preferences();
    // Why the three combinations cannot be used, or nothing.
    std::optional<QString> window_hotkey_problem(const WindowHotkeys& next) const;
    void connect_cloud();
    bool signed_in() const;

    Settings& m_settings;
    HistoryStore& m_store;
    CloudSync* m_cloud;
    Host m_host;
};

} // namespace quillora
