// Resident memory while the cloud client moves a 100 MiB file to and from a
// real sync server (a separate process, so only the client is measured).

#include "cloud/cloud_sync.h"
#include "config/settings.h"

#include "server_process.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace quillora;

namespace {

// 100 MiB is 104,857,600 bytes, written below as 100 blocks of 1 MiB.
constexpr qint64 FILE_BYTES = 100LL * 1024 * 1024;

// Resident set size of this process in KiB.
qint64 resident_kib() {
    // Reads the Linux process status file. It returns 0 when the file cannot be opened or has no
    // VmRSS line. For a line such as "VmRSS:   12345 kB", mid(6) drops the tag, trimming removes
    // the spaces, and the first word, 12345, is the figure in KiB.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// Runs the event loop until `done` holds, sampling resident memory; returns
// the highest figure seen.
template <typename Done> qint64 peak_while(Done done) {
    // The first reading is taken before the loop, so the peak is never lower than the starting
    // figure. The loop gives up after 600000 ms (ten minutes) even if done never holds, and the
    // caller then checks the spies itself.
    qint64 peak = resident_kib();
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        peak = std::max(peak, resident_kib());
    }
    return peak;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The default is set only when the variable is empty, so a value given in the environment
    // wins.
    if (qEnvironmentVariableIsEmpty("QUILLORA_SERVER"))
        qputenv("QUILLORA_SERVER", QUILLORA_SERVER_PATH);
    test::TestDataDir data;
    test::ServerProcess server;
    if (!server.started()) {
        std::printf("the sync server did not start (QUILLORA_SERVER=%s)\n",
                    qgetenv("QUILLORA_SERVER").constData());
        return 1;
    }
    const QString email = QStringLiteral("bench@example.com");
    const QString password = QStringLiteral("bench-password-1");
    test::ServerProcess::admin(server.data_dir(), {QStringLiteral("create-user"), email, password});

    Settings settings;
    settings.cloud_url = server.url();
    CloudSync sync(settings);
    QSignalSpy signed_in(&sync, &CloudSync::authenticated);
    sync.authenticate(email, password);
    // Fails on a 30 s timeout or when the first argument of authenticated is false.
    if (!signed_in.wait(30000) || !signed_in.first().at(0).toBool()) {
        std::printf("sign-in failed\n");
        return 1;
    }

    const QString path = data.root() + QStringLiteral("/big.bin");
    {
        // The inner scope closes the file before the upload starts, so all 100 MiB are on disk
        // when it is sent.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1024 * 1024, 'q');
        for (qint64 written = 0; written < FILE_BYTES; written += block.size())
            file.write(block);
    }

    QSignalSpy uploaded(&sync, &CloudSync::attachment_upload_finished);
    QSignalSpy events(&sync, &CloudSync::attachment_received);
    // The baseline is read just before sending. Growth is the peak minus this figure, in KiB,
    // divided by 1024 to give MiB.
    const qint64 before_upload = resident_kib();
    sync.send_attachment(path);
    const qint64 upload_peak = peak_while([&] { return !uploaded.isEmpty(); });
    // Success needs the finish signal's second argument to be true and at least one
    // attachment_received event, since that event's file_name is what the download asks for.
    if (uploaded.isEmpty() || !uploaded.first().at(1).toBool() || events.isEmpty()) {
        std::printf("upload failed\n");
        return 1;
    }
    std::printf("100 MiB upload:   resident memory grew by %.1f MiB at most (goal under 10)\n",
                (upload_peak - before_upload) / 1024.0);

    const QString file_name = events.first().at(0).toMap().value("file_name").toString();
    QSignalSpy downloaded(&sync, &CloudSync::copy_attachment_received);
    QSignalSpy finished(&sync, &CloudSync::attachment_download_finished);
    const qint64 before_download = resident_kib();
    sync.download_attachment_for_copy(file_name, QStringLiteral("big.bin"));
    const qint64 download_peak = peak_while([&] { return !finished.isEmpty(); });
    QCoreApplication::processEvents();
    if (downloaded.isEmpty()) {
        std::printf("download failed\n");
        return 1;
    }
    // The size on disk is read from the path carried in the first argument of
    // copy_attachment_received.
    const qint64 size = QFileInfo(downloaded.first().at(0).toString()).size();
    std::printf("100 MiB download: resident memory grew by %.1f MiB at most (goal under 10), "
                "%lld bytes on disk\n",
                (download_peak - before_download) / 1024.0, static_cast<long long>(size));
    return 0;
}
