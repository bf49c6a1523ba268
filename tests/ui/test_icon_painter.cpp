// Icon factories: render ratio, memo sizes, file-type styling, thumbnails.

#include "components/icon_painter.h"
#include "config/constants.h"
#include "history/thumbnail_store.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace quillora;

namespace {

// True when the raster has at least one pixel that is not fully transparent.
bool has_ink(const QPixmap& pixmap) {
    // The conversion to ARGB32 guarantees a real alpha channel, so qAlpha reads true transparency
    // whatever format the pixmap had. The scan stops at the first inked pixel, and a null or empty
    // pixmap has no pixels and yields false.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}

using Factory = std::function<qint64(int)>;

} // namespace

// Registering Factory and IconMemo as metatypes lets them serve as QTest data columns and be read
// back with QFETCH.
Q_DECLARE_METATYPE(Factory)
Q_DECLARE_METATYPE(IconMemo)

class TestIconPainter : public QObject {
    Q_OBJECT
private slots:
    // QTest runs init before every test function and every data row, so each memo starts empty.
    // Without it, capacity and eviction counts and cached pixmaps would carry over between tests.
    void init() { clear_icon_memos(); }

    // The rows show ratios of 2 and below rendering at 2, and ratios of 2.5 and 3 rendering at 3.
    void render_ratio_data() {
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("1.0") << 1.0 << 2.0;
        QTest::newRow("1.25") << 1.25 << 2.0;
        QTest::newRow("2.0") << 2.0 << 2.0;
        QTest::newRow("2.5") << 2.5 << 3.0;
        QTest::newRow("3.0") << 3.0 << 3.0;
    }
    void render_ratio() {
        QFETCH(qreal, dpr);
        QFETCH(qreal, ratio);
        QCOMPARE(render_ratio_for(dpr), ratio);
    }

    // At ratio 2 a 22-unit canvas is 44×44 device pixels. The two-argument form scales each side
    // separately, so 30×10 becomes 60×20.
    void canvas_is_transparent_at_raised_ratio() {
        // The offscreen screen has ratio 1, so icons render at twice their size.
        QCOMPARE(hidpi_render_ratio(), 2.0);
        const QPixmap square = hidpi_pixmap(22);
        QCOMPARE(square.size(), QSize(44, 44));
        QCOMPARE(square.devicePixelRatio(), 2.0);
        // A fresh canvas must carry no ink, so anything painted onto it starts from full
        // transparency.
        QVERIFY(!has_ink(square));
        QCOMPARE(hidpi_pixmap(30, 10).size(), QSize(60, 20));
        QCOMPARE(sharp_icon_pixmap(make_ui_icon("copy", 30), 30).size(), QSize(60, 60));
    }

    // Any kind without a drawing still yields an icon of the requested size, just a blank one, for
    // both the UI and the titlebar factories.
    void unknown_kind_is_transparent_known_kind_is_drawn() {
        QVERIFY(!has_ink(sharp_icon_pixmap(make_ui_icon("no-such-kind", 22), 22)));
        QVERIFY(!has_ink(sharp_icon_pixmap(make_titlebar_icon("no-such-kind", 22), 22)));
        for (const char* kind :
             {"file",    "code",   "image",         "star",           "grid", "list",   "settings",
              "pin",     "close",  "expand_window", "compact_window", "copy", "upload", "download",
              "refresh", "search", "preview",       "previous",       "next", "filter"})
            QVERIFY2(has_ink(sharp_icon_pixmap(make_ui_icon(kind, 22), 22)), kind);
        // The titlebar factory is checked only for the five kinds the window frame uses.
        for (const char* kind : {"pin", "settings", "close", "expand_window", "compact_window"})
            QVERIFY2(has_ink(sharp_icon_pixmap(make_titlebar_icon(kind, 22), 22)), kind);
    }

    // At 22 units and ratio 2 the image is 44×44. The centre probe is (22, 22), and the second
    // probe is 44 / 5 = 8 pixels higher, at (22, 14), which must be fully opaque.
    void titlebar_gear_has_a_clear_centre() {
        const QImage gear =
            sharp_icon_pixmap(make_titlebar_icon("settings", 22, "#FF0000"), 22).toImage();
        QCOMPARE(qAlpha(gear.pixel(gear.width() / 2, gear.height() / 2)), 0);
        // Solid between the hole and the teeth (radius ≈ 0.2 of the size).
        QCOMPARE(qAlpha(gear.pixel(gear.width() / 2, gear.height() / 2 - gear.height() / 5)), 255);
    }

    // Each row names a memo, its expected capacity, and a factory that returns the cacheKey of the
    // icon built for index i. Size varies with i, or for file types the file name does, so every i
    // is a separate memo entry and equal keys mean the memo returned the same pixmap.
    void memo_keeps_most_recent_results_data() {
        QTest::addColumn<IconMemo>("memo");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<Factory>("make");
        QTest::newRow("action") << IconMemo::Action << 96 << Factory([](int i) {
            return make_action_icon("check", 16 + i).cacheKey();
        });
        QTest::newRow("ui") << IconMemo::Ui << 256 << Factory([](int i) {
            return make_ui_icon("grid", 10 + i).cacheKey();
        });
        QTest::newRow("titlebar") << IconMemo::Titlebar << 24 << Factory([](int i) {
            return make_titlebar_icon("close", 10 + i).cacheKey();
        });
        QTest::newRow("network") << IconMemo::NetworkStatus << 12 << Factory([](int i) {
            return make_network_status_icon(true, Theme::Dark, 10 + i).cacheKey();
        });
        QTest::newRow("favorite") << IconMemo::Favorite << 24 << Factory([](int i) {
            return make_favorite_icon(true, Theme::Light, 10 + i).cacheKey();
        });
        QTest::newRow("file type") << IconMemo::FileType << 256 << Factory([](int i) {
            return make_file_type_icon(QString("f%1.pdf").arg(i), 16).cacheKey();
        });
        QTest::newRow("content type")
            << IconMemo::ContentType << 24
            << Factory([](int i) { return make_content_type_icon("code", 10 + i).cacheKey(); });
    }
    // With capacity 24, make(0) plus indices 1–23 fill the memo. Asking for 0 again makes it the
    // newest, and 23 more keys then push out 1–23 but keep 0. Finally 24 fresh keys evict 0, so
    // its next request draws a new icon. This proves that a hit also refreshes recency.
    void memo_keeps_most_recent_results() {
        QFETCH(IconMemo, memo);
        QFETCH(int, capacity);
        QFETCH(Factory, make);
        QCOMPARE(icon_memo_capacity(memo), capacity);

        const qint64 first = make(0);
        // An identical request must return the same cacheKey rather than a second drawing.
        QCOMPARE(make(0), first); // served from the memo
        for (int i = 1; i < capacity; ++i)
            make(i);
        // Exactly capacity distinct keys have been requested, so the memo is full but nothing has
        // been evicted yet.
        QCOMPARE(icon_memo_size(memo), capacity);
        QCOMPARE(make(0), first); // still among the most recent; now the newest
        // Only capacity − 1 new keys are added, which is enough to evict every older entry except
        // the one refreshed just before.
        for (int i = capacity; i < 2 * capacity - 1; ++i)
            make(i);
        QCOMPARE(icon_memo_size(memo), capacity);
        QCOMPARE(make(0), first); // used recently enough to survive
        // A full capacity of fresh keys leaves no room for the old entry, however recently it was
        // used.
        for (int i = 2 * capacity; i < 3 * capacity; ++i)
            make(i);
        // The redraw of 0 is itself inserted, evicting one other entry, so the size stays at
        // capacity.
        QVERIFY(make(0) != first); // pushed out, drawn again
        QCOMPARE(icon_memo_size(memo), capacity);
    }

    // The rows show that suffixes match case-insensitively and only the last suffix counts. A name
    // without a suffix, or with the Cyrillic one, gets the grey style and the FILE label. A long
    // unknown suffix keeps grey colours but is cut to four letters. Dots in folder names are
    // ignored, and a digit-led suffix such as 7z has its own colours.
    void file_type_style_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("foreground");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("drawn");
        QTest::newRow("upper-case pdf") << "report.PDF"
                                        << "#ef4444"
                                        << "#fde8ea"
                                        << "PDF";
        QTest::newRow("last suffix only") << "archive.tar.gz"
                                          << "#64748b"
                                          << "#eef0f4"
                                          << "GZ";
        QTest::newRow("no suffix") << "Makefile"
                                   << "#64748b"
                                   << "#eef0f4"
                                   << "FILE";
        QTest::newRow("cyrillic suffix") << "отчёт.док"
                                         << "#64748b"
                                         << "#eef0f4"
                                         << "FILE";
        QTest::newRow("long suffix cut") << "book.xlsxm"
                                         << "#64748b"
                                         << "#eef0f4"
                                         << "XLSX";
        QTest::newRow("path") << "C:/Users/a.b/notes.md"
                              << "#7c5cfc"
                              << "#eee9ff"
                              << "MD";
        QTest::newRow("7z") << "pack.7z"
                            << "#f59e0b"
                            << "#fff1d6"
                            << "7Z";
    }
    // QColor::name gives lowercase #rrggbb, so the expected colours are written in lowercase. The
    // returned string is what the label drawer actually printed, after any cut or substitution.
    void file_type_style() {
        QFETCH(QString, name);
        QFETCH(QString, foreground);
        QFETCH(QString, background);
        QFETCH(QString, drawn);
        const FileTypeStyle style = quillora::file_type_style(name);
        QCOMPARE(style.foreground.name(), foreground);
        QCOMPARE(style.background.name(), background);
        // The scratch image is never filled because only the returned label is checked, not its
        // pixels.
        QImage scratch(48, 48, QImage::Format_ARGB32);
        QPainter p(&scratch);
        QCOMPARE(draw_icon_extension_label(p, style.label, QRectF(5, 27, 38, 14), Qt::red, 48),
                 drawn);
    }

    // The cases pin the unit at 1 for size 16, 2 for size 48 and 5 for size 100. The badge (30,
    // 40, 40, 20) is centred on (50, 50). At unit 2 the letter is 3 × 5 units, so it covers x
    // 47–52 and y 45–54. The probes check both ends of the top bar, the stem's last row, a gap
    // beside the stem, and the pixels just left of and just below the letter.
    void extension_label_unit_and_centring() {
        QCOMPARE(extension_label_unit(48), 2);
        QCOMPARE(extension_label_unit(16), 1);
        QCOMPARE(extension_label_unit(100), 5);
        // "T" at unit 2 in a badge centred on (50, 50): a 6 × 10 block starting at (47, 45).
        QImage image(100, 100, QImage::Format_ARGB32);
        // Filling with transparency is needed because the probes outside the letter expect alpha
        // 0.
        image.fill(Qt::transparent);
        QPainter p(&image);
        draw_icon_extension_label(p, "t", QRectF(30, 40, 40, 20), Qt::black, 48);
        // Ending the painter before reading pixels makes sure all drawing has reached the image.
        p.end();
        QCOMPARE(qAlpha(image.pixel(47, 45)), 255); // top bar, left
        QCOMPARE(qAlpha(image.pixel(52, 46)), 255); // top bar, right
        QCOMPARE(qAlpha(image.pixel(49, 54)), 255); // stem, bottom
        QCOMPARE(qAlpha(image.pixel(47, 49)), 0);   // beside the stem
        QCOMPARE(qAlpha(image.pixel(46, 45)), 0);   // left of the letter
        QCOMPARE(qAlpha(image.pixel(49, 55)), 0);   // below the letter
    }

    // The third argument is the modification time, as the later call shows, and the last two are
    // the box. A 10×10 picture is scaled up to fit the 230×82 box: 82×82 units, or 164×164 at
    // ratio 2. width and height still report the source size.
    void image_preview_decodes_at_box_size_and_memoises() {
        QTemporaryDir dir;
        const QString path = dir.filePath("small.png");
        QImage small(10, 10, QImage::Format_RGB32);
        small.fill(Qt::green);
        QVERIFY(small.save(path));

        const ImagePreview preview = cached_image_preview(path, 100, 1, 230, 82);
        QCOMPARE(preview.width, 10);
        QCOMPARE(preview.height, 10);
        QCOMPARE(preview.pixmap.size(), QSize(164, 164));
        QCOMPARE(preview.pixmap.devicePixelRatio(), 2.0);

        const QString wide_path = dir.filePath("wide.png");
        QImage wide(400, 100, QImage::Format_RGB32);
        wide.fill(Qt::blue);
        QVERIFY(wide.save(wide_path));
        // A 400×100 picture in a 62×44 box is limited by width: 62 × 15.5 units, which is 124×31
        // device pixels.
        const ImagePreview wide_preview = cached_image_preview(wide_path, 1, 1, 62, 44);
        QCOMPARE(wide_preview.pixmap.size(), QSize(124, 31));

        // Gone from disk, the same key is still answered from the memo ...
        QVERIFY(QFile::remove(path));
        QCOMPARE(cached_image_preview(path, 100, 1, 230, 82).pixmap.cacheKey(),
                 preview.pixmap.cacheKey());
        // ... while a changed modification time reads the file again.
        const ImagePreview changed = cached_image_preview(path, 100, 2, 230, 82);
        QVERIFY(changed.pixmap.isNull());
        QCOMPARE(changed.width, 0);
    }

    // A 1600×900 picture in the images folder gets a small copy beside it on first use. The
    // 82-unit box height limits the scale, giving 164 device pixels high and 1600 × 164 / 900 ≈
    // 291 wide.
    void stored_pictures_get_a_small_copy_once() {
        test::TestDataDir data;
        QDir().mkpath(IMAGES_DIR());
        const QString path = IMAGES_DIR() + "/0123abcd.png";
        QImage picture(1600, 900, QImage::Format_RGB32);
        picture.fill(Qt::darkRed);
        QVERIFY(picture.save(path));
        QVERIFY(!QFile::exists(thumbnail_path_for(path)));

        const ImagePreview first = cached_image_preview(path, 1, 1, 230, 82);
        QCOMPARE(first.width, 1600); // the stored picture's own size
        QCOMPARE(first.pixmap.size(), QSize(291, 164));
        QVERIFY(QFile::exists(thumbnail_path_for(path)));

        // Later cards read the small copy: a green one shows that they did.
        QImage marker(320, 180, QImage::Format_RGB32);
        marker.fill(Qt::green);
        QVERIFY(marker.save(thumbnail_path_for(path)));
        clear_icon_memos();
        const ImagePreview later = cached_image_preview(path, 1, 1, 132, 62);
        QCOMPARE(later.pixmap.size(), QSize(220, 124));
        QCOMPARE(later.pixmap.toImage().pixelColor(100, 60), QColor(Qt::green));
    }

    // A file with a picture suffix but no picture data gives a null pixmap and zero size. The
    // failure is still memoised, as the memo size of 1 shows.
    void image_preview_of_a_non_image() {
        QTemporaryDir dir;
        const QString path = dir.filePath("notes.png");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
        file.close();
        const ImagePreview preview = cached_image_preview(path, 13, 5, 230, 82);
        QVERIFY(preview.pixmap.isNull());
        QCOMPARE(preview.width, 0);
        QCOMPARE(preview.height, 0);
        QCOMPARE(icon_memo_size(IconMemo::ImagePreview), 1);
    }

    // Without quill.png next to the binary, make_icon paints the icon itself. The probes check the
    // board colour and the background colour, and the optional arguments replace the background
    // colour.
    void painted_application_icon() {
        // The test binary's folder holds no quill.png, so the icon is painted.
        QVERIFY(!QFile::exists(QCoreApplication::applicationDirPath() + "/quill.png"));
        // Asking for 64×64 at ratio 2 yields a 128×128 image, so the probe coordinates are in
        // device pixels.
        const QImage icon = make_icon(64).pixmap(QSize(64, 64), 2.0).toImage();
        QCOMPARE(QColor(icon.pixel(64, 80)).name(), QString("#f8fafc")); // the board
        QCOMPARE(QColor(icon.pixel(12, 64)).name(), QString("#7c5cfc")); // the background
        const QImage green =
            make_icon(64, "#F8FAFC", "#22C55E").pixmap(QSize(64, 64), 2.0).toImage();
        QCOMPARE(QColor(green.pixel(12, 64)).name(), QString("#22c55e"));
    }
};

// QTEST_MAIN supplies main with an application object, and the moc include is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestIconPainter)
#include "test_icon_painter.moc"
