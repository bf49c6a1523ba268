#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <vector>

namespace quillora::test {

// One request as the fake cloud received it.
// A bearer token as the service issues them: URL-safe Base64 of the JSON
// claims ("u" user, "d" device) before the first dot, a signature after it.
inline QString make_token(const QByteArray& claims) {
    return QString::fromLatin1(
               claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".c2lnbmF0dXJl");
}

struct RecordedRequest {
    QByteArray method{};
    QString path{};
    QString query{};
    QList<QPair<QByteArray, QByteArray>> headers{};
    QByteArray body{};

    // A header's value (names compare case-insensitively); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool has_header(const QByteArray& name) const;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

struct ScriptedResponse {
    int status = 200;
    QByteArray body{};
    QByteArray content_type = "application/json";
    QByteArray location{}; // sent as a Location header when not empty
};

// A cloud service on 127.0.0.1 with a random port: records every request and
// answers each "METHOD /path" with its scripted response, or 404 with a
// `detail` when nothing was scripted for it. WebSocket upgrades are refused
// with 404 (and not recorded as requests) until `accept_sockets` is called.
class FakeCloud : public QAbstractHttpServer {
    Q_OBJECT

public:
    explicit FakeCloud(QObject* parent = nullptr);

    bool started() const { return m_port != 0; }
    QString url() const;

    // Answers every later request for `method` `path` (without the query).
    void respond(const QByteArray& method, const QString& path, int status,
                 const QByteArray& body = {}, const QByteArray& content_type = "application/json");
    void respond(const QByteArray& method, const QString& path, const ScriptedResponse& response);

    // Answers every later request for `method` `path` with what `answer`
    // makes of it (a service whose reply depends on the query).
    using Answer = std::function<ScriptedResponse(const RecordedRequest&)>;
    void respond_with(const QByteArray& method, const QString& path, Answer answer);

    const QList<RecordedRequest>& requests() const { return m_requests; }
    QList<RecordedRequest> requests_to(const QByteArray& method, const QString& path) const;
    int count(const QByteArray& method, const QString& path) const {
        return static_cast<int>(requests_to(method, path).size());
    }

    // From now on WebSocket upgrades are accepted; each accepted socket stays
    // open until `drop_sockets` or the end of the fake.
    void accept_sockets();
    // Every socket opened so far, in order: its request path and query.
    const QList<QUrl>& socket_urls() const { return m_socket_urls; }
    int refused_sockets() const { return m_refused_sockets; }
    int open_sockets() const;
    // Sends `message` as one text message to every open socket.
    void send_to_sockets(const QString& message);
    // Closes every open socket from the server's side.
    void drop_sockets();

    // While held, requests are recorded but answered only when the hold ends
    // (a server still working on a request).
    void hold_replies(bool hold);
    int held_replies() const { return static_cast<int>(m_held.size()); }
    // Replies promise more bytes than they send, and the connection closes.
    void cut_replies_short(bool cut) { m_cutting_short = cut; }

signals:
    void request_received(const QString& method_and_path);
    void socket_opened();

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct HeldReply {
        QHttpServerResponder responder;
        ScriptedResponse response;
        QPointer<QTcpSocket> socket;
    };
    void answer(QHttpServerResponder& responder, const ScriptedResponse& response);

    quint16 m_port = 0;
    bool m_holding = false;
    bool m_cutting_short = false;
    std::vector<HeldReply> m_held;
    QHash<QString, ScriptedResponse> m_script;
    QHash<QString, Answer> m_answers;
    QList<RecordedRequest> m_requests;
    std::vector<std::unique_ptr<QWebSocket>> m_sockets;
    QList<QUrl> m_socket_urls;
    int m_refused_sockets = 0;
    bool m_accepting_sockets = false;
};

// A loopback address on which nothing listens: connections are refused.
QString unreachable_url();

} // namespace quillora::test
