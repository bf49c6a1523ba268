/*
 * Qt tests for CopyBack, which puts selected history entries or given pictures on the system
 * clipboard through ClipboardWriter and reports the outcome by signals. Before every test, init
 * builds a fresh chain: a HistoryStore feeds MultiSelection, ClipboardWriter feeds RapidCopySet,
 * and CopyBack holds the writer, the selection and the rapid set. Each test fills the store,
 * selects or passes items, calls one CopyBack method, then checks the clipboard's MIME data and
 * the signals counted by QSignalSpy. Pictures with a remote file name and the thumbnail flag stay
 * pending until their original arrives, and a foreign change noted on the writer in between makes
 * CopyBack drop that copy.
 */
#include "clipboard/clipboard_writer.h"
#include "clipboard/copy_back.h"
#include "clipboard/multi_selection.h"
#include "clipboard/rapid_copy_set.h"
#include "config/constants.h"

#include "support/test_env.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

using namespace quillora;
using quillora::test::TestDataDir;

namespace {

// Encodes a 12x8 solid-colour image as PNG in memory, so pictures of different colours give
// different byte arrays and the store sees them as distinct entries.
QByteArray png_bytes(QColor color) {
    QImage image(12, 8, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestCopyBack : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDataDir> m_data;
    std::unique_ptr<HistoryStore> m_store;
    std::unique_ptr<ClipboardWriter> m_writer;
    std::unique_ptr<MultiSelection> m_selection;
    std::unique_ptr<RapidCopySet> m_rapid;
    std::unique_ptr<CopyBack> m_copy;

    // Falls back to a static empty QMimeData when the clipboard returns null, so tests can call
    // text(), urls() or html() without a null check.
    const QMimeData* clipboard() {
        static const QMimeData empty;
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        return mime ? mime : &empty;
    }

    // The first entry switches multi-select mode on and the rest are toggled in, because toggling
    // outside the mode does nothing (see the multi-selection test); the list must not be empty, or
    // *it reads past the end.
    void select(std::initializer_list<ClipItemPtr> entries) {
        auto it = entries.begin();
        m_selection->start_multi_select(*it);
        for (++it; it != entries.end(); ++it)
            m_selection->toggle_item_selection(*it, true);
    }

    // Returns items().front(), which relies on the store keeping the newest entry first.
    ClipItemPtr picture(QColor color) {
        m_store->add_image_bytes(png_bytes(color));
        return m_store->items().front();
    }

private slots:
    // Runs before every test function, so each test gets new objects and a cleared clipboard;
    // construction follows the references: selection needs the store, the rapid set needs the
    // writer, CopyBack needs all three.
    void init() {
        m_data = std::make_unique<TestDataDir>();
        m_store = std::make_unique<HistoryStore>();
        m_writer = std::make_unique<ClipboardWriter>(QGuiApplication::clipboard());
        m_selection = std::make_unique<MultiSelection>(*m_store);
        m_rapid = std::make_unique<RapidCopySet>(*m_writer);
        m_copy = std::make_unique<CopyBack>(*m_writer, *m_selection, *m_rapid);
        QGuiApplication::clipboard()->clear();
    }
    // Destroys the objects in reverse order of construction, so each goes before the objects it
    // holds references to.
    void cleanup() {
        m_copy.reset();
        m_rapid.reset();
        m_selection.reset();
        m_writer.reset();
        m_store.reset();
        m_data.reset();
    }

    // Two texts with a picture between them: the plain text joins only the texts with a blank CRLF
    // line, no URL list is given because text is present, the selection mode ends, and one sound
    // and one copy-started signal fire.
    void texts_with_a_picture_form_one_block() {
        QSignalSpy status(m_copy.get(), &CopyBack::status_message);
        QSignalSpy sound(m_copy.get(), &CopyBack::sound_requested);
        QSignalSpy started(m_copy.get(), &CopyBack::selection_copy_started);
        m_store->add_text("first", {.created = 1});
        const ClipItemPtr a = m_store->items().front();
        const ClipItemPtr image = picture(Qt::red);
        m_store->add_text("second", {.created = 3});
        const ClipItemPtr b = m_store->items().front();
        select({a, image, b});
        m_copy->copy_selected_items();
        // History order is newest first: "second" was added last.
        QCOMPARE(clipboard()->text(), QStringLiteral("second\r\n\r\nfirst"));
        QVERIFY(clipboard()->urls().isEmpty());
        const QString html = clipboard()->html();
        // Only requires that the text "first" comes before the picture markup in the HTML.
        QVERIFY(html.indexOf("first") < html.indexOf("<img"));
        QCOMPARE(status.last().at(0).toString(),
                 QStringLiteral("Скопировано одним блоком: текст и изображений: 1"));
        QVERIFY(!m_selection->selection_mode());
        QCOMPARE(sound.count(), 1);
        QCOMPARE(started.count(), 1);     // the copy button shows its check mark
        QVERIFY(m_writer->is_ignoring()); // raised for our own write, lowered by the reset
        // Polls while running the event loop for up to 2000 ms until the writer stops ignoring
        // clipboard changes.
        QTRY_VERIFY_WITH_TIMEOUT(!m_writer->is_ignoring(), 2000);
    }

    void pictures_alone_carry_urls_and_html_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("status");
        QTest::newRow("three") << 3 << "Скопировано: изображений: 3";
        // Without a system file list a single picture goes the same way.
        QTest::newRow("one") << 1 << "Скопировано: изображений: 1";
    }

    // Copies the first count pictures, so count must not exceed the three colours; every picture
    // must yield one URL and one img tag.
    void pictures_alone_carry_urls_and_html() {
        QFETCH(int, count);
        QFETCH(QString, status);
        QSignalSpy spy(m_copy.get(), &CopyBack::status_message);
        const QColor colors[] = {Qt::red, Qt::green, Qt::blue};
        std::vector<ClipItemPtr> images;
        for (int i = 0; i < count; ++i)
            images.push_back(picture(colors[i]));
        m_copy->copy_images_to_clipboard(images);
        QCOMPARE(clipboard()->urls().size(), count);
        QCOMPARE(clipboard()->html().count("<img"), count);
        QCOMPARE(spy.last().at(0).toString(), status);
    }

    // An entry holding only an attachment has nothing to copy; unlike a successful copy, the
    // selection mode stays on.
    void attachments_alone_give_nothing_to_copy() {
        m_store->add_attachment("report.pdf", {.remote_file_name = "r/report.pdf"});
        QSignalSpy status(m_copy.get(), &CopyBack::status_message);
        select({m_store->items().front()});
        m_copy->copy_selected_items();
        QCOMPARE(status.last().at(0).toString(),
                 QStringLiteral("Нет выбранных данных для копирования"));
        QVERIFY(m_selection->selection_mode());
    }

    // Anything copied while the originals come (elsewhere or from the window)
    // stays on the clipboard.
    void late_originals_leave_a_newer_copy_alone() {
        // A thumbnail with a remote name makes CopyBack wait for the original, so the copy stays
        // pending instead of being written.
        m_store->add_image_bytes(png_bytes(Qt::green),
                                 {.remote_file_name = "cloud/late.jpg", .thumbnail = true});
        m_copy->copy_images_to_clipboard({m_store->items().front()}, "caption");
        QVERIFY(m_copy->has_pending_multi_copy());
        QGuiApplication::clipboard()->setText("скопировано позже");
        m_writer->note_foreign_change(); // as capture counts a copy in another program
        QSignalSpy status(m_copy.get(), &CopyBack::status_message);
        // The awaited original arrives and clears the pending copy, but because a foreign change
        // was noted, the clipboard keeps the newer text and gets no URLs.
        m_copy->multi_copy_downloaded_image(png_bytes(Qt::blue), "cloud/late.jpg");
        QVERIFY(!m_copy->has_pending_multi_copy());
        QCOMPARE(clipboard()->text(), QStringLiteral("скопировано позже"));
        QVERIFY(clipboard()->urls().isEmpty());
        QCOMPARE(status.last().at(0).toString(),
                 QStringLiteral("Копирование изображений отменено: в буфере обмена уже другое"));
    }

    // The single original of a picture copied from the window: copied when
    // it arrives unless something else was copied since it was asked for.
    void late_single_original_leaves_a_newer_copy_alone_data() {
        QTest::addColumn<bool>("copied_meanwhile");
        QTest::newRow("nothing copied meanwhile") << false;
        QTest::newRow("copied elsewhere meanwhile") << true;
    }
    // original_for_copy_requested registers the name; if a foreign change is noted before
    // copy_downloaded_image, no downloaded_image_copied signal fires and the clipboard keeps its
    // text, otherwise it holds the image.
    void late_single_original_leaves_a_newer_copy_alone() {
        QFETCH(bool, copied_meanwhile);
        QSignalSpy copied(m_copy.get(), &CopyBack::downloaded_image_copied);
        QSignalSpy status(m_copy.get(), &CopyBack::status_message);
        m_copy->original_for_copy_requested("cloud/single.jpg");
        if (copied_meanwhile) {
            QGuiApplication::clipboard()->setText("скопировано позже");
            m_writer->note_foreign_change(); // as capture counts a copy in another program
        }
        m_copy->copy_downloaded_image(png_bytes(Qt::blue), "cloud/single.jpg");
        QCOMPARE(copied.count(), copied_meanwhile ? 0 : 1);
        if (copied_meanwhile) {
            QCOMPARE(clipboard()->text(), QStringLiteral("скопировано позже"));
            QVERIFY(!clipboard()->hasImage());
            QCOMPARE(
                status.last().at(0).toString(),
                QStringLiteral("Копирование изображения отменено: в буфере обмена уже другое"));
        } else {
            QVERIFY(clipboard()->hasImage());
            QCOMPARE(status.last().at(0).toString(),
                     QStringLiteral("Оригинал изображения скопирован"));
        }
    }

    // Of a thumbnail and a local picture, only the thumbnail requests an original, and nothing
    // reaches the clipboard yet; an original under another name leaves the copy pending, while the
    // awaited one finishes it with the caption as text.
    void thumbnails_wait_for_their_originals() {
        QSignalSpy requested(m_copy.get(), &CopyBack::original_requested);
        const ClipItemPtr local = picture(Qt::red);
        m_store->add_image_bytes(png_bytes(Qt::green),
                                 {.remote_file_name = "cloud/big.jpg", .thumbnail = true});
        const ClipItemPtr thumb = m_store->items().front();
        m_copy->copy_images_to_clipboard({thumb, local}, "caption");
        QCOMPARE(requested.count(), 1);
        QVERIFY(m_copy->has_pending_multi_copy());
        QVERIFY(!clipboard()->hasText());

        const QByteArray original = png_bytes(Qt::blue);
        m_copy->multi_copy_downloaded_image(original, "cloud/other.jpg"); // not awaited
        QVERIFY(m_copy->has_pending_multi_copy());
        m_copy->multi_copy_downloaded_image(original, "cloud/big.jpg");
        QVERIFY(!m_copy->has_pending_multi_copy());
        QCOMPARE(clipboard()->text(), QStringLiteral("caption"));
        // The original is saved under IMAGES_DIR as its SHA-256 hex digest plus ".jpg", so equal
        // bytes map to the same file.
        const QString cached = IMAGES_DIR() + "/" + sha256_hex(original) + ".jpg";
        QVERIFY(QFile::exists(cached));
        // Local pictures first, downloaded ones after them.
        const QString html = clipboard()->html();
        QVERIFY(html.indexOf(QFileInfo(local->content).fileName()) <
                html.indexOf(QFileInfo(cached).fileName()));
    }
};

// QTEST_MAIN creates the application object that QGuiApplication::clipboard() needs.
QTEST_MAIN(TestCopyBack)
#include "test_copy_back.moc"
