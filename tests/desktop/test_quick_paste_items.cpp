// Choosing, labelling and placing what the quick-paste menu shows.

#include "desktop/quick_paste_items.h"
#include "history/display_format.h"

#include <QtTest>

using namespace quillora;

namespace {

// "<kind letter t/i/a><digest>[*]:<created>[:<favourite time>]", "*" marking a favourite.
std::shared_ptr<ClipItem> entry_from(const QString& line) {
    // parts[0] holds the kind letter and digest with an optional star, parts[1] the created time,
    // parts[2] the favourite time. For example, "tnew*:500:600" gives a favourite text with digest
    // "new", created 500, favourite_created 600.
    const QStringList parts = line.split(QLatin1Char(':'));
    // Any leading letter other than i or a falls back to text.
    const QString kind = parts[0].startsWith(u'i')   ? QStringLiteral("image")
                         : parts[0].startsWith(u'a') ? QStringLiteral("attachment")
                                                     : QStringLiteral("text");
    // mid(1) drops the kind letter, then the star is removed, so "tnew*" yields "new".
    const QString digest = parts[0].mid(1).remove(QLatin1Char('*'));
    auto item = std::make_shared<ClipItem>(
        *parse_item_kind(kind), QStringLiteral("content ") + digest, parts[1].toDouble(), digest);
    item->is_favorite = parts[0].endsWith(u'*');
    // Without a third field, favourite_created keeps the value ClipItem starts with.
    if (parts.size() > 2)
        item->favorite_created = parts[2].toDouble();
    return item;
}

std::vector<ClipItemPtr> entries_from(const QStringList& lines) {
    std::vector<ClipItemPtr> items;
    for (const QString& line : lines)
        items.push_back(entry_from(line));
    return items;
}

// Reduces a result to its digests in order, so each row compares ordering as short letter lists.
QStringList digests(const std::vector<ClipItemPtr>& items) {
    QStringList out;
    for (const ClipItemPtr& item : items)
        out << item->digest;
    return out;
}

// Time and digest are fixed because text_preview depends only on the content.
ClipItem text_item(const QString& content) {
    return ClipItem(ItemKind::Text, content, 1700000000, QStringLiteral("d"));
}

} // namespace

class TestQuickPasteItems : public QObject {
    Q_OBJECT

private slots:
    void recent_items_data() {
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("favorites");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("expected");

        // The history order is deliberately not the creation order.
        const QStringList mixed{"ta:100", "ib:300", "tc:200", "ad:400", "te:50"};
        QTest::newRow("texts newest first")
            << mixed << "text" << false << 10 << QStringList{"c", "a", "e"};
        // An empty kind is passed to parse_item_kind as the filter and gives every kind, newest
        // created first: d 400, b 300, c 200, a 100, e 50. In the first row, only texts c 200, a
        // 100, e 50 remain.
        QTest::newRow("any kind") << mixed << QString() << false << 10
                                  << QStringList{"d", "b", "c", "a", "e"};
        QTest::newRow("limit") << mixed << QString() << false << 2 << QStringList{"d", "b"};
        // Zero and negative limits both yield an empty list rather than an error or the whole
        // history.
        QTest::newRow("zero limit") << mixed << QString() << false << 0 << QStringList{};
        QTest::newRow("negative limit") << mixed << QString() << false << -3 << QStringList{};
        QTest::newRow("images only") << mixed << "image" << false << 10 << QStringList{"b"};
        // When created times are equal, digests break the tie in descending order: c, b, a.
        QTest::newRow("equal times by digest descending")
            << QStringList{"tb:100", "tc:100", "ta:100"} << "text" << false << 10
            << QStringList{"c", "b", "a"};
        // With favorites set, the non-favourite b is dropped even though it is newest. The image
        // c, created 200, then precedes a, created 100, since the kind is unfiltered.
        QTest::newRow("only favourites") << QStringList{"ta*:100", "tb:300", "ic*:200"} << QString()
                                         << true << 10 << QStringList{"c", "a"};
        // Favourites order by favourite time, not creation: "old", favourited at 900, comes before
        // "new", favourited at 600, although it was created earlier.
        QTest::newRow("favourited later comes first")
            << QStringList{"tnew*:500:600", "told*:100:900"} << QString() << true << 10
            << QStringList{"old", "new"};
        // A favourite time of 0 counts as missing, so a sorts by its creation time 700, which
        // beats b's favourite time 600.
        QTest::newRow("missing favourite time falls back to creation")
            << QStringList{"ta*:700:0", "tb*:100:600"} << QString() << true << 10
            << QStringList{"a", "b"};
        // Equal favourite times fall back to creation, newer first: b 300 before a 100. With
        // creation equal as well, the next row falls back to digest descending.
        QTest::newRow("equal favourite times by creation")
            << QStringList{"ta*:100:900", "tb*:300:900"} << QString() << true << 10
            << QStringList{"b", "a"};
        QTest::newRow("all times equal by digest")
            << QStringList{"ta*:100:900", "tb*:100:900"} << QString() << true << 10
            << QStringList{"b", "a"};
        QTest::newRow("favourite limit") << QStringList{"ta*:1", "tb*:2", "tc*:3"} << QString()
                                         << true << 2 << QStringList{"c", "b"};
    }
    void recent_items() {
        QFETCH(QStringList, history);
        QFETCH(QString, kind);
        QFETCH(bool, favorites);
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        QCOMPARE(digests(quick_recent_items(entries_from(history), parse_item_kind(kind), favorites,
                                            limit)),
                 expected);
    }

    void search_items_data() {
        QTest::addColumn<QStringList>("contents");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");

        // Eight texts get digests 1 to 8 in creation order. All eight match the upper-cased query,
        // but only the five newest, 8 down to 4, are returned.
        QStringList eight;
        for (int i = 1; i <= 8; ++i)
            eight << QStringLiteral("заметка %1").arg(i);
        QTest::newRow("eight matches give the five newest")
            << eight << "ЗАМЕТКА" << QStringList{"8", "7", "6", "5", "4"};
        // The query is trimmed and case-folded before matching, so "  счёт " finds "Счёт 12" and
        // nothing else.
        QTest::newRow("trimmed, case folded")
            << QStringList{"Счёт 12", "другое"} << "  счёт " << QStringList{"1"};
        QTest::newRow("substring anywhere")
            << QStringList{"alpha beta", "gamma"} << "ta" << QStringList{"1"};
        QTest::newRow("no match") << QStringList{"alpha"} << "zeta" << QStringList{};
        // A query that trims to nothing returns no items instead of matching everything.
        QTest::newRow("blank query") << QStringList{"alpha"} << " \n " << QStringList{};
    }
    void search_items() {
        QFETCH(QStringList, contents);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        std::vector<ClipItemPtr> items;
        // Oldest first in the list, newer created times further on.
        for (int i = 0; i < contents.size(); ++i)
            items.push_back(std::make_shared<ClipItem>(ItemKind::Text, contents[i], 1000 + i,
                                                       QString::number(i + 1)));
        // A picture whose path matches is never a search result.
        items.push_back(std::make_shared<ClipItem>(ItemKind::Image, query.trimmed(), 5000,
                                                   QStringLiteral("image")));
        // The image item's content equals the trimmed query and it is the newest item at 5000. It
        // would therefore head every list if pictures were searched, yet the expected lists hold
        // only text digests.
        QCOMPARE(digests(quick_search_items(items, query)), expected);
    }

    void text_preview_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("preview");

        const QString fifty_five(55, QLatin1Char('a'));
        // The limit counts characters with the ellipsis included. 55 characters fit unchanged; 56
        // become 54 characters plus "…", so the ellipsis takes the 55th slot.
        QTest::newRow("exactly the limit") << fifty_five << 55 << fifty_five;
        QTest::newRow("one over the limit")
            << fifty_five + "b" << 55 << QString(54, QLatin1Char('a')) + QStringLiteral("…");
        // Runs of spaces, tabs and line breaks collapse to one space, and the ends are trimmed.
        QTest::newRow("white space collapsed") << "  один\n\n\tдва   три \r\n"
                                               << 55 << QStringLiteral("один два три");
        // Text that is empty, or empty after collapsing white space, is replaced by the fixed
        // empty-text label.
        QTest::newRow("blanks and line breaks only")
            << " \n \r\n\t " << 55 << QStringLiteral("Пустой текст");
        QTest::newRow("empty") << QString() << 55 << QStringLiteral("Пустой текст");
        // The search preview uses a limit of 70 with the same rule: 71 characters become 69 plus
        // the ellipsis.
        QTest::newRow("search limit")
            << QString(71, QLatin1Char('x')) << 70 << QString(69, QLatin1Char('x')) + "…";
        // Characters outside the basic plane count once and are never split.
        const QString smile = QStringLiteral("😀");
        // 55 emoji take 110 UTF-16 units but count as 55 characters, so they fit. 56 become 54
        // emoji plus the ellipsis, with no surrogate pair cut in half.
        QTest::newRow("emoji within the limit") << smile.repeated(55) << 55 << smile.repeated(55);
        QTest::newRow("emoji over the limit")
            << smile.repeated(56) << 55 << smile.repeated(54) + QStringLiteral("…");
    }
    void text_preview() {
        QFETCH(QString, content);
        QFETCH(int, limit);
        QFETCH(QString, preview);
        QCOMPARE(quick_text_preview(text_item(content), limit), preview);
    }

    void image_preview_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("original_name");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("tail");

        // The preview is the card time, " · ", then a tail made of the original name and the
        // source device.
        QTest::newRow("original name and device")
            << "/data/images/ab.png"
            << "Отпуск.jpg"
            << "Телефон" << QStringLiteral("Отпуск.jpg · Телефон");
        // Without an original name, the file name of the path is used. Without a device, a fixed
        // word for a picture stands at the end.
        QTest::newRow("file name of the path") << "/data/images/ab12.png" << QString() << QString()
                                               << QStringLiteral("ab12.png · изображение");
        // Backslash separators split the path as well, so a Windows path yields "cd.webp".
        QTest::newRow("windows path") << "C:\\Users\\u\\images\\cd.webp" << QString() << "ПК"
                                      << QStringLiteral("cd.webp · ПК");
        // With neither a path nor a name, a fixed picture label takes the name's place.
        QTest::newRow("no name at all")
            << QString() << QString() << QString() << QStringLiteral("Изображение · изображение");
    }
    void image_preview() {
        QFETCH(QString, content);
        QFETCH(QString, original_name);
        QFETCH(QString, source);
        QFETCH(QString, tail);
        ClipItem item(ItemKind::Image, content, 1700000000, QStringLiteral("d"));
        item.original_name = original_name;
        item.source_device = source;
        QCOMPARE(quick_image_preview(item), format_card_time(1700000000) + " · " + tail);
    }

    void menu_position_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("preferred");
        QTest::addColumn<QSize>("menu");
        QTest::addColumn<int>("reserve_right");
        QTest::addColumn<int>("reserve_bottom");
        QTest::addColumn<QPoint>("position");

        // Inset area: left/top 14, right 1905, bottom 1025 (inclusive).
        const QRect screen(0, 0, 1920, 1040);
        // The menu opens 12 px right of and below the cursor: 100 + 12 = 112 on both axes.
        QTest::newRow("room below and right")
            << screen << QPoint(100, 100) << QSize(300, 200) << 390 << 90 << QPoint(112, 112);
        // 1215 + 300 + 390 = 1905, the last column of the area.
        QTest::newRow("right edge just fits")
            << screen << QPoint(1203, 100) << QSize(300, 200) << 390 << 90 << QPoint(1215, 112);
        // Here 1204 + 12 + 300 + 390 = 1906, one column past 1905. The menu therefore flips left
        // of the cursor: 1204 - 12 - 300 = 892.
        QTest::newRow("right edge one over")
            << screen << QPoint(1204, 100) << QSize(300, 200) << 390 << 90 << QPoint(892, 112);
        // Left of and above the cursor, then clamped to keep both reserves free.
        QTest::newRow("bottom-right corner")
            << screen << QPoint(1910, 1030) << QSize(300, 200) << 390 << 90
            << QPoint(1905 - 300 - 390, 1025 - 200 - 90);
        // With no reserve, 900 + 12 + 200 = 1112 passes 1025, so the menu flips above: 900 - 12 -
        // 200 = 688.
        QTest::newRow("bottom edge without reserve")
            << screen << QPoint(500, 900) << QSize(300, 200) << 0 << 0 << QPoint(512, 688);
        // An 1800 px menu cannot fit with the 390 px reserve on either side of the cursor, so it
        // is clamped to the left inset, 14.
        QTest::newRow("too wide: left edge wins")
            << screen << QPoint(500, 100) << QSize(1800, 200) << 390 << 90 << QPoint(14, 112);
        // 1100 px is taller than the 1012 rows of the area, so the top inset, 14, wins.
        QTest::newRow("too tall: top edge wins")
            << screen << QPoint(500, 500) << QSize(300, 1100) << 0 << 0 << QPoint(512, 14);
        // The inset is taken from this screen's own origin. The right edge is 1920 + 1279 - 14 =
        // 3185, giving x = 3185 - 200 - 390 = 2595. The bottom is 1023 - 14 = 1009, giving y =
        // 1009 - 100 - 90 = 819.
        QTest::newRow("second screen offset")
            << QRect(1920, 0, 1280, 1024) << QPoint(3190, 1020) << QSize(200, 100) << 390 << 90
            << QPoint(1920 + 1279 - 14 - 200 - 390, 1023 - 14 - 100 - 90);
    }
    void menu_position() {
        QFETCH(QRect, available);
        QFETCH(QPoint, preferred);
        QFETCH(QSize, menu);
        QFETCH(int, reserve_right);
        QFETCH(int, reserve_bottom);
        QFETCH(QPoint, position);
        QCOMPARE(safe_menu_position(available, preferred, menu, reserve_right, reserve_bottom),
                 position);
    }

    void submenu_position_data() {
        QTest::addColumn<QRect>("parent");
        QTest::addColumn<QSize>("popup");
        QTest::addColumn<QPoint>("position");

        // Inset area of a 1920 × 1040 screen: x 14..1905, y 14..1025.
        QTest::newRow("to the right")
            << QRect(100, 100, 300, 200) << QSize(280, 150) << QPoint(407, 100);
        // Right edges are inclusive: 1218 + 400 - 1 + 8 + 280 = 1905.
        QTest::newRow("right just fits")
            << QRect(1218, 100, 400, 200) << QSize(280, 150) << QPoint(1625, 100);
        // The popup starts 8 px past the parent's inclusive right edge, 100 + 300 - 1 + 8 = 407 in
        // the first row. One pixel further right than "right just fits" overflows, so it opens on
        // the left with the same gap: 1219 - 8 - 280 = 931.
        QTest::newRow("to the left")
            << QRect(1219, 100, 400, 200) << QSize(280, 150) << QPoint(931, 100);
        // 950 + 150 = 1100 passes the bottom at 1025, so y is lifted to 1025 - 150 = 875 while x
        // stays on the right.
        QTest::newRow("lifted above the bottom")
            << QRect(100, 950, 300, 60) << QSize(280, 150) << QPoint(407, 1025 - 150);
        // The right side needs 1849 + 8 + 280 = 2137 and the left side reaches 150 - 8 - 280 =
        // -138; neither fits, so x falls back to the left inset, 14.
        QTest::newRow("no room either side")
            << QRect(150, 100, 1700, 200) << QSize(280, 150) << QPoint(14, 100);
    }
    void submenu_position() {
        QFETCH(QRect, parent);
        QFETCH(QSize, popup);
        QFETCH(QPoint, position);
        // Every row uses the same 1920 × 1040 screen, so the inset area in the data comment holds
        // throughout.
        QCOMPARE(safe_submenu_position(QRect(0, 0, 1920, 1040), parent, popup), position);
    }
};

QTEST_APPLESS_MAIN(TestQuickPasteItems)
#include "test_quick_paste_items.moc"
