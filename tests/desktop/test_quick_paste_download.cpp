/*
 * Drives QuickPasteDownload with a foreground-window callback and signal spies to check when a
 * requested cloud original is pasted. remember_target records the window at menu time, and start
 * asks for the original and opens a timed wait. A later original_copied or original_failed for the
 * same path ends that wait. In these rows a paste follows only when the window is unchanged and
 * nonzero and the wait has not run out. Otherwise a sound and a status message are emitted.
 */
#include "desktop/quick_paste_download.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quillora;

class TestQuickPasteDownload : public QObject {
    Q_OBJECT

private slots:
    // The original of a cloud preview chosen in the quick-paste menu: pasted
    // only into the window the menu opened over, and only within the wait.
    void the_paste_follows_only_into_the_same_window_data() {
        QTest::addColumn<quint64>("at_menu");
        QTest::addColumn<quint64>("at_arrival");
        QTest::addColumn<bool>("late");
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<QString>("status");
        QTest::newRow("same window") << quint64(7) << quint64(7) << false << true << "";
        QTest::newRow("focus moved on")
            << quint64(7) << quint64(9) << false << false
            << "Оригинал изображения в буфере обмена: окно сменилось, вставьте его сами";
        QTest::newRow("window unknown")
            << quint64(0) << quint64(0) << false << false
            << "Оригинал изображения в буфере обмена: окно сменилось, вставьте его сами";
        QTest::newRow("after the wait") << quint64(7) << quint64(7) << true << false
                                        << "Оригинал изображения не загрузился — вставка отменена";
    }
    void the_paste_follows_only_into_the_same_window() {
        QFETCH(quint64, at_menu);
        QFETCH(quint64, at_arrival);
        QFETCH(bool, late);
        QFETCH(bool, pasted);
        QFETCH(QString, status);
        // The lambda captures foreground by reference, so reassigning it before original_copied
        // changes the window the download compares against the one it remembered.
        std::uintptr_t foreground = at_menu;
        QuickPasteDownload download([&] { return foreground; });
        QSignalSpy requested(&download, &QuickPasteDownload::original_requested);
        QSignalSpy paste(&download, &QuickPasteDownload::paste_requested);
        QSignalSpy messages(&download, &QuickPasteDownload::status_message);
        QSignalSpy sound(&download, &QuickPasteDownload::sound_requested);

        // The interval starts at WAIT_MS. The late row cuts it to 50 ms through const_cast,
        // because wait_timer() hands back a const reference. QTRY_VERIFY then spins the event loop
        // until the timer has ended the wait.
        QCOMPARE(download.wait_timer().interval(), QuickPasteDownload::WAIT_MS);
        if (late) // the test does not wait the full 20 s
            const_cast<QTimer&>(download.wait_timer()).setInterval(50);
        download.remember_target();
        download.start("cloud/photo.jpg");
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.first().at(0).toString(), QStringLiteral("cloud/photo.jpg"));
        QVERIFY(download.waiting());
        if (late) // a failed download never arrives: the wait ends by itself
            QTRY_VERIFY(!download.waiting());
        // The arrival window is set before original_copied, so the check sees it at the moment the
        // original lands rather than at menu time.
        foreground = at_arrival;
        download.original_copied("cloud/photo.jpg");
        QCOMPARE(paste.count(), pasted ? 1 : 0);
        QCOMPARE(sound.count(), pasted ? 0 : 1); // the menu's sound came first
        // An empty status means no particular message is required. Otherwise any emitted message
        // may match, because others can come before it.
        if (!status.isEmpty())
            QVERIFY(std::any_of(messages.begin(), messages.end(),
                                [&](const QList<QVariant>& m) { return m.at(0) == status; }));
        // Every row ends with the wait closed: after a paste, after a refused paste, and after a
        // timeout.
        QVERIFY(!download.waiting());
    }

    // A download that failed ends the wait then, not 20 s later; a late
    // original after that is only a copy.
    void a_failed_download_ends_the_wait_at_once_data() {
        QTest::addColumn<QString>("failed");
        QTest::addColumn<bool>("ends");
        // Only a failure naming the started path ends the wait. A failure for another path leaves
        // it open, so the later original still pastes into window 7.
        QTest::newRow("its own original") << "cloud/photo.jpg" << true;
        QTest::newRow("another original") << "cloud/other.jpg" << false;
    }
    void a_failed_download_ends_the_wait_at_once() {
        QFETCH(QString, failed);
        QFETCH(bool, ends);
        const QString cancelled =
            QStringLiteral("Оригинал изображения не загрузился — вставка отменена");
        std::uintptr_t foreground = 7;
        QuickPasteDownload download([&] { return foreground; });
        QSignalSpy paste(&download, &QuickPasteDownload::paste_requested);
        QSignalSpy messages(&download, &QuickPasteDownload::status_message);
        download.remember_target();
        download.start("cloud/photo.jpg");
        // The failure comes from the cloud client through the event loop.
        QTimer::singleShot(0, &download, [&] { download.original_failed(failed); });
        QTest::qWait(50);
        QCOMPARE(download.waiting(), !ends);
        // The count is taken twice, after the failure and again after the late original. This
        // shows that the late original neither pastes nor repeats the cancel message.
        const auto said_cancelled = [&] {
            return std::count_if(messages.begin(), messages.end(),
                                 [&](const QList<QVariant>& m) { return m.at(0) == cancelled; });
        };
        QCOMPARE(said_cancelled(), ends ? 1 : 0);
        download.original_copied("cloud/photo.jpg");
        QCOMPARE(paste.count(), ends ? 0 : 1);
        QCOMPARE(said_cancelled(), ends ? 1 : 0);
    }

    void another_original_does_not_paste() {
        std::uintptr_t foreground = 7;
        QuickPasteDownload download([&] { return foreground; });
        QSignalSpy paste(&download, &QuickPasteDownload::paste_requested);
        download.remember_target();
        download.start("cloud/a.png");
        // An original for a path other than the started one is ignored: no paste, and the wait
        // keeps running.
        download.original_copied("cloud/b.png");
        QCOMPARE(paste.count(), 0);
        QVERIFY(download.waiting());
    }
};

// QTEST_GUILESS_MAIN provides a core application, which is enough for the timers and queued calls
// these tests use.
QTEST_GUILESS_MAIN(TestQuickPasteDownload)
#include "test_quick_paste_download.moc"
