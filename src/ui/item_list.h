#pragma once

#include "history/history_view.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace quillora {

class AnimatedCopyButton;
class ClipCard;
class Footer;
class MultiSelection;
class Settings;
class ViewState;

// The placeholder a tab shows when nothing matches.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    explicit EmptyState(ViewKind kind, QWidget* parent = nullptr);
    static QString symbol_for(ViewKind kind);
    static QString hint_for(ViewKind kind);
};

// The paged list of cards: selection of entries, the page cut, rendering,
// the cache of recent pages and the footer's count and page navigation. It
// reads the view state and the history, renders into the scroll area and
// passes the cards' requests on.
class ItemList : public QObject {
    Q_OBJECT
public:
    // The page transition and the search refresh wait this long for more input.
    static constexpr int SETTLE_MS = 75;

    ItemList(HistoryStore& store, const Settings& settings, ViewState& view,
             MultiSelection& selection, QScrollArea& scroll, Footer& footer, QObject* parent);
    ~ItemList() override;

    // Paging.
    QMap<ViewKind, int> _page_total_counts;
    std::optional<ViewKind> _pending_page_kind;
    std::optional<int> _pending_page_target;
    QTimer* page_transition_timer = nullptr;
    QTimer* search_refresh_timer = nullptr;
    bool _refreshing_scrolls = false;

    // View cache, least recently used first. The cache owns page widgets that
    // are not in the scroll area; the one shown belongs to the scroll area's
    // viewport as long as it is there.
    struct CachedPage {
        ViewKey key;
        QPointer<QWidget> widget;
    };
    QList<CachedPage> _view_cache;
    int _view_cache_limit = 3;
    QList<QPair<ViewKey, int>> _view_scroll_positions;
    std::optional<ViewKey> _active_view_key;

    // Live-widget registries; entries vanish when their widget is destroyed.
    // Held as QObjects: while a widget is being destroyed it is no longer a
    // button or card, and a typed guard may not be read then.
    QHash<QString, QList<QPointer<QObject>>> _copy_buttons_by_item;
    QHash<QString, QList<QPointer<QObject>>> _cards_by_transfer_key;
    QList<AnimatedCopyButton*> copy_buttons_for(const QString& item_key) const;
    // The copy buttons of a rapid copy set's entries, shown now, play the
    // copy animation in step from `start` (monotonic seconds).
    void start_copy_animations(const QStringList& item_keys, double start);
    QList<ClipCard*> cards_for_transfer(const QString& transfer_key) const;

    // Seams for the upload bookkeeping of attachments.
    std::function<std::optional<QVariantMap>(const QString& transfer_key)> transfer_state_for;

    // Renders the shown tab's page and updates the footer; the counts are
    // announced for the tabs.
    void refresh();
    std::vector<ClipItemPtr> matching_items_for_kind(ViewKind kind) const;
    std::vector<ClipItemPtr>
    page_items_for_kind(ViewKind kind, std::optional<std::vector<ClipItemPtr>> matching = {});
    ClipCard* make_card_for_item(const ClipItemPtr& item, bool compact_image = false);
    QWidget* render_items_host(ViewKind kind, const std::vector<ClipItemPtr>& items);
    ViewKey view_cache_key(ViewKind kind, const std::vector<ClipItemPtr>& items) const;
    QPair<ViewKey, QWidget*> cached_items_host(ViewKind kind,
                                               const std::vector<ClipItemPtr>& items);
    void trim_view_cache();
    void replace_scroll_widget_preserving_position(QScrollArea* scroll, QWidget* host, int value,
                                                   const ViewKey& key);
    void update_page_navigation(int total);
    void previous_page() { queue_page_transition(-1); }
    void next_page() { queue_page_transition(+1); }
    void queue_page_transition(int delta);
    void apply_queued_page_transition();
    void cancel_page_transition();
    void schedule_search_refresh();

    int page_index(ViewKind kind) const;
    // The page widget now shown.
    QWidget* shown_page() const { return m_shown_page; }
    std::optional<int> remembered_scroll(const ViewKey& key) const;

signals:
    // A page transition or a search is due: the window re-renders.
    void refresh_requested();
    void counts_changed(const HistoryCounts& counts);
    // Asked for on the event-loop turn after each refresh.
    void prefetch_nearby_cloud_page();
    // "Next" at the last page: the user asks for what comes after it.
    void more_requested();
    // What the cards ask for.
    void copy_requested(const ClipItemPtr& item);
    void delete_requested(const ClipItemPtr& item);
    void download_requested(const ClipItemPtr& item);
    void reveal_requested(const ClipItemPtr& item);
    void multi_select_requested(const ClipItemPtr& item);
    void selection_requested(const ClipItemPtr& item, bool selected);
    void favorite_requested(const ClipItemPtr& item, bool favorite);
    void hotkey_requested(const ClipItemPtr& item);

private:
    HistoryStore& m_store;
    const Settings& m_settings;
    ViewState& m_view;
    MultiSelection& m_selection;
    QScrollArea& m_scroll;
    Footer& m_footer;
    // Pages stay children of one holder in the scroll area and are only
    // hidden and shown: taking a page out and putting it back would make
    // the style sheet polish all of its cards again.
    QWidget* pages_holder(QScrollArea* scroll);
    QPointer<QWidget> m_holder;
    QPointer<QWidget> m_shown_page;
    void forget_scroll(const ViewKey& key);
    void remember_scroll(const ViewKey& key, int value);
    void set_navigation_buttons(int page, int pages);
};

} // namespace quillora
