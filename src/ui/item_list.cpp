/*
 * Turns the history into the scroll area's pages of clip cards, with an empty-state placeholder
 * when a page has no items. refresh filters the store for the current view, slices the current
 * page, fetches or renders a page widget cached under a ViewKey that captures every input
 * affecting the rendering, swaps it into a holder inside the scroll area while restoring that
 * page's remembered scroll position, then updates the footer count and navigation and defers a
 * cloud prefetch. Cached pages are evicted oldest-first, but never the active or shown one. Arrow
 * clicks and search edits are debounced by two single-shot SETTLE_MS timers, and per-key
 * registries of copy buttons and attachment cards prune themselves as widgets are destroyed.
 */
#include "ui/item_list.h"

#include "clipboard/multi_selection.h"

#include "components/icon_painter.h"
#include "components/progress_widgets.h"
#include "components/styled_widgets.h"
#include "config/settings.h"
#include "ui/clip_card.h"
#include "ui/footer.h"
#include "ui/view_state.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace quillora {

// --- EmptyState

QString EmptyState::symbol_for(ViewKind kind) {
    // Every kind not listed here gets the image symbol, and in hint_for the image hint.
    switch (kind) {
    case ViewKind::Favorite:
        return QStringLiteral("★");
    case ViewKind::Attachment:
        return QStringLiteral("📎");
    case ViewKind::Text:
        return QStringLiteral("T");
    default:
        return QStringLiteral("▧");
    }
}

QString EmptyState::hint_for(ViewKind kind) {
    switch (kind) {
    case ViewKind::Favorite:
        return QStringLiteral("Добавьте важный текст в избранное.");
    case ViewKind::Attachment:
        return QStringLiteral("Перетащите сюда файлы — они будут доступны 6 часов.");
    case ViewKind::Text:
        return QStringLiteral("Скопируйте любой текст — он появится здесь.");
    default:
        return QStringLiteral("Скопируйте изображение — оно появится здесь.");
    }
}

EmptyState::EmptyState(ViewKind kind, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumWidth(0);
    auto* layout = new QVBoxLayout(this);
    // No size constraint and a zero minimum width let the scroll area narrow the placeholder
    // without it forcing the page wider.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->setContentsMargins(8, 90, 8, 20);
    layout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    auto* symbol = new QLabel(symbol_for(kind), this);
    symbol->setObjectName(QStringLiteral("emptySymbol"));
    symbol->setFixedSize(70, 70);
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    auto* title = new QLabel(QStringLiteral("Здесь пока пусто"), this);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setFixedWidth(210);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto* hint = new QLabel(hint_for(kind), this);
    hint->setObjectName(QStringLiteral("muted"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setFixedWidth(210);
    layout->addWidget(hint, 0, Qt::AlignHCenter);
}

// --- ItemList

ItemList::ItemList(HistoryStore& store, const Settings& settings, ViewState& view,
                   MultiSelection& selection, QScrollArea& scroll, Footer& footer, QObject* parent)
    : QObject(parent), m_store(store), m_settings(settings), m_view(view), m_selection(selection),
      m_scroll(scroll), m_footer(footer) {
    // Each arrow click restarts this timer, so only the page chosen last is applied once clicks
    // stop for SETTLE_MS.
    page_transition_timer = new QTimer(this);
    page_transition_timer->setSingleShot(true);
    page_transition_timer->setInterval(SETTLE_MS);
    connect(page_transition_timer, &QTimer::timeout, this, &ItemList::apply_queued_page_transition);
    // Restarted by each schedule_search_refresh, so typing emits refresh_requested once, SETTLE_MS
    // after the last edit.
    search_refresh_timer = new QTimer(this);
    search_refresh_timer->setObjectName(QStringLiteral("searchRefreshTimer"));
    search_refresh_timer->setSingleShot(true);
    search_refresh_timer->setInterval(SETTLE_MS);
    connect(search_refresh_timer, &QTimer::timeout, this, &ItemList::refresh_requested);
    connect(footer.previous_page_button, &QPushButton::clicked, this, &ItemList::previous_page);
    connect(footer.next_page_button, &QPushButton::clicked, this, &ItemList::next_page);
}

ItemList::~ItemList() {
    // Pages outside the scroll area have no parent; the one inside it goes
    // with the scroll area (the guarded pointer then reads null).
    for (CachedPage& page : _view_cache) {
        if (page.widget && !page.widget->parent())
            delete page.widget.data();
    }
}

// A key can map to several buttons, since the same clip may sit on several cached pages; entries
// whose button is already gone yield null and are skipped.
QList<AnimatedCopyButton*> ItemList::copy_buttons_for(const QString& key) const {
    QList<AnimatedCopyButton*> out;
    for (const auto& button : _copy_buttons_by_item.value(key))
        if (auto* live = qobject_cast<AnimatedCopyButton*>(button.data()))
            out.append(live);
    return out;
}

void ItemList::start_copy_animations(const QStringList& item_keys, double start) {
    for (const QString& key : item_keys) {
        for (AnimatedCopyButton* button : copy_buttons_for(key)) {
            // Buttons on cached pages that are not shown are skipped, so only the visible copy
            // animates.
            if (!button->isVisible())
                continue;
            button->setIcon(
                make_action_icon(QStringLiteral("check"), 17, QStringLiteral("#6C4CFF")));
            button->start_copy_animation(true, start);
        }
    }
}

QList<ClipCard*> ItemList::cards_for_transfer(const QString& key) const {
    QList<ClipCard*> out;
    for (const auto& card : _cards_by_transfer_key.value(key))
        if (auto* live = qobject_cast<ClipCard*>(card.data()))
            out.append(live);
    return out;
}

int ItemList::page_index(ViewKind kind) const {
    return m_view.page(kind);
}

std::vector<ClipItemPtr> ItemList::matching_items_for_kind(ViewKind kind) const {
    return matching_items(m_store.items(), m_view.filter_for(kind));
}

std::vector<ClipItemPtr>
ItemList::page_items_for_kind(ViewKind kind, std::optional<std::vector<ClipItemPtr>> matching) {
    // Callers that already filtered, as refresh does, pass the matches in to avoid filtering the
    // store twice.
    if (!matching)
        matching = matching_items_for_kind(kind);
    // The stored page goes through clamp_page with the match count and page size and is written
    // back before slicing, so the view state and the returned slice agree.
    const int page = clamp_page(page_index(kind), int(matching->size()), m_view.page_size());
    m_view.set_page(kind, page);
    return page_slice(*matching, page, m_view.page_size());
}

ClipCard* ItemList::make_card_for_item(const ClipItemPtr& item, bool compact_image) {
    const QString key = item_key(*item);
    QString transfer_key;
    std::optional<QVariantMap> transfer;
    // Only attachments get a transfer key; without a transfer_state_for callback the card is built
    // with no transfer state.
    if (item->is_attachment()) {
        transfer_key = attachment_transfer_key(*item);
        if (transfer_state_for)
            transfer = transfer_state_for(transfer_key);
    }
    // Cards are compact when the caller asks or in the narrow, non-expanded grid.
    const bool compact =
        compact_image || (!m_view.expanded() && m_view.view_mode() == ViewMode::Grid);
    auto* card = new ClipCard(item, m_selection.selected_keys().contains(key), compact,
                              m_view.view_mode(), m_settings.theme, transfer);

    AnimatedCopyButton* button = card->copy_button;
    _copy_buttons_by_item[key].append(button);
    // A widget announces its destruction before its guarded pointers clear,
    // so the dying object is matched by address.
    connect(button, &QObject::destroyed, this, [this, key](QObject* gone) {
        auto it = _copy_buttons_by_item.find(key);
        if (it == _copy_buttons_by_item.end())
            return;
        // Already-null entries are dropped as well, and an emptied key is erased so the hash does
        // not keep dead keys.
        it->removeIf([gone](const QPointer<QObject>& b) { return b.isNull() || b.data() == gone; });
        if (it->isEmpty())
            _copy_buttons_by_item.erase(it);
    });

    connect(card, &ClipCard::copy_requested, this, &ItemList::copy_requested);
    connect(card, &ClipCard::delete_requested, this, &ItemList::delete_requested);
    connect(card, &ClipCard::download_requested, this, &ItemList::download_requested);
    connect(card, &ClipCard::reveal_requested, this, &ItemList::reveal_requested);
    connect(card, &ClipCard::multi_select_requested, this, &ItemList::multi_select_requested);
    connect(card, &ClipCard::selection_requested, this, &ItemList::selection_requested);
    connect(card, &ClipCard::favorite_requested, this, &ItemList::favorite_requested);
    connect(card, &ClipCard::hotkey_requested, this, &ItemList::hotkey_requested);

    // Only attachment cards are registered by transfer key, so cards_for_transfer returns nothing
    // for other clips.
    if (!transfer_key.isEmpty()) {
        _cards_by_transfer_key[transfer_key].append(card);
        connect(card, &QObject::destroyed, this, [this, transfer_key](QObject* gone) {
            auto it = _cards_by_transfer_key.find(transfer_key);
            if (it == _cards_by_transfer_key.end())
                return;
            it->removeIf(
                [gone](const QPointer<QObject>& c) { return c.isNull() || c.data() == gone; });
            if (it->isEmpty())
                _cards_by_transfer_key.erase(it);
        });
    }
    return card;
}

QWidget* ItemList::render_items_host(ViewKind kind, const std::vector<ClipItemPtr>& items) {
    // The host has no parent here; it is reparented into the holder when it is first shown, which
    // is why the destructor deletes parentless cached pages.
    auto* host = new QWidget();
    host->setObjectName(QStringLiteral("content"));
    host->setMinimumWidth(0);
    auto* layout = new QVBoxLayout(host);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    const bool expanded = m_view.expanded();
    const int side = expanded ? 14 : 9;
    layout->setContentsMargins(side, 7, side, 10);
    layout->setSpacing(8);
    // An empty page holds only the placeholder, without the trailing stretch.
    if (items.empty()) {
        layout->addWidget(new EmptyState(kind, host));
        return host;
    }
    if (m_view.view_mode() == ViewMode::Grid) {
        // Example: five items in two columns put items 0, 2 and 4 in column 0 and items 1 and 3 in
        // column 1.
        const int columns = expanded ? 3 : 2;
        const int gap = expanded ? 8 : 6;
        auto* row = new QHBoxLayout();
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(gap);
        QList<QVBoxLayout*> column_layouts;
        for (int c = 0; c < columns; ++c) {
            auto* column = new QVBoxLayout();
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(gap);
            column->setAlignment(Qt::AlignTop);
            row->addLayout(column, 1);
            column_layouts.append(column);
        }
        // Columns take turns, so the reading order stays row by row.
        for (size_t i = 0; i < items.size(); ++i)
            column_layouts[int(i % size_t(columns))]->addWidget(make_card_for_item(items[i]));
        layout->addLayout(row);
    } else {
        for (const ClipItemPtr& item : items)
            layout->addWidget(make_card_for_item(item));
    }
    // The stretch keeps cards at the top when the page is shorter than the viewport.
    layout->addStretch(1);
    return host;
}

ViewKey ItemList::view_cache_key(ViewKind kind, const std::vector<ClipItemPtr>& items) const {
    ViewKey key;
    key.kind = kind;
    key.view_mode = m_view.view_mode();
    key.expanded_layout = m_view.expanded();
    key.theme = m_settings.theme;
    // Search text is trimmed and lowercased, so inputs differing only in case or outer spaces
    // reuse the same page.
    key.search = m_view.search().trimmed().toLower();
    key.category = m_view.category();
    key.favorite_view_filter = m_view.favorite_filter();
    key.content_type_filter = m_view.content_filter();
    key.selected_keys =
        QStringList(m_selection.selected_keys().begin(), m_selection.selected_keys().end());
    // Sorted so that two equal selections give equal keys whatever the set's iteration order.
    key.selected_keys.sort();
    key.selection_mode = m_selection.selection_mode();
    key.page = page_index(kind);
    key.page_size = m_view.page_size();
    key.entries.reserve(items.size());
    for (const ClipItemPtr& item : items)
        key.entries.push_back(view_key_entry(*item));
    return key;
}

QPair<ViewKey, QWidget*> ItemList::cached_items_host(ViewKind kind,
                                                     const std::vector<ClipItemPtr>& items) {
    ViewKey key = view_cache_key(kind, items);
    // A hit is moved to the end, keeping the list ordered from least to most recently used, which
    // is the order trim_view_cache evicts in.
    for (int i = 0; i < _view_cache.size(); ++i) {
        if (_view_cache[i].key == key && _view_cache[i].widget) {
            CachedPage page = _view_cache.takeAt(i);
            _view_cache.append(page);
            return {key, page.widget.data()};
        }
    }
    // A page the scroll area destroyed behind our back is simply rebuilt.
    _view_cache.removeIf([](const CachedPage& page) { return page.widget.isNull(); });
    // Only a miss renders a page, and a new page may push the cache over its limit.
    QWidget* host = render_items_host(kind, items);
    _view_cache.append({key, host});
    trim_view_cache();
    return {key, host};
}

void ItemList::trim_view_cache() {
    int protected_seen = 0;
    // protected_seen stops the loop once every remaining entry has been found active or shown, so
    // a cache full of protected pages can stay over the limit instead of spinning.
    while (_view_cache.size() > _view_cache_limit && protected_seen < _view_cache.size()) {
        CachedPage page = _view_cache.takeFirst();
        const bool active = _active_view_key && page.key == *_active_view_key;
        const bool shown = page.widget && page.widget == m_shown_page;
        if (active || shown) {
            _view_cache.append(page);
            ++protected_seen;
            continue;
        }
        // A page's remembered scroll position is dropped with the page.
        forget_scroll(page.key);
        if (page.widget) {
            page.widget->hide();
            // The widget leaves the holder at once and is deleted later from the event loop; it is
            // already out of the cache, so the destructor will not delete it again.
            page.widget->setParent(nullptr);
            page.widget->deleteLater();
        }
    }
}

QWidget* ItemList::pages_holder(QScrollArea* scroll) {
    // The holder is reused only while the scroll area still shows it; otherwise a new holder
    // replaces whatever widget the area holds.
    if (m_holder && scroll->widget() == m_holder)
        return m_holder;
    auto* holder = new QWidget();
    holder->setObjectName(QStringLiteral("content"));
    holder->setMinimumWidth(0);
    auto* layout = new QVBoxLayout(holder);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (QWidget* placeholder = scroll->takeWidget())
        placeholder->deleteLater(); // the empty page the window starts with
    scroll->setWidget(holder);
    m_holder = holder;
    return holder;
}

void ItemList::replace_scroll_widget_preserving_position(QScrollArea* scroll, QWidget* host,
                                                         int value, const ViewKey& key) {
    QScrollBar* bar = scroll->verticalScrollBar();
    // Scroll-bar signals are blocked and painting is paused during the swap, and the scope guard
    // undoes both on every exit path.
    const bool was_blocked = bar->blockSignals(true);
    scroll->setUpdatesEnabled(false);
    auto restore = qScopeGuard([&] {
        bar->blockSignals(was_blocked);
        scroll->setUpdatesEnabled(true);
        scroll->viewport()->update();
    });
    QWidget* holder = pages_holder(scroll);
    if (m_shown_page != host) {
        // The leaving page's position is saved under the active key; value was read by the caller
        // before the swap.
        if (m_shown_page) {
            if (_active_view_key)
                remember_scroll(*_active_view_key, value);
            m_shown_page->hide();
        }
        // A cached page already in the holder is only shown again, not added twice.
        if (host->parentWidget() != holder)
            holder->layout()->addWidget(host);
        host->show();
        m_shown_page = host;
    }
    host->setMaximumWidth(QWIDGETSIZE_MAX);
    // The range must match the new page before the position is clamped to it.
    holder->layout()->activate();
    // Flushing posted layout requests updates the scroll bar's maximum for the new page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // A remembered position for this key wins over the carried-over value, and either is capped at
    // the maximum: remembered 900 with a maximum of 600 gives 600.
    const int target = remembered_scroll(key).value_or(value);
    bar->setValue(std::min(target, bar->maximum()));
    _active_view_key = key;
}

// The positions are a plain list searched with ViewKey's equality, so lookups are linear in the
// number of remembered pages.
std::optional<int> ItemList::remembered_scroll(const ViewKey& key) const {
    for (const auto& [k, v] : _view_scroll_positions)
        if (k == key)
            return v;
    return std::nullopt;
}

void ItemList::remember_scroll(const ViewKey& key, int value) {
    for (auto& entry : _view_scroll_positions) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    _view_scroll_positions.append({key, value});
}

void ItemList::forget_scroll(const ViewKey& key) {
    _view_scroll_positions.removeIf(
        [&key](const QPair<ViewKey, int>& entry) { return entry.first == key; });
}

void ItemList::refresh() {
    // Re-entrancy guard: a refresh asked for while one is running is dropped, not queued.
    if (_refreshing_scrolls)
        return;
    _refreshing_scrolls = true;
    auto guard = qScopeGuard([this] { _refreshing_scrolls = false; });

    // Read before the swap, so this is the leaving page's position.
    const int value = m_scroll.verticalScrollBar()->value();
    const ViewKind kind = m_view.kind();
    const std::vector<ClipItemPtr> matching = matching_items_for_kind(kind);
    const std::vector<ClipItemPtr> page_items = page_items_for_kind(kind, matching);
    const auto [key, host] = cached_items_host(kind, page_items);
    replace_scroll_widget_preserving_position(&m_scroll, host, value, key);

    const int total = int(matching.size());
    m_footer.items_count_label->setText(
        footer_count_text(total, page_index(kind), m_view.page_size()));
    update_page_navigation(total);
    emit counts_changed(count_history(m_store.items()));
    // The prefetch is deferred to the event loop so it runs after the new page is in place.
    QTimer::singleShot(0, this, &ItemList::prefetch_nearby_cloud_page);
}

void ItemList::set_navigation_buttons(int page, int pages) {
    m_footer.show_page(page, pages);
}

void ItemList::update_page_navigation(int total) {
    const ViewKind kind = m_view.kind();
    // The total is stored per kind so queue_page_transition can count pages without filtering
    // again.
    _page_total_counts[kind] = total;
    const int pages = page_count(total, m_view.page_size());
    const int page = std::min(page_index(kind), pages - 1);
    m_view.set_page(kind, page);
    set_navigation_buttons(page, pages);
    m_footer.page_navigation->setVisible(pages > 1);
}

void ItemList::queue_page_transition(int delta) {
    const ViewKind kind = m_view.kind();
    // When no refresh has recorded a total for this kind yet, the matches are counted here.
    if (!_page_total_counts.contains(kind))
        _page_total_counts[kind] = int(matching_items_for_kind(kind).size());
    const int pages = page_count(_page_total_counts.value(kind), m_view.page_size());
    // Clicks build on a pending target: from page 2, two quick clicks on next queue page 3, then
    // page 4.
    const int start = _pending_page_kind == kind && _pending_page_target ? *_pending_page_target
                                                                         : page_index(kind);
    const int target = std::clamp(start + delta, 0, pages - 1);
    // At an edge nothing moves: next on the last page asks for more items instead, and previous on
    // the first page does nothing.
    if (target == start) {
        if (delta > 0)
            emit more_requested();
        return;
    }
    _pending_page_kind = kind;
    _pending_page_target = target;
    // The arrows and label show the target at once while the content waits for the timer.
    set_navigation_buttons(target, pages);
    page_transition_timer->start();
}

void ItemList::apply_queued_page_transition() {
    const std::optional<ViewKind> kind = _pending_page_kind;
    const std::optional<int> target = _pending_page_target;
    _pending_page_kind.reset();
    _pending_page_target.reset();
    // A pending move is dropped if the user switched to another kind in the meantime.
    if (!kind || !target || *kind != m_view.kind())
        return;
    m_view.set_page(*kind, *target);
    // Scrolling to 0 means a page with no remembered position opens at the top.
    m_scroll.verticalScrollBar()->setValue(0);
    emit refresh_requested();
}

void ItemList::cancel_page_transition() {
    page_transition_timer->stop();
    _pending_page_kind.reset();
    _pending_page_target.reset();
}

void ItemList::schedule_search_refresh() {
    // A search change cancels any pending page move and resets the page before the debounced
    // refresh.
    cancel_page_transition();
    m_view.reset_page();
    search_refresh_timer->start();
}

} // namespace quillora
