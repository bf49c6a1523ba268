/*
 * Merges the server's clips into the local history store and keeps, per local kind ("text",
 * "image", "attachment"), the state of paging further back through the server's history.
 * CloudSync's signals, wired by connect_cloud_signals, bring history pages, live clips, deletions
 * and favourite answers; user actions here (delete, clear, favourite) change the store and go on
 * to CloudSync. The paging counts, pending requests, deleted ids and favourites in flight all
 * belong to one token, and follow_account resets them when the token changes, which is why most
 * entry points call it first. Favourite changes are sent one at a time per clip, with the latest
 * change and any deletion queued behind the answer.
 */
#include "cloud/cloud_history_merge.h"

#include "cloud/cloud_history_requests.h"
#include "cloud/cloud_sync.h"
#include "cloud/cloud_transport.h"
#include "config/settings.h"
#include "history/text_classifier.h"

#include <QDateTime>
#include <QImage>
#include <QJsonValue>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

namespace quillora {

namespace {

// Shown as the source of a clip whose event carries no device name.
const char* const UNKNOWN_DEVICE = "Неизвестное устройство";
// update_cloud_status compares the status text with this exactly; only that text resets the paging
// and the limits.
const char* const LOCAL_MODE = "Локальный режим";

// Reads the value through json_text on its JSON form rather than demanding a string; used for ids
// and for the kind of a deletion event.
QString text_of(const QVariantMap& event, const char* key) {
    return json_text(QJsonValue::fromVariant(event.value(QLatin1String(key))));
}

// Only a value that is already a string counts: a number or null under the key gives an empty
// string, not a conversion.
QString string_of(const QVariantMap& event, const char* key) {
    const QVariant value = event.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// A missing key gives an invalid QVariant, whose toBool is false.
bool flag_of(const QVariantMap& event, const char* key) {
    return event.value(QLatin1String(key)).toBool();
}

QString source_of(const QVariantMap& event) {
    const QString name = string_of(event, "source_device_name");
    return name.isEmpty() ? QString::fromUtf8(UNKNOWN_DEVICE) : name;
}

// Events with no category, or an empty one, fall into "other".
QString category_of(const QVariantMap& event) {
    const QString category = string_of(event, "category");
    return category.isEmpty() ? QStringLiteral("other") : category;
}

double created_of(const QVariantMap& event) {
    return server_created_timestamp(
        QJsonValue::fromVariant(event.value(QLatin1String("created_at"))));
}

// Milliseconds to fractional seconds, e.g. 1500 ms gives 1.5; favourite times are stamped with
// this.
double now_seconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The first pages that fetch_history asks for.
QHash<QString, int> first_page_counts() {
    // The keys are local kind names, "image" rather than the server's "file"; every per-kind hash
    // here uses them.
    return {{QStringLiteral("text"), CloudHistoryRequests::FIRST_TEXT_PAGE},
            {QStringLiteral("image"), CloudHistoryRequests::FIRST_IMAGE_PAGE},
            {QStringLiteral("attachment"), CloudHistoryRequests::FIRST_ATTACHMENT_PAGE}};
}

} // namespace

// Sets the same start state as follow_account, since follow_account changes nothing when the token
// already equals m_paging_account.
CloudHistoryMerge::CloudHistoryMerge(HistoryStore& store, const Settings& settings,
                                     CloudSync& cloud, QObject* parent)
    : QObject(parent), m_store(store), m_settings(settings), m_cloud(cloud) {
    m_requested_counts = first_page_counts();
    for (const QString& kind : m_requested_counts.keys())
        m_cloud_has_more.insert(kind, true);
    follow_account();
}

// The constructor does not call this; until it runs, no reply or socket event of CloudSync reaches
// this object.
void CloudHistoryMerge::connect_cloud_signals() {
    CloudSync* cloud = &m_cloud;
    connect(cloud, &CloudSync::limits_received, this, &CloudHistoryMerge::apply_cloud_limits);
    connect(cloud, &CloudSync::status_changed, this, &CloudHistoryMerge::update_cloud_status);
    connect(cloud, &CloudSync::history_received, this, &CloudHistoryMerge::merge_cloud_history);
    connect(cloud, &CloudSync::history_page_finished, this,
            &CloudHistoryMerge::on_history_page_finished);
    connect(cloud, &CloudSync::text_received, this, &CloudHistoryMerge::receive_shared_text);
    connect(cloud, &CloudSync::file_received, this, &CloudHistoryMerge::receive_shared_file);
    connect(cloud, &CloudSync::thumbnail_received, this, &CloudHistoryMerge::receive_thumbnail);
    connect(cloud, &CloudSync::attachment_received, this,
            &CloudHistoryMerge::receive_attachment_event);
    connect(cloud, &CloudSync::clip_deleted, this, &CloudHistoryMerge::on_cloud_clip_deleted);
    connect(cloud, &CloudSync::clips_deleted, this, &CloudHistoryMerge::on_cloud_clips_deleted);
    connect(cloud, &CloudSync::favorite_result, this, &CloudHistoryMerge::on_favorite_result);
    connect(cloud, &CloudSync::favorite_updated, this, &CloudHistoryMerge::on_favorite_updated);
    connect(cloud, &CloudSync::text_sent, this, &CloudHistoryMerge::on_text_sent);
    connect(cloud, &CloudSync::file_sent, this, &CloudHistoryMerge::on_file_sent);
}

void CloudHistoryMerge::follow_account() {
    // By the token: requests of an older one are dropped unanswered, so even a
    // new sign-in to the same account starts over.
    const QString& account = m_settings.cloud_token;
    if (account == m_paging_account)
        return;
    // Everything below is state of the previous token.
    m_paging_account = account;
    m_requested_counts = first_page_counts();
    for (const QString& kind : m_requested_counts.keys())
        m_cloud_has_more.insert(kind, true);
    // An answer for the old token never arrives, because fetch_history_page returns before
    // emitting when the token has changed; a leftover mark here would block that kind for good.
    m_cloud_page_requests.clear();
    m_first_page_answered.clear();
    m_asked_at.clear();
    // Ids deleted and favourites in flight under the old account mean nothing for the new one.
    m_deleted_ids.clear();
    m_favorites_in_flight.clear();
}

// Constructs an object from the store at most once per event-loop turn; a second call in the same
// turn finds it set, and the zero-delay single shot destroys it once control is back in the loop.
void CloudHistoryMerge::save_on_next_turn() {
    if (m_pending_save)
        return;
    m_pending_save.emplace(m_store);
    QTimer::singleShot(0, this, [this] { m_pending_save.reset(); });
}

// At most one favourite request per clip is on its way; later changes overwrite `next`, so after
// true, false, true while the first is pending, only true is sent next.
void CloudHistoryMerge::send_favorite(const QString& clip_id, bool favorite,
                                      const std::optional<QString>& hotkey) {
    if (const auto it = m_favorites_in_flight.find(clip_id); it != m_favorites_in_flight.end()) {
        it->next = std::make_pair(favorite, hotkey);
        return;
    }
    // Marked in flight before the call, because set_favorite emits favorite_result at once when
    // signed out, and on_favorite_result takes this entry.
    m_favorites_in_flight.insert(clip_id, {});
    m_cloud.set_favorite(clip_id, favorite, hotkey);
}

// --- Account status.

void CloudHistoryMerge::apply_cloud_limits(const QVariantMap& limits) {
    // An empty object here means no limits are known, and set_favorite then sends nothing to the
    // server.
    m_cloud_limits = QJsonObject::fromVariantMap(limits);
    // The returned flag, whether any category changed, goes out with the limits.
    const bool recategorised = m_store.reclassify_texts(classify_text);
    emit limits_applied(limits, recategorised);
}

void CloudHistoryMerge::update_cloud_status(const QString& text) {
    // The window's status line shows every state of the account.
    emit status_message(text, 0);
    if (text != QString::fromUtf8(LOCAL_MODE))
        return;
    // Entering local mode picks up the token change, so paging starts over on the next sign-in.
    follow_account();
    m_cloud_limits = QJsonObject();
    emit local_mode_entered();
}

// Asks for the first pages again from offset 0, whatever has been paged so far; further pages
// still come through prefetch_nearby_cloud_page.
void CloudHistoryMerge::refresh_from_cloud() {
    m_cloud.fetch_history();
    m_cloud.fetch_limits();
    emit refresh_requested();
}

// --- Clips from the cloud.

ClipItemPtr CloudHistoryMerge::entry_with_server_id(const QString& server_id) const {
    // An empty id would match every entry not yet on the server, so it matches none; otherwise the
    // first store entry with that id wins, found by a linear scan.
    if (server_id.isEmpty())
        return nullptr;
    for (const ClipItemPtr& item : m_store.items())
        if (item->server_id == server_id)
            return item;
    return nullptr;
}

void CloudHistoryMerge::add_cloud_text(const QString& text, const QString& source,
                                       const QVariantMap& event, const QString& category,
                                       bool by_time) {
    // Merged pages pass by_time true to place the clip by its time; live texts use the default.
    m_store.add_text(text, {.source_device = source,
                            .server_id = text_of(event, "id"),
                            .category = category,
                            .favorite = flag_of(event, "is_favorite"),
                            .favorite_hotkey = string_of(event, "favorite_hotkey"),
                            .rich_html = string_of(event, "html"),
                            .created = created_of(event),
                            .by_time = by_time});
}

// The name falls back from original_name to file_name to a fixed word.
void CloudHistoryMerge::add_cloud_attachment(const QVariantMap& event, bool by_time) {
    QString name = string_of(event, "original_name");
    if (name.isEmpty())
        name = string_of(event, "file_name");
    if (name.isEmpty())
        name = QStringLiteral("Файл");
    const double created = created_of(event);
    const bool favorite = flag_of(event, "is_favorite");
    m_store.add_attachment(name,
                           {.size_bytes = event.value(QStringLiteral("size_bytes")).toLongLong(),
                            .source_device = source_of(event),
                            .server_id = text_of(event, "id"),
                            .remote_file_name = string_of(event, "file_name"),
                            .created = created,
                            .favorite = favorite,
                            .favorite_created = favorite ? created : 0,
                            .by_time = by_time});
}

bool CloudHistoryMerge::deleted_here(const QVariantMap& event) const {
    // The empty check spares reading the id for every event while nothing was deleted here.
    return !m_deleted_ids.isEmpty() && m_deleted_ids.contains(text_of(event, "id"));
}

// The server says not favourite but the local entry with that id is: the local flag is sent back
// up rather than dropped.
void CloudHistoryMerge::restore_server_favorite(const QVariantMap& event) {
    const QString id = text_of(event, "id");
    if (id.isEmpty() || flag_of(event, "is_favorite"))
        return;
    const ClipItemPtr stored = entry_with_server_id(id);
    if (stored && stored->is_favorite)
        send_favorite(id, true);
}

// A text sent from this device got its id: the first text entry with the same digest of the
// trimmed text and no id yet takes it.
void CloudHistoryMerge::on_text_sent(const QString& text, const QVariantMap& event) {
    const QString id = text_of(event, "id");
    if (id.isEmpty())
        return;
    const QString digest = text_digest(text.trimmed());
    // Copied again since it was deleted, the text lives on in the new entry.
    const bool deleted = m_deleted_unsent_texts.remove(digest);
    for (const ClipItemPtr& item : m_store.items()) {
        // Entries already linked to a server id, and non-text entries, are not candidates.
        if (!item->is_text() || item->digest != digest || !item->server_id.isEmpty())
            continue;
        // Everything the entry has stays; only the id is new.
        m_store.add_text(item->content, {.source_device = item->source_device,
                                         .server_id = id,
                                         .category = item->category,
                                         .favorite = item->is_favorite,
                                         .favorite_hotkey = item->favorite_hotkey,
                                         .rich_html = item->rich_html,
                                         .created = item->created});
        return;
    }
    // With no entry to link and no local deletion, the reply changes nothing.
    if (!deleted)
        return;
    // Recorded first so pages arriving later skip the clip, then removed on the server.
    m_deleted_ids.insert(id);
    delete_on_server(id);
    // A page that came in before this reply may have brought it back.
    if (m_store.remove_by_server_id(id))
        emit refresh_requested();
}

// Keeps the digest of a deleted text that has no server id yet, so on_text_sent can delete it on
// the server once its send is answered.
void CloudHistoryMerge::remember_unsent_deletion(const ClipItem& item) {
    // Only while there is an account a send could have gone to.
    if (!item.is_text() || !item.server_id.isEmpty() ||
        (m_settings.cloud_token.isEmpty() && m_settings.unread_token().isEmpty()))
        return;
    m_deleted_unsent_texts.insert(item.digest);
}

// An id already in the store means a page or socket event added the clip first; nothing is linked
// twice.
void CloudHistoryMerge::on_file_sent(const QString& path, const QVariantMap& event) {
    const QString id = text_of(event, "id");
    if (id.isEmpty() || entry_with_server_id(id))
        return;
    for (const ClipItemPtr& item : m_store.items()) {
        // An image entry matches by its content equalling the sent path.
        if (item->is_image() && item->server_id.isEmpty() && item->content == path) {
            m_store.link_to_cloud(item, id, string_of(event, "file_name"));
            return;
        }
    }
}

void CloudHistoryMerge::merge_cloud_history(const QVariantList& events) {
    follow_account();
    // Ids already in the store; the loop adds each new one too, so duplicates within the page are
    // merged once.
    QSet<QString> known;
    for (const ClipItemPtr& item : m_store.items())
        if (!item->server_id.isEmpty())
            known.insert(item->server_id);
    // Called before the loop so the store's additions fall within the one object that
    // save_on_next_turn holds.
    save_on_next_turn();
    // Newest first, each placed by its time: clips of the same time keep the
    // page's order, and the newest ones take the room there is.
    for (const QVariant& item : events) {
        const QVariantMap event = item.toMap();
        const QString id = text_of(event, "id");
        // Clips without an id, already present, or deleted here are skipped.
        if (id.isEmpty() || known.contains(id) || m_deleted_ids.contains(id))
            continue;
        known.insert(id);
        const QString kind = string_of(event, "kind");
        const QString file_name = string_of(event, "file_name");
        // Older than every entry of a full history, a clip would only be
        // trimmed again, and the pages after it are older still.
        if (!flag_of(event, "is_favorite") && !m_store.room_for(created_of(event))) {
            m_cloud_has_more[local_kind_of(kind)] = false;
            continue;
        }
        if (kind == QLatin1String("text")) {
            const QString text = string_of(event, "text");
            if (!text.isEmpty())
                add_cloud_text(text, source_of(event), event, classify_text(text), true);
        } else if (kind == QLatin1String("file")) {
            if (!file_name.isEmpty())
                m_cloud.download_thumbnail(file_name, source_of(event), event);
        } else if (kind == QLatin1String("attachment")) {
            if (!file_name.isEmpty()) {
                add_cloud_attachment(event, true);
                restore_server_favorite(event);
            }
        }
    }
    emit refresh_requested();
    // Merged favourites may carry hotkeys.
    emit favorite_hotkeys_changed();
}

void CloudHistoryMerge::receive_thumbnail(const QByteArray& data, const QString& file_name,
                                          const QString& source, const QVariantMap& event) {
    // Checked again, since the clip may have been deleted here while its thumbnail downloaded.
    if (deleted_here(event))
        return;
    m_store.add_image_bytes(data, {.source_device = source,
                                   .server_id = text_of(event, "id"),
                                   .remote_file_name = file_name,
                                   .thumbnail = true,
                                   .favorite = flag_of(event, "is_favorite"),
                                   .created = created_of(event),
                                   .file_name = string_of(event, "original_name"),
                                   .category = category_of(event),
                                   .by_time = true});
    emit refresh_requested();
}

void CloudHistoryMerge::receive_shared_text(const QString& text, const QString& source,
                                            const QVariantMap& event) {
    if (deleted_here(event))
        return;
    // Classified here as every text copied on this device is: the category
    // the clip carries may come from another rule (or none).
    const QString category = classify_text(text);
    add_cloud_text(text, source, event, category);
    // The last argument tells whether the classifier called the text code.
    emit live_text_added(text, string_of(event, "html"), category == QLatin1String("code"));
}

void CloudHistoryMerge::receive_shared_file(const QByteArray& data, const QString& file_name,
                                            const QString& source, const QVariantMap& event) {
    if (deleted_here(event))
        return;
    // Data that does not decode as an image adds nothing and emits nothing.
    const QImage image = QImage::fromData(data);
    if (image.isNull())
        return;
    // Unlike a thumbnail, a live picture is stored whole and without by_time.
    m_store.add_image_bytes(data, {.source_device = source,
                                   .server_id = text_of(event, "id"),
                                   .remote_file_name = file_name,
                                   .favorite = flag_of(event, "is_favorite"),
                                   .created = created_of(event),
                                   .file_name = string_of(event, "original_name"),
                                   .category = category_of(event)});
    emit live_image_added(image);
}

void CloudHistoryMerge::receive_attachment_event(const QVariantMap& event) {
    if (deleted_here(event))
        return;
    // Attachments need no download and go straight into the store.
    add_cloud_attachment(event);
    restore_server_favorite(event);
    emit live_attachment_added();
}

// --- Further pages.

QStringList CloudHistoryMerge::cloud_kinds_for_view(const QString& view) {
    // Returns local kind names; an unknown view gives an empty list, so no page is asked for it.
    static const QStringList all = {QStringLiteral("text"), QStringLiteral("image"),
                                    QStringLiteral("attachment")};
    if (view == QLatin1String("all") || view == QLatin1String("favorite"))
        return all;
    if (view == QLatin1String("code") || view == QLatin1String("text") ||
        view == QLatin1String("favorite_text"))
        return {QStringLiteral("text")};
    if (view == QLatin1String("image") || view == QLatin1String("favorite_image"))
        return {QStringLiteral("image")};
    if (view == QLatin1String("attachment"))
        return {QStringLiteral("attachment")};
    return {};
}

QString CloudHistoryMerge::local_kind_of(const QString& server_kind) {
    // The server calls pictures "file"; every other kind has the same name on both sides.
    return server_kind == QLatin1String("file") ? QStringLiteral("image") : server_kind;
}

QString CloudHistoryMerge::server_kind_of(const QString& local_kind) {
    return local_kind == QLatin1String("image") ? QStringLiteral("file") : local_kind;
}

// The view's name in the form cloud_kinds_for_view expects: favourite views with their content
// filter, the text view split into "code" and "text".
QString CloudHistoryMerge::view_name(const ViewFilter& filter) {
    switch (filter.kind) {
    case ViewKind::Favorite:
        switch (filter.favorite_view_filter) {
        case ContentFilter::All:
            return QStringLiteral("favorite");
        case ContentFilter::Text:
            return QStringLiteral("favorite_text");
        case ContentFilter::Image:
            return QStringLiteral("favorite_image");
        default:
            // Other favourite filters get "favorite_" plus their filter name, which
            // cloud_kinds_for_view does not list, so they fetch nothing.
            return QStringLiteral("favorite_") + content_filter_name(filter.favorite_view_filter);
        }
    case ViewKind::Text:
        return filter.content_type_filter == ContentFilter::Code ? QStringLiteral("code")
                                                                 : QStringLiteral("text");
    default:
        return view_kind_name(filter.kind);
    }
}

void CloudHistoryMerge::prefetch_nearby_cloud_page(const CloudViewPosition& at) {
    if (m_settings.cloud_token.isEmpty())
        return;
    // Searches and category filters show a subset whose server pages cannot be asked for by kind.
    if (!at.filter.search.trimmed().isEmpty() || !at.filter.category.isEmpty())
        return;
    switch (at.filter.content_type_filter) {
    case ContentFilter::All:
    case ContentFilter::Text:
    case ContentFilter::Image:
    case ContentFilter::Attachment:
    case ContentFilter::Screenshot:
    case ContentFilter::RegularImage:
        break;
    default:
        return;
    }
    follow_account();
    // Enough entries already match: with page 1 a page is asked for only while at most three
    // pages' worth match the filter.
    const qsizetype matching = qsizetype(matching_items(m_store.items(), at.filter).size());
    if (matching > qsizetype(at.page + 2) * PAGE_SIZE)
        return;
    const QString view = view_name(at.filter);
    // E.g. "text|3"; the same position does not ask twice for one kind.
    const QString position = view + QLatin1Char('|') + QString::number(at.page);
    for (const QString& kind : cloud_kinds_for_view(view)) {
        // A page is asked for as the user moves towards it, never because
        // another page arrived: once per kind and position, and only after
        // the first page has shown that there is more.
        if (!cloud_has_more(kind) || m_cloud_page_requests.contains(kind) ||
            !m_first_page_answered.contains(kind) || m_asked_at.value(kind) == position)
            continue;
        // The count is advanced before the reply, e.g. from 20 to 20 + PAGE_SIZE, with the page
        // asked at offset 20; on_history_page_finished corrects it by what came back.
        const int offset = m_requested_counts.value(kind, 0);
        m_asked_at.insert(kind, position);
        m_cloud_page_requests.insert(kind);
        m_requested_counts[kind] = offset + PAGE_SIZE;
        m_cloud.fetch_history_page(server_kind_of(kind), offset, PAGE_SIZE);
    }
}

// Forgetting the positions lets the current one ask again, for an explicit move onward.
void CloudHistoryMerge::page_onward(const CloudViewPosition& position) {
    m_asked_at.clear();
    prefetch_nearby_cloud_page(position);
}

void CloudHistoryMerge::on_history_page_finished(const QString& server_kind, int offset, int limit,
                                                 int received) {
    follow_account();
    const QString kind = local_kind_of(server_kind);
    m_cloud_page_requests.remove(kind);
    if (received < 0) {
        // Asked for again by a later refresh.
        m_requested_counts[kind] = std::min(m_requested_counts.value(kind, offset), offset);
        m_asked_at.remove(kind);
        return;
    }
    // Only an answered first page unlocks prefetching for the kind.
    if (offset == 0)
        m_first_page_answered.insert(kind);
    // Never lowered here: offset 20 with 12 received gives at least 32, and 12 under the limit
    // also ends the kind's paging.
    m_requested_counts[kind] = std::max(m_requested_counts.value(kind, 0), offset + received);
    if (received < limit)
        m_cloud_has_more[kind] = false;
    emit refresh_requested();
}

// --- Deleting.

void CloudHistoryMerge::delete_item(const ClipItemPtr& item) {
    if (!item)
        return;
    // A favourite is not deleted; the user is told to unmark it first.
    if (item->is_favorite) {
        emit status_message(
            QStringLiteral("Сначала уберите запись из избранного, затем удалите её"),
            FAVORITE_GUARD_MS);
        return;
    }
    // Remembered as deleted so pages do not bring it back, removed on the server or after its
    // favourite answer, and one place taken off the paging offset.
    if (!item->server_id.isEmpty()) {
        m_deleted_ids.insert(item->server_id);
        delete_on_server(item->server_id);
        lower_page_offsets({item});
    }
    remember_unsent_deletion(*item);
    // A text not on the server yet may still be queued for sending; it leaves the queue too.
    if (item->is_text() && item->server_id.isEmpty())
        m_cloud.drop_queued_texts({item->content});
    m_store.remove(item);
    emit refresh_requested();
    emit sound_requested(QStringLiteral("remove"));
}

// When a favourite answer is pending, on_favorite_result sends this deletion after it.
void CloudHistoryMerge::delete_on_server(const QString& clip_id) {
    // A favourite change still on its way would find the clip gone.
    if (const auto it = m_favorites_in_flight.find(clip_id); it != m_favorites_in_flight.end())
        it->delete_after = true;
    else
        m_cloud.delete_clip(clip_id);
}

// Each server clip gone shifts the older ones one place nearer, so the next offset of its kind
// drops by one, never below 0, e.g. 20 becomes 19.
void CloudHistoryMerge::lower_page_offsets(const std::vector<ClipItemPtr>& gone) {
    for (const ClipItemPtr& item : gone) {
        if (item->server_id.isEmpty())
            continue;
        const QString kind = item_kind_name(item->kind);
        // Kinds outside the three paged ones have no count to lower.
        if (!m_requested_counts.contains(kind))
            continue;
        m_requested_counts[kind] = std::max(0, m_requested_counts.value(kind) - 1);
        // The end of the list came nearer without the user moving.
        m_asked_at.remove(kind);
    }
}

void CloudHistoryMerge::on_cloud_clip_deleted(const QString& clip_id) {
    const ClipItemPtr item = entry_with_server_id(clip_id);
    // Only an entry actually removed lowers the offset; an unknown id changes nothing.
    if (item && m_store.remove_by_server_id(clip_id)) {
        lower_page_offsets({item});
        emit refresh_requested();
    }
}

void CloudHistoryMerge::on_cloud_clips_deleted(const QVariantMap& event) {
    QSet<QString> ids;
    for (const QVariant& id : event.value(QStringLiteral("ids")).toList()) {
        // Ids that read as empty are skipped.
        const QString text = json_text(QJsonValue::fromVariant(id));
        if (!text.isEmpty())
            ids.insert(text);
    }
    const QString server_kind = text_of(event, "kind");
    // No ids but a kind means the server cleared that kind, so its paging starts over from 0.
    if (ids.isEmpty() && !server_kind.isEmpty()) {
        // All of a kind: the server keeps its favourites only.
        if (const std::optional<ItemKind> kind = parse_server_kind(server_kind)) {
            m_requested_counts[item_kind_name(*kind)] = 0;
            m_asked_at.remove(item_kind_name(*kind));
        }
    } else {
        std::vector<ClipItemPtr> gone;
        for (const ClipItemPtr& item : m_store.items())
            if (!item->server_id.isEmpty() && ids.contains(item->server_id))
                gone.push_back(item);
        lower_page_offsets(gone);
    }
    // The store removes by the ids, or by the kind when the ids are empty; a refresh follows only
    // a change.
    if (m_store.remove_cloud_deleted(ids, server_kind))
        emit refresh_requested();
}

// --- Favourites.

void CloudHistoryMerge::apply_favorite(const ClipItemPtr& item, bool favorite) {
    // Applies a change the server confirmed, without the sound and status line of a user's change.
    m_store.set_favorite(item, favorite, now_seconds());
    emit favorite_hotkeys_changed();
    emit refresh_requested();
}

void CloudHistoryMerge::set_favorite(const ClipItemPtr& item, bool favorite) {
    // The store returns false when nothing changed, and then nothing else happens.
    if (!item || !m_store.set_favorite(item, favorite, now_seconds()))
        return;
    emit favorite_hotkeys_changed();
    emit refresh_requested();
    emit sound_requested(favorite ? QStringLiteral("success") : QStringLiteral("remove"));
    emit status_message(favorite ? QStringLiteral("Добавлено в избранное · защищено от автоочистки")
                                 : QStringLiteral("Удалено из избранного"),
                        FAVORITE_STATUS_MS);
    // Only a clip on the server is sent, and only while limits are known, which local mode clears.
    if (!item->server_id.isEmpty() && !m_cloud_limits.isEmpty())
        send_favorite(item->server_id, favorite);
}

void CloudHistoryMerge::on_favorite_result(const QString& clip_id, bool favorite, bool success,
                                           const QString&) {
    // QHash::take gives a default entry when the clip was not in flight, and then the result is
    // handled as a plain answer.
    const FavoriteInFlight answered = m_favorites_in_flight.take(clip_id);
    // A pending deletion outranks a queued favourite change; the clip is deleted and the answer
    // not applied.
    if (answered.delete_after) {
        m_cloud.delete_clip(clip_id);
        return;
    }
    // The user changed it again meanwhile: that goes now, and only its answer
    // is applied.
    if (answered.next) {
        send_favorite(clip_id, answered.next->first, answered.next->second);
        return;
    }
    // A failure keeps the flag the user set; the error has been shown.
    if (!success) {
        emit refresh_requested();
        return;
    }
    // An entry deleted meanwhile only refreshes the view.
    if (const ClipItemPtr item = entry_with_server_id(clip_id))
        apply_favorite(item, favorite);
    else
        emit refresh_requested();
}

void CloudHistoryMerge::on_favorite_updated(const QString& clip_id, bool favorite,
                                            const QString& hotkey) {
    // A change made on another device; a clip not stored here is ignored.
    const ClipItemPtr item = entry_with_server_id(clip_id);
    if (!item)
        return;
    {
        // Both changes happen while the defer_saves guard lives; it ends at the closing brace,
        // before the signals.
        const auto saving = m_store.defer_saves();
        m_store.set_favorite(item, favorite, now_seconds());
        // A hotkey is taken only with a favourite and only when it differs.
        if (favorite && item->favorite_hotkey != hotkey)
            m_store.set_favorite_hotkey(item, hotkey);
    }
    emit favorite_hotkeys_changed();
    emit refresh_requested();
}

void CloudHistoryMerge::send_favorite_hotkey(const ClipItemPtr& item) {
    // Sends the current hotkey for a synced favourite; anything else is not sent.
    if (item && item->is_favorite && !item->server_id.isEmpty())
        send_favorite(item->server_id, true, item->favorite_hotkey);
}

// --- Clearing.

namespace {

// What clearing a tab removes: every entry of the tab's kind (and text
// group), whatever the search shows; favourites stay in any case.
struct ClearScope {
    // Empty for a view without an item kind, and then every entry is in scope.
    std::optional<ItemKind> item_kind;
    bool code_only = false;
    // True only in the text view with the code or text filter: code keeps category "code" entries,
    // text keeps the others; another filter there takes every text.
    bool text_group = false;

    ClearScope(ViewKind kind, ContentFilter filter)
        : item_kind(item_kind_of(kind)), code_only(filter == ContentFilter::Code),
          text_group(kind == ViewKind::Text && (code_only || filter == ContentFilter::Text)) {}
    bool operator()(const ClipItem& e) const {
        if (!item_kind)
            return true;
        if (e.kind != *item_kind)
            return false;
        if (text_group)
            return (e.category == QLatin1String("code")) == code_only;
        return true;
    }
};

} // namespace

// Whether clearing would find any entry in scope, favourites included, which clear then skips.
bool CloudHistoryMerge::can_clear(ViewKind kind, ContentFilter content_filter) const {
    // Favourites are never cleared, so their tab has nothing to offer.
    if (kind == ViewKind::Favorite)
        return false;
    const ClearScope in_scope(kind, content_filter);
    const auto& items = m_store.items();
    return std::any_of(items.begin(), items.end(),
                       [&](const ClipItemPtr& e) { return in_scope(*e); });
}

void CloudHistoryMerge::clear(ViewKind kind, ContentFilter content_filter) {
    if (kind == ViewKind::Favorite)
        return;
    const ClearScope in_scope(kind, content_filter);
    const std::optional<ItemKind> item_kind = in_scope.item_kind;
    const bool text_group = in_scope.text_group;
    const bool code_only = in_scope.code_only;
    const auto& items = m_store.items();

    // Everything of the cleared kinds left the server but its favourites:
    // paging starts over, and what was deleted stays deleted.
    QStringList unsent_texts;
    // Synced entries are remembered as deleted so pages skip them; unsent texts leave the send
    // queue and are remembered by digest.
    for (const ClipItemPtr& e : items) {
        if (!in_scope(*e) || e->is_favorite)
            continue;
        if (!e->server_id.isEmpty())
            m_deleted_ids.insert(e->server_id);
        else if (e->is_text())
            unsent_texts << e->content;
        remember_unsent_deletion(*e);
    }
    if (!unsent_texts.isEmpty())
        m_cloud.drop_queued_texts(unsent_texts);
    const auto start_paging_over = [this](ItemKind k) {
        m_requested_counts[item_kind_name(k)] = 0;
        m_asked_at.remove(item_kind_name(k));
    };
    // Clearing everything deletes every kind on the server in one request, and each local kind
    // starts paging over under one defer_saves guard.
    if (!item_kind) {
        m_cloud.delete_clips(QStringLiteral("all"));
        const auto saving = m_store.defer_saves();
        for (ItemKind k : {ItemKind::Text, ItemKind::Image, ItemKind::Attachment}) {
            start_paging_over(k);
            m_store.clear(k);
        }
    } else if (kind == ViewKind::Text) {
        // The server knows no code group: the texts go one by one, and only
        // those that leave this device too.
        std::vector<ClipItemPtr> gone;
        // Favourites and entries with no server id are not sent as deletions.
        for (const ClipItemPtr& e : items)
            if (in_scope(*e) && !e->is_favorite && !e->server_id.isEmpty())
                gone.push_back(e);
        for (const ClipItemPtr& e : gone)
            delete_on_server(e->server_id);
        lower_page_offsets(gone);
        if (text_group)
            m_store.clear_text_group(code_only);
        else
            m_store.clear(ItemKind::Text);
    } else {
        // The view kind's name goes to delete_clips, which maps "image" to the server's "file" and
        // ignores names it does not know.
        m_cloud.delete_clips(view_kind_name(kind));
        start_paging_over(*item_kind);
        m_store.clear(*item_kind);
    }
    emit refresh_requested();
    emit sound_requested(QStringLiteral("remove"));
}

} // namespace quillora
