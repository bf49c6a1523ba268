// Features of the window that fetch full files from the cloud: saving a
// picture of which only a preview is stored, and copying a file that is not
// on this computer.
#include "cloud/account_key.h"
#include "cloud/clip_crypto.h"
#include "cloud/downloads.h"
#include "config/constants.h"
#include "config/settings.h"
#include "history/history_store.h"
#include "history/local_files.h"
#include "support/fake_cloud.h"
#include "support/fake_secret_protector.h"
#include "support/test_env.h"
#include "support/window_access.h"
#include "support/window_fixture.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QtTest>

using namespace quillora;

namespace {

// Returns the whole file, or an empty array when it cannot be opened. Until the file is written
// the comparisons simply fail, and QTRY keeps retrying them.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestWindowCloud : public QObject {
    Q_OBJECT
private slots:
    // The store holds only an 8×8 grey PNG marked as a thumbnail with a remote name. Saving from
    // the menu must fetch /v1/files/u1/full.png from the fake peer and write that body, not the
    // preview, to the chosen path.
    void a_preview_is_saved_from_the_downloaded_original() {
        test::WindowFixture f;
        auto& settings = *f.settings;
        auto& store = *f.store;
        test::FakeCloud peer;
        QVERIFY(peer.started());
        peer.respond("GET", "/v1/files/u1/full.png", 200, "FULL PICTURE", "image/png");
        // cloud_url is set before window() is first called here.
        settings.cloud_url = peer.url();
        QImage preview(8, 8, QImage::Format_RGB32);
        preview.fill(Qt::gray);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        preview.save(&buffer, "PNG");
        QVERIFY(store.add_image_bytes(png, {.remote_file_name = "u1/full.png", .thumbnail = true}));
        MainWindow& w = f.window();
        const QString target = f.data.root() + "/saved.png";
        // The save dialog is replaced by a lambda that always answers target.
        test::child<Downloads>(w)->choose_save_file = [&](const QString&, const QString&,
                                                          const QString&) { return target; };
        w.download_image_from_menu(store.items().front());
        // The save finishes asynchronously, so the bytes are polled for up to 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(read(target), QByteArray("FULL PICTURE"), 10000);
        QCOMPARE(w.status_text(), QStringLiteral("Изображение сохранено"));
    }

    // The file goes on the clipboard and the entry remembers where it is.
    void a_file_copied_back_is_fetched_once() {
        // A cloud-only attachment is copied. The entry's content must become its cache path, the
        // clipboard must carry that path as a file URL, and the peer must have seen exactly one
        // GET.
        test::WindowFixture f;
        auto& settings = *f.settings;
        auto& store = *f.store;
        test::FakeCloud peer;
        QVERIFY(peer.started());
        peer.respond("GET", "/v1/files/u1/report.pdf", 200, "PDF", "application/pdf");
        settings.cloud_url = peer.url();
        QVERIFY(store.add_attachment("report.pdf",
                                     {.size_bytes = 3, .remote_file_name = "u1/report.pdf"}));
        MainWindow& w = f.window();
        w.queue_rapid_copy_item(store.items().front());
        // The expected path is computed the same way from the remote name and the file name, so
        // the test does not hard-code where the cache lives.
        const QString local = cloud_file_cache_path("u1/report.pdf", "report.pdf");
        QTRY_COMPARE_WITH_TIMEOUT(store.items().front()->content, local, 10000);
        QCOMPARE(read(local), QByteArray("PDF"));
        QTRY_VERIFY_WITH_TIMEOUT(
            QApplication::clipboard()->mimeData()->urls().contains(QUrl::fromLocalFile(local)),
            5000);
        // A count of one shows the copy fetched the file once.
        QCOMPARE(peer.count("GET", "/v1/files/u1/report.pdf"), 1);
    }

    // A copy in another program reaches the account, encrypted.
    void a_captured_text_is_sent() {
        // A captured text with a token and an account key set must be POSTed to /v1/clips/text as
        // encrypted_payload, with no plain text field.
        test::WindowFixture f;
        auto& settings = *f.settings;
        auto& store = *f.store;
        test::FakeSecretProtector protector;
        test::FakeCloud peer;
        QVERIFY(peer.started());
        peer.respond("POST", "/v1/clips/text", 200, "{}");
        const QString token = test::make_token("{\"u\":42,\"d\":\"dev-7\"}");
        // Stores a new account key under the token. decrypt_clip later reads the payload back with
        // the same token.
        QVERIFY(save_account_key(token, new_encoded_account_key()));
        settings.cloud_url = peer.url();
        settings.cloud_token = token;
        f.window(); // the window captures the copy
        auto* mime = new QMimeData;
        mime->setText("секретная заметка");
        QApplication::clipboard()->setMimeData(mime);
        // This fixture seeds nothing, so the capture is the only entry.
        QCOMPARE(store.items().size(), size_t(1));
        // The upload is asynchronous, so the count is polled for up to 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(peer.count("POST", "/v1/clips/text"), 1, 10000);
        QJsonObject sent = peer.requests_to("POST", "/v1/clips/text").first().json();
        QVERIFY(!sent.value("encrypted_payload").toString().isEmpty());
        QVERIFY(!sent.contains("text")); // never in the clear
        // The account's key reads it back.
        decrypt_clip(token, sent);
        QCOMPARE(sent.value("text").toString(), QStringLiteral("секретная заметка"));
    }
};

QTEST_MAIN(TestWindowCloud)
#include "test_window_cloud.moc"
