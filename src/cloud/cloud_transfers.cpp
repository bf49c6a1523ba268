// Files from the cloud: pictures, their previews, attachments and the export.

#include "cloud/cloud_sync.h"
#include "config/settings.h"

namespace quillora {

namespace {

// The history export is the one large reply held in memory whole.
constexpr qint64 MAX_EXPORT_BYTES = 1024LL * 1024 * 1024;
// Attachments are limited to 100 MiB on upload; images are far smaller.
constexpr qint64 MAX_FILE_BYTES = 100LL * 1024 * 1024;

const char* const SIGN_IN_REQUIRED = "Сначала войдите в аккаунт";
const char* const ORIGINAL_FOR_COPY_FAILED = "Не удалось загрузить оригинал изображения";
const char* const ORIGINAL_FOR_SAVE_FAILED = "Не удалось скачать изображение";
const char* const ATTACHMENT_FOR_SAVE_FAILED = "Не удалось скачать файл";
const char* const ATTACHMENT_FOR_COPY_FAILED = "Не удалось загрузить файл для копирования";
const char* const MULTI_COPY_FAILED = "Не удалось загрузить одно из изображений";

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

void CloudSync::download_export() {
    if (!_signed_in()) {
        emit operation_error(utf8(SIGN_IN_REQUIRED));
        return;
    }
    _send(CloudRequest::download(QStringLiteral("/v1/account/export"), MAX_EXPORT_BYTES),
          [this](const Reply& reply) {
              if (reply.status == 200)
                  emit export_ready(reply.body);
              else
                  emit operation_error(utf8("Не удалось скачать историю: ") +
                                       error_text_of(reply.body, reply.network_error));
          });
}

void CloudSync::_download(const QString& file_name, const QString& suffix, const QString& failure,
                          std::function<void(const QByteArray&)> on_success,
                          ProgressHandler progress) {
    const std::optional<QString> path = server_file_path(file_name);
    if (!path) {
        if (!failure.isEmpty())
            QMetaObject::invokeMethod(
                this, [this, failure] { emit operation_error(failure); }, Qt::QueuedConnection);
        return;
    }
    _send(CloudRequest::download(*path + suffix, MAX_FILE_BYTES, std::move(progress)),
          [this, failure, on_success = std::move(on_success)](const Reply& reply) {
              if (reply.status == 200)
                  on_success(reply.body);
              else if (!failure.isEmpty())
                  emit operation_error(failure);
          });
}

void CloudSync::_download_file(const QString& file_name, const QString& source_device,
                               const QVariantMap& event) {
    _download(file_name, QString(), QString(),
              [this, file_name, source_device, event](const QByteArray& data) {
                  emit file_received(data, file_name, source_device, event);
              });
}

void CloudSync::download_thumbnail(const QString& file_name, const QString& source_device,
                                   const QVariantMap& event) {
    _download(file_name, QStringLiteral("/thumbnail"), QString(),
              [this, file_name, source_device, event](const QByteArray& data) {
                  emit thumbnail_received(data, file_name, source_device, event);
              });
}

void CloudSync::download_original_for_copy(const QString& file_name) {
    _download(
        file_name, QString(), utf8(ORIGINAL_FOR_COPY_FAILED),
        [this, file_name](const QByteArray& data) { emit copy_file_received(data, file_name); });
}

void CloudSync::download_original_for_save(const QString& file_name) {
    _download(
        file_name, QString(), utf8(ORIGINAL_FOR_SAVE_FAILED),
        [this, file_name](const QByteArray& data) { emit save_file_received(data, file_name); });
}

void CloudSync::download_attachment_for_save(const QString& file_name,
                                             const QString& original_name) {
    _download(
        file_name, QString(), utf8(ATTACHMENT_FOR_SAVE_FAILED),
        [this, file_name, original_name](const QByteArray& data) {
            emit save_attachment_received(data, file_name, original_name);
        },
        [this, original_name](qint64 received, qint64 total) {
            emit attachment_download_progress(original_name, received, total);
        });
}

void CloudSync::download_attachment_for_copy(const QString& file_name,
                                             const QString& original_name) {
    _download(
        file_name, QString(), utf8(ATTACHMENT_FOR_COPY_FAILED),
        [this, file_name, original_name](const QByteArray& data) {
            emit copy_attachment_received(data, file_name, original_name);
        },
        [this, original_name](qint64 received, qint64 total) {
            emit attachment_download_progress(original_name, received, total);
        });
}

void CloudSync::download_original_for_multi_copy(const QString& file_name) {
    _download(file_name, QString(), utf8(MULTI_COPY_FAILED),
              [this, file_name](const QByteArray& data) {
                  emit multi_copy_file_received(data, file_name);
              });
}

} // namespace quillora
