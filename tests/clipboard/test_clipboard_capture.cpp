/*
 * Tests clipboard capture end to end through the application's real clipboard. Each case puts data
 * on it the way another program would, then checks the history store, the emitted signals and the
 * status texts. init builds the data folder, settings, store, writer, preferences and capture, and
 * cleanup tears them down in reverse, so every test starts from an empty history. Table-driven
 * cases cover secret marks, skipped copies and size limits, and PrintScreenTracker is driven with
 * scripted key states and clock times.
 */
#include "clipboard/clipboard_capture.h"
#include "clipboard/clipboard_writer.h"
#include "clipboard/mixed_payload.h"
#include "config/preferences.h"
#include "config/settings.h"
#include "history/history_store.h"

#include "support/test_env.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

using namespace quillora;
using quillora::test::TestDataDir;

namespace {

QString windows_format(const char* name) {
    // Builds the MIME name under which Qt exposes a raw Windows clipboard format, so the tests can
    // offer such formats on any platform.
    return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(QLatin1String(name));
}

QString touch(const QString& path, const QByteArray& data = "x") {
    // Creates or overwrites the file with `data` and returns the path, so a call can sit inside an
    // expression.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}

} // namespace

class TestClipboardCapture : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDataDir> m_data;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<HistoryStore> m_store;
    std::unique_ptr<ClipboardWriter> m_writer;
    std::unique_ptr<ClipboardCapture> m_capture;

    // Puts content on the clipboard the way another application would.
    void copy(QMimeData* mime) { QGuiApplication::clipboard()->setMimeData(mime); }
    void copy_text(const QString& text, const QString& html = {}) {
        auto* mime = new QMimeData;
        mime->setText(text);
        if (!html.isEmpty())
            mime->setHtml(html);
        copy(mime);
    }

private slots:
    void init() {
        // COMPUTERNAME is set so entries record a known source device, checked later as DESK.
        qputenv("COMPUTERNAME", "DESK");
        m_data = std::make_unique<TestDataDir>();
        m_settings = std::make_unique<Settings>();
        m_store = std::make_unique<HistoryStore>();
        m_writer = std::make_unique<ClipboardWriter>(QGuiApplication::clipboard());
        m_preferences = std::make_unique<Preferences>();
        // Capture takes references to the store, settings, preferences and writer, so it is built
        // last.
        m_capture =
            std::make_unique<ClipboardCapture>(*m_store, *m_settings, *m_preferences, *m_writer);
    }
    void cleanup() {
        // Reverse order: capture goes first because it holds references to the others.
        m_capture.reset();
        m_preferences.reset();
        m_writer.reset();
        m_store.reset();
        m_settings.reset();
        m_data.reset();
    }

    void text_with_html_becomes_an_entry() {
        QSignalSpy sent(m_capture.get(), &ClipboardCapture::send_text);
        QSignalSpy status(m_capture.get(), &ClipboardCapture::status_message);
        QSignalSpy captured(m_capture.get(), &ClipboardCapture::history_captured);
        // The stored entry is trimmed of surrounding spaces while the text that is sent keeps
        // them, and a URL gets the link category.
        copy_text("  https://example.org/page  ", "<a href=\"https://example.org/page\">x</a>");
        QCOMPARE(m_store->items().size(), size_t(1));
        const ClipItem& item = *m_store->items()[0];
        QCOMPARE(item.content, QStringLiteral("https://example.org/page"));
        QCOMPARE(item.rich_html, QStringLiteral("<a href=\"https://example.org/page\">x</a>"));
        QCOMPARE(item.source_device, QStringLiteral("DESK"));
        QCOMPARE(item.category, QStringLiteral("link"));
        QCOMPARE(sent.count(), 1);
        QCOMPARE(sent.at(0).at(0).toString(),
                 QStringLiteral("  https://example.org/page  ")); // as read
        QCOMPARE(sent.at(0).at(2).toBool(), true);
        QCOMPARE(captured.count(), 1);
        QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("Сохранено новое содержимое"));
        QCOMPARE(status.at(0).at(1).toInt(), 1800);

        // The same text again moves the entry but announces nothing.
        copy_text("https://example.org/page");
        QCOMPARE(m_store->items().size(), size_t(1));
        QCOMPARE(sent.count(), 1);
        QCOMPARE(captured.count(), 1);
        QCOMPARE(status.count(), 1);
    }

    void own_writes_are_skipped() {
        QSignalSpy cancel(m_capture.get(), &ClipboardCapture::smart_paste_cancel_requested);
        // A write from the history is not stored and does not cancel a smart paste.
        m_writer->write_text("from the history");
        QVERIFY(m_store->items().empty());
        QVERIFY(!m_writer->is_ignoring()); // lowered by the notification
        QCOMPARE(cancel.count(), 0);
        // The first copy from outside is stored and cancels an armed smart paste once.
        copy_text("from another program");
        QCOMPARE(m_store->items().size(), size_t(1));
        QCOMPARE(cancel.count(), 1);
    }

    // A secret we put on the clipboard (the recovery code) carries the marks
    // other clipboard histories honour; our own capture honours them too.
    void secret_text_is_marked() {
        m_writer->write_secret_text("код восстановления");
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(mime->text(), QStringLiteral("код восстановления"));
        // These are the marks is_marked_secret detects, so capture drops the text and the store
        // stays empty.
        QVERIFY(is_marked_secret(mime));
        QVERIFY(mime->formats().contains(QStringLiteral(
            "application/"
            "x-qt-windows-mime;value=\"ExcludeClipboardContentFromMonitorProcessing\"")));
        QVERIFY(m_store->items().empty());
    }

    void ignore_flag_resets_when_no_notification_comes() {
        // The flag is raised with no clipboard write, so no notification will lower it; the reset
        // timer must clear it within 2 s.
        m_writer->raise_ignore();
        m_writer->start_ignore_reset();
        QVERIFY(m_writer->is_ignoring());
        QTRY_VERIFY_WITH_TIMEOUT(!m_writer->is_ignoring(), 2000);
    }

    void copied_files_become_attachments() {
        QSignalSpy status(m_capture.get(), &ClipboardCapture::status_message);
        const QString a = touch(m_data->root() + "/a.txt", "hello");
        const QString b = touch(m_data->root() + "/b.pdf", "0123456789");
        QDir(m_data->root()).mkdir("folder");
        auto* mime = new QMimeData;
        // Four URLs: two files, a folder and a repeat of the first. The folder and the repeat are
        // left out, which leaves two entries, newest first, so b.pdf is at index 0 with its 10
        // bytes.
        mime->setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b),
                       QUrl::fromLocalFile(m_data->root() + "/folder"), QUrl::fromLocalFile(a)});
        // The file URLs win over the text offered alongside them.
        mime->setText("ignored text");
        copy(mime);
        QCOMPARE(m_store->items().size(), size_t(2));
        QCOMPARE(m_store->items()[0]->original_name, QStringLiteral("b.pdf"));
        QCOMPARE(m_store->items()[0]->size_bytes, 10LL);
        QCOMPARE(m_store->items()[0]->content, b);
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("Сохранено файлов: 2"));
    }

    void a_file_url_line_in_text_is_a_file() {
        const QString a = touch(m_data->root() + "/report.txt");
        // Text that, once trimmed, is a single URL of an existing file is stored as an attachment,
        // not as text.
        copy_text("  " + QUrl::fromLocalFile(a).toString() + "  ");
        QCOMPARE(m_store->items().size(), size_t(1));
        QCOMPARE(m_store->items()[0]->kind, ItemKind::Attachment);
    }

    void vanished_files_fall_through_to_text() {
        auto* mime = new QMimeData;
        // The URL names a file that does not exist, so no attachment is made and the text from the
        // same data is stored.
        mime->setUrls({QUrl::fromLocalFile(m_data->root() + "/gone.txt")});
        mime->setText("plain words");
        copy(mime);
        QCOMPARE(m_store->items().size(), size_t(1));
        QCOMPARE(m_store->items()[0]->kind, ItemKind::Text);
    }

    void connected_account_uploads_files() {
        QSignalSpy uploads(m_capture.get(), &ClipboardCapture::upload_attachment_path);
        // With a connected account the path goes out through upload_attachment_path instead of
        // straight into the store.
        m_capture->set_cloud_connected([] { return true; });
        const QString a = touch(m_data->root() + "/up.bin");
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(a)});
        copy(mime);
        QCOMPARE(uploads.count(), 1);
        QCOMPARE(uploads.at(0).at(0).toString(), a);
        QVERIFY(m_store->items().empty()); // the upload adds the entry itself
    }

    void images_are_stored_and_sent() {
        QSignalSpy files(m_capture.get(), &ClipboardCapture::send_file);
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        auto* mime = new QMimeData;
        mime->setImageData(image);
        copy(mime);
        QCOMPARE(m_store->items().size(), size_t(1));
        QCOMPARE(m_store->items()[0]->kind, ItemKind::Image);
        // Images get the category "other", and send_file carries the path of the stored file.
        QCOMPARE(m_store->items()[0]->category, QStringLiteral("other"));
        QCOMPARE(files.count(), 1);
        QCOMPARE(files.at(0).at(0).toString(), m_store->items()[0]->content);
    }

    void offered_png_bytes_are_kept_as_they_are() {
        QImage image(30, 20, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // Quality 0 is a compression setting other than the default, so stored bytes equal to
        // these show that the offered PNG was kept rather than the image re-encoded.
        image.save(&buffer, "PNG", 0); // an encoding of the source's own choice
        auto* mime = new QMimeData;
        mime->setImageData(image); // the picture, as the system offers it too
        mime->setData("image/png", png);
        copy(mime);
        QCOMPARE(m_store->items().size(), size_t(1));
        const ClipItem& item = *m_store->items()[0];
        // The digest is the hex SHA-256 of the PNG bytes, and the stored file is named after it
        // with ".png".
        QCOMPARE(item.digest, sha256_hex(png));
        QVERIFY(item.content.endsWith(sha256_hex(png) + ".png"));
        QVERIFY(item.original_name.endsWith(".png"));
        QFile stored(item.content);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), png);
    }

    void secret_content_is_never_recorded_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("secret");
        // Four-byte DWORD values: `zero` is 0, and `one` has its first (low) byte set to 1.
        QByteArray zero(4, 0);
        QByteArray one(4, 0);
        one[0] = 1;
        // An empty value is enough here: the presence of the exclude format alone marks the data
        // secret.
        QTest::newRow("exclude from monitoring")
            << windows_format("ExcludeClipboardContentFromMonitorProcessing") << QByteArray()
            << true;
        QTest::newRow("viewer ignore")
            << windows_format("Clipboard Viewer Ignore") << QByteArray("x") << true;
        // CanIncludeInClipboardHistory marks a secret only when its value is 0; a value of 1
        // allows recording.
        QTest::newRow("no history, dword 0")
            << windows_format("CanIncludeInClipboardHistory") << zero << true;
        QTest::newRow("history allowed, dword 1")
            << windows_format("CanIncludeInClipboardHistory") << one << false;
        // The password manager hint counts only with the value "secret"; any other value is
        // recorded.
        QTest::newRow("password manager hint")
            << QString("x-kde-passwordManagerHint") << QByteArray("secret") << true;
        QTest::newRow("other hint")
            << QString("x-kde-passwordManagerHint") << QByteArray("public") << false;
    }

    void secret_content_is_never_recorded() {
        QFETCH(QString, format);
        QFETCH(QByteArray, value);
        QFETCH(bool, secret);
        QSignalSpy cancel(m_capture.get(), &ClipboardCapture::smart_paste_cancel_requested);
        QSignalSpy sent(m_capture.get(), &ClipboardCapture::send_text);
        auto* mime = new QMimeData;
        mime->setText("hunter2-password");
        mime->setData(format, value);
        // The classifier is checked on the MIME data before copying, since the clipboard takes the
        // object.
        QCOMPARE(is_marked_secret(mime), secret);
        copy(mime);
        QCOMPARE(m_store->items().size(), size_t(secret ? 0 : 1));
        QCOMPARE(sent.count(), secret ? 0 : 1);
        QCOMPARE(cancel.count(), 1); // an armed smart paste is cancelled either way
    }

    // What capture leaves out, and what it says; the cases that must still be
    // recorded show that each rule is no wider than meant.
    void left_out_copies_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("content"); // "text:…", "html:…", "image:W×H", "png:W×H"
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<QString>("status");
        // Paused capture records nothing and reports nothing, so the expected status is empty.
        QTest::newRow("paused") << "pause"
                                << "text:пароль" << false << "";
        QTest::newRow("the next copy ignored")
            << "ignore-next"
            << "text:один раз" << false << "Копирование пропущено";
        // The owner lookup returns two names and the second one decides both rows, so a match on
        // any listed name counts, not just the first.
        QTest::newRow("from an ignored program")
            << "owner:keepassxc.exe"
            << "text:секрет" << false << "Копирование из «keepassxc.exe» не сохраняется";
        QTest::newRow("from another program")
            << "owner:gedit"
            << "text:заметка" << true << "Сохранено новое содержимое";
        // Limits count UTF-8 bytes: each Cyrillic letter takes 2, so this 11-letter word is 22
        // bytes, over the limit of 10.
        QTest::newRow("text over the limit")
            << "max-text:10"
            << "text:одиннадцать" << false << "Текст больше 10 байт не сохранён";
        // Five Cyrillic letters make exactly 10 bytes, and the copy is recorded, so the limit is
        // inclusive.
        QTest::newRow("text at the limit (bytes of UTF-8)")
            << "max-text:10"
            << "text:пятьб" << true << "Сохранено новое содержимое";
        // 40×30 is 1200 pixels, one over 1199; the status gives the limit in megapixels, 1199 / 1
        // 000 000 rounded to 0.0012.
        QTest::newRow("picture over the limit")
            << "max-pixels:1199"
            << "image:40x30" << false << "Изображение больше 0.0012 Мп не сохранено";
        QTest::newRow("offered PNG over the limit")
            << "max-pixels:1199"
            << "png:40x30" << false << "Изображение больше 0.0012 Мп не сохранено";
        // 1200 pixels equals the limit and is recorded, so the pixel limit is inclusive too.
        QTest::newRow("picture at the limit")
            << "max-pixels:1200"
            << "image:40x30" << true << "Сохранено новое содержимое";
    }

    void left_out_copies() {
        QFETCH(QString, setup);
        QFETCH(QString, content);
        QFETCH(bool, recorded);
        QFETCH(QString, status);
        // The part after the first colon is the setup's value, for example 10 for "max-text:10";
        // it is empty for "pause".
        const QString value = setup.section(':', 1);
        if (setup == "pause")
            m_capture->set_capture_paused(true);
        else if (setup == "ignore-next")
            m_capture->ignore_next_copy();
        else if (setup.startsWith("owner:"))
            m_capture->set_owner_names([value] { return QStringList{"gedit-helper", value}; });
        else if (setup.startsWith("max-text:"))
            m_preferences->max_text_bytes = value.toLongLong();
        else if (setup.startsWith("max-pixels:"))
            m_preferences->max_image_pixels = value.toLongLong();
        QSignalSpy sent(m_capture.get(), &ClipboardCapture::send_text);
        QSignalSpy files(m_capture.get(), &ClipboardCapture::send_file);
        QSignalSpy messages(m_capture.get(), &ClipboardCapture::status_message);
        QSignalSpy cancel(m_capture.get(), &ClipboardCapture::smart_paste_cancel_requested);

        const QString kind = content.section(':', 0, 0);
        const QString data = content.section(':', 1);
        if (kind == "text") {
            copy_text(data);
        } else {
            // "40x30" splits at the x into width 40 and height 30.
            QImage image(data.section('x', 0, 0).toInt(), data.section('x', 1).toInt(),
                         QImage::Format_RGB32);
            image.fill(Qt::darkGreen);
            auto* mime = new QMimeData;
            mime->setImageData(image);
            if (kind == "png") { // the source's own PNG bytes, taken as they are
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                image.save(&buffer, "PNG");
                mime->setData("image/png", png);
            }
            copy(mime);
        }
        QCOMPARE(m_store->items().size(), size_t(recorded ? 1 : 0));
        // A recorded copy emits exactly one outgoing signal, for text or for a file; a copy that
        // is left out emits none.
        QCOMPARE(sent.count() + files.count(), recorded ? 1 : 0);
        // Only the last status is compared, and it is empty when none was emitted.
        QCOMPARE(messages.isEmpty() ? QString() : messages.last().at(0).toString(), status);
        // A new clipboard content makes a prepared smart paste stale either way.
        QCOMPARE(cancel.count(), 1);
    }

    void rich_text_over_the_limit_keeps_the_plain_text() {
        m_preferences->max_text_bytes = 100;
        // The HTML alone is over the 100-byte limit and is dropped, while the plain text, 27 bytes
        // in UTF-8, is still stored.
        copy_text("короткий текст", "<b>" + QString(200, 'x') + "</b>");
        QCOMPARE(m_store->items().size(), size_t(1));
        QCOMPARE(m_store->items()[0]->content, QStringLiteral("короткий текст"));
        QVERIFY(m_store->items()[0]->rich_html.isEmpty());
    }

    void ignoring_the_next_copy_skips_one_copy_only() {
        m_capture->ignore_next_copy();
        // The flag stays visible until a copy consumes it.
        QVERIFY(m_capture->ignoring_next_copy());
        copy_text("первая");
        copy_text("вторая");
        QCOMPARE(m_store->items().size(), size_t(1));
        QCOMPARE(m_store->items()[0]->content, QStringLiteral("вторая"));
    }

    void a_pause_is_kept_and_ends_on_resume() {
        QSignalSpy changed(m_capture.get(), &ClipboardCapture::capture_paused_changed);
        m_capture->set_capture_paused(true);
        QCOMPARE(changed.count(), 1);
        // A fresh Preferences object reads the stored values, which is how the test sees the save.
        QVERIFY(Preferences().capture_paused); // saved at once
        copy_text("во время паузы");
        m_capture->set_capture_paused(false);
        QVERIFY(!Preferences().capture_paused);
        copy_text("после паузы");
        QCOMPARE(m_store->items().size(), size_t(1));
        QCOMPARE(m_store->items()[0]->content, QStringLiteral("после паузы"));
        // One signal per real change: the pause and the resume give two.
        QCOMPARE(changed.count(), 2);
    }

    void printscreen_marker_data() {
        QTest::addColumn<double>("delay");
        QTest::addColumn<bool>("screenshot");
        // A press counts as a screenshot marker for up to 90 s inclusive; at 91 s it has expired.
        QTest::newRow("60 s later") << 60.0 << true;
        QTest::newRow("90 s later") << 90.0 << true;
        QTest::newRow("91 s later") << 91.0 << false;
    }

    void printscreen_marker() {
        QFETCH(double, delay);
        QFETCH(bool, screenshot);
        double now = 100.0;
        std::uint16_t state = 0;
        // The tracker reads the key state and the time through the two callbacks, so the test
        // scripts both without a keyboard or a clock.
        PrintScreenTracker tracker([&] { return state; }, [&] { return now; });
        // A first poll with no key down sets no marker.
        tracker._poll_printscreen();
        QVERIFY(!tracker._consume_printscreen_marker());
        state = 0x8000; // pressed: an up-to-down transition
        tracker._poll_printscreen();
        state = 0x8000; // held: no new press
        now += delay;
        tracker._poll_printscreen();
        // Holding the key does not refresh the marker: at 91 s it is gone, so the time counts from
        // the up-to-down poll.
        QCOMPARE(tracker._consume_printscreen_marker(), screenshot);
        QVERIFY(!tracker._consume_printscreen_marker()); // taken
    }

    void printscreen_pressed_since_last_query_bit() {
        double now = 5.0;
        // Bit 0x0001 on its own, the pressed-since-last-query bit, sets a marker although the key
        // is not down at the poll.
        std::uint16_t state = 0x0001;
        PrintScreenTracker tracker([&] { return state; }, [&] { return now; });
        tracker._poll_printscreen();
        QVERIFY(tracker._consume_printscreen_marker());
    }

    void without_key_state_no_polling() {
        // The null platform cannot read keys: the poll timer never runs.
        QVERIFY(!m_capture->printscreen_timer().isActive());
        // The interval is set to 35 even though the timer never starts.
        QCOMPARE(m_capture->printscreen_timer().interval(), 35);
    }
};

QTEST_MAIN(TestClipboardCapture)
#include "test_clipboard_capture.moc"
