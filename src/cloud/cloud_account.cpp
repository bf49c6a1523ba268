/*
 * Keeps the cloud sign-in state in the shared Settings and sends account, device, pairing,
 * password and diagnostics requests through CloudTransport, reporting each outcome as a signal.
 * Sign-in sends a freshly generated candidate key with the credentials. Once a token arrives, it
 * stores the server's key or, failing that, the candidate. fetch_limits and sync_encryption_key
 * later bring the local key file and the server's copy back into line. Handlers that could show or
 * store key material first compare the token captured at send time with the current one, so a
 * sign-out or account switch in between drops the reply. Pairing links are also drawn as QR images
 * with libqrencode.
 */
#include "cloud/cloud_account.h"

#include "cloud/account_key.h"
#include "cloud/clip_crypto.h"
#include "cloud/cloud_messages.h"
#include "cloud/cloud_replies.h"
#include "cloud/outbox.h"
#include "config/constants.h"
#include "config/settings.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QThread>
#include <QUrl>

#include <qrencode.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace quillora {

namespace {

using cloud_messages::KEY_UNAVAILABLE;
using cloud_messages::SIGN_IN_REQUIRED;
using cloud_messages::utf8;

const char* const PAIRING_SIGN_IN_REQUIRED = "Сначала войдите в аккаунт на Windows";
const char* const DAMAGED_QR = "Сервер вернул повреждённый QR-код";

// Reports are cut to 4000 characters, counted by first_characters, not by UTF-16 units.
constexpr int MAX_REPORT_CHARACTERS = 4000;
// Each QR module becomes an 8×8 pixel block, with a quiet zone four modules wide on every side.
constexpr int QR_MODULE_PIXELS = 8;
constexpr int QR_QUIET_MODULES = 4;

// The first `limit` characters, never splitting a surrogate pair.
QString first_characters(const QString& text, int limit) {
    qsizetype units = 0;
    // A valid surrogate pair advances two units but counts once; a lone surrogate counts as one.
    // For example, "a😀b" with limit 2 ends after three units, giving "a😀".
    for (int count = 0; count < limit && units < text.size(); ++count) {
        if (text.at(units).isHighSurrogate() && units + 1 < text.size() &&
            text.at(units + 1).isLowSurrogate())
            units += 2;
        else
            units += 1;
    }
    return text.left(units);
}

} // namespace

QImage render_qr_code(const QString& text) {
    const QByteArray data = text.toUtf8();
    // Empty text, or text whose UTF-8 length exceeds int, gives a null image.
    if (data.isEmpty() || data.size() > std::numeric_limits<int>::max())
        return {};
    // Version 0 lets the library choose the smallest symbol that fits, at error correction level
    // M.
    QRcode* code = QRcode_encodeData(static_cast<int>(data.size()),
                                     reinterpret_cast<const unsigned char*>(data.constData()), 0,
                                     QR_ECLEVEL_M);
    if (code == nullptr)
        return {};
    const int modules = code->width;
    // For example, a 25-module code gives (25 + 8) × 8 = 264 pixels per side.
    const int side = (modules + 2 * QR_QUIET_MODULES) * QR_MODULE_PIXELS;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int row = 0; row < modules; ++row) {
        for (int column = 0; column < modules; ++column) {
            // The lowest bit of each module byte marks a dark module; all other pixels stay at the
            // white fill.
            if ((code->data[row * modules + column] & 1) == 0)
                continue;
            const int top = (row + QR_QUIET_MODULES) * QR_MODULE_PIXELS;
            const int left = (column + QR_QUIET_MODULES) * QR_MODULE_PIXELS;
            for (int y = top; y < top + QR_MODULE_PIXELS; ++y) {
                uchar* line = image.scanLine(y);
                std::fill(line + left, line + left + QR_MODULE_PIXELS, uchar(0));
            }
        }
    }
    // The image holds no pointer into the code, so freeing it before returning is enough.
    QRcode_free(code);
    return image;
}

CloudAccount::CloudAccount(Settings& settings, CloudTransport& transport, QObject* parent)
    : QObject(parent), m_settings(settings), m_transport(transport),
      m_device_id(device_id_from_token(settings.cloud_token)) {}

void CloudAccount::read_stored_sign_in() {
    // This text is the token still to be read, not the signed-in token.
    const QString stored = m_settings.unread_token();
    if (stored.isEmpty())
        return;
    // The worker lambda and the finished handler share the result through this pointer. The
    // handler, connected with this as context, runs on this object's thread, so it sees the
    // finished read.
    auto read = std::make_shared<TokenRead>();
    // Unparented: a worker still waiting for a prompt when the program ends
    // is left to the process's exit instead of being destroyed while it runs.
    QThread* worker = QThread::create([stored, read] { *read = read_stored_token(stored); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, read] { accept_stored_token(*read); });
    worker->start();
}

void CloudAccount::accept_stored_token(const TokenRead& read) {
    // If Settings refuses the read, nothing here changes and no signal is sent.
    if (!m_settings.accept_token_read(read))
        return;
    m_device_id = device_id_from_token(m_settings.cloud_token);
    // The account is named by the stored text, so listeners can match it with what unread_account
    // gave before the read.
    emit stored_token_read(unread_account_of(read.stored));
}

bool CloudAccount::signed_in() const {
    return !m_settings.cloud_token.isEmpty();
}

QString CloudAccount::current_account() const {
    if (m_settings.cloud_token.isEmpty())
        return {};
    const std::optional<QString> user = token_user_id(m_settings.cloud_token);
    // A token that names no user stands for itself (by its digest, never in
    // the clear): an empty name would let any later account take the entry.
    if (!user || user->isEmpty())
        return QStringLiteral("token:") + outbox_digest(m_settings.cloud_token);
    return *user + QLatin1Char('@') + m_settings.cloud_url;
}

QString CloudAccount::unread_account_of(const QString& stored) {
    // Its user is not known before the read: the stored text stands for it,
    // by its digest, and no account signed in another way ever matches it.
    return QStringLiteral("stored:") + outbox_digest(stored);
}

// This name applies only while no token is in use; once signed in, it is empty.
QString CloudAccount::unread_account() const {
    if (signed_in())
        return {};
    const QString stored = m_settings.unread_token();
    return stored.isEmpty() ? QString() : unread_account_of(stored);
}

QString CloudAccount::device_id_from_token(const QString& token) {
    return token_device_id(token);
}

// A SHA-256 hex digest, 64 characters long, of COMPUTERNAME, or of "windows" when that variable is
// unset. It stays the same for one machine name.
QString CloudAccount::device_key() {
    const QString name = qEnvironmentVariableIsSet("COMPUTERNAME")
                             ? qEnvironmentVariable("COMPUTERNAME")
                             : QStringLiteral("windows");
    return QString::fromLatin1(
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QNetworkReply* CloudAccount::send(CloudRequest request, CloudTransport::Handler handler) {
    return m_transport.send(std::move(request), std::move(handler));
}

void CloudAccount::authenticate(const QString& email, const QString& password, bool register_mode) {
    // An empty candidate, from a failed random source, leaves no pending key, and the empty string
    // is sent as encryption_key.
    const QString candidate = new_encoded_account_key();
    m_pending_auth_key = candidate.isEmpty() ? std::nullopt : std::optional<QString>(candidate);
    const JsonValue body = JsonValue::object({
        {QStringLiteral("email"), email},
        {QStringLiteral("password"), password},
        {QStringLiteral("device_name"), m_settings.device_name},
        {QStringLiteral("device_key"), device_key()},
        {QStringLiteral("platform"), "windows"},
        {QStringLiteral("encryption_key"), candidate},
    });
    send_sign_in(register_mode ? QStringLiteral("/v1/auth/register")
                               : QStringLiteral("/v1/auth/login"),
                 body, email, register_mode);
}

// The verify reply goes through the same handler. Its key therefore comes from m_pending_auth_key,
// set by the earlier register call, unless the server returns one.
void CloudAccount::verify_registration(const QString& email, const QString& code) {
    const JsonValue body = JsonValue::object({
        {QStringLiteral("email"), email},
        {QStringLiteral("code"), code},
    });
    send_sign_in(QStringLiteral("/v1/auth/register/verify"), body, email, false);
}

void CloudAccount::send_sign_in(const QString& path, const JsonValue& payload, const QString& email,
                                bool registration) {
    send(CloudRequest::anonymous_json(path, payload),
         [this, email, registration](const CloudReply& reply) {
             handle_sign_in_reply(reply, email, registration);
         });
}

void CloudAccount::handle_sign_in_reply(const CloudReply& reply, const QString& email,
                                        bool registration) {
    const SignInReply answer =
        read_sign_in_reply(reply.status, reply.body, registration, reply.network_error);
    if (answer.outcome == SignInReply::Outcome::CodeSent) {
        emit registration_code_sent(
            email, utf8("Код отправлен на email. Введите его для завершения регистрации"));
        return;
    }
    if (answer.outcome == SignInReply::Outcome::Failed) {
        emit authenticated(false, answer.message);
        return;
    }

    const QString& token = answer.token;
    // The server's key wins. With neither a server key nor a candidate, the text is empty:
    // save_account_key stores nothing and leaves key_error empty.
    const QString key_text =
        answer.server_key.isEmpty() ? m_pending_auth_key.value_or(QString()) : answer.server_key;
    QString key_error;
    // The key is stored under the new token before the token is committed as the signed-in one.
    save_account_key(token, key_text, &key_error);

    m_settings.cloud_email = email;
    m_settings.cloud_token = token;
    m_pending_auth_key.reset();
    m_device_id = device_id_from_token(token);
    // All fields are set before one commit, so Settings never holds an email without its token.
    m_settings.commit();
    emit signed_in_now();
    emit authenticated(true, utf8("Аккаунт подключён"));
    // Signed in all the same: the next account status brings the server's key again.
    if (!key_error.isEmpty())
        emit operation_error(key_error);
}

void CloudAccount::change_password(const QString& current_password, const QString& new_password) {
    send_password_request(QStringLiteral("change"),
                          JsonValue::object({
                              {QStringLiteral("current_password"), current_password},
                              {QStringLiteral("new_password"), new_password},
                          }),
                          QStringLiteral("change"), true);
}

void CloudAccount::request_password_reset(const QString& email) {
    send_password_request(QStringLiteral("reset/request"),
                          JsonValue::object({{QStringLiteral("email"), email}}),
                          QStringLiteral("reset_request"), false);
}

void CloudAccount::confirm_password_reset(const QString& email, const QString& code,
                                          const QString& new_password) {
    send_password_request(QStringLiteral("reset/confirm"),
                          JsonValue::object({
                              {QStringLiteral("email"), email},
                              {QStringLiteral("code"), code},
                              {QStringLiteral("new_password"), new_password},
                          }),
                          QStringLiteral("reset_confirm"), false);
}

void CloudAccount::send_password_request(const QString& endpoint, const JsonValue& payload,
                                         const QString& action, bool authenticated) {
    CloudRequest request = CloudRequest::json(
        "POST", QStringLiteral("/v1/auth/password/") + endpoint, payload, JsonText::Unicode);
    // Only a password change needs the signed-in token; both reset steps are anonymous.
    request.bearer = authenticated;
    send(std::move(request), [this, action](const CloudReply& reply) {
        // Both 200 and 202 count as success; the action string picks the message.
        if (reply.status == 200 || reply.status == 202) {
            QString message;
            if (action == QLatin1String("change"))
                message = utf8("Пароль изменён");
            else if (action == QLatin1String("reset_request"))
                message = utf8("Код восстановления отправлен на email");
            else
                message = utf8("Новый пароль сохранён");
            emit password_result(true, action, message);
        } else {
            emit password_result(false, action, error_text_of(reply.body, reply.network_error));
        }
    });
}

void CloudAccount::logout() {
    // Only Settings and the in-memory device id are cleared. The account key file stays in place.
    m_settings.cloud_token.clear();
    m_settings.cloud_email.clear();
    m_device_id.clear();
    m_settings.commit();
    // With the token gone, the socket's "disconnected" does not reconnect.
    emit signed_out();
    emit status_changed(utf8("Локальный режим"));
}

void CloudAccount::logout_all() {
    if (!signed_in())
        return;
    // The token is captured so the reply can tell whether the same account is still signed in.
    const QString token = m_settings.cloud_token;
    send(CloudRequest::json("POST", QStringLiteral("/v1/auth/logout-all"), JsonValue::object({})),
         [this, token](const CloudReply&) {
             // Signed out locally whatever the server said, unless the user has
             // meanwhile signed out or into another account.
             if (m_settings.cloud_token == token)
                 logout();
         });
}

void CloudAccount::fetch_devices() {
    if (!signed_in()) {
        emit devices_error(utf8(SIGN_IN_REQUIRED));
        return;
    }
    send(CloudRequest::get(QStringLiteral("/v1/devices")), [this](const CloudReply& reply) {
        if (reply.status != 200) {
            emit devices_error(error_text_of(reply.body, reply.network_error));
            return;
        }
        const std::optional<QVariantList> devices = read_devices_reply(reply.body);
        if (!devices) {
            emit devices_error(reply.network_error);
            return;
        }
        emit devices_received(*devices);
    });
}

void CloudAccount::delete_device(const QString& device_id) {
    const std::optional<QString> segment = path_segment(device_id);
    // A device id that cannot be a path segment, or a missing sign-in, just refreshes the list.
    // After a delete, the list is refetched whatever the status.
    if (!signed_in() || !segment) {
        fetch_devices();
        return;
    }
    send(CloudRequest::remove(QStringLiteral("/v1/devices/") + *segment),
         [this](const CloudReply&) { fetch_devices(); });
}

void CloudAccount::rename_device(const QString& device_id, const QString& name) {
    const std::optional<QString> segment = path_segment(device_id);
    if (!signed_in() || !segment)
        return;
    // The rename reply is ignored; nothing here refreshes the list.
    send(CloudRequest::json("PATCH", QStringLiteral("/v1/devices/") + *segment,
                            JsonValue::object({{QStringLiteral("name"), name}})),
         [](const CloudReply&) {});
}

void CloudAccount::rename_current_device(const QString& name) {
    rename_device(m_device_id, name);
}

QUrl browser_pairing_link(const QString& cloud_url, const QString& pair_token,
                          const QString& key_text) {
    QUrl url(cloud_url, QUrl::StrictMode);
    // An unparsable URL, or one without a host, gives an empty QUrl.
    if (!url.isValid() || url.host().isEmpty())
        return {};
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // User info and query are dropped so only the scheme, host, port and app path remain.
    url.setUserInfo(QString());
    url.setPath(path + QStringLiteral("/app/"));
    url.setQuery(QString());
    // Encoded, a token's '&' or '=' cannot pass for another field.
    url.setFragment(
        QStringLiteral("pair=") + QString::fromLatin1(QUrl::toPercentEncoding(pair_token)) +
            QStringLiteral("&key=") + QString::fromLatin1(QUrl::toPercentEncoding(key_text)),
        QUrl::StrictMode);
    return url;
}

void CloudAccount::create_pairing() {
    if (!signed_in()) {
        emit operation_error(utf8(PAIRING_SIGN_IN_REQUIRED));
        return;
    }
    const QString token = m_settings.cloud_token;
    send(CloudRequest::json("POST", QStringLiteral("/v1/pairing/create"), JsonValue::object({})),
         [this, token](const CloudReply& reply) {
             // A reply for an account that is no longer signed in must not show its key.
             if (m_settings.cloud_token != token)
                 return;
             handle_pairing_reply(reply);
         });
}

void CloudAccount::handle_pairing_reply(const CloudReply& reply) {
    if (reply.status != 200) {
        emit operation_error(error_text_of(reply.body, reply.network_error));
        return;
    }
    const std::optional<PairingReply> pairing = read_pairing_reply(reply.body);
    if (!pairing) {
        emit operation_error(utf8(DAMAGED_QR));
        return;
    }

    QString key_error;
    // Pairing creates the key if the account has none yet. The error is empty when an existing
    // file could not be read.
    std::optional<QByteArray> key = account_key(m_settings.cloud_token, true, &key_error);
    if (!key) {
        emit operation_error(key_error.isEmpty() ? utf8(KEY_UNAVAILABLE) : key_error);
        return;
    }
    // The pair token stays one path segment of the link whatever the server sent.
    const QString link = QStringLiteral("quillora://pair/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(pairing->pair_token)) +
                         QStringLiteral("?key=") + encode_account_key(*key);
    const QUrl browser_link =
        browser_pairing_link(m_settings.cloud_url, pairing->pair_token, encode_account_key(*key));
    // Only the raw key bytes are wiped; the text copies inside link and browser_link remain.
    wipe_secret(*key);

    const QImage image = render_qr_code(link);
    QByteArray png;
    QBuffer buffer(&png);
    // A null QR image, or a failed PNG write, is reported as a damaged QR code.
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        emit operation_error(utf8(DAMAGED_QR));
        return;
    }
    emit pairing_ready(png, pairing->lifetime_seconds, browser_link);
}

void CloudAccount::fetch_limits() {
    if (!signed_in())
        return;
    const QString token = m_settings.cloud_token;
    send(CloudRequest::get(QStringLiteral("/v1/account/limits")),
         [this, token](const CloudReply& reply) {
             // A key must only ever be stored for the account it belongs to.
             if (reply.status != 200 || m_settings.cloud_token != token)
                 return;
             const std::optional<AccountStatusReply> status = read_account_status_reply(reply.body);
             if (!status)
                 return;
             // A key from the server replaces the local file. Without one, the local key is pushed
             // up instead.
             if (!status->encryption_key.isEmpty())
                 save_account_key(token, status->encryption_key);
             else
                 sync_encryption_key();
             // The limits are emitted whatever happened to the key.
             emit limits_received(status->status.toVariantMap());
         });
}

void CloudAccount::sync_encryption_key() {
    if (!signed_in())
        return;
    const QString token = m_settings.cloud_token;
    // A key is created here if the user has none, so a first sync also seeds the server.
    const std::optional<QString> key = encoded_account_key(token);
    if (!key || key->isEmpty())
        return;
    const QString sent_key = *key;
    send(CloudRequest::json("PATCH", QStringLiteral("/v1/account/encryption-key"),
                            JsonValue::object({{QStringLiteral("encryption_key"), *key}}),
                            JsonText::Unicode),
         [this, token, sent_key](const CloudReply& reply) {
             if (reply.status != 200 || m_settings.cloud_token != token)
                 return;
             const std::optional<AccountStatusReply> answered =
                 read_account_status_reply(reply.body);
             if (!answered)
                 return;
             // The server's answer decides; an answer without a key means the sent key was taken.
             save_account_key(token, answered->encryption_key.isEmpty() ? sent_key
                                                                        : answered->encryption_key);
         });
}

void CloudAccount::update_setting(const QString& name, bool value) {
    if (!signed_in() || name.isEmpty())
        return;
    // Limits are refetched after any reply so the shown account status follows the server.
    send(CloudRequest::json("PATCH", QStringLiteral("/v1/account/settings"),
                            JsonValue::object({{name, value}})),
         [this](const CloudReply&) { fetch_limits(); });
}

void CloudAccount::report_error(const QString& message) {
    // Nothing is sent when signed out or when the message is empty.
    if (!signed_in() || message.isEmpty())
        return;
    const JsonValue report = JsonValue::object({
        {QStringLiteral("platform"), "windows"},
        {QStringLiteral("app_version"), APP_VERSION},
        {QStringLiteral("message"), first_characters(message, MAX_REPORT_CHARACTERS)},
    });
    send(CloudRequest::json("POST", QStringLiteral("/v1/diagnostics/error"), report),
         [](const CloudReply&) {});
}

} // namespace quillora
