/*
 * Builds the settings window: a column of exclusive navigation buttons switches a five-page stack
 * (account, hotkeys, devices, other, capture) above Save and Cancel actions. Pages take their
 * starting values from Settings, the Host's Preferences and Host callbacks. CloudSync signals keep
 * the account, device, pairing and storage widgets current while the dialog lives. Account
 * actions, cloud toggles and the theme combo act at once. Every other local setting is written
 * only when accept calls save, which checks and registers the hotkeys first and keeps the dialog
 * open if they fail. The stack indices 0–4 are hard-coded in the navigation connections and in
 * show_devices, so the order in which pages are added must stay as it is.
 */
#include "dialogs/settings_dialog.h"

#include "cloud/account_key.h"
#include "cloud/cloud_sync.h"
#include "components/icon_painter.h"
#include "components/theme.h"
#include "config/constants.h"
#include "config/preferences.h"
#include "config/settings.h"
#include "config/system_name.h"
#include "desktop/global_hotkeys.h"
#include "dialogs/account_dialogs.h"
#include "dialogs/hotkey_editing_guard.h"
#include "history/history_store.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCursor>
#include <QDesktopServices>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillora {

namespace {

// Applied through setMaxLength to the device-name fields, so longer input is cut while typing;
// save still passes its own field through device_rename_text.
constexpr int DEVICE_NAME_LIMIT = 80;
// Also the fixed width of each caption, so a caption lines up under its code.
constexpr int QR_SIDE = 210; // logical pixels of a pairing code
// Shown whenever the account view is signed out and no other message is given, including right
// after a logout.
const QString SIGNED_OUT_STATUS = QStringLiteral("Без входа — локальный бесплатный режим");

QLabel* text_label(const QString& text, QWidget* parent, bool wrap = false) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(wrap);
    return label;
}

// A min_height of 0 keeps whatever minimum height the style gives the button.
QPushButton* named_button(const QString& text, const char* name, QWidget* parent,
                          int min_height = 0) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    if (min_height > 0)
        button->setMinimumHeight(min_height);
    return button;
}

// The page is created without a parent and receives one when the stack adds it; its layout is
// handed back through the reference.
QWidget* new_page(QVBoxLayout*& layout) {
    auto* page = new QWidget;
    layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    return page;
}

// A key editor that keeps one combination: a second chord replaces the first.
QKeySequenceEdit* hotkey_editor(const QString& sequence, QWidget* parent) {
    // Parsed as PortableText, the same form that portable() writes, so stored combinations load
    // into the editor unchanged.
    auto* editor = new QKeySequenceEdit(QKeySequence(sequence, QKeySequence::PortableText), parent);
    editor->setMinimumHeight(38);
    // The inner line edit is renamed only if one exists; if it is absent the editor still works,
    // just without that name.
    if (auto* line = editor->findChild<QLineEdit*>())
        line->setObjectName(QStringLiteral("hotkeyEditor"));
    QObject::connect(editor, &QKeySequenceEdit::keySequenceChanged, editor,
                     [editor](const QKeySequence& sequence) {
                         // Example: pressing Ctrl+A and then Ctrl+B yields a two-chord sequence,
                         // and the editor is reset to Ctrl+B alone. If the signal fires again for
                         // that one-chord sequence, count is 1 and nothing else happens.
                         if (sequence.count() > 1)
                             editor->setKeySequence(QKeySequence(sequence[sequence.count() - 1]));
                     });
    return editor;
}

// Only the first chord is kept, written as PortableText. An empty editor gives an empty string,
// which window_hotkey_problem rejects.
QString portable(const QKeySequenceEdit* editor) {
    const QKeySequence sequence = editor->keySequence();
    return sequence.isEmpty() ? QString()
                              : QKeySequence(sequence[0]).toString(QKeySequence::PortableText);
}

} // namespace

SettingsDialog::SettingsDialog(QWidget* parent, Settings& settings, HistoryStore& store,
                               CloudSync* cloud, Host host)
    : StyledDialog(parent, QStringLiteral("Настройки"), 760), m_settings(settings), m_store(store),
      m_cloud(cloud), m_host(std::move(host)) {
    panel->setProperty("settingsDialog", true);
    // Adjusted only when the panel already carries a drop-shadow effect; any other effect, or
    // none, is left untouched.
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(panel->graphicsEffect())) {
        shadow->setBlurRadius(26);
        shadow->setOffset(0, 3);
        shadow->setColor(QColor(56, 76, 90, 58));
    }
    // Sizes the dialog for the screen under the cursor, falling back to the primary screen and
    // then to 720 when there is no screen at all.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().height() : 720;
    // Example: an available height of 1040 gives min(720, 1004) = 720; 600 gives 564; 300 gives
    // max(360, 264) = 360; with no screen, 720 − 36 = 684.
    const int height = std::min(720, std::max(360, available - 36));
    setMaximumHeight(height);
    resize(width(), height);

    auto* body = new QHBoxLayout();
    body->setSpacing(14);
    auto* nav = new QVBoxLayout();
    nav->setSpacing(5);
    nav_group = new QButtonGroup(this);
    nav_group->setExclusive(true);
    // The group is exclusive, so checking one navigation button unchecks the one before it.
    const auto nav_button = [&](const QString& text) {
        QPushButton* button = named_button(text, "settingsNavButton", panel, 36);
        button->setCheckable(true);
        nav_group->addButton(button);
        nav->addWidget(button);
        return button;
    };
    account_nav = nav_button(QStringLiteral("Аккаунт"));
    hotkeys_nav = nav_button(QStringLiteral("Горячие клавиши"));
    devices_nav = nav_button(QStringLiteral("Устройства"));
    other_nav = nav_button(QStringLiteral("Остальное"));
    capture_nav = nav_button(QStringLiteral("Запись буфера"));
    // Matches the stack's starting index 0, the account page.
    account_nav->setChecked(true);
    nav->addStretch(1);
    const QString version = QString::fromLatin1(APP_VERSION);
    QLabel* version_label = text_label(QStringLiteral("Quillora · версия %1").arg(version), panel);
    version_label->setAlignment(Qt::AlignCenter);
    version_label->setToolTip(QStringLiteral("Установлена версия Quillora %1").arg(version));
    nav->addWidget(version_label);
    body->addLayout(nav);

    // Pages are added in the same order as the navigation buttons; that order produces the indices
    // 0–4 used below and in show_devices.
    stack = new QStackedWidget(panel);
    stack->setObjectName(QStringLiteral("settingsStack"));
    stack->addWidget(build_account_page());
    stack->addWidget(build_hotkeys_page());
    stack->addWidget(build_devices_page());
    stack->addWidget(build_other_page());
    stack->addWidget(build_capture_page());
    body->addWidget(stack, 1);
    root->addLayout(body, 1);

    connect(account_nav, &QPushButton::clicked, this, [this] { stack->setCurrentIndex(0); });
    connect(hotkeys_nav, &QPushButton::clicked, this, [this] { stack->setCurrentIndex(1); });
    // The devices page has its own slot so that the first visit can start loading the device list.
    connect(devices_nav, &QPushButton::clicked, this, &SettingsDialog::show_devices_page);
    connect(other_nav, &QPushButton::clicked, this, [this] { stack->setCurrentIndex(3); });
    connect(capture_nav, &QPushButton::clicked, this, [this] { stack->setCurrentIndex(4); });

    add_actions(QStringLiteral("Сохранить"), QStringLiteral("Отмена"));
    // Enter in a field must not press "Сохранить": the dialog would close and
    // an e-mail, password or code being typed would be lost unsent.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setDefault(false);
        button->setAutoDefault(false);
    }
    // connect_cloud runs before fetch_limits is requested below, so its reply reaches
    // apply_limits. apply_signed_in_display needs every account widget, so it runs only after the
    // pages are built.
    connect_cloud();
    apply_signed_in_display();

    // Limits the host already holds are shown at once, and no request is made. Only when there are
    // none and an account token exists are they fetched from the cloud.
    const QVariantMap stored = m_host.stored_limits ? m_host.stored_limits() : QVariantMap();
    if (!stored.isEmpty())
        apply_limits(stored);
    else if (m_cloud && signed_in())
        m_cloud->fetch_limits();
}

// Only checks that a token is stored; whether the server still accepts it is not checked here.
bool SettingsDialog::signed_in() const {
    return !m_settings.cloud_token.isEmpty();
}

void SettingsDialog::connect_cloud() {
    // Without a CloudSync no cloud signals are connected, and the account, device and storage
    // widgets keep the text they were built with.
    if (!m_cloud)
        return;
    // Connections to this dialog end with it.
    connect(m_cloud, &CloudSync::limits_received, this, &SettingsDialog::apply_limits);
    // On success the view is redrawn from m_settings, so it switches to the signed-in form only if
    // the token is already in Settings when this signal arrives.
    connect(m_cloud, &CloudSync::authenticated, this, [this](bool ok, const QString& message) {
        if (ok)
            apply_signed_in_display();
        else
            account_status->setText(message);
    });
    // Switches the account page into code entry. The e-mail field takes the address from the
    // signal, so verify_email sends the code for that same address.
    connect(m_cloud, &CloudSync::registration_code_sent, this,
            [this](const QString& email, const QString& message) {
                email_field->setText(email);
                for (QWidget* w : std::initializer_list<QWidget*>{
                         email_label, email_field, password_label, password_field, account_hint,
                         submit_button, forgot_button, login_mode_button, register_mode_button})
                    w->hide();
                code_field->show();
                verify_button->show();
                account_status->setText(message);
            });
    connect(m_cloud, &CloudSync::devices_received, this, &SettingsDialog::show_devices);
    connect(m_cloud, &CloudSync::devices_error, this,
            [this](const QString& message) { devices_status->setText(message); });
    connect(m_cloud, &CloudSync::pairing_ready, this, &SettingsDialog::show_pairing_code);
}

QWidget* SettingsDialog::build_account_page() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = new_page(layout);
    layout->addWidget(text_label(QStringLiteral("Облачная синхронизация"), page));

    auto* modes = new QHBoxLayout();
    // These buttons are not in nav_group; set_registration_mode sets both check states itself so
    // that exactly one stays checked.
    login_mode_button = named_button(QStringLiteral("Вход"), "settingsNavButton", page, 34);
    register_mode_button =
        named_button(QStringLiteral("Регистрация"), "settingsNavButton", page, 34);
    for (QPushButton* b : {login_mode_button, register_mode_button}) {
        b->setCheckable(true);
        modes->addWidget(b);
    }
    login_mode_button->setChecked(true);
    layout->addLayout(modes);
    account_hint = text_label(QStringLiteral("Войдите в существующий аккаунт"), page, true);
    layout->addWidget(account_hint);

    email_label = text_label(QStringLiteral("Email"), page);
    email_field = new QLineEdit(m_settings.cloud_email, page);
    email_field->setPlaceholderText(QStringLiteral("name@example.com"));
    password_label = text_label(QStringLiteral("Пароль"), page);
    password_field = new QLineEdit(page);
    password_field->setEchoMode(QLineEdit::Password);
    password_field->setPlaceholderText(QStringLiteral("Минимум 8 символов"));
    for (QWidget* w :
         std::initializer_list<QWidget*>{email_label, email_field, password_label, password_field})
        layout->addWidget(w);

    submit_button = named_button(QStringLiteral("Войти"), "dialogPrimaryButton", page, 38);
    forgot_button = named_button(QStringLiteral("Забыли пароль?"), "dialogSecondaryButton", page);
    account_status = text_label(QString(), page, true);
    recovery_button = named_button(QStringLiteral("Показать резервный код шифрования"),
                                   "dialogSecondaryButton", page);
    // Hidden until registration_code_sent. maxLength 6 matches the length check in verify_email.
    code_field = new QLineEdit(page);
    code_field->setPlaceholderText(QStringLiteral("Код из письма — 6 цифр"));
    code_field->setMaxLength(6);
    code_field->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{submit_button, forgot_button, account_status,
                                                      recovery_button, code_field})
        layout->addWidget(w);

    auto* grid = new QGridLayout();
    grid->setSpacing(8);
    verify_button =
        named_button(QStringLiteral("Подтвердить email"), "dialogPrimaryButton", page, 34);
    verify_button->hide();
    logout_button = named_button(QStringLiteral("Выйти"), "dialogDangerButton", page, 34);
    logout_all_button = named_button(QStringLiteral("Выйти на всех устройствах"),
                                     "dialogSecondaryButton", page, 34);
    grid->addWidget(verify_button, 0, 0, 1, 2);
    grid->addWidget(logout_button, 1, 0, 1, 2);
    grid->addWidget(logout_all_button, 2, 0, 1, 2);
    layout->addLayout(grid);
    // Left without text here; apply_signed_in_display gives it its label for the current state.
    password_button = named_button(QString(), "dialogSecondaryButton", page);
    layout->addWidget(password_button);
    layout->addStretch(1);

    connect(login_mode_button, &QPushButton::clicked, this,
            [this] { set_registration_mode(false); });
    connect(register_mode_button, &QPushButton::clicked, this,
            [this] { set_registration_mode(true); });
    connect(submit_button, &QPushButton::clicked, this, &SettingsDialog::submit_account);
    connect(verify_button, &QPushButton::clicked, this, &SettingsDialog::verify_email);
    connect(recovery_button, &QPushButton::clicked, this, &SettingsDialog::show_recovery_code);
    connect(forgot_button, &QPushButton::clicked, this, [this] {
        if (m_host.reset_password)
            m_host.reset_password();
    });
    // Signed in, it opens the change-password hook; signed out, the reset hook. If the hook for
    // the current state is empty, the click does nothing.
    connect(password_button, &QPushButton::clicked, this, [this] {
        if (signed_in() ? bool(m_host.change_password) : bool(m_host.reset_password))
            signed_in() ? m_host.change_password() : m_host.reset_password();
    });
    // The pairing codes hold the account key, and the pair token still works
    // after sign-out: neither may stay on show or one click away.
    connect(logout_button, &QPushButton::clicked, this, [this] {
        // The pairing codes are cleared before the logout request goes out, so they are gone even
        // if that request fails.
        forget_pairing_code();
        if (m_cloud)
            m_cloud->logout();
        // Redraws straight after the request. The signed-out form appears only if the token has
        // already left m_settings; otherwise the text is SIGNED_OUT_STATUS but the signed-in
        // widgets stay visible.
        apply_signed_in_display(SIGNED_OUT_STATUS);
    });
    // Unlike the single logout, nothing is redrawn here; the account view keeps its state until
    // something else calls apply_signed_in_display.
    connect(logout_all_button, &QPushButton::clicked, this, [this] {
        forget_pairing_code();
        if (m_cloud)
            m_cloud->logout_all();
    });
    return page;
}

// message matters only when signed out, and an empty one falls back to SIGNED_OUT_STATUS. Every
// call hides the code field and verify button, which leaves a pending registration code entry.
void SettingsDialog::apply_signed_in_display(const QString& message) {
    const bool in = signed_in();
    for (QWidget* w : std::initializer_list<QWidget*>{email_label, email_field, password_label,
                                                      password_field, account_hint, submit_button,
                                                      login_mode_button, register_mode_button})
        w->setVisible(!in);
    // The forgot button stays hidden in registration mode as well as when signed in.
    forgot_button->setVisible(!in && !registration_mode);
    logout_button->setVisible(in);
    logout_all_button->setVisible(in);
    password_button->setVisible(in);
    password_button->setText(in ? QStringLiteral("Сменить пароль")
                                : QStringLiteral("Восстановить пароль"));
    code_field->hide();
    verify_button->hide();
    if (in) {
        account_status->setText(QStringLiteral("Подключено: %1").arg(m_settings.cloud_email));
        // A password typed before sign-in is not kept in the widget once signed in.
        password_field->clear();
    } else {
        account_status->setText(message.isEmpty() ? SIGNED_OUT_STATUS : message);
    }
}

void SettingsDialog::set_registration_mode(bool registration) {
    // Fields are cleared only when moving from login into registration. Clicking "Регистрация"
    // again, or going back to login, keeps what was typed.
    const bool entering_registration = registration && !registration_mode;
    registration_mode = registration;
    login_mode_button->setChecked(!registration);
    register_mode_button->setChecked(registration);
    account_hint->setText(
        registration ? QStringLiteral("Создайте аккаунт — на email придёт код подтверждения")
                     : QStringLiteral("Войдите в существующий аккаунт"));
    submit_button->setText(registration ? QStringLiteral("Создать аккаунт")
                                        : QStringLiteral("Войти"));
    forgot_button->setVisible(!registration && !signed_in());
    if (entering_registration) {
        email_field->clear();
        password_field->clear();
    }
    // Any earlier result or error text is dropped on each mode change.
    account_status->clear();
}

void SettingsDialog::submit_account() {
    // The e-mail is trimmed and lower-cased, and verify_email normalises it the same way, so both
    // requests carry the same address.
    const QString email = email_field->text().trimmed().toLower();
    const QString password = password_field->text();
    // The only checks are an '@' in the address and password_long_enough; the server decides
    // everything else.
    if (!email.contains(u'@') || !password_long_enough(password)) {
        account_status->setText(QStringLiteral("Введите email и пароль не короче 8 символов"));
        return;
    }
    // The progress text is set even without a CloudSync; it then remains on show, because no reply
    // will come.
    account_status->setText(registration_mode ? QStringLiteral("Отправляем код подтверждения…")
                                              : QStringLiteral("Выполняется вход…"));
    if (m_cloud)
        m_cloud->authenticate(email, password, registration_mode);
}

void SettingsDialog::verify_email() {
    const QString code = code_field->text().trimmed();
    // The trimmed text must be exactly six characters; digits are not checked here.
    if (code.size() != 6) {
        account_status->setText(QStringLiteral("Введите шестизначный код из письма"));
        return;
    }
    if (m_cloud)
        m_cloud->verify_registration(email_field->text().trimmed().toLower(), code);
}

void SettingsDialog::show_recovery_code() {
    // No key means nothing can be shown; the message appears on the account page and no dialog
    // opens.
    std::optional<QByteArray> key = account_key(m_settings.cloud_token, false);
    if (!key) {
        account_status->setText(QStringLiteral("Ключ шифрования пока не создан"));
        return;
    }
    const QString code = encode_account_key(*key);
    // The raw key is wiped as soon as it is encoded. The encoded code lives on in the field and in
    // the copy lambda, which holds its own copy, until the modal dialog below is closed.
    wipe_secret(*key);
    StyledDialog dialog(this, QStringLiteral("Резервный код"), 420);
    dialog.root->addWidget(text_label(
        QStringLiteral("Сохраните код в надёжном месте. Он позволяет расшифровать всю историю."),
        dialog.panel, true));
    auto* field = new QLineEdit(code, dialog.panel);
    field->setReadOnly(true);
    dialog.root->addWidget(field);
    QPushButton* copy =
        named_button(QStringLiteral("Скопировать код"), "dialogSecondaryButton", dialog.panel);
    // Copying goes only through the host's copy_secret hook; without that hook the button does
    // nothing.
    connect(copy, &QPushButton::clicked, &dialog, [this, code] {
        if (m_host.copy_secret)
            m_host.copy_secret(code);
    });
    dialog.root->addWidget(copy);
    dialog.add_actions(QStringLiteral("Закрыть"), QString());
    dialog.exec();
}

QWidget* SettingsDialog::build_hotkeys_page() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = new_page(layout);
    const auto pair = [&](const QString& label, const QString& sequence) {
        layout->addWidget(text_label(label, page));
        QKeySequenceEdit* editor = hotkey_editor(sequence, page);
        layout->addWidget(editor);
        return editor;
    };
    hotkey_edit = pair(QStringLiteral("Комбинация вызова"), m_settings.hotkey);
    menu_hotkey_edit = pair(QStringLiteral("Комбинация быстрого меню"), m_settings.menu_hotkey);
    expanded_hotkey_edit =
        pair(QStringLiteral("Комбинация расширенного вида"), m_settings.expanded_hotkey);
    layout->addStretch(1);
    // Parented to the dialog, so its destructor resumes the hotkeys when the dialog is destroyed.
    // It is created after the three editors exist, because watch checks whether one of them
    // already has focus.
    hotkey_guard = new HotkeyEditingGuard(m_host.hotkeys, this);
    for (QKeySequenceEdit* editor : {hotkey_edit, menu_hotkey_edit, expanded_hotkey_edit})
        hotkey_guard->watch(editor);
    return page;
}

QWidget* SettingsDialog::build_devices_page() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = new_page(layout);
    layout->addWidget(
        text_label(QStringLiteral("Устройства, подключённые к вашему аккаунту"), page, true));
    layout->addWidget(text_label(QStringLiteral("Название этого устройства"), page));
    device_name_field = new QLineEdit(m_settings.device_name, page);
    // An empty field is allowed here; save then falls back to the computer's default name.
    device_name_field->setMaxLength(DEVICE_NAME_LIMIT);
    device_name_field->setPlaceholderText(QStringLiteral("Например: Домашний компьютер"));
    device_name_field->setToolTip(
        QStringLiteral("Это название будет отображаться возле скопированных записей"));
    layout->addWidget(device_name_field);

    pair_button =
        named_button(QStringLiteral("Подключить Android по QR-коду"), "dialogPrimaryButton", page);
    pair_button->setVisible(signed_in());
    layout->addWidget(pair_button);
    // The application's code and the browser's side by side, each captioned
    // once there are two to tell apart.
    const auto caption = [](const QString& text, QWidget* parent) {
        QLabel* label = text_label(text, parent, true);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setFixedWidth(QR_SIDE);
        return label;
    };
    auto* codes = new QHBoxLayout();
    codes->setSpacing(24);
    codes->addStretch(1);
    auto* app_column = new QVBoxLayout();
    app_column->setSpacing(6);
    qr_label = new QLabel(page);
    qr_label->setAlignment(Qt::AlignCenter);
    qr_label->hide();
    app_column->addWidget(qr_label);
    app_code_caption = caption(QStringLiteral("Приложение Quillora для Android"), page);
    app_code_caption->hide();
    app_column->addWidget(app_code_caption);
    app_column->addStretch(1);
    codes->addLayout(app_column);
    // The browser's QR and its caption sit in one widget, so they are shown and hidden together.
    browser_code = new QWidget(page);
    auto* browser_column = new QVBoxLayout(browser_code);
    browser_column->setContentsMargins(0, 0, 0, 0);
    browser_column->setSpacing(6);
    browser_qr_label = new QLabel(browser_code);
    browser_qr_label->setAlignment(Qt::AlignCenter);
    browser_column->addWidget(browser_qr_label);
    browser_column->addWidget(
        caption(QStringLiteral("Без приложения: камера телефона откроет Quillora в браузере"),
                browser_code));
    browser_column->addStretch(1);
    browser_code->hide();
    codes->addWidget(browser_code);
    codes->addStretch(1);
    layout->addLayout(codes);
    pairing_status = text_label(QString(), page, true);
    pairing_status->setAlignment(Qt::AlignCenter);
    layout->addWidget(pairing_status);
    browser_button =
        named_button(QStringLiteral("Открыть в браузере"), "dialogSecondaryButton", page);
    browser_button->setToolTip(
        QStringLiteral("Открыть Quillora в браузере этого компьютера. Код одноразовый: после "
                       "этого телефон подключается новым кодом."));
    browser_button->hide();
    layout->addWidget(browser_button, 0, Qt::AlignHCenter);
    device_list = new QVBoxLayout();
    device_list->setSpacing(8);
    layout->addLayout(device_list);
    devices_status =
        text_label(QStringLiteral("Откройте вкладку, чтобы загрузить устройства"), page, true);
    layout->addWidget(devices_status);
    layout->addStretch(1);

    // hide_browser_code resets the link to an invalid URL, so a click after a reset or a logout
    // opens nothing.
    connect(browser_button, &QPushButton::clicked, this, [this] {
        if (browser_link.isValid())
            QDesktopServices::openUrl(browser_link);
    });
    connect(pair_button, &QPushButton::clicked, this, [this] {
        // The status text is set before the request, and show_pairing_code replaces it when the
        // code arrives.
        pairing_status->setText(QStringLiteral("Создание одноразового QR-кода…"));
        if (m_cloud)
            m_cloud->create_pairing();
    });
    return page;
}

void SettingsDialog::show_devices_page() {
    // The list is requested only on the first visit, and devices_loaded is set even without a
    // CloudSync. Later visits show the list that devices_received keeps current.
    stack->setCurrentIndex(2);
    if (devices_loaded)
        return;
    devices_loaded = true;
    devices_status->setText(QStringLiteral("Загрузка…"));
    if (m_cloud)
        m_cloud->fetch_devices();
}

void SettingsDialog::show_devices(const QVariantList& devices) {
    // Rows are kept by device id and updated in place: every reply (after a
    // rename, a removal) would otherwise lose a name being typed in a row.
    QHash<QString, QFrame*> rows;
    // Existing rows are found through their "deviceId" property, which is set when each row is
    // created.
    for (int i = 0; i < device_list->count(); ++i)
        if (auto* row = qobject_cast<QFrame*>(device_list->itemAt(i)->widget()))
            rows.insert(row->property("deviceId").toString(), row);
    // Deleting a layout item removes only the slot; the row frames stay alive as children of the
    // devices page and are added back below, in the order of the reply.
    while (QLayoutItem* item = device_list->takeAt(0))
        delete item;
    devices_status->clear();

    for (const QVariant& value : devices) {
        const QVariantMap device = value.toMap();
        const QString id = device.value(QStringLiteral("id")).toString();
        const QString name = device.value(QStringLiteral("name")).toString();
        const bool current = device.value(QStringLiteral("is_current")).toBool();
        const bool windows =
            device.value(QStringLiteral("platform")).toString() == QLatin1String("windows");

        // take removes the id from the map, so whatever is left after the loop belongs to devices
        // missing from this reply.
        QFrame* row = rows.take(id);
        if (!row) {
            // New rows are parented to the devices page, stack index 2.
            row = new QFrame(stack->widget(2));
            row->setObjectName(QStringLiteral("deviceRow"));
            row->setProperty("deviceId", id);
            auto* row_layout = new QHBoxLayout(row);
            row_layout->setContentsMargins(9, 7, 7, 7);
            row_layout->addWidget(text_label(QString(), row), 1);
            auto* field = new QLineEdit(name, row);
            field->setMaxLength(DEVICE_NAME_LIMIT);
            field->setToolTip(
                QStringLiteral("Название, которое отображается возле записей этого устройства"));
            row_layout->addWidget(field, 1);
            QPushButton* rename = named_button(QStringLiteral("Сохранить имя"), "ghostButton", row);
            QPushButton* remove = named_button(QStringLiteral("Отключить"), "ghostButton", row);
            row_layout->addWidget(rename);
            row_layout->addWidget(remove);
            // The lambdas capture the id by value and the field by pointer; the field is a child
            // of the row, so it lives exactly as long as the lambda's row.
            connect(rename, &QPushButton::clicked, this, [this, id, field] {
                // From now on the server's answer is the name to show.
                field->setModified(false);
                if (m_host.rename_connected_device)
                    m_host.rename_connected_device(id, field->text());
            });
            connect(remove, &QPushButton::clicked, this, [this, id] {
                if (m_cloud)
                    m_cloud->delete_device(id);
            });
        }
        // Each row has exactly one label and one line edit, so findChild returns the right widget.
        auto* label = row->findChild<QLabel*>();
        auto* field = row->findChild<QLineEdit*>();
        // Example: an unnamed device with platform "windows" that is this device reads "Без
        // имени", a line break, then "Windows · Это устройство". Any platform other than "windows"
        // is shown as Android.
        label->setText(QStringLiteral("%1\n%2%3")
                           .arg(name.isEmpty() ? QStringLiteral("Без имени") : name,
                                windows ? QStringLiteral("Windows") : QStringLiteral("Android"),
                                current ? QStringLiteral(" · Это устройство") : QString()));
        // A name the user is typing stays; an untouched field follows the server.
        if (!field->isModified())
            field->setText(name);
        // The current device's row has no name field or buttons; its name is changed through the
        // field at the top of the page and save.
        field->setVisible(!current);
        for (QPushButton* button : row->findChildren<QPushButton*>())
            button->setVisible(!current);
        device_list->addWidget(row);
    }
    // deleteLater rather than delete, because a click handler of that row may still be running.
    for (QFrame* gone : std::as_const(rows))
        gone->deleteLater();
    // With an empty reply, the earlier clear() gives way to this message.
    if (devices.isEmpty())
        devices_status->setText(QStringLiteral("Подключённых устройств нет"));
}

// Clears the link as well as the picture, so the browser button cannot open an old link.
void SettingsDialog::hide_browser_code() {
    browser_link = QUrl();
    browser_qr_label->clear();
    browser_code->hide();
    app_code_caption->hide();
    browser_button->hide();
}

// Removes everything the last pairing left on screen: both codes, their captions, the button and
// the status.
void SettingsDialog::forget_pairing_code() {
    qr_label->clear();
    qr_label->hide();
    hide_browser_code();
    pairing_status->clear();
}

void SettingsDialog::show_pairing_code(const QByteArray& png, int lifetime_seconds,
                                       const QUrl& browser_link) {
    // A new pairing replaces the old one: an earlier link must not stay on show.
    hide_browser_code();
    QPixmap pixmap;
    // If the PNG cannot be decoded, only the browser part has been hidden; the app QR from an
    // earlier pairing stays as it was.
    if (!pixmap.loadFromData(png, "PNG")) {
        pairing_status->setText(QStringLiteral("Не удалось показать QR-код"));
        return;
    }
    // Example: with a ratio of 1.5, side is lround(315.0) = 315 device pixels, shown as 210
    // logical pixels.
    const qreal ratio = hidpi_render_ratio();
    const int side = int(std::lround(QR_SIDE * ratio));
    // Sharp modules: a QR code must not be blurred by smoothing.
    const auto sharp = [&](const QPixmap& code) {
        // FastTransformation uses nearest-neighbour scaling, which keeps the modules' edges hard.
        QPixmap scaled = code.scaled(side, side, Qt::KeepAspectRatio, Qt::FastTransformation);
        scaled.setDevicePixelRatio(ratio);
        return scaled;
    };
    qr_label->setPixmap(sharp(pixmap));
    qr_label->show();
    // The browser code is rendered here from the URL, and only a valid URL is tried. A null image
    // leaves the browser column hidden.
    const QImage browser_image = browser_link.isValid()
                                     ? render_qr_code(browser_link.toString(QUrl::FullyEncoded))
                                     : QImage();
    if (!browser_image.isNull()) {
        // this-> is needed because the parameter has the same name as the member.
        this->browser_link = browser_link;
        browser_qr_label->setPixmap(sharp(QPixmap::fromImage(browser_image)));
        browser_code->show();
        app_code_caption->show();
        browser_button->show();
    }
    // Whole minutes rounded down, at least 1: 300 s gives 5, 90 s gives 1, 30 s gives max(1, 0) =
    // 1.
    pairing_status->setText(
        QStringLiteral("Откройте Quillora на Android и отсканируйте код. Он действует %1 минут.")
            .arg(std::max(1, lifetime_seconds / 60)));
}

QWidget* SettingsDialog::build_other_page() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = new_page(layout);
    autostart_check = new QCheckBox(QStringLiteral("Запускать вместе с ") + system_name(), page);
    // Unchecked when the host gives no autostart_enabled hook.
    autostart_check->setChecked(m_host.autostart_enabled && m_host.autostart_enabled());
    sounds_check = new QCheckBox(QStringLiteral("Тихие звуки интерфейса"), page);
    sounds_check->setChecked(m_settings.sounds_enabled);
    sounds_check->setToolTip(
        QStringLiteral("Лёгкие звуки копирования, избранного и завершения действий"));
    layout->addWidget(autostart_check);
    layout->addWidget(sounds_check);

    layout->addWidget(text_label(QStringLiteral("Тема оформления"), page));
    theme_combo = new StyledComboBox(page);
    theme_combo->addItem(QStringLiteral("Тёмная"), theme_name(Theme::Dark));
    theme_combo->addItem(QStringLiteral("Светлая"), theme_name(Theme::Light));
    theme_combo->addItem(QStringLiteral("Liquid Glass"), theme_name(Theme::Glass));
    // findData gives −1 for a theme missing from the list, and max turns that into index 0,
    // "Тёмная".
    theme_combo->setCurrentIndex(std::max(0, theme_combo->findData(theme_name(m_settings.theme))));
    layout->addWidget(theme_combo);

    retention_check = new QCheckBox(QStringLiteral("Удалять старые записи"), page);
    retention_check->setChecked(m_settings.retention_enabled);
    layout->addWidget(retention_check);
    auto* hours_row = new QHBoxLayout();
    hours_row->addWidget(text_label(QStringLiteral("Хранить, часов:"), page));
    hours_row->addStretch(1);
    retention_hours = new QSpinBox(page);
    // The hours range from 1 to 8760, which is 365 days.
    retention_hours->setRange(1, 8760);
    retention_hours->setSuffix(QStringLiteral(" ч"));
    retention_hours->setValue(m_settings.retention_hours);
    retention_hours->setEnabled(m_settings.retention_enabled);
    hours_row->addWidget(retention_hours);
    layout->addLayout(hours_row);

    layout->addWidget(text_label(
        QStringLiteral("Версия Quillora %1").arg(QString::fromLatin1(APP_VERSION)), page));
    storage_bar = new QProgressBar(page);
    // Per mille rather than percent, for finer steps; apply_limits fills it on the same 0–1000
    // scale.
    storage_bar->setRange(0, 1000);
    storage_bar->setTextVisible(false);
    storage_bar->setObjectName(QStringLiteral("storageProgress")); // the footer's storage bar look
    storage_bar->setFixedHeight(6);
    storage_label = text_label(QString(), page);
    evict_check = new QCheckBox(QStringLiteral("Удалять старые изображения при заполнении"), page);
    rich_check = new QCheckBox(QStringLiteral("Сохранять форматирование"), page);
    export_button = named_button(QStringLiteral("Скачать историю и изображения"),
                                 "dialogSecondaryButton", page);
    // Hidden until apply_limits runs, so it appears only once account limits are known.
    export_button->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{storage_bar, storage_label, evict_check,
                                                      rich_check, export_button})
        layout->addWidget(w);
    layout->addStretch(1);

    connect(retention_check, &QCheckBox::toggled, retention_hours, &QSpinBox::setEnabled);
    connect(sounds_check, &QCheckBox::toggled, this, [this](bool on) {
        if (on && m_host.play_sound)
            m_host.play_sound(QStringLiteral("success"));
    });
    // The theme is committed and applied as soon as it is chosen, before Save and whether or not
    // the dialog is later cancelled; save stores the same choice again.
    connect(theme_combo, &QComboBox::currentIndexChanged, this, [this] {
        const Theme theme =
            parse_theme(theme_combo->currentData().toString()).value_or(Theme::Dark);
        m_settings.theme = theme;
        m_settings.commit();
        if (m_host.apply_theme)
            m_host.apply_theme(theme);
        set_windows_acrylic(this, false);
        set_windows_glass_region(this, false);
    });
    // These toggles go to the cloud at once; apply_limits blocks their signals while it shows the
    // server's values, so showing them sends nothing back.
    connect(evict_check, &QCheckBox::toggled, this, [this](bool on) {
        if (m_cloud)
            m_cloud->update_setting(QStringLiteral("auto_evict_images"), on);
    });
    connect(rich_check, &QCheckBox::toggled, this, [this](bool on) {
        if (m_cloud)
            m_cloud->update_setting(QStringLiteral("rich_clipboard_enabled"), on);
    });
    connect(export_button, &QPushButton::clicked, this, [this] {
        if (m_cloud)
            m_cloud->download_export();
    });
    return page;
}

QWidget* SettingsDialog::build_capture_page() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = new_page(layout);
    const Preferences* prefs = m_host.preferences;
    capture_paused_check = new QCheckBox(QStringLiteral("Приостановить запись буфера"), page);
    capture_paused_check->setObjectName(QStringLiteral("capturePausedCheck"));
    capture_paused_check->setToolTip(QStringLiteral(
        "Пока запись приостановлена, скопированное не сохраняется и не отправляется в облако"));
    // With no Preferences the box starts unchecked and the list shows the default programs.
    capture_paused_check->setChecked(prefs && prefs->capture_paused);
    layout->addWidget(capture_paused_check);

    layout->addWidget(text_label(QStringLiteral("Не записывать копирование из программ"), page));
    layout->addWidget(text_label(
        QStringLiteral("Имя программы или её процесса, например KeePassXC или keepass.exe. "
                       "Менеджеры паролей уже в списке."),
        page, true));
    ignored_programs_list = new QListWidget(page);
    ignored_programs_list->setObjectName(QStringLiteral("ignoredProgramsList"));
    ignored_programs_list->addItems(prefs ? prefs->ignored_programs
                                          : Preferences::default_ignored_programs());
    ignored_programs_list->setMinimumHeight(120);
    layout->addWidget(ignored_programs_list, 1);
    auto* add_row = new QHBoxLayout();
    add_row->setSpacing(8);
    ignored_program_field = new QLineEdit(page);
    ignored_program_field->setObjectName(QStringLiteral("ignoredProgramField"));
    ignored_program_field->setPlaceholderText(QStringLiteral("Имя программы"));
    add_ignored_button = named_button(QStringLiteral("Добавить"), "ghostButton", page);
    remove_ignored_button = named_button(QStringLiteral("Удалить"), "ghostButton", page);
    add_row->addWidget(ignored_program_field, 1);
    add_row->addWidget(add_ignored_button);
    add_row->addWidget(remove_ignored_button);
    layout->addLayout(add_row);
    layout->addWidget(text_label(
        QStringLiteral("Программа узнаётся по окну, которое держит буфер обмена. Если узнать её "
                       "нельзя (например, она запущена на другом компьютере), копирование "
                       "записывается."),
        page, true));

    // The stored value is shown rounded up to whole units and clamped to [1, maximum]. Example:
    // 1,572,864 bytes gives (1,572,864 + 1,048,575) / 1,048,576 = 2 MB; 0 bytes gives 0 and is
    // clamped to 1.
    const auto limit_row = [&](const QString& label, QSpinBox*& box, int maximum, qint64 value,
                               qint64 unit, const QString& suffix) {
        auto* row = new QHBoxLayout();
        row->addWidget(text_label(label, page));
        row->addStretch(1);
        box = new QSpinBox(page);
        box->setRange(1, maximum);
        box->setSuffix(suffix);
        box->setValue(int(std::clamp<qint64>((value + unit - 1) / unit, 1, maximum)));
        row->addWidget(box);
        layout->addLayout(row);
    };
    limit_row(QStringLiteral("Не записывать текст больше"), max_text_mb, 1024,
              prefs ? prefs->max_text_bytes : Preferences::DEFAULT_MAX_TEXT_BYTES, 1024 * 1024,
              QStringLiteral(" МБ"));
    limit_row(QStringLiteral("Не записывать изображения больше"), max_image_megapixels, 1000,
              prefs ? prefs->max_image_pixels : Preferences::DEFAULT_MAX_IMAGE_PIXELS, 1000000,
              QStringLiteral(" Мп"));
    max_text_mb->setObjectName(QStringLiteral("maxTextMegabytes"));
    max_image_megapixels->setObjectName(QStringLiteral("maxImageMegapixels"));

    connect(add_ignored_button, &QPushButton::clicked, this, &SettingsDialog::add_ignored_program);
    connect(ignored_program_field, &QLineEdit::returnPressed, this,
            &SettingsDialog::add_ignored_program);
    // Removal changes only the shown list; nothing reaches Preferences until save.
    connect(remove_ignored_button, &QPushButton::clicked, this, [this] {
        for (QListWidgetItem* item : ignored_programs_list->selectedItems())
            delete item;
    });
    return page;
}

void SettingsDialog::add_ignored_program() {
    // Empty after normalisation means nothing to add, and the typed text then stays in the field.
    const QString name = Preferences::normalized_program(ignored_program_field->text());
    if (name.isEmpty())
        return;
    // The name is added only if cleaning the current names plus this one yields more entries than
    // the list holds, that is, if cleaned_programs does not merge it into a name already listed.
    // The field is cleared either way.
    if (Preferences::cleaned_programs(ignored_programs() << name).size() >
        ignored_programs_list->count())
        ignored_programs_list->addItem(name);
    ignored_program_field->clear();
}

QStringList SettingsDialog::ignored_programs() const {
    QStringList names;
    for (int i = 0; i < ignored_programs_list->count(); ++i)
        names << ignored_programs_list->item(i)->text();
    return names;
}

// Does nothing without Preferences, so capture changes are then dropped without a message.
void SettingsDialog::save_capture_preferences() {
    Preferences* prefs = m_host.preferences;
    if (!prefs)
        return;
    // The list is cleaned again here, because items may have been removed since they were added.
    prefs->ignored_programs = Preferences::cleaned_programs(ignored_programs());
    // Shown rounded up; an exact stored value stays unless the user changed it.
    const auto keep_or_set = [](qint64& field, int shown, qint64 unit) {
        if ((field + unit - 1) / unit != shown)
            field = qint64(shown) * unit;
    };
    keep_or_set(prefs->max_text_bytes, max_text_mb->value(), 1024 * 1024);
    keep_or_set(prefs->max_image_pixels, max_image_megapixels->value(), 1000000);
    // The host hook, if present, takes the paused state; only without it is the field written
    // directly, and commit below stores it.
    if (m_host.set_capture_paused)
        m_host.set_capture_paused(capture_paused_check->isChecked());
    else
        prefs->capture_paused = capture_paused_check->isChecked();
    prefs->commit();
}

void SettingsDialog::apply_limits(const QVariantMap& status) {
    // The quota is at least 1, which keeps the division below away from zero; a missing key gives
    // 1 as well.
    const qint64 quota =
        std::max<qint64>(1, status.value(QStringLiteral("image_quota_bytes"), 1).toLongLong());
    const qint64 used = status.value(QStringLiteral("image_used_bytes"), 0).toLongLong();
    // Example: 52,428,800 used of 104,857,600 gives 500, and the label reads 50.0 of 100 MB. Usage
    // over the quota is capped at 1000.
    storage_bar->setValue(int(std::min<qint64>(1000, used * 1000 / quota)));
    storage_label->setText(
        QStringLiteral("Изображения: %1 из %2 МБ · %3 ч")
            .arg(QString::number(double(used) / 1048576.0, 'f', 1),
                 QString::number(double(quota) / 1048576.0, 'f', 0),
                 QString::number(
                     status.value(QStringLiteral("image_retention_hours"), 0).toLongLong())));
    // Showing the account's values must not send them back.
    const QSignalBlocker block_evict(evict_check);
    const QSignalBlocker block_rich(rich_check);
    evict_check->setChecked(status.value(QStringLiteral("auto_evict_images")).toBool());
    rich_check->setChecked(status.value(QStringLiteral("rich_clipboard_enabled")).toBool());
    // The export is offered only once account limits have been shown.
    export_button->show();
}

std::optional<QString> SettingsDialog::window_hotkey_problem(const WindowHotkeys& next) const {
    // Empty or pairwise equal combinations, compared with same_hotkey, are rejected before any
    // conflict check.
    if (next.window.isEmpty() || next.menu.isEmpty() || next.layout.isEmpty() ||
        same_hotkey(next.window, next.menu) || same_hotkey(next.window, next.layout) ||
        same_hotkey(next.menu, next.layout))
        return QStringLiteral("Комбинации должны отличаться и не быть заняты другими программами.");
    // Each combination is checked against the host's favorite hotkeys, and the first conflict
    // found is returned.
    const std::vector<UsedHotkey> favorites =
        m_host.favorite_hotkeys ? m_host.favorite_hotkeys() : std::vector<UsedHotkey>();
    for (const QString& sequence : {next.window, next.menu, next.layout})
        if (std::optional<QString> conflict = hotkey_conflict(sequence, favorites))
            return conflict;
    return std::nullopt;
}

bool SettingsDialog::save() {
    // The editors give the combinations back before they are registered.
    if (hotkey_guard && hotkey_guard->editing())
        if (QWidget* focused = focusWidget())
            focused->clearFocus();
    const QString main = portable(hotkey_edit);
    const QString menu = portable(menu_hotkey_edit);
    const QString expanded = portable(expanded_hotkey_edit);
    std::optional<QString> problem = window_hotkey_problem({main, menu, expanded});
    // Without system-wide hotkeys nothing can be registered; the combinations
    // are still kept for a system that has them.
    const bool system_hotkeys = m_host.hotkeys && m_host.hotkeys->available();
    const WindowHotkeys current{m_settings.hotkey, m_settings.menu_hotkey,
                                m_settings.expanded_hotkey};
    // Combinations that pass the checks are registered, and a failed registration becomes a
    // problem. If the checks already failed, rebind_window_hotkeys is called with the stored
    // combinations. Without system hotkeys, combinations that pass are saved without being
    // registered.
    if (!problem && system_hotkeys &&
        !m_host.hotkeys->replace_window_hotkeys(current, {main, menu, expanded}))
        problem =
            QStringLiteral("Комбинации должны отличаться и не быть заняты другими программами.");
    else if (problem && system_hotkeys)
        m_host.hotkeys->rebind_window_hotkeys(current);
    // On any problem nothing is saved; the host warns, and accept leaves the dialog open.
    if (problem) {
        if (m_host.warn)
            m_host.warn(QStringLiteral("Комбинация недоступна"), *problem);
        return false;
    }
    m_settings.hotkey = main;
    m_settings.menu_hotkey = menu;
    m_settings.expanded_hotkey = expanded;
    m_settings.theme = parse_theme(theme_combo->currentData().toString()).value_or(Theme::Dark);

    // An empty name falls back to the computer's default name. The history store, the setting and
    // the cloud are updated only when the result differs from the stored name.
    const QString computer = Settings::default_device_name();
    QString name = device_rename_text(device_name_field->text());
    if (name.isEmpty())
        name = device_rename_text(computer);
    if (name != m_settings.device_name) {
        m_store.rename_own_device(m_settings.device_name, computer, name);
        m_settings.device_name = name;
        if (m_cloud)
            m_cloud->rename_current_device(name);
    }
    m_settings.retention_enabled = retention_check->isChecked();
    m_settings.retention_hours = retention_hours->value();
    m_settings.sounds_enabled = sounds_check->isChecked();
    // Settings are committed before capture preferences and the host hooks, so those hooks see the
    // new values.
    m_settings.commit();
    save_capture_preferences();
    if (m_host.set_autostart)
        m_host.set_autostart(autostart_check->isChecked());
    if (m_host.apply_theme)
        m_host.apply_theme(m_settings.theme);
    if (m_host.after_save)
        m_host.after_save();
    return true;
}

void SettingsDialog::keyPressEvent(QKeyEvent* event) {
    // Enter never reaches the default button: a button that had the focus
    // hands that role back to "Сохранить" when it loses it, and Enter in a
    // field would then close the dialog with the typing lost.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    StyledDialog::keyPressEvent(event);
}

void SettingsDialog::accept() {
    // Unusable hotkeys keep the dialog open so they can be corrected.
    if (save())
        StyledDialog::accept();
}

} // namespace quillora
