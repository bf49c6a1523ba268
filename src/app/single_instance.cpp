/*
 * Keeps a single running copy. A new start connects to a named local socket and sends its version.
 * The running copy's server replies with its own version and asks for its window to come forward.
 * The caller compares the two versions and shows the already-running message when they differ.
 */
#include "app/single_instance.h"

#include "config/constants.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>

namespace quillora {

namespace {

constexpr int SERVE_WAIT_MS = 100;

} // namespace

InstanceProbe probe_running_instance(const QString& server_name, const QString& own_version,
                                     ProbeTimeouts timeouts) {
    QLocalSocket socket;
    socket.connectToServer(server_name);
    // If no listener answers within connect_ms, there is no instance, and the default probe has
    // found false.
    if (!socket.waitForConnected(timeouts.connect_ms))
        return {};

    InstanceProbe probe;
    probe.found = true;
    socket.write((QStringLiteral("activate|") + own_version).toUtf8());
    socket.waitForBytesWritten(timeouts.write_ms);
    // The reply may already have arrived during the write wait. Otherwise this waits up to
    // reply_ms, and an empty version means no reply came.
    if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(timeouts.reply_ms)) {
        // Undecodable bytes are dropped rather than shown as replacement marks.
        QString reply = QString::fromUtf8(socket.readAll());
        reply.remove(QChar::ReplacementCharacter);
        probe.running_version = reply.trimmed();
    }
    socket.abort();
    return probe;
}

QString already_running_title() {
    return QStringLiteral("Quillora уже запущен");
}

QString already_running_message(const QString& running_version, const QString& own_version) {
    const QString current =
        running_version.isEmpty() ? QString() : QStringLiteral(" версии ") + running_version;
    return QStringLiteral("Сейчас в трее работает Quillora%1.\n\n"
                          "Чтобы запустить версию %2, полностью закройте старую Quillora через "
                          "значок в трее и снова откройте новый EXE.")
        .arg(current, own_version);
}

SingleInstanceServer::SingleInstanceServer(QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this)) {
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceServer::activate_existing);
}

bool SingleInstanceServer::listen(const QString& server_name) {
    // Removing the name first clears one left behind by a copy that ended without closing its
    // server, which would otherwise make listen fail.
    QLocalServer::removeServer(server_name);
    return m_server->listen(server_name);
}

void SingleInstanceServer::activate_existing() {
    QLocalSocket* client = m_server->nextPendingConnection();
    if (!client)
        return;
    // The message's content does not matter: any connection brings the window up.
    if (client->bytesAvailable() == 0)
        client->waitForReadyRead(SERVE_WAIT_MS);
    // Whatever arrived is discarded. The reply carries this copy's version, which the prober reads
    // as running_version.
    client->readAll();
    client->write(QByteArray(APP_VERSION));
    client->waitForBytesWritten(SERVE_WAIT_MS);
    emit activation_requested();
    client->disconnectFromServer();
    client->deleteLater();
}

} // namespace quillora
