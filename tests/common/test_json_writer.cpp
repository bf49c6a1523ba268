/*
 * Checks the JSON text writer in four areas: how doubles are formatted and read back, how strings
 * are escaped in the Unicode and ASCII-only text modes, how the three layouts space out nested
 * arrays and objects, and how JsonValue orders its keys. Each data-driven slot pairs with a
 * `_data` table, and QtTest runs the slot once per row and reports each row on its own. write_json
 * turns a whole value into bytes in one call. JsonStream instead appends to a caller's buffer call
 * by call; here its begin and end calls are made in matched pairs.
 */
#include "common/json_writer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <cstring>

using namespace quillora;

class TestJsonWriter : public QObject {
    Q_OBJECT
private slots:
    void doubles_data();
    void doubles();
    void doubles_read_back_exactly();
    void strings_data();
    void strings();
    void lone_surrogates_data();
    void lone_surrogates();
    void long_strings();
    void stream_reuses_a_buffer();
    void layouts_data();
    void layouts();
    void keeps_insertion_order();
    void from_qjson_keeps_integers();
};

// Fixed notation covers 0.0001 up to 1234567890123456.0, and exponent notation is used outside
// that range: 1.5e-05 has decimal exponent -5 and 1e16 has 16, so both switch. Exponents carry a
// sign and at least two digits (e-05, e+16, e+100). An integral value in fixed form keeps a
// trailing .0, and -0.0 keeps its sign.
void TestJsonWriter::doubles_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("fraction") << 1700000000.5 << QByteArray("1700000000.5");
    QTest::newRow("integral") << 12.0 << QByteArray("12.0");
    QTest::newRow("zero") << 0.0 << QByteArray("0.0");
    QTest::newRow("negative zero") << -0.0 << QByteArray("-0.0");
    QTest::newRow("tenth") << 0.1 << QByteArray("0.1");
    QTest::newRow("small fixed") << 0.0001 << QByteArray("0.0001");
    QTest::newRow("small exponent") << 1.5e-05 << QByteArray("1.5e-05");
    QTest::newRow("large fixed") << 1234567890123456.0 << QByteArray("1234567890123456.0");
    QTest::newRow("large exponent") << 1e16 << QByteArray("1e+16");
    // Seventeen significant digits is the most a double needs to be read back unchanged.
    QTest::newRow("long mantissa")
        << 1.2345678901234568e+17 << QByteArray("1.2345678901234568e+17");
    QTest::newRow("three digit exponent") << 1e100 << QByteArray("1e+100");
    QTest::newRow("denormal") << 5e-324 << QByteArray("5e-324");
    QTest::newRow("max") << 1.7976931348623157e308 << QByteArray("1.7976931348623157e+308");
    QTest::newRow("precise time") << 1734355200.123456 << QByteArray("1734355200.123456");
    QTest::newRow("negative") << -2.5 << QByteArray("-2.5");
}

void TestJsonWriter::doubles() {
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(format_json_double(value), text);
}

// The fixed seed makes the 20000 bit patterns the same on every run, and QVERIFY2 prints the text
// of any value that fails to parse.
void TestJsonWriter::doubles_read_back_exactly() {
    QRandomGenerator rng(12345);
    for (int i = 0; i < 20000; ++i) {
        quint64 bits = rng.generate64();
        double value;
        // memcpy reinterprets the 64 random bits as a double, which reaches denormals, huge
        // exponents and both zeros; NaN and infinity are skipped because JSON has no form for
        // them.
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value))
            continue;
        const QByteArray text = format_json_double(value);
        // Wrapping the number in an array gives QJsonDocument a top-level array to parse, and the
        // comparison that follows is exact, not within a tolerance.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]");
        QVERIFY2(doc.isArray(), text.constData());
        QCOMPARE(doc.array().at(0).toDouble(), value);
    }
}

void TestJsonWriter::strings_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("unicode");
    QTest::addColumn<QByteArray>("ascii");
    QTest::newRow("plain") << "abc" << QByteArray("\"abc\"") << QByteArray("\"abc\"");
    QTest::newRow("quotes and backslash")
        << "a\"b\\c" << QByteArray("\"a\\\"b\\\\c\"") << QByteArray("\"a\\\"b\\\\c\"");
    QTest::newRow("short escapes")
        << "\n\r\t\b\f" << QByteArray("\"\\n\\r\\t\\b\\f\"") << QByteArray("\"\\n\\r\\t\\b\\f\"");
    QTest::newRow("control") << QString(QChar(0x01)) + QChar(0x1f)
                             << QByteArray("\"\\u0001\\u001f\"")
                             << QByteArray("\"\\u0001\\u001f\"");
    QTest::newRow("slash stays") << "a/b" << QByteArray("\"a/b\"") << QByteArray("\"a/b\"");
    // 0x7f is not a JSON control character, so only the ASCII-only mode escapes it.
    QTest::newRow("delete") << QString(QChar(0x7f)) << QByteArray("\"\x7f\"")
                            << QByteArray("\"\\u007f\"");
    QTest::newRow("cyrillic") << QStringLiteral("Привет") << QStringLiteral("\"Привет\"").toUtf8()
                              << QByteArray("\"\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442\"");
    QTest::newRow("emoji") << QStringLiteral("😀") << QStringLiteral("\"😀\"").toUtf8()
                           << QByteArray("\"\\ud83d\\ude00\"");
    // Unicode mode writes this separator raw rather than escaping it.
    QTest::newRow("line separator")
        << QString(QChar(0x2028)) << QByteArray("\"\xe2\x80\xa8\"") << QByteArray("\"\\u2028\"");
    QTest::newRow("two-byte") << QStringLiteral("é ß") << QByteArray("\"\xc3\xa9 \xc3\x9f\"")
                              << QByteArray("\"\\u00e9 \\u00df\"");
    QTest::newRow("mixed run") << QStringLiteral("a\"Ж😀\nz")
                               << QStringLiteral("\"a\\\"Ж😀\\nz\"").toUtf8()
                               << QByteArray("\"a\\\"\\u0416\\ud83d\\ude00\\nz\"");
    QTest::newRow("last BMP character")
        << QString(QChar(0xffff)) << QByteArray("\"\xef\xbf\xbf\"") << QByteArray("\"\\uffff\"");
}

// In Unicode mode each unpaired surrogate becomes '?', while a valid pair that follows is still
// written as one four-byte character; AsciiOnly escapes every unit as it stands, paired or not.
void TestJsonWriter::lone_surrogates_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("unicode");
    QTest::addColumn<QByteArray>("ascii");
    const QChar high(0xd83d), low(0xde00);
    QTest::newRow("high at the end")
        << QString("a") + high << QByteArray("\"a?\"") << QByteArray("\"a\\ud83d\"");
    QTest::newRow("low alone") << QString(low) + "b" << QByteArray("\"?b\"")
                               << QByteArray("\"\\ude00b\"");
    QTest::newRow("high before a letter")
        << QString(high) + "c" << QByteArray("\"?c\"") << QByteArray("\"\\ud83dc\"");
    QTest::newRow("two highs then low")
        << QString(high) + high + low << QByteArray("\"?\xf0\x9f\x98\x80\"")
        << QByteArray("\"\\ud83d\\ud83d\\ude00\"");
}

// A lone surrogate has no UTF-8 form: it is written as QString::toUtf8() does.
void TestJsonWriter::lone_surrogates() {
    QFETCH(QString, value);
    QFETCH(QByteArray, unicode);
    QFETCH(QByteArray, ascii);
    QCOMPARE(write_json(value, JsonLayout::OneLine, JsonText::Unicode), unicode);
    QCOMPARE(write_json(value, JsonLayout::OneLine, JsonText::AsciiOnly), ascii);
    // Stripping the two quotes must leave exactly the bytes toUtf8() gives, so the writer's
    // replacement matches Qt's own.
    QCOMPARE(write_json(value, JsonLayout::OneLine, JsonText::Unicode).mid(1).chopped(1),
             value.toUtf8());
}

// Strings made only of characters that grow the most when written.
void TestJsonWriter::long_strings() {
    // Each 0x01 grows from one character to six bytes, so 5000 of them plus the two quotes make
    // 30002 bytes.
    const QString controls(5000, QChar(0x01));
    QCOMPARE(write_json(controls, JsonLayout::Compact, JsonText::AsciiOnly),
             "\"" + QByteArray("\\u0001").repeated(5000) + "\"");
    // Each emoji is two UTF-16 units and four UTF-8 bytes, written raw because the default text
    // mode keeps non-ASCII.
    const QString emoji = QStringLiteral("😀").repeated(3000);
    QCOMPARE(write_json(emoji, JsonLayout::Compact), "\"" + emoji.toUtf8() + "\"");
    // 70000 two-byte characters give 140002 bytes of output with the quotes.
    const QString cyrillic = QStringLiteral("ж").repeated(70000);
    QCOMPARE(write_json(cyrillic, JsonLayout::Compact), "\"" + cyrillic.toUtf8() + "\"");
}

// The history is written into one buffer that is emptied and reused.
void TestJsonWriter::stream_reuses_a_buffer() {
    // The buffer holds 100000 'x' bytes before it is emptied. The exact comparison shows none of
    // them reach the output and the stream writes from the buffer's start. The second round reuses
    // the same buffer and must give identical bytes.
    QByteArray buffer = QByteArray(100000, 'x');
    buffer.resize(0);
    for (int round = 0; round < 2; ++round) {
        buffer.resize(0);
        JsonStream stream(buffer, JsonLayout::Indented);
        stream.begin_array();
        stream.begin_object();
        stream.key(u"a");
        stream.value(QStringLiteral("Ж"));
        stream.key(u"b");
        stream.begin_array();
        stream.end_array();
        stream.end_object();
        // A value after a closed object gets the separating comma and its own line at the outer
        // depth.
        stream.value(-7);
        stream.end_array();
        QCOMPARE(buffer,
                 QByteArray("[\n  {\n    \"a\": \"\xd0\x96\",\n    \"b\": []\n  },\n  -7\n]"));
    }
}

void TestJsonWriter::strings() {
    QFETCH(QString, value);
    QFETCH(QByteArray, unicode);
    QFETCH(QByteArray, ascii);
    QCOMPARE(write_json(value, JsonLayout::OneLine, JsonText::Unicode), unicode);
    QCOMPARE(write_json(value, JsonLayout::OneLine, JsonText::AsciiOnly), ascii);
    // Both forms read back to the same text.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + unicode + "," + ascii + "]");
    QCOMPARE(doc.array().at(0).toString(), value);
    QCOMPARE(doc.array().at(1).toString(), value);
}

// Indented puts each element on its own line, two spaces deeper per level. OneLine separates with
// ', ' and ': ', and Compact drops the spaces. Empty containers stay {} and [] in every layout.
void TestJsonWriter::layouts_data() {
    QTest::addColumn<int>("layout");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("indented") << int(JsonLayout::Indented)
                              << QByteArray("[\n  {\n    \"a\": 1,\n    \"b\": [\n      true,\n"
                                            "      null\n    ],\n    \"c\": {},\n    \"d\": []\n"
                                            "  },\n  2.5\n]");
    QTest::newRow("one line")
        << int(JsonLayout::OneLine)
        << QByteArray("[{\"a\": 1, \"b\": [true, null], \"c\": {}, \"d\": []}, 2.5]");
    QTest::newRow("compact") << int(JsonLayout::Compact)
                             << QByteArray("[{\"a\":1,\"b\":[true,null],\"c\":{},\"d\":[]},2.5]");
}

void TestJsonWriter::layouts() {
    // The layout travels as an int because the column is int, and JsonLayout(layout) converts it
    // back.
    QFETCH(int, layout);
    QFETCH(QByteArray, expected);
    const JsonValue value = JsonValue::array({
        JsonValue::object({{"a", 1},
                           {"b", JsonValue::array({true, nullptr})},
                           {"c", JsonValue::object()},
                           {"d", JsonValue::array()}}),
        2.5,
    });
    QCOMPARE(write_json(value, JsonLayout(layout)), expected);
    // An empty top-level array is [] in all three layouts, with no newline even when Indented.
    QCOMPARE(write_json(JsonValue::array(), JsonLayout(layout)), QByteArray("[]"));
}

// Keys come out in first-insertion order. Inserting an existing key replaces its value in place,
// so zeta stays first with 3 and appears only once.
void TestJsonWriter::keeps_insertion_order() {
    JsonValue obj;
    obj.insert("zeta", 1);
    obj.insert("alpha", 2);
    obj.insert("zeta", 3); // replaces in place
    QCOMPARE(write_json(obj, JsonLayout::Compact), QByteArray("{\"zeta\":3,\"alpha\":2}"));
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, and it comes out unchanged, so
// from_qjson keeps integers as integers. The keys come out sorted because QJsonObject iterates in
// key order.
void TestJsonWriter::from_qjson_keeps_integers() {
    const QJsonDocument doc =
        QJsonDocument::fromJson("{\"i\": 42, \"big\": 9007199254740993, \"f\": 1.5, \"s\": \"x\"}");
    const QByteArray out = write_json(JsonValue::from_qjson(doc.object()), JsonLayout::Compact);
    QCOMPARE(out, QByteArray("{\"big\":9007199254740993,\"f\":1.5,\"i\":42,\"s\":\"x\"}"));
}

QTEST_APPLESS_MAIN(TestJsonWriter)
#include "test_json_writer.moc"
