#include "config/constants.h"

#include "config/xdg_data_folder.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace quillora {

QString DATA_DIR() {
    QString base = qEnvironmentVariable("LOCALAPPDATA");
#if defined(Q_OS_LINUX)
    if (base.isEmpty())
        return xdg_data_dir();
#endif
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir::cleanPath(QDir(base).filePath(QString::fromLatin1(APP_NAME)));
}

QString IMAGES_DIR() {
    return DATA_DIR() + QStringLiteral("/images");
}
QString FILES_DIR() {
    return DATA_DIR() + QStringLiteral("/files");
}
QString SOUNDS_DIR() {
    return DATA_DIR() + QStringLiteral("/sounds");
}
QString HISTORY_FILE() {
    return DATA_DIR() + QStringLiteral("/history.json");
}
QString SETTINGS_FILE() {
    return DATA_DIR() + QStringLiteral("/settings.json");
}
QString PREFERENCES_FILE() {
    return DATA_DIR() + QStringLiteral("/preferences.json");
}
QString OUTBOX_FILE() {
    return DATA_DIR() + QStringLiteral("/outbox.json");
}

namespace {

#if !defined(Q_OS_WIN)
// A folder only this user can enter: the session's runtime folder, else one
// of the user's own in the temporary folder (Qt takes either only when it is
// the user's and 0700). Where another user holds that name, a folder in the
// data folder.
QString private_runtime_folder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    const QString own = DATA_DIR() + QStringLiteral("/run");
    const QFile::Permissions owner_only = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QDir().mkpath(DATA_DIR());
    QDir().mkdir(own, owner_only);
    QFile::setPermissions(own, owner_only);
    return own;
}
#endif

} // namespace

QString single_instance_server_name() {
    const QString name = QString::fromLatin1(APP_NAME) + QStringLiteral("-single-instance");
#if defined(Q_OS_WIN)
    // Pipe names are one namespace for every user of the machine.
    const std::string user = platform::current_user_sid();
    return user.empty() ? name : name + u'-' + QString::fromStdString(user);
#else
    // Sockets in the shared temporary folder could be taken by any user.
    return private_runtime_folder() + u'/' + name;
#endif
}

} // namespace quillora
