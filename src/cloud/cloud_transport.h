#pragma once

#include "common/json_writer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QHttpMultiPart;
class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace quillora {

class Settings;

// The text form of a JSON value as the server meant it: strings as they are,
// whole numbers without a fraction, structures as compact JSON.
QString json_text(const QJsonValue& value);
// The body as a JSON object; an empty object when it is none.
QJsonObject parse_object(const QByteArray& body);
// A bearer token goes into a header line: printable ASCII without blanks only.
bool usable_token(const QString& token);
// Ids are put into a path; encoding keeps each one a single path segment, so
// a hostile id cannot reach another endpoint. Nothing for "", "." and "..".
std::optional<QString> path_segment(const QString& id);
// The path of a server file: "/v1/files/" and the name, each "/"-separated
// part encoded on its own; nothing for empty, "." or ".." parts, backslashes
// or overlong names.
std::optional<QString> server_file_path(const QString& file_name);
// Passwords and the token never cross the network in the clear; plain http
// is accepted only for a service on this machine.
bool acceptable_cloud_url(const QUrl& url);
// The server's `detail` when it gave one, else the network layer's description.
QString error_text_of(const QByteArray& body, const QString& network_error);

// What a request handler gets: status 0 when the reply carried none
// (connection or TLS failure, time-out, refused address, a reply too long).
struct CloudReply {
    int status = 0;
    QByteArray body{};
    QString network_error{};
    // A download written to a sink: every byte of the body arrived and was
    // written (the body itself is then empty).
    bool sink_complete = false;
};

using ProgressHandler = std::function<void(qint64 done, qint64 total)>;

// One request to the service, built by its named constructors.
struct CloudRequest {
    enum class BodyKind { None, Json };

    // A JSON reply is small; anything far beyond that is cut off rather than buffered.
    static constexpr qint64 MAX_JSON_REPLY_BYTES = 16LL * 1024 * 1024;

    QByteArray method{};
    QString path{};
    bool bearer = true;
    BodyKind body_kind = BodyKind::None;
    QByteArray body{};
    // Replies longer than this are cut off and count as failed.
    qint64 max_reply_bytes = MAX_JSON_REPLY_BYTES;
    // Called for each download step of an accepted reply.
    ProgressHandler progress{};
    // The body goes here as it arrives instead of into memory; the caller
    // owns the device and keeps it open until the handler has run.
    QIODevice* sink = nullptr;
    // Sent instead of `body` when set; the reply takes ownership.
    QHttpMultiPart* multipart = nullptr;
    ProgressHandler upload_progress{};

    // GET and DELETE with the bearer token.
    static CloudRequest get(const QString& path);
    static CloudRequest remove(const QString& path);
    // A JSON body: object members as written, non-ASCII as chosen.
    static CloudRequest json(const QByteArray& method, const QString& path, const JsonValue& body,
                             JsonText text = JsonText::AsciiOnly);
    // The same without the bearer token (sign-in, registration, reset).
    static CloudRequest anonymous_json(const QString& path, const JsonValue& body,
                                       JsonText text = JsonText::AsciiOnly);
    // A multipart upload (POST); the reply owns `body`.
    static CloudRequest upload(const QString& path, QHttpMultiPart* body,
                               ProgressHandler progress = {});
    // A large GET: up to `max_bytes`, into `sink` when given.
    static CloudRequest download(const QString& path, qint64 max_bytes,
                                 ProgressHandler progress = {}, QIODevice* sink = nullptr);
};

// Sends requests to the configured cloud address: refuses insecure
// addresses, adds the token, follows no redirect, caps replies and ends a
// transfer that stalls.
class CloudTransport : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const CloudReply&)>;

    // Silence allowed while bytes should flow; a request that stalls longer fails.
    static constexpr int STALL_TIMEOUT_MS = 30000;
    // Once an upload is fully sent, the server may take a while to store it:
    // that wait is not silence, and has its own, longer limit.
    static constexpr int UPLOAD_REPLY_TIMEOUT_MS = 10 * 60 * 1000;

    CloudTransport(Settings& settings, QObject* parent = nullptr);
    ~CloudTransport() override;

    // The handler runs exactly once, on the GUI thread, and never before
    // `send` returns. Returns the reply while it runs (null when refused at
    // once), so that a caller can abort it.
    QNetworkReply* send(CloudRequest request, Handler handler);

    // Ends every request in flight without running its handler (shutdown).
    void forget_all();

    // Tests shorten the limits so that a stall needs no half minute.
    void set_timeouts(int stall_ms, int upload_reply_ms) {
        m_stall_ms = stall_ms;
        m_upload_reply_ms = upload_reply_ms;
    }

private:
    Settings& m_settings;
    int m_stall_ms = STALL_TIMEOUT_MS;
    int m_upload_reply_ms = UPLOAD_REPLY_TIMEOUT_MS;
    QNetworkAccessManager* m_network = nullptr;
};

} // namespace quillora
