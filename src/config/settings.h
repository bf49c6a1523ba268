#pragma once

#include "config/json_file.h"

#include <QObject>
#include <QString>

#include <optional>

namespace quillora {

// The default cloud service and the addresses of earlier servers that are
// moved to it when found in settings.json.
inline constexpr char DEFAULT_CLOUD_URL[] = "https://cloud.quillora.app";
inline constexpr char LEGACY_CLOUD_URL_1[] = "https://sync.quillora.app";
inline constexpr char LEGACY_CLOUD_URL_2[] = "https://api.quillora.app";

// Prefix that marks a protected token in settings.json; the rest is the
// protected blob in standard Base64. A bearer token never contains ":".
inline constexpr char PROTECTED_TOKEN_PREFIX[] = "dpapi:";

enum class Theme { Dark, Light, Glass };
enum class ViewMode { Grid, List };

// "dark", "light", "glass" and "grid", "list": the names in settings.json.
QString theme_name(Theme theme);
std::optional<Theme> parse_theme(const QString& name);
QString view_mode_name(ViewMode mode);
std::optional<ViewMode> parse_view_mode(const QString& name);

// User preferences and the signed-in account. Fields are read and assigned
// directly by their owners, who call commit() afterwards.
class Settings : public JsonFile {
    Q_OBJECT
public:
    // Loads SETTINGS_FILE; any problem gives defaults, never a failure.
    // save() and commit() write all thirteen fields.
    Settings();

    static QString default_device_name();

    QString hotkey = QStringLiteral("Ctrl+Alt+V");
    QString menu_hotkey = QStringLiteral("Ctrl+Alt+X");
    QString expanded_hotkey = QStringLiteral("Ctrl+Alt+E");
    bool expanded_layout = false;
    ViewMode view_mode = ViewMode::Grid;
    Theme theme = Theme::Dark;
    QString device_name = default_device_name();
    bool retention_enabled = false;
    int retention_hours = 24;
    bool sounds_enabled = false;
    QString cloud_url = QString::fromLatin1(DEFAULT_CLOUD_URL);
    QString cloud_email;
    QString cloud_token;

protected:
    QString file_path() const override;
    QByteArray serialize() const override;
    QString set_aside_failure() const override;

private:
    void load();
    bool m_token_in_clear = false;
};

} // namespace quillora
