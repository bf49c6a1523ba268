/*
 * Turns history entries into what the history views show: filtered, ordered and paged lists,
 * counts, tooltips and the keys that tell entries apart. matching_items tests, in turn, the view
 * kind, the favourites sub-filter, the content filter, the search text and the text category, and
 * then sorts the result newest first. The name tables are read by position, so their order must
 * follow the ViewKind and ContentFilter enums. The paging helpers always report at least one page.
 */
#include "history/history_view.h"

#include <algorithm>

namespace quillora {

namespace {

const QString CODE = QStringLiteral("code");

// Both separators count, so that Windows paths split here as well.
QString file_name_part(const QString& path) {
    // lastIndexOf gives -1 when a separator is absent, so cut + 1 is 0 and the whole string comes
    // back; "C:\docs\a.txt" gives "a.txt".
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

bool is_code(const ClipItem& item) {
    return item.is_text() && item.category == CODE;
}

bool in_kind(const ClipItem& item, ViewKind kind) {
    switch (kind) {
    case ViewKind::All:
        return true;
    case ViewKind::Favorite:
        return item.is_favorite;
    default:
        // For the remaining views the kind maps to its item kind and must match exactly.
        return item_kind_of(kind) == item.kind;
    }
}

bool passes_content_type(const ClipItem& item, ContentFilter value) {
    switch (value) {
    case ContentFilter::Code:
        return is_code(item);
    case ContentFilter::Text:
        // Plain text means any text entry whose category is not code.
        return item.is_text() && !is_code(item);
    case ContentFilter::Image:
        return item.is_image();
    case ContentFilter::Attachment:
        return item.is_attachment();
    case ContentFilter::Screenshot:
        // Screenshots are told apart from other pictures by category alone.
        return item.is_image() && item.category == QLatin1String("screenshot");
    case ContentFilter::RegularImage:
        return item.is_image() && item.category != QLatin1String("screenshot");
    case ContentFilter::Favorite:
        return item.is_favorite;
    case ContentFilter::All:
        break;
    }
    return true;
}

// The favourites tab's sub-filter knows only the first five values.
bool passes_favorite_filter(const ClipItem& item, ContentFilter value) {
    switch (value) {
    case ContentFilter::Code:
    case ContentFilter::Text:
    case ContentFilter::Image:
    case ContentFilter::Attachment:
        return passes_content_type(item, value);
    default:
        return true;
    }
}

// Index i names enum value i: parse_name and the *_name functions convert by position, so a new
// enum value needs its name at the same place.
const char* const VIEW_KIND_NAMES[] = {"all", "text", "image", "attachment", "favorite"};
const char* const CONTENT_FILTER_NAMES[] = {
    "all", "text", "code", "image", "attachment", "screenshot", "regular_image", "favorite"};

template <typename Enum, size_t N>
std::optional<Enum> parse_name(const char* const (&names)[N], const QString& name) {
    // Linear, exact and case-sensitive; an unknown name gives nullopt.
    for (size_t i = 0; i < N; ++i)
        if (name == QLatin1String(names[i]))
            return static_cast<Enum>(i);
    return std::nullopt;
}

double favorite_time(const ClipItem& item) {
    // A favourite with no recorded favourite time sorts by its creation time.
    return item.favorite_created != 0 ? item.favorite_created : item.created;
}

} // namespace

QString item_key(const ClipItem& item) {
    // The server id wins over the digest, and the digest over the content.
    if (!item.server_id.isEmpty())
        return item.server_id;
    if (!item.digest.isEmpty())
        return item.digest;
    return item.content;
}

QString attachment_transfer_key(const ClipItem& item) {
    // Case folding makes names that differ only in case match; "Report.PDF" of 2048 bytes gives
    // "report.pdf|2048".
    const QString name =
        item.original_name.isEmpty() ? file_name_part(item.content) : item.original_name;
    return name.toCaseFolded() + QLatin1Char('|') + QString::number(item.size_bytes);
}

QString searchable_text(const ClipItem& item) {
    if (item.is_text())
        return item.content;
    if (!item.original_name.isEmpty())
        return item.original_name;
    const QString name = file_name_part(item.content);
    // A path ending in a separator has an empty name part, so the whole content is searched
    // instead.
    return name.isEmpty() ? item.content : name;
}

QString view_kind_name(ViewKind kind) {
    // The enum value is used directly as the table index.
    return QLatin1String(VIEW_KIND_NAMES[static_cast<int>(kind)]);
}

std::optional<ViewKind> parse_view_kind(const QString& name) {
    return parse_name<ViewKind>(VIEW_KIND_NAMES, name);
}

ViewKind view_kind_of(ItemKind kind) {
    switch (kind) {
    case ItemKind::Text:
        return ViewKind::Text;
    case ItemKind::Image:
        return ViewKind::Image;
    case ItemKind::Attachment:
        // Attachment leaves the switch, so it and any other value reach the Attachment return.
        break;
    }
    return ViewKind::Attachment;
}

std::optional<ItemKind> item_kind_of(ViewKind kind) {
    switch (kind) {
    case ViewKind::Text:
        return ItemKind::Text;
    case ViewKind::Image:
        return ItemKind::Image;
    case ViewKind::Attachment:
        return ItemKind::Attachment;
    default:
        return std::nullopt;
    }
}

QString content_filter_name(ContentFilter filter) {
    return QLatin1String(CONTENT_FILTER_NAMES[static_cast<int>(filter)]);
}

std::optional<ContentFilter> parse_content_filter(const QString& name) {
    return parse_name<ContentFilter>(CONTENT_FILTER_NAMES, name);
}

std::vector<ClipItemPtr> matching_items(const std::vector<ClipItemPtr>& items,
                                        const ViewFilter& filter) {
    // Trimmed and lowercased once; each entry's text is lowercased too, so the search ignores
    // case.
    const QString query = filter.search.trimmed().toLower();
    const bool favorites = filter.kind == ViewKind::Favorite;
    const bool sub_filter = favorites && filter.favorite_view_filter != ContentFilter::All;
    // The category filter applies only in the all, text and favourites views, and there it keeps
    // text entries alone: images and attachments fail it.
    const bool category_applies =
        !filter.category.isEmpty() &&
        (filter.kind == ViewKind::All || filter.kind == ViewKind::Text || favorites);
    std::vector<ClipItemPtr> out;
    for (const ClipItemPtr& entry : items) {
        const ClipItem& item = *entry;
        if (!in_kind(item, filter.kind))
            continue;
        if (sub_filter && !passes_favorite_filter(item, filter.favorite_view_filter))
            continue;
        if (!passes_content_type(item, filter.content_type_filter))
            continue;
        if (!query.isEmpty() && !searchable_text(item).toLower().contains(query))
            continue;
        if (category_applies && !(item.is_text() && item.category == filter.category))
            continue;
        out.push_back(entry);
    }
    if (favorites) {
        // Stable, so entries with equal times keep their order from `items`.
        std::stable_sort(out.begin(), out.end(), [](const ClipItemPtr& a, const ClipItemPtr& b) {
            return favorite_time(*a) > favorite_time(*b);
        });
    } else {
        std::stable_sort(out.begin(), out.end(), [](const ClipItemPtr& a, const ClipItemPtr& b) {
            // Newest first by creation time, whatever order the entries were stored in.
            return a->created > b->created;
        });
    }
    return out;
}

int page_count(int total, int page_size) {
    // A page size of zero or less means one page that holds everything.
    if (page_size <= 0)
        return 1;
    // Rounds up and never drops below one: 101 entries at 50 per page give 3 pages, and 0 entries
    // give 1.
    return std::max(1, (std::max(0, total) + page_size - 1) / page_size);
}

int clamp_page(int page, int total, int page_size) {
    // Pages are 0-based; with 3 pages, page 5 becomes 2 and -1 becomes 0.
    return std::clamp(page, 0, page_count(total, page_size) - 1);
}

QString footer_count_text(int total, int page, int page_size) {
    // A range is shown only when the entries fill more than one page, e.g. 120 entries, page 2, 50
    // per page gives 101–120 of 120.
    if (total > page_size) {
        const int first = total == 0 ? 0 : page * page_size + 1;
        const int last = std::min((page + 1) * page_size, total);
        return QStringLiteral("%1–%2 из %3").arg(first).arg(last).arg(total);
    }
    return QStringLiteral("%1 элементов").arg(total);
}

QString page_label_text(int page, int pages) {
    // The page index is shown 1-based.
    return QStringLiteral("%1 / %2").arg(page + 1).arg(pages);
}

HistoryCounts count_history(const std::vector<ClipItemPtr>& items) {
    HistoryCounts counts;
    // `all` counts every entry, while text entries are split into code and plain by category.
    counts.all = int(items.size());
    for (const ClipItemPtr& item : items) {
        if (item->is_text())
            (item->category == CODE ? counts.code : counts.plain)++;
        else if (item->is_image())
            counts.images++;
        else if (item->is_attachment())
            counts.attachments++;
    }
    return counts;
}

QString all_tab_tooltip(const HistoryCounts& c) {
    return QStringLiteral("Всего элементов: %1").arg(c.all);
}
QString text_tab_tooltip(const HistoryCounts& c) {
    // The first figure adds plain and code, so code entries appear in both numbers.
    return QStringLiteral("Сохранено текстов: %1 · код: %2").arg(c.plain + c.code).arg(c.code);
}
QString image_tab_tooltip(const HistoryCounts& c) {
    return QStringLiteral("Сохранено изображений: %1").arg(c.images);
}
QString file_tab_tooltip(const HistoryCounts& c) {
    return QStringLiteral("Сохранено файлов: %1").arg(c.attachments);
}

ViewKeyEntry view_key_entry(const ClipItem& item) {
    return ViewKeyEntry{item_key(item),  item.created,      item.kind,
                        item.category,   item.is_favorite,  item.original_name,
                        item.size_bytes, item.is_thumbnail, item.remote_file_name};
}

} // namespace quillora
