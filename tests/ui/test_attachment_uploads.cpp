// Files added for the account: the local entry, the upload call and the
// progress that the entry's cards show until a while after the finish.
#include "config/constants.h"
#include "config/settings.h"
#include "history/history_store.h"
#include "history/history_view.h"
#include "support/test_env.h"
#include "ui/attachment_uploads.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace quillora;

namespace {

// Grows an empty file to the wanted size with resize and returns its path, or an empty string when
// open or resize fails, which callers check with isEmpty.
QString make_file(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) // sparse: no real bytes written
        return {};
    return path;
}

} // namespace

class TestAttachmentUploads : public QObject {
    Q_OBJECT
private slots:
    // Follows one upload from start to end: a missing path is refused, a new file is added and
    // sent, a repeat is refused, progress is matched regardless of case, the finish plays a sound,
    // and only a clear carrying the right token removes the state.
    void a_new_file_is_added_and_sent_once() {
        test::TestDataDir data;
        Settings settings;
        HistoryStore store;
        AttachmentUploads uploads(store, settings);
        QStringList sent;
        uploads.send_attachment = [&](const QString& path, const QString& name) {
            sent << path + "|" + name;
        };
        // A path that does not exist is neither added to the history nor passed to
        // send_attachment.
        QVERIFY(!uploads.upload_attachment_path(data.root() + "/missing.txt"));

        const QString path = make_file(data.root() + "/Отчёт.pdf", 1234);
        QVERIFY(uploads.upload_attachment_path(path));
        QCOMPARE(sent, QStringList{path + "|Отчёт.pdf"});
        QCOMPARE(store.items().size(), size_t(1));
        QCOMPARE(store.items().front()->content, path);
        // Progress is kept under a key derived from the stored entry, so it is looked up through
        // the entry rather than through the path.
        const QString key = attachment_transfer_key(*store.items().front());
        std::optional<QVariantMap> state = uploads.transfer_state(key);
        QVERIFY(state);
        QCOMPARE(state->value("action").toString(), QStringLiteral("Загрузка"));
        QCOMPARE(state->value("done").toLongLong(), 0);
        QCOMPARE(state->value("total").toLongLong(), 1234);

        // Already in the history: nothing is sent again.
        QVERIFY(!uploads.upload_attachment_path(path));
        QCOMPARE(sent.size(), 1);

        // Reports may spell the path in another letter case.
        uploads.show_attachment_upload_progress(path.toUpper(), 600, 0);
        state = uploads.transfer_state(key);
        QCOMPARE(state->value("done").toLongLong(), 600);
        QCOMPARE(state->value("total").toLongLong(),
                 1234); // a report without a total keeps the old one

        QSignalSpy sounds(&uploads, &AttachmentUploads::sound_requested);
        // A successful finish sets done to the known total, 1234, and requests exactly one sound.
        uploads.finish_attachment_upload(path, true);
        state = uploads.transfer_state(key);
        QCOMPARE(state->value("done").toLongLong(), 1234);
        QVERIFY(!state->value("failed").toBool());
        QCOMPARE(sounds.size(), 1);
        // Only the finish's own clear removes the state.
        uploads.clear_attachment_transfer(key, state->value("token").toLongLong() - 1);
        QVERIFY(uploads.transfer_state(key));
        // The clear before this one carried the token minus one and left the state in place; the
        // matching token removes it.
        uploads.clear_attachment_transfer(key, state->value("token").toLongLong());
        QVERIFY(!uploads.transfer_state(key));
    }

    // MAX_ATTACHMENT_SIZE is the largest size that is still sent: a file one byte over is added to
    // the history but not sent and reported through local_only with its file name, while a file of
    // exactly the limit is sent; both become entries.
    void a_file_over_the_limit_stays_local() {
        test::TestDataDir data;
        Settings settings;
        HistoryStore store;
        AttachmentUploads uploads(store, settings);
        int sent = 0;
        uploads.send_attachment = [&](const QString&, const QString&) { ++sent; };
        QSignalSpy warned(&uploads, &AttachmentUploads::local_only);
        const QString big = make_file(data.root() + "/big.bin", MAX_ATTACHMENT_SIZE + 1);
        QVERIFY(!big.isEmpty());
        QVERIFY(uploads.upload_attachment_path(big));
        // Waited for rather than read at once, because the signal may come after
        // upload_attachment_path has returned.
        QVERIFY(warned.wait(2000));
        QCOMPARE(warned.first().at(0).toString(), QStringLiteral("big.bin"));
        const QString exact = make_file(data.root() + "/exact.bin", MAX_ATTACHMENT_SIZE);
        QVERIFY(uploads.upload_attachment_path(exact));
        QCOMPARE(sent, 1);
        QCOMPARE(store.items().size(), size_t(2));
    }

    // Rows of success, seconds the upload took, and the expected hold in milliseconds; a success
    // at once holds 2400 ms, after 0.5 s 1900 ms and after 5 s 1400 ms, and both failure rows hold
    // longer than any success row.
    void finished_uploads_stay_visible_for_a_while_data() {
        QTest::addColumn<bool>("success");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("hold");
        QTest::newRow("failure after 10 s") << false << 10.0 << 2600;
        QTest::newRow("success after 0.5 s") << true << 0.5 << 1900;
        QTest::newRow("success at once") << true << 0.0 << 2400;
        QTest::newRow("success after 5 s") << true << 5.0 << 1400;
        QTest::newRow("failure after 0.2 s") << false << 0.2 << 2800;
    }
    void finished_uploads_stay_visible_for_a_while() {
        QFETCH(bool, success);
        QFETCH(double, seconds);
        QFETCH(int, hold);
        QCOMPARE(AttachmentUploads::finish_hold_ms(success, seconds), hold);
    }

    // The download card goes once the download ends, however it ended.
    void a_finished_download_takes_its_card_away_data() {
        // The empty-file row reports 0 of 0, so the card must also go when there is no progress to
        // fill.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("success");
        QTest::newRow("complete") << qint64(5) << true;
        QTest::newRow("empty file") << qint64(0) << true;
        QTest::newRow("failed") << qint64(5) << false;
    }
    void a_finished_download_takes_its_card_away() {
        QFETCH(qint64, size);
        QFETCH(bool, success);
        test::TestDataDir data;
        Settings settings;
        HistoryStore store;
        AttachmentUploads uploads(store, settings);
        bool row_visible = false;
        // The tools row is seen only through this hook; the first progress report must show it.
        uploads.set_tools_row_visible = [&](bool visible) { row_visible = visible; };
        uploads.show_attachment_download_progress("пусто.txt", 0, size);
        QVERIFY(row_visible);
        if (success)
            uploads.show_attachment_download_progress("пусто.txt", size, size);
        uploads.finish_attachment_download("пусто.txt", success);
        // The row hides only after a delay, so it is polled for up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!row_visible, 10000);
    }
};

QTEST_MAIN(TestAttachmentUploads)
#include "test_attachment_uploads.moc"
