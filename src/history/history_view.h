#pragma once

#include "config/settings.h"
#include "history/history_store.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace quillora {

// The entry key: `server_id`, else `digest`, else `content`.
QString item_key(const ClipItem& item);
// Attachments of the same case-folded name and size share one transfer.
QString attachment_transfer_key(const ClipItem& item);

// The text a search looks in: the content of a text; for files and images
// their name, else the file-name part of the path, else the path.
QString searchable_text(const ClipItem& item);

// The tab shown.
enum class ViewKind { All, Text, Image, Attachment, Favorite };
inline constexpr ViewKind VIEW_KINDS[] = {ViewKind::All, ViewKind::Text, ViewKind::Image,
                                          ViewKind::Attachment, ViewKind::Favorite};
// "all", "text", "image", "attachment", "favorite".
QString view_kind_name(ViewKind kind);
std::optional<ViewKind> parse_view_kind(const QString& name);
// The tab that shows entries of a kind.
ViewKind view_kind_of(ItemKind kind);
// The kind of entry a tab shows; nothing for "all" and the favourites.
std::optional<ItemKind> item_kind_of(ViewKind kind);

// A content-type filter of the filter menu; the favourites tab uses the
// first five as its sub-filter.
enum class ContentFilter { All, Text, Code, Image, Attachment, Screenshot, RegularImage, Favorite };
// "all", "text", "code", "image", "attachment", "screenshot", "regular_image", "favorite".
QString content_filter_name(ContentFilter filter);
std::optional<ContentFilter> parse_content_filter(const QString& name);

// Everything that decides which entries a tab shows.
struct ViewFilter {
    ViewKind kind = ViewKind::All;
    ContentFilter favorite_view_filter = ContentFilter::All; // sub-filter of the favourites tab
    ContentFilter content_type_filter = ContentFilter::All;
    QString search;   // as typed; trimmed and lower-cased here
    QString category; // "" for none
};

// The entries of `items` (newest first) that the filter lets through, sorted
// stably: favourites by the time they became favourites, the rest by `created`.
std::vector<ClipItemPtr> matching_items(const std::vector<ClipItemPtr>& items,
                                        const ViewFilter& filter);

// Paging arithmetic over `total` matching entries.
int page_count(int total, int page_size);
int clamp_page(int page, int total, int page_size);
template <typename T>
std::vector<T> page_slice(const std::vector<T>& all, int page, int page_size) {
    const auto begin = std::min<size_t>(all.size(), size_t(std::max(0, page)) * size_t(page_size));
    const auto end = std::min<size_t>(all.size(), begin + size_t(page_size));
    return std::vector<T>(all.begin() + begin, all.begin() + end);
}

// "1–24 из 25" beyond one page, else "{total} элементов".
QString footer_count_text(int total, int page, int page_size);
// "{page + 1} / {pages}".
QString page_label_text(int page, int pages);

struct HistoryCounts {
    int plain = 0; // texts that are not code
    int code = 0;
    int images = 0;
    int attachments = 0;
    int all = 0;
};
HistoryCounts count_history(const std::vector<ClipItemPtr>& items);

// The tab tooltips that carry counts.
QString all_tab_tooltip(const HistoryCounts& counts);
QString text_tab_tooltip(const HistoryCounts& counts);
QString image_tab_tooltip(const HistoryCounts& counts);
QString file_tab_tooltip(const HistoryCounts& counts);

// What of one entry a cached page depends on.
struct ViewKeyEntry {
    QString key;
    double created = 0;
    ItemKind kind = ItemKind::Text;
    QString category;
    bool is_favorite = false;
    QString original_name;
    long long size_bytes = 0;
    bool is_thumbnail = false;
    QString remote_file_name;
    bool operator==(const ViewKeyEntry&) const = default;
};

// Everything that changes how a rendered page looks; equal keys may share
// one page widget.
struct ViewKey {
    ViewKind kind = ViewKind::All;
    ViewMode view_mode = ViewMode::Grid;
    bool expanded_layout = false;
    Theme theme = Theme::Dark;
    QString search; // trimmed, lower-cased
    QString category;
    ContentFilter favorite_view_filter = ContentFilter::All;
    ContentFilter content_type_filter = ContentFilter::All;
    QStringList selected_keys; // sorted
    bool selection_mode = false;
    int page = 0;
    int page_size = 24;
    std::vector<ViewKeyEntry> entries;
    bool operator==(const ViewKey&) const = default;
};

ViewKeyEntry view_key_entry(const ClipItem& item);

} // namespace quillora
