/*
 * Tests how HistoryStore keeps its entries in history.json: the exact written form, round trips,
 * defaults for missing or mistyped fields, unreadable files kept as history.json.bad-* copies, and
 * pictures that are missing, broken or duplicated. Each test opens a TestDataDir before anything
 * else and reaches files only through DATA_DIR, IMAGES_DIR and HISTORY_FILE. It writes a fixture
 * file, builds a store, which loads the history at construction, and then inspects the items, the
 * saved file and the images folder. Picture checks run either during construction or in
 * background; in the latter case pictures_checked marks the end, and the outcome must match the
 * synchronous load.
 */
#include "config/constants.h"
#include "history/history_store.h"
#include "support/store_seed.h"

#include "support/test_env.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

using namespace quillora;
using quillora::test::TestDataDir;

namespace {

// JSON written with single quotes, to keep the fixtures readable.
QByteArray J(const char* text) {
    QByteArray json(text);
    // Every single quote becomes a double quote, so fixtures written this way cannot hold an
    // apostrophe inside a value.
    json.replace('\'', '"');
    return json;
}

// The digest is the SHA-256 of the UTF-8 text. The default time has a fraction so that decimal
// output is exercised.
std::shared_ptr<ClipItem> text_item(const QString& text, double created = 1700000000.25) {
    return std::make_shared<ClipItem>(ItemKind::Text, text, created, sha256_hex(text.toUtf8()));
}

// Gives an empty array when the file cannot be opened, so a missing file compares as empty.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first. A failing QVERIFY here returns only from this helper, so the
// calling test carries on.
void write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Stores an image as PNG in the images folder and returns its entry.
std::shared_ptr<ClipItem> stored_image(const QImage& image, const char* format = "PNG",
                                       int quality = -1) {
    // Encodes in memory first so the digest covers exactly the bytes written. The file is named by
    // that digest, with .jpg for any format other than PNG.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    const QString digest = sha256_hex(bytes);
    const QString path =
        IMAGES_DIR() + "/" + digest + (QByteArray(format) == "PNG" ? ".png" : ".jpg");
    write_file(path, bytes);
    return std::make_shared<ClipItem>(ItemKind::Image, path, 1700000000.0, digest);
}

// Deterministic picture. The seed shifts the red and blue channels, so the same size with seed 0
// or 120 gives different pixels.
QImage gradient(int w, int h, int seed = 0) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(
                x, y,
                qRgb((x * 255 / w + seed) % 256, (y * 255 / h) % 256, (x + y + seed * 7) % 256));
    return image;
}

// Writes the entries as an indented JSON array straight to the history file, without any store, so
// the next store built loads them.
void write_history(const std::vector<ClipItemPtr>& entries) {
    QByteArray out;
    JsonStream stream(out, JsonLayout::Indented);
    stream.begin_array();
    for (const auto& e : entries)
        e->write_to(stream);
    stream.end_array();
    write_file(HISTORY_FILE(), out);
}

// Copies kept when a history file could not be fully read.
QStringList aside_files() {
    return QDir(DATA_DIR()).entryList({"history.json.bad-*"}, QDir::Files);
}

QStringList contents_of(const HistoryStore& store) {
    QStringList out;
    for (const auto& item : store.items())
        out << item->content;
    return out;
}

// Histories whose pictures the load has to check.
enum class Fixture { BrokenPictures, EqualPictures, DistinctPictures };

// Writes picture files as it builds the entries, so it must run inside a data folder.
// BrokenPictures mixes a good picture, one whose file is deleted, a non-image in the images folder
// and a file outside it. EqualPictures has two PNGs with equal pixels but different bytes, and the
// seed-120 gradient both as PNG and as JPEG. The last case holds two distinct pictures and a text.
std::vector<ClipItemPtr> fixture_entries(Fixture fixture, const QString& root) {
    if (fixture == Fixture::BrokenPictures) {
        auto good = stored_image(gradient(40, 30));
        auto vanished = stored_image(gradient(50, 30, 9));
        QFile::remove(vanished->content);
        const QString broken_path = IMAGES_DIR() + "/broken.png";
        write_file(broken_path, "not an image at all");
        auto broken = std::make_shared<ClipItem>(ItemKind::Image, broken_path, 1.0, "b");
        const QString outside = root + "/notes.txt";
        write_file(outside, "my notes");
        auto foreign = std::make_shared<ClipItem>(ItemKind::Image, outside, 1.0, "c");
        return {text_item("t"), good, vanished, broken, foreign, text_item("u")};
    } else if (fixture == Fixture::EqualPictures) {
        const QImage picture = gradient(64, 48);
        auto plain = stored_image(picture);
        QImage tagged = picture;
        tagged.setText("Comment", "copy");
        auto shot = stored_image(tagged);
        shot->category = "screenshot";
        plain->is_favorite = true;
        plain->favorite_created = 1700000500.0;
        auto other = stored_image(gradient(64, 48, 120));
        auto jpeg = stored_image(gradient(64, 48, 120), "JPG", 95);
        jpeg->server_id = "srv-1";
        return {plain, text_item("between"), shot, other, jpeg};
    }
    return {stored_image(gradient(40, 30)), text_item("t"), stored_image(gradient(64, 48, 60))};
}

void write_fixture(Fixture fixture, const QString& root) {
    write_history(fixture_entries(fixture, root));
}

// What a load leaves behind, free of the data folder's own path: the entries
// in memory, the saved file and the picture files.
QStringList outcome(const HistoryStore& store, const QString& root) {
    // Pictures inside the images folder are shown by file name only; in any other content the data
    // folder's root becomes <root>, so runs in two different folders compare equal.
    const auto describe = [&](const QString& kind, const QString& content, const QString& rest) {
        const QString shown = kind == "image" && content.startsWith(IMAGES_DIR())
                                  ? QFileInfo(content).fileName()
                                  : QString(content).replace(root, "<root>");
        return kind + " " + shown + " " + rest;
    };
    QStringList out;
    // For each entry: kind, content, category, favourite flag, favourite time with two decimals,
    // and server id.
    for (const auto& item : store.items())
        out << describe(item_kind_name(item->kind), item->content,
                        QStringLiteral("%1 %2 %3 %4")
                            .arg(item->category)
                            .arg(item->is_favorite)
                            .arg(item->favorite_created, 0, 'f', 2)
                            .arg(item->server_id));
    out << "saved:";
    // Then the entries of the saved file, and the images folder sorted by name.
    for (const QJsonValue& value : QJsonDocument::fromJson(read_file(HISTORY_FILE())).array())
        out << describe(value["kind"].toString(), value["content"].toString(),
                        value["category"].toString());
    out << "files:" << QDir(IMAGES_DIR()).entryList(QDir::Files, QDir::Name);
    return out;
}

} // namespace

class TestHistoryFile : public QObject {
    Q_OBJECT
private slots:
    // A fresh store has created the images and files folders; saving an empty list writes [] and
    // leaves no history.tmp behind.
    void empty_history_is_written_as_brackets() {
        TestDataDir data;
        HistoryStore store;
        QVERIFY(QDir(IMAGES_DIR()).exists());
        QVERIFY(QDir(FILES_DIR()).exists());
        QVERIFY(store.items().empty());
        QVERIFY(store.save());
        QCOMPARE(read_file(HISTORY_FILE()), QByteArray("[]"));
        QVERIFY(!QFile::exists(DATA_DIR() + "/history.tmp"));
    }

    // Pins the file form byte for byte: two-space indent, a fixed key order, every field written
    // even when empty, and category other by default.
    void exact_file_form() {
        TestDataDir data;
        HistoryStore store;
        auto item = text_item(QStringLiteral("Привет, мир"), 1700000000.125);
        item->source_device = "ПК";
        item->is_favorite = true;
        item->size_bytes = 12;
        test::append_entry(store, item);
        auto second = text_item("b", 1700000001.0);
        second->favorite_created = 1700000002.5;
        test::append_entry(store, second);
        QVERIFY(store.save());
        // Whole-second times keep one decimal (1700000001.0), while a favorite_created of zero is
        // written as plain 0.
        const QByteArray expected =
            QStringLiteral(
                "[\n  {\n    \"kind\": \"text\",\n    \"content\": \"Привет, мир\",\n"
                "    \"created\": 1700000000.125,\n    \"digest\": \"%1\",\n"
                "    \"source_device\": \"ПК\",\n    \"server_id\": \"\",\n    \"category\": "
                "\"other\",\n"
                "    \"is_favorite\": true,\n    \"favorite_hotkey\": \"\",\n    \"rich_html\": "
                "\"\",\n"
                "    \"remote_file_name\": \"\",\n    \"is_thumbnail\": false,\n"
                "    \"favorite_created\": 0,\n    \"original_name\": \"\",\n    \"size_bytes\": "
                "12\n  },\n"
                "  {\n    \"kind\": \"text\",\n    \"content\": \"b\",\n    \"created\": "
                "1700000001.0,\n"
                "    \"digest\": \"%2\",\n    \"source_device\": \"\",\n    \"server_id\": \"\",\n"
                "    \"category\": \"other\",\n    \"is_favorite\": false,\n    "
                "\"favorite_hotkey\": \"\",\n"
                "    \"rich_html\": \"\",\n    \"remote_file_name\": \"\",\n    \"is_thumbnail\": "
                "false,\n"
                "    \"favorite_created\": 1700000002.5,\n    \"original_name\": \"\",\n    "
                "\"size_bytes\": 0\n  }\n]")
                .arg(item->digest, second->digest)
                .toUtf8();
        QCOMPARE(read_file(HISTORY_FILE()), expected);
    }

    // Round trip through save and a second store. The size 9007199254740993 is 2^53 + 1, which a
    // double cannot hold, and the time has nine decimals, so the two compact JSON forms match only
    // if neither value is altered by the save and the reload.
    void round_trip_keeps_every_field() {
        TestDataDir data;
        auto a = std::make_shared<ClipItem>(ItemKind::Attachment, "/tmp/report.pdf",
                                            1700000000.987654321, sha256_hex("attachment:srv-1"));
        a->source_device = "Phone";
        a->server_id = "srv-1";
        a->is_favorite = true;
        a->favorite_hotkey = "Ctrl+Alt+1";
        a->rich_html = "<b>x</b>";
        a->remote_file_name = "r/f.pdf";
        a->favorite_created = 1700000100.75;
        a->original_name = "report.pdf";
        a->size_bytes = 9007199254740993LL;
        {
            HistoryStore store;
            store.replace_items({a, text_item("second")});
            QVERIFY(store.save());
        }
        HistoryStore again;
        QCOMPARE(again.items().size(), size_t(2));
        QCOMPARE(again.items()[0]->to_json(JsonLayout::Compact), a->to_json(JsonLayout::Compact));
        QCOMPARE(again.items()[1]->content, QStringLiteral("second"));
    }

    void missing_optional_keys_take_defaults() {
        TestDataDir data;
        // Only the four required keys are given; every other field must take its default.
        write_file(
            HISTORY_FILE(),
            J("[{'kind': 'text', 'content': 'old', 'created': 1600000000, 'digest': 'ab'}]"));
        HistoryStore store;
        QCOMPARE(store.items().size(), size_t(1));
        const ClipItem& item = *store.items()[0];
        QCOMPARE(item.category, QStringLiteral("other"));
        QCOMPARE(item.is_favorite, false);
        QCOMPARE(item.favorite_created, 0.0);
        QCOMPARE(item.size_bytes, 0LL);
        QCOMPARE(item.created, 1600000000.0);
        // Nothing changed, so the file is left exactly as it was.
        QCOMPARE(
            read_file(HISTORY_FILE()),
            QByteArray(
                J("[{'kind': 'text', 'content': 'old', 'created': 1600000000, 'digest': 'ab'}]")));
    }

    // Files that cannot be read as a JSON array: plain text, an object, a cut-off array, a string
    // holding invalid UTF-8, a bare number.
    void unreadable_history_starts_empty_and_is_kept_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("this is not json");
        QTest::newRow("object") << QByteArray(J("{'kind': 'text'}"));
        QTest::newRow("truncated") << QByteArray(J("[{'kind': 'text', 'content': 'a', 'cre"));
        QTest::newRow("invalid utf8")
            << QByteArray("[{\"kind\": \"text\", \"content\": \"\xc3\x28\", "
                          "\"created\": 1, \"digest\": \"d\"}]");
        QTest::newRow("number") << QByteArray("42");
    }

    // The store starts empty. On the first save the unreadable file is kept unchanged as exactly
    // one history.json.bad-* copy, and the new history replaces it.
    void unreadable_history_starts_empty_and_is_kept() {
        QFETCH(QByteArray, content);
        TestDataDir data;
        write_file(HISTORY_FILE(), content);
        HistoryStore store;
        QVERIFY(store.items().empty());
        test::append_entry(store, text_item("new"));
        QVERIFY(store.save());
        const QStringList aside = aside_files();
        QCOMPARE(aside.size(), 1);
        QCOMPARE(read_file(DATA_DIR() + "/" + aside.first()), content);
        QVERIFY(read_file(HISTORY_FILE()).contains("\"new\""));
    }

    // Each row is one entry that is invalid on its own: a required field missing or of the wrong
    // type, an unknown or non-text kind, or an element that is not an object.
    void bad_entries_are_skipped_and_the_rest_kept_data() {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("no content")
            << QByteArray(J("{'kind': 'text', 'created': 1, 'digest': 'd'}"));
        QTest::newRow("no created")
            << QByteArray(J("{'kind': 'text', 'content': 'x', 'digest': 'd'}"));
        QTest::newRow("no digest")
            << QByteArray(J("{'kind': 'text', 'content': 'x', 'created': 1}"));
        QTest::newRow("created as text")
            << QByteArray(J("{'kind': 'text', 'content': 'x', 'created': '1', 'digest': 'd'}"));
        QTest::newRow("content number")
            << QByteArray(J("{'kind': 'text', 'content': 5, 'created': 1, 'digest': 'd'}"));
        QTest::newRow("unknown kind")
            << QByteArray(J("{'kind': 'video', 'content': 'x', 'created': 1, 'digest': 'd'}"));
        QTest::newRow("no kind") << QByteArray(J("{'content': 'x', 'created': 1, 'digest': 'd'}"));
        QTest::newRow("kind not text")
            << QByteArray(J("{'kind': 1, 'content': 'x', 'created': 1, 'digest': 'd'}"));
        QTest::newRow("element not object") << QByteArray(J("'just a string'"));
        QTest::newRow("element array") << QByteArray(J("[1, 2]"));
    }

    // The bad entry sits between two good ones. Both good ones load in order, the save keeps the
    // original file as one copy, and the rewritten file loads the same two entries.
    void bad_entries_are_skipped_and_the_rest_kept() {
        QFETCH(QByteArray, bad);
        TestDataDir data;
        const QByteArray original = "[" + text_item("first")->to_json(JsonLayout::OneLine) + ", " +
                                    bad + ", " + text_item("second")->to_json(JsonLayout::OneLine) +
                                    "]";
        write_file(HISTORY_FILE(), original);
        HistoryStore store;
        QCOMPARE(contents_of(store), QStringList({"first", "second"}));
        QVERIFY(store.save());
        QCOMPARE(aside_files().size(), 1);
        QCOMPARE(read_file(DATA_DIR() + "/" + aside_files().first()), original);
        HistoryStore again;
        QCOMPARE(contents_of(again), QStringList({"first", "second"}));
    }

    // Optional fields of the wrong type take defaults. A size of 1e30 is clamped to the largest
    // long long instead of rejecting the entry, and the unknown key does not stop the entry from
    // loading.
    void optional_fields_of_wrong_type_take_defaults() {
        TestDataDir data;
        write_file(HISTORY_FILE(),
                   J("[{'kind': 'text', 'content': 'x', 'created': 1.5, 'digest': 'd', "
                     "'is_favorite': 'yes',\n                        'category': 7, 'size_bytes': "
                     "1e30, 'favorite_created': 'no', 'server_id': null,\n                        "
                     "'extra_key': 1}]"));
        HistoryStore store;
        QCOMPARE(store.items().size(), size_t(1));
        QCOMPARE(store.items()[0]->is_favorite, false);
        QCOMPARE(store.items()[0]->category, QStringLiteral("other"));
        QCOMPARE(store.items()[0]->size_bytes, std::numeric_limits<long long>::max());
        QCOMPARE(store.items()[0]->favorite_created, 0.0);
        QCOMPARE(store.items()[0]->server_id, QString());
    }

    // Pictures that are missing or cannot be decoded are dropped at load. The broken file in the
    // images folder is deleted, and no aside copy is made because the file itself was readable.
    void vanished_or_broken_images_are_dropped() {
        TestDataDir data;
        auto good = stored_image(gradient(40, 30));
        auto vanished = stored_image(gradient(50, 30, 9));
        QFile::remove(vanished->content);
        const QString broken_path = IMAGES_DIR() + "/broken.png";
        write_file(broken_path, "not an image at all");
        auto broken = std::make_shared<ClipItem>(ItemKind::Image, broken_path, 1.0, "b");
        // A path outside the images folder is never deleted, even if it is no image.
        const QString outside = data.root() + "/notes.txt";
        write_file(outside, "my notes");
        auto foreign = std::make_shared<ClipItem>(ItemKind::Image, outside, 1.0, "c");
        write_history({text_item("t"), good, vanished, broken, foreign});

        HistoryStore store;
        // Order is kept: the text first, then the one good picture.
        QCOMPARE(contents_of(store), QStringList({"t", good->content}));
        QVERIFY(!QFile::exists(broken_path));
        QVERIFY(QFile::exists(outside));
        // The file was saved again without them.
        const QJsonArray saved = QJsonDocument::fromJson(read_file(HISTORY_FILE())).array();
        QCOMPARE(saved.size(), 2);
        QVERIFY(aside_files().isEmpty());
    }

    // Each row gives the stored category and the one expected after load. Code-like text ends as
    // code even when stored as link, prose stored as code becomes other, and prose keeps any other
    // label.
    void text_categories_follow_the_code_test_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("loaded");
        const QString code = "def greet(name):\n    return f\"Hello {name}\"\n\nprint(greet('x'))";
        const QString prose = QStringLiteral("Встретимся завтра у входа в парк, не опаздывай.");
        QTest::newRow("code stays code") << code << "code"
                                         << "code";
        QTest::newRow("link becomes code") << code << "link"
                                           << "code";
        QTest::newRow("prose loses code") << prose << "code"
                                          << "other";
        QTest::newRow("prose keeps its label") << prose << "address_details"
                                               << "address_details";
    }

    void text_categories_follow_the_code_test() {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QFETCH(QString, loaded);
        TestDataDir data;
        auto item = text_item(text);
        item->category = stored;
        write_history({item});
        // The category is set during the load; the second store reads the file again, so a match
        // there shows it was saved.
        HistoryStore store;
        QCOMPARE(store.items().at(0)->category, loaded);
        // A changed category is written back at once.
        HistoryStore again;
        QCOMPARE(again.items().at(0)->category, loaded);
    }

    // Two files with equal pixels merge into one entry at the first one's position. It keeps the
    // favourite flag and time from plain and the category from shot.
    void identical_pictures_merge_at_load() {
        TestDataDir data;
        const QImage picture = gradient(64, 48);
        auto plain = stored_image(picture);
        // The same pixels in a second file (different bytes through a text chunk).
        QImage tagged = picture;
        tagged.setText("Comment", "copy");
        auto shot = stored_image(tagged);
        QVERIFY(plain->content != shot->content);
        shot->category = "screenshot";
        plain->is_favorite = true;
        plain->favorite_created = 1700000500.0;
        auto other = stored_image(gradient(64, 48, 120));
        write_history({plain, text_item("between"), shot, other});

        HistoryStore store;
        QCOMPARE(store.items().size(), size_t(3));
        const ClipItem& merged = *store.items()[0];
        QCOMPARE(merged.is_favorite, true);
        QCOMPARE(merged.category, QStringLiteral("screenshot"));
        QCOMPARE(merged.favorite_created, 1700000500.0);
        QCOMPARE(store.items()[1]->content, QStringLiteral("between"));
        QCOMPARE(store.items()[2]->content, other->content);
        // Exactly one of the two files survives: the one the entry points to.
        QVERIFY(QFile::exists(merged.content));
        // Whichever file the merged entry kept, the other file must be deleted.
        const QString gone = merged.content == plain->content ? shot->content : plain->content;
        QVERIFY(!QFile::exists(gone));
        QCOMPARE(QJsonDocument::fromJson(read_file(HISTORY_FILE())).array().size(), 3);
    }

    // listed_at_once is how many entries the background store shows before its check ends:
    // BrokenPictures has six, minus the vanished one, so five; EqualPictures shows all five
    // because merging waits for the check.
    void background_check_ends_like_the_synchronous_load_data() {
        QTest::addColumn<int>("fixture_number");
        QTest::addColumn<int>("listed_at_once");
        // Vanished files are noticed at once; broken ones need the decoder.
        QTest::newRow("broken and vanished pictures") << int(Fixture::BrokenPictures) << 5;
        QTest::newRow("visually equal pictures") << int(Fixture::EqualPictures) << 5;
        QTest::newRow("nothing to change") << int(Fixture::DistinctPictures) << 3;
    }

    // First loads synchronously in one folder to record the expected outcome, then repeats in a
    // fresh folder with the check in background and requires the same outcome once
    // pictures_checked fires. Its argument tells whether the check changed anything.
    void background_check_ends_like_the_synchronous_load() {
        QFETCH(int, fixture_number);
        QFETCH(int, listed_at_once);
        const auto fixture = Fixture(fixture_number);
        QStringList expected;
        {
            TestDataDir data;
            write_fixture(fixture, data.root());
            HistoryStore store;
            expected = outcome(store, data.root());
        }
        TestDataDir data;
        write_fixture(fixture, data.root());
        const QByteArray written = read_file(HISTORY_FILE());
        HistoryStore store(PictureCheck::InBackground);
        QSignalSpy checked(&store, &HistoryStore::pictures_checked);
        // Listed at once, nothing decoded on this thread.
        QVERIFY(store.pictures_pending());
        QCOMPARE(int(store.items().size()), listed_at_once);
        QCOMPARE(store.signature_cache().decodes(), 0);
        // The file stays as written until the check ends; only BrokenPictures is exempt from this
        // comparison.
        if (fixture != Fixture::BrokenPictures)
            QCOMPARE(read_file(HISTORY_FILE()), written);

        QVERIFY(checked.wait(10000));
        QVERIFY(!store.pictures_pending());
        QCOMPARE(checked.at(0).at(0).toBool(), fixture != Fixture::DistinctPictures);
        QCOMPARE(outcome(store, data.root()), expected);
        // The check filled the index: the next start decodes nothing.
        HistoryStore again(PictureCheck::InBackground);
        QVERIFY(!again.pictures_pending());
        QCOMPARE(outcome(again, data.root()), expected);
    }

    // Edits made while the background check runs must survive its result.
    void changes_during_the_check_are_kept() {
        TestDataDir data;
        std::vector<ClipItemPtr> entries = fixture_entries(Fixture::EqualPictures, data.root());
        const QString broken_path = IMAGES_DIR() + "/broken.png";
        write_file(broken_path, "not an image at all");
        entries.push_back(std::make_shared<ClipItem>(ItemKind::Image, broken_path, 1.0, "b"));
        auto deleted = stored_image(gradient(30, 30, 77));
        entries.push_back(deleted);
        write_history(entries);
        HistoryStore store(PictureCheck::InBackground);
        QSignalSpy checked(&store, &HistoryStore::pictures_checked);
        QVERIFY(store.pictures_pending());
        // Seven entries: the five of EqualPictures, the broken picture and the one about to be
        // deleted.
        const int loaded = int(store.items().size());

        // While the check runs: a new text, a deleted picture, and a capture
        // of pixels equal to a picture still being checked.
        QVERIFY(store.add_text("captured meanwhile"));
        const auto listed =
            std::find_if(store.items().begin(), store.items().end(),
                         [&](const ClipItemPtr& e) { return e->content == deleted->content; });
        QVERIFY(listed != store.items().end());
        store.remove(*listed);
        QVERIFY(!QFile::exists(deleted->content));
        // Same pixels as the seed-120 picture already listed, added while that picture is still
        // unchecked.
        QVERIFY(store.add_image(gradient(64, 48, 120)));
        // Text +1, removal −1, capture +1: the capture is listed as its own entry until the check
        // merges it.
        QCOMPARE(int(store.items().size()), loaded + 1);
        // None of these edits decoded a picture on this thread.
        QCOMPARE(store.signature_cache().decodes(), 0);

        QVERIFY(checked.wait(10000));
        QVERIFY(checked.at(0).at(0).toBool());
        // The broken picture is gone, the twins are merged, the capture joined
        // its equal picture (keeping the cloud id) and the text stays.
        const auto& items = store.items();
        // Nine entries (seven loaded plus two added), minus the deleted and the broken picture,
        // minus one for the merged twins, minus two for the seed-120 PNG, its JPEG and the capture
        // becoming one entry, leaves four.
        QCOMPARE(items.size(), size_t(4));
        QCOMPARE(items[0]->kind, ItemKind::Image);
        QCOMPARE(items[0]->server_id, QStringLiteral("srv-1"));
        QCOMPARE(items[1]->content, QStringLiteral("captured meanwhile"));
        QCOMPARE(items[2]->category, QStringLiteral("screenshot"));
        QVERIFY(items[2]->is_favorite);
        QCOMPARE(items[3]->content, QStringLiteral("between"));
        QVERIFY(!QFile::exists(broken_path));
        // Two image files remain: one for the merged twins and one for the seed-120 entry.
        QCOMPARE(QDir(IMAGES_DIR()).entryList(QDir::Files).size(), 2);
        // What was saved is what is listed.
        HistoryStore again;
        QCOMPARE(contents_of(again), contents_of(store));
        // The saved state reloads without decoding any picture.
        QCOMPARE(again.signature_cache().decodes(), 0);
    }

    // Twelve 1200 × 800 pictures give the background check work. After the store is destroyed and
    // 50 ms pass, the broken file and the history file must still be as written.
    void a_store_gone_before_its_check_ends_leaves_the_files() {
        TestDataDir data;
        std::vector<ClipItemPtr> pictures;
        for (int i = 0; i < 12; ++i)
            pictures.push_back(stored_image(gradient(1200, 800, i * 20)));
        const QString broken_path = IMAGES_DIR() + "/broken.png";
        write_file(broken_path, "not an image at all");
        pictures.push_back(std::make_shared<ClipItem>(ItemKind::Image, broken_path, 1.0, "b"));
        write_history(pictures);
        const QByteArray written = read_file(HISTORY_FILE());
        {
            HistoryStore store(PictureCheck::InBackground);
            QVERIFY(store.pictures_pending());
        }
        QTest::qWait(50);
        QVERIFY(QFile::exists(broken_path));
        QCOMPARE(read_file(HISTORY_FILE()), written);
    }

    // Every save fails here, yet the vanished picture is still dropped from memory and the
    // remaining entries stay listed.
    void failed_save_keeps_entries_in_memory() {
        TestDataDir data;
        auto good = stored_image(gradient(40, 30));
        auto vanished =
            std::make_shared<ClipItem>(ItemKind::Image, IMAGES_DIR() + "/gone.png", 1.0, "g");
        write_history({text_item("a"), good, vanished});
        // A folder where history.tmp must go makes every save fail.
        QDir().mkpath(DATA_DIR() + "/history.tmp");
        HistoryStore store;
        QCOMPARE(contents_of(store), QStringList({"a", good->content}));
        // An explicit save fails too.
        QVERIFY(!store.save());
        QCOMPARE(store.items().size(), size_t(2));
        // The old file is untouched by the failed writes.
        QCOMPARE(QJsonDocument::fromJson(read_file(HISTORY_FILE())).array().size(), 3);
    }

    // Fuzzes a valid eight-entry file with a fixed seed: random byte changes, truncation,
    // inserting a fragment whose number is too large for a double, and deletions. Every load must
    // complete and list only known kinds.
    void mutated_files_never_crash() {
        TestDataDir data;
        std::vector<ClipItemPtr> entries;
        for (int i = 0; i < 8; ++i) {
            auto entry = text_item(QStringLiteral("запись %1").arg(i), 1700000000 + i);
            entry->is_favorite = i == 2;
            entries.push_back(entry);
        }
        write_history(entries);
        const QByteArray sample = read_file(HISTORY_FILE());
        QRandomGenerator rng(2026);
        for (int round = 0; round < 400; ++round) {
            QByteArray mutated = sample;
            const int edits = 1 + int(rng.bounded(6));
            for (int e = 0; e < edits; ++e) {
                const int pos = int(rng.bounded(mutated.size()));
                switch (rng.bounded(4)) {
                case 0:
                    mutated[pos] = char(rng.bounded(256));
                    break;
                case 1:
                    mutated.truncate(pos);
                    break;
                case 2:
                    mutated.insert(pos, "[{\"kind\":\"text\",\"content\":1e999}");
                    break;
                default:
                    mutated.remove(pos, int(rng.bounded(40)));
                    break;
                }
                // Once the file is empty, no position can be drawn for another edit.
                if (mutated.isEmpty())
                    break;
            }
            write_file(HISTORY_FILE(), mutated);
            HistoryStore store;
            for (const auto& item : store.items())
                QVERIFY(is_known_kind(item_kind_name(item->kind)));
            // Aside copies are removed each round so they do not pile up across the 400 rounds.
            for (const QString& f : aside_files())
                QFile::remove(DATA_DIR() + "/" + f);
        }
    }
};

QTEST_MAIN(TestHistoryFile)
#include "test_history_file.moc"
