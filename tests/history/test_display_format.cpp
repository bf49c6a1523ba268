/*
 * Table-driven checks of the history display helpers: byte and mebibyte sizes, card times relative
 * to a fixed now, image file names, soft wrapping of long runs and HTML highlighting of code. Each
 * *_data slot fills rows that its matching slot fetches and compares against one call of the
 * helper. Two slots instead feed thousands of seeded random inputs and check properties that must
 * hold for any text: wrapping a wrapped text changes nothing, and stripping the highlighter's
 * markup, wrap marks and escapes gives the code back. The anonymous-namespace helpers build
 * expected HTML fragments and local timestamps so the rows stay short.
 */
#include "history/display_format.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <limits>
#include <optional>

using namespace quillora;

// Registers std::optional<double> with Qt's meta-type system so it can be a QTest data column; the
// bytes rows need a missing size that is distinct from zero.
Q_DECLARE_METATYPE(std::optional<double>)

class TestDisplayFormat : public QObject {
    Q_OBJECT

private slots:
    void bytes_data();
    void bytes();

    void mebibytes_data();
    void mebibytes();

    void card_time_data();
    void card_time();

    void times_beyond_any_calendar_read_as_the_epoch_data();
    void times_beyond_any_calendar_read_as_the_epoch();
    void image_name_data();
    void image_name();

    void soft_wrap_data();
    void soft_wrap();
    void soft_wrap_is_idempotent();

    void highlighting_data();
    void highlighting();
    void highlighting_keeps_the_text();
};

namespace {

// Literals holding Cyrillic text are UTF-8 in the source; converting explicitly keeps the expected
// strings independent of the local 8-bit codec.
QString u8(const char* text) {
    return QString::fromUtf8(text);
}

// The zero-width space used as a wrap point. The random tests strip it to compare texts without
// wrap points.
const QString ZWSP = QStringLiteral("\u200B");

// A fixed "now" in local time: Wednesday 15 May 2024, 12:00.
QDateTime now() {
    return QDateTime(QDate(2024, 5, 15), QTime(12, 0));
}

// Turns a local wall-clock time into fractional seconds since the epoch, the form the helpers
// take. Going through QDateTime in local time lets the expected clock text match whatever time
// zone the test runs in.
double local_seconds(QDate date, QTime time) {
    return static_cast<double>(QDateTime(date, time).toMSecsSinceEpoch()) / 1000.0;
}

// Expected outer wrapper of highlighted code: the theme's base colour plus a fixed font and
// pre-wrap style. Rows compare whole strings, so this style text must match the highlighter's
// output character for character.
QString div(const char* colour, const QString& body) {
    return QStringLiteral("<div style=\"color:%1; font-family:Consolas, monospace; font-size:11px; "
                          "white-space:pre-wrap;\">%2</div>")
        .arg(QString::fromLatin1(colour), body);
}

// Expected wrapper of one coloured token.
QString span(const char* colour, const QString& body) {
    return QStringLiteral("<span style=\"color:%1\">%2</span>")
        .arg(QString::fromLatin1(colour), body);
}

} // namespace

// Rows for format_bytes. The unit changes at 1024: 1023 is the largest count shown in bytes and
// 1024 becomes 1.0 КБ.
void TestDisplayFormat::bytes_data() {
    QTest::addColumn<std::optional<double>>("bytes");
    QTest::addColumn<QString>("text");
    auto add = [](const char* name, std::optional<double> bytes, const char* text) {
        QTest::newRow(name) << bytes << u8(text);
    };
    // An absent size reads the same as zero.
    add("missing", std::nullopt, "0 Б");
    add("zero", 0.0, "0 Б");
    add("bytes", 512.0, "512 Б");
    // Fractions of a byte are cut, not rounded: 1023.9 shows as 1023.
    add("fraction cut off", 1023.9, "1023 Б");
    add("largest byte count", 1023.0, "1023 Б");
    add("one kibibyte", 1024.0, "1.0 КБ");
    add("one and a half", 1536.0, "1.5 КБ");
    // 1280 / 1024 = 1.25, an exact tie that comes out as 1.2.
    add("a tie rounds to even", 1280.0, "1.2 КБ");
    // 1048575 / 1024 = 1023.999, which rounds to 1024.0 and stays in КБ instead of moving on to
    // МБ.
    add("rounds up to 1024 in the same unit", 1048575.0, "1024.0 КБ");
    add("one mebibyte", 1048576.0, "1.0 МБ");
    add("twelve mebibytes", 12.0 * 1048576.0, "12.0 МБ");
    add("gibibytes", 3.2 * 1073741824.0, "3.2 ГБ");
    // ГБ is the largest unit: 5 × 2^40 bytes gives 5 × 1024 = 5120.0 ГБ.
    add("largest unit", 5.0 * 1099511627776.0, "5120.0 ГБ");
}

void TestDisplayFormat::bytes() {
    QFETCH(std::optional<double>, bytes);
    QFETCH(QString, text);
    QCOMPARE(format_bytes(bytes), text);
}

// format_mb always answers in МБ with one decimal, even below one unit (500 bytes gives 0.0) or
// above 1024 (3 × 2^30 bytes gives 3072.0).
void TestDisplayFormat::mebibytes_data() {
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("one and a half") << 1572864.0 << u8("1.5 МБ");
    QTest::newRow("zero") << 0.0 << u8("0.0 МБ");
    QTest::newRow("small") << 500.0 << u8("0.0 МБ");
    QTest::newRow("no larger unit") << 3.0 * 1073741824.0 << u8("3072.0 МБ");
}

void TestDisplayFormat::mebibytes() {
    QFETCH(double, bytes);
    QFETCH(QString, text);
    QCOMPARE(format_mb(bytes), text);
}

// Rows for format_card_time against now(), 15 May 2024 at noon. Any time on today's date shows
// HH:MM, any time on the previous date shows Вчера, and every other date, earlier or later, shows
// day and short month with no year.
void TestDisplayFormat::card_time_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    auto add = [](const char* name, QDate date, QTime time, const char* text) {
        QTest::newRow(name) << local_seconds(date, time) << u8(text);
    };
    add("early today", QDate(2024, 5, 15), QTime(0, 30), "00:30");
    add("morning, zero-padded", QDate(2024, 5, 15), QTime(9, 5), "09:05");
    add("late today", QDate(2024, 5, 15), QTime(23, 59, 59), "23:59");
    add("late yesterday", QDate(2024, 5, 14), QTime(23, 59), "Вчера");
    add("early yesterday", QDate(2024, 5, 14), QTime(0, 0), "Вчера");
    add("two days ago", QDate(2024, 5, 13), QTime(12, 0), "13 мая");
    add("tomorrow", QDate(2024, 5, 16), QTime(8, 0), "16 мая");
    add("earlier year, no year shown", QDate(2021, 3, 1), QTime(10, 0), "1 мар");
    // One row per month on the 28th, a day every month has, to check all twelve month
    // abbreviations in order.
    const char* months[] = {"янв", "фев", "мар", "апр", "мая", "июн",
                            "июл", "авг", "сен", "окт", "ноя", "дек"};
    for (int month = 1; month <= 12; ++month) {
        const QByteArray name = "month " + QByteArray::number(month);
        QTest::newRow(name.constData()) << local_seconds(QDate(2023, month, 28), QTime(12, 0))
                                        << QStringLiteral("28 ") + u8(months[month - 1]);
    }
    // A fraction of a second is cut: 07:08:00.75 still shows 07:08.
    QTest::newRow("fraction of a second")
        << local_seconds(QDate(2024, 5, 15), QTime(7, 8)) + 0.75 << u8("07:08");
}

void TestDisplayFormat::card_time() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(format_card_time(seconds, now()), text);
}

// Times that map to no calendar date. 9.3e15 seconds is 9.3e18 milliseconds, just above 2^63 ≈
// 9.22e18, so it overflows a signed 64-bit millisecond count.
void TestDisplayFormat::times_beyond_any_calendar_read_as_the_epoch_data() {
    QTest::addColumn<double>("seconds");
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("1e300") << 1e300;
    QTest::newRow("-1e300") << -1e300;
    QTest::newRow("milliseconds just past 2^63") << 9.3e15;
}

// history.json may hold any number as a time.
void TestDisplayFormat::times_beyond_any_calendar_read_as_the_epoch() {
    QFETCH(double, seconds);
    // Each helper that takes a time must treat such a value as 0, so the card text and image name
    // equal those of the epoch.
    QCOMPARE(local_date_time(seconds), QDateTime::fromMSecsSinceEpoch(0));
    QCOMPARE(format_card_time(seconds, now()), format_card_time(0, now()));
    QCOMPARE(image_display_name(seconds), image_display_name(0));
}

// Rows for image_display_name. The extension matches without regard to case or a leading dot, jpeg
// keeps its own spelling, and anything else (unknown, empty or ending in a dot) falls back to
// .png.
void TestDisplayFormat::image_name_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("name");
    auto add = [](const char* row, const char* extension, const char* name) {
        QTest::newRow(row) << u8(extension) << u8(name);
    };
    add("png", ".png", "Изображение_2024-05-01_14-03-09.png");
    add("upper case, no dot", "JPG", "Изображение_2024-05-01_14-03-09.jpg");
    add("jpeg", ".JPEG", "Изображение_2024-05-01_14-03-09.jpeg");
    add("webp", "webp", "Изображение_2024-05-01_14-03-09.webp");
    add("gif", ".gif", "Изображение_2024-05-01_14-03-09.gif");
    add("bmp", "bmp", "Изображение_2024-05-01_14-03-09.bmp");
    add("not an image", ".img", "Изображение_2024-05-01_14-03-09.png");
    add("empty", "", "Изображение_2024-05-01_14-03-09.png");
    add("trailing dot", "png.", "Изображение_2024-05-01_14-03-09.png");
}

void TestDisplayFormat::image_name() {
    QFETCH(QString, extension);
    QFETCH(QString, name);
    // 14:03:09 local time on 1 May 2024, whose digits appear in every expected name.
    const double created = local_seconds(QDate(2024, 5, 1), QTime(14, 3, 9));
    QCOMPARE(image_display_name(created, extension), name);
    // Fractions of a second are cut, so a time 0.999 s later gives the same name.
    QCOMPARE(image_display_name(created + 0.999, extension), name);
    // Called without an extension the name must end in .png, the same as the .png row.
    if (extension == u".png")
        QCOMPARE(image_display_name(created), name);
}

// Rows for soft_wrap_long_tokens: a run of non-space characters longer than chunk gets a wrap mark
// after every chunk characters, and whitespace ends a run. 30 letters at chunk 14 give 14, mark,
// 14, mark, 2.
void TestDisplayFormat::soft_wrap_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QString>("wrapped");
    const QString a14(14, u'a');
    QTest::newRow("short words") << u8("короткие слова") << 14 << u8("короткие слова");
    QTest::newRow("30 letters") << QString(30, u'ж') << 14
                                << QString(14, u'ж') + ZWSP + QString(14, u'ж') + ZWSP +
                                       QString(2, u'ж');
    QTest::newRow("exactly the chunk") << a14 << 14 << a14;
    QTest::newRow("one over") << a14 + u'b' << 14 << a14 + ZWSP + u'b';
    QTest::newRow("white space kept")
        << u8("a \n\t ") + a14 + u8("bc  x") << 14 << u8("a \n\t ") + a14 + ZWSP + u8("bc  x");
    // abc, a mark, then 16 letters make one 19-letter run: the old mark is dropped and the run is
    // recut after 14.
    QTest::newRow("old wrap points recut") << u8("abc") + ZWSP + u8("defghijklmnopqrs") << 14
                                           << u8("abcdefghijklmn") + ZWSP + u8("opqrs");
    // A run of three letters is short enough that its existing mark stays.
    QTest::newRow("wrap point in a short run stays")
        << u8("ab") + ZWSP + u8("c") << 14 << u8("ab") + ZWSP + u8("c");
    // Fourteen letters followed by a mark: the mark goes, since the 14 letters need no cut.
    QTest::newRow("run shortened by its wrap point") << a14 + ZWSP << 14 << a14;
    QTest::newRow("other chunk") << u8("abcdefghijk") << 5
                                 << u8("abcde") + ZWSP + u8("fghij") + ZWSP + u8("k");
    const QString emoji = QString::fromUcs4(U"\U0001F600", 1);
    // The emoji is two UTF-16 units, yet 15 of them are cut after the 14th emoji, never inside a
    // surrogate pair.
    QTest::newRow("characters, not UTF-16 units")
        << emoji.repeated(15) << 14 << emoji.repeated(14) + ZWSP + emoji;
    QTest::newRow("empty") << QString() << 14 << QString();
    // A chunk below 1 leaves the text as it is.
    QTest::newRow("chunk below 1") << u8("abc") << 0 << u8("abc");
}

void TestDisplayFormat::soft_wrap() {
    QFETCH(QString, text);
    QFETCH(int, chunk);
    QFETCH(QString, wrapped);
    QCOMPARE(soft_wrap_long_tokens(text, chunk), wrapped);
}

// Fixed seed 7 makes the 2000 random texts the same on every run. Chunks range from 1 to 16.
void TestDisplayFormat::soft_wrap_is_idempotent() {
    QRandomGenerator random(7);
    const QString alphabet = u8("ab жё-.") + ZWSP + u8("\n\t");
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const int length = random.bounded(60);
        for (int i = 0; i < length; ++i)
            text += alphabet[random.bounded(int(alphabet.size()))];
        const int chunk = 1 + random.bounded(16);
        const QString once = soft_wrap_long_tokens(text, chunk);
        // Wrapping an already wrapped text must change nothing.
        QCOMPARE(soft_wrap_long_tokens(once, chunk), once);
        QString without_marks = text;
        QString once_without_marks = once;
        // Wrapping may only add or drop wrap marks, never change other characters.
        QCOMPARE(once_without_marks.remove(ZWSP), without_marks.remove(ZWSP));
    }
}

// Rows compare complete HTML. The text is escaped, newlines become <br>, and numbers, keywords
// (whole words in any case), comments, quoted strings and tags get coloured spans. A number counts
// only when it is not glued to letters: in 1.5x only the leading 1 is coloured.
void TestDisplayFormat::highlighting_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("html");
    auto dark = [](const char* name, const char* code, const QString& body) {
        QTest::newRow(name) << u8(code) << u8("dark") << div("#DCE7F5", body);
    };
    dark("number", "x = 1", u8("x = ") + span("#63C7F5", u8("1")));
    dark("decimal", "pi = 3.14;", u8("pi = ") + span("#63C7F5", u8("3.14")) + u8(";"));
    dark("number glued to letters", "1.5x x1 2",
         span("#63C7F5", u8("1")) + u8(".5x x1 ") + span("#63C7F5", u8("2")));
    dark("keyword", "def f():", span("#B77BFF", u8("def")) + u8(" f():"));
    dark("keywords in any case", "SELECT a From t WHERE none",
         span("#B77BFF", u8("SELECT")) + u8(" a ") + span("#B77BFF", u8("From")) + u8(" t ") +
             span("#B77BFF", u8("WHERE")) + u8(" ") + span("#B77BFF", u8("none")));
    dark("keyword inside a word", "iffy classes", u8("iffy classes"));
    dark("hash comment", "#include <x>\nint a;",
         span("#8291A6", u8("#include &lt;x&gt;")) + u8("<br>int a;"));
    dark("hash mid-line", "a { } #id .x", u8("a { } ") + span("#8291A6", u8("#id .x")));
    dark("line comment keeps its keyword", "x // if y\nz",
         u8("x ") + span("#8291A6", u8("// if y")) + u8("<br>z"));
    dark("block comment across lines", "/* a\nb */c",
         span("#8291A6", u8("/* a<br>b */")) + u8("c"));
    dark("unclosed block comment", "/* if", u8("/* ") + span("#B77BFF", u8("if")));
    dark("markup comment", "<!-- x -->y", span("#8291A6", u8("&lt;!-- x --&gt;")) + u8("y"));
    dark("string keeps its keyword", "s = 'if' + \"new\"",
         u8("s = ") + span("#72D98B", u8("&#x27;if&#x27;")) + u8(" + ") +
             span("#72D98B", u8("&quot;new&quot;")));
    dark("escaped quote", R"(x = 'a\'b' c)",
         u8("x = ") + span("#72D98B", u8(R"(&#x27;a\&#x27;b&#x27;)")) + u8(" c"));
    dark("string across lines", "\"a\nb\"", span("#72D98B", u8("&quot;a<br>b&quot;")));
    // A lone apostrophe starts no string; the rest stays plain and 5 is still a number.
    dark("unclosed quote", "it's 5", u8("it&#x27;s ") + span("#63C7F5", u8("5")));
    dark("tag", "<b>bold</b>",
         span("#FF78D1", u8("&lt;b&gt;")) + u8("bold") + span("#FF78D1", u8("&lt;/b&gt;")));
    dark("not a tag", "a < b > c", u8("a &lt; b &gt; c"));
    dark("ampersand", "a && b", u8("a &amp;&amp; b"));
    // Long tokens are soft-wrapped inside the HTML too, here after 14 characters.
    dark("long token wrapped", "abcdefghijklmnopqrst = 1",
         u8("abcdefghijklmn") + ZWSP + u8("opqrst = ") + span("#63C7F5", u8("1")));
    QTest::newRow("light theme") << u8("return 'x' // c") << u8("light")
                                 << div("#253047", span("#7A3EE0", u8("return")) + u8(" ") +
                                                       span("#218A46", u8("&#x27;x&#x27;")) +
                                                       u8(" ") + span("#7A8495", u8("// c")));
    // A glass theme gets the same colours as light.
    QTest::newRow("light colours for other themes")
        << u8("<p> 7") << u8("glass")
        << div("#253047", span("#C02B92", u8("&lt;p&gt;")) + u8(" ") + span("#087EAD", u8("7")));
    QTest::newRow("empty") << QString() << u8("dark") << div("#DCE7F5", QString());
}

void TestDisplayFormat::highlighting() {
    QFETCH(QString, code);
    QFETCH(QString, theme);
    QFETCH(QString, html);
    // Dereferences parse_theme's result directly, so every row must use a theme name it accepts.
    QCOMPARE(highlighted_code_html(code, *parse_theme(theme)), html);
}

// Whatever the code, the rendering shows exactly its characters: removing the
// markup, the wrap points and the escapes gives the code back.
void TestDisplayFormat::highlighting_keeps_the_text() {
    // Fragments that open and close each kind of token the highlighter knows, plus a 16-letter run
    // that forces wrapping and a stray wrap mark.
    const QStringList pieces = {
        u8("if"), u8("x"), u8("42"),   u8("3.5"),  u8("'"),   u8("\""), u8("\\"),
        u8("<"),  u8(">"), u8("</b>"), u8("<!--"), u8("-->"), u8("/*"), u8("*/"),
        u8("//"), u8("#"), u8("&"),    u8("\n"),   u8(" "),   u8("ж"),  u8("abcdefghijklmnop"),
        ZWSP};
    const QRegularExpression markup(QStringLiteral("<div[^>]*>|</div>|<span[^>]*>|</span>"));
    QRandomGenerator random(11);
    for (int round = 0; round < 3000; ++round) {
        QString code;
        const int count = random.bounded(20);
        for (int i = 0; i < count; ++i)
            code += pieces[random.bounded(int(pieces.size()))];
        QString shown = highlighted_code_html(code, Theme::Dark);
        // Undoes the rendering: drops the tags and wrap marks and turns <br> back into newlines.
        shown.remove(markup).remove(ZWSP).replace(QStringLiteral("<br>"), QStringLiteral("\n"));
        // &amp; is decoded last. A literal &lt; in the code is rendered as &amp;lt;, and decoding
        // &amp; first would turn it into &lt; and then into <.
        shown.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&#x27;"), QStringLiteral("'"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        QString expected = code;
        // Wrap marks already in the code are not expected back, because every mark in the output
        // was stripped.
        QCOMPARE(shown, expected.remove(ZWSP));
    }
}

QTEST_GUILESS_MAIN(TestDisplayFormat)
#include "test_display_format.moc"
