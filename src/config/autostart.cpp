/*
 * Reads, writes and removes the platform's autostart entry named after the program. When on, the
 * entry holds the quoted program path followed by "--background". An entry that reads back empty
 * counts as off.
 */
#include "config/autostart.h"

#include "config/constants.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>

namespace quillora {

QString executable_command() {
    return QLatin1Char('"') + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) +
           QStringLiteral("\" --background");
}

bool is_autostart_enabled() {
    std::string command;
    return platform::read_autostart_entry(APP_NAME, command) && !command.empty();
}

void set_autostart(bool enabled) {
    if (enabled)
        platform::write_autostart_entry(APP_NAME, executable_command().toStdString());
    else
        platform::remove_autostart_entry(APP_NAME);
}

} // namespace quillora
