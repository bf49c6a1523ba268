#include "ui/tray_controller.h"

#include "config/constants.h"
#include "ui/components/icon_painter.h"
#include "ui/components/styled_widgets.h"

#include <QTimer>

namespace quillora {

TrayController::TrayController(QObject* parent) : QObject(parent) {
    tray_default_icon = make_icon();
    tray_copy_icon = make_icon(64, QStringLiteral("#F8FAFC"), QStringLiteral("#22C55E"));
    tray = new QSystemTrayIcon(tray_default_icon, this);

    tray_flash_timer = new QTimer(this);
    tray_flash_timer->setInterval(160);
    connect(tray_flash_timer, &QTimer::timeout, this, &TrayController::_tray_flash_tick);

    // A menu needs a widget parent to be owned by Qt; this one has none, so
    // the controller deletes it (see the destructor).
    tray_menu = new StyledMenu();
    tray_menu->addAction(QStringLiteral("Открыть %1").arg(QString::fromLatin1(APP_NAME)), this,
                         &TrayController::show_requested);
    tray_menu->addSeparator();
    tray_menu->addAction(QStringLiteral("Очистить текущий раздел"), this,
                         &TrayController::clear_requested);
    tray_menu->addSeparator();
    tray_menu->addAction(QStringLiteral("Выйти"), this, &TrayController::quit_requested);
    tray->setContextMenu(tray_menu);
    tray->setToolTip(
        QStringLiteral("%1 — история буфера обмена").arg(QString::fromLatin1(APP_NAME)));

    connect(tray, &QSystemTrayIcon::activated, this, &TrayController::_tray_activated);
    tray->show();
}

TrayController::~TrayController() {
    delete tray; // first, so that it never points at a deleted menu
    delete tray_menu;
}

void TrayController::flash_tray_copy() {
    tray_flash_steps = 1;
    tray->setIcon(tray_copy_icon);
    tray_flash_timer->start();
}

void TrayController::_tray_flash_tick() {
    --tray_flash_steps;
    if (tray_flash_steps <= 0) {
        tray_flash_steps = 0;
        tray_flash_timer->stop();
        tray->setIcon(tray_default_icon);
    }
}

void TrayController::_tray_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        emit show_requested();
}

void TrayController::show_balloon(const QString& title, const QString& message, int msecs,
                                  QSystemTrayIcon::MessageIcon icon) {
    tray->showMessage(title, message, icon, msecs);
    emit balloon_shown(title, message);
}

void TrayController::hide() {
    tray->hide();
}

} // namespace quillora
