#include "app/keyring_notice.h"

#include "config/constants.h"
#include "config/secret_protection.h"
#include "ui/tray_controller.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace quillora {

namespace {

const char* const MISSING_KEYRING_TEXT =
    "Связка ключей недоступна: вход в аккаунт и ключ шифрования не сохраняются между "
    "запусками. Откройте связку ключей или установите и запустите службу Secret Service "
    "(например, GNOME Keyring или KWallet).";
// The stored sign-in stays stored: the next start with the keyring open signs in.
const char* const SIGN_IN_DEFERRED_TEXT = "Связка ключей недоступна: вход в облако отложен";

} // namespace

void announce_missing_keyring(QWidget* window) {
    QPointer<QWidget> guard(window);
    set_keyring_notice([guard](KeyringNotice notice) {
        const QString text = QString::fromUtf8(
            notice == KeyringNotice::SignInDeferred ? SIGN_IN_DEFERRED_TEXT : MISSING_KEYRING_TEXT);
        // Later on the event loop: the tray icon may only just have appeared,
        // and the failing call may be in the middle of a save.
        QTimer::singleShot(1500, guard, [guard, text] {
            if (!guard)
                return;
            auto* tray = guard->findChild<TrayController*>();
            if (tray && tray->tray->isVisible())
                tray->show_balloon(QString::fromLatin1(APP_NAME), text, 8000,
                                   QSystemTrayIcon::Warning);
        });
    });
}

} // namespace quillora
