#include "config/xdg_data_folder.h"

#include "config/constants.h"

#include <QDir>
#include <QFileInfo>

namespace quillora {

namespace {

QString xdg_place() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // Relative values are to be ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QLatin1Char('/') + QString::fromLatin1(APP_NAME));
}

QString legacy_place() {
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QString::fromLatin1(APP_NAME));
}

} // namespace

QString xdg_data_dir() {
    const QString place = xdg_place();
    const QString legacy = legacy_place();
    if (!QFileInfo(place).exists() && QFileInfo(legacy).isDir())
        return legacy;
    return place;
}

bool move_legacy_data_dir() {
    if (!qEnvironmentVariable("LOCALAPPDATA").isEmpty())
        return false;
    const QString place = xdg_place();
    const QString legacy = legacy_place();
    if (QFileInfo(place).exists() || !QFileInfo(legacy).isDir() || QFileInfo(legacy).isSymLink())
        return false;
    QDir().mkpath(QFileInfo(place).path());
    // One rename: the folder arrives whole or not at all. Across file systems
    // the rename fails and the old folder simply stays in use.
    return QDir().rename(legacy, place);
}

} // namespace quillora
