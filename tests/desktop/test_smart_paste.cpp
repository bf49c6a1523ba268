/*
 * Tests SmartPaste with a FakeSystem that records hotkey registration, Ctrl+V keystrokes and
 * modifier state, and uses the real application clipboard through a ClipboardWriter.
 * prepare_smart_paste_sequence arms an ordered set of text and picture parts by registering the
 * hotkey and starting a one-minute expiry timer. perform_smart_paste writes each part to the
 * clipboard and sends a keystroke per timed step, and cancel_smart_paste disarms. Single pastes
 * through paste_text and paste_image_file wait for held modifiers and for the clipboard to take
 * the entry.
 */
#include "clipboard/clipboard_writer.h"
#include "desktop/smart_paste.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

namespace {

// Records what the program would do to the system.
struct FakeSystem {
    // Setting this false gives the "no system hotkeys" case, in which nothing arms.
    bool available = true;
    bool registration_works = true;
    // Adding the bool counts a registration only when it succeeds; a refused registration adds 0.
    int registered = 0;
    int unregistered = 0;
    bool modifiers_held = false;
    QStringList pasted; // the clipboard as it was at each Ctrl+V

    // The braced list must follow the member order of SmartPaste::System. Each callable captures
    // this, so the FakeSystem must outlive the SmartPaste built from it, which is why every test
    // declares it first. The fifth callable takes a string and returns false here.
    SmartPaste::System system() {
        return {
            [this] { return available; },
            [this] {
                registered += registration_works;
                return registration_works;
            },
            [this] { ++unregistered; },
            [this] {
                // Each keystroke records the clipboard as it is at that moment: "<image>" when it
                // holds a picture, otherwise its text.
                const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
                pasted << (mime->hasImage() ? QStringLiteral("<image>") : mime->text());
            },
            [](const QString&) { return false; },
            [this] { return modifiers_held; },
        };
    }
};

} // namespace

class TestSmartPaste : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_picture;

private slots:
    // The 8×8 PNG is written once into the temporary directory member, so the file lasts for every
    // test in the run.
    void initTestCase() {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::blue);
        m_picture = m_dir.filePath("p.png");
        QVERIFY(image.save(m_picture));
    }

    void arming_needs_text_and_picture_data() {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("armed");
        // In these rows, arming needs both a text part and an image part, plus available hotkeys.
        // Two texts, or a picture with a "file" part, are refused.
        QTest::newRow("text and picture") << QStringList{"text", "image"} << true << true;
        QTest::newRow("texts only") << QStringList{"text", "text"} << true << false;
        QTest::newRow("pictures and files") << QStringList{"image", "file"} << true << false;
        QTest::newRow("no system hotkeys") << QStringList{"text", "image"} << false << false;
    }

    void arming_needs_text_and_picture() {
        QFETCH(QStringList, kinds);
        QFETCH(bool, available);
        QFETCH(bool, armed);
        FakeSystem fake;
        fake.available = available;
        ClipboardWriter writer(QGuiApplication::clipboard());
        SmartPaste paste(writer, fake.system());
        std::vector<OrderedPart> sequence;
        for (const QString& kind : kinds)
            sequence.emplace_back(kind, kind == "text" ? QStringLiteral("t") : m_picture);
        QCOMPARE(paste.prepare_smart_paste_sequence(sequence), armed);
        QCOMPARE(paste.is_armed(), armed);
        // Registration and the expiry timer happen only on arming, while the interval reads 60000
        // ms in every row.
        QCOMPARE(fake.registered, armed ? 1 : 0);
        QCOMPARE(paste.expiry_timer().isActive(), armed);
        QCOMPARE(paste.expiry_timer().interval(), 60000);
    }

    void a_taken_ctrl_v_does_not_arm() {
        FakeSystem fake;
        fake.registration_works = false;
        ClipboardWriter writer(QGuiApplication::clipboard());
        SmartPaste paste(writer, fake.system());
        // When registration fails, arming fails with it, so the set never waits on a key it does
        // not hold.
        QVERIFY(!paste.prepare_smart_paste_sequence({{"text", "a"}, {"image", m_picture}}));
        QVERIFY(!paste.is_armed());
    }

    void the_set_is_pasted_element_by_element() {
        FakeSystem fake;
        ClipboardWriter writer(QGuiApplication::clipboard());
        SmartPaste paste(writer, fake.system());
        QSignalSpy status(&paste, &SmartPaste::status_message);
        // The first step pastes "A  " as "A\r\n\r\n", with trailing spaces dropped and a blank
        // line added before the next part. The missing picture sends no keystroke, so three
        // snapshots follow from four parts.
        const std::vector<OrderedPart> sequence = {{"text", "A  "},
                                                   {"text", "B"},
                                                   {"image", m_dir.filePath("missing.png")},
                                                   {"image", m_picture}};
        QVERIFY(paste.prepare_smart_paste_sequence(sequence));
        paste.perform_smart_paste();
        QVERIFY(!paste.is_armed()); // disarmed while the steps run
        // Both the start and the end message count all four parts, the skipped picture included.
        QCOMPARE(status.first().at(0).toString(), QStringLiteral("Вставка набора: 4 элементов…"));
        QTRY_COMPARE_WITH_TIMEOUT(status.last().at(0).toString(),
                                  QStringLiteral("Вставлен весь набор: 4"), 5000);
        // The missing picture is skipped without a keystroke.
        QCOMPARE(fake.pasted, (QStringList{"A\r\n\r\n", "B", "<image>"}));
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        // Once the run ends, the clipboard holds the whole set: the texts joined by a blank line,
        // plus HTML with an img tag.
        QCOMPARE(mime->text(), QStringLiteral("A  \r\n\r\nB"));
        QVERIFY(mime->html().contains("<img"));
        QVERIFY(paste.is_armed()); // ready for the whole set once more
    }

    void cancelling_disarms() {
        FakeSystem fake;
        ClipboardWriter writer(QGuiApplication::clipboard());
        SmartPaste paste(writer, fake.system());
        QVERIFY(paste.prepare_smart_paste_sequence({{"text", "a"}, {"image", m_picture}}));
        // Cancelling must unregister exactly once more than had happened before it.
        const int before = fake.unregistered;
        paste.cancel_smart_paste();
        QVERIFY(!paste.is_armed());
        QVERIFY(!paste.expiry_timer().isActive());
        QCOMPARE(fake.unregistered, before + 1);
        paste.perform_smart_paste(); // nothing armed: nothing pasted
        QVERIFY(fake.pasted.isEmpty());
    }

    // A favourite's hotkey is usually still held when its paste is due: the
    // keys wait for the modifiers, but not for ever.
    void paste_waits_for_the_modifiers_data() {
        QTest::addColumn<int>("release_after_ms"); // -1: never
        QTest::addColumn<bool>("pasted");
        QTest::newRow("nothing held") << 0 << true;
        QTest::newRow("let go after 400 ms") << 400 << true;
        QTest::newRow("held beyond the wait") << -1 << false;
    }
    void paste_waits_for_the_modifiers() {
        QFETCH(int, release_after_ms);
        QFETCH(bool, pasted);
        FakeSystem fake;
        // Only the "nothing held" row starts with modifiers up; the others start with them down.
        fake.modifiers_held = release_after_ms != 0;
        ClipboardWriter writer(QGuiApplication::clipboard());
        SmartPaste paste(writer, fake.system());
        QSignalSpy status(&paste, &SmartPaste::status_message);
        QSignalSpy notices(&paste, &SmartPaste::notice); // told outside the window too
        QElapsedTimer clock;
        clock.start();
        bool sent_while_held = false;
        // When the release fires, it records whether a keystroke already went out while the
        // modifiers were down.
        if (release_after_ms > 0)
            QTimer::singleShot(release_after_ms, &paste, [&] {
                sent_while_held = !fake.pasted.isEmpty();
                fake.modifiers_held = false;
            });
        paste.paste_text("избранное");
        if (pasted) {
            QTRY_COMPARE(fake.pasted, QStringList{"избранное"});
            QVERIFY(!sent_while_held);
            // The keystroke comes no sooner than SINGLE_PASTE_DELAY_MS and no sooner than the
            // release, whichever is later.
            QVERIFY(clock.elapsed() >=
                    std::max(release_after_ms, SmartPaste::SINGLE_PASTE_DELAY_MS));
            QVERIFY(status.isEmpty());
            QVERIFY(notices.isEmpty());
        } else {
            // With the modifiers never released, SmartPaste gives up after at least
            // MODIFIER_WAIT_MS and sends no keystroke. It emits one status that is repeated
            // verbatim as the single notice.
            QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), 5000);
            QVERIFY(clock.elapsed() >= SmartPaste::MODIFIER_WAIT_MS);
            QVERIFY(fake.pasted.isEmpty());
            QCOMPARE(status.last().at(0).toString(),
                     QStringLiteral("Вставка не выполнена: клавиши не отпущены. Содержимое в "
                                    "буфере обмена"));
            QCOMPARE(notices.count(), 1);
            QCOMPARE(notices.first().at(0), status.last().at(0));
            // The entry stays on the clipboard for the user's own Ctrl+V.
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("избранное"));
        }
    }

    // Something copied while the set is being pasted stays on the clipboard:
    // the run stops and the set is neither put back nor armed again.
    void a_copy_during_the_run_is_kept_data() {
        QTest::addColumn<int>("copy_at_ms");
        QTest::addColumn<QStringList>("pasted");
        // Steps at 0 and 560 ms, the end at 1120 ms.
        QTest::newRow("between two steps") << 300 << QStringList{"A"};
        // A copy at 300 ms falls between the steps at 0 and 560 ms, so only "A" was pasted. At 800
        // ms both steps are done and the copy precedes the 1120 ms end.
        QTest::newRow("after the last step") << 800 << QStringList{"A", "<image>"};
    }
    void a_copy_during_the_run_is_kept() {
        QFETCH(int, copy_at_ms);
        QFETCH(QStringList, pasted);
        FakeSystem fake;
        ClipboardWriter writer(QGuiApplication::clipboard());
        SmartPaste paste(writer, fake.system());
        QSignalSpy status(&paste, &SmartPaste::status_message);
        QSignalSpy notices(&paste, &SmartPaste::notice);
        QVERIFY(paste.prepare_smart_paste_sequence({{"text", "A"}, {"image", m_picture}}));
        paste.perform_smart_paste();
        QTimer::singleShot(copy_at_ms, &paste, [&] {
            writer.take_ignore(); // the capture took the step's own notification
            QGuiApplication::clipboard()->setText(QStringLiteral("скопировано в другой программе"));
            paste.cancel_smart_paste(); // what the capture does on a new copy
        });
        // Waiting one more STEP_MS after the run stops shows that no later step or restore
        // overwrites the other program's copy.
        QTRY_VERIFY_WITH_TIMEOUT(!paste.is_running(), 5000);
        QTest::qWait(SmartPaste::STEP_MS);
        QCOMPARE(status.last().at(0).toString(),
                 QStringLiteral("Вставка набора остановлена: в буфере новое содержимое"));
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.first().at(0), status.last().at(0));
        QCOMPARE(fake.pasted, pasted);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("скопировано в другой программе"));
        QVERIFY(!paste.is_armed());
    }

    // A single paste: the entry goes on the clipboard as our own write, and
    // Ctrl+V follows once the clipboard has it.
    void single_pastes_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("pasted"); // what the keystroke found; empty: none
        // A single text paste keeps its trailing newline as given, unlike a set step.
        QTest::newRow("text") << "text"
                              << "Привет\n";
        QTest::newRow("picture") << "image"
                                 << "<image>";
        QTest::newRow("unreadable picture") << "missing"
                                            << "";
    }
    void single_pastes() {
        QFETCH(QString, kind);
        QFETCH(QString, pasted);
        FakeSystem fake;
        ClipboardWriter writer(QGuiApplication::clipboard());
        writer.write_text("before");
        // Clearing the mark left by write_text("before") means any mark found later comes from the
        // single paste.
        writer.take_ignore(); // as the capture would on the change notification
        SmartPaste paste(writer, fake.system());
        // A set is armed first so the test can show that a single paste releases the set's Ctrl+V.
        QVERIFY(paste.prepare_smart_paste_sequence({{"text", "набор"}, {"image", m_picture}}));
        QSignalSpy status(&paste, &SmartPaste::status_message);
        if (kind == "text")
            paste.paste_text("Привет\n");
        else
            QCOMPARE(
                paste.paste_image_file(kind == "image" ? m_picture : m_dir.filePath("missing.png")),
                kind == "image");
        // An unreadable picture sends no keystroke even after twice the delay, emits one status
        // message, and leaves "before" on the clipboard.
        if (pasted.isEmpty()) {
            QTest::qWait(2 * SmartPaste::SINGLE_PASTE_DELAY_MS);
            QVERIFY(fake.pasted.isEmpty());
            QCOMPARE(status.size(), 1);
            QCOMPARE(status.first().at(0).toString(),
                     QStringLiteral("Не удалось открыть изображение"));
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
            return;
        }
        // take_ignore returns true here because the single paste wrote through the writer and left
        // its own ignore mark.
        QVERIFY(writer.take_ignore()); // our own write is not recorded
        // The prepared set let go of Ctrl+V, so the keystroke pastes this entry.
        QVERIFY(!paste.is_armed());
        // The keystroke is not sent in the same call; it follows only once the clipboard holds the
        // entry.
        QVERIFY(fake.pasted.isEmpty()); // not at once: the clipboard must have it first
        QTRY_COMPARE(fake.pasted, QStringList{pasted});
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        // A text paste places only text/plain on the clipboard, with no HTML or other formats.
        if (kind == "text")
            QCOMPARE(mime->formats(), QStringList{"text/plain"}); // plain text only
    }
};

// QTEST_MAIN creates a GUI application object, which QGuiApplication::clipboard() needs.
QTEST_MAIN(TestSmartPaste)
#include "test_smart_paste.moc"
