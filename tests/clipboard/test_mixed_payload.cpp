/*
 * Tests the helpers that build mixed clipboard payloads from file paths and optional text, using
 * files written once into a temporary directory. Expected HTML is built from local helpers: a font
 * wrapper div, pre-wrap text blocks with escaped text, and image blocks whose alt is the escaped
 * file name and whose source is a base64 data URL. The cases cover text with pictures, files
 * without text, the file-manager copy list, an explicit ordered part list, and the mapping from
 * extension to image MIME type.
 */
#include "clipboard/mixed_payload.h"

#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace quillora;

namespace {

// Every expected HTML payload starts with OPEN and ends with CLOSE.
const QString OPEN = "<div style=\"font-family:Segoe UI,Arial,sans-serif\">";
const QString CLOSE = "</div>";

// Takes text already escaped, so callers write the entities themselves.
QString text_block(const QString& escaped) {
    return "<div style=\"white-space:pre-wrap;margin:8px 0\">" + escaped + "</div>";
}

QString image_block(const QString& name, const QString& source) {
    return "<div style=\"margin:8px 0\"><img alt=\"" + name + "\" src=\"" + source +
           "\" style=\"max-width:100%;height:auto\"></div>";
}

// Returns the path so initTestCase can store it in one line; write errors are not checked.
QString write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

} // namespace

class TestMixedPayload : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_png;
    QString m_jpg;
    QString m_txt;

private slots:
    // Runs once for all tests; "a&b.png" checks escaping of the alt text, "photo.JPEG" checks
    // case-insensitive extensions, and the .txt file is a non-picture.
    void initTestCase() {
        m_png = write(m_dir.filePath("a&b.png"), QByteArray("\x89PNG fake bytes!", 16));
        m_jpg = write(m_dir.filePath("photo.JPEG"), "jpegdata");
        m_txt = write(m_dir.filePath("notes.txt"), "notes");
    }

    void text_and_image() {
        const auto mime = build_mixed_clipboard_mime({m_png, m_dir.filePath("missing.png")},
                                                     "a < b & \"c\" 'd'\nline");
        QVERIFY(mime->urls().isEmpty());
        QCOMPARE(mime->text(), QStringLiteral("a < b & \"c\" 'd'\nline"));
        // The missing file is left out without error, the characters < & " ' become entities, and
        // the newline stays as it is inside the pre-wrap block.
        QCOMPARE(
            mime->html(),
            OPEN + text_block("a &lt; b &amp; &quot;c&quot; &#x27;d&#x27;\nline") +
                image_block("a&amp;b.png", "data:image/png;base64," +
                                               QByteArray("\x89PNG fake bytes!", 16).toBase64()) +
                CLOSE);
    }

    // Without text, every file, the .txt one included, goes into the URL list and no text/plain
    // format is set, yet the HTML carries only the two pictures.
    void images_only_carry_a_url_list() {
        const auto mime = build_mixed_clipboard_mime({m_png, m_jpg, m_txt}, QString());
        QCOMPARE(mime->urls(), (QList<QUrl>{QUrl::fromLocalFile(m_png), QUrl::fromLocalFile(m_jpg),
                                            QUrl::fromLocalFile(m_txt)}));
        QVERIFY(!mime->formats().contains("text/plain"));
        QCOMPARE(
            mime->html(),
            OPEN +
                image_block("a&amp;b.png", "data:image/png;base64," +
                                               QByteArray("\x89PNG fake bytes!", 16).toBase64()) +
                image_block("photo.JPEG", "data:image/jpeg;base64,anBlZ2RhdGE=") + CLOSE);
    }

    void files_without_pictures_have_no_html() {
        const auto mime = build_mixed_clipboard_mime({m_txt}, QString());
        QVERIFY(!mime->hasHtml());
        QCOMPARE(mime->urls().size(), 1);
    }

    // The list is a "copy" line followed by the encoded URLs, one per line with no trailing
    // newline.
    void file_managers_get_their_copy_list() {
        const auto mime = build_mixed_clipboard_mime({m_png, m_txt}, QString());
        QCOMPARE(mime->data("x-special/gnome-copied-files"),
                 "copy\n" + QUrl::fromLocalFile(m_png).toEncoded() + "\n" +
                     QUrl::fromLocalFile(m_txt).toEncoded());
        // With text the payload is no file copy.
        QVERIFY(!build_mixed_clipboard_mime({m_png}, "text")
                     ->hasFormat("x-special/gnome-copied-files"));
    }

    // Consecutive text parts are separated by an empty line div, while the "file" part and the
    // "image" part pointing at a .txt file give no output; the file list and text are empty here,
    // so the HTML comes from the parts alone.
    void ordered_parts() {
        const std::vector<OrderedPart> parts = {{"text", "one"},   {"text", "two"},
                                                {"image", m_jpg},  {"file", m_txt},
                                                {"text", "three"}, {"image", m_txt}};
        QCOMPARE(mixed_clipboard_html({}, QString(), &parts),
                 OPEN + text_block("one") + "<div><br></div>" + text_block("two") +
                     image_block("photo.JPEG", "data:image/jpeg;base64,anBlZ2RhdGE=") +
                     text_block("three") + CLOSE);
    }

    // Extensions match case-insensitively (x.PNG), tiff has no type, and a bare "png" with no dot
    // gives none either.
    void mime_types_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        QTest::newRow("png") << "x.PNG"
                             << "image/png";
        QTest::newRow("jpg") << "x.jpg"
                             << "image/jpeg";
        QTest::newRow("jpeg") << "x.jpeg"
                              << "image/jpeg";
        QTest::newRow("gif") << "x.gif"
                             << "image/gif";
        QTest::newRow("webp") << "x.webp"
                              << "image/webp";
        QTest::newRow("bmp") << "x.bmp"
                             << "image/bmp";
        QTest::newRow("tiff") << "x.tiff"
                              << "";
        QTest::newRow("none") << "png"
                              << "";
    }

    void mime_types() {
        QFETCH(QString, path);
        QFETCH(QString, type);
        QCOMPARE(image_mime_type_for(path), type);
    }
};

QTEST_MAIN(TestMixedPayload)
#include "test_mixed_payload.moc"
