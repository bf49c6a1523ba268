#pragma once

#include "history/history_store.h"
#include "history/history_view.h"

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

namespace quillora {

class CloudSync;
class Settings;

// Where the user is in the history: the tab shown with its filters and the
// page index. Further cloud pages are asked for as it nears the end.
struct CloudViewPosition {
    ViewFilter filter;
    int page = 0;
};

// Clips of the account in the local history: pages of the server history and
// live events merged into the store, further pages as the user nears the end
// of a tab, and favourites and deletions travelling both ways. No widgets:
// what the window shows of it (the clipboard, the tab, the footer) follows
// its signals.
class CloudHistoryMerge : public QObject {
    Q_OBJECT
public:
    // The size of each further history page.
    static constexpr int PAGE_SIZE = 24;
    static constexpr int FAVORITE_GUARD_MS = 2400;
    static constexpr int FAVORITE_STATUS_MS = 2200;

    CloudHistoryMerge(HistoryStore& store, const Settings& settings, CloudSync& cloud,
                      QObject* parent = nullptr);

    // Connects the client's clip, page, deletion and favourite signals to
    // this merge. The owner calls it once, unless it forwards them itself.
    void connect_cloud_signals();

    // The last account status; empty while no account is connected.
    const QJsonObject& cloud_limits() const { return m_cloud_limits; }

    // Paging bookkeeping per local kind ("text", "image", "attachment").
    const QHash<QString, int>& requested_counts() const { return m_requested_counts; }
    bool cloud_has_more(const QString& kind) const { return m_cloud_has_more.value(kind, true); }
    const QSet<QString>& page_requests_in_flight() const { return m_cloud_page_requests; }

    // "image" for the server's "file", and back; other kinds are the same.
    static QString local_kind_of(const QString& server_kind);
    static QString server_kind_of(const QString& local_kind);
    // The local kinds whose cloud pages a view needs ("all", "code",
    // "favorite_text", …).
    static QStringList cloud_kinds_for_view(const QString& view);
    // The view name of a tab with its filters.
    static QString view_name(const ViewFilter& filter);

    void apply_cloud_limits(const QVariantMap& limits);
    void update_cloud_status(const QString& text);

    void merge_cloud_history(const QVariantList& events);
    void receive_shared_text(const QString& text, const QString& source, const QVariantMap& event);
    void receive_shared_file(const QByteArray& data, const QString& file_name,
                             const QString& source, const QVariantMap& event);
    void receive_thumbnail(const QByteArray& data, const QString& file_name, const QString& source,
                           const QVariantMap& event);
    void receive_attachment_event(const QVariantMap& event);
    // The reply to this device's own text: its entry takes the server id.
    void on_text_sent(const QString& text, const QVariantMap& event);
    // The reply to this device's own picture, uploaded from its stored file.
    void on_file_sent(const QString& path, const QVariantMap& event);

    // Asks for the next page of each kind the view needs once the user is
    // within two pages of the end of its local entries.
    void prefetch_nearby_cloud_page(const CloudViewPosition& position);
    // The user pages on from the last page: asked for again even where a
    // page was asked for already.
    void page_onward(const CloudViewPosition& position);
    void on_history_page_finished(const QString& server_kind, int offset, int limit, int received);
    void refresh_from_cloud();

    void delete_item(const ClipItemPtr& item);
    void on_cloud_clip_deleted(const QString& clip_id);
    void on_cloud_clips_deleted(const QVariantMap& event);

    void set_favorite(const ClipItemPtr& item, bool favorite);
    void on_favorite_result(const QString& clip_id, bool favorite, bool success,
                            const QString& message);
    // Another device changed a favourite.
    void on_favorite_updated(const QString& clip_id, bool favorite, const QString& hotkey);
    // A favourite got a combination here: the account learns it too.
    void send_favorite_hotkey(const ClipItemPtr& item);

    // Whether clearing a tab with this content filter would remove anything.
    bool can_clear(ViewKind kind, ContentFilter content_filter) const;
    // Clears a tab here and on the server (favourites stay); the caller has
    // asked the user.
    void clear(ViewKind kind, ContentFilter content_filter);

signals:
    void refresh_requested();
    void status_message(const QString& text, int restore_after_ms);
    void sound_requested(const QString& kind);
    void favorite_hotkeys_changed();
    // A text or picture of another device is stored: it goes on the
    // clipboard and its tab is shown.
    void live_text_added(const QString& text, const QString& html, bool code);
    void live_image_added(const QImage& image);
    void live_attachment_added();
    // An account status was stored; `recategorised` when a text changed its
    // category with it.
    void limits_applied(const QVariantMap& limits, bool recategorised);
    // "Локальный режим": the account status is gone.
    void local_mode_entered();

private:
    // The stored entry with that server id, if any.
    ClipItemPtr entry_with_server_id(const QString& server_id) const;
    // `by_time`: a clip of a history page, placed by its time.
    void add_cloud_text(const QString& text, const QString& source, const QVariantMap& event,
                        const QString& category, bool by_time = false);
    void add_cloud_attachment(const QVariantMap& event, bool by_time = false);
    // A clip deleted here that a late reply or event still carries.
    bool deleted_here(const QVariantMap& event) const;
    // Entries that left the server: its lists got shorter, and so do the
    // offsets of the next pages.
    void lower_page_offsets(const std::vector<ClipItemPtr>& gone);
    // Paging state belongs to one account; another one starts afresh.
    void follow_account();
    // A favourite here that the server does not know as one is sent again.
    void restore_server_favorite(const QVariantMap& event);
    // One favourite request per clip at a time: a newer wish waits for the
    // answer to the one in flight, and so does a deletion.
    void send_favorite(const QString& clip_id, bool favorite,
                       const std::optional<QString>& hotkey = std::nullopt);
    void delete_on_server(const QString& clip_id);
    // A text of this device deleted before the server gave it an id: its
    // send may still be on its way (or queued), and the reply's id is then
    // deleted on the server too.
    void remember_unsent_deletion(const ClipItem& item);
    void apply_favorite(const ClipItemPtr& item, bool favorite);
    // Pages arrive several at a time (the first pages of every kind, then
    // their previews): the history file is written once for them, on the
    // event loop's next turn, not once per page or clip.
    void save_on_next_turn();

    HistoryStore& m_store;
    const Settings& m_settings;
    CloudSync& m_cloud;

    QJsonObject m_cloud_limits;
    QHash<QString, int> m_requested_counts;
    QHash<QString, bool> m_cloud_has_more;
    QSet<QString> m_cloud_page_requests;
    // Kinds whose first page has been answered: only then is a further page
    // worth asking for.
    QSet<QString> m_first_page_answered;
    // Per kind, the view position ("<view>|<page>") a further page was last
    // asked for at: one page per kind each time the user moves.
    QHash<QString, QString> m_asked_at;
    // Server ids deleted here: a page requested before the deletion, a late
    // preview or an event may still carry them.
    QSet<QString> m_deleted_ids;
    // Digests of texts deleted here before they had a server id. Kept across
    // accounts: a reply only comes for the token its text was sent under.
    QSet<QString> m_deleted_unsent_texts;
    struct FavoriteInFlight {
        // What the user wants since the request went out.
        std::optional<std::pair<bool, std::optional<QString>>> next;
        // Deleted here meanwhile: the deletion goes once the answer is in.
        bool delete_after = false;
    };
    QHash<QString, FavoriteInFlight> m_favorites_in_flight;
    // The token the paging state and deletions belong to.
    QString m_paging_account;
    // Declared last: saves what is pending when the merge goes.
    std::optional<HistoryStore::DeferredSave> m_pending_save;
};

} // namespace quillora
