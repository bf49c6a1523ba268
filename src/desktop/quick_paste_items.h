#pragma once

#include "history/history_store.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

namespace quillora {

// The entries the quick-paste menu offers: those of `kind` (any kind when
// none), only favourites when asked, newest first, at most max(0, limit).
// Favourites are ordered by when they were favourited (their creation time
// when that is unknown), then by creation; the digest breaks ties.
std::vector<ClipItemPtr> quick_recent_items(const std::vector<ClipItemPtr>& items,
                                            std::optional<ItemKind> kind = {},
                                            bool favorites = false, int limit = 10);

// Up to `limit` text entries, newest first, whose content contains the
// trimmed query regardless of case. Nothing for a blank query.
std::vector<ClipItemPtr> quick_search_items(const std::vector<ClipItemPtr>& items,
                                            const QString& query, int limit = 5);

// The content on one line with its white space collapsed, "Пустой текст" when
// nothing is left, shortened with "…" so that it never exceeds `limit`
// characters (code points, not UTF-16 units).
QString quick_text_preview(const ClipItem& item, int limit = 55);

// "{time} · {name} · {source}" for an image entry.
QString quick_image_preview(const ClipItem& item);

// Where to pop a menu of size `menu` near `preferred` so that it stays inside
// `available` (a screen's available geometry; a 14 px margin is kept) with
// `reserve_right` / `reserve_bottom` pixels free beyond it for windows that
// open beside it. Below and right of the point when it fits, else left of or
// above it.
QPoint safe_menu_position(const QRect& available, QPoint preferred, QSize menu, int reserve_right,
                          int reserve_bottom);

// Where to put a window of size `popup` beside the menu at `parent`: to its
// right, else to its left, kept inside `available` with the same margin.
QPoint safe_submenu_position(const QRect& available, const QRect& parent, QSize popup);

} // namespace quillora
