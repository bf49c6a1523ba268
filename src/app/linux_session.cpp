/*
 * Prepares the process for a Linux desktop before Qt starts and later warns, once per user, about
 * what a Wayland session blocks. prepare_linux_session must run before the application object
 * exists, because the platform plugin it picks is read then. announce_session_limits needs the
 * main window: its TrayController child shows the balloon, and a marker file in the data folder
 * stops the warning from repeating.
 */
#include "app/linux_session.h"

#include "config/constants.h"
#include "config/xdg_data_folder.h"
#include "ui/tray_controller.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include <QWidget>

namespace quillora {

namespace {

#if defined(Q_OS_LINUX)
bool wayland_session() {
    // Either signal is enough, since the session type variable may be missing while a Wayland
    // socket is still set.
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
           !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
}

const char* const WAYLAND_LIMITS_TEXT =
    "Сеанс Wayland не даёт программам глобальных горячих клавиш и вставки в другие окна. "
    "Горячие клавиши, быстрое меню и вставка работают, только пока активна программа, "
    "запущенная через XWayland; остальное работает как обычно.";
#endif

} // namespace

void prepare_linux_session() {
#if defined(Q_OS_LINUX)
    move_legacy_data_dir();
    if (qEnvironmentVariable("COMPUTERNAME").trimmed().isEmpty()) {
        const QString host = QSysInfo::machineHostName();
        if (!host.isEmpty())
            qputenv("COMPUTERNAME", host.toUtf8());
    }
    // Switches to xcb only when an X display (XWayland) is reachable and the user has not chosen a
    // platform plugin already.
    if (wayland_session() && !qEnvironmentVariable("DISPLAY").isEmpty() &&
        qEnvironmentVariable("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "xcb");
#endif
}

void announce_session_limits(QWidget* window) {
#if defined(Q_OS_LINUX)
    if (!wayland_session())
        return;
    // Once per user: a marker in the data folder remembers it was said.
    const QString marker = DATA_DIR() + QStringLiteral("/wayland-notice-shown");
    if (QFile::exists(marker))
        return;
    QPointer<QWidget> guard(window);
    QTimer::singleShot(2000, window, [guard, marker] {
        auto* tray = guard ? guard->findChild<TrayController*>() : nullptr;
        // With no visible tray icon, nothing is shown and no marker is written, so the next start
        // tries again.
        if (!tray || !tray->tray->isVisible())
            return;
        tray->show_balloon(QString::fromLatin1(APP_NAME), QString::fromUtf8(WAYLAND_LIMITS_TEXT),
                           10000);
        QDir().mkpath(DATA_DIR());
        QFile file(marker);
        if (file.open(QIODevice::WriteOnly))
            file.write("1\n");
    });
#else
    Q_UNUSED(window);
#endif
}

} // namespace quillora
