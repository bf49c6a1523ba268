#pragma once

#include <QString>

namespace quillora {

// The default cloud service and the addresses of earlier servers that are
// moved to it when found in settings.json.
inline constexpr char DEFAULT_CLOUD_URL[] = "https://cloud.quillora.app";
inline constexpr char LEGACY_CLOUD_URL_1[] = "https://sync.quillora.app";
inline constexpr char LEGACY_CLOUD_URL_2[] = "https://api.quillora.app";

// Prefix that marks a protected token in settings.json; the rest is the
// protected blob in standard Base64. A bearer token never contains ":".
inline constexpr char PROTECTED_TOKEN_PREFIX[] = "dpapi:";

// User preferences and the signed-in account. Fields are read and assigned
// directly by their owners, who call save() afterwards.
class Settings {
public:
    // Loads SETTINGS_FILE; any problem gives defaults, never a failure.
    Settings();

    // Writes all thirteen fields. Returns false when the file could not be
    // written; the fields in memory stay in effect either way.
    bool save();

    static QString default_device_name();

    QString hotkey = QStringLiteral("Ctrl+Alt+V");
    QString menu_hotkey = QStringLiteral("Ctrl+Alt+X");
    QString expanded_hotkey = QStringLiteral("Ctrl+Alt+E");
    bool expanded_layout = false;
    QString view_mode = QStringLiteral("grid");
    QString theme = QStringLiteral("dark");
    QString device_name = default_device_name();
    bool retention_enabled = false;
    int retention_hours = 24;
    bool sounds_enabled = false;
    QString cloud_url = QString::fromLatin1(DEFAULT_CLOUD_URL);
    QString cloud_email;
    QString cloud_token;

private:
    void load();
    // settings.json existed but could not be read as an object: it is moved
    // aside before the first save replaces it.
    bool m_set_aside_before_save = false;
};

} // namespace quillora
