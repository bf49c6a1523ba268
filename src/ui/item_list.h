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
class MainWindow;

// The placeholder a tab shows when nothing matches.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    explicit EmptyState(const QString& kind, QWidget* parent = nullptr);
    static QString symbol_for(const QString& kind);
    static QString hint_for(const QString& kind);
};

// The paged list of cards: selection of entries, the page cut, rendering,
// the cache of recent pages and the footer. The window's `refresh` forwards
// here; view state (tab, filters, mode) stays on the window.
class ItemList : public QObject {
    Q_OBJECT
public:
    explicit ItemList(MainWindow& window);
    ~ItemList() override;

    MainWindow& w;

    // Paging.
    QMap<QString, int> page_indices;
    QMap<QString, int> _page_total_counts;
    QString _pending_page_kind;
    std::optional<int> _pending_page_target;
    QTimer* page_transition_timer = nullptr;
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
    QHash<QString, QList<QPointer<AnimatedCopyButton>>> _copy_buttons_by_item;
    QHash<QString, QList<QPointer<ClipCard>>> _cards_by_transfer_key;
    QList<AnimatedCopyButton*> copy_buttons_for(const QString& item_key) const;
    QList<ClipCard*> cards_for_transfer(const QString& transfer_key) const;

    // Seams for the upload bookkeeping of attachments.
    std::function<std::optional<QVariantMap>(const QString& transfer_key)> transfer_state_for;

    void refresh();
    ViewFilter current_filter(const QString& kind) const;
    std::vector<ClipItemPtr> matching_items_for_kind(const QString& kind) const;
    std::vector<ClipItemPtr> page_items_for_kind(const QString& kind,
                                                 std::optional<std::vector<ClipItemPtr>> matching = {});
    ClipCard* make_card_for_item(const ClipItemPtr& item, bool compact_image = false);
    QWidget* render_items_host(const QString& kind, const std::vector<ClipItemPtr>& items);
    ViewKey view_cache_key(const QString& kind, const std::vector<ClipItemPtr>& items) const;
    QPair<ViewKey, QWidget*> cached_items_host(const QString& kind, const std::vector<ClipItemPtr>& items);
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

    int page_index(const QString& kind) const { return page_indices.value(kind, 0); }
    // The page widget now shown.
    QWidget* shown_page() const { return m_shown_page; }
    std::optional<int> remembered_scroll(const ViewKey& key) const;

signals:
    // Asked for on the event-loop turn after each refresh.
    void prefetch_nearby_cloud_page();

private:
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
