#pragma once

#include "components/styled_widgets.h"

#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quillora {

// Characters as a person (and the server) counts them, not UTF-16 units, so
// that a password of four emoji is not taken for eight characters.
qsizetype char_count(const QString& text);
inline constexpr qsizetype MIN_PASSWORD_LENGTH = 8;
// The one length rule of every password field of the program.
bool password_long_enough(const QString& password);

// A device name as the rename action stores and sends it: trimmed and cut to
// 80 code points, never leaving half of a surrogate pair at the end.
QString device_rename_text(const QString& name);

// Changes the signed-in account's password. The request goes out through the
// callback; the outcome comes back through on_password_result, so the dialog
// needs no knowledge of the cloud client.
class ChangePasswordDialog : public StyledDialog {
    Q_OBJECT
public:
    using ChangePassword = std::function<void(const QString& current, const QString& fresh)>;

    ChangePasswordDialog(QWidget* parent, ChangePassword change_password);

    QLineEdit* current_password_edit = nullptr;
    QLineEdit* new_password_edit = nullptr;
    QLineEdit* repeat_password_edit = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* change_button = nullptr;
    QPushButton* closing_button = nullptr;

public slots:
    // Only results of the action "change" concern this dialog.
    void on_password_result(bool ok, const QString& action, const QString& message);

private slots:
    void submit();

private:
    ChangePassword m_change_password;
};

// Resets a forgotten password in two stages: a code sent by e-mail, then the
// code together with the new password. Which stage is open shows only in
// which fields are enabled.
class PasswordResetDialog : public StyledDialog {
    Q_OBJECT
public:
    using RequestReset = std::function<void(const QString& email)>;
    using ConfirmReset =
        std::function<void(const QString& email, const QString& code, const QString& new_password)>;

    PasswordResetDialog(QWidget* parent, const QString& email, RequestReset request_reset,
                        ConfirmReset confirm_reset);

    QLineEdit* email_edit = nullptr;
    QPushButton* send_code_button = nullptr;
    QLineEdit* code_edit = nullptr;
    QLineEdit* new_password_edit = nullptr;
    QLineEdit* repeat_password_edit = nullptr;
    QPushButton* save_button = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* closing_button = nullptr;

public slots:
    // Only results of "reset_request" and "reset_confirm" concern this dialog.
    void on_password_result(bool ok, const QString& action, const QString& message);

private slots:
    void request_code();
    void save_password();

private:
    QString normalized_email() const;
    void set_code_stage_enabled(bool enabled);

    RequestReset m_request_reset;
    ConfirmReset m_confirm_reset;
};

} // namespace quillora
