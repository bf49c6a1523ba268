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

// The outcome of reading the token stored in settings.json.
struct TokenRead {
    enum class Outcome {
        // `token` is the sign-in (empty when none is stored).
        Read,
        // The keyring could not be asked (none, locked, unlock dismissed): the
        // stored text may well be readable in another run.
        KeyringUnavailable,
        // The stored text is no token of this user (another user's, damaged).
        Unreadable,
    };
    Outcome outcome = Outcome::Read;
    // The stored text this read was made of.
    QString stored;
    QString token;
    // Read: the protected text that the file is to hold for `token`; empty
    // when a plain token of an earlier version could not be protected.
    QString protected_text;
};

// Reads the `cloud_token` text of settings.json: unprotects a protected
// token, and protects a plain one of an earlier version. It asks the keyring,
// which may wait for an unlock prompt: the program calls it off the GUI thread.
TokenRead read_stored_token(const QString& stored);

// User preferences and the signed-in account. Fields are read and assigned
// directly by their owners, who call commit() afterwards.
class Settings : public JsonFile {
    Q_OBJECT
public:
    enum class TokenReading {
        // The constructor reads the stored token itself.
        Now,
        // The token is left unread (cloud_token empty) for the owner, who
        // reads it off the GUI thread and hands the outcome to accept_token_read.
        Later,
    };

    // Loads SETTINGS_FILE; any problem gives defaults, never a failure.
    // save() and commit() write all thirteen fields.
    explicit Settings(TokenReading reading = TokenReading::Now);

    // The stored token text that has not been read yet (TokenReading::Later,
    // or a keyring that could not be asked); empty when there is none. Until
    // a new sign-in replaces it, every save keeps this text as it is.
    QString unread_token() const;
    // Takes the outcome of read_stored_token(unread_token()), on the GUI
    // thread. A token read becomes cloud_token unless a sign-in has replaced
    // the stored one meanwhile; a keyring that could not be asked leaves the
    // text stored and tells the user once. True when cloud_token changed.
    bool accept_token_read(const TokenRead& read);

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
    // The text the file is to hold for cloud_token.
    QString file_token() const;
    // What the file holds for the token, and the token that text stands for;
    // nothing while it is unread. serialize() protects only a changed token.
    mutable QString m_file_token;
    mutable std::optional<QString> m_file_token_plain;
};

} // namespace quillora
