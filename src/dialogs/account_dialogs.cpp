/*
 * Builds two account dialogs on the StyledDialog kit: one changes a password, the other resets it
 * with an emailed code. Helpers count and trim text by code points. Each dialog checks its fields
 * locally, disables its submit button, sets a status and calls the callback it was given. Server
 * replies come back through on_password_result, which selects by action name and re-enables the
 * button on failure. Both dialogs get a Close button that rejects instead of accepting.
 */
#include "dialogs/account_dialogs.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace quillora {

namespace {

constexpr qsizetype RESET_CODE_LENGTH = 6;
constexpr qsizetype MAX_DEVICE_NAME_LENGTH = 80;

// Length of the code unit starting at `index`: a well-formed surrogate pair
// is one character, anything else (including a lone surrogate) is one unit.
qsizetype char_width(const QString& text, qsizetype index) {
    if (text.at(index).isHighSurrogate() && index + 1 < text.size() &&
        text.at(index + 1).isLowSurrogate())
        return 2;
    return 1;
}

} // namespace

// Counts code points: "a😀" is three UTF-16 units but two characters, and a lone surrogate counts
// as one.
qsizetype char_count(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); i += char_width(text, i))
        ++count;
    return count;
}

// The minimum therefore applies to characters typed, not to UTF-16 length, so each emoji counts
// once.
bool password_long_enough(const QString& password) {
    return char_count(password) >= MIN_PASSWORD_LENGTH;
}

namespace {

// Every widget is parented to the panel and appended to root, so the order of calls is the
// on-screen order from top to bottom.
QLineEdit* add_field(StyledDialog* dialog, const QString& placeholder, bool hidden_input) {
    auto* field = new QLineEdit(dialog->panel);
    field->setPlaceholderText(placeholder);
    if (hidden_input)
        field->setEchoMode(QLineEdit::Password);
    dialog->root->addWidget(field);
    return field;
}

QPushButton* add_button(StyledDialog* dialog, const QString& text, const QString& object_name) {
    auto* button = new QPushButton(text, dialog->panel);
    button->setObjectName(object_name);
    button->setCursor(Qt::PointingHandCursor);
    dialog->root->addWidget(button);
    return button;
}

QLabel* add_status_label(StyledDialog* dialog) {
    auto* label = new QLabel(dialog->panel);
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(true);
    dialog->root->addWidget(label);
    return label;
}

// The kit's button row only offers an accepting primary button; a dialog
// whose one button merely closes it should report that as a rejection, and
// Enter typed in a field must not close it and lose what was typed.
QPushButton* add_closing_button(StyledDialog* dialog) {
    // The panel's buttons are compared before and after add_actions to find the one it created. If
    // several appear, the last one found is used; if none appear, nullptr is returned and nothing
    // is rewired.
    const QList<QPushButton*> before = dialog->panel->findChildren<QPushButton*>();
    dialog->add_actions(QStringLiteral("Закрыть"), QString());
    QPushButton* closing = nullptr;
    for (QPushButton* button : dialog->panel->findChildren<QPushButton*>()) {
        if (!before.contains(button))
            closing = button;
    }
    if (closing == nullptr)
        return nullptr;
    QObject::disconnect(closing, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(closing, &QPushButton::clicked, dialog, &QDialog::reject);
    closing->setDefault(false);
    closing->setAutoDefault(false);
    return closing;
}

} // namespace

// Trims, then keeps at most 80 code points without splitting a surrogate pair: an 81-character
// name keeps its first 80, and an all-space name becomes empty.
QString device_rename_text(const QString& name) {
    const QString text = name.trimmed();
    qsizetype end = 0;
    for (qsizetype count = 0; end < text.size() && count < MAX_DEVICE_NAME_LENGTH; ++count)
        end += char_width(text, end);
    return text.left(end);
}

// ---------------------------------------------------------------------------

ChangePasswordDialog::ChangePasswordDialog(QWidget* parent, ChangePassword change_password)
    : StyledDialog(parent, QStringLiteral("Смена пароля"), 330),
      m_change_password(std::move(change_password)) {
    current_password_edit = add_field(this, QStringLiteral("Текущий пароль"), true);
    new_password_edit = add_field(this, QStringLiteral("Новый пароль — минимум 8 символов"), true);
    repeat_password_edit = add_field(this, QStringLiteral("Повторите новый пароль"), true);
    status_label = add_status_label(this);
    change_button =
        add_button(this, QStringLiteral("Изменить пароль"), QStringLiteral("dialogPrimaryButton"));
    closing_button = add_closing_button(this);
    // Enter in any of the fields submits the change.
    change_button->setDefault(true);

    connect(change_button, &QPushButton::clicked, this, &ChangePasswordDialog::submit);
}

void ChangePasswordDialog::submit() {
    const QString current = current_password_edit->text();
    const QString fresh = new_password_edit->text();
    // The current and the new password are both held to the same minimum, so a too-short current
    // password is rejected before any call.
    if (!password_long_enough(current) || !password_long_enough(fresh)) {
        status_label->setText(QStringLiteral("Пароль должен содержать не менее 8 символов"));
        return;
    }
    if (fresh != repeat_password_edit->text()) {
        status_label->setText(QStringLiteral("Новые пароли не совпадают"));
        return;
    }
    // The button stays disabled until a "change" result reports failure.
    change_button->setEnabled(false);
    status_label->setText(QStringLiteral("Изменение пароля…"));
    // The status is set first: a client may answer before this call returns.
    if (m_change_password)
        m_change_password(current, fresh);
}

void ChangePasswordDialog::on_password_result(bool ok, const QString& action,
                                              const QString& message) {
    // Replies for any other action are ignored. On success the fields are cleared but the button
    // is not re-enabled.
    if (action != QLatin1String("change"))
        return;
    status_label->setText(message);
    if (ok) {
        current_password_edit->clear();
        new_password_edit->clear();
        repeat_password_edit->clear();
    } else {
        change_button->setEnabled(true);
    }
}

// ---------------------------------------------------------------------------

PasswordResetDialog::PasswordResetDialog(QWidget* parent, const QString& email,
                                         RequestReset request_reset, ConfirmReset confirm_reset)
    : StyledDialog(parent, QStringLiteral("Восстановление пароля"), 350),
      m_request_reset(std::move(request_reset)), m_confirm_reset(std::move(confirm_reset)) {
    email_edit = add_field(this, QStringLiteral("Email аккаунта"), false);
    email_edit->setText(email);
    send_code_button =
        add_button(this, QStringLiteral("Отправить код"), QStringLiteral("dialogSecondaryButton"));
    code_edit = add_field(this, QStringLiteral("Код из письма — 6 цифр"), false);
    code_edit->setMaxLength(RESET_CODE_LENGTH);
    new_password_edit = add_field(this, QStringLiteral("Новый пароль — минимум 8 символов"), true);
    repeat_password_edit = add_field(this, QStringLiteral("Повторите новый пароль"), true);
    save_button = add_button(this, QStringLiteral("Сохранить новый пароль"),
                             QStringLiteral("dialogPrimaryButton"));
    status_label = add_status_label(this);
    closing_button = add_closing_button(this);

    // The code, new-password fields and the save button stay disabled until a reset_request reply
    // succeeds.
    set_code_stage_enabled(false);

    connect(send_code_button, &QPushButton::clicked, this, &PasswordResetDialog::request_code);
    connect(save_button, &QPushButton::clicked, this, &PasswordResetDialog::save_password);
}

QString PasswordResetDialog::normalized_email() const {
    // Accounts are keyed by the lower-case address; a capitalised one would
    // not be found by the server.
    return email_edit->text().trimmed().toLower();
}

void PasswordResetDialog::set_code_stage_enabled(bool enabled) {
    code_edit->setEnabled(enabled);
    new_password_edit->setEnabled(enabled);
    repeat_password_edit->setEnabled(enabled);
    save_button->setEnabled(enabled);
}

void PasswordResetDialog::request_code() {
    const QString address = normalized_email();
    // The only check is for an '@' after trimming and lower-casing: "a@" passes and an empty field
    // fails.
    if (!address.contains(QLatin1Char('@'))) {
        status_label->setText(QStringLiteral("Введите email аккаунта"));
        return;
    }
    send_code_button->setEnabled(false);
    status_label->setText(QStringLiteral("Отправка кода…"));
    if (m_request_reset)
        m_request_reset(address);
}

void PasswordResetDialog::save_password() {
    const QString code = code_edit->text().trimmed();
    // Length is counted in UTF-16 units after trimming, and maxLength already caps input at six.
    // Shorter input fails here, and the digits themselves are not checked.
    if (code.size() != RESET_CODE_LENGTH) {
        status_label->setText(QStringLiteral("Введите шестизначный код"));
        return;
    }
    const QString fresh = new_password_edit->text();
    if (!password_long_enough(fresh) || fresh != repeat_password_edit->text()) {
        status_label->setText(
            QStringLiteral("Пароли должны совпадать и быть не короче 8 символов"));
        return;
    }
    save_button->setEnabled(false);
    status_label->setText(QStringLiteral("Сохранение пароля…"));
    // The email is read again here. Save is enabled only after a successful request, which also
    // locks the email field, so this is the address the code was sent to.
    if (m_confirm_reset)
        m_confirm_reset(normalized_email(), code, fresh);
}

void PasswordResetDialog::on_password_result(bool ok, const QString& action,
                                             const QString& message) {
    // A successful request locks the email and opens the code stage, and a failed one re-enables
    // sending. A successful confirm only shows the message and leaves save disabled.
    if (action == QLatin1String("reset_request")) {
        status_label->setText(message);
        if (ok) {
            email_edit->setEnabled(false);
            set_code_stage_enabled(true);
        } else {
            send_code_button->setEnabled(true);
        }
    } else if (action == QLatin1String("reset_confirm")) {
        status_label->setText(message);
        if (!ok)
            save_button->setEnabled(true);
    }
}

} // namespace quillora
