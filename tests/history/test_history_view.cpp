// Which entries a tab shows, in what order, and how they are paged.

#include "history/history_view.h"

#include <QtTest>

#include <numeric>

using namespace quillora;

namespace {

// Builds one shared store entry. parse_item_kind is dereferenced without a check, so callers pass
// only kind names it accepts. The fourth constructor argument is "d-" followed by the content, so
// no two sample entries share that value.
std::shared_ptr<ClipItem> entry(const QString& kind, const QString& content, double created,
                                const QString& category = "other", bool favorite = false,
                                double favorite_created = 0, const QString& original_name = {}) {
    auto item = std::make_shared<ClipItem>(*parse_item_kind(kind), content, created,
                                           QString("d-%1").arg(content));
    item->category = category;
    item->is_favorite = favorite;
    // A favourite time of 0 makes the favourites view fall back to created, as the favourite rows
    // below show.
    item->favorite_created = favorite_created;
    item->original_name = original_name;
    return item;
}

// Store order (newest addition first) differs from `created` order on purpose.
std::vector<ClipItemPtr> sample() {
    // Sorted by created, newest first: hello 100, shot 95, code 90, photo 80, pdf 70, phone 60,
    // link 50, docx 40. The four favourites sort by favourite time: pdf 600, code 500, photo 0 so
    // 80, link 0 so 50.
    return {
        entry("text", "Привет, мир", 100),
        entry("text", "int main() {}", 90, "code", true, 500),
        entry("image", "/data/images/aa11.png", 95, "screenshot"),
        entry("image", "/data/images/bb22.jpg", 80, "other", true, 0, "Отпуск.jpg"),
        entry("attachment", "/tmp/Отчёт.pdf", 70, "other", true, 600),
        entry("text", "+7 999 123-45-67", 60, "phone"),
        entry("text", "https://example.org", 50, "link", true, 0),
        entry("attachment", "C:\\Users\\me\\plan.docx", 40),
    };
}

// Reduces items to their content strings in result order, so a failing QCOMPARE prints readable
// lists.
QStringList contents(const std::vector<ClipItemPtr>& items) {
    QStringList out;
    for (const auto& item : items)
        out << item->content;
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named X_data supplies the rows that QFETCH
// reads in X.
class TestHistoryView : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a tab kind, the favourites sub-filter, a content filter, a search string and
    // a category, all as names the parse_* functions accept. The last column holds the contents
    // expected, in order.
    void matching_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("favorite_filter");
        QTest::addColumn<QString>("content_filter");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("expected");

        // Short names for the sample contents, so each expected list reads as the order the view
        // must produce.
        const QString hello = "Привет, мир", code = "int main() {}", shot = "/data/images/aa11.png",
                      photo = "/data/images/bb22.jpg", pdf = "/tmp/Отчёт.pdf",
                      phone = "+7 999 123-45-67", link = "https://example.org",
                      docx = "C:\\Users\\me\\plan.docx";
        // With no filter the view lists all eight by created, newest first, not in store order.
        QTest::newRow("all, by created")
            << "all"
            << "all"
            << "all"
            << ""
            << "" << QStringList{hello, shot, code, photo, pdf, phone, link, docx};
        QTest::newRow("text tab") << "text"
                                  << "all"
                                  << "all"
                                  << ""
                                  << "" << QStringList{hello, code, phone, link};
        QTest::newRow("image tab") << "image"
                                   << "all"
                                   << "all"
                                   << ""
                                   << "" << QStringList{shot, photo};
        QTest::newRow("file tab") << "attachment"
                                  << "all"
                                  << "all"
                                  << ""
                                  << "" << QStringList{pdf, docx};
        // Favourite time first, `created` where it is 0; a late favourite beats an older one.
        QTest::newRow("favourites by favourite time") << "favorite"
                                                      << "all"
                                                      << "all"
                                                      << ""
                                                      << "" << QStringList{pdf, code, photo, link};
        // The sub-filter narrows only the favourites tab. "code" keeps the text whose category is
        // code, while "text" keeps link and drops code, so code-category texts leave the text
        // group.
        QTest::newRow("favourites: code") << "favorite"
                                          << "code"
                                          << "all"
                                          << ""
                                          << "" << QStringList{code};
        QTest::newRow("favourites: text") << "favorite"
                                          << "text"
                                          << "all"
                                          << ""
                                          << "" << QStringList{link};
        QTest::newRow("favourites: image") << "favorite"
                                           << "image"
                                           << "all"
                                           << ""
                                           << "" << QStringList{photo};
        // Outside the favourites tab the sub-filter is not applied, so here the image content
        // filter alone keeps shot and photo.
        QTest::newRow("sub-filter ignored outside favourites") << "all"
                                                               << "image"
                                                               << "image"
                                                               << ""
                                                               << "" << QStringList{shot, photo};
        // Content filters also apply on the all tab; "code" picks the one code-category entry.
        QTest::newRow("content code in all") << "all"
                                             << "all"
                                             << "code"
                                             << ""
                                             << "" << QStringList{code};
        QTest::newRow("content text") << "text"
                                      << "all"
                                      << "text"
                                      << ""
                                      << "" << QStringList{hello, phone, link};
        // Screenshot and regular_image split images by category: shot has category screenshot,
        // photo has other.
        QTest::newRow("screenshots") << "image"
                                     << "all"
                                     << "screenshot"
                                     << ""
                                     << "" << QStringList{shot};
        QTest::newRow("regular images") << "image"
                                        << "all"
                                        << "regular_image"
                                        << ""
                                        << "" << QStringList{photo};
        // As a content filter, favourite keeps the all-tab order by created (90, 80, 70, 50). The
        // favourites tab instead puts pdf first.
        QTest::newRow("content favourite in all") << "all"
                                                  << "all"
                                                  << "favorite"
                                                  << ""
                                                  << "" << QStringList{code, photo, pdf, link};
        // Leading and trailing spaces are dropped and case is ignored for Cyrillic too, so "
        // ПРИВЕТ " finds only the greeting.
        QTest::newRow("search is trimmed, case-insensitive, Cyrillic") << "all"
                                                                       << "all"
                                                                       << "all"
                                                                       << "  ПРИВЕТ "
                                                                       << "" << QStringList{hello};
        // An image with an original name is searched by that name: "отпуск" finds photo. The next
        // row shows that "bb22" from its stored path then finds nothing.
        QTest::newRow("image found by original name") << "all"
                                                      << "all"
                                                      << "all"
                                                      << "отпуск"
                                                      << "" << QStringList{photo};
        QTest::newRow("image name hides its path") << "all"
                                                   << "all"
                                                   << "all"
                                                   << "bb22"
                                                   << "" << QStringList{};
        // Without an original name an image is matched on its last path segment only. So
        // "aa11.png" finds shot, while "images", a folder on the path, finds nothing.
        QTest::newRow("image without name found by file name") << "image"
                                                               << "all"
                                                               << "all"
                                                               << "aa11.png"
                                                               << "" << QStringList{shot};
        QTest::newRow("folder is not searched") << "image"
                                                << "all"
                                                << "all"
                                                << "images"
                                                << "" << QStringList{};
        // Backslashes split Windows paths too: "plan" matches the file name plan.docx, while
        // "users" from the folder does not.
        QTest::newRow("windows path split") << "attachment"
                                            << "all"
                                            << "all"
                                            << "plan"
                                            << "" << QStringList{docx};
        QTest::newRow("windows folder not searched") << "attachment"
                                                     << "all"
                                                     << "all"
                                                     << "users"
                                                     << "" << QStringList{};
        // A category on the all tab keeps only entries with that category and drops images and
        // files, leaving the phone text alone.
        QTest::newRow("category hides images and files in all") << "all"
                                                                << "all"
                                                                << "all"
                                                                << ""
                                                                << "phone" << QStringList{phone};
        // On the favourites tab the category applies as well, leaving the one link favourite.
        QTest::newRow("category in favourites") << "favorite"
                                                << "all"
                                                << "all"
                                                << ""
                                                << "link" << QStringList{link};
        // On the image tab the category is not applied, so both images stay even though neither is
        // a phone.
        QTest::newRow("category ignored on images") << "image"
                                                    << "all"
                                                    << "all"
                                                    << ""
                                                    << "phone" << QStringList{shot, photo};
        // An unmatched category gives an empty list rather than falling back to no filter.
        QTest::newRow("category nobody has") << "text"
                                             << "all"
                                             << "all"
                                             << ""
                                             << "email" << QStringList{};
    }
    // Each filter string is parsed and dereferenced, so rows must use names the parsers accept.
    // sample() is rebuilt for every row.
    void matching() {
        QFETCH(QString, kind);
        QFETCH(QString, favorite_filter);
        QFETCH(QString, content_filter);
        QFETCH(QString, search);
        QFETCH(QString, category);
        QFETCH(QStringList, expected);
        ViewFilter filter{*parse_view_kind(kind), *parse_content_filter(favorite_filter),
                          *parse_content_filter(content_filter), search, category};
        QCOMPARE(contents(matching_items(sample(), filter)), expected);
    }

    // The all view sorts by created: c 20, then b and a at 10 in store order, then y 7 and x 5. In
    // favourites x has favourite time 7, and y falls back to created 7; the tie keeps store order,
    // x before y.
    void sort_is_stable() {
        // Equal times keep the store's order.
        std::vector<ClipItemPtr> items{
            entry("text", "b", 10), entry("text", "a", 10), entry("text", "c", 20),
            entry("text", "x", 5, "other", true, 7), entry("text", "y", 7, "other", true)};
        // A default ViewFilter acts as the all tab with no filters, so all five entries appear.
        QCOMPARE(contents(matching_items(items, {})), (QStringList{"c", "b", "a", "y", "x"}));
        ViewFilter favorites;
        favorites.kind = ViewKind::Favorite;
        QCOMPARE(contents(matching_items(items, favorites)), (QStringList{"x", "y"}));
    }

    // Page size is 24 throughout. stored_page is the page remembered before the list changed and
    // page the value it must clamp to. pages is the count, on_page the slice size, and footer and
    // label the texts shown.
    void paging_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("stored_page");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("on_page");
        QTest::addColumn<QString>("footer");
        QTest::addColumn<QString>("label");
        // An empty list still has one page, so the label reads 1 / 1 and the footer counts 0.
        QTest::newRow("empty") << 0 << 0 << 0 << 1 << 0 << "0 элементов"
                               << "1 / 1";
        QTest::newRow("one") << 1 << 0 << 0 << 1 << 1 << "1 элементов"
                             << "1 / 1";
        QTest::newRow("exactly 24") << 24 << 0 << 0 << 1 << 24 << "24 элементов"
                                    << "1 / 1";
        // Past 24 entries the footer switches from a plain count to a 1-based range: page 0 of 25
        // shows 1–24, and page 1 shows 25–25.
        QTest::newRow("25, first page") << 25 << 0 << 0 << 2 << 24 << "1–24 из 25"
                                        << "1 / 2";
        QTest::newRow("25, second page") << 25 << 1 << 1 << 2 << 1 << "25–25 из 25"
                                         << "2 / 2";
        // Clamping keeps the page within 0 to pages-1. With 30 entries there are 2 pages, so
        // stored page 7 becomes 1, whose slice holds entries 24 to 29, six in all.
        QTest::newRow("past the end is clamped") << 30 << 7 << 1 << 2 << 6 << "25–30 из 30"
                                                 << "2 / 2";
        QTest::newRow("negative is clamped") << 30 << -3 << 0 << 2 << 24 << "1–24 из 30"
                                             << "1 / 2";
        QTest::newRow("empty after deletions") << 0 << 4 << 0 << 1 << 0 << "0 элементов"
                                               << "1 / 1";
    }
    void paging() {
        QFETCH(int, total);
        QFETCH(int, stored_page);
        QFETCH(int, page);
        QFETCH(int, pages);
        QFETCH(int, on_page);
        QFETCH(QString, footer);
        QFETCH(QString, label);
        // all holds 0 to total-1, so each value equals its index, and the front of a slice shows
        // the offset it started at.
        std::vector<int> all(static_cast<size_t>(total));
        std::iota(all.begin(), all.end(), 0);
        QCOMPARE(page_count(total, 24), pages);
        const int clamped = clamp_page(stored_page, total, 24);
        QCOMPARE(clamped, page);
        const auto slice = page_slice(all, clamped, 24);
        QCOMPARE(int(slice.size()), on_page);
        // An empty slice has no front; otherwise page p must begin at index p*24.
        if (!slice.empty())
            QCOMPARE(slice.front(), clamped * 24);
        QCOMPARE(footer_count_text(total, clamped, 24), footer);
        QCOMPARE(page_label_text(clamped, pages), label);
    }

    void counts_and_tooltips() {
        // Of the eight samples, four are texts (one of them in category code), two are images and
        // two attachments, which the tooltips report.
        const HistoryCounts counts = count_history(sample());
        QCOMPARE(all_tab_tooltip(counts), QString("Всего элементов: 8"));
        QCOMPARE(text_tab_tooltip(counts), QString("Сохранено текстов: 4 · код: 1"));
        QCOMPARE(image_tab_tooltip(counts), QString("Сохранено изображений: 2"));
        QCOMPARE(file_tab_tooltip(counts), QString("Сохранено файлов: 2"));
    }

    // The key falls back in order: content while digest and server id are empty, then the digest,
    // then the server id once set.
    void keys() {
        ClipItem item(ItemKind::Attachment, "C:\\Temp\\Отчёт.PDF", 1, "");
        QCOMPARE(item_key(item), item.content);
        item.digest = "abc";
        QCOMPARE(item_key(item), QString("abc"));
        item.server_id = "srv";
        QCOMPARE(item_key(item), QString("srv"));
        // The transfer key is the lower-cased file name, a bar, then the size. The name is the
        // last segment of the Windows path, and an original name, once set, replaces it.
        item.size_bytes = 2048;
        QCOMPARE(attachment_transfer_key(item), QString("отчёт.pdf|2048"));
        item.original_name = "Plan.DOCX";
        QCOMPARE(attachment_transfer_key(item), QString("plan.docx|2048"));
    }

    // Rows list ClipItem fields and whether changing that one field leaves view_key_entry equal.
    // Source device, rich HTML and favourite hotkey leave it equal; every other listed field
    // changes it.
    void view_key_entry_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("same");
        QTest::newRow("source_device") << "source_device" << true;
        QTest::newRow("rich_html") << "rich_html" << true;
        QTest::newRow("favorite_hotkey") << "favorite_hotkey" << true;
        QTest::newRow("is_favorite") << "is_favorite" << false;
        QTest::newRow("category") << "category" << false;
        QTest::newRow("original_name") << "original_name" << false;
        QTest::newRow("size_bytes") << "size_bytes" << false;
        QTest::newRow("is_thumbnail") << "is_thumbnail" << false;
        QTest::newRow("remote_file_name") << "remote_file_name" << false;
        QTest::newRow("server_id (the key)") << "server_id" << false;
        QTest::newRow("created") << "created" << false;
    }
    void view_key_entry() {
        QFETCH(QString, field);
        QFETCH(bool, same);
        // b starts as a copy of a and each row changes one field, so any difference in the entries
        // comes from that field alone.
        ClipItem a(ItemKind::Image, "/x.png", 10, "d");
        ClipItem b = a;
        if (field == "source_device")
            b.source_device = "Ноутбук";
        if (field == "rich_html")
            b.rich_html = "<b>x</b>";
        if (field == "favorite_hotkey")
            b.favorite_hotkey = "Ctrl+1";
        if (field == "is_favorite")
            b.is_favorite = true;
        if (field == "category")
            b.category = "screenshot";
        if (field == "original_name")
            b.original_name = "a.png";
        if (field == "size_bytes")
            b.size_bytes = 5;
        if (field == "is_thumbnail")
            b.is_thumbnail = true;
        if (field == "remote_file_name")
            b.remote_file_name = "r.png";
        if (field == "server_id")
            b.server_id = "s1";
        if (field == "created")
            b.created = 11;
        QCOMPARE(quillora::view_key_entry(a) == quillora::view_key_entry(b), same);
    }
};

QTEST_GUILESS_MAIN(TestHistoryView)
#include "test_history_view.moc"
