/*
 * Tests the UI sound pipeline. synthesize_ui_sound turns a kind name into 16-bit mono samples,
 * wav_file_bytes wraps them in a 44-byte WAV header, and UiSounds writes the result as files under
 * SOUNDS_DIR() when they are asked for. The tests pin exact sample values and sizes, the size rule
 * that decides whether an existing file is kept, and the in-memory record of paths that
 * ensure_ui_sound already returned. Every file test creates a TestDataDir before touching
 * SOUNDS_DIR().
 */
#include "config/constants.h"
#include "desktop/ui_sounds.h"

#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QtTest>

using namespace quillora;
using quillora::test::TestDataDir;

class TestUiSounds : public QObject {
    Q_OBJECT
private slots:
    void samples_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("value");
        // Each kind has a fixed length: copy has 1440 samples, success 3240 and remove 1680.
        // Sample 0 is 0, so every sound starts from silence.
        QTest::newRow("copy 0") << "copy" << 1440 << 0 << 0;
        QTest::newRow("copy 10") << "copy" << 1440 << 10 << 46;
        QTest::newRow("copy 72") << "copy" << 1440 << 72 << -489;
        QTest::newRow("copy 100") << "copy" << 1440 << 100 << -420;
        QTest::newRow("success 100") << "success" << 3240 << 100 << -538;
        QTest::newRow("remove 72") << "remove" << 1680 << 72 << 487;
        QTest::newRow("remove 100") << "remove" << 1680 << 100 << -490;
        // An unknown kind falls back to the copy sound: same length, and the same value at sample
        // 72.
        QTest::newRow("unknown is copy") << "beep" << 1440 << 72 << -489;
        // The second note starts over at sample 1488 with its own fade-in.
        QTest::newRow("success second note") << "success" << 3240 << 1488 << 0;
    }

    void samples() {
        QFETCH(QString, kind);
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(int, value);
        const QVector<qint16> s = synthesize_ui_sound(kind);
        QCOMPARE(s.size(), count);
        QCOMPARE(int(s[index]), value);
        // The comparator orders samples by magnitude, so peak points at the loudest sample of
        // either sign, and every sample must stay under 800.
        const auto peak = std::max_element(
            s.begin(), s.end(), [](qint16 a, qint16 b) { return std::abs(a) < std::abs(b); });
        QVERIFY(std::abs(*peak) < 800);
    }

    void wav_file_layout() {
        const QByteArray wav = wav_file_bytes(synthesize_ui_sound("copy"));
        // 2924 bytes = a 44-byte header + 1440 samples × 2 bytes.
        QCOMPARE(wav.size(), 2924);
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        // The RIFF size field counts everything after the first 8 bytes: 2924 − 8 = 2916.
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 4), 2916u);
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 20), quint16(1)); // PCM
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 22), quint16(1)); // mono
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 24), 24000u);
        // The byte rate is 48000 = 24000 samples per second × 1 channel × 2 bytes.
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 28), 48000u);
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 34), quint16(16));
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        // The data chunk holds 2880 bytes = 1440 × 2.
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 40), 2880u);
        // Sample 72 starts at byte 44 + 144 and holds the same −489 as in samples_data, so samples
        // are written unchanged in little-endian order.
        QCOMPARE(qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * 72), qint16(-489));
        // The same layout gives 44 + 3240 × 2 = 6524 for success and 44 + 1680 × 2 = 3404 for
        // remove.
        QCOMPARE(wav_file_bytes(synthesize_ui_sound("success")).size(), 6524);
        QCOMPARE(wav_file_bytes(synthesize_ui_sound("remove")).size(), 3404);
    }

    void files_are_made_once_and_user_files_kept_data() {
        QTest::addColumn<int>("existing_size");
        QTest::addColumn<int>("size_after");
        // A size of −1 means no file is written beforehand.
        QTest::newRow("missing") << -1 << 2924;
        QTest::newRow("64 bytes is regenerated") << 64 << 2924;
        // The boundary sits between 64 and 65 bytes: the smaller file is replaced by the generated
        // sound, the larger one is left as it is.
        QTest::newRow("65 bytes is kept") << 65 << 65;
    }

    void files_are_made_once_and_user_files_kept() {
        QFETCH(int, existing_size);
        QFETCH(int, size_after);
        TestDataDir data;
        const QString path = SOUNDS_DIR() + "/copy.wav";
        if (existing_size >= 0) {
            QDir().mkpath(SOUNDS_DIR());
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(existing_size, 'x'));
        }
        UiSounds sounds;
        QCOMPARE(sounds.ensure_ui_sound("copy"), path);
        QCOMPARE(QFileInfo(path).size(), qint64(size_after));
        // An unknown kind gets the path of copy.wav.
        QCOMPARE(sounds.ensure_ui_sound("beep"), path);
    }

    void disabled_sounds_create_nothing() {
        TestDataDir data;
        UiSounds sounds;
        // While sounds are disabled, not even the directory is created.
        sounds.play_ui_sound("copy", false);
        QVERIFY(!QDir(SOUNDS_DIR()).exists());
        sounds.play_ui_sound("success", true); // silent here, but the file is made
        QCOMPARE(QFileInfo(SOUNDS_DIR() + "/success.wav").size(), qint64(6524));
    }

    void remembered_paths_survive_deletion_within_a_run() {
        TestDataDir data;
        UiSounds sounds;
        const QString path = sounds.ensure_ui_sound("remove");
        QFile::remove(path);
        // The second request is answered from memory without looking at the disk, so the deleted
        // file comes back as a path only.
        QCOMPARE(sounds.ensure_ui_sound("remove"), path);
        QVERIFY(!QFile::exists(path)); // not recreated until the next start
        // Three other kinds push it out of the memo: then it is made again.
        sounds.ensure_ui_sound("copy");
        sounds.ensure_ui_sound("success");
        sounds.ensure_ui_sound("beep");
        // After three other requests, remove has to go through file creation again.
        sounds.ensure_ui_sound("remove");
        QVERIFY(QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(TestUiSounds)
#include "test_ui_sounds.moc"
