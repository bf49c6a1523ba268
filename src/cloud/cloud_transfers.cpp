// Files from the cloud: pictures, their previews, attachments and the export.

#include "cloud/cloud_transfers.h"
#include "cloud/cloud_messages.h"
#include "config/constants.h"
#include "config/settings.h"

#include <QDir>
#include <QTemporaryFile>

#include <memory>

namespace quillora {

namespace {

using cloud_messages::SIGN_IN_REQUIRED;
using cloud_messages::utf8;

// The history export, the largest download, goes to a file as it arrives.
constexpr qint64 MAX_EXPORT_BYTES = 1024LL * 1024 * 1024;
// Attachments are limited to 100 MiB on upload; images are far smaller.
constexpr qint64 MAX_FILE_BYTES = 100LL * 1024 * 1024;

// Failure texts that the download helpers pass through utf8() into operation_error. Only
// CANNOT_WRITE is used outside a single public method: it is the local file failure in
// download_to_file.
const char* const ORIGINAL_FOR_COPY_FAILED = "Не удалось загрузить оригинал изображения";
const char* const ORIGINAL_FOR_SAVE_FAILED = "Не удалось скачать изображение";
const char* const ATTACHMENT_FOR_SAVE_FAILED = "Не удалось скачать файл";
const char* const ATTACHMENT_FOR_COPY_FAILED = "Не удалось загрузить файл для копирования";
const char* const CANNOT_WRITE = "Не удалось записать загружаемый файл";
const char* const MULTI_COPY_FAILED = "Не удалось загрузить одно из изображений";

} // namespace

// Settings and the transport are held by reference, so both must outlive this object.
CloudTransfers::CloudTransfers(Settings& settings, CloudTransport& transport, QObject* parent)
    : QObject(parent), m_settings(settings), m_transport(transport) {}

// The handler never runs inside this call. Even a refused address reports on a later turn, so code
// after send() runs before any handler.
QNetworkReply* CloudTransfers::send(CloudRequest request, CloudTransport::Handler handler) {
    return m_transport.send(std::move(request), std::move(handler));
}

// A slot is counted before start runs. Every started job must call download_done exactly once on
// each path, or the slot is lost for good and the queue stalls. With four running, a fifth start
// goes to the back of the queue, and the queue runs in order of arrival.
void CloudTransfers::start_or_wait(std::function<void()> start) {
    if (m_running_downloads < MAX_PARALLEL_DOWNLOADS) {
        ++m_running_downloads;
        start();
    } else {
        m_waiting_downloads.push_back(std::move(start));
    }
}

// Releases the slot and hands it straight to the oldest waiting job. While the queue is non-empty
// the count stays at MAX_PARALLEL_DOWNLOADS. next() runs synchronously inside the caller's
// handler. Its own early failures call back in here, so one call can drain several stale jobs.
void CloudTransfers::download_done() {
    --m_running_downloads;
    if (m_waiting_downloads.empty())
        return;
    std::function<void()> next = std::move(m_waiting_downloads.front());
    m_waiting_downloads.pop_front();
    ++m_running_downloads;
    next();
}

void CloudTransfers::download_export() {
    // Checked here so that a signed-out export fails at once instead of taking a slot. The token
    // is checked again when the job starts.
    if (m_settings.cloud_token.isEmpty()) {
        emit operation_error(utf8(SIGN_IN_REQUIRED));
        return;
    }
    download_to_file(
        QStringLiteral("/v1/account/export"), MAX_EXPORT_BYTES,
        [this](const QString& path) { emit export_ready(path); }, {},
        [this](bool success, const QString& error) {
            // Only failures are reported here; success arrives through export_ready, which runs
            // after this callback.
            if (!success)
                emit operation_error(utf8("Не удалось скачать историю: ") + error);
        });
}

void CloudTransfers::download_to_file(const QString& request_path, qint64 max_bytes,
                                      std::function<void(const QString&)> on_success,
                                      ProgressHandler progress,
                                      std::function<void(bool, const QString&)> finished) {
    // The token at call time is compared again when the job leaves the queue and when its reply
    // arrives.
    const QString token = m_settings.cloud_token;
    start_or_wait([this, token, request_path, max_bytes, on_success = std::move(on_success),
                   progress = std::move(progress), finished = std::move(finished)]() mutable {
        // A download that waited its turn across a sign-out or an account
        // switch would go out with the new account's token.
        if (m_settings.cloud_token != token) {
            // The slot is freed before finished runs, so the next waiting download may already
            // have started.
            download_done();
            finished(false, utf8(SIGN_IN_REQUIRED));
            return;
        }
        // Written as it arrives, so a large file never sits in memory; the
        // files folder holds it, on the disk where it will be kept.
        const QString folder = FILES_DIR() + QStringLiteral("/.incoming");
        // The shared_ptr keeps the file object alive for as long as the reply handler holds a
        // copy. Destroying it deletes the file while auto-remove is still on.
        auto file = std::make_shared<QTemporaryFile>(folder + QStringLiteral("/download-XXXXXX"));
        // The folder is created before open(), which would fail in a missing folder; the
        // constructor does not touch the disk.
        if (!QDir().mkpath(folder) || !file->open()) {
            download_done();
            finished(false, utf8(CANNOT_WRITE));
            return;
        }
        // Only the raw pointer goes to the transport as sink. The shared_ptr captured in the
        // handler keeps the file open until that handler has run.
        send(CloudRequest::download(request_path, max_bytes, std::move(progress), file.get()),
             [this, token, file, on_success = std::move(on_success),
              finished = std::move(finished)](const CloudReply& reply) {
                 // Freed first, so that the slot is released on every outcome.
                 download_done();
                 // A file of the account signed out meanwhile is not handed on.
                 const bool success = reply.status == 200 && reply.sink_complete &&
                                      m_settings.cloud_token == token && file->flush();
                 if (!success) {
                     // A sink download keeps an error body in reply.body, so the server's detail
                     // can become the error text.
                     finished(false, error_text_of(reply.body, reply.network_error));
                     return; // the temporary file goes with its object
                 }
                 // Auto-remove is turned off after close so the file survives when the last
                 // shared_ptr copy goes; fileName() stays valid after close.
                 file->close();
                 file->setAutoRemove(false);
                 // Callers rely on this order: attachment_download_finished is emitted before the
                 // received signal.
                 finished(true, QString());
                 on_success(file->fileName());
             });
    });
}

// Downloads into memory, capped at MAX_FILE_BYTES, and hands the whole body to on_success.
void CloudTransfers::download(const QString& file_name, const QString& suffix,
                              const QString& failure,
                              std::function<void(const QByteArray&)> on_success,
                              ProgressHandler progress, std::function<void()> on_failure) {
    // Copied into both paths below: the optional error signal first, then the optional callback.
    auto fail = [this, failure, on_failure = std::move(on_failure)] {
        if (!failure.isEmpty())
            emit operation_error(failure);
        if (on_failure)
            on_failure();
    };
    const std::optional<QString> path = server_file_path(file_name);
    if (!path) {
        // A bad name fails on the next event-loop turn without taking a slot, so callers see it
        // after this call returns, like any network failure.
        QMetaObject::invokeMethod(this, fail, Qt::QueuedConnection);
        return;
    }
    const QString token = m_settings.cloud_token;
    // The suffix is appended after encoding and is not itself encoded. For example, "a/b.png" with
    // "/thumbnail" becomes "/v1/files/a/b.png/thumbnail".
    start_or_wait([this, token, request_path = *path + suffix, fail,
                   on_success = std::move(on_success), progress = std::move(progress)]() mutable {
        // Neither sent with another account's token nor applied to it.
        if (m_settings.cloud_token != token) {
            download_done();
            fail();
            return;
        }
        send(CloudRequest::download(request_path, MAX_FILE_BYTES, std::move(progress)),
             [this, token, fail, on_success = std::move(on_success)](const CloudReply& reply) {
                 download_done();
                 // A status of 0 (stall, oversize, refused address) and any non-200 answer both go
                 // to fail, as does a token change.
                 if (reply.status == 200 && m_settings.cloud_token == token)
                     on_success(reply.body);
                 else
                     fail();
             });
    });
}

void CloudTransfers::download_attachment(const QString& file_name, const QString& original_name,
                                         const QString& failure, bool for_copy) {
    const std::optional<QString> path = server_file_path(file_name);
    if (!path) {
        // Queued, so that attachment_download_finished arrives after the caller returns, as it
        // does for a real download.
        QMetaObject::invokeMethod(
            this,
            [this, failure, original_name] {
                emit operation_error(failure);
                emit attachment_download_finished(original_name, false);
            },
            Qt::QueuedConnection);
        return;
    }
    download_to_file(
        *path, MAX_FILE_BYTES,
        [this, file_name, original_name, for_copy](const QString& downloaded) {
            // for_copy only picks which signal carries the finished temporary file.
            if (for_copy)
                emit copy_attachment_received(downloaded, file_name, original_name);
            else
                emit save_attachment_received(downloaded, file_name, original_name);
        },
        [this, original_name](qint64 received, qint64 total) {
            emit attachment_download_progress(original_name, received, total);
        },
        [this, failure, original_name](bool success, const QString&) {
            if (!success)
                emit operation_error(failure);
            // Also when cut off: the progress card must not wait for ever.
            emit attachment_download_finished(original_name, success);
        });
}

void CloudTransfers::download_file(const QString& file_name, const QString& source_device,
                                   const QVariantMap& event) {
    // An empty failure text makes a failed download silent, with no error signal.
    download(file_name, QString(), QString(),
             [this, file_name, source_device, event](const QByteArray& data) {
                 emit file_received(data, file_name, source_device, event);
             });
}

void CloudTransfers::download_thumbnail(const QString& file_name, const QString& source_device,
                                        const QVariantMap& event) {
    download(file_name, QStringLiteral("/thumbnail"), QString(),
             [this, file_name, source_device, event](const QByteArray& data) {
                 emit thumbnail_received(data, file_name, source_device, event);
             });
}

void CloudTransfers::download_original_for_copy(const QString& file_name) {
    // This is the only download that passes on_failure, so a failed copy is reported both as text
    // and as copy_file_failed.
    download(
        file_name, QString(), utf8(ORIGINAL_FOR_COPY_FAILED),
        [this, file_name](const QByteArray& data) { emit copy_file_received(data, file_name); }, {},
        [this, file_name] { emit copy_file_failed(file_name); });
}

void CloudTransfers::download_original_for_save(const QString& file_name) {
    // A failure emits only operation_error; no per-file failure signal exists here.
    download(
        file_name, QString(), utf8(ORIGINAL_FOR_SAVE_FAILED),
        [this, file_name](const QByteArray& data) { emit save_file_received(data, file_name); });
}

void CloudTransfers::download_attachment_for_save(const QString& file_name,
                                                  const QString& original_name) {
    // false selects save_attachment_received as the signal for the finished file.
    download_attachment(file_name, original_name, utf8(ATTACHMENT_FOR_SAVE_FAILED), false);
}

void CloudTransfers::download_attachment_for_copy(const QString& file_name,
                                                  const QString& original_name) {
    // true selects copy_attachment_received as the signal for the finished file.
    download_attachment(file_name, original_name, utf8(ATTACHMENT_FOR_COPY_FAILED), true);
}

void CloudTransfers::download_original_for_multi_copy(const QString& file_name) {
    // Each file of a multi-copy is fetched on its own, queued behind the parallel limit. A failure
    // emits only the error text.
    download(file_name, QString(), utf8(MULTI_COPY_FAILED),
             [this, file_name](const QByteArray& data) {
                 emit multi_copy_file_received(data, file_name);
             });
}

} // namespace quillora
