#include "cloud/cloud_sync.h"

#include "cloud/account_key.h"
#include "cloud/clip_crypto.h"
#include "config/constants.h"
#include "config/settings.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillora {

namespace {

const char* const SIGN_IN_REQUIRED = "Сначала войдите в аккаунт";
const char* const PAIRING_SIGN_IN_REQUIRED = "Сначала войдите в аккаунт на Windows";
const char* const DAMAGED_QR = "Сервер вернул повреждённый QR-код";
const char* const KEY_UNAVAILABLE = "Ключ шифрования недоступен";
const char* const BAD_SERVER_REPLY = "Сервер вернул некорректный ответ";
const char* const INSECURE_URL = "Адрес облачного сервиса должен начинаться с https://";

// The history export is the one large reply held in memory whole.
constexpr qint64 MAX_EXPORT_BYTES = 1024LL * 1024 * 1024;
// Attachments are limited to 100 MiB on upload; images are far smaller.
constexpr qint64 MAX_FILE_BYTES = 100LL * 1024 * 1024;
constexpr int MAX_FILE_NAME_CHARACTERS = 1024;
constexpr int RECONNECT_DELAY_MS = 5000;
// Inactivity limit of a request, so that a silent server ends in a failure.
constexpr int TRANSFER_TIMEOUT_MS = 30000;
constexpr int MAX_REPORT_CHARACTERS = 4000;
constexpr int DEFAULT_PAIRING_LIFETIME = 300;
constexpr int QR_MODULE_PIXELS = 8;
constexpr int QR_QUIET_MODULES = 4;
constexpr int OUTBOX_RETRY_MS = 15000;
// Entries sent per retry tick, so a long outbox never floods the server.
constexpr int OUTBOX_ENTRIES_PER_RETRY = 3;

const char* const ORIGINAL_FOR_COPY_FAILED = "Не удалось загрузить оригинал изображения";
const char* const ORIGINAL_FOR_SAVE_FAILED = "Не удалось скачать изображение";
const char* const ATTACHMENT_FOR_SAVE_FAILED = "Не удалось скачать файл";
const char* const ATTACHMENT_FOR_COPY_FAILED = "Не удалось загрузить файл для копирования";
const char* const MULTI_COPY_FAILED = "Не удалось загрузить одно из изображений";
const char* const UNKNOWN_DEVICE = "Неизвестное устройство";
const char* const CLOUD_CONNECTED = "Облако подключено";
const char* const CLOUD_RECONNECTING = "Облако отключено, переподключение…";
const char* const OUTBOX_WAITING = "Ожидает синхронизации: ";
const char* const CANNOT_OPEN_FILE = "Не удалось открыть файл";

const char* const TOO_LARGE_PROPERTY = "quillora_reply_too_large";

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

QJsonObject parse_object(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isObject() ? document.object() : QJsonObject();
}

// The text form of a JSON value as the server meant it: strings as they are,
// whole numbers without a fraction, structures as compact JSON.
QString json_text(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        if (value.toVariant().typeId() == QMetaType::LongLong)
            return QString::number(value.toInteger());
        return QString::fromLatin1(format_json_double(value.toDouble()));
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

// A bearer token goes into a header line: printable ASCII without blanks only.
bool usable_token(const QString& token) {
    if (token.isEmpty() || token.size() > 16384)
        return false;
    for (const QChar ch : token) {
        if (ch.unicode() <= 0x20 || ch.unicode() >= 0x7f)
            return false;
    }
    return true;
}

// Ids are put into a path; encoding keeps each one a single path segment, so
// a hostile id cannot reach another endpoint.
std::optional<QString> path_segment(const QString& id) {
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// The path of a server file. Server names may carry folder parts, so "/"
// stays a separator, but every part is encoded on its own and "." / ".."
// or empty parts are refused: a hostile name cannot climb to another endpoint.
std::optional<QString> file_path(const QString& file_name) {
    if (file_name.isEmpty() || file_name.size() > MAX_FILE_NAME_CHARACTERS)
        return std::nullopt;
    QStringList encoded;
    for (const QString& part : file_name.split(QLatin1Char('/'))) {
        // A backslash is a separator to some servers; no real name has one.
        if (part.contains(QLatin1Char('\\')))
            return std::nullopt;
        const std::optional<QString> segment = path_segment(part);
        if (!segment)
            return std::nullopt;
        encoded.append(*segment);
    }
    return QStringLiteral("/v1/files/") + encoded.join(QLatin1Char('/'));
}

// Passwords and the token never cross the network in the clear; plain http
// is accepted only for a service on this machine.
bool acceptable_url(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

// The first `limit` characters, never splitting a surrogate pair.
QString first_characters(const QString& text, int limit) {
    qsizetype units = 0;
    for (int count = 0; count < limit && units < text.size(); ++count) {
        if (text.at(units).isHighSurrogate() && units + 1 < text.size() &&
            text.at(units + 1).isLowSurrogate())
            units += 2;
        else
            units += 1;
    }
    return text.left(units);
}

// `expires_in` as a whole number: a JSON integer or a string of digits.
std::optional<int> read_integer(const QJsonValue& value) {
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::trunc(number) != number || number < std::numeric_limits<int>::min() ||
            number > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(number);
    }
    if (value.isString()) {
        bool ok = false;
        const int number = value.toString().trimmed().toInt(&ok, 10);
        if (ok)
            return number;
    }
    return std::nullopt;
}

// The server's `detail` when it gave one, else the network layer's description.
QString error_text_of(const QByteArray& body, const QString& network_error) {
    const QJsonObject object = parse_object(body);
    const auto detail = object.constFind(QLatin1String("detail"));
    if (detail != object.constEnd()) {
        const QString text = json_text(*detail);
        if (!text.isEmpty())
            return text;
    }
    return network_error;
}

QByteArray json_body(const JsonValue& value, JsonText text) {
    return write_json(value, JsonLayout::OneLine, text);
}

// The file name an upload announces: the last component of `name` (either
// separator, the program runs on Windows), without double quotes, and without
// control characters, which would end the part's header line.
QString upload_name(const QString& name) {
    const qsizetype slash =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString result = name.mid(slash + 1);
    result.remove(QLatin1Char('"'));
    result.removeIf([](QChar ch) { return ch.unicode() < 0x20 || ch.unicode() == 0x7f; });
    return result;
}

} // namespace

QImage render_qr_code(const QString& text) {
    const QByteArray data = text.toUtf8();
    if (data.isEmpty() || data.size() > std::numeric_limits<int>::max())
        return {};
    QRcode* code = QRcode_encodeData(static_cast<int>(data.size()),
                                     reinterpret_cast<const unsigned char*>(data.constData()), 0,
                                     QR_ECLEVEL_M);
    if (code == nullptr)
        return {};
    const int modules = code->width;
    const int side = (modules + 2 * QR_QUIET_MODULES) * QR_MODULE_PIXELS;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int row = 0; row < modules; ++row) {
        for (int column = 0; column < modules; ++column) {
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
    QRcode_free(code);
    return image;
}

CloudSync::CloudSync(Settings& settings, QObject* parent)
    : QObject(parent), m_settings(settings),
      m_device_id(_device_id_from_token(settings.cloud_token)),
      m_network(new QNetworkAccessManager(this)),
      m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this)),
      m_reconnect_timer(new QTimer(this)), m_outbox_timer(new QTimer(this)),
      m_outbox(OUTBOX_FILE()), m_attachment_size_limit(MAX_ATTACHMENT_SIZE) {
    m_socket->setMaxAllowedIncomingMessageSize(MAX_JSON_REPLY_BYTES);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &CloudSync::_on_socket_message);
    connect(m_socket, &QWebSocket::connected, this, &CloudSync::_on_connected);
    connect(m_socket, &QWebSocket::disconnected, this, &CloudSync::_schedule_reconnect);
    // A refused connection reports only an error, never "disconnected".
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            _schedule_reconnect();
    });

    m_reconnect_timer->setObjectName(QStringLiteral("reconnectTimer"));
    m_reconnect_timer->setSingleShot(true);
    m_reconnect_timer->setInterval(RECONNECT_DELAY_MS);
    connect(m_reconnect_timer, &QTimer::timeout, this, &CloudSync::connect_socket);

    m_outbox_timer->setObjectName(QStringLiteral("outboxTimer"));
    m_outbox_timer->setInterval(OUTBOX_RETRY_MS);
    connect(m_outbox_timer, &QTimer::timeout, this, &CloudSync::retry_outbox);
    m_outbox_timer->start();

    if (_signed_in())
        QTimer::singleShot(0, this, &CloudSync::connect_socket);
}

CloudSync::~CloudSync() {
    m_reconnect_timer->stop();
    m_outbox_timer->stop();
    m_socket->disconnect(this);
    // Replies still in flight are aborted while the manager goes away; their
    // handlers must not run against a half-destroyed client.
    const auto replies = m_network->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        reply->disconnect(this);
}

bool CloudSync::_signed_in() const {
    return !m_settings.cloud_token.isEmpty();
}

QString CloudSync::_device_id_from_token(const QString& token) {
    return token_device_id(token);
}

QString CloudSync::device_key() {
    const QString name = qEnvironmentVariableIsSet("COMPUTERNAME")
                             ? qEnvironmentVariable("COMPUTERNAME")
                             : QStringLiteral("windows");
    return QString::fromLatin1(
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void CloudSync::_send(const Request& request, ReplyHandler handler) {
    const QUrl url(m_settings.cloud_url + request.path, QUrl::StrictMode);
    if (!acceptable_url(url)) {
        delete request.multipart; // with the file it owns
        // Reported like a reply that never came, on the next turn as a real one would be.
        QMetaObject::invokeMethod(
            this,
            [handler = std::move(handler)] {
                Reply refused;
                refused.network_error = utf8(INSECURE_URL);
                handler(refused);
            },
            Qt::QueuedConnection);
        return;
    }

    QNetworkRequest network_request(url);
    network_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::ManualRedirectPolicy);
    network_request.setTransferTimeout(TRANSFER_TIMEOUT_MS);
    if (request.bearer && usable_token(m_settings.cloud_token))
        network_request.setRawHeader("Authorization",
                                     "Bearer " + m_settings.cloud_token.toLatin1());
    if (request.body_kind == BodyKind::Json)
        network_request.setHeader(QNetworkRequest::ContentTypeHeader,
                                  QByteArrayLiteral("application/json"));

    QNetworkReply* reply = nullptr;
    if (request.multipart != nullptr) {
        reply = m_network->sendCustomRequest(network_request, request.method, request.multipart);
        // The body and its open file live exactly as long as the reply.
        request.multipart->setParent(reply);
        if (request.upload_progress)
            connect(reply, &QNetworkReply::uploadProgress, this, request.upload_progress);
    } else if (request.body_kind == BodyKind::None) {
        reply = m_network->sendCustomRequest(network_request, request.method);
    } else {
        reply = m_network->sendCustomRequest(network_request, request.method, request.body);
    }

    const qint64 max_bytes = request.max_reply_bytes;
    connect(reply, &QNetworkReply::downloadProgress, this,
            [reply, max_bytes, progress = request.progress](qint64 received, qint64 total) {
                if (reply->property(TOO_LARGE_PROPERTY).toBool())
                    return;
                // A declared length beyond the cap is refused before the body arrives.
                if (received > max_bytes || total > max_bytes) {
                    reply->setProperty(TOO_LARGE_PROPERTY, true);
                    reply->abort();
                    return;
                }
                if (progress)
                    progress(received, total);
            });
    connect(reply, &QNetworkReply::finished, this, [reply, handler = std::move(handler)] {
        reply->deleteLater();
        Reply result;
        if (!reply->property(TOO_LARGE_PROPERTY).toBool()) {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            result.status = status.isValid() ? status.toInt() : 0;
            result.body = reply->readAll();
        }
        result.network_error = reply->errorString();
        handler(result);
    });
}

void CloudSync::authenticate(const QString& email, const QString& password, bool register_mode) {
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
    _send_sign_in(register_mode ? QStringLiteral("/v1/auth/register")
                                : QStringLiteral("/v1/auth/login"),
                  json_body(body, JsonText::AsciiOnly), email, register_mode);
}

void CloudSync::verify_registration(const QString& email, const QString& code) {
    const JsonValue body = JsonValue::object({
        {QStringLiteral("email"), email},
        {QStringLiteral("code"), code},
    });
    _send_sign_in(QStringLiteral("/v1/auth/register/verify"), json_body(body, JsonText::AsciiOnly),
                  email, false);
}

void CloudSync::_send_sign_in(const QString& path, const QByteArray& payload, const QString& email,
                              bool registration) {
    Request request;
    request.method = "POST";
    request.path = path;
    request.body_kind = BodyKind::Json;
    request.body = payload;
    _send(request, [this, email, registration](const Reply& reply) {
        _handle_sign_in_reply(reply, email, registration);
    });
}

void CloudSync::_handle_sign_in_reply(const Reply& reply, const QString& email, bool registration) {
    const QJsonObject body = parse_object(reply.body);
    if (registration && reply.status == 202 &&
        body.value(QLatin1String("verification_required")).toBool()) {
        emit registration_code_sent(
            email, utf8("Код отправлен на email. Введите его для завершения регистрации"));
        return;
    }
    if (reply.status != 200 && reply.status != 201) {
        emit authenticated(false, error_text_of(reply.body, reply.network_error));
        return;
    }

    const QJsonValue token_value = body.value(QLatin1String("token"));
    const QString token = token_value.isString() ? token_value.toString() : QString();
    if (!usable_token(token)) {
        emit authenticated(false, utf8(BAD_SERVER_REPLY));
        return;
    }

    const QJsonValue server_key = body.value(QLatin1String("encryption_key"));
    const QString server_key_text = server_key.isString() ? server_key.toString() : QString();
    const QString key_text =
        server_key_text.isEmpty() ? m_pending_auth_key.value_or(QString()) : server_key_text;
    QString key_error;
    save_account_key(token, key_text, &key_error);

    m_settings.cloud_email = email;
    m_settings.cloud_token = token;
    m_pending_auth_key.reset();
    m_device_id = _device_id_from_token(token);
    m_settings.commit();
    connect_socket();
    emit authenticated(true, utf8("Аккаунт подключён"));
    // Signed in all the same: the next account status brings the server's key again.
    if (!key_error.isEmpty())
        emit operation_error(key_error);
}

void CloudSync::change_password(const QString& current_password, const QString& new_password) {
    _send_password_request(QStringLiteral("change"),
                           JsonValue::object({
                               {QStringLiteral("current_password"), current_password},
                               {QStringLiteral("new_password"), new_password},
                           }),
                           QStringLiteral("change"), true);
}

void CloudSync::request_password_reset(const QString& email) {
    _send_password_request(QStringLiteral("reset/request"),
                           JsonValue::object({{QStringLiteral("email"), email}}),
                           QStringLiteral("reset_request"), false);
}

void CloudSync::confirm_password_reset(const QString& email, const QString& code,
                                       const QString& new_password) {
    _send_password_request(QStringLiteral("reset/confirm"),
                           JsonValue::object({
                               {QStringLiteral("email"), email},
                               {QStringLiteral("code"), code},
                               {QStringLiteral("new_password"), new_password},
                           }),
                           QStringLiteral("reset_confirm"), false);
}

void CloudSync::_send_password_request(const QString& endpoint, const JsonValue& payload,
                                       const QString& action, bool authenticated) {
    Request request;
    request.method = "POST";
    request.path = QStringLiteral("/v1/auth/password/") + endpoint;
    request.bearer = authenticated;
    request.body_kind = BodyKind::Json;
    request.body = json_body(payload, JsonText::Unicode);
    _send(request, [this, action](const Reply& reply) {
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

void CloudSync::logout() {
    m_settings.cloud_token.clear();
    m_settings.cloud_email.clear();
    m_device_id.clear();
    m_settings.commit();
    // With the token gone, the socket's "disconnected" does not reconnect.
    m_reconnect_timer->stop();
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->close();
    else
        m_socket->abort();
    emit status_changed(utf8("Локальный режим"));
}

void CloudSync::logout_all() {
    if (!_signed_in())
        return;
    Request request;
    request.method = "POST";
    request.path = QStringLiteral("/v1/auth/logout-all");
    request.bearer = true;
    request.body_kind = BodyKind::Raw;
    request.body = QByteArrayLiteral("{}");
    const QString token = m_settings.cloud_token;
    _send(request, [this, token](const Reply&) {
        // Signed out locally whatever the server said, unless the user has
        // meanwhile signed out or into another account.
        if (m_settings.cloud_token == token)
            logout();
    });
}

void CloudSync::fetch_devices() {
    if (!_signed_in()) {
        emit devices_error(utf8(SIGN_IN_REQUIRED));
        return;
    }
    Request request;
    request.method = "GET";
    request.path = QStringLiteral("/v1/devices");
    request.bearer = true;
    _send(request, [this](const Reply& reply) {
        if (reply.status != 200) {
            emit devices_error(error_text_of(reply.body, reply.network_error));
            return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(reply.body);
        if (!document.isArray()) {
            emit devices_error(reply.network_error);
            return;
        }
        QVariantList devices;
        const QJsonArray array = document.array();
        for (const QJsonValue& element : array) {
            if (!element.isObject())
                continue;
            QJsonObject device = element.toObject();
            // Consumers compare ids as text; a numeric id becomes its text form here.
            device.insert(QLatin1String("id"), json_text(device.value(QLatin1String("id"))));
            devices.append(device.toVariantMap());
        }
        emit devices_received(devices);
    });
}

void CloudSync::delete_device(const QString& device_id) {
    const std::optional<QString> segment = path_segment(device_id);
    if (!_signed_in() || !segment) {
        fetch_devices();
        return;
    }
    Request request;
    request.method = "DELETE";
    request.path = QStringLiteral("/v1/devices/") + *segment;
    request.bearer = true;
    _send(request, [this](const Reply&) { fetch_devices(); });
}

void CloudSync::rename_device(const QString& device_id, const QString& name) {
    const std::optional<QString> segment = path_segment(device_id);
    if (!_signed_in() || !segment)
        return;
    Request request;
    request.method = "PATCH";
    request.path = QStringLiteral("/v1/devices/") + *segment;
    request.bearer = true;
    request.body_kind = BodyKind::Json;
    request.body =
        json_body(JsonValue::object({{QStringLiteral("name"), name}}), JsonText::AsciiOnly);
    _send(request, [](const Reply&) {});
}

void CloudSync::rename_current_device(const QString& name) {
    rename_device(m_device_id, name);
}

void CloudSync::create_pairing() {
    if (!_signed_in()) {
        emit operation_error(utf8(PAIRING_SIGN_IN_REQUIRED));
        return;
    }
    Request request;
    request.method = "POST";
    request.path = QStringLiteral("/v1/pairing/create");
    request.bearer = true;
    request.body_kind = BodyKind::Json;
    request.body = QByteArrayLiteral("{}");
    const QString token = m_settings.cloud_token;
    _send(request, [this, token](const Reply& reply) {
        // A reply for an account that is no longer signed in must not show its key.
        if (m_settings.cloud_token != token)
            return;
        _handle_pairing_reply(reply);
    });
}

void CloudSync::_handle_pairing_reply(const Reply& reply) {
    if (reply.status != 200) {
        emit operation_error(error_text_of(reply.body, reply.network_error));
        return;
    }
    const QJsonObject body = parse_object(reply.body);
    const QJsonValue pair_value = body.value(QLatin1String("pair_token"));
    const QString pair_token =
        pair_value.isString() || pair_value.isDouble() ? json_text(pair_value) : QString();
    const auto expires = body.constFind(QLatin1String("expires_in"));
    const std::optional<int> lifetime = expires == body.constEnd()
                                            ? std::optional<int>(DEFAULT_PAIRING_LIFETIME)
                                            : read_integer(*expires);
    if (pair_token.isEmpty() || !lifetime) {
        emit operation_error(utf8(DAMAGED_QR));
        return;
    }

    QString key_error;
    std::optional<QByteArray> key = account_key(m_settings.cloud_token, true, &key_error);
    if (!key) {
        emit operation_error(key_error.isEmpty() ? utf8(KEY_UNAVAILABLE) : key_error);
        return;
    }
    // The pair token stays one path segment of the link whatever the server sent.
    const QString link = QStringLiteral("quillora://pair/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(pair_token)) +
                         QStringLiteral("?key=") + encode_account_key(*key);
    wipe_secret(*key);

    const QImage image = render_qr_code(link);
    QByteArray png;
    QBuffer buffer(&png);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        emit operation_error(utf8(DAMAGED_QR));
        return;
    }
    emit pairing_ready(png, *lifetime);
}

void CloudSync::fetch_limits() {
    if (!_signed_in())
        return;
    Request request;
    request.method = "GET";
    request.path = QStringLiteral("/v1/account/limits");
    request.bearer = true;
    const QString token = m_settings.cloud_token;
    _send(request, [this, token](const Reply& reply) {
        // A key must only ever be stored for the account it belongs to.
        if (reply.status != 200 || m_settings.cloud_token != token)
            return;
        const QJsonDocument document = QJsonDocument::fromJson(reply.body);
        if (!document.isObject())
            return;
        const QJsonObject status = document.object();
        const QJsonValue key = status.value(QLatin1String("encryption_key"));
        const QString key_text = key.isString() ? key.toString() : QString();
        if (!key_text.isEmpty())
            save_account_key(token, key_text);
        else
            sync_encryption_key();
        emit limits_received(status.toVariantMap());
    });
}

void CloudSync::sync_encryption_key() {
    if (!_signed_in())
        return;
    const QString token = m_settings.cloud_token;
    const std::optional<QString> key = encoded_account_key(token);
    if (!key || key->isEmpty())
        return;
    Request request;
    request.method = "PATCH";
    request.path = QStringLiteral("/v1/account/encryption-key");
    request.bearer = true;
    request.body_kind = BodyKind::Json;
    request.body =
        json_body(JsonValue::object({{QStringLiteral("encryption_key"), *key}}), JsonText::Unicode);
    const QString sent_key = *key;
    _send(request, [this, token, sent_key](const Reply& reply) {
        if (reply.status != 200 || m_settings.cloud_token != token)
            return;
        const QJsonDocument document = QJsonDocument::fromJson(reply.body);
        if (!document.isObject())
            return;
        const QJsonValue answered = document.object().value(QLatin1String("encryption_key"));
        const QString answered_text = answered.isString() ? answered.toString() : QString();
        save_account_key(token, answered_text.isEmpty() ? sent_key : answered_text);
    });
}

void CloudSync::update_setting(const QString& name, bool value) {
    if (!_signed_in() || name.isEmpty())
        return;
    Request request;
    request.method = "PATCH";
    request.path = QStringLiteral("/v1/account/settings");
    request.bearer = true;
    request.body_kind = BodyKind::Json;
    request.body = json_body(JsonValue::object({{name, value}}), JsonText::AsciiOnly);
    _send(request, [this](const Reply&) { fetch_limits(); });
}

void CloudSync::report_error(const QString& message) {
    if (!_signed_in() || message.isEmpty())
        return;
    Request request;
    request.method = "POST";
    request.path = QStringLiteral("/v1/diagnostics/error");
    request.bearer = true;
    request.body_kind = BodyKind::Json;
    request.body =
        json_body(JsonValue::object({
                      {QStringLiteral("platform"), "windows"},
                      {QStringLiteral("app_version"), APP_VERSION},
                      {QStringLiteral("message"), first_characters(message, MAX_REPORT_CHARACTERS)},
                  }),
                  JsonText::AsciiOnly);
    _send(request, [](const Reply&) {});
}

void CloudSync::download_export() {
    if (!_signed_in()) {
        emit operation_error(utf8(SIGN_IN_REQUIRED));
        return;
    }
    Request request;
    request.method = "GET";
    request.path = QStringLiteral("/v1/account/export");
    request.bearer = true;
    request.max_reply_bytes = MAX_EXPORT_BYTES;
    _send(request, [this](const Reply& reply) {
        if (reply.status == 200)
            emit export_ready(reply.body);
        else
            emit operation_error(utf8("Не удалось скачать историю: ") +
                                 error_text_of(reply.body, reply.network_error));
    });
}

void CloudSync::_download(const QString& file_name, const QString& suffix, const QString& failure,
                          std::function<void(const QByteArray&)> on_success,
                          ProgressHandler progress) {
    const std::optional<QString> path = file_path(file_name);
    if (!path) {
        if (!failure.isEmpty())
            QMetaObject::invokeMethod(
                this, [this, failure] { emit operation_error(failure); }, Qt::QueuedConnection);
        return;
    }
    Request request;
    request.method = "GET";
    request.path = *path + suffix;
    request.bearer = true;
    request.max_reply_bytes = MAX_FILE_BYTES;
    request.progress = std::move(progress);
    _send(request, [this, failure, on_success = std::move(on_success)](const Reply& reply) {
        if (reply.status == 200)
            on_success(reply.body);
        else if (!failure.isEmpty())
            emit operation_error(failure);
    });
}

void CloudSync::_download_file(const QString& file_name, const QString& source_device,
                               const QVariantMap& event) {
    _download(file_name, QString(), QString(),
              [this, file_name, source_device, event](const QByteArray& data) {
                  emit file_received(data, file_name, source_device, event);
              });
}

void CloudSync::download_thumbnail(const QString& file_name, const QString& source_device,
                                   const QVariantMap& event) {
    _download(file_name, QStringLiteral("/thumbnail"), QString(),
              [this, file_name, source_device, event](const QByteArray& data) {
                  emit thumbnail_received(data, file_name, source_device, event);
              });
}

void CloudSync::download_original_for_copy(const QString& file_name) {
    _download(
        file_name, QString(), utf8(ORIGINAL_FOR_COPY_FAILED),
        [this, file_name](const QByteArray& data) { emit copy_file_received(data, file_name); });
}

void CloudSync::download_original_for_save(const QString& file_name) {
    _download(
        file_name, QString(), utf8(ORIGINAL_FOR_SAVE_FAILED),
        [this, file_name](const QByteArray& data) { emit save_file_received(data, file_name); });
}

void CloudSync::download_attachment_for_save(const QString& file_name,
                                             const QString& original_name) {
    _download(
        file_name, QString(), utf8(ATTACHMENT_FOR_SAVE_FAILED),
        [this, file_name, original_name](const QByteArray& data) {
            emit save_attachment_received(data, file_name, original_name);
        },
        [this, original_name](qint64 received, qint64 total) {
            emit attachment_download_progress(original_name, received, total);
        });
}

void CloudSync::download_attachment_for_copy(const QString& file_name,
                                             const QString& original_name) {
    _download(
        file_name, QString(), utf8(ATTACHMENT_FOR_COPY_FAILED),
        [this, file_name, original_name](const QByteArray& data) {
            emit copy_attachment_received(data, file_name, original_name);
        },
        [this, original_name](qint64 received, qint64 total) {
            emit attachment_download_progress(original_name, received, total);
        });
}

void CloudSync::download_original_for_multi_copy(const QString& file_name) {
    _download(file_name, QString(), utf8(MULTI_COPY_FAILED),
              [this, file_name](const QByteArray& data) {
                  emit multi_copy_file_received(data, file_name);
              });
}

QUrl CloudSync::_socket_url(const QString& cloud_url, const QString& token) {
    if (!usable_token(token) || cloud_url.isEmpty())
        return {};
    const QUrl base(cloud_url, QUrl::StrictMode);
    // The token rides in the query: only over TLS, or to this machine.
    if (!acceptable_url(base))
        return {};
    QUrl url = base;
    url.setScheme(base.scheme().toLower() == QLatin1String("https") ? QStringLiteral("wss")
                                                                    : QStringLiteral("ws"));
    url.setPath(base.path() + QStringLiteral("/v1/ws"));
    // Unreserved characters (all a real token has) pass unchanged.
    url.setQuery(QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(token)),
                 QUrl::StrictMode);
    return url;
}

void CloudSync::connect_socket() {
    const QUrl url = _socket_url(m_settings.cloud_url, m_settings.cloud_token);
    if (!url.isValid())
        return;
    m_reconnect_timer->stop();
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        // Replaced by the new connection, so its end must not schedule another one.
        const QSignalBlocker blocker(m_socket);
        m_socket->abort();
    }
    m_socket->open(url);
}

void CloudSync::_on_connected() {
    emit status_changed(utf8(CLOUD_CONNECTED));
    fetch_limits();
}

void CloudSync::_schedule_reconnect() {
    // One failure can be reported both as an error and as a disconnection.
    if (!_signed_in() || m_reconnect_timer->isActive())
        return;
    emit status_changed(utf8(CLOUD_RECONNECTING));
    m_reconnect_timer->start();
}

void CloudSync::_on_socket_message(const QString& message) {
    // A closing socket can still deliver after sign-out.
    if (!_signed_in())
        return;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    if (!document.isObject())
        return;
    QJsonObject event = document.object();
    decrypt_clip(m_settings.cloud_token, event);

    // This device's own changes come back too; they are already applied here.
    if (json_text(event.value(QLatin1String("source_device_id"))) == m_device_id)
        return;

    const QString type = event.value(QLatin1String("type")).toString();
    if (type == QLatin1String("clip_deleted")) {
        emit clip_deleted(json_text(event.value(QLatin1String("id"))));
        return;
    }
    if (type == QLatin1String("clips_deleted")) {
        emit clips_deleted(event.toVariantMap());
        return;
    }
    if (type == QLatin1String("account_updated")) {
        fetch_limits();
        return;
    }

    QString source = event.value(QLatin1String("source_device_name")).toString();
    if (source.isEmpty())
        source = utf8(UNKNOWN_DEVICE);
    const QString kind = event.value(QLatin1String("kind")).toString();
    const QString file_name = event.value(QLatin1String("file_name")).toString();
    if (kind == QLatin1String("text")) {
        const QString text = event.value(QLatin1String("text")).toString();
        if (!text.isEmpty())
            emit text_received(text, source, event.toVariantMap());
    } else if (kind == QLatin1String("file")) {
        if (!file_name.isEmpty())
            _download_file(file_name, source, event.toVariantMap());
    } else if (kind == QLatin1String("attachment")) {
        if (!file_name.isEmpty())
            emit attachment_received(event.toVariantMap());
    }
}

int CloudSync::outbox_retry_interval_ms() const {
    return m_outbox_timer->interval();
}

QList<OutboxEntry> CloudSync::_read_outbox() const {
    return m_outbox.read();
}

void CloudSync::_write_outbox(const QList<OutboxEntry>& entries) {
    // A failed write keeps the entries in memory; they still wait, so the
    // status counts them either way.
    const bool had_unsaved = m_outbox.has_unsaved_entries();
    if (const SaveResult written = m_outbox.write(entries); !written)
        emit outbox_save_failed(written.error);
    else if (had_unsaved)
        emit outbox_saved();
    emit status_changed(entries.isEmpty() ? utf8(CLOUD_CONNECTED)
                                          : utf8(OUTBOX_WAITING) + QString::number(entries.size()));
}

void CloudSync::_queue(const OutboxEntry& entry) {
    QList<OutboxEntry> entries = _read_outbox();
    for (const OutboxEntry& queued : entries) {
        if (queued.digest == entry.digest)
            return;
    }
    entries.append(entry);
    _write_outbox(entries);
}

void CloudSync::_remove_queued(const QString& digest) {
    QList<OutboxEntry> entries = _read_outbox();
    entries.removeIf([&digest](const OutboxEntry& entry) { return entry.digest == digest; });
    _write_outbox(entries);
}

void CloudSync::send_text(const QString& text, const QString& html, bool queue_on_failure,
                          const QString& queued_digest) {
    if (!_signed_in())
        return;
    const EncryptClipResult encrypted = encrypt_clip(m_settings.cloud_token, text, html);
    if (!encrypted) {
        emit operation_error(encrypted.error.isEmpty() ? utf8(KEY_UNAVAILABLE) : encrypted.error);
        return;
    }
    Request request;
    request.method = "POST";
    request.path = QStringLiteral("/v1/clips/text");
    request.bearer = true;
    request.body_kind = BodyKind::Json;
    request.body = json_body(encrypted.clip->to_json(), JsonText::AsciiOnly);
    const QString digest = queued_digest.isEmpty()
                               ? outbox_digest(QStringLiteral("text:") + text + html)
                               : queued_digest;
    _send(request, [this, text, html, digest, queue_on_failure](const Reply& reply) {
        if (reply.status == 200)
            _remove_queued(digest);
        else if (queue_on_failure)
            _queue(OutboxEntry::text_entry(text, html, digest));
    });
}

QHttpMultiPart* CloudSync::_upload_body(const QString& path, const QString& sent_name,
                                        const QByteArray& category) {
    auto* file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return nullptr;
    }
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    file->setParent(multipart);

    QHttpPart file_part;
    file_part.setRawHeader("Content-Disposition",
                           "form-data; name=\"file\"; filename=\"" + sent_name.toUtf8() + "\"");
    // Streamed from the disk: a 100 MiB upload never sits in memory.
    file_part.setBodyDevice(file);
    multipart->append(file_part);

    if (!category.isEmpty()) {
        QHttpPart category_part;
        category_part.setRawHeader("Content-Disposition", "form-data; name=\"category\"");
        category_part.setBody(category);
        multipart->append(category_part);
    }
    return multipart;
}

void CloudSync::send_file(const QString& path, bool queue_on_failure, const QString& queued_digest,
                          const QString& original_name, const QString& category) {
    if (!_signed_in())
        return;
    const QString sent_name = upload_name(original_name.isEmpty() ? path : original_name);
    QHttpMultiPart* body = _upload_body(
        path, sent_name,
        category == QLatin1String("screenshot") ? QByteArray("screenshot") : QByteArray("other"));
    if (body == nullptr)
        return;
    Request request;
    request.method = "POST";
    request.path = QStringLiteral("/v1/clips/file");
    request.bearer = true;
    request.multipart = body;
    const QString digest =
        queued_digest.isEmpty() ? outbox_digest(QStringLiteral("file:") + path) : queued_digest;
    _send(request, [this, path, digest, sent_name, category, queue_on_failure](const Reply& reply) {
        if (reply.status == 200) {
            _remove_queued(digest);
        } else {
            emit operation_error(error_text_of(reply.body, reply.network_error));
            if (queue_on_failure)
                _queue(OutboxEntry::file_entry(path, digest, sent_name, category));
        }
        fetch_limits();
    });
}

void CloudSync::send_attachment(const QString& path, bool queue_on_failure,
                                const QString& queued_digest, const QString& original_name) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    const QString upload_id = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    if (!info.exists() || !info.isFile()) {
        emit operation_error(utf8(CANNOT_OPEN_FILE));
        return;
    }
    if (info.size() > m_attachment_size_limit) {
        if (!queued_digest.isEmpty())
            _remove_queued(queued_digest);
        return;
    }
    if (!_signed_in()) {
        emit attachment_upload_finished(upload_id, false);
        return;
    }
    const QString sent_name = upload_name(original_name.isEmpty() ? path : original_name);
    QHttpMultiPart* body = _upload_body(path, sent_name, QByteArray());
    if (body == nullptr) {
        emit operation_error(utf8(CANNOT_OPEN_FILE));
        emit attachment_upload_finished(upload_id, false);
        return;
    }
    Request request;
    request.method = "POST";
    request.path = QStringLiteral("/v1/clips/attachment");
    request.bearer = true;
    request.multipart = body;
    request.upload_progress = [this, upload_id](qint64 sent, qint64 total) {
        // The network layer closes every upload with (0, 0), which says
        // nothing and would show the finished upload as not begun.
        if (sent == 0 && total == 0)
            return;
        emit attachment_upload_progress(upload_id, sent, total);
    };
    const QString digest = queued_digest.isEmpty()
                               ? outbox_digest(QStringLiteral("attachment:") + path)
                               : queued_digest;
    _send(request, [this, path, upload_id, digest, queue_on_failure](const Reply& reply) {
        const bool success = reply.status == 200;
        if (success) {
            const QJsonDocument document = QJsonDocument::fromJson(reply.body);
            if (document.isObject())
                emit attachment_received(document.object().toVariantMap());
            _remove_queued(digest);
        } else {
            emit operation_error(error_text_of(reply.body, reply.network_error));
            // The server refused this file for good; sending it again cannot help.
            if (reply.status >= 400 && reply.status <= 499)
                _remove_queued(digest);
            else if (queue_on_failure)
                _queue(OutboxEntry::attachment_entry(path, digest));
        }
        emit attachment_upload_finished(upload_id, success);
        fetch_limits();
    });
}

void CloudSync::retry_outbox() {
    // Entries that only live in memory go to the disk again first.
    if (m_outbox.has_unsaved_entries())
        _write_outbox(m_outbox.read());
    if (!_signed_in())
        return;
    const QList<OutboxEntry> entries = _read_outbox().mid(0, OUTBOX_ENTRIES_PER_RETRY);
    for (const OutboxEntry& entry : entries) {
        if (entry.kind == QLatin1String("text")) {
            send_text(entry.text, entry.html, false, entry.digest);
            continue;
        }
        // A file that is gone may come back (a drive reconnected): the entry stays.
        const QFileInfo info(entry.path);
        if (entry.path.isEmpty() || !info.isFile())
            continue;
        if (entry.kind == QLatin1String("attachment")) {
            if (info.size() > m_attachment_size_limit)
                _remove_queued(entry.digest);
            else
                send_attachment(entry.path, false, entry.digest);
        } else {
            send_file(entry.path, false, entry.digest, entry.original_name,
                      entry.category.isEmpty() ? QStringLiteral("other") : entry.category);
        }
    }
}

} // namespace quillora
