/*
 * Tests the clipboard history store and the helpers around it. Entries are added, merged, trimmed,
 * expired and deleted, and the resulting list order, the fields and the files under the images
 * folder are checked. Saving is checked through the history JSON that a fresh HistoryStore
 * reloads. Image signatures and thumbnails are checked across restarts. Each test begins with a
 * new TestDataDir, so reloading a HistoryStore shows only what that test wrote.
 */
#include "config/constants.h"
#include "config/settings.h"
#include "history/history_expiry.h"
#include "history/history_store.h"
#include "history/thumbnail_store.h"
#include "support/store_seed.h"

#include "support/test_env.h"
#include "support/unwritable_dir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimeZone>
#include <QtTest>

using namespace quillora;
using quillora::test::TestDataDir;

namespace {

// Builds a fixed RGB32 picture whose colour depends on position and seed, so the same arguments
// always give the same pixels. Different seeds give pictures the store treats as different; the
// blue channel adds an 8-pixel checkerboard so the image is not flat.
QImage pattern(int w, int h, int seed = 0) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y,
                           qRgb((x * 255 / w + seed * 40) % 256, (y * 255 / h) % 256,
                                ((x / 8 + y / 8) % 2) * 200 + seed % 50));
    return image;
}

// Encodes an image into an in-memory byte array in the given format. JPG uses quality 95 and other
// formats use Qt's default (-1), which mimics image bytes that arrive from outside.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, format == QByteArray("JPG") ? 95 : -1);
    return bytes;
}

// Counts the entries in the history JSON array on disk, or returns -1 when the file cannot be
// opened, which lets tests tell "saved empty" (0) from "never written" (-1).
int saved_count() {
    QFile f(HISTORY_FILE());
    return f.open(QIODevice::ReadOnly) ? int(QJsonDocument::fromJson(f.readAll()).array().size())
                                       : -1;
}

// Makes a text item directly, without add_text, so tests can set any creation time and favourite
// flag and load it with replace_items or append_entry.
std::shared_ptr<ClipItem> plain_text(const QString& text, double created, bool favorite = false) {
    auto item = std::make_shared<ClipItem>(ItemKind::Text, text, created, text_digest(text));
    item->is_favorite = favorite;
    return item;
}

} // namespace

// Every private slot is one test, and a slot ending in _data supplies the rows that QtTest runs
// the same-named test with.
class TestHistoryStore : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDataDir> m_data;

private slots:
    // QtTest calls init before every test and cleanup after it, wherever they are declared, so
    // each test gets its own data folder.
    void init() { m_data = std::make_unique<TestDataDir>(); }

    // Runs the recovery twice: once by the next change and once by the retry timer with no further
    // change.
    void failed_saves_keep_entries_and_are_tried_again_data() {
        QTest::addColumn<bool>("by_timer");
        QTest::newRow("with the next change") << false;
        QTest::newRow("by the retry timer") << true;
    }
    void failed_saves_keep_entries_and_are_tried_again() {
        QFETCH(bool, by_timer);
        HistoryStore store;
        // Saved before the folder is locked, so the file on disk holds exactly this one entry.
        QVERIFY(store.add_text("до"));
        QSignalSpy failed(&store, &HistoryStore::save_failed);
        QSignalSpy recovered(&store, &HistoryStore::save_recovered);
        test::UnwritableDir lock(DATA_DIR());
        if (!lock.active())
            QSKIP("the data folder cannot be made unwritable here");

        // Both this add and the favourite toggle try to save and fail, which gives the two
        // save_failed signals counted below.
        QVERIFY(store.add_text("во время"));
        // items().back() is the oldest entry, "до", so it is that entry which becomes the
        // favourite and reloads as "до*".
        QVERIFY(store.set_favorite(store.items().back(), true, 1700000000));
        QCOMPARE(failed.count(), 2);
        QCOMPARE(failed.at(0).at(0).toString(),
                 QStringLiteral("нет прав на запись в папку данных"));
        QVERIFY(store.has_unsaved_changes());
        QCOMPARE(store.items().size(), size_t(2));
        QCOMPARE(saved_count(), 1); // the file still holds what it held

        // With write access back, a successful save must emit save_recovered once and clear the
        // unsaved flag. The wait allows the retry interval plus a margin.
        lock.restore();
        if (by_timer)
            QVERIFY(recovered.wait(HistoryStore::SAVE_RETRY_MS + 5000));
        else
            QVERIFY(store.add_text("после"));
        QCOMPARE(recovered.count(), 1);
        QVERIFY(!store.has_unsaved_changes());
        HistoryStore reloaded;
        QStringList contents;
        for (const auto& item : reloaded.items())
            contents << item->content + (item->is_favorite ? "*" : "");
        // The reloaded list is newest first and holds the changes made while saving failed, so
        // nothing was lost.
        QCOMPARE(contents, by_timer ? QStringList({"во время", "до*"})
                                    : QStringList({"после", "во время", "до*"}));
    }
    void cleanup() { m_data.reset(); }

    // Text is trimmed before storing. A repeat returns false, adds no entry, and moves the
    // existing one to the front with the new time.
    void same_text_twice_moves_to_front() {
        HistoryStore store;
        QVERIFY(store.add_text("  hello  ", {.created = 100}));
        QVERIFY(store.add_text("other", {.created = 101}));
        QVERIFY(!store.add_text("hello", {.created = 200}));
        QCOMPARE(store.items().size(), size_t(2));
        QCOMPARE(store.items()[0]->content, QStringLiteral("hello"));
        QCOMPARE(store.items()[0]->created, 200.0);
        // The digest is computed from the trimmed text, so "  hello  " and "hello" count as the
        // same entry.
        QCOMPARE(store.items()[0]->digest, sha256_hex("hello"));
        // Whitespace-only text is rejected and does not change the saved count of 2.
        QVERIFY(!store.add_text(" \n\t "));
        QCOMPARE(saved_count(), 2);
    }

    // A cloud copy of a local text keeps its place (index 1, behind "newer") and its time of 100.
    // It takes the server id and the source device of the incoming copy.
    void cloud_copy_of_a_local_text_keeps_place_and_time() {
        HistoryStore store;
        store.add_text("shared", {.source_device = "PC", .created = 100});
        store.add_text("newer", {.created = 150});
        QVERIFY(!store.add_text("shared",
                                {.source_device = "Phone", .server_id = "s-1", .created = 300}));
        QCOMPARE(store.items().size(), size_t(2));
        QCOMPARE(store.items()[1]->content, QStringLiteral("shared"));
        QCOMPARE(store.items()[1]->server_id, QStringLiteral("s-1"));
        QCOMPARE(store.items()[1]->created, 100.0);
        QCOMPARE(store.items()[1]->source_device, QStringLiteral("Phone"));
    }

    // The new copy has no favourite, hotkey or server id, so the entry keeps those from before. It
    // does bring its own category and creation time.
    void a_copy_again_inherits_what_it_lacks() {
        HistoryStore store;
        store.add_text(
            "fav",
            {.server_id = "s-9", .favorite = true, .favorite_hotkey = "Ctrl+Alt+1", .created = 50});
        // favorite_created is set to the creation time when an entry arrives already marked
        // favourite.
        QCOMPARE(store.items()[0]->favorite_created, 50.0);
        store.add_text("fav", {.category = "code", .created = 70});
        const ClipItem& item = *store.items()[0];
        QCOMPARE(item.is_favorite, true);
        QCOMPARE(item.favorite_hotkey, QStringLiteral("Ctrl+Alt+1"));
        QCOMPARE(item.favorite_created, 50.0);
        QCOMPARE(item.server_id, QStringLiteral("s-9"));
        QCOMPARE(item.category, QStringLiteral("code")); // its own, not inherited
        QCOMPARE(item.created, 70.0);
    }

    // Adding the same pixels again as a screenshot counts as news (true). The entry moves to the
    // front and takes the screenshot category instead of becoming a second entry.
    void same_picture_becoming_a_screenshot() {
        HistoryStore store;
        const QImage picture = pattern(120, 80);
        QVERIFY(store.add_image(picture, {.created = 10}));
        QVERIFY(store.add_text("between"));
        QVERIFY(store.add_image(picture, {.created = 20, .category = "screenshot"}));
        QCOMPARE(store.items().size(), size_t(2));
        QCOMPARE(store.items()[0]->category, QStringLiteral("screenshot"));
        // An image without a file name gets a generated name with this prefix and a .png ending.
        QVERIFY(store.items()[0]->original_name.startsWith(QStringLiteral("Изображение_")));
        QVERIFY(store.items()[0]->original_name.endsWith(".png"));
        // Already a screenshot: another copy is no news.
        QVERIFY(!store.add_image(picture, {.category = "screenshot"}));
        // Only one file is on disk, so the merges did not write the picture a second time.
        QCOMPARE(QDir(IMAGES_DIR()).entryList(QDir::Files).size(), 1);
    }

    // A JPEG and a half-size PNG of the same picture count as one picture. The entry keeps the
    // full image and its time, and adds the cloud server id.
    void re_encoded_picture_merges_into_the_better_one() {
        HistoryStore store;
        const QImage picture = pattern(200, 150, 3);
        QVERIFY(store.add_image_bytes(encoded(picture, "JPG"),
                                      {.created = 10, .file_name = "C:\\pics\\a.jpg"}));
        const QString jpg = store.items()[0]->content;
        QVERIFY(jpg.endsWith(".jpg"));
        // original_name is the base name of the Windows path given as file_name.
        QCOMPARE(store.items()[0]->original_name, QStringLiteral("a.jpg"));
        // The same picture as a smaller thumbnail from the cloud.
        QVERIFY(!store.add_image_bytes(encoded(picture.scaled(100, 75), "PNG"),
                                       {.server_id = "srv", .thumbnail = true, .created = 20}));
        QCOMPARE(store.items().size(), size_t(1));
        const ClipItem& kept = *store.items()[0];
        QCOMPARE(kept.content, jpg); // the full image wins over a thumbnail
        QCOMPARE(kept.server_id, QStringLiteral("srv"));
        QCOMPARE(kept.created, 10.0);
        QCOMPARE(QDir(IMAGES_DIR()).entryList(QDir::Files).size(), 1);
    }

    // A thumbnail entry with server id img-1 is upgraded by the full image with the same id. It
    // stays at index 1 behind "later", gets a new file, and the thumbnail file is deleted.
    void full_image_replaces_its_thumbnail_in_place() {
        HistoryStore store;
        const QImage picture = pattern(300, 200, 5);
        QVERIFY(store.add_image_bytes(encoded(picture.scaled(60, 40), "PNG"),
                                      {.server_id = "img-1", .thumbnail = true, .created = 5}));
        const QString thumb = store.items()[0]->content;
        store.add_text("later");
        QVERIFY(
            !store.add_image_bytes(encoded(picture, "PNG"), {.server_id = "img-1", .created = 9}));
        QCOMPARE(store.items().size(), size_t(2));
        QCOMPARE(store.items()[1]->is_thumbnail, false);
        QVERIFY(store.items()[1]->content != thumb);
        QVERIFY(!QFile::exists(thumb));
        QVERIFY(QFile::exists(store.items()[1]->content));
    }

    // Aspect ratio is part of picture identity. 200x100 gives 2.0 and 203x100 gives 2.03 (1.5 %
    // apart), and these stay separate. 202x100 gives 2.02 (1 % apart) and merges, so the tolerance
    // lies between the two.
    void different_aspect_ratios_never_merge() {
        HistoryStore store;
        // A flat picture: alike in every sample, 1.5 % apart in shape.
        QImage a(200, 100, QImage::Format_RGB32);
        a.fill(Qt::gray);
        QImage b(203, 100, QImage::Format_RGB32);
        b.fill(Qt::gray);
        QVERIFY(store.add_image(a));
        QVERIFY(store.add_image(b));
        QCOMPARE(store.items().size(), size_t(2));
        // 1 % apart: the same picture.
        QImage c(202, 100, QImage::Format_RGB32);
        c.fill(Qt::gray);
        QVERIFY(!store.add_image(c));
        QCOMPARE(store.items().size(), size_t(2));
    }

    // Each row pairs image bytes with the extension image_extension_for is expected to pick. BMP
    // gets the generic ".img".
    void image_bytes_extensions_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("extension");
        // A one-pixel GIF: Qt reads GIF but cannot write it.
        const QByteArray gif(
            "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04"
            "\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
            43);
        QTest::newRow("jpeg") << encoded(pattern(32, 32), "JPG") << ".jpg";
        QTest::newRow("png") << encoded(pattern(32, 32), "PNG") << ".png";
        QTest::newRow("gif") << gif << ".gif";
        QTest::newRow("bmp") << encoded(pattern(32, 32), "BMP") << ".img";
    }

    // The stored file is named by the SHA-256 of the raw bytes plus the detected extension.
    void image_bytes_extensions() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, extension);
        HistoryStore store;
        QCOMPARE(image_extension_for(bytes), extension);
        QVERIFY(store.add_image_bytes(bytes, {.created = 1714572189}));
        QVERIFY(store.items()[0]->content.endsWith(sha256_hex(bytes) + extension));
        // A generated name never carries ".img".
        QVERIFY(store.items()[0]->original_name.endsWith(extension == ".img" ? ".png" : extension));
    }

    // A RIFF container counts as WebP only when "WEBP" follows the size field. A RIFF WAVE header
    // falls back to ".img".
    void webp_signature() {
        QCOMPARE(image_extension_for(QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16)),
                 QStringLiteral(".webp"));
        QCOMPARE(image_extension_for(QByteArray("RIFF\x10\0\0\0WAVE", 12)), QStringLiteral(".img"));
    }

    // A null image, empty bytes and bytes that do not decode are all refused, and no file is left
    // in the images folder.
    void unusable_images_store_nothing() {
        HistoryStore store;
        QVERIFY(!store.add_image(QImage()));
        QVERIFY(!store.add_image_bytes(QByteArray()));
        QVERIFY(!store.add_image_bytes("definitely not a picture"));
        QVERIFY(store.items().empty());
        QVERIFY(QDir(IMAGES_DIR()).entryList(QDir::Files).isEmpty());
    }

    // Columns: the file name and local path passed in, the server id and remote name, then the
    // expected display name, content and the identity that the digest is built from.
    void attachments_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("local_path");
        QTest::addColumn<QString>("server_id");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("identity");
        // The server id is the preferred identity. The display name is the trimmed file name and
        // the content is the local path.
        QTest::newRow("server id first") << " a.pdf "
                                         << "/x/a.pdf"
                                         << "7"
                                         << "r.pdf"
                                         << "a.pdf"
                                         << "/x/a.pdf"
                                         << "7";
        // With no local path the content falls back to the display name, and with no server id the
        // remote name becomes the identity.
        QTest::newRow("remote name") << "a.pdf"
                                     << ""
                                     << ""
                                     << "r.pdf"
                                     << "a.pdf"
                                     << "a.pdf"
                                     << "r.pdf";
        // With no file name the display name is the base name of the local path.
        QTest::newRow("local path") << ""
                                    << "C:\\docs\\b.txt"
                                    << ""
                                    << ""
                                    << "b.txt"
                                    << "C:\\docs\\b.txt"
                                    << "C:\\docs\\b.txt";
        // A blank file name and no other data give the fallback "Файл" for display, content and
        // identity.
        QTest::newRow("nothing") << "  "
                                 << ""
                                 << ""
                                 << ""
                                 << "Файл"
                                 << "Файл"
                                 << "Файл";
    }

    void attachments() {
        QFETCH(QString, file_name);
        QFETCH(QString, local_path);
        QFETCH(QString, server_id);
        QFETCH(QString, remote);
        QFETCH(QString, display);
        QFETCH(QString, content);
        QFETCH(QString, identity);
        HistoryStore store;
        QVERIFY(store.add_attachment(file_name, {.size_bytes = 42,
                                                 .server_id = server_id,
                                                 .remote_file_name = remote,
                                                 .local_path = local_path}));
        const ClipItem& item = *store.items()[0];
        QCOMPARE(item.original_name, display);
        QCOMPARE(item.content, content);
        QCOMPARE(item.digest, attachment_digest(identity));
        QCOMPARE(item.size_bytes, 42LL);
        // Attachments land in the "other" category in every row.
        QCOMPARE(item.category, QStringLiteral("other"));
    }

    // Same name but a different size makes a second entry. Same name and size merges: the merged
    // entry comes to the front and takes the newest local path.
    void attachment_with_same_name_and_size_is_one_entry() {
        HistoryStore store;
        QVERIFY(
            store.add_attachment("report.pdf", {.size_bytes = 10, .local_path = "/a/report.pdf"}));
        QVERIFY(
            store.add_attachment("report.pdf", {.size_bytes = 11, .local_path = "/b/report.pdf"}));
        QVERIFY(
            !store.add_attachment("report.pdf", {.size_bytes = 10, .local_path = "/c/report.pdf"}));
        QCOMPARE(store.items().size(), size_t(2));
        QCOMPARE(store.items()[0]->content, QStringLiteral("/c/report.pdf"));
    }

    // Nested defer guards hold back both saving and the changed signal until the outermost guard
    // ends. Then one save writes all three texts.
    void deferred_saves_write_once_when_the_last_guard_ends() {
        HistoryStore store;
        QSignalSpy changed(&store, &HistoryStore::changed);
        {
            const auto outer = store.defer_saves();
            {
                const auto inner = store.defer_saves();
                QVERIFY(store.add_text("один"));
                QVERIFY(store.add_text("два"));
            }
            QVERIFY(store.add_text("три"));
            QCOMPARE(changed.count(), 0);
            // A fresh store reads the disk, so zero items here proves nothing was written while
            // the guards were alive.
            QCOMPARE(HistoryStore().items().size(), size_t(0));
        }
        QCOMPARE(changed.count(), 1);
        QCOMPARE(HistoryStore().items().size(), size_t(3));
        { const auto unused = store.defer_saves(); } // nothing changed: no save
        QCOMPARE(changed.count(), 1);
    }

    // The upload's reply names the file only; this computer still has it.
    void uploaded_file_keeps_its_local_path_when_the_cloud_copy_merges() {
        HistoryStore store;
        QVERIFY(
            store.add_attachment("report.pdf", {.size_bytes = 10, .local_path = "/a/report.pdf"}));
        QVERIFY(!store.add_attachment(
            "report.pdf", {.size_bytes = 10, .server_id = "77", .remote_file_name = "u1/r.pdf"}));
        QCOMPARE(store.items().size(), size_t(1));
        const ClipItem& item = *store.items()[0];
        QCOMPARE(item.content, QStringLiteral("/a/report.pdf"));
        QCOMPARE(item.server_id, QStringLiteral("77"));
        QCOMPARE(item.remote_file_name, QStringLiteral("u1/r.pdf"));
    }

    // The expected counts fit a cap of 2000 entries that removes only non-favourites. 5 favourites
    // + 1999 old + "newest" = 2005, which drops 5 old and leaves 1995 plain. 10 + 5 + 1 = 16 keeps
    // all 11. With 2000 favourites, every plain entry, "newest" included, is dropped.
    void trimming_spares_favourites_data() {
        QTest::addColumn<int>("plain");
        QTest::addColumn<int>("favourites");
        QTest::addColumn<int>("plain_after");
        QTest::newRow("1999 + 5") << 1999 << 5 << 1995;
        QTest::newRow("under the limit") << 10 << 5 << 11;
        QTest::newRow("2000 favourites") << 3 << 2000 << 0;
    }

    void trimming_spares_favourites() {
        QFETCH(int, plain);
        QFETCH(int, favourites);
        QFETCH(int, plain_after);
        HistoryStore store;
        // append_entry loads entries without the trimming that add_text performs, so the cap is
        // applied once, when "newest" is added.
        for (int i = 0; i < favourites; ++i)
            test::append_entry(store, plain_text(QString("fav %1").arg(i), 1000 + i, true));
        for (int i = 0; i < plain; ++i)
            test::append_entry(store, plain_text(QString("old %1").arg(i), 500 - i * 0.01));
        QVERIFY(store.add_text("newest"));
        int favs = 0;
        int others = 0;
        for (const auto& item : store.items())
            (item->is_favorite ? favs : others)++;
        QCOMPARE(favs, favourites);
        QCOMPARE(others, plain_after);
        if (plain_after > 0) {
            QCOMPARE(store.items()[0]->content, QStringLiteral("newest"));
            // The oldest additions (last in the list) went first.
            QVERIFY(std::none_of(store.items().begin(), store.items().end(), [&](const auto& e) {
                return e->content == QString("old %1").arg(plain - 1) && plain_after < plain + 1;
            }));
        }
    }

    // Two entries share one image file under different digests. The file survives while any entry
    // still points to it and is deleted with the last one.
    void removal_keeps_shared_files() {
        HistoryStore store;
        QVERIFY(store.add_image(pattern(40, 40, 1)));
        auto first = store.items()[0];
        auto twin = std::make_shared<ClipItem>(*first);
        twin->digest = "other";
        test::append_entry(store, twin);
        store.remove(first);
        QVERIFY(QFile::exists(twin->content));
        store.remove(twin);
        QVERIFY(!QFile::exists(twin->content));
        QVERIFY(store.items().empty());
        // The removals are saved, so the file on disk holds an empty array rather than being
        // absent.
        QCOMPARE(saved_count(), 0);
    }

    // The entry points at a file in the data root, not in the images folder, so removing the entry
    // must leave that file in place.
    void files_outside_the_images_folder_are_never_deleted() {
        HistoryStore store;
        const QString outside = m_data->root() + "/precious.png";
        QVERIFY(pattern(10, 10).save(outside));
        auto item = std::make_shared<ClipItem>(ItemKind::Image, outside, 1.0, "d");
        test::append_entry(store, item);
        store.remove(item);
        QVERIFY(QFile::exists(outside));
    }

    // An empty id matches nothing, not even "b", whose server id is empty, and an unknown id
    // returns false.
    void remove_by_server_id() {
        HistoryStore store;
        store.add_text("a", {.server_id = "1"});
        store.add_text("b");
        QVERIFY(!store.remove_by_server_id(""));
        QVERIFY(!store.remove_by_server_id("2"));
        QVERIFY(store.remove_by_server_id("1"));
        QCOMPARE(store.items().size(), size_t(1));
        QCOMPARE(store.items()[0]->content, QStringLiteral("b"));
    }

    // List order is newest first: "new" at 0, "mid" at 1, "old" at 2. Only the file of the entry
    // that matched is deleted.
    void remove_by_server_id_deletes_that_entrys_picture() {
        HistoryStore store;
        QVERIFY(store.add_image(pattern(30, 30, 1), {.server_id = "old"}));
        QVERIFY(store.add_image(pattern(60, 30, 2), {.server_id = "mid"}));
        QVERIFY(store.add_image(pattern(90, 30, 3), {.server_id = "new"}));
        const QString mid = store.items()[1]->content;
        const QString old = store.items()[2]->content;
        QVERIFY(store.remove_by_server_id("mid"));
        QVERIFY(!QFile::exists(mid));
        QVERIFY(QFile::exists(old)); // the entry that moved into its place keeps its file
        QVERIFY(store.remove_by_server_id("old"));
        QVERIFY(!QFile::exists(old));
        QCOMPARE(store.items().size(), size_t(1));
    }

    // Columns: the server ids deleted in the cloud, an optional kind filter, the contents expected
    // to remain, and the expected return value.
    void cloud_deletions_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<bool>("removed");
        QTest::newRow("nothing asked")
            << QStringList() << "" << QStringList{"img", "fav-img", "att", "txt", "local"} << false;
        // No ids with the kind "file" removes every synced non-favourite image. The favourite
        // image, the attachment and the text stay, and so does the entry with no server id.
        QTest::newRow("all synced images")
            << QStringList() << "file" << QStringList{"fav-img", "att", "txt", "local"} << true;
        // Ids of any kind are removed, and an unknown id such as "zz" is ignored.
        QTest::newRow("by id, any kind") << QStringList{"t1", "a1", "zz"} << ""
                                         << QStringList{"img", "fav-img", "local"} << true;
        // With a kind given, only ids of that kind go: t1 is a text, so it stays.
        QTest::newRow("by id and kind") << QStringList{"t1", "a1"} << "attachment"
                                        << QStringList{"img", "fav-img", "txt", "local"} << true;
        // A favourite is never removed by a cloud deletion, and nothing removed returns false.
        QTest::newRow("favourite spared")
            << QStringList{"f1"} << "" << QStringList{"img", "fav-img", "att", "txt", "local"}
            << false;
    }

    void cloud_deletions() {
        QFETCH(QStringList, ids);
        QFETCH(QString, kind);
        QFETCH(QStringList, left);
        QFETCH(bool, removed);
        HistoryStore store;
        // Builds entries directly, using the name as both content and digest so each is unique.
        // Every kind string used here is one parse_item_kind accepts.
        const auto add = [&](const char* kind, const char* name, const char* server_id,
                             bool fav = false) {
            auto item = std::make_shared<ClipItem>(*parse_item_kind(kind), name, 1.0, name);
            item->server_id = server_id;
            item->is_favorite = fav;
            test::append_entry(store, item);
        };
        add("image", "img", "i1");
        add("image", "fav-img", "f1", true);
        add("attachment", "att", "a1");
        add("text", "txt", "t1");
        add("text", "local", "");
        QCOMPARE(store.remove_cloud_deleted(QSet<QString>(ids.begin(), ids.end()), kind), removed);
        QStringList contents;
        for (const auto& item : store.items())
            contents << item->content;
        QCOMPARE(contents, left);
    }

    // Starts with four entries: a favourite text, a "code" text, a prose text and an attachment.
    void clearing_spares_favourites() {
        HistoryStore store;
        auto code = plain_text("t", 2);
        code->category = "code";
        store.replace_items({plain_text("fav", 1, true), code, plain_text("prose", 3)});
        store.add_attachment("f.bin");
        // true clears the "code" group, leaving 3. false then clears the other plain texts,
        // leaving 2. The favourite text survives both.
        store.clear_text_group(true);
        QCOMPARE(store.items().size(), size_t(3));
        store.clear_text_group(false);
        QCOMPARE(store.items().size(), size_t(2)); // favourite text and the attachment
        store.clear(ItemKind::Attachment);
        QCOMPARE(store.items().size(), size_t(1));
        QVERIFY(store.items()[0]->is_favorite);
        store.clear(ItemKind::Image); // nothing to remove, still saved
        QCOMPARE(saved_count(), 1);
    }

    // Only non-favourites older than the limit go. Zero hours is treated as one hour, so "two
    // hours" and "five hours" go. At three hours only "five hours" goes. In a day none go, since
    // the 27-hour-old entry is a favourite.
    void expiry_data() {
        QTest::addColumn<double>("hours");
        QTest::addColumn<int>("removed");
        QTest::newRow("zero hours acts as one") << 0.0 << 2;
        QTest::newRow("one hour") << 1.0 << 2;
        QTest::newRow("three hours") << 3.0 << 1;
        QTest::newRow("a day") << 24.0 << 0;
    }

    void expiry() {
        QFETCH(double, hours);
        QFETCH(int, removed);
        HistoryStore store;
        // Creation times are set relative to now so that the hour limits fall between the entries.
        const double now = QDateTime::currentSecsSinceEpoch();
        store.replace_items({plain_text("fresh", now - 600), plain_text("two hours", now - 7200),
                             plain_text("five hours", now - 5 * 3600),
                             plain_text("old favourite", now - 99999, true)});
        QCOMPARE(store.remove_expired(hours), removed);
        QCOMPARE(int(store.items().size()), 4 - removed);
        QVERIFY(store.items().back()->is_favorite);
        // When nothing expires, nothing is written: replace_items alone does not save, so the
        // history file is still absent (-1).
        QCOMPARE(saved_count(), removed ? int(store.items().size()) : -1);
    }

    // Items are 0, 3 and 30 hours old. HistoryExpiry runs on a repeating 60-second timer and
    // removes nothing while retention is off.
    void periodic_expiry_follows_the_settings() {
        HistoryStore store;
        Settings settings;
        const double now = QDateTime::currentSecsSinceEpoch();
        store.replace_items({plain_text("fresh", now), plain_text("old", now - 3 * 3600),
                             plain_text("older", now - 30 * 3600)});
        HistoryExpiry expiry(store, settings);
        QCOMPARE(expiry.timer().interval(), 60000);
        QVERIFY(expiry.timer().isActive() && !expiry.timer().isSingleShot());
        QSignalSpy spy(&expiry, &HistoryExpiry::expired);

        QCOMPARE(expiry.cleanup_expired(), 0); // retention off
        QCOMPARE(store.items().size(), size_t(3));
        settings.retention_enabled = true;
        settings.retention_hours = 24;
        // A 24-hour limit removes "older". A 2-hour limit then removes "old". A repeat finds
        // nothing.
        QCOMPARE(expiry.cleanup_expired(), 1);
        settings.retention_hours = 2;
        QCOMPARE(expiry.cleanup_expired(), 1);
        QCOMPARE(expiry.cleanup_expired(), 0);
        QCOMPARE(spy.count(), 2); // only removals are announced
        QCOMPARE(spy.at(1).at(0).toInt(), 1);
        QCOMPARE(HistoryExpiry::status_text(3), QStringLiteral("Удалено устаревших записей: 3"));
    }

    // reclassify_texts applies the function to every text and returns whether any category
    // changed. The second call changes nothing and so returns false.
    void reclassify() {
        HistoryStore store;
        store.add_text("a");
        store.add_text("bb");
        const auto by_length = [](const QString& t) {
            return t.size() > 1 ? QString("long_text") : QString("other");
        };
        QVERIFY(store.reclassify_texts(by_length));
        QCOMPARE(store.items()[0]->category, QStringLiteral("long_text"));
        QVERIFY(!store.reclassify_texts(by_length));
    }

    // Signatures computed while adding come from the pixels in memory, so no file is decoded. A
    // restarted store reads them from the saved index without decoding.
    void signatures_survive_restarts() {
        {
            HistoryStore store;
            for (int i = 0; i < 4; ++i)
                QVERIFY(store.add_image(pattern(64 + i * 16, 48, i)));
            QCOMPARE(store.signature_cache().decodes(), 0); // measured from the pixels at hand
        }
        HistoryStore warm;
        QCOMPARE(warm.items().size(), size_t(4));
        QCOMPARE(warm.signature_cache().decodes(), 0);

        // A file changed behind our back is measured again.
        QVERIFY(pattern(64, 48, 7).save(warm.items()[3]->content, "PNG"));
        HistoryStore changed;
        QCOMPARE(changed.signature_cache().decodes(), 1);
    }

    // Damage kinds: 0 replaces the index with junk, 1 cuts off the end of the last record, and 2
    // leaves the file empty.
    void damaged_signature_index_is_rebuilt_data() {
        QTest::addColumn<int>("damage");
        QTest::newRow("garbage") << 0;
        QTest::newRow("torn last record") << 1;
        QTest::newRow("empty") << 2;
    }

    void damaged_signature_index_is_rebuilt() {
        QFETCH(int, damage);
        {
            HistoryStore store;
            QVERIFY(store.add_image(pattern(80, 60, 1)));
            QVERIFY(store.add_image(pattern(80, 60, 2)));
        }
        // The signature index lives in the data folder next to the history file.
        const QString index = DATA_DIR() + "/image_signatures.bin";
        QFile file(index);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = file.readAll();
        file.resize(0);
        file.seek(0);
        if (damage == 0)
            file.write("not an index at all");
        else if (damage == 1)
            file.write(bytes.left(bytes.size() - 100));
        file.close();

        HistoryStore store;
        QCOMPARE(store.items().size(), size_t(2));
        // A torn tail costs only the damaged record, so one decode. Junk or an empty file forces
        // both pictures to be decoded.
        QCOMPARE(store.signature_cache().decodes(), damage == 1 ? 1 : 2);
        // The rebuilt index was saved, so another restart decodes nothing.
        HistoryStore again;
        QCOMPARE(again.signature_cache().decodes(), 0);
    }

    void pictures_keep_a_small_copy() {
        HistoryStore store;
        // A 1600x900 picture gets a 320x180 thumbnail file. It serves a 292x164 box but returns
        // null for an 800x450 box, which it is too small to fill.
        QVERIFY(store.add_image(pattern(1600, 900, 4)));
        const QString path = store.items()[0]->content;
        const QString thumb = thumbnail_path_for(path);
        QVERIFY(QFile::exists(thumb));
        QCOMPARE(QImageReader(thumb).size(), QSize(320, 180));
        QCOMPARE(load_thumbnail(path, QSize(292, 164)).size(), QSize(320, 180));
        QVERIFY(load_thumbnail(path, QSize(800, 450)).isNull()); // too small for that box

        // A small picture's copy is the whole picture: good for any box.
        QVERIFY(store.add_image(pattern(120, 60, 5)));
        QCOMPARE(load_thumbnail(store.items()[0]->content, QSize(800, 400)).size(), QSize(120, 60));

        // Nothing outside the images folder, and the copy goes with its picture.
        QVERIFY(thumbnail_path_for(m_data->root() + "/elsewhere.png").isEmpty());
        // Index 1 is the 1600x900 picture because the newer one sits at 0. Removing it also
        // deletes its thumbnail.
        store.remove(store.items()[1]);
        QVERIFY(!QFile::exists(thumb));
    }

    // Puts LIMIT+1 entries. The size grows by one each time up to LIMIT. The next put empties the
    // cache and leaves only the new entry, so the size drops to 1.
    void memo_is_emptied_when_full() {
        ImageSignatureCache cache;
        const ImageSignature signature{1, 1, 1, 0, QByteArray(3072, 0)};
        QTemporaryDir dir;
        for (int i = 0; i <= ImageSignatureCache::LIMIT; ++i) {
            // Each path is a real empty file created in a temporary folder.
            const QString path = dir.filePath(QString::number(i));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            cache.put(path, signature);
            QCOMPARE(cache.size(), i < ImageSignatureCache::LIMIT ? i + 1 : 1);
        }
    }

    // Every well-formed row names the same instant, written with Z, with a positive offset, with a
    // negative offset without a colon, and with a space instead of T. The fractional row keeps its
    // quarter second. A string without an offset is read as local time. Empty, zero, null,
    // unparsable and out-of-range values give the fallback.
    void server_timestamps_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<double>("expected");
        const double fallback = 123.0;
        const double local =
            QDateTime(QDate(2024, 5, 1), QTime(14, 3, 9), Qt::LocalTime).toSecsSinceEpoch();
        QTest::newRow("utc") << QJsonValue("2024-05-01T14:03:09Z") << 1714572189.0;
        QTest::newRow("offset") << QJsonValue("2024-05-01T17:03:09+03:00") << 1714572189.0;
        QTest::newRow("negative offset") << QJsonValue("2024-05-01T09:03:09-0500") << 1714572189.0;
        QTest::newRow("fraction") << QJsonValue("2024-05-01T14:03:09.250000Z") << 1714572189.25;
        QTest::newRow("local time") << QJsonValue("2024-05-01T14:03:09") << local;
        QTest::newRow("space separator") << QJsonValue("2024-05-01 14:03:09Z") << 1714572189.0;
        QTest::newRow("empty") << QJsonValue("") << fallback;
        QTest::newRow("zero") << QJsonValue(0) << fallback;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << fallback;
        QTest::newRow("garbage") << QJsonValue("yesterday") << fallback;
        QTest::newRow("bad month") << QJsonValue("2024-13-01T00:00:00Z") << fallback;
    }

    void server_timestamps() {
        QFETCH(QJsonValue, value);
        QFETCH(double, expected);
        QCOMPARE(server_created_timestamp(value, 123.0), expected);
    }

    // With no fallback and no value, the current time is returned. The window allows for clock
    // granularity and slow test machines.
    void server_timestamp_without_fallback_is_now() {
        const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        const double t = server_created_timestamp(QJsonValue(), std::nullopt);
        QVERIFY(t >= before - 1 && t <= before + 5);
    }
};

// Generates main to run every slot. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(TestHistoryStore)
#include "test_history_store.moc"
