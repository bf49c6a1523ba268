#include "cloud/account_key.h"

#include "common/file_io.h"
#include "common/json_writer.h"
#include "config/constants.h"
#include "config/secret_protection.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariant>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace quillora {

namespace {

constexpr auto BASE64_URL_STRICT =
    QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors;

// URL-safe Base64 whose "=" padding may have been dropped.
std::optional<QByteArray> decode_base64url(QByteArray text) {
    while (text.size() % 4 != 0)
        text += '=';
    auto result = QByteArray::fromBase64Encoding(text, BASE64_URL_STRICT);
    if (!result) {
        wipe_secret(result.decoded);
        return std::nullopt;
    }
    return std::move(result.decoded);
}

// The JSON object in front of the token's first ".".
std::optional<QJsonObject> token_claims(const QString& token) {
    const qsizetype dot = token.indexOf(QLatin1Char('.'));
    const auto decoded = decode_base64url((dot < 0 ? token : token.left(dot)).toUtf8());
    if (!decoded)
        return std::nullopt;
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Ids are strings or numbers on the wire; other JSON types are not ids.
std::optional<QString> id_text(const QJsonValue& value) {
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        if (value.toVariant().typeId() == QMetaType::LongLong)
            return QString::number(value.toInteger());
        return QString::fromLatin1(format_json_double(value.toDouble()));
    }
    return std::nullopt;
}

// The id becomes part of a file name: it must not lead out of the data folder
// or name anything but one plain file there.
bool usable_in_file_name(const QString& id) {
    if (id.isEmpty() || id.contains(QLatin1String("..")))
        return false;
    for (const QChar ch : id) {
        const char16_t unit = ch.unicode();
        if (unit == u'/' || unit == u'\\' || unit == u':' || unit < 0x20 || unit == 0x7f)
            return false;
    }
    return true;
}

QString key_file_path(const QString& user_id) {
    return DATA_DIR() + QStringLiteral("/key-") + user_id + QStringLiteral(".bin");
}

std::optional<QByteArray> random_key() {
    QByteArray key(ACCOUNT_KEY_SIZE, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), ACCOUNT_KEY_SIZE) != 1) {
        wipe_secret(key);
        return std::nullopt;
    }
    return key;
}

void set_error(QString* error, const QString& message) {
    if (error)
        *error = message;
}

// Writes the protected key as the whole content of the user's key file. The
// write goes through a temporary file so that an interrupted write cannot
// leave a truncated file, which would then block the account's key for good.
bool store_key(const QString& user_id, const QByteArray& key, QString* error) {
    quint32 code = 0;
    const std::optional<QByteArray> blob = protect_secret(key, &code);
    if (!blob) {
        QString message = QStringLiteral("Не удалось защитить ключ шифрования");
        if (code != 0)
            message += QStringLiteral(" (код ошибки %1)").arg(code);
        set_error(error, message);
        return false;
    }
    const QString path = key_file_path(user_id);
    if (!QDir().mkpath(DATA_DIR()) ||
        !write_file_atomically(path, *blob, path + QStringLiteral(".tmp"))) {
        set_error(error, QStringLiteral("Не удалось сохранить ключ шифрования"));
        return false;
    }
    return true;
}

} // namespace

void wipe_secret(QByteArray& bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

std::optional<QString> token_user_id(const QString& token) {
    const std::optional<QJsonObject> claims = token_claims(token);
    if (!claims)
        return std::nullopt;
    std::optional<QString> id = id_text(claims->value(QLatin1String("u")));
    if (!id || !usable_in_file_name(*id))
        return std::nullopt;
    return id;
}

QString token_device_id(const QString& token) {
    const std::optional<QJsonObject> claims = token_claims(token);
    if (!claims)
        return {};
    return id_text(claims->value(QLatin1String("d"))).value_or(QString());
}

QString encode_account_key(const QByteArray& key) {
    return QString::fromLatin1(
        key.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> decode_account_key(const QString& text) {
    std::optional<QByteArray> key = decode_base64url(text.toUtf8());
    if (key && key->size() != ACCOUNT_KEY_SIZE) {
        wipe_secret(*key);
        return std::nullopt;
    }
    return key;
}

std::optional<QByteArray> account_key(const QString& token, bool create, QString* error) {
    if (error)
        error->clear();
    const std::optional<QString> user_id = token_user_id(token);
    if (!user_id)
        return std::nullopt;

    const ReadResult file = read_whole_file(key_file_path(*user_id));
    if (file.status == ReadStatus::Ok) {
        std::optional<QByteArray> key = unprotect_secret(file.data);
        if (key && key->size() != ACCOUNT_KEY_SIZE) {
            wipe_secret(*key);
            return std::nullopt;
        }
        return key;
    }
    // A file that exists but cannot be read may still hold the account's key:
    // a new key in its place would lose every clip encrypted under it.
    if (file.status == ReadStatus::Unreadable || !create)
        return std::nullopt;

    std::optional<QByteArray> key = random_key();
    if (!key) {
        set_error(error, QStringLiteral("Не удалось создать ключ шифрования"));
        return std::nullopt;
    }
    if (!store_key(*user_id, *key, error)) {
        wipe_secret(*key);
        return std::nullopt;
    }
    return key;
}

std::optional<QString> encoded_account_key(const QString& token, QString* error) {
    std::optional<QByteArray> key = account_key(token, true, error);
    if (!key)
        return std::nullopt;
    const QString text = encode_account_key(*key);
    wipe_secret(*key);
    return text;
}

QString new_encoded_account_key() {
    std::optional<QByteArray> key = random_key();
    if (!key)
        return {};
    const QString text = encode_account_key(*key);
    wipe_secret(*key);
    return text;
}

bool save_account_key(const QString& token, const QString& key_text, QString* error) {
    if (error)
        error->clear();
    if (key_text.isEmpty())
        return false;
    std::optional<QByteArray> key = decode_account_key(key_text);
    if (!key)
        return false;
    const std::optional<QString> user_id = token_user_id(token);
    const bool stored = user_id && store_key(*user_id, *key, error);
    wipe_secret(*key);
    return stored;
}

} // namespace quillora
