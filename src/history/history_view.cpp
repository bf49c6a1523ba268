#include "history/history_view.h"

#include <algorithm>

namespace quillora {

namespace {

const QString CODE = QStringLiteral("code");

// Both separators count, so that Windows paths split here as well.
QString file_name_part(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

bool is_code(const ClipItem& item) { return item.is_text() && item.category == CODE; }

bool in_kind(const ClipItem& item, const QString& kind) {
    if (kind == QLatin1String("all"))
        return true;
    if (kind == QLatin1String("favorite"))
        return item.is_favorite;
    return item.kind == kind;
}

bool passes_favorite_filter(const ClipItem& item, const QString& value) {
    if (value == QLatin1String("code"))
        return is_code(item);
    if (value == QLatin1String("text"))
        return item.is_text() && !is_code(item);
    if (value == QLatin1String("image") || value == QLatin1String("attachment"))
        return item.kind == value;
    return true;
}

bool passes_content_type(const ClipItem& item, const QString& value) {
    if (value == QLatin1String("code"))
        return is_code(item);
    if (value == QLatin1String("text"))
        return item.is_text() && !is_code(item);
    if (value == QLatin1String("image") || value == QLatin1String("attachment"))
        return item.kind == value;
    if (value == QLatin1String("screenshot"))
        return item.is_image() && item.category == QLatin1String("screenshot");
    if (value == QLatin1String("regular_image"))
        return item.is_image() && item.category != QLatin1String("screenshot");
    if (value == QLatin1String("favorite"))
        return item.is_favorite;
    return true;
}

double favorite_time(const ClipItem& item) {
    return item.favorite_created != 0 ? item.favorite_created : item.created;
}

} // namespace

QString item_key(const ClipItem& item) {
    if (!item.server_id.isEmpty())
        return item.server_id;
    if (!item.digest.isEmpty())
        return item.digest;
    return item.content;
}

QString attachment_transfer_key(const ClipItem& item) {
    const QString name = item.original_name.isEmpty() ? file_name_part(item.content) : item.original_name;
    return name.toCaseFolded() + QLatin1Char('|') + QString::number(item.size_bytes);
}

QString searchable_text(const ClipItem& item) {
    if (item.is_text())
        return item.content;
    if (!item.original_name.isEmpty())
        return item.original_name;
    const QString name = file_name_part(item.content);
    return name.isEmpty() ? item.content : name;
}

bool is_view_kind(const QString& kind) {
    static const QStringList kinds{"all", "text", "image", "attachment", "favorite"};
    return kinds.contains(kind);
}

bool is_content_type_filter(const QString& value) {
    static const QStringList values{"all",        "code",       "text",          "image",
                                    "attachment", "screenshot", "regular_image", "favorite"};
    return values.contains(value);
}

std::vector<ClipItemPtr> matching_items(const std::vector<ClipItemPtr>& items, const ViewFilter& filter) {
    const QString query = filter.search.trimmed().toLower();
    const bool favorites = filter.kind == QLatin1String("favorite");
    const bool sub_filter = favorites && filter.favorite_view_filter != QLatin1String("all");
    const bool category_applies = !filter.category.isEmpty() &&
                                  (filter.kind == QLatin1String("all") || filter.kind == QLatin1String("text") ||
                                   favorites);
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
        std::stable_sort(out.begin(), out.end(), [](const ClipItemPtr& a, const ClipItemPtr& b) {
            return favorite_time(*a) > favorite_time(*b);
        });
    } else {
        std::stable_sort(out.begin(), out.end(),
                         [](const ClipItemPtr& a, const ClipItemPtr& b) { return a->created > b->created; });
    }
    return out;
}

int page_count(int total, int page_size) {
    if (page_size <= 0)
        return 1;
    return std::max(1, (std::max(0, total) + page_size - 1) / page_size);
}

int clamp_page(int page, int total, int page_size) {
    return std::clamp(page, 0, page_count(total, page_size) - 1);
}

QString footer_count_text(int total, int page, int page_size) {
    if (total > page_size) {
        const int first = total == 0 ? 0 : page * page_size + 1;
        const int last = std::min((page + 1) * page_size, total);
        return QStringLiteral("%1–%2 из %3").arg(first).arg(last).arg(total);
    }
    return QStringLiteral("%1 элементов").arg(total);
}

QString page_label_text(int page, int pages) { return QStringLiteral("%1 / %2").arg(page + 1).arg(pages); }

HistoryCounts count_history(const std::vector<ClipItemPtr>& items) {
    HistoryCounts counts;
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

QString all_tab_tooltip(const HistoryCounts& c) { return QStringLiteral("Всего элементов: %1").arg(c.all); }
QString text_tab_tooltip(const HistoryCounts& c) {
    return QStringLiteral("Сохранено текстов: %1 · код: %2").arg(c.plain + c.code).arg(c.code);
}
QString image_tab_tooltip(const HistoryCounts& c) {
    return QStringLiteral("Сохранено изображений: %1").arg(c.images);
}
QString file_tab_tooltip(const HistoryCounts& c) {
    return QStringLiteral("Сохранено файлов: %1").arg(c.attachments);
}

ViewKeyEntry view_key_entry(const ClipItem& item) {
    return ViewKeyEntry{item_key(item),   item.created,    item.kind,         item.category,
                        item.is_favorite, item.original_name, item.size_bytes, item.is_thumbnail,
                        item.remote_file_name};
}

} // namespace quillora
