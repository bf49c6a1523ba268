// The password change and reset dialogs, driven through their fields and
// buttons with a fake client behind the callbacks; and the device rename text.

#include "dialogs/account_dialogs.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace quillora;

namespace {

// Records every request a dialog sends, the arguments joined by "|".
struct FakeClient {
    // One entry per callback call, in call order; tests compare the whole list, so an extra or a
    // missing request fails.
    QStringList calls;

    ChangePasswordDialog::ChangePassword change() {
        // The lambdas capture this, so the client must outlive the dialog. Each test declares the
        // client first, and locals are destroyed in reverse order.
        return [this](const QString& current, const QString& fresh) {
            calls << QStringLiteral("change|%1|%2").arg(current, fresh);
        };
    }
    PasswordResetDialog::RequestReset request() {
        return [this](const QString& email) { calls << QStringLiteral("request|%1").arg(email); };
    }
    PasswordResetDialog::ConfirmReset confirm() {
        return [this](const QString& email, const QString& code, const QString& password) {
            calls << QStringLiteral("confirm|%1|%2|%3").arg(email, code, password);
        };
    }
};

// The widgets the dialog added to its panel below the header, in layout order.
QList<QWidget*> content_widgets(const StyledDialog& dialog) {
    // Walks dialog.root one level deep. It takes direct widgets other than the header and the
    // widgets of nested layouts, such as a row of buttons; spacers and deeper nesting are skipped.
    QList<QWidget*> widgets;
    for (int i = 0; i < dialog.root->count(); ++i) {
        QLayoutItem* item = dialog.root->itemAt(i);
        if (item->widget() != nullptr && item->widget() != dialog.header)
            widgets << item->widget();
        else if (item->layout() != nullptr)
            for (int j = 0; j < item->layout()->count(); ++j)
                if (QWidget* widget = item->layout()->itemAt(j)->widget())
                    widgets << widget;
    }
    return widgets;
}

void fill_change(ChangePasswordDialog& dialog, const QString& current, const QString& fresh,
                 const QString& repeat) {
    // Sets the text directly, without key events, so nothing is submitted until a button is
    // clicked.
    dialog.current_password_edit->setText(current);
    dialog.new_password_edit->setText(fresh);
    dialog.repeat_password_edit->setText(repeat);
}

// Brings a reset dialog to its second stage as a successful code request does.
void open_code_stage(PasswordResetDialog& dialog) {
    dialog.send_code_button->click();
    // Feeds the result by hand with ok true and action "reset_request", the combination that
    // unlocks the code stage in reset_code_request_result.
    dialog.on_password_result(true, "reset_request", "Код восстановления отправлен на email");
}

bool code_stage_enabled(const PasswordResetDialog& dialog) {
    // All four must be enabled. code_stage_disabled needs all four disabled, so a mixed state
    // fails both checks.
    return dialog.code_edit->isEnabled() && dialog.new_password_edit->isEnabled() &&
           dialog.repeat_password_edit->isEnabled() && dialog.save_button->isEnabled();
}

bool code_stage_disabled(const PasswordResetDialog& dialog) {
    return !dialog.code_edit->isEnabled() && !dialog.new_password_edit->isEnabled() &&
           !dialog.repeat_password_edit->isEnabled() && !dialog.save_button->isEnabled();
}

} // namespace

class TestAccountDialogs : public QObject {
    Q_OBJECT
private slots:
    void change_dialog_layout() {
        FakeClient client;
        ChangePasswordDialog dialog(nullptr, client.change());
        // Equal minimum and maximum widths fix the dialog at 350.
        QCOMPARE(dialog.windowTitle(), QString("Смена пароля"));
        QCOMPARE(dialog.minimumWidth(), 350);
        QCOMPARE(dialog.maximumWidth(), 350);

        // The expected order is the three password fields, then the status line, then the change
        // and closing buttons.
        const QList<QWidget*> expected = {dialog.current_password_edit, dialog.new_password_edit,
                                          dialog.repeat_password_edit,  dialog.status_label,
                                          dialog.change_button,         dialog.closing_button};
        QCOMPARE(content_widgets(dialog), expected);

        const QStringList placeholders = {"Текущий пароль", "Новый пароль — минимум 8 символов",
                                          "Повторите новый пароль"};
        const QList<QLineEdit*> fields = {dialog.current_password_edit, dialog.new_password_edit,
                                          dialog.repeat_password_edit};
        for (int i = 0; i < fields.size(); ++i) {
            QCOMPARE(fields[i]->placeholderText(), placeholders[i]);
            QCOMPARE(fields[i]->echoMode(), QLineEdit::Password);
        }
        QCOMPARE(dialog.status_label->objectName(), QString("dialogText"));
        QVERIFY(dialog.status_label->wordWrap());
        QVERIFY(dialog.status_label->text().isEmpty());
        QCOMPARE(dialog.change_button->text(), QString("Изменить пароль"));
        QCOMPARE(dialog.change_button->objectName(), QString("dialogPrimaryButton"));
        QCOMPARE(dialog.closing_button->text(), QString("Закрыть"));
        // The change button is enabled before any input is given, so the checks run on click and
        // not while typing.
        QVERIFY(dialog.change_button->isEnabled());
    }

    void reset_dialog_layout() {
        FakeClient client;
        // The address given to the constructor fills the email field.
        PasswordResetDialog dialog(nullptr, "anna@example.com", client.request(), client.confirm());
        QCOMPARE(dialog.windowTitle(), QString("Восстановление пароля"));
        QCOMPARE(dialog.minimumWidth(), 370);
        QCOMPARE(dialog.maximumWidth(), 370);

        const QList<QWidget*> expected = {
            dialog.email_edit,        dialog.send_code_button,     dialog.code_edit,
            dialog.new_password_edit, dialog.repeat_password_edit, dialog.save_button,
            dialog.status_label,      dialog.closing_button};
        QCOMPARE(content_widgets(dialog), expected);

        QCOMPARE(dialog.email_edit->text(), QString("anna@example.com"));
        QCOMPARE(dialog.email_edit->placeholderText(), QString("Email аккаунта"));
        QCOMPARE(dialog.email_edit->echoMode(), QLineEdit::Normal);
        QCOMPARE(dialog.send_code_button->text(), QString("Отправить код"));
        QCOMPARE(dialog.send_code_button->objectName(), QString("dialogSecondaryButton"));
        QCOMPARE(dialog.code_edit->placeholderText(), QString("Код из письма — 6 цифр"));
        // maxLength allows at most 6 characters, but shorter codes still have to be refused on
        // click, as reset_confirm_checks shows.
        QCOMPARE(dialog.code_edit->maxLength(), 6);
        QCOMPARE(dialog.new_password_edit->placeholderText(),
                 QString("Новый пароль — минимум 8 символов"));
        QCOMPARE(dialog.new_password_edit->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.repeat_password_edit->placeholderText(), QString("Повторите новый пароль"));
        QCOMPARE(dialog.repeat_password_edit->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.save_button->text(), QString("Сохранить новый пароль"));
        QCOMPARE(dialog.save_button->objectName(), QString("dialogPrimaryButton"));
        QVERIFY(dialog.status_label->wordWrap());
        QVERIFY(dialog.status_label->text().isEmpty());
        QCOMPARE(dialog.closing_button->text(), QString("Закрыть"));

        QVERIFY(dialog.email_edit->isEnabled());
        QVERIFY(dialog.send_code_button->isEnabled());
        // At the start only the email field and the send button are usable.
        QVERIFY(code_stage_disabled(dialog));
    }

    // The one closing button ends the dialog as a rejection, like "×" and Escape.
    void closing_button_rejects() {
        FakeClient client;
        ChangePasswordDialog change(nullptr, client.change());
        PasswordResetDialog reset(nullptr, QString(), client.request(), client.confirm());
        // Both dialogs go through the same steps through their StyledDialog base.
        for (StyledDialog* dialog :
             {static_cast<StyledDialog*>(&change), static_cast<StyledDialog*>(&reset)}) {
            // The dialog is shown first so that isVisible can prove the click hid it.
            dialog->show();
            QSignalSpy accepted(dialog, &QDialog::accepted);
            QSignalSpy rejected(dialog, &QDialog::rejected);
            // closing_button is reached through the concrete type, so the pointer comparison picks
            // which dialog's button to use.
            QPushButton* closing = dialog == &change ? change.closing_button : reset.closing_button;
            closing->click();
            QCOMPARE(rejected.count(), 1);
            QCOMPARE(accepted.count(), 0);
            QVERIFY(!dialog->isVisible());
        }
        // Closing either dialog sends no request.
        QVERIFY(client.calls.isEmpty());
    }

    // Enter typed in a field must not close the dialog and lose the input.
    void enter_in_a_field_keeps_the_dialog_open() {
        FakeClient client;
        ChangePasswordDialog change(nullptr, client.change());
        change.show();
        fill_change(change, "old-secret", "new-secret", "new-secret");
        QTest::keyClick(change.repeat_password_edit, Qt::Key_Return);
        QVERIFY(change.isVisible());
        // Return in the last field sends the change once, yet the dialog stays open: Enter submits
        // but does not accept.
        QCOMPARE(client.calls, QStringList{"change|old-secret|new-secret"});

        PasswordResetDialog reset(nullptr, "anna@example.com", client.request(), client.confirm());
        reset.show();
        QTest::keyClick(reset.email_edit, Qt::Key_Return);
        QVERIFY(reset.isVisible());
    }

    void change_local_checks_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("sent");

        // The same message covers a short current password, a short new one, and empty input.
        const QString too_short = "Пароль должен содержать не менее 8 символов";
        QTest::newRow("current of 7 characters") << "1234567"
                                                 << "new-secret"
                                                 << "new-secret" << too_short << false;
        QTest::newRow("new of 7 characters") << "old-secret"
                                             << "1234567"
                                             << "1234567" << too_short << false;
        QTest::newRow("both empty") << ""
                                    << ""
                                    << "" << too_short << false;
        // Four emoji are eight UTF-16 units but only four characters.
        QTest::newRow("new of 4 emoji") << "old-secret"
                                        << "😀😀😀😀"
                                        << "😀😀😀😀" << too_short << false;
        // The length check comes first: a current password of 7 characters gives too_short even
        // though the repeat also differs.
        QTest::newRow("length wins over mismatch") << "1234567"
                                                   << "new-secret"
                                                   << "other-one" << too_short << false;
        QTest::newRow("repetition differs") << "old-secret"
                                            << "new-secret"
                                            << "new-secreT"
                                            << "Новые пароли не совпадают" << false;
        // The minimum is inclusive: 8 characters pass, the status switches to the progress text
        // and the request goes out.
        QTest::newRow("exactly 8 characters") << "12345678"
                                              << "abcdefgh"
                                              << "abcdefgh"
                                              << "Изменение пароля…" << true;
    }
    void change_local_checks() {
        QFETCH(QString, current);
        QFETCH(QString, fresh);
        QFETCH(QString, repeat);
        QFETCH(QString, status);
        QFETCH(bool, sent);

        FakeClient client;
        ChangePasswordDialog dialog(nullptr, client.change());
        fill_change(dialog, current, fresh, repeat);
        dialog.change_button->click();

        QCOMPARE(dialog.status_label->text(), status);
        // The request carries only the current and the new password; the repeat is never sent.
        QCOMPARE(client.calls, sent
                                   ? QStringList{QStringLiteral("change|%1|%2").arg(current, fresh)}
                                   : QStringList{});
        // The button is disabled only while a request is out; a failed local check leaves it
        // usable.
        QCOMPARE(dialog.change_button->isEnabled(), !sent);
    }

    void change_result_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("button_enabled");
        QTest::addColumn<bool>("fields_cleared");

        // On success the button stays disabled and all three fields are cleared.
        QTest::newRow("success") << true << "change"
                                 << "Пароль изменён"
                                 << "Пароль изменён" << false << true;
        // On failure the button comes back and the input is kept, so the user can correct it and
        // try again.
        QTest::newRow("failure") << false << "change"
                                 << "Неверный текущий пароль"
                                 << "Неверный текущий пароль" << true << false;
        // Results for other actions change nothing, so the dialog filters answers by their action
        // string.
        QTest::newRow("reset request ignored") << false << "reset_request"
                                               << "Ошибка"
                                               << "Изменение пароля…" << false << false;
        QTest::newRow("reset confirm ignored") << true << "reset_confirm"
                                               << "Новый пароль сохранён"
                                               << "Изменение пароля…" << false << false;
    }
    void change_result() {
        QFETCH(bool, ok);
        QFETCH(QString, action);
        QFETCH(QString, message);
        QFETCH(QString, status);
        QFETCH(bool, button_enabled);
        QFETCH(bool, fields_cleared);

        FakeClient client;
        ChangePasswordDialog dialog(nullptr, client.change());
        fill_change(dialog, "old-secret", "new-secret", "new-secret");
        // The click comes first so that the dialog is waiting on a request when the result
        // arrives.
        dialog.change_button->click();
        dialog.on_password_result(ok, action, message);

        QCOMPARE(dialog.status_label->text(), status);
        QCOMPARE(dialog.change_button->isEnabled(), button_enabled);
        const QString kept = fields_cleared ? QString() : QString("new-secret");
        QCOMPARE(dialog.current_password_edit->text(),
                 fields_cleared ? QString() : QString("old-secret"));
        QCOMPARE(dialog.new_password_edit->text(), kept);
        QCOMPARE(dialog.repeat_password_edit->text(), kept);
    }

    // A client may answer inside the request call; the answer must not be
    // overwritten by the "in progress" text.
    void change_answered_during_the_request() {
        ChangePasswordDialog* target = nullptr;
        // target is captured by reference and set after construction, because the callback needs
        // the dialog and the dialog only exists once the constructor returns.
        ChangePasswordDialog dialog(nullptr, [&target](const QString&, const QString&) {
            target->on_password_result(false, "change", "Сеть недоступна");
        });
        target = &dialog;
        fill_change(dialog, "old-secret", "new-secret", "new-secret");
        dialog.change_button->click();
        // The answer is still shown, which proves the progress text is set before the callback is
        // called.
        QCOMPARE(dialog.status_label->text(), QString("Сеть недоступна"));
        // Likewise, the button is disabled before the callback, so the failure result can enable
        // it again.
        QVERIFY(dialog.change_button->isEnabled());
    }

    void reset_code_request_checks_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("calls");

        // The address is trimmed and lower-cased before it is sent.
        QTest::newRow("capitals and blanks")
            << "  Anna.Petrova@Example.COM "
            << "Отправка кода…" << QStringList{"request|anna.petrova@example.com"};
        // An address without @ gets the same message as an empty one, and nothing is sent.
        QTest::newRow("without @") << "anna.example.com"
                                   << "Введите email аккаунта" << QStringList{};
        QTest::newRow("empty") << ""
                               << "Введите email аккаунта" << QStringList{};
        QTest::newRow("blanks only") << "   "
                                     << "Введите email аккаунта" << QStringList{};
    }
    void reset_code_request_checks() {
        QFETCH(QString, email);
        QFETCH(QString, status);
        QFETCH(QStringList, calls);

        FakeClient client;
        PasswordResetDialog dialog(nullptr, email, client.request(), client.confirm());
        dialog.send_code_button->click();

        QCOMPARE(dialog.status_label->text(), status);
        QCOMPARE(client.calls, calls);
        // The send button stays disabled only when a request actually went out.
        QCOMPARE(dialog.send_code_button->isEnabled(), calls.isEmpty());
        // The code stage stays locked after a request until a successful result arrives.
        QVERIFY(code_stage_disabled(dialog));
    }

    void reset_code_request_result_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("send_enabled");
        QTest::addColumn<bool>("code_stage");

        // Success locks the send button and opens the code stage.
        QTest::newRow("success") << true << "reset_request"
                                 << "Код восстановления отправлен на email"
                                 << "Код восстановления отправлен на email" << false << true;
        // Failure enables the send button again and keeps the code stage locked.
        QTest::newRow("failure") << false << "reset_request"
                                 << "Аккаунт не найден"
                                 << "Аккаунт не найден" << true << false;
        // A result for another action leaves the progress text and the locked state unchanged.
        QTest::newRow("change ignored") << true << "change"
                                        << "Пароль изменён"
                                        << "Отправка кода…" << false << false;
        QTest::newRow("unknown action ignored") << false << "login"
                                                << "Ошибка"
                                                << "Отправка кода…" << false << false;
    }
    void reset_code_request_result() {
        QFETCH(bool, ok);
        QFETCH(QString, action);
        QFETCH(QString, message);
        QFETCH(QString, status);
        QFETCH(bool, send_enabled);
        QFETCH(bool, code_stage);

        FakeClient client;
        PasswordResetDialog dialog(nullptr, "anna@example.com", client.request(), client.confirm());
        dialog.send_code_button->click();
        dialog.on_password_result(ok, action, message);

        QCOMPARE(dialog.status_label->text(), status);
        QCOMPARE(dialog.send_code_button->isEnabled(), send_enabled);
        // The address stays editable until a code has actually been sent to it.
        QCOMPARE(dialog.email_edit->isEnabled(), !(ok && action == "reset_request"));
        QVERIFY(code_stage ? code_stage_enabled(dialog) : code_stage_disabled(dialog));
    }

    void reset_confirm_checks_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("sent_code");

        const QString bad_code = "Введите шестизначный код";
        const QString bad_password = "Пароли должны совпадать и быть не короче 8 символов";
        QTest::newRow("5 digits") << "12345"
                                  << "new-secret"
                                  << "new-secret" << bad_code << QString();
        // A leading blank makes six characters, but the code is still refused.
        QTest::newRow("5 digits padded to 6") << " 12345"
                                              << "new-secret"
                                              << "new-secret" << bad_code << QString();
        QTest::newRow("empty code") << ""
                                    << "new-secret"
                                    << "new-secret" << bad_code << QString();
        // The code is checked before the passwords, so a bad code hides the password errors.
        QTest::newRow("code checked before password") << "123"
                                                      << "short"
                                                      << "other" << bad_code << QString();
        // A 7-character password is refused even when both fields match.
        QTest::newRow("password of 7") << "123456"
                                       << "1234567"
                                       << "1234567" << bad_password << QString();
        QTest::newRow("repetition differs") << "123456"
                                            << "new-secret"
                                            << "new-secret!" << bad_password << QString();
        // A valid confirmation sends the code as typed and shows the saving text.
        QTest::newRow("valid") << "123456"
                               << "new-secret"
                               << "new-secret"
                               << "Сохранение пароля…"
                               << "123456";
    }
    void reset_confirm_checks() {
        QFETCH(QString, code);
        QFETCH(QString, fresh);
        QFETCH(QString, repeat);
        QFETCH(QString, status);
        QFETCH(QString, sent_code);

        FakeClient client;
        PasswordResetDialog dialog(nullptr, "anna@example.com", client.request(), client.confirm());
        open_code_stage(dialog);
        // The request call made by open_code_stage is cleared, so only the confirm call is
        // compared.
        client.calls.clear();
        dialog.code_edit->setText(code);
        dialog.new_password_edit->setText(fresh);
        dialog.repeat_password_edit->setText(repeat);
        dialog.save_button->click();

        QCOMPARE(dialog.status_label->text(), status);
        const bool sent = !sent_code.isEmpty();
        QCOMPARE(client.calls, sent ? QStringList{QStringLiteral("confirm|anna@example.com|%1|%2")
                                                      .arg(sent_code, fresh)}
                                    : QStringList{});
        // The save button stays disabled only when a confirmation was sent.
        QCOMPARE(dialog.save_button->isEnabled(), !sent);
    }

    // The address typed in capitals reaches the server in lower case at both
    // stages, the code trimmed.
    void reset_sends_the_address_in_lower_case() {
        FakeClient client;
        // The leading blank and the capitals test both normalisations at once.
        PasswordResetDialog dialog(nullptr, " Anna@Example.COM", client.request(),
                                   client.confirm());
        open_code_stage(dialog);
        dialog.code_edit->setText("654321");
        dialog.new_password_edit->setText("Новый-Пароль");
        dialog.repeat_password_edit->setText("Новый-Пароль");
        dialog.save_button->click();

        // Both requests get the trimmed, lower-case address, while the password keeps its
        // capitals; only the address is normalised.
        QCOMPARE(client.calls, (QStringList{"request|anna@example.com",
                                            "confirm|anna@example.com|654321|Новый-Пароль"}));
        // The field itself keeps what was typed.
        QCOMPARE(dialog.email_edit->text(), QString(" Anna@Example.COM"));
    }

    void reset_confirm_result_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("save_enabled");

        // On success the save button stays disabled.
        QTest::newRow("success") << true << "reset_confirm"
                                 << "Новый пароль сохранён"
                                 << "Новый пароль сохранён" << false;
        // On failure the save button comes back for another attempt.
        QTest::newRow("failure") << false << "reset_confirm"
                                 << "Неверный код"
                                 << "Неверный код" << true;
        QTest::newRow("change ignored") << false << "change"
                                        << "Ошибка"
                                        << "Сохранение пароля…" << false;
    }
    void reset_confirm_result() {
        QFETCH(bool, ok);
        QFETCH(QString, action);
        QFETCH(QString, message);
        QFETCH(QString, status);
        QFETCH(bool, save_enabled);

        FakeClient client;
        PasswordResetDialog dialog(nullptr, "anna@example.com", client.request(), client.confirm());
        // The dialog is shown so that isVisible can show it was not closed.
        dialog.show();
        open_code_stage(dialog);
        dialog.code_edit->setText("123456");
        dialog.new_password_edit->setText("new-secret");
        dialog.repeat_password_edit->setText("new-secret");
        dialog.save_button->click();
        dialog.on_password_result(ok, action, message);

        QCOMPARE(dialog.status_label->text(), status);
        QCOMPARE(dialog.save_button->isEnabled(), save_enabled);
        // A saved password does not sign in or close anything: the user closes it.
        QVERIFY(dialog.isVisible());
        // Whatever the confirm result, the send button stays locked and the code field stays open
        // once the code stage has begun.
        QVERIFY(!dialog.send_code_button->isEnabled());
        QVERIFY(dialog.code_edit->isEnabled());
    }

    void rename_text_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        // Builds 100 non-ASCII characters, each one UTF-16 unit, by cycling through 32 consecutive
        // code points.
        QString hundred;
        for (int i = 0; i < 100; ++i)
            hundred += QChar(u'а' + i % 32);
        // Longer names are cut to their first 80 characters.
        QTest::newRow("100 characters") << hundred << hundred.left(80);
        QTest::newRow("exactly 80") << QString(80, QChar('x')) << QString(80, QChar('x'));
        QTest::newRow("trimmed") << "  Ноутбук Анны \t"
                                 << "Ноутбук Анны";
        // Whitespace alone trims down to an empty result.
        QTest::newRow("blanks") << " \t \n " << QString();
        QTest::newRow("empty") << QString() << QString();
        // The 80th character is an emoji: it is kept whole.
        QTest::newRow("pair on the 80th")
            << QString(79, QChar('a')) + "😀b" << QString(79, QChar('a')) + "😀";
        // The 81st character is an emoji: it is dropped whole.
        QTest::newRow("pair on the 81st")
            << QString(80, QChar('a')) + "😀" << QString(80, QChar('a'));
        // Pairs count as one character each, so 80 emoji survive.
        const QString emoji = QString("😀").repeated(80);
        // 81 emoji are 162 UTF-16 units; the result keeps 80 of them, 160 units, because the limit
        // counts characters.
        QTest::newRow("80 emoji of 81") << emoji + "😀" << emoji;
        // Trimming happens before the limit: 95 characters lose their 10 blanks, and the remaining
        // 85 are cut to 80.
        QTest::newRow("blanks counted after trimming")
            << QString(10, QChar(' ')) + QString(85, QChar('z')) << QString(80, QChar('z'));
    }
    void rename_text() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(device_rename_text(name), expected);
    }
};

// A full application is created because the dialogs are widgets.
QTEST_MAIN(TestAccountDialogs)
#include "test_account_dialogs.moc"
