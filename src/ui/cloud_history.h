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

    // Showing a merge owned by the core, which is connected to the client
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
    void prefetch_nearby_cloud_page();
    // The user pages on from the last page: asked for again even where a
    // page was asked for already.
    void page_onward();
    void refresh_from_cloud();

    void delete_item(const ClipItemPtr& item);

    void set_favorite(const ClipItemPtr& item, bool favorite);
    // A favourite got a combination here: the account learns it too.
    void send_favorite_hotkey(const ClipItemPtr& item);

    void clear_current();
    // The word "Удалить все сохранённые <label>?" uses for a tab.
    static QString clear_label(ViewKind kind, ContentFilter content_filter);

signals:
    void refresh_requested();
    void tray_flash_requested();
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

    CloudHistoryMerge& m_merge;
    ViewState& m_view;
    ItemList& m_list;
    ClipboardWriter& m_writer;
    Footer& m_footer;
};

} // namespace quillora
