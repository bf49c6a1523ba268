#include "config/constants.h"

#include "config/xdg_data_folder.h"

#include <QDir>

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

QString single_instance_server_name() {
    return QString::fromLatin1(APP_NAME) + QStringLiteral("-single-instance");
}

} // namespace quillora
