/*
 * Turns request descriptions into calls on one QNetworkAccessManager and delivers each reply to
 * its handler as a single CloudReply. send vets the address and adds the bearer header. It then
 * attaches a single-shot stall watchdog, a size cap checked on download progress, an optional
 * streaming sink and a finished handler that assembles the result. A reply ended locally records
 * why in a dynamic property, so the finished handler can tell a stall, an oversize reply or a
 * write failure from a network error. The free helpers encode paths, vet tokens and addresses, and
 * pull error text out of JSON bodies.
 */
#include "cloud/cloud_transport.h"

#include "config/settings.h"

#include <QHostAddress>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTimer>

namespace quillora {

namespace {

// Counted in UTF-16 units, as QString::size() reports them.
constexpr int MAX_FILE_NAME_CHARACTERS = 1024;
constexpr int MAX_TOKEN_CHARACTERS = 16384;
// This is the sink download's read buffer in bytes, the most a reply holds in memory before the
// network stops reading.
constexpr qint64 SINK_BUFFER_BYTES = 256 * 1024;
const char* const INSECURE_URL = "Адрес облачного сервиса должен начинаться с https://";
const char* const TIMED_OUT = "Сервер не отвечает";
const char* const CANNOT_WRITE = "Не удалось записать загружаемый файл";

// Why a reply was ended here rather than by the network.
enum class Cut { None, TooLarge, Stalled, SinkFailed };
// Stored as an int. A reply without the property reads as 0, which is Cut::None.
const char* const CUT_PROPERTY = "quillora_cut";

Cut cut_of(const QNetworkReply* reply) {
    return static_cast<Cut>(reply->property(CUT_PROPERTY).toInt());
}

void cut(QNetworkReply* reply, Cut why) {
    // The first reason wins, so an abort that follows cannot relabel an oversize cut as a stall.
    if (cut_of(reply) != Cut::None)
        return;
    reply->setProperty(CUT_PROPERTY, static_cast<int>(why));
    reply->abort();
}

// Writes what has arrived to the sink; false when the sink refuses it.
bool drain_into(QNetworkReply* reply, QIODevice* sink) {
    // readAll() empties the reply's buffer. An empty chunk counts as success, and a short write as
    // failure.
    const QByteArray chunk = reply->readAll();
    return chunk.isEmpty() || sink->write(chunk) == chunk.size();
}

} // namespace

QString json_text(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        // Parsed whole numbers come back as LongLong: 42 gives "42", while 1.5 goes through
        // format_json_double. Null and undefined fall to the default and give an empty string.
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

QJsonObject parse_object(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Invalid JSON and a top-level array both give an empty object.
    return document.isObject() ? document.object() : QJsonObject();
}

bool usable_token(const QString& token) {
    if (token.isEmpty() || token.size() > MAX_TOKEN_CHARACTERS)
        return false;
    for (const QChar ch : token) {
        // Rejects control characters, space, DEL and anything non-ASCII. The value then cannot
        // break the header line, and toLatin1() loses nothing.
        if (ch.unicode() <= 0x20 || ch.unicode() >= 0x7f)
            return false;
    }
    return true;
}

std::optional<QString> path_segment(const QString& id) {
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return std::nullopt;
    // Every character but letters, digits and "-._~" is encoded, "/" included, so "a/b" becomes
    // "a%2Fb".
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

std::optional<QString> server_file_path(const QString& file_name) {
    if (file_name.isEmpty() || file_name.size() > MAX_FILE_NAME_CHARACTERS)
        return std::nullopt;
    QStringList encoded;
    // split() keeps empty parts, so "a//b" and a leading or trailing "/" are refused. "photos/cat
    // 1.png" gives "/v1/files/photos/cat%201.png".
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

bool acceptable_cloud_url(const QUrl& url) {
    // An address with user info is refused whatever its scheme.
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

QString error_text_of(const QByteArray& body, const QString& network_error) {
    const QJsonObject object = parse_object(body);
    const auto detail = object.constFind(QLatin1String("detail"));
    if (detail != object.constEnd()) {
        // detail may be a string or a structure; an empty rendering falls back to the network
        // text.
        const QString text = json_text(*detail);
        if (!text.isEmpty())
            return text;
    }
    return network_error;
}

CloudRequest CloudRequest::get(const QString& path) {
    CloudRequest request;
    request.method = "GET";
    request.path = path;
    return request;
}

CloudRequest CloudRequest::remove(const QString& path) {
    CloudRequest request;
    request.method = "DELETE";
    request.path = path;
    return request;
}

CloudRequest CloudRequest::json(const QByteArray& method, const QString& path,
                                const JsonValue& body, JsonText text) {
    CloudRequest request;
    request.method = method;
    request.path = path;
    request.body_kind = BodyKind::Json;
    request.body = write_json(body, JsonLayout::OneLine, text);
    return request;
}

CloudRequest CloudRequest::anonymous_json(const QString& path, const JsonValue& body,
                                          JsonText text) {
    CloudRequest request = json("POST", path, body, text);
    // send() then adds no Authorization header.
    request.bearer = false;
    return request;
}

CloudRequest CloudRequest::upload(const QString& path, QHttpMultiPart* body,
                                  ProgressHandler progress) {
    CloudRequest request;
    request.method = "POST";
    request.path = path;
    request.multipart = body;
    request.upload_progress = std::move(progress);
    return request;
}

CloudRequest CloudRequest::download(const QString& path, qint64 max_bytes, ProgressHandler progress,
                                    QIODevice* sink) {
    // Built on get(), so the bearer token is still sent.
    CloudRequest request = get(path);
    request.max_reply_bytes = max_bytes;
    request.progress = std::move(progress);
    request.sink = sink;
    return request;
}

CloudTransport::CloudTransport(Settings& settings, QObject* parent)
    : QObject(parent), m_settings(settings), m_network(new QNetworkAccessManager(this)) {}

CloudTransport::~CloudTransport() {
    forget_all();
}

void CloudTransport::forget_all() {
    // Replies aborted while the manager goes away must not run their
    // handlers against a half-destroyed client.
    const auto replies = m_network->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies) {
        reply->disconnect(this);
        reply->abort();
    }
}

QNetworkReply* CloudTransport::send(CloudRequest request, Handler handler) {
    // StrictMode makes invalid characters yield an invalid URL, which the check below refuses.
    const QUrl url(m_settings.cloud_url + request.path, QUrl::StrictMode);
    if (!acceptable_cloud_url(url)) {
        // No reply will ever own the body, so it is freed here.
        delete request.multipart; // with the file it owns
        // Reported like a reply that never came, on the next turn as a real one would be.
        QMetaObject::invokeMethod(
            this,
            [handler = std::move(handler)] {
                CloudReply refused;
                refused.network_error = QString::fromUtf8(INSECURE_URL);
                handler(refused);
            },
            Qt::QueuedConnection);
        return nullptr;
    }

    QNetworkRequest network_request(url);
    // Redirects are not followed: a 3xx reaches the handler as its own status, and the token is
    // never sent to the redirect target.
    network_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::ManualRedirectPolicy);
    // A malformed token is left out instead of sent. The server then sees an unauthenticated
    // request.
    if (request.bearer && usable_token(m_settings.cloud_token))
        network_request.setRawHeader("Authorization",
                                     "Bearer " + m_settings.cloud_token.toLatin1());
    if (request.body_kind == CloudRequest::BodyKind::Json)
        network_request.setHeader(QNetworkRequest::ContentTypeHeader,
                                  QByteArrayLiteral("application/json"));

    QNetworkReply* reply = nullptr;
    if (request.multipart != nullptr) {
        reply = m_network->sendCustomRequest(network_request, request.method, request.multipart);
        // The body and its open file live exactly as long as the reply.
        request.multipart->setParent(reply);
    } else if (request.body_kind == CloudRequest::BodyKind::None) {
        reply = m_network->sendCustomRequest(network_request, request.method);
    } else {
        reply = m_network->sendCustomRequest(network_request, request.method, request.body);
    }

    // A stall watchdog instead of the network layer's transfer timeout: that
    // one also counts the server's work on a fully sent upload as silence.
    auto* watchdog = new QTimer(reply);
    watchdog->setSingleShot(true);
    watchdog->setInterval(m_stall_ms);
    connect(watchdog, &QTimer::timeout, reply, [reply] { cut(reply, Cut::Stalled); });
    watchdog->start();

    // Only a file upload gets the long wait once sent: the server stores the
    // file before it answers. A sign-in or a text is answered at once.
    const int sent_wait = request.multipart != nullptr ? m_upload_reply_ms : m_stall_ms;
    connect(reply, &QNetworkReply::uploadProgress, this,
            [watchdog, stall = m_stall_ms, wait = sent_wait,
             progress = request.upload_progress](qint64 sent, qint64 total) {
                // A request without a body reports total 0, so it keeps the ordinary stall limit.
                const bool all_sent = total > 0 && sent >= total;
                watchdog->start(all_sent ? wait : stall);
                if (progress)
                    progress(sent, total);
            });

    const qint64 max_bytes = request.max_reply_bytes;
    QIODevice* sink = request.sink;
    connect(
        reply, &QNetworkReply::downloadProgress, this,
        [reply, watchdog, max_bytes, progress = request.progress](qint64 received, qint64 total) {
            // After a cut, progress reports from the aborting reply are ignored.
            if (cut_of(reply) != Cut::None)
                return;
            watchdog->start(STALL_TIMEOUT_MS);
            // A declared length beyond the cap is refused before the body arrives.
            if (received > max_bytes || total > max_bytes) {
                cut(reply, Cut::TooLarge);
                return;
            }
            if (progress)
                progress(received, total);
        });
    if (sink != nullptr) {
        // The network thread stops reading once this much waits for us, so a
        // large download never gathers in memory faster than it is written.
        reply->setReadBufferSize(SINK_BUFFER_BYTES);
        connect(reply, &QNetworkReply::readyRead, this, [reply, sink] {
            if (cut_of(reply) != Cut::None)
                return;
            // Only a successful answer is worth keeping; an error body stays
            // in the reply for its detail.
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // An error body is left unread; the finished handler reads it into result.body.
            if (status.toInt() != 200)
                return;
            if (!drain_into(reply, sink))
                cut(reply, Cut::SinkFailed);
        });
    }

    connect(reply, &QNetworkReply::finished, this, [reply, sink, handler = std::move(handler)] {
        // Deferred, so the reply stays usable for the rest of this handler.
        reply->deleteLater();
        CloudReply result;
        const Cut why = cut_of(reply);
        if (why == Cut::None) {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // No HTTP status (connection or TLS failure) gives 0.
            result.status = status.isValid() ? status.toInt() : 0;
            if (sink != nullptr && result.status == 200) {
                // Picks up what arrived after the last readyRead. Completion also needs a clean
                // network finish, and an incomplete sink download has its status forced to 0.
                const bool written = drain_into(reply, sink);
                result.sink_complete = written && reply->error() == QNetworkReply::NoError;
                if (!result.sink_complete)
                    result.status = 0;
                // Returns early so the write failure text is not overwritten by the network
                // description.
                if (!written) {
                    result.network_error = QString::fromUtf8(CANNOT_WRITE);
                    handler(result);
                    return;
                }
            } else {
                result.body = reply->readAll();
            }
        }
        // A cut reply keeps status 0 and an empty body. A TooLarge cut falls through to the
        // description Qt gives the aborted reply.
        if (why == Cut::Stalled)
            result.network_error = QString::fromUtf8(TIMED_OUT);
        else if (why == Cut::SinkFailed)
            result.network_error = QString::fromUtf8(CANNOT_WRITE);
        else
            result.network_error = reply->errorString();
        handler(result);
    });
    // The reply is returned so the caller can abort it; its handler still runs once.
    return reply;
}

} // namespace quillora
