/*
 * Tests RapidCopySet, which gathers items queued in quick succession into one set and rewrites the
 * system clipboard through a ClipboardWriter each time one is added. init() gives each test a
 * fresh temporary data folder, writer and set, plus a 20×10 red PNG saved on disk for use as the
 * picture item. Results are read from the real QGuiApplication clipboard and from QSignalSpy on
 * the set's signals. The tests cover click order, duplicate keys, the timer window, section
 * switches that extend it, and originals that arrive for thumbnails before or after the set
 * closes.
 */
#include "clipboard/clipboard_writer.h"
#include "clipboard/rapid_copy_set.h"

#include "support/test_env.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

using namespace quillora;
using quillora::test::TestDataDir;

namespace {

// Keys the item by the digest of its plain content, so two calls with equal content give equal
// keys even though they are distinct objects; html stays empty unless given.
std::shared_ptr<ClipItem> text(const QString& content, const QString& html = {}) {
    auto item = std::make_shared<ClipItem>(ItemKind::Text, content, 1.0, text_digest(content));
    item->rich_html = html;
    return item;
}

// The content is the file path, and the key is a SHA-256 hex of the path's UTF-8 bytes, not of the
// image data.
std::shared_ptr<ClipItem> image(const QString& path) {
    auto item = std::make_shared<ClipItem>(ItemKind::Image, path, 1.0, sha256_hex(path.toUtf8()));
    return item;
}

// A null mime pointer gives an empty string, so html checks simply fail to match instead of
// crashing.
QString html_of(const QMimeData* mime) {
    return mime ? mime->html() : QString();
}

} // namespace

class TestRapidCopySet : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDataDir> m_data;
    // The set below holds this writer by reference, so the writer must outlive it.
    std::unique_ptr<ClipboardWriter> m_writer;
    std::unique_ptr<RapidCopySet> m_set;
    QString m_picture;

private slots:
    void init() {
        m_data = std::make_unique<TestDataDir>();
        m_writer = std::make_unique<ClipboardWriter>(QGuiApplication::clipboard());
        // Built after the writer, since the set takes it by reference.
        m_set = std::make_unique<RapidCopySet>(*m_writer);
        QImage picture(20, 10, QImage::Format_RGB32);
        picture.fill(Qt::red);
        m_picture = m_data->root() + "/pic.png";
        // The picture lives inside the temporary folder, so it goes away with m_data.
        QVERIFY(picture.save(m_picture));
    }
    void cleanup() {
        // Reset in reverse dependency order: first the set, which refers to the writer, then the
        // writer, and last the folder that holds the picture.
        m_set.reset();
        m_writer.reset();
        m_data.reset();
    }

    void one_text_is_copied_with_its_html() {
        QSignalSpy status(m_set.get(), &RapidCopySet::status_message);
        QSignalSpy sound(m_set.get(), &RapidCopySet::sound_requested);
        // A single queued item already writes the clipboard at once, without waiting for the
        // timer.
        m_set->queue_rapid_copy_item(text("Привет", "<b>Привет</b>"));
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(mime->text(), QStringLiteral("Привет"));
        QCOMPARE(mime->html(), QStringLiteral("<b>Привет</b>"));
        QCOMPARE(status.last().at(0).toString(),
                 QStringLiteral("В наборе: 1 · добавьте ещё в течение 2 секунд"));
        QCOMPARE(sound.count(), 1);
        // The open-set window is 2000 ms; the final status is then awaited for up to 3000 ms.
        QCOMPARE(m_set->timer().interval(), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(status.last().at(0).toString(),
                                  QStringLiteral("Скопировано одним набором: 1"), 3000);
        // The closing message carries a second argument, checked to be 2200.
        QCOMPARE(status.last().at(1).toInt(), 2200);
    }

    void texts_and_a_picture_keep_click_order() {
        QSignalSpy prepared(m_set.get(), &RapidCopySet::smart_paste_prepared);
        m_set->queue_rapid_copy_item(text("first"));
        // The picture sits between the two texts in click order.
        m_set->queue_rapid_copy_item(image(m_picture));
        m_set->queue_rapid_copy_item(text("second"));
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        // Plain text joins only the texts, with a blank CRLF line between them; the picture adds
        // no text and no file URL.
        QCOMPARE(mime->text(), QStringLiteral("first\r\n\r\nsecond"));
        QVERIFY(mime->urls().isEmpty());
        const QString html = html_of(mime);
        const qsizetype a = html.indexOf("first");
        const qsizetype img = html.indexOf("<img alt=\"pic.png\"");
        const qsizetype b = html.indexOf("second");
        // In HTML the picture becomes an img tag with the file name as alt text, placed between
        // the texts.
        QVERIFY(a >= 0 && a < img && img < b);
        QVERIFY(!html.contains("<div><br></div>")); // the texts are not adjacent
        // Prepared at each rewrite that holds both a text and a picture.
        QCOMPARE(prepared.count(), 2);
        // The last prepared payload lists all three parts.
        QCOMPARE(prepared.last().at(0).value<std::vector<OrderedPart>>().size(), size_t(3));
    }

    void one_picture_goes_as_a_bitmap() {
        m_set->queue_rapid_copy_item(image(m_picture));
        // A lone picture goes on the clipboard as a bitmap, recognised here by its 20×10 size.
        const QImage copied = QGuiApplication::clipboard()->image();
        QCOMPARE(copied.size(), QSize(20, 10));
    }

    void the_same_entry_twice_keeps_its_place() {
        auto a = text("a");
        m_set->queue_rapid_copy_item(a);
        m_set->queue_rapid_copy_item(text("b"));
        m_set->queue_rapid_copy_item(text("a")); // same key, another object
        // Duplicates are matched by key, not by identity: the second "a" is dropped, and the first
        // object keeps the front place instead of moving to the end.
        QCOMPARE(m_set->items().size(), size_t(2));
        QCOMPARE(m_set->items().front(), a);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a\r\n\r\nb"));
    }

    void a_section_switch_keeps_the_set_open_longer() {
        QSignalSpy status(m_set.get(), &RapidCopySet::status_message);
        QSignalSpy cancel(m_set.get(), &RapidCopySet::smart_paste_cancel_requested);
        m_set->queue_rapid_copy_item(text("from texts"));
        // Switching section while a set is open restarts the timer with a longer window, and the
        // status reports the kept count of 1.
        m_set->start_kind_transition_animation(ViewKind::Image);
        QCOMPARE(status.last().at(0).toString(),
                 QStringLiteral("Набор сохранён: 1 · новый раздел: 5 секунд"));
        // More than 4000 ms left proves the window is longer than the usual 2000 ms.
        QVERIFY(m_set->timer().remainingTime() > 4000);
        QTest::qWait(2300); // past the usual two seconds
        m_set->queue_rapid_copy_item(text("from images"));
        // The item queued after 2300 ms still joins the same set.
        QCOMPARE(m_set->items().size(), size_t(2));
        QCOMPARE(cancel.count(), 1); // only the first command started a set
    }

    void a_section_switch_without_an_open_set_does_nothing() {
        QSignalSpy status(m_set.get(), &RapidCopySet::status_message);
        m_set->start_kind_transition_animation(ViewKind::Text);
        // With no open set, a section switch emits no status at all.
        QCOMPARE(status.count(), 0);
    }

    void thumbnails_wait_for_their_original() {
        QSignalSpy requested(m_set.get(), &RapidCopySet::original_requested);
        QSignalSpy status(m_set.get(), &RapidCopySet::status_message);
        // thumb.png is never written; the thumbnail is resolved through its remote file name.
        auto thumb = image(m_data->root() + "/thumb.png");
        thumb->is_thumbnail = true;
        thumb->remote_file_name = "cloud/pic.png";
        m_set->queue_rapid_copy_item(text("before"));
        m_set->queue_rapid_copy_item(thumb);
        m_set->queue_rapid_copy_item(text("after"));
        QCOMPARE(requested.count(), 1); // asked once, not at every rewrite
        // One item awaits its original; the status counts 3 items, 1 of them pending.
        QCOMPARE(m_set->rapid_copy_pending_count(), 1);
        QCOMPARE(status.last().at(0).toString(),
                 QStringLiteral("В наборе: 3 · загружаются оригиналы: 1"));
        // Until its original arrives, the thumbnail is left out of the HTML.
        QVERIFY(!html_of(QGuiApplication::clipboard()->mimeData()).contains("<img"));

        // The arrival is matched by remote name, and the local path of the real picture is then
        // written between the texts.
        m_set->original_arrived("cloud/pic.png", m_picture);
        QCOMPARE(m_set->rapid_copy_pending_count(), 0);
        const QString html = html_of(QGuiApplication::clipboard()->mimeData());
        QVERIFY(html.indexOf("before") < html.indexOf("<img") &&
                html.indexOf("<img") < html.indexOf("after"));
    }

    // An original that arrives after the set has closed completes the
    // clipboard only when nothing else has been copied in the meantime.
    void a_late_original_rewrites_only_an_untouched_clipboard_data() {
        // Each row sets what happens between closing the set and the late arrival: nothing, a
        // change by another program, or a write through the program's own writer.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("nothing copied") << "" << true;
        QTest::newRow("a copy in another program") << "foreign" << false;
        QTest::newRow("another write of the program") << "own" << false;
    }
    void a_late_original_rewrites_only_an_untouched_clipboard() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, rewritten);
        QSignalSpy prepared(m_set.get(), &RapidCopySet::smart_paste_prepared);
        auto thumb = image(m_data->root() + "/thumb.png");
        thumb->is_thumbnail = true;
        thumb->remote_file_name = "cloud/late.png";
        m_set->queue_rapid_copy_item(text("подпись"));
        m_set->queue_rapid_copy_item(thumb);
        m_writer->take_ignore(); // as the capture would on the change notification
        // The set closes while the original is still pending.
        m_set->finish_rapid_copy_session();
        if (meanwhile == "foreign") {
            QGuiApplication::clipboard()->setText(QStringLiteral("чужое"));
            m_writer->note_foreign_change(); // what the capture records for it
        } else if (meanwhile == "own") {
            // A write through the same writer also counts as a change, so the late original must
            // not overwrite it.
            m_writer->write_text(QStringLiteral("чужое"));
        }
        m_set->original_arrived("cloud/late.png", m_picture);
        QCOMPARE(m_set->rapid_copy_pending_count(), 0); // the arrival is recorded either way
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        // Only an untouched clipboard gets the image and the caption back; otherwise the other
        // text stays and no smart paste is prepared.
        QCOMPARE(html_of(mime).contains("<img"), rewritten);
        QCOMPARE(mime->text(), rewritten ? QStringLiteral("подпись") : QStringLiteral("чужое"));
        QCOMPARE(prepared.count(), rewritten ? 1 : 0);
    }
};

// A GUI-capable application is needed, because the tests use the system clipboard.
QTEST_MAIN(TestRapidCopySet)
#include "test_rapid_copy_set.moc"
