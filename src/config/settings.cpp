/*
 * Loads and saves the user's settings and signed-in token in the settings JSON file through the
 * JsonFile base. load() reads each key leniently: any JSON value becomes text or truthiness,
 * retention hours are clamped, and the device name and cloud address are normalized.
 * read_stored_token unprotects or protects the stored token text. accept_token_read adopts that
 * outcome only while the stored text is still the one that was read. file_token() protects a
 * changed token only when serialize() runs, and m_file_token with m_file_token_plain record what
 * the file holds and which token it stands for.
 */
#include "config/settings.h"

#include "common/file_io.h"
#include "common/json_writer.h"
#include "config/constants.h"
#include "config/secret_protection.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace quillora {

namespace {

// Retention is clamped to between one hour and 8760 hours, that is 365 days.
constexpr int MIN_RETENTION_HOURS = 1;
constexpr int MAX_RETENTION_HOURS = 8760;
// Counted in characters, with a surrogate pair as one; see first_code_points.
constexpr int DEVICE_NAME_MAX = 80;

// A non-string value is kept as its compact JSON text, so the number 5 becomes "5" rather than
// being dropped; null gives an empty string.
QString value_as_text(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QString();
    default:
        return QString::fromUtf8(write_json(JsonValue::from_qjson(value), JsonLayout::Compact));
    }
}

// Compared as a double before the cast, so a huge value clamps to the limit instead of overflowing
// int.
int clamp_hours(double hours) {
    if (hours < MIN_RETENTION_HOURS)
        return MIN_RETENTION_HOURS;
    if (hours > MAX_RETENTION_HOURS)
        return MAX_RETENTION_HOURS;
    return static_cast<int>(hours);
}

// A JSON number (cut toward zero) or a string holding a decimal whole number.
std::optional<int> value_as_hours(const QJsonValue& value) {
    // Example: 36.9 truncates to 36, and -3 clamps to 1.
    if (value.isDouble())
        return clamp_hours(std::trunc(value.toDouble()));
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString().trimmed();
    qsizetype i = 0;
    bool negative = false;
    // One leading sign is allowed; a sign alone leaves no digits and is refused below.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    double magnitude = 0;
    // Any non-digit, such as an inner space or a decimal point, refuses the whole string. Example:
    // " 48 " gives 48, "1e3" gives nothing, "99999" clamps to 8760.
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Saturates long before a double loses the comparison with the limits.
        magnitude = std::min(magnitude * 10 + (c - u'0'), 1e12);
    }
    return clamp_hours(negative ? -magnitude : magnitude);
}

// Cuts to the first `count` characters without splitting a surrogate pair.
QString first_code_points(const QString& text, int count) {
    // Example: for count 2 and the text "a", a surrogate pair, "b", pos ends at 3, keeping the
    // pair whole; a lone high surrogate counts as one character.
    qsizetype pos = 0;
    for (int n = 0; n < count && pos < text.size(); ++n)
        pos +=
            (text[pos].isHighSurrogate() && pos + 1 < text.size() && text[pos + 1].isLowSurrogate())
                ? 2
                : 1;
    return text.left(pos);
}

QString normalized_cloud_url(QString url) {
    // Trailing slashes are dropped first, so an address written with a slash still matches an
    // earlier server's address.
    while (url.endsWith(u'/'))
        url.chop(1);
    if (url == QLatin1String(LEGACY_CLOUD_URL_1) || url == QLatin1String(LEGACY_CLOUD_URL_2))
        return QString::fromLatin1(DEFAULT_CLOUD_URL);
    return url;
}

QString protected_form(const QByteArray& blob) {
    return QString::fromLatin1(PROTECTED_TOKEN_PREFIX) + QString::fromLatin1(blob.toBase64());
}

// An empty token stays empty, so a signed-out state writes an empty field without asking the
// keyring.
QString token_for_file(const QString& token) {
    if (token.isEmpty())
        return QString();
    const std::optional<QByteArray> blob = protect_secret(token.toUtf8());
    // Without data protection the token is kept in memory only, never in the clear.
    if (!blob)
        return QString();
    return protected_form(*blob);
}

} // namespace

TokenRead read_stored_token(const QString& stored) {
    TokenRead read;
    read.stored = stored;
    if (stored.isEmpty())
        return read;
    if (!stored.startsWith(QLatin1String(PROTECTED_TOKEN_PREFIX))) {
        // The plain form of earlier versions: usable as it is, and stored
        // protected where protection works.
        read.token = stored;
        if (const std::optional<QByteArray> blob = protect_secret(stored.toUtf8()))
            read.protected_text = protected_form(*blob);
        return read;
    }
    // With AbortOnBase64DecodingErrors, malformed text decodes to an empty array and is reported
    // as Unreadable below.
    const QByteArray blob = QByteArray::fromBase64(
        stored.mid(static_cast<qsizetype>(std::strlen(PROTECTED_TOKEN_PREFIX))).toLatin1(),
        QByteArray::AbortOnBase64DecodingErrors);
    if (blob.isEmpty()) {
        read.outcome = TokenRead::Outcome::Unreadable;
        return read;
    }
    // Starts at the unavailable code, so a failure that sets no code keeps the stored text rather
    // than discarding it.
    quint32 error = SECRET_STORE_UNAVAILABLE;
    const std::optional<QByteArray> plain = unprotect_secret(blob, &error);
    if (!plain) {
        read.outcome = error == SECRET_STORE_UNAVAILABLE ? TokenRead::Outcome::KeyringUnavailable
                                                         : TokenRead::Outcome::Unreadable;
        return read;
    }
    read.token = QString::fromUtf8(*plain);
    // The stored text already is the protected form, so accept_token_read finds nothing new to
    // write.
    read.protected_text = stored;
    return read;
}

// Dark and any unlisted value both reach the final "dark".
QString theme_name(Theme theme) {
    switch (theme) {
    case Theme::Light:
        return QStringLiteral("light");
    case Theme::Glass:
        return QStringLiteral("glass");
    case Theme::Dark:
        break;
    }
    return QStringLiteral("dark");
}

// Names match exactly and case-sensitively; load() turns an unknown name into Dark.
std::optional<Theme> parse_theme(const QString& name) {
    for (Theme theme : {Theme::Dark, Theme::Light, Theme::Glass})
        if (name == theme_name(theme))
            return theme;
    return std::nullopt;
}

QString view_mode_name(ViewMode mode) {
    return mode == ViewMode::List ? QStringLiteral("list") : QStringLiteral("grid");
}

std::optional<ViewMode> parse_view_mode(const QString& name) {
    for (ViewMode mode : {ViewMode::Grid, ViewMode::List})
        if (name == view_mode_name(mode))
            return mode;
    return std::nullopt;
}

// With Later, cloud_token stays empty until the owner hands a read to accept_token_read.
Settings::Settings(TokenReading reading) {
    load();
    if (reading == TokenReading::Now)
        accept_token_read(read_stored_token(unread_token()));
}

// An unset m_file_token_plain means the stored text is still waiting to be read; once set, nothing
// is pending.
QString Settings::unread_token() const {
    return m_file_token_plain ? QString() : m_file_token;
}

// Each check detects a stale read: the token was already taken, the stored text changed, or the
// user signed in meanwhile.
bool Settings::accept_token_read(const TokenRead& read) {
    // A sign-in or sign-out since has replaced the stored token.
    if (m_file_token_plain || read.stored != m_file_token || !cloud_token.isEmpty())
        return false;
    switch (read.outcome) {
    case TokenRead::Outcome::KeyringUnavailable:
        tell_keyring_notice(KeyringNotice::SignInDeferred);
        return false;
    case TokenRead::Outcome::Unreadable:
        // Never readable by this user: local mode, and the next save drops it.
        m_file_token.clear();
        // An empty plain value marks the token as read, so file_token() writes nothing while
        // cloud_token stays empty.
        m_file_token_plain = QString();
        return false;
    case TokenRead::Outcome::Read:
        break;
    }
    // cloud_token is empty here by the guard above, so it changes exactly when a non-empty token
    // was read.
    const bool changed = !read.token.isEmpty();
    cloud_token = read.token;
    m_file_token_plain = read.token;
    // A plain token of an earlier version that could not be protected stays
    // in the file as it was (it is no worse in the clear than it already was)
    // rather than the sign-in being lost; a later read protects it.
    if (!read.protected_text.isEmpty() && read.protected_text != m_file_token) {
        // A token written in the clear (by an earlier version) is protected
        // at once rather than at the next change.
        m_file_token = read.protected_text;
        // Writes at once; file_token() then sees cloud_token equal to the plain value and keeps
        // the new protected text.
        commit();
    }
    return changed;
}

QString Settings::default_device_name() {
    const QString name = qEnvironmentVariable("COMPUTERNAME");
    // When the variable is unset or blank, the fixed name is used.
    return name.trimmed().isEmpty() ? QStringLiteral("Windows PC") : name;
}

void Settings::load() {
    const std::optional<QJsonObject> file = read_object();
    if (!file)
        return;
    const QJsonObject& obj = *file;

    // Both helpers leave a field untouched when its key is absent; a present key overrides
    // whatever its type.
    const auto read_text = [&](const char* key, QString& field) {
        const auto it = obj.constFind(QLatin1String(key));
        if (it != obj.constEnd())
            field = value_as_text(*it);
    };
    const auto read_bool = [&](const char* key, bool& field) {
        const auto it = obj.constFind(QLatin1String(key));
        if (it != obj.constEnd())
            field = json_truthy(*it);
    };

    read_text("hotkey", hotkey);
    read_text("menu_hotkey", menu_hotkey);
    read_text("expanded_hotkey", expanded_hotkey);
    read_bool("expanded_layout", expanded_layout);
    // Read as text and parsed afterwards, so an absent or unknown name gives the default.
    QString view_mode_text;
    read_text("view_mode", view_mode_text);
    QString theme_text;
    read_text("theme", theme_text);
    read_text("device_name", device_name);
    read_bool("retention_enabled", retention_enabled);
    if (const auto it = obj.constFind(QLatin1String("retention_hours")); it != obj.constEnd())
        retention_hours = value_as_hours(*it).value_or(retention_hours);
    read_bool("sounds_enabled", sounds_enabled);
    read_text("cloud_url", cloud_url);
    read_text("cloud_email", cloud_email);
    QString stored_token;
    read_text("cloud_token", stored_token);

    view_mode = parse_view_mode(view_mode_text).value_or(ViewMode::Grid);
    theme = parse_theme(theme_text).value_or(Theme::Dark);
    // Trimmed before cutting, so leading spaces use none of the 80 characters; a blank name
    // becomes the default.
    device_name = first_code_points(device_name.trimmed(), DEVICE_NAME_MAX);
    if (device_name.isEmpty())
        device_name = default_device_name();
    cloud_url = normalized_cloud_url(cloud_url);
    // An empty stored token counts as read at once; a non-empty one stays unread until
    // accept_token_read takes it.
    m_file_token = stored_token;
    if (stored_token.isEmpty())
        m_file_token_plain = QString();
}

// Only a cloud_token that differs from the token the file text stands for is protected again.
// While unread, an empty cloud_token keeps the stored text untouched. After a sign-out,
// token_for_file("") gives an empty text.
QString Settings::file_token() const {
    const bool unchanged =
        m_file_token_plain ? cloud_token == *m_file_token_plain : cloud_token.isEmpty();
    if (!unchanged) {
        m_file_token = token_for_file(cloud_token);
        // If protection fails, the file gets an empty token and the plain value becomes empty, so
        // every later save tries again.
        m_file_token_plain = m_file_token.isEmpty() ? QString() : cloud_token;
    }
    return m_file_token;
}

QString Settings::file_path() const {
    return SETTINGS_FILE();
}

QString Settings::set_aside_failure() const {
    return QStringLiteral("неисправный файл настроек не удалось отложить");
}

// Calling file_token() here is what protects a newly assigned token before it is written.
QByteArray Settings::serialize() const {
    const JsonValue obj = JsonValue::object({
        {QStringLiteral("hotkey"), hotkey},
        {QStringLiteral("menu_hotkey"), menu_hotkey},
        {QStringLiteral("expanded_hotkey"), expanded_hotkey},
        {QStringLiteral("expanded_layout"), expanded_layout},
        {QStringLiteral("view_mode"), view_mode_name(view_mode)},
        {QStringLiteral("theme"), theme_name(theme)},
        {QStringLiteral("device_name"), device_name},
        {QStringLiteral("retention_enabled"), retention_enabled},
        {QStringLiteral("retention_hours"), retention_hours},
        {QStringLiteral("sounds_enabled"), sounds_enabled},
        {QStringLiteral("cloud_url"), cloud_url},
        {QStringLiteral("cloud_email"), cloud_email},
        {QStringLiteral("cloud_token"), file_token()},
    });
    return write_json(obj, JsonLayout::OneLine);
}

} // namespace quillora
