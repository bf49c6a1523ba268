/*
 * Chooses and labels the entries of the quick-paste menu and places the menu on screen.
 * quick_recent_items filters history and sorts it newest first, favourites by their favourite
 * time. quick_search_items narrows text entries by a case-insensitive substring and reuses that
 * order. The preview functions shorten text by code points and build an image's label. The
 * position functions keep a menu and its submenu inside the available area less a 14-pixel margin.
 */
#include "desktop/quick_paste_items.h"

#include "history/display_format.h"
#include "history/local_files.h"

#include <algorithm>
#include <tuple>

namespace quillora {

namespace {

// The first non-zero of the favourite and creation times.
double favorite_time(const ClipItem& item) {
    return item.favorite_created != 0 ? item.favorite_created : item.created;
}

// UTF-16 length of the first `count` code points of `text`.
qsizetype code_point_prefix(const QString& text, qsizetype count) {
    qsizetype index = 0;
    // For "a😀b" and count 2 the result is 3, since the emoji takes two UTF-16 units; an unpaired
    // surrogate counts as one.
    for (; count > 0 && index < text.size(); --count)
        index += (text.at(index).isHighSurrogate() && index + 1 < text.size() &&
                  text.at(index + 1).isLowSurrogate())
                     ? 2
                     : 1;
    return index;
}

const QString SEPARATOR = QStringLiteral(" · ");

} // namespace

std::vector<ClipItemPtr> quick_recent_items(const std::vector<ClipItemPtr>& items,
                                            std::optional<ItemKind> kind, bool favorites,
                                            int limit) {
    std::vector<ClipItemPtr> chosen;
    for (const ClipItemPtr& item : items) {
        if (!item || (kind && item->kind != *kind) || (favorites && !item->is_favorite))
            continue;
        chosen.push_back(item);
    }
    // Stable, so that entries equal in every key keep their history order.
    if (favorites) {
        std::stable_sort(chosen.begin(), chosen.end(),
                         [](const ClipItemPtr& a, const ClipItemPtr& b) {
                             // Descending on each key in turn: a later favourite time comes first,
                             // then a later creation time, then the larger digest.
                             return std::make_tuple(favorite_time(*a), a->created, a->digest) >
                                    std::make_tuple(favorite_time(*b), b->created, b->digest);
                         });
    } else {
        std::stable_sort(
            chosen.begin(), chosen.end(), [](const ClipItemPtr& a, const ClipItemPtr& b) {
                return std::tie(a->created, a->digest) > std::tie(b->created, b->digest);
            });
    }
    // A negative limit gives an empty list.
    chosen.resize(std::min(chosen.size(), static_cast<std::size_t>(std::max(0, limit))));
    return chosen;
}

std::vector<ClipItemPtr> quick_search_items(const std::vector<ClipItemPtr>& items,
                                            const QString& query, int limit) {
    const QString needle = query.trimmed().toLower();
    // A blank query gives no matches rather than every text.
    if (needle.isEmpty())
        return {};
    std::vector<ClipItemPtr> matches;
    for (const ClipItemPtr& item : items)
        if (item && item->is_text() && item->content.toLower().contains(needle))
            matches.push_back(item);
    return quick_recent_items(matches, ItemKind::Text, false, limit);
}

QString quick_text_preview(const ClipItem& item, int limit) {
    const QString text = item.content.simplified();
    if (text.isEmpty())
        return QStringLiteral("Пустой текст");
    // Whole when the first `limit` code points already reach the end.
    if (code_point_prefix(text, std::max(0, limit)) >= text.size())
        return text;
    return text.left(code_point_prefix(text, std::max(0, limit - 1))) + QStringLiteral("…");
}

QString quick_image_preview(const ClipItem& item) {
    QString name = item.original_name;
    if (name.isEmpty())
        name = final_path_component(item.content);
    if (name.isEmpty())
        name = QStringLiteral("Изображение");
    const QString source =
        item.source_device.isEmpty() ? QStringLiteral("изображение") : item.source_device;
    // For example the card time, the file name and the device, joined by " · ".
    return format_card_time(item.created) + SEPARATOR + name + SEPARATOR + source;
}

QPoint safe_menu_position(const QRect& available, QPoint preferred, QSize menu, int reserve_right,
                          int reserve_bottom) {
    const QRect r = available.adjusted(14, 14, -14, -14);
    const int w = menu.width();
    const int h = menu.height();
    int x = preferred.x() + 12;
    int y = preferred.y() + 12;
    // The menu opens 12 pixels below and right of the point. It flips to the other side when the
    // menu plus the reserved room would cross the margin.
    if (x + w + reserve_right > r.right())
        x = preferred.x() - w - 12;
    if (y + h + reserve_bottom > r.bottom())
        y = preferred.y() - h - 12;
    // Where the bounds cross, the left and top edges win.
    x = std::max(r.left(), std::min(x, r.right() - w - reserve_right));
    y = std::max(r.top(), std::min(y, r.bottom() - h - reserve_bottom));
    return {x, y};
}

QPoint safe_submenu_position(const QRect& available, const QRect& parent, QSize popup) {
    const QRect r = available.adjusted(14, 14, -14, -14);
    const int w = popup.width();
    const int h = popup.height();
    int x = parent.right() + 8;
    int y = parent.top();
    if (x + w > r.right())
        x = parent.left() - w - 8;
    // A submenu that would run past the bottom is raised to end at the bottom margin rather than
    // flipped above the parent.
    if (y + h > r.bottom())
        y = r.bottom() - h;
    x = std::max(r.left(), std::min(x, r.right() - w));
    y = std::max(r.top(), std::min(y, r.bottom() - h));
    return {x, y};
}

} // namespace quillora
