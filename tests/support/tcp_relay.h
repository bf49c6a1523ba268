#pragma once

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

namespace quillora::test {

// A loopback relay in front of a local service. `freeze` makes every
// connection through it go silent without closing: the half-open connection
// of a peer that vanished (a sleeping laptop, a router that dropped its state).
class TcpRelay : public QObject {
public:
    explicit TcpRelay(quint16 target_port, QObject* parent = nullptr)
        : QObject(parent), m_target_port(target_port) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection()) {
                auto* upstream = new QTcpSocket(client);
                upstream->connectToHost(QHostAddress::LocalHost, m_target_port);
                pipe(client, upstream);
                pipe(upstream, client);
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void freeze() { m_frozen = true; }
    // Connections made from now on are relayed again.
    void thaw() { m_frozen = false; }

private:
    void pipe(QTcpSocket* from, QTcpSocket* to) {
        connect(from, &QTcpSocket::readyRead, this, [this, from, to = QPointer<QTcpSocket>(to)] {
            if (m_frozen || !to)
                return; // left unread, as by a peer that is gone
            if (to->state() == QAbstractSocket::ConnectedState)
                to->write(from->readAll());
        });
        connect(to, &QTcpSocket::connected, this, [this, from, to] {
            if (!m_frozen && from->bytesAvailable() > 0)
                to->write(from->readAll());
        });
    }

    QTcpServer m_server;
    quint16 m_target_port;
    bool m_frozen = false;
};

} // namespace quillora::test
