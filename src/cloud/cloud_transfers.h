#pragma once

#include "cloud/cloud_transport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <functional>

namespace quillora {

class Settings;

// Files from the cloud: pictures of other devices and their previews,
// originals to copy or save, attachments and the history export. At most
// MAX_PARALLEL_DOWNLOADS run at a time; the others wait in order.
class CloudTransfers : public QObject {
    Q_OBJECT
public:
    // Downloads that run at once; a selection of many files waits its turn
    // instead of holding them all open.
    static constexpr int MAX_PARALLEL_DOWNLOADS = 4;

    CloudTransfers(Settings& settings, CloudTransport& transport, QObject* parent = nullptr);

    // GET /v1/files/<server file name>. The server name may hold
    // "/"-separated folder parts; each part is sent percent-encoded.
    // A picture another device copied: file_received.
    void download_file(const QString& file_name, const QString& source_device,
                       const QVariantMap& event);
    void download_thumbnail(const QString& file_name, const QString& source_device,
                            const QVariantMap& event);
    void download_original_for_copy(const QString& file_name);
    void download_original_for_save(const QString& file_name);
    void download_attachment_for_save(const QString& file_name, const QString& original_name);
    void download_attachment_for_copy(const QString& file_name, const QString& original_name);
    void download_original_for_multi_copy(const QString& file_name);
    void download_export();

signals:
    void file_received(const QByteArray& data, const QString& file_name,
                       const QString& source_device, const QVariantMap& event);
    void thumbnail_received(const QByteArray& data, const QString& file_name,
                            const QString& source_device, const QVariantMap& event);
    void copy_file_received(const QByteArray& data, const QString& file_name);
    // The original asked for by download_original_for_copy did not come; the
    // general error text goes through operation_error as well.
    void copy_file_failed(const QString& file_name);
    void save_file_received(const QByteArray& data, const QString& file_name);
    // Attachments arrive as a finished temporary file that the receiver
    // moves where it belongs.
    void save_attachment_received(const QString& downloaded_path, const QString& server_file_name,
                                  const QString& original_name);
    void copy_attachment_received(const QString& downloaded_path, const QString& server_file_name,
                                  const QString& original_name);
    void multi_copy_file_received(const QByteArray& data, const QString& file_name);
    void attachment_download_progress(const QString& original_name, qint64 bytes_received,
                                      qint64 bytes_total);
    // An attachment download ended, also when it was cut off.
    void attachment_download_finished(const QString& original_name, bool success);
    // The history export, downloaded to a temporary file.
    void export_ready(const QString& downloaded_path);
    void operation_error(const QString& message);

private:
    QNetworkReply* send(CloudRequest request, CloudTransport::Handler handler);
    // GET of a server file (`suffix` appended to its path). `failure` empty:
    // the download fails silently. `on_failure` runs after any failure.
    void download(const QString& file_name, const QString& suffix, const QString& failure,
                  std::function<void(const QByteArray&)> on_success, ProgressHandler progress = {},
                  std::function<void()> on_failure = {});
    void start_or_wait(std::function<void()> start);
    void download_done();
    // A GET written to a temporary file as it arrives. `finished` comes
    // first, with the outcome; `on_success` then gets the finished file.
    void download_to_file(const QString& request_path, qint64 max_bytes,
                          std::function<void(const QString&)> on_success, ProgressHandler progress,
                          std::function<void(bool, const QString&)> finished);
    void download_attachment(const QString& file_name, const QString& original_name,
                             const QString& failure, bool for_copy);

    Settings& m_settings;
    CloudTransport& m_transport;
    int m_running_downloads = 0;
    std::deque<std::function<void()>> m_waiting_downloads;
};

} // namespace quillora
