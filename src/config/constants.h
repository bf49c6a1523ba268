#pragma once

#include <QString>

namespace quillora {

inline constexpr char APP_NAME[] = "Quillora";
inline constexpr char APP_VERSION[] = "1.4.21";
inline constexpr int MAX_ITEMS = 2000;
inline constexpr long long MAX_ATTACHMENT_SIZE = 104857600; // 100 MiB

// The data folder follows LOCALAPPDATA at every call, so tests (and a user who
// changes the variable between runs) get the folder the variable names now.
QString DATA_DIR();
QString IMAGES_DIR();
QString FILES_DIR();
QString SOUNDS_DIR();
QString HISTORY_FILE();
QString SETTINGS_FILE();
QString PREFERENCES_FILE();
QString OUTBOX_FILE();

// The single-instance channel, "Quillora-single-instance", kept apart for
// each user: a socket in the user's private runtime folder, on Windows a
// pipe whose name ends with the user's SID.
QString single_instance_server_name();

} // namespace quillora
