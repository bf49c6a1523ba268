/*
 * Tests the common file helpers: writing through a temporary file that replaces the target only on
 * success, moving a broken file aside under a name that never repeats, and reading a whole file
 * along with a status telling missing, read or unreadable apart.
 */
#include "common/file_io.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

namespace {

QByteArray contents(const QString& path) {
    QFile f(path);
    // The "<missing>" marker keeps an absent file apart from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void put(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

} // namespace

class TestFileIo : public QObject {
    Q_OBJECT
private slots:
    void atomic_write_replaces_and_removes_temp() {
        QTemporaryDir dir;
        const QString path = dir.filePath("a.json");
        put(path, "old");
        // The third argument is the temporary file, which is renamed over the target and so must
        // not remain.
        QVERIFY(write_file_atomically(path, "new", dir.filePath("a.tmp")));
        QCOMPARE(contents(path), QByteArray("new"));
        QVERIFY(!QFile::exists(dir.filePath("a.tmp")));
    }

    void failed_write_keeps_the_old_file() {
        QTemporaryDir dir;
        const QString path = dir.filePath("a.json");
        put(path, "old");
        // The temporary file cannot be created in a folder that does not exist.
        QVERIFY(!write_file_atomically(path, "new", dir.filePath("missing/a.tmp")));
        QCOMPARE(contents(path), QByteArray("old"));
    }

    void set_aside_never_overwrites_an_earlier_copy() {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.json");
        put(path, "first");
        // Each call moves the file away and returns where it went. Two calls on the same path must
        // give different names, both starting with the path plus ".bad-".
        const auto first = set_file_aside(path);
        QVERIFY(first);
        put(path, "second");
        const auto second = set_file_aside(path);
        QVERIFY(second);
        QVERIFY(*first != *second);
        QVERIFY(first->startsWith(path + ".bad-"));
        QCOMPARE(contents(*first), QByteArray("first"));
        QCOMPARE(contents(*second), QByteArray("second"));
        QVERIFY(!QFile::exists(path));
    }

    void read_reports_missing_and_contents() {
        QTemporaryDir dir;
        QCOMPARE(read_whole_file(dir.filePath("nope")).status, ReadStatus::Missing);
        put(dir.filePath("x"), "data");
        const ReadResult r = read_whole_file(dir.filePath("x"));
        QCOMPARE(r.status, ReadStatus::Ok);
        QCOMPARE(r.data, QByteArray("data"));
        // A folder in the file's place cannot be read as a file.
        QDir(dir.path()).mkdir("sub");
        QCOMPARE(read_whole_file(dir.filePath("sub")).status, ReadStatus::Unreadable);
    }
};

// No application object is created, since these tests use no signals or events.
QTEST_APPLESS_MAIN(TestFileIo)
#include "test_file_io.moc"
