#pragma once

#include "cloud/cloud_transport.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>

namespace quillora {

class CloudAccount;
class Settings;

// The account's history on the server: its pages, favourites and deletions.
class CloudHistoryRequests : public QObject {
    Q_OBJECT
public:
    // The first pages: as many texts and files as fill the first screens,
    // fewer pictures, whose thumbnails are downloaded one by one.
    static constexpr int FIRST_TEXT_PAGE = 20;
    static constexpr int FIRST_IMAGE_PAGE = 6;
    static constexpr int FIRST_ATTACHMENT_PAGE = 20;

    CloudHistoryRequests(Settings& settings, CloudTransport& transport, CloudAccount& account,
                         QObject* parent = nullptr);

    // The first pages of every kind: after every socket connection and on
    // the user's refresh.
    void fetch_history();
    // GET /v1/clips for one server kind ("text", "file", "attachment"):
    // history_received with the decrypted events on success, and always
    // history_page_finished (received −1 on failure).
    void fetch_history_page(const QString& server_kind, int offset, int limit);
    // PATCH /v1/clips/<id>/favorite; the hotkey goes as null when not given.
    void set_favorite(const QString& clip_id, bool favorite,
                      const std::optional<QString>& hotkey = std::nullopt);
    // DELETE /v1/clips/<id>, then a new account status whatever the answer.
    void delete_clip(const QString& clip_id);
    // DELETE /v1/clips?kind=…; `kind` is "all", "text", "image" or "attachment".
    void delete_clips(const QString& kind);

signals:
    void history_received(const QVariantList& events);
    void history_page_finished(const QString& server_kind, int offset, int limit,
                               int received_count);
    void favorite_result(const QString& clip_id, bool favorite, bool success,
                         const QString& message);
    void operation_error(const QString& message);

private:
    QNetworkReply* send(CloudRequest request, CloudTransport::Handler handler);
    bool signed_in() const;

    Settings& m_settings;
    CloudTransport& m_transport;
    CloudAccount& m_account;
};

} // namespace quillora
