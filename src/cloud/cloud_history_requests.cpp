// History pages, favourites and deletions on the server.

#include "cloud/cloud_history_requests.h"

#include "cloud/cloud_account.h"
#include "cloud/cloud_messages.h"
#include "cloud/cloud_replies.h"
#include "config/settings.h"

#include <QUrl>

namespace quillora {

namespace {

// A path with a query; values are percent-encoded, and an empty value keeps
// its "=" (the server reads "kind=" as every kind).
QString query_path(const QString& path, const QList<QPair<QString, QString>>& items) {
    // Only the values are percent-encoded, so names must already be URL-safe; for example kind
    // "text", offset 20 and limit 24 give "/v1/clips?kind=text&offset=20&limit=24".
    QStringList pairs;
    for (const auto& [name, value] : items)
        pairs.append(name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return path + QLatin1Char('?') + pairs.join(QLatin1Char('&'));
}

} // namespace

CloudHistoryRequests::CloudHistoryRequests(Settings& settings, CloudTransport& transport,
                                           CloudAccount& account, QObject* parent)
    : QObject(parent), m_settings(settings), m_transport(transport), m_account(account) {}

QNetworkReply* CloudHistoryRequests::send(CloudRequest request, CloudTransport::Handler handler) {
    return m_transport.send(std::move(request), std::move(handler));
}

bool CloudHistoryRequests::signed_in() const {
    return m_account.signed_in();
}

void CloudHistoryRequests::fetch_history() {
    if (!signed_in())
        return;
    // The three first pages go out together, each at offset 0. Their replies may come back in any
    // order, and each one reports its own history_page_finished.
    fetch_history_page(QStringLiteral("text"), 0, FIRST_TEXT_PAGE);
    fetch_history_page(QStringLiteral("file"), 0, FIRST_IMAGE_PAGE);
    fetch_history_page(QStringLiteral("attachment"), 0, FIRST_ATTACHMENT_PAGE);
}

void CloudHistoryRequests::fetch_history_page(const QString& server_kind, int offset, int limit) {
    if (!signed_in())
        return;
    const QString path = query_path(QStringLiteral("/v1/clips"),
                                    {{QStringLiteral("kind"), server_kind},
                                     {QStringLiteral("offset"), QString::number(offset)},
                                     {QStringLiteral("limit"), QString::number(limit)}});
    // The token is captured so the reply can tell whether the same account is still signed in when
    // it arrives.
    const QString token = m_settings.cloud_token;
    send(CloudRequest::get(path),
         [this, token, server_kind, offset, limit](const CloudReply& reply) {
             // A page of another account (signed out or switched meanwhile) is
             // neither merged nor counted: the paging of the account now signed in
             // has started over and has no such request.
             if (m_settings.cloud_token != token)
                 return;
             // received stays -1 when the status is not 200 or the body cannot be read as a page.
             // Listeners can then tell a failed request apart from an empty page, which reports 0.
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

void CloudHistoryRequests::set_favorite(const QString& clip_id, bool favorite,
                                        const std::optional<QString>& hotkey) {
    // An id that gives no path segment returns with no signal at all, so no favourite_result
    // follows for it.
    const std::optional<QString> segment = path_segment(clip_id);
    if (!segment)
        return;
    // When not signed in, the failure is reported both as an operation error and as a failed
    // favourite_result, so a caller waiting on this clip's answer still receives one.
    if (!signed_in()) {
        const QString message = cloud_messages::utf8(cloud_messages::SIGN_IN_REQUIRED);
        emit operation_error(message);
        emit favorite_result(clip_id, favorite, false, message);
        return;
    }
    const JsonValue body = JsonValue::object({
        {QStringLiteral("favorite"), favorite},
        {QStringLiteral("hotkey"), hotkey ? JsonValue(*hotkey) : JsonValue()},
    });
    send(CloudRequest::json(
             "PATCH", QStringLiteral("/v1/clips/") + *segment + QStringLiteral("/favorite"), body),
         [this, clip_id, favorite](const CloudReply& reply) {
             // Only status 200 counts as success. Any other status, including other 2xx codes, is
             // a failure that carries the body's or the network's error text.
             const bool success = reply.status == 200;
             QString message;
             if (!success) {
                 message = error_text_of(reply.body, reply.network_error);
                 emit operation_error(message);
             }
             emit favorite_result(clip_id, favorite, success, message);
         });
}

void CloudHistoryRequests::delete_clip(const QString& clip_id) {
    const std::optional<QString> segment = path_segment(clip_id);
    // Unlike set_favorite, a missing sign-in or an unusable id returns silently here.
    if (!signed_in() || !segment)
        return;
    // The reply is ignored: whether the deletion worked or not, the account status is fetched
    // again because its counts may have changed.
    send(CloudRequest::remove(QStringLiteral("/v1/clips/") + *segment),
         [this](const CloudReply&) { m_account.fetch_limits(); });
}

void CloudHistoryRequests::delete_clips(const QString& kind) {
    static const QStringList known = {QStringLiteral("all"), QStringLiteral("text"),
                                      QStringLiteral("image"), QStringLiteral("attachment")};
    // Any kind outside the four known ones is dropped without a request.
    if (!signed_in() || !known.contains(kind))
        return;
    // Local kinds are mapped to server kinds. "all" becomes an empty value, sent as "kind=", and
    // "image" becomes "file"; "text" and "attachment" are passed through unchanged.
    QString server_kind = kind;
    if (kind == QLatin1String("all"))
        server_kind.clear();
    else if (kind == QLatin1String("image"))
        server_kind = QStringLiteral("file");
    // As with a single deletion, the account status is refreshed whatever the answer.
    send(CloudRequest::remove(
             query_path(QStringLiteral("/v1/clips"), {{QStringLiteral("kind"), server_kind}})),
         [this](const CloudReply&) { m_account.fetch_limits(); });
}

} // namespace quillora
