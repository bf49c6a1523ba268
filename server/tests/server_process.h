/*
 * Helpers shared by the server tests: they choose the store a server uses, start the server as a
 * child process, and send it blocking HTTP requests. on_postgresql and database_for decide, for
 * each data folder, whether a PostgreSQL database is made for it. database_args turns that choice
 * into options, so a ServerProcess and the admin runs on the same folder open the same store.
 * ServerProcess learns its URL from the server's first line of output and the mailed codes from
 * its standard error. Http sends requests and waits in a local event loop until each reply
 * finishes.
 */
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace quillora::test {

// The store the servers of a test run use: the embedded one, or with
// QUILLORA_TEST_DATABASE (a PostgreSQL maintenance database, set by
// pg_cluster.py) a fresh database for every data folder.
inline bool on_postgresql() {
    // An empty variable counts as unset, so the embedded store is used.
    return !qEnvironmentVariableIsEmpty("QUILLORA_TEST_DATABASE");
}

// Runs one statement with psql on the test cluster; its output, trimmed.
inline QString test_psql(const QString& database_url, const QString& sql) {
    // psql takes the database URL, stops at the first error, and with -qAtc prints quiet,
    // unaligned, tuples-only output, so a single value comes back as bare text. The wait is at
    // most 30 seconds and the exit code is not checked.
    QProcess psql;
    psql.setProgram(qEnvironmentVariable("QUILLORA_TEST_PG_BIN") + QStringLiteral("/psql"));
    psql.setArguments({database_url, QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                       QStringLiteral("-qAtc"), sql});
    psql.start();
    psql.waitForFinished(30000);
    return QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
}

inline QString database_for(const QString& data_dir) {
    // One URL per data folder, kept for the life of the test process, so the server, its admin
    // runs and database() reach the same database, which is created only once.
    static QHash<QString, QString> known;
    if (!on_postgresql())
        return {};
    if (const auto it = known.constFind(data_dir); it != known.constEnd())
        return *it;
    const QString base = qEnvironmentVariable("QUILLORA_TEST_DATABASE");
    // Names are t<pid>_<count>, e.g. t4321_0 then t4321_1, so two test processes sharing one
    // cluster never pick the same name.
    const QString name =
        QStringLiteral("t%1_%2").arg(QCoreApplication::applicationPid()).arg(known.size());
    test_psql(base, QStringLiteral("CREATE DATABASE ") + name);
    // Keeps everything up to the last '/' of the maintenance URL and puts the new name after it: a
    // URL ending in /maint becomes one ending in /t4321_0.
    const QString url = base.left(base.lastIndexOf(QLatin1Char('/')) + 1) + name;
    known.insert(data_dir, url);
    return url;
}

inline QStringList database_args(const QString& data_dir) {
    const QString url = database_for(data_dir);
    // No options at all on the embedded store, so the server falls back to its own database in the
    // data folder.
    return url.isEmpty() ? QStringList() : QStringList{QStringLiteral("--database"), url};
}

// A quillora-server started on 127.0.0.1 with a free port and a fresh data
// folder; stopped with the object. Codes it "mails" are read from its log.
class ServerProcess {
public:
    // The extra options come after the defaults, so a test can add options such as
    // --token-lifetime.
    explicit ServerProcess(QStringList extra = {}) {
        m_process.setProgram(QString::fromLocal8Bit(qgetenv("QUILLORA_SERVER")));
        // Port 0 lets the system pick a free port; the server prints the port it got in its first
        // line of output.
        m_process.setArguments(QStringList{QStringLiteral("--data"), data_dir(),
                                           QStringLiteral("--listen"),
                                           QStringLiteral("127.0.0.1:0")} +
                               database_args(data_dir()) + extra);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return;
        (void)QTest::qWaitFor(
            [&] {
                // Waits up to 10 seconds for one full line or for the process to end. What is read
                // here stays in m_out, so output() later returns it too.
                m_out += m_process.readAllStandardOutput();
                return m_out.contains('\n') || m_process.state() == QProcess::NotRunning;
            },
            10000);
        // Without a match, e.g. when the server exited at once, m_url stays empty and started()
        // returns false.
        const QRegularExpression re(QStringLiteral("listening on (\\S+)"));
        const auto match = re.match(QString::fromUtf8(m_out));
        if (match.hasMatch())
            m_url = match.captured(1);
    }
    ~ServerProcess() {
        // Asks the process to stop, kills it if it hasn't ended after 5 seconds, and waits again
        // so the killed process is reaped.
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool started() const { return !m_url.isEmpty(); }
    qint64 pid() const { return m_process.processId(); }
    QString url() const { return m_url; }
    // A subfolder of the temporary folder, so it goes away with the object; only the path is made
    // here, and it is passed to the server with --data.
    QString data_dir() const { return m_dir.path() + QStringLiteral("/data"); }
    // The PostgreSQL database of this server; empty on the embedded store.
    QString database() const { return database_for(data_dir()); }

    // Everything the server has printed on standard output so far.
    QByteArray output() {
        m_out += m_process.readAllStandardOutput();
        return m_out;
    }

    // The last code sent to `email` for "register" or "reset".
    QString code(const QString& email, const QString& purpose) {
        // Mail lines come on standard error. All of it is kept in m_err so codes from earlier
        // calls can still be found, and the loop keeps the last match, so a code sent again
        // replaces the earlier one.
        m_err += m_process.readAllStandardError();
        // The address is escaped, so its dots match only dots; purpose is put into the pattern
        // unescaped.
        const QRegularExpression re(QStringLiteral("mail: %1 code for %2: (\\d{6})")
                                        .arg(purpose, QRegularExpression::escape(email)));
        QString last;
        auto it = re.globalMatch(QString::fromUtf8(m_err));
        while (it.hasNext())
            last = it.next().captured(1);
        return last;
    }

    // Runs the admin command on this server's data folder.
    static QPair<int, QString> admin(const QString& data, const QStringList& args) {
        // Runs synchronously for at most 30 seconds; standard output and standard error are joined
        // so a test can search one text for messages.
        QProcess p;
        p.setProgram(QString::fromLocal8Bit(qgetenv("QUILLORA_SERVER")));
        p.setArguments(QStringList{QStringLiteral("admin"), QStringLiteral("--data"), data} +
                       database_args(data) + args);
        p.start();
        p.waitForFinished(30000);
        return {p.exitCode(),
                QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
    QString m_url;
};

// status stays 0 when no HTTP answer came, e.g. a refused connection, a TLS mismatch or the
// 30-second timeout. json() and array() give empty results on bodies of the other shape.
struct HttpResult {
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QJsonArray array() const { return QJsonDocument::fromJson(body).array(); }
    QString detail() const { return json().value(QStringLiteral("detail")).toString(); }
};

// Blocking HTTP calls for tests.
class Http {
public:
    explicit Http(QString base) : m_base(std::move(base)) {}

    using Headers = QList<QPair<QByteArray, QByteArray>>;
    HttpResult call(const QByteArray& method, const QString& path, const QByteArray& body = {},
                    const QString& token = {}, const QByteArray& content_type = "application/json",
                    const Headers& headers = {}) {
        // The path is appended as text, so it may carry a query such as ?kind=text.
        QNetworkRequest request(QUrl(m_base + path));
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        // An empty token sends no Authorization header at all, which is how tests make requests
        // without a token.
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        if (!content_type.isEmpty())
            request.setRawHeader("Content-Type", content_type);
        // sendCustomRequest takes any verb, which lets PATCH, DELETE and PUT go through the same
        // path as GET and POST.
        QNetworkReply* reply = m_network.sendCustomRequest(request, method, body);
        return wait(reply);
    }
    HttpResult json(const QByteArray& method, const QString& path, const QJsonObject& body,
                    const QString& token = {}, const Headers& headers = {}) {
        return call(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact), token,
                    "application/json", headers);
    }
    // A multipart upload: the file part and, when given, a category part.
    HttpResult upload(const QString& path, const QString& token, const QByteArray& data,
                      const QString& file_name, const QByteArray& category = {}) {
        // The boundary is fixed, so the uploaded data must not contain it. Each part is the
        // boundary line, its Content-Disposition, a blank line, the bytes and CRLF; the closing
        // boundary ends with "--".
        const QByteArray boundary = "----quillora-test-boundary";
        QByteArray body = "--" + boundary +
                          "\r\nContent-Disposition: form-data; name=\"file\"; "
                          "filename=\"" +
                          file_name.toUtf8() + "\"\r\n\r\n" + data + "\r\n";
        if (!category.isEmpty())
            body += "--" + boundary +
                    "\r\nContent-Disposition: form-data; name=\"category\"\r\n\r\n" + category +
                    "\r\n";
        body += "--" + boundary + "--\r\n";
        return call("POST", path, body, token,
                    "multipart/form-data; boundary=\"" + boundary + "\"");
    }
    // Static so any reply can be awaited. It returns when the reply finishes or after 30 seconds,
    // whichever comes first.
    static HttpResult wait(QNetworkReply* reply) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        // A reply that finished before the connection was made will not emit finished again;
        // without this check the loop would sit out the full 30 seconds.
        if (!reply->isFinished())
            loop.exec();
        HttpResult r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
        // deleteLater rather than delete, because the reply may still be inside its own signal
        // handling.
        reply->deleteLater();
        return r;
    }

private:
    QString m_base;
    QNetworkAccessManager m_network;
};

} // namespace quillora::test
