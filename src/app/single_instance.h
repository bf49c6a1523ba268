#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace quillora {

struct InstanceProbe {
    bool found = false;      // a running instance accepted the connection
    QString running_version; // its answer, empty when it gave none in time
};

struct ProbeTimeouts {
    int connect_ms = 250;
    int write_ms = 250;
    int reply_ms = 350;
};

// Asks a running instance (if any) to come to the front and tells it our version.
InstanceProbe probe_running_instance(const QString& server_name, const QString& own_version,
                                     ProbeTimeouts timeouts = {});

// The message shown when the running instance is of another (or unknown) version.
QString already_running_title();
QString already_running_message(const QString& running_version, const QString& own_version);

// The running instance's side of the channel.
class SingleInstanceServer : public QObject {
    Q_OBJECT
public:
    explicit SingleInstanceServer(QObject* parent = nullptr);

    // Removes a stale entry of the same name and listens; false when it cannot.
    bool listen(const QString& server_name);

public slots:
    // Answers one waiting connection with our version and asks for the window.
    void activate_existing();

signals:
    void activation_requested();

private:
    QLocalServer* m_server;
};

} // namespace quillora
