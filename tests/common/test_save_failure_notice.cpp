// What the user hears about failed saves: every failure in the status line,
// one balloon per run of failures of each file, the recovery once.

#include "common/save_failure_notice.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quillora;

class TestSaveFailureNotice : public QObject {
    Q_OBJECT
private slots:
    void one_balloon_per_run_of_failures() {
        SaveFailureNotice notice;
        QSignalSpy status(&notice, &SaveFailureNotice::status_message);
        QSignalSpy balloons(&notice, &SaveFailureNotice::balloon_requested);

        notice.recovered(SavedFile::History); // nothing failed: nothing to say
        QCOMPARE(status.count(), 0);

        notice.failed(SavedFile::History, QStringLiteral("на диске нет места"));
        notice.failed(SavedFile::History, QStringLiteral("на диске нет места"));
        QCOMPARE(status.count(), 2);
        QCOMPARE(status.last().at(0).toString(),
                 QStringLiteral("История не сохранена: на диске нет места"));
        QCOMPARE(status.last().at(1).toInt(), 0); // stays until something better is known
        QCOMPARE(balloons.count(), 1);
        QCOMPARE(balloons.last().at(0).toString(), QStringLiteral("Не удалось сохранить историю"));
        QVERIFY(
            balloons.last().at(1).toString().startsWith(QStringLiteral("На диске нет места. ")));

        // Another file has runs of its own.
        notice.failed(SavedFile::Outbox, QString());
        QCOMPARE(balloons.count(), 2);
        QCOMPARE(status.last().at(0).toString(),
                 QStringLiteral("Очередь отправки не сохранена: ошибка записи"));

        notice.recovered(SavedFile::History);
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("История снова сохраняется"));
        QVERIFY(!notice.failing(SavedFile::History));
        QVERIFY(notice.failing(SavedFile::Outbox));
        notice.recovered(SavedFile::History);
        QCOMPARE(status.count(), 4); // the second recovery said nothing

        notice.failed(SavedFile::History, QStringLiteral("ошибка ввода-вывода диска"));
        QCOMPARE(balloons.count(), 3); // a new run
    }
};

QTEST_GUILESS_MAIN(TestSaveFailureNotice)
#include "test_save_failure_notice.moc"
