/*
 * Runs a local HTTP server for the tests. handleRequest records each request and answers it by the
 * key "METHOD path". An Answer callback set with respond_with takes precedence over a fixed
 * response set with respond, and any other key gets a 404 with a JSON detail. Switches can hold
 * replies until they are released, or send truncated ones. WebSocket upgrades are refused and
 * counted until accept_sockets connects a handler, which keeps each accepted socket until the fake
 * is destroyed.
 */
#include "support/fake_cloud.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QTcpServer>
#include <QTimer>

namespace quillora::test {

namespace {

// Methods not listed all become "OTHER", so they share one script key.
QByteArray method_name(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    default:
        return "OTHER";
    }
}

// For example, "POST" and "/v1/clips" give "POST /v1/clips". The query is never part of the key.
QString script_key(const QByteArray& method, const QString& path) {
    return QString::fromLatin1(method) + QLatin1Char(' ') + path;
}

} // namespace

// The first header whose name matches without regard to case wins. An empty value cannot be told
// from a missing header here, so has_header exists for that case.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::has_header(const QByteArray& name) const {
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

FakeCloud::FakeCloud(QObject* parent) : QAbstractHttpServer(parent) {
    // Port 0 lets the system choose a free port. listen returns 0 when it fails, which started()
    // reports.
    m_port = listen(QHostAddress::LocalHost, 0);
}

QString FakeCloud::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FakeCloud::respond(const QByteArray& method, const QString& path, int status,
                        const QByteArray& body, const QByteArray& content_type) {
    respond(method, path, ScriptedResponse{status, body, content_type, {}});
}

void FakeCloud::respond(const QByteArray& method, const QString& path,
                        const ScriptedResponse& response) {
    // Inserting replaces any earlier script for the same key. A respond_with answer for that key
    // still takes precedence.
    m_script.insert(script_key(method, path), response);
}

void FakeCloud::respond_with(const QByteArray& method, const QString& path, Answer answer) {
    // This is the Answer that handleRequest checks before the fixed script.
    m_answers.insert(script_key(method, path), std::move(answer));
}

// The path must match exactly. Requests that differ only in their query all match.
QList<RecordedRequest> FakeCloud::requests_to(const QByteArray& method, const QString& path) const {
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : m_requests) {
        if (request.method == method && request.path == path)
            matching.append(request);
    }
    return matching;
}

void FakeCloud::accept_sockets() {
    // The guard keeps the handler from being connected twice, which would handle each new
    // connection twice.
    if (m_accepting_sockets)
        return;
    m_accepting_sockets = true;
    // The server hands upgrades to this signal only while something listens to it.
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        // One signal can stand for several pending connections, so the loop takes all of them.
        while (hasPendingWebSocketConnections()) {
            std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
            if (!socket)
                continue;
            m_socket_urls.append(socket->requestUrl());
            // The handed-over connection holds back the handshake reply until
            // the next write; a ping pushes it out.
            QTimer::singleShot(0, socket.get(), [raw = socket.get()] {
                if (raw->state() == QAbstractSocket::ConnectedState)
                    raw->ping();
            });
            // The socket's ownership moves here, so it lives as long as the fake.
            m_sockets.push_back(std::move(socket));
            emit socket_opened();
        }
    });
}

int FakeCloud::open_sockets() const {
    int open = 0;
    for (const auto& socket : m_sockets) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

void FakeCloud::send_to_sockets(const QString& message) {
    for (const auto& socket : m_sockets) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->sendTextMessage(message);
    }
}

// Closed sockets stay in m_sockets, so socket_urls() is kept and open_sockets() drops to 0.
void FakeCloud::drop_sockets() {
    for (const auto& socket : m_sockets)
        socket->close();
}

bool FakeCloud::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Upgrades are answered before recording, so refused sockets never appear in requests().
    for (const auto& [name, value] : request.headers()) {
        if (name.compare("Upgrade", Qt::CaseInsensitive) == 0 &&
            value.compare("websocket", Qt::CaseInsensitive) == 0) {
            ++m_refused_sockets;
            makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
            return true;
        }
    }

    RecordedRequest recorded;
    recorded.method = method_name(request.method());
    // The raw path, so that percent-encoding sent by the client stays visible.
    recorded.path = request.url().path(QUrl::FullyEncoded);
    recorded.query = request.url().query(QUrl::FullyEncoded);
    recorded.headers = request.headers();
    recorded.body = request.body();
    m_requests.append(recorded);

    const QString key = script_key(recorded.method, recorded.path);
    const auto made = m_answers.constFind(key);
    const ScriptedResponse response =
        made != m_answers.cend()
            ? (*made)(recorded)
            : m_script.value(
                  key,
                  ScriptedResponse{404, R"({"detail": "not scripted"})", "application/json", {}});
    // For example, a 5-byte body is announced as 100005 bytes. The status line says "OK" whatever
    // the status is, and no responder is made.
    if (m_cutting_short) {
        // Promises more than it sends, then hangs up: a transfer cut off.
        socket->write("HTTP/1.1 " + QByteArray::number(response.status) +
                      " OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      QByteArray::number(response.body.size() + 100000) + "\r\n\r\n" +
                      response.body);
        socket->flush();
        socket->disconnectFromHost();
        emit request_received(key);
        return true;
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    // The socket is tracked with a QPointer so a reply held for a socket that has since been
    // destroyed can be skipped.
    if (m_holding)
        m_held.push_back(HeldReply{std::move(responder), response, QPointer<QTcpSocket>(socket)});
    else
        answer(responder, response);
    emit request_received(key);
    return true;
}

void FakeCloud::answer(QHttpServerResponder& responder, const ScriptedResponse& response) {
    // The scripted number is cast directly to the responder's status type.
    const auto status = static_cast<QHttpServerResponder::StatusCode>(response.status);
    if (response.location.isEmpty())
        responder.write(response.body, response.content_type, status);
    else
        responder.write(response.body,
                        {{"Content-Type", response.content_type}, {"Location", response.location}},
                        status);
}

void FakeCloud::hold_replies(bool hold) {
    m_holding = hold;
    if (hold)
        return;
    // The held list is moved out first, so m_held is empty before any reply goes out. Replies
    // leave in the order they arrived.
    std::vector<HeldReply> held = std::move(m_held);
    m_held.clear();
    for (HeldReply& reply : held) {
        // The client may have given up and closed the connection meanwhile.
        if (reply.socket && reply.socket->state() == QAbstractSocket::ConnectedState)
            answer(reply.responder, reply.response);
    }
}

void FakeCloud::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Answers with a bare 404, with no body.
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

// The port was free when the probe took it. Once it is closed nothing listens there, so a
// connection to it is refused.
QString unreachable_url() {
    // Take a free port from the system, then close it again.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

} // namespace quillora::test
