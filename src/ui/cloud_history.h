#pragma once

#include "cloud/cloud_history_merge.h"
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
#include <memory>
#include <optional>
#include <utility>

namespace quillora {

class ClipboardWriter;
class CloudSync;
class Footer;
class ItemList;
class Settings;
class ViewState;

// The window's side of the cloud account: what the merge of account clips
// (CloudHistoryMerge) does is shown here — live clips on the clipboard and in
// their tab, the account status in the footer, further pages asked for from
// the page the list shows, and the question before a clear.
class CloudHistory : public QObject {
    Q_OBJECT
public:
    // The size of each further history page.
    static constexpr int PAGE_SIZE = CloudHistoryMerge::PAGE_SIZE;
    static constexpr int FAVORITE_GUARD_MS = CloudHistoryMerge::FAVORITE_GUARD_MS;
    static constexpr int FAVORITE_STATUS_MS = CloudHistoryMerge::FAVORITE_STATUS_MS;

    // With a merge of its own; the caller forwards the client's signals to
    // the slots below.
    CloudHistory(HistoryStore& store, const Settings& settings, CloudSync& cloud, ViewState& view,
                 ItemList& list, ClipboardWriter& writer, Footer& footer, QObject* parent);
    // Showing a merge owned elsewhere, which is connected to the client
    // itself (CloudHistoryMerge::connect_cloud_signals).
    CloudHistory(CloudHistoryMerge& merge, ViewState& view, ItemList& list, ClipboardWriter& writer,
                 Footer& footer, QObject* parent);

    CloudHistoryMerge& merge() { return m_merge; }

    // Before a clear; true on "Удалить".
    std::function<bool(const QString& title, const QString& message)> confirm_clear;

    // The last account status; empty while no account is connected.
    const QJsonObject& cloud_limits() const { return m_merge.cloud_limits(); }

    // Paging bookkeeping per local kind ("text", "image", "attachment").
    const QHash<QString, int>& requested_counts() const { return m_merge.requested_counts(); }
    bool cloud_has_more(const QString& kind) const { return m_merge.cloud_has_more(kind); }
    const QSet<QString>& page_requests_in_flight() const {
        return m_merge.page_requests_in_flight();
    }

    // The local kinds whose cloud pages a view needs ("all", "code",
    // "favorite_text", …).
    static QStringList cloud_kinds_for_view(const QString& view) {
        return CloudHistoryMerge::cloud_kinds_for_view(view);
    }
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
    void connect_merge();
    CloudViewPosition position() const;
    void show_live(ViewKind kind, ContentFilter filter);
    void show_live_text(const QString& text, const QString& html, bool code);
    void show_live_image(const QImage& image);
    void show_limits(const QVariantMap& limits, bool recategorised);
    void show_local_storage();

    std::unique_ptr<CloudHistoryMerge> m_own_merge;
    CloudHistoryMerge& m_merge;
    ViewState& m_view;
    ItemList& m_list;
    ClipboardWriter& m_writer;
    Footer& m_footer;
};

} // namespace quillora
