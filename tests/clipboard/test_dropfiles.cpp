#include "clipboard/dropfiles.h"

#include <QTest>

using namespace quillora;

using Paths = std::vector<std::u16string>;
Q_DECLARE_METATYPE(Paths)

namespace {

QByteArray to_bytes(const std::vector<std::uint8_t>& block) {
    return QByteArray(reinterpret_cast<const char*>(block.data()),
                      static_cast<qsizetype>(block.size()));
}

// The header every non-empty block starts with.
QByteArray header() {
    return QByteArray::fromHex("14000000"   // list offset 20
                               "00000000"   // x
                               "00000000"   // y
                               "00000000"   // non-client flag
                               "01000000"); // wide characters
}

// UTF-16LE of `text` as a reader sees it, without terminator.
QByteArray utf16le(const QString& text) {
    QByteArray out;
    for (QChar c : text) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

const QByteArray NUL("\0\0", 2);

} // namespace

class TestDropfiles : public QObject {
    Q_OBJECT

private slots:
    void block_data() {
        QTest::addColumn<Paths>("paths");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("two files, 58 bytes")
            << Paths{u"C:\\a.txt", u"C:\\b.txt"}
            << QByteArray::fromHex("14000000 00000000 00000000 00000000 01000000"
                                   "43003a005c0061002e00740078007400 0000"
                                   "43003a005c0062002e00740078007400 0000"
                                   "0000");
        QTest::newRow("one file") << Paths{u"C:\\x"} << header() + utf16le("C:\\x") + NUL + NUL;
        // Cyrillic and a character outside the BMP (a surrogate pair, low byte first).
        QTest::newRow("non-ascii path")
            << Paths{u"D:\\Фото\\😀.png"}
            << header() +
                   QByteArray::fromHex("4400 3a00 5c00 2404 3e04 4204 3e04 5c00"
                                       "3dd8 00de 2e00 7000 6e00 6700") +
                   NUL + NUL;
        QTest::newRow("empty list") << Paths{} << QByteArray();
        // An empty path would read as the end of the list and hide the next one.
        QTest::newRow("empty path left out")
            << Paths{u"C:\\a", u"", u"C:\\b"}
            << header() + utf16le("C:\\a") + NUL + utf16le("C:\\b") + NUL + NUL;
        QTest::newRow("path with a NUL left out") << Paths{std::u16string(u"C:\\a\0b", 6), u"C:\\c"}
                                                  << header() + utf16le("C:\\c") + NUL + NUL;
        QTest::newRow("only unusable paths") << Paths{u""} << QByteArray();
    }
    void block() {
        QFETCH(Paths, paths);
        QFETCH(QByteArray, expected);
        const QByteArray actual = to_bytes(build_dropfiles_block(paths));
        QCOMPARE(actual.toHex(' '), expected.toHex(' '));
    }
};

QTEST_APPLESS_MAIN(TestDropfiles)
#include "test_dropfiles.moc"
