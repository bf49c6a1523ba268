#pragma once

#include "history/history_store.h"
#include "history/history_view.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>

namespace quillora {

class ClipboardWriter;
class CloudSync;
class Footer;
class ItemList;
class Settings;
class ViewState;

// The window's side of the cloud account: clips from other devices (live and
// page by page as the user nears the end of a tab), the account status in the
// footer, and deleting, clearing and favouriting on both sides.
class CloudHistory : public QObject {
    Q_OBJECT
public:
    // The size of each further history page.
    static constexpr int PAGE_SIZE = 24;
    static constexpr int FAVORITE_GUARD_MS = 2400;
    static constexpr int FAVORITE_STATUS_MS = 2200;

    CloudHistory(HistoryStore& store, const Settings& settings, CloudSync& cloud, ViewState& view,
                 ItemList& list, ClipboardWriter& writer, Footer& footer, QObject* parent);

    // Before a clear; true on "Удалить".
    std::function<bool(const QString& title, const QString& message)> confirm_clear;

    // The last account status; empty while no account is connected.
    const QJsonObject& cloud_limits() const { return m_cloud_limits; }

    // Paging bookkeeping per local kind ("text", "image", "attachment").
    const QHash<QString, int>& requested_counts() const { return m_requested_counts; }
    bool cloud_has_more(const QString& kind) const { return m_cloud_has_more.value(kind, true); }
    const QSet<QString>& page_requests_in_flight() const { return m_cloud_page_requests; }

    // The local kinds whose cloud pages a view needs ("all", "code",
    // "favorite_text", …).
    static QStringList cloud_kinds_for_view(const QString& view);
    // The view name of the tab shown with its filters.
    QString current_view_name() const;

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

    void prefetch_nearby_cloud_page();
    // The user pages on from the last page: asked for again even where a
    // page was asked for already.
    void page_onward();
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

    void clear_current();
    // The word "Удалить все сохранённые <label>?" uses for a tab.
    static QString clear_label(ViewKind kind, ContentFilter content_filter);

signals:
    void refresh_requested();
    void status_message(const QString& text, int restore_after_ms);
    void sound_requested(const QString& kind);
    void tray_flash_requested();
    void favorite_hotkeys_changed();
    // The search row's parts that depend on the tab and the account.
    void search_row_update_requested();
    // A live clip moved the view: content-type filter shown as active or not.
    void filter_shown_active(bool active);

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
    void show_live(ViewKind kind, ContentFilter filter);
    void show_local_storage();
    void apply_favorite(const ClipItemPtr& item, bool favorite);

    HistoryStore& m_store;
    const Settings& m_settings;
    CloudSync& m_cloud;
    ViewState& m_view;
    ItemList& m_list;
    ClipboardWriter& m_writer;
    Footer& m_footer;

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
};

} // namespace quillora
