// Figures for quillora-server, printed (not pass/fail):
//  - resident memory growth of the server during a 100 MiB upload;
//  - time from a text's POST to its event at each of 500 sockets of one account;
//  - text clips per second with 50 concurrent senders.
// Usage: bench_server PATH_TO_quillora-server
#include "../tests/server_process.h"
#include "bench_stats.h"
#include "http_load.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpMultiPart>
#include <QWebSocket>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quillora::test;

namespace {

// Resident set size of process `pid` in KiB, read from the VmRSS line of /proc/PID/status; -1 when
// the file cannot be opened or has no such line. For "VmRSS:     5120 kB" the text after the
// six-character key trims to "5120 kB", whose first word gives 5120.
qint64 rss_kib(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// CPU time (user + system) the process has used, in seconds.
double cpu_seconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The process name in parentheses may hold spaces or ')', so fields are counted from the last
    // ')' plus the space after it. The first field there is the state, which makes indexes 11 and
    // 12 the utime and stime tick counts.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Ticks become seconds by dividing by the clock tick rate: 250 + 50 ticks at 100 per second
    // give 3.0 s.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

using bench::percentile;

// Every text clip of this benchmark carries this same base64 payload, so the server receives
// identical bodies.
const QByteArray PAYLOAD = QByteArray("benchmark clip payload").toBase64();

QNetworkRequest text_request(const QString& url, const QString& token) {
    QNetworkRequest request(QUrl(url + QStringLiteral("/v1/clips/text")));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    return request;
}

QByteArray text_body() {
    return "{\"encrypted_payload\":\"" + PAYLOAD +
           "\",\"encryption_nonce\":\"AAAAAAAAAAAAAAAA\",\"encryption_version\":1}";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_server PATH_TO_quillora-server\n");
        return 2;
    }
    qputenv("QUILLORA_SERVER", argv[1]);
    // No access log: its lines would fill the pipe to this process while the
    // load loop below does not read it. Room for every socket of the fan-out.
    ServerProcess server({QStringLiteral("--quota-bytes"), QStringLiteral("1000000000000"),
                          QStringLiteral("--no-access-log"),
                          QStringLiteral("--max-sockets-per-account"), QStringLiteral("1000")});
    if (!server.started()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    // The account must exist before the sign-in below, and its password must match the one sent
    // there.
    ServerProcess::admin(server.data_dir(), {"create-user", "bench@example.com", "benchmark"});
    Http http(server.url());
    // A single sign-in; its token authorizes the upload, every WebSocket and every text POST in
    // all three parts.
    const QString token = http.json("POST", "/v1/auth/login",
                                    QJsonObject{{"email", "bench@example.com"},
                                                {"password", "benchmark"},
                                                {"device_name", "bench"},
                                                {"device_key", "bench"}})
                              .json()
                              .value("token")
                              .toString();

    // 1. Upload memory.
    {
        // The file sits one level above the data folder, outside the server's own data, and is
        // removed when this part ends.
        const QString path = server.data_dir() + QStringLiteral("/../upload.bin");
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        // 100 writes of this 1 MiB block make a 104,857,600-byte file.
        const QByteArray block(1 << 20, 'q');
        for (int i = 0; i < 100; ++i)
            file.write(block);
        file.close();
        // Baseline taken before the upload starts; growth is reported as peak minus this.
        const qint64 before = rss_kib(server.pid());
        qint64 peak = before;
        auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        // Parented to the multipart, so the file object is deleted along with it.
        auto* body = new QFile(path, multipart);
        body->open(QIODevice::ReadOnly);
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\"big.bin\"");
        part.setBodyDevice(body);
        multipart->append(part);
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(server.url() + QStringLiteral("/v1/clips/attachment")));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QElapsedTimer clock;
        clock.start();
        QNetworkReply* reply = network.post(request, multipart);
        // Handing the multipart to the reply keeps it and its file alive for as long as the upload
        // reads from them.
        multipart->setParent(reply);
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout,
                         [&] { peak = std::max(peak, rss_kib(server.pid())); });
        // Samples the server's RSS every 10 ms while the reply is awaited; peak keeps the largest
        // value seen.
        sampler.start(10);
        const HttpResult r = Http::wait(reply);
        // One last sample after the reply catches a rise in its final moments that the timer may
        // have missed.
        peak = std::max(peak, rss_kib(server.pid()));
        std::printf("100 MiB upload: status %d in %lld ms; server RSS %lld KiB before, peak %lld "
                    "KiB, growth %.1f MiB (goal under 16 MiB)\n",
                    r.status, static_cast<long long>(clock.elapsed()),
                    static_cast<long long>(before), static_cast<long long>(peak),
                    static_cast<double>(peak - before) / 1024.0);
        QFile::remove(path);
    }

    // 2. Fan-out latency to 500 sockets.
    {
        constexpr int SOCKETS = 500;
        constexpr int POSTS = 20;
        // The vector owns every socket and keeps it open until this block ends, so all of them
        // stay connected across the posts.
        std::vector<std::unique_ptr<QWebSocket>> sockets;
        std::vector<double> latencies;
        QElapsedTimer clock;
        qint64 sent_at = 0;
        // Counts text messages over all sockets; each POST should raise it by SOCKETS.
        int received = 0;
        QString ws = server.url();
        ws.replace(QStringLiteral("http://"), QStringLiteral("ws://"));
        for (int i = 0; i < SOCKETS; ++i) {
            auto socket = std::make_unique<QWebSocket>();
            QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [&](const QString&) {
                // Latency runs from just before the POST was sent, so it includes the POST's own
                // round trip. Each text message that any socket receives adds one sample.
                latencies.push_back(static_cast<double>(clock.nsecsElapsed() - sent_at) / 1e6);
                ++received;
            });
            socket->open(QUrl(ws + QStringLiteral("/v1/ws?token=") + token));
            sockets.push_back(std::move(socket));
        }
        (void)QTest::qWaitFor(
            [&] {
                // Waits up to 60 s for all 500 connections. The result is ignored, so the posts go
                // ahead even if some sockets never connected.
                return std::all_of(sockets.begin(), sockets.end(), [](const auto& s) {
                    return s->state() == QAbstractSocket::ConnectedState;
                });
            },
            60000);
        QNetworkAccessManager network;
        clock.start();
        for (int i = 0; i < POSTS; ++i) {
            // The next POST waits until every socket has reported the previous one, or 10 s pass,
            // so the events of two posts are not mixed. After the first post `received` is 500, so
            // the second waits for 1000.
            const int target = received + SOCKETS;
            sent_at = clock.nsecsElapsed();
            Http::wait(network.post(text_request(server.url(), token), text_body()));
            (void)QTest::qWaitFor([&] { return received >= target; }, 10000);
        }
        // Percentile 1.0 is the largest sample. When every event arrives, `latencies` holds 500 ×
        // 20 = 10,000 values.
        std::printf("%d sockets, %d texts: POST to event p50 %.1f ms, p99 %.1f ms, max %.1f ms "
                    "(%zu events; goal p99 under 50 ms)\n",
                    SOCKETS, POSTS, percentile(latencies, 0.5), percentile(latencies, 0.99),
                    percentile(latencies, 1.0), latencies.size());
    }

    // 3. Throughput with 50 concurrent senders, each on its own keep-alive
    // connection. The senders are plain sockets: Qt's network stack would
    // spend more CPU than the server on this two-core machine.
    {
        constexpr int SENDERS = 50;
        constexpr int PER_SENDER = 200;
        const QByteArray body = text_body();
        // One raw HTTP/1.1 request that every sender sends unchanged for every clip;
        // Content-Length is the byte size of `body`.
        const std::string request =
            "POST /v1/clips/text HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
            token.toStdString() +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body.toStdString();
        // Server CPU is read just before and after the load, so sign-in and the earlier parts are
        // not counted.
        const double cpu_before = cpu_seconds(server.pid());
        const quillora::bench::LoadResult load =
            quillora::bench::run_http_load(QUrl(server.url()).port(), request, SENDERS, PER_SENDER);
        const double cpu = cpu_seconds(server.pid()) - cpu_before;
        // run_http_load accounts for every request as either ok or failed, lost connections
        // included, so `done` is always 50 × 200 = 10,000.
        const int done = load.ok + load.failed;
        // Clips per second counts only 200 replies over wall time. The per-core figure divides all
        // attempts by server CPU seconds: 10,000 attempts over 2.5 s give 4,000.
        std::printf("%d senders: %d texts in %.2f s = %.0f clips/s, %d failed (goal over 2000/s); "
                    "server CPU %.0f us per clip = %.0f clips/s per busy core\n",
                    SENDERS, done, load.seconds, load.ok / load.seconds, load.failed,
                    cpu * 1e6 / done, done / cpu);
    }
    return 0;
}
