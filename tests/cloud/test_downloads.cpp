// Saving pictures and files where the user chooses, the local file of an
// attachment, and keeping files fetched from the cloud.
#include "cloud/downloads.h"
#include "config/constants.h"
#include "history/history_store.h"
#include "history/local_files.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

namespace {

// Creates the parent folders first, so tests can put files into nested paths that do not exist
// yet. A failed open makes QVERIFY record the failure and return from this helper only.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A finished download as the cloud client hands it over: a file of its own.
QString downloaded(const QByteArray& bytes) {
    // The counter lives for the whole test run, so each call gets its own name (download-1,
    // download-2, …) and two downloads in one test never land in the same file.
    static int number = 0;
    const QString path = DATA_DIR() + QStringLiteral("/download-%1").arg(++number);
    QDir().mkpath(DATA_DIR());
    QFile file(path);
    // A failed open or a short write gives an empty path instead of a partly written file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

QByteArray read(const QString& path) {
    QFile file(path);
    // A missing or unreadable file reads as an empty array, the same as an empty file, so tests
    // compare exact bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds an attachment entry with a fixed creation time. An empty remote name means the entry has
// no cloud file.
std::shared_ptr<ClipItem> attachment(const QString& content, const QString& original_name,
                                     long long size, const QString& remote = {}) {
    auto item = std::make_shared<ClipItem>(ItemKind::Attachment, content, 1700000000.0, "d");
    item->original_name = original_name;
    item->size_bytes = size;
    item->remote_file_name = remote;
    return item;
}

// Builds an image entry. With thumbnail set, the content is only a preview and the full picture is
// the cloud file named by remote.
std::shared_ptr<ClipItem> image(const QString& content, double created, const QString& remote = {},
                                bool thumbnail = false) {
    auto item = std::make_shared<ClipItem>(ItemKind::Image, content, created, "d");
    item->remote_file_name = remote;
    item->is_thumbnail = thumbnail;
    return item;
}

// Turns calendar fields in the local time zone into epoch seconds, so expected names such as
// 20240131-235959 hold in whatever zone the tests run.
double local_time(int y, int mo, int d, int h, int mi, int s) {
    return double(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toSecsSinceEpoch());
}

} // namespace

class TestDownloads : public QObject {
    Q_OBJECT
private slots:
    // Either slash kind separates components. A path ending in ".", ".." or a separator has no
    // usable final name and gives an empty string.
    void final_path_component_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        QTest::newRow("slashes") << "a/b/c.txt"
                                 << "c.txt";
        QTest::newRow("backslashes") << "C:\\Users\\x\\d.txt"
                                     << "d.txt";
        QTest::newRow("climbing out") << "../../evil.txt"
                                      << "evil.txt";
        QTest::newRow("dot dot") << "a/.."
                                 << "";
        QTest::newRow("dot") << "."
                             << "";
        QTest::newRow("trailing slash") << "folder/"
                                        << "";
    }
    void final_path_component() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(quillora::final_path_component(path), name);
    }

    // Index 0 stands for no index and gives the word "image". Other indexes are padded to two
    // digits (3 gives 03, 12 stays 12). The suffix of the cloud name wins over the local one and
    // is lowercased. Both bmp and no suffix become png.
    void default_image_filename_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::newRow("local png") << "/x/abc.png"
                                   << "" << 0 << "quillora-image-20240131-235959.png";
        QTest::newRow("numbered jpg") << "/x/abc.jpg"
                                      << "" << 3 << "quillora-03-20240131-235959.jpg";
        QTest::newRow("cloud name wins")
            << "/x/abc.png"
            << "u/1/photo.WEBP" << 0 << "quillora-image-20240131-235959.webp";
        QTest::newRow("bmp becomes png") << "/x/abc.bmp"
                                         << "" << 12 << "quillora-12-20240131-235959.png";
        QTest::newRow("no suffix") << "/x/abc"
                                   << "" << 0 << "quillora-image-20240131-235959.png";
    }
    void default_image_filename() {
        QFETCH(QString, content);
        QFETCH(QString, remote);
        QFETCH(int, index);
        QFETCH(QString, name);
        const ClipItemPtr entry =
            image(content, local_time(2024, 1, 31, 23, 59, 59) + 0.75, remote);
        // Rows with index 0 pass nullopt, so only the numbered rows hand an index to the function.
        QCOMPARE(quillora::default_image_filename(*entry,
                                                  index ? std::optional<int>(index) : std::nullopt),
                 name);
    }

    // history.json may hold any number as a time.
    void default_image_filename_of_a_time_beyond_any_calendar() {
        const ClipItemPtr epoch = image("/x/abc.png", 0, "");
        // A time of 1e300 is expected to fall back to the same name as time 0 rather than fail.
        const ClipItemPtr far = image("/x/abc.png", 1e300, "");
        QCOMPARE(quillora::default_image_filename(*far), quillora::default_image_filename(*epoch));
    }

    void local_attachment_path() {
        test::TestDataDir data;
        // The cache path is derived from both the remote name and the original name. The five
        // bytes written there are what the size checks below compare against.
        const QString cached = cloud_file_cache_path("uploads/report.pdf", "report.pdf");
        write(cached, "12345");
        // The entry's own path is gone; the download of that cloud file counts
        // only with the expected size.
        QCOMPARE(quillora::local_attachment_path(
                     *attachment("/gone/report.pdf", "report.pdf", 5, "uploads/report.pdf")),
                 std::optional<QString>(cached));
        // A recorded size of 6 does not match the 5-byte cached file, so that file is not taken.
        QCOMPARE(quillora::local_attachment_path(
                     *attachment("/gone/report.pdf", "report.pdf", 6, "uploads/report.pdf")),
                 std::nullopt);
        // A size of 0 skips the size check, and the cached file is accepted.
        QCOMPARE(quillora::local_attachment_path(
                     *attachment("/gone/report.pdf", "report.pdf", 0, "uploads/report.pdf")),
                 std::optional<QString>(cached));
        // Another cloud file of the same name and size is another file.
        QCOMPARE(quillora::local_attachment_path(
                     *attachment("report.pdf", "report.pdf", 5, "uploads/other.pdf")),
                 std::nullopt);
        // A file of the same name lying straight in the files folder is not taken for a different
        // cloud file either.
        write(FILES_DIR() + "/report.pdf", "12345");
        QCOMPARE(quillora::local_attachment_path(
                     *attachment("report.pdf", "report.pdf", 5, "uploads/other.pdf")),
                 std::nullopt);
        // The entry's own file comes first.
        const QString own = data.root() + "/own.pdf";
        write(own, "abc");
        QCOMPARE(quillora::local_attachment_path(*attachment(own, "report.pdf", 3)),
                 std::optional<QString>(own));
        // A name from elsewhere never reaches outside the files folder.
        write(DATA_DIR() + "/secret.txt", "xyz");
        // Joined to the files folder, "../secret.txt" would point at the secret.txt written in
        // DATA_DIR. The expected nullopt shows the name is not followed there.
        QCOMPARE(quillora::local_attachment_path(*attachment("x", "../secret.txt", 0)),
                 std::nullopt);
        // An image entry gives no attachment path, even when its content names an existing file.
        QCOMPARE(quillora::local_attachment_path(*image(own, 1)), std::nullopt);
        // A name that is not an absolute local path is never looked up as one.
        QVERIFY(QDir::setCurrent(data.root()));
        QCOMPARE(quillora::local_attachment_path(*attachment("own.pdf", "", 0)), std::nullopt);
        QCOMPARE(quillora::local_attachment_path(*attachment("//server/share/own.pdf", "", 0)),
                 std::nullopt);
    }

    // Folder parts are dropped. Colons, the characters <>"|?* and control characters become
    // underscores. Device names get a leading underscore, also with a suffix or a superscript
    // digit. Trailing dots and spaces go, so a name of dots only becomes empty.
    void safe_file_name_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "Отчёт.pdf"
                               << "Отчёт.pdf";
        QTest::newRow("folders") << "a/b\\c.txt"
                                 << "c.txt";
        QTest::newRow("alternate stream") << "notes.txt:hidden"
                                          << "notes.txt_hidden";
        QTest::newRow("drive letter") << "C:evil"
                                      << "C_evil";
        QTest::newRow("forbidden characters") << "a<b>c\"d|e?f*g"
                                              << "a_b_c_d_e_f_g";
        QTest::newRow("control character") << QString("a\nb") << "a_b";
        QTest::newRow("device") << "CON"
                                << "_CON";
        QTest::newRow("device with suffix") << "nul.txt"
                                            << "_nul.txt";
        QTest::newRow("numbered device") << "com1.log"
                                         << "_com1.log";
        QTest::newRow("superscript device")
            << QString::fromUtf8("LPT\u00b9") << QString::fromUtf8("_LPT\u00b9");
        QTest::newRow("not a device") << "console.txt"
                                      << "console.txt";
        QTest::newRow("trailing dots") << "name. . "
                                       << "name";
        QTest::newRow("dots only") << "..."
                                   << "";
        QTest::newRow("parent") << ".."
                                << "";
    }
    void safe_file_name() {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(quillora::safe_file_name(name), safe);
    }

    // A temporary copy never takes the place of a file the user keeps there.
    void writing_never_replaces_a_part_file_of_the_user() {
        test::TestDataDir data;
        const QString target = data.root() + "/report.pdf";
        write(target + ".part", "mine");
        // The target is written even though a file with its ".part" name is already there, and
        // that file keeps its bytes afterwards.
        QVERIFY(write_file_creating_folder(target, "new"));
        QCOMPARE(read(target), QByteArray("new"));
        QCOMPARE(read(target + ".part"), QByteArray("mine"));
    }

    void three_images_are_saved_to_a_folder_in_order() {
        test::TestDataDir data;
        HistoryStore store;
        Downloads downloads(store);
        QStringList paths;
        for (int i = 1; i <= 3; ++i) {
            // The second source is a jpg, so the saved names must keep each source's own suffix.
            paths << data.root() + QString("/src%1.%2").arg(i).arg(i == 2 ? "jpg" : "png");
            write(paths.last(), QByteArray::number(i));
        }
        // The first source is backdated by three days. The check on its saved copy expects that
        // modification time to be kept.
        const QDateTime old_time = QDateTime::currentDateTime().addDays(-3);
        {
            QFile file(paths[0]);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old_time, QFileDevice::FileModificationTime));
        }
        const double created = local_time(2024, 1, 31, 23, 59, 59);
        const QString folder = data.root() + "/out/nested";
        QString asked;
        // The comma expression records the dialog title and then returns the chosen folder.
        downloads.choose_folder = [&](const QString& title) { return asked = title, folder; };
        QSignalSpy status(&downloads, &Downloads::status_message);
        // The attachment in second place is skipped and takes no number: the next image is still
        // numbered 02.
        downloads.download_images({image(paths[0], created), attachment("x", "x", 0),
                                   image(paths[1], created), image(paths[2], created)});
        QCOMPARE(asked, QString("Выберите папку для изображений"));
        QCOMPARE(read(folder + "/quillora-01-20240131-235959.png"), QByteArray("1"));
        QCOMPARE(read(folder + "/quillora-02-20240131-235959.jpg"), QByteArray("2"));
        QCOMPARE(read(folder + "/quillora-03-20240131-235959.png"), QByteArray("3"));
        QCOMPARE(QFileInfo(folder + "/quillora-01-20240131-235959.png")
                     .lastModified()
                     .toSecsSinceEpoch(),
                 old_time.toSecsSinceEpoch());
        // One status message is expected for each saved image, with no message for the skipped
        // attachment.
        QCOMPARE(status.size(), 3);
        QCOMPARE(status.last().at(0).toString(), QString("Изображение сохранено"));
        // Only the three images are in the folder, so any temporary files used while writing were
        // removed.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3); // no temporary files left
    }

    void one_image_is_saved_under_a_chosen_name() {
        test::TestDataDir data;
        HistoryStore store;
        Downloads downloads(store);
        const QString source = data.root() + "/a.png";
        write(source, "pixels");
        const QString target = data.root() + "/saved.png";
        // The target already exists. It is expected to be overwritten, since confirming the
        // replacement is left to the dialog.
        write(target, "older file"); // the dialog already asked about replacing it
        QStringList asked;
        downloads.choose_save_file = [&](const QString& title, const QString& name,
                                         const QString& filter) {
            asked << title << name << filter;
            return target;
        };
        downloads.download_images({image(source, local_time(2024, 5, 6, 7, 8, 9))});
        // A single image goes through the save-file dialog, offered its default name and the image
        // filter.
        QCOMPARE(asked, QStringList({"Скачать изображение", "quillora-image-20240506-070809.png",
                                     "Images (*.png *.jpg *.jpeg *.webp *.gif);;All files (*.*)"}));
        QCOMPARE(read(target), QByteArray("pixels"));

        // Cancelled: nothing is written.
        downloads.choose_save_file = [](const QString&, const QString&, const QString&) {
            return QString();
        };
        QSignalSpy status(&downloads, &Downloads::status_message);
        downloads.download_images({image(source, 1)});
        QCOMPARE(status.size(), 0);
    }

    void a_preview_is_saved_from_its_downloaded_original() {
        test::TestDataDir data;
        HistoryStore store;
        Downloads downloads(store);
        const QString target = data.root() + "/new folder/full.png";
        downloads.choose_save_file = [&](const QString&, const QString&, const QString&) {
            return target;
        };
        QSignalSpy requested(&downloads, &Downloads::original_for_save_requested);
        QSignalSpy status(&downloads, &Downloads::status_message);
        // A thumbnail cannot be saved as it is. Instead its cloud name is requested, and the save
        // waits for the original's bytes.
        downloads.download_images({image(data.root() + "/thumb.png", 1, "files/full.png", true)});
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().at(0).toString(), QString("files/full.png"));
        QCOMPARE(status.last().at(0).toString(), QString("Скачивание оригинала изображения…"));

        // Bytes for a cloud name that no save is waiting on are dropped and written nowhere.
        downloads.save_downloaded_image("other", "files/unknown.png"); // nobody waits for it
        QVERIFY(!QFileInfo::exists(data.root() + "/unknown.png"));
        // The bytes for the awaited name go to the target chosen earlier, and the missing "new
        // folder" is created on the way.
        downloads.save_downloaded_image("full bytes", "files/full.png");
        QCOMPARE(read(target), QByteArray("full bytes"));
        QCOMPARE(status.last().at(0).toString(), QString("Изображение сохранено"));
        // Once written, the waiting save is removed, so a repeated delivery of the same bytes has
        // no target.
        QVERIFY(downloads.pending_save_targets().isEmpty());
    }

    void attachments_are_saved_from_disk_or_fetched() {
        test::TestDataDir data;
        HistoryStore store;
        Downloads downloads(store);
        const QString own = data.root() + "/report.pdf";
        write(own, "report");
        QString offered;
        downloads.choose_save_file = [&](const QString& title, const QString& name,
                                         const QString& filter) {
            offered = title + "|" + name + "|" + filter;
            return data.root() + "/copy.pdf";
        };
        QSignalSpy fetch(&downloads, &Downloads::attachment_for_save_requested);
        QSignalSpy status(&downloads, &Downloads::status_message);
        // The entry's own file exists and has the recorded size of 6, so it is copied at once and
        // nothing is fetched.
        downloads.download_attachments({attachment(own, "report.pdf", 6)});
        QCOMPARE(offered, QString("Скачать файл|report.pdf|All files (*.*)"));
        QCOMPARE(read(data.root() + "/copy.pdf"), QByteArray("report"));
        QCOMPARE(status.last().at(0).toString(), QString("Файл сохранён"));
        QCOMPARE(fetch.size(), 0);

        // Not on this computer: fetched, then written where the user chose.
        downloads.choose_save_file = [&](const QString&, const QString&, const QString&) {
            return data.root() + "/chosen.zip";
        };
        // The content "archive.zip" is not an absolute local path, so the file is requested by its
        // remote and original names.
        downloads.download_attachments(
            {attachment("archive.zip", "archive.zip", 3, "u/archive.zip")});
        QCOMPARE(fetch.size(), 1);
        QCOMPARE(fetch.first(), QVariantList({"u/archive.zip", "archive.zip"}));
        // The downloaded file goes to the path chosen before the fetch started.
        downloads.save_downloaded_attachment(downloaded("zip"), "u/archive.zip", "archive.zip");
        QCOMPARE(read(data.root() + "/chosen.zip"), QByteArray("zip"));
    }

    void several_attachments_go_to_one_folder() {
        test::TestDataDir data;
        HistoryStore store;
        Downloads downloads(store);
        const QString own = data.root() + "/a.txt";
        write(own, "a");
        const QString other = data.root() + "/other/a.txt";
        write(other, "second a");
        write(data.root() + "/out/a.txt", "already there");
        downloads.choose_folder = [&](const QString&) { return data.root() + "/out"; };
        QSignalSpy fetch(&downloads, &Downloads::attachment_for_save_requested);
        // The second attachment shares its name with the first, and the third has no original
        // name, so its content "b" is used as the name.
        downloads.download_attachments({attachment(own, "a.txt", 1), attachment(other, "a.txt", 8),
                                        attachment("b", "", 0, "u/b.bin")});
        // Nothing in the folder is replaced, and equal names do not meet.
        QCOMPARE(read(data.root() + "/out/a.txt"), QByteArray("already there"));
        // Names already taken, in the folder or by an earlier file of this batch, are numbered: a
        // (2).txt, then a (3).txt.
        QCOMPARE(read(data.root() + "/out/a (2).txt"), QByteArray("a"));
        QCOMPARE(read(data.root() + "/out/a (3).txt"), QByteArray("second a"));
        QCOMPARE(fetch.size(), 1);
        QCOMPARE(fetch.first(), QVariantList({"u/b.bin", "b"}));
        // The original name passed here is empty, yet the file becomes out/b, the target chosen
        // when the fetch was requested.
        downloads.save_downloaded_attachment(downloaded("bee"), "u/b.bin", "");
        QCOMPARE(read(data.root() + "/out/b"), QByteArray("bee"));
    }

    // A file fetched for copying stays in the files folder and the entry points
    // at it: the next copy needs no download.
    void a_fetched_attachment_is_remembered() {
        test::TestDataDir data;
        HistoryStore store;
        // The stored entry's size of 4 matches the four bytes downloaded below.
        store.add_attachment("Отчёт.pdf", {.size_bytes = 4, .remote_file_name = "u/7/report.pdf"});
        Downloads downloads(store);
        const QString fetched = downloaded("data");
        // Only the final part of "../../Отчёт.pdf" is used as the name. The entry with the
        // matching remote name gets the new path as its content, and that change is saved.
        const QString path =
            downloads.store_attachment_for_copy(fetched, "u/7/report.pdf", "../../Отчёт.pdf");
        QCOMPARE(path, cloud_file_cache_path("u/7/report.pdf", "Отчёт.pdf"));
        QVERIFY(path.startsWith(FILES_DIR() + "/"));
        QVERIFY(path.endsWith("/Отчёт.pdf"));
        QCOMPARE(read(path), QByteArray("data"));
        QVERIFY(!QFileInfo::exists(fetched)); // moved, not copied
        QCOMPARE(store.items().front()->content, path);
        QCOMPARE(quillora::local_attachment_path(*store.items().front()),
                 std::optional<QString>(path));
        HistoryStore reloaded; // and it was saved
        QCOMPARE(reloaded.items().front()->content, path);
    }

    // Two cloud files of one name and size: each copy gives its own bytes.
    void equal_names_from_the_cloud_stay_apart() {
        test::TestDataDir data;
        HistoryStore store;
        Downloads downloads(store);
        // Both files share one original name, but their different remote names give them different
        // cache paths.
        const QString first =
            downloads.store_attachment_for_copy(downloaded("AAAA"), "u/1.bin", "report.pdf");
        const QString second =
            downloads.store_attachment_for_copy(downloaded("BBBB"), "u/2.bin", "report.pdf");
        QVERIFY(first != second);
        QCOMPARE(read(first), QByteArray("AAAA"));
        QCOMPARE(read(second), QByteArray("BBBB"));
    }

    void a_fetched_file_without_a_target_lands_in_the_files_folder() {
        test::TestDataDir data;
        HistoryStore store;
        Downloads downloads(store);
        // With no save waiting, the file stays in the cache. Its path must remain inside the files
        // folder even though the remote name climbs out with "..".
        downloads.save_downloaded_attachment(downloaded("x"), "server/../../evil.sh", "");
        const QString kept = cloud_file_cache_path("server/../../evil.sh", "");
        QVERIFY(kept.startsWith(FILES_DIR() + "/"));
        QCOMPARE(read(kept), QByteArray("x"));
        QVERIFY(!QFileInfo::exists(data.root() + "/evil.sh"));
        downloads.save_downloaded_attachment(downloaded("y"), "..", "");
        QCOMPARE(read(cloud_file_cache_path("..", "")), QByteArray("y"));
        // A remote name of ".." with no original name still gets a file, named "file".
        QVERIFY(cloud_file_cache_path("..", "").endsWith("/file"));
    }

    void cached_originals_are_named_by_content() {
        test::TestDataDir data;
        // A cached original is named by the SHA-256 of its bytes, so the same picture is stored
        // once. The suffix is lowercased, bmp becomes png, and jpeg stays jpeg.
        const QString bmp = cache_original_image("bytes", "u/pic.BMP");
        QCOMPARE(bmp, IMAGES_DIR() + "/" + sha256_hex("bytes") + ".png");
        QCOMPARE(read(bmp), QByteArray("bytes"));
        QCOMPARE(cache_original_image("jpeg", "u/pic.JPEG"),
                 IMAGES_DIR() + "/" + sha256_hex("jpeg") + ".jpeg");
    }
};

// A core application without a GUI is created, enough for the signals the spies watch.
QTEST_GUILESS_MAIN(TestDownloads)
#include "test_downloads.moc"
