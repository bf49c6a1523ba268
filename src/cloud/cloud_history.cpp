// History pages, favourites and deletions on the server.

#include "cloud/cloud_replies.h"
#include "cloud/cloud_sync.h"
#include "config/settings.h"

#include <QUrl>

namespace quillora {

namespace {

// The first pages: as many texts and files as fill the first screens, fewer
// pictures, whose thumbnails are downloaded one by one.
constexpr int FIRST_TEXT_PAGE = 20;
constexpr int FIRST_IMAGE_PAGE = 6;
constexpr int FIRST_ATTACHMENT_PAGE = 20;

// A path with a query; values are percent-encoded, and an empty value keeps
// its "=" (the server reads "kind=" as every kind).
QString query_path(const QString& path, const QList<QPair<QString, QString>>& items) {
    QStringList pairs;
    for (const auto& [name, value] : items)
        pairs.append(name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return path + QLatin1Char('?') + pairs.join(QLatin1Char('&'));
}

} // namespace

void CloudSync::fetch_history() {
    if (!_signed_in())
        return;
    fetch_history_page(QStringLiteral("text"), 0, FIRST_TEXT_PAGE);
    fetch_history_page(QStringLiteral("file"), 0, FIRST_IMAGE_PAGE);
    fetch_history_page(QStringLiteral("attachment"), 0, FIRST_ATTACHMENT_PAGE);
}

void CloudSync::fetch_history_page(const QString& server_kind, int offset, int limit) {
    if (!_signed_in())
        return;
    const QString path = query_path(QStringLiteral("/v1/clips"),
                                    {{QStringLiteral("kind"), server_kind},
                                     {QStringLiteral("offset"), QString::number(offset)},
                                     {QStringLiteral("limit"), QString::number(limit)}});
    const QString token = m_settings.cloud_token;
    _send(CloudRequest::get(path), [this, token, server_kind, offset, limit](const Reply& reply) {
        // A page of another account (signed out or switched meanwhile) is
        // neither merged nor counted: the paging of the account now signed in
        // has started over and has no such request.
        if (m_settings.cloud_token != token)
            return;
        int received = -1;
        const std::optional<HistoryPage> page =
            reply.status == 200 ? read_history_page(reply.body, token) : std::nullopt;
        if (page) {
            received = page->received;
            emit history_received(page->events);
        }
        emit history_page_finished(server_kind, offset, limit, received);
    });
}

void CloudSync::set_favorite(const QString& clip_id, bool favorite,
                             const std::optional<QString>& hotkey) {
    const std::optional<QString> segment = path_segment(clip_id);
    if (!segment)
        return;
    if (!_signed_in()) {
        const QString message = QString::fromUtf8("Сначала войдите в аккаунт");
        emit operation_error(message);
        emit favorite_result(clip_id, favorite, false, message);
        return;
    }
    const JsonValue body = JsonValue::object({
        {QStringLiteral("favorite"), favorite},
        {QStringLiteral("hotkey"), hotkey ? JsonValue(*hotkey) : JsonValue()},
    });
    _send(CloudRequest::json(
              "PATCH", QStringLiteral("/v1/clips/") + *segment + QStringLiteral("/favorite"), body),
          [this, clip_id, favorite](const Reply& reply) {
              const bool success = reply.status == 200;
              QString message;
              if (!success) {
                  message = error_text_of(reply.body, reply.network_error);
                  emit operation_error(message);
              }
              emit favorite_result(clip_id, favorite, success, message);
          });
}

void CloudSync::delete_clip(const QString& clip_id) {
    const std::optional<QString> segment = path_segment(clip_id);
    if (!_signed_in() || !segment)
        return;
    _send(CloudRequest::remove(QStringLiteral("/v1/clips/") + *segment),
          [this](const Reply&) { fetch_limits(); });
}

void CloudSync::delete_clips(const QString& kind) {
    static const QStringList known = {QStringLiteral("all"), QStringLiteral("text"),
                                      QStringLiteral("image"), QStringLiteral("attachment")};
    if (!_signed_in() || !known.contains(kind))
        return;
    QString server_kind = kind;
    if (kind == QLatin1String("all"))
        server_kind.clear();
    else if (kind == QLatin1String("image"))
        server_kind = QStringLiteral("file");
    _send(CloudRequest::remove(
              query_path(QStringLiteral("/v1/clips"), {{QStringLiteral("kind"), server_kind}})),
          [this](const Reply&) { fetch_limits(); });
}

} // namespace quillora
