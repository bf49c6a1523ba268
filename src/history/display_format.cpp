#include "history/display_format.h"

#include <QChar>
#include <QStringView>

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace quillora {

namespace {

constexpr char16_t ZERO_WIDTH_SPACE = u'\u200B';
constexpr int DEFAULT_CHUNK = 14;

// One decimal with a point, correctly rounded; an exact tie goes to the even
// digit as printf does (1280 bytes are '1.2 КБ'). QString::number would round it up.
QString one_decimal(double value) {
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 1);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

std::pair<char32_t, qsizetype> code_point_at(QStringView s, qsizetype i) {
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(c, s[i + 1]), 2};
    return {c.unicode(), 1};
}

bool is_word_code_point(char32_t c) {
    return c == U'_' || QChar::isLetter(c) || QChar::category(c) == QChar::Number_DecimalDigit;
}

bool is_digit_code_point(char32_t c) {
    return QChar::category(c) == QChar::Number_DecimalDigit;
}

// A run longer than `chunk` characters loses its old wrap points and is cut anew.
void append_wrapped_run(QString& out, QStringView run, int chunk) {
    qsizetype length = 0;
    for (qsizetype i = 0; i < run.size(); i += code_point_at(run, i).second)
        ++length;
    if (length <= chunk) {
        out += run;
        return;
    }
    qsizetype in_piece = 0;
    for (qsizetype i = 0; i < run.size();) {
        const qsizetype width = code_point_at(run, i).second;
        if (run[i] != QChar(ZERO_WIDTH_SPACE)) {
            if (in_piece == chunk) {
                out += QChar(ZERO_WIDTH_SPACE);
                in_piece = 0;
            }
            out += run.sliced(i, width);
            ++in_piece;
        }
        i += width;
    }
}

void append_escaped(QString& out, QStringView text) {
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case u'\'':
            out += u"&#x27;";
            break;
        case u'\n':
            out += u"<br>";
            break;
        default:
            out += c;
        }
    }
}

// Wrap points, then escapes. A piece no longer than one chunk cannot hold a run
// that needs wrap points, which spares most tokens the copy.
void append_rendered(QString& out, QStringView piece) {
    if (piece.size() <= DEFAULT_CHUNK)
        append_escaped(out, piece);
    else
        append_escaped(out, soft_wrap_long_tokens(piece.toString()));
}

enum class Token { Comment, String, Tag, Keyword, Number };

struct Palette {
    const char16_t* text;
    const char16_t* keyword;
    const char16_t* string;
    const char16_t* comment;
    const char16_t* number;
    const char16_t* tag;

    const char16_t* colour(Token token) const {
        switch (token) {
        case Token::Comment:
            return comment;
        case Token::String:
            return string;
        case Token::Tag:
            return tag;
        case Token::Keyword:
            return keyword;
        case Token::Number:
            return number;
        }
        return text;
    }
};

constexpr Palette DARK{u"#DCE7F5", u"#B77BFF", u"#72D98B", u"#8291A6", u"#63C7F5", u"#FF78D1"};
constexpr Palette LIGHT{u"#253047", u"#7A3EE0", u"#218A46", u"#7A8495", u"#087EAD", u"#C02B92"};

// Compared without regard to letter case.
constexpr QStringView KEYWORDS[] = {
    u"def",     u"class",     u"function", u"interface", u"enum",   u"namespace", u"public",
    u"private", u"protected", u"const",    u"let",       u"var",    u"import",    u"from",
    u"using",   u"return",    u"yield",    u"await",     u"async",  u"lambda",    u"if",
    u"else",    u"elif",      u"for",      u"while",     u"switch", u"case",      u"try",
    u"catch",   u"finally",   u"throw",    u"new",       u"true",   u"false",     u"null",
    u"None",    u"SELECT",    u"FROM",     u"WHERE",     u"INSERT", u"UPDATE",    u"DELETE",
    u"CREATE",  u"TABLE",
};

bool is_keyword(QStringView word) {
    for (const QStringView keyword : KEYWORDS) {
        if (word.compare(keyword, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Splits code into tokens, left to right and without overlap, trying at each
// position comment, string, tag, keyword and number in that order. Searches for a
// closing "*/", "-->", ">" or quote remember their answer, so that many openers
// that are never closed still cost one pass over the text.
class CodeScanner {
public:
    explicit CodeScanner(QStringView s) : m_s(s) {}

    // The token that starts at i and its end, if any.
    std::optional<std::pair<Token, qsizetype>> token_at(qsizetype i) {
        const QChar c = m_s[i];
        const qsizetype n = m_s.size();
        if (c == u'#' || (c == u'/' && i + 1 < n && m_s[i + 1] == u'/')) {
            const qsizetype line_end = m_s.indexOf(u'\n', i);
            return std::pair{Token::Comment, line_end < 0 ? n : line_end};
        }
        if (c == u'/' && i + 1 < n && m_s[i + 1] == u'*') {
            if (const qsizetype end = find_after(m_block_end, u"*/", i + 2); end >= 0)
                return std::pair{Token::Comment, end + 2};
        }
        if (c == u'<' && m_s.sliced(i).startsWith(u"<!--")) {
            if (const qsizetype end = find_after(m_markup_end, u"-->", i + 4); end >= 0)
                return std::pair{Token::Comment, end + 3};
        }
        if (c == u'\'' || c == u'"') {
            if (const qsizetype end = string_end(i); end >= 0)
                return std::pair{Token::String, end};
        }
        if (c == u'<') {
            qsizetype letter = i + 1;
            if (letter < n && m_s[letter] == u'/')
                ++letter;
            if (letter < n && is_latin_letter(m_s[letter])) {
                if (const qsizetype gt = find_after(m_tag_end, u">", letter + 1); gt >= 0)
                    return std::pair{Token::Tag, gt + 1};
            }
        }
        if (starts_word(i)) {
            const qsizetype end = word_end(i);
            if (is_keyword(m_s.sliced(i, end - i)))
                return std::pair{Token::Keyword, end};
            if (const qsizetype number = number_end(i); number >= 0)
                return std::pair{Token::Number, number};
        }
        return std::nullopt;
    }

    // Where scanning goes on after position i yields no token: past the whole
    // word if i starts one (no token starts inside a word), else past one character.
    qsizetype skip(qsizetype i) const {
        return starts_word(i) ? word_end(i) : i + code_point_at(m_s, i).second;
    }

private:
    struct Memo {
        qsizetype from = -1;  // the search started here...
        qsizetype found = -2; // ...and found this (-1: nowhere)
    };

    static bool is_latin_letter(QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
    }

    // The nearest `needle` at or after `from`, reusing the previous answer when it
    // still applies (searches only move forward).
    qsizetype find_after(Memo& memo, QStringView needle, qsizetype from) {
        if (memo.found == -1 && memo.from <= from)
            return -1;
        if (memo.found >= from && memo.from <= from)
            return memo.found;
        memo.from = from;
        memo.found = m_s.indexOf(needle, from);
        return memo.found;
    }

    // A quoted string: backslash escapes any character, the same quote closes it.
    // Once a string of one quote is found unclosed, every later one is too.
    qsizetype string_end(qsizetype open) {
        bool& unclosed = m_s[open] == u'\'' ? m_single_unclosed : m_double_unclosed;
        if (unclosed)
            return -1;
        const QChar quote = m_s[open];
        for (qsizetype i = open + 1; i < m_s.size(); ++i) {
            if (m_s[i] == u'\\') {
                if (i + 1 >= m_s.size())
                    break;
                ++i;
            } else if (m_s[i] == quote) {
                return i + 1;
            }
        }
        unclosed = true;
        return -1;
    }

    bool starts_word(qsizetype i) const {
        if (!is_word_code_point(code_point_at(m_s, i).first))
            return false;
        if (i == 0)
            return true;
        const QChar before = m_s[i - 1];
        char32_t previous = before.unicode();
        if (before.isLowSurrogate() && i >= 2 && m_s[i - 2].isHighSurrogate())
            previous = QChar::surrogateToUcs4(m_s[i - 2], before);
        return !is_word_code_point(previous);
    }

    qsizetype word_end(qsizetype i) const {
        while (i < m_s.size()) {
            const auto [c, width] = code_point_at(m_s, i);
            if (!is_word_code_point(c))
                break;
            i += width;
        }
        return i;
    }

    qsizetype digits_end(qsizetype i) const {
        while (i < m_s.size()) {
            const auto [c, width] = code_point_at(m_s, i);
            if (!is_digit_code_point(c))
                break;
            i += width;
        }
        return i;
    }

    // A whole word of digits, optionally with "." and more digits ("3.14"); "1.5x"
    // yields "1", since "1.5" would not end a word.
    qsizetype number_end(qsizetype i) const {
        const qsizetype integer_end = digits_end(i);
        if (integer_end == i)
            return -1;
        const auto word_ends_at = [this](qsizetype at) {
            return at == m_s.size() || !is_word_code_point(code_point_at(m_s, at).first);
        };
        if (integer_end < m_s.size() && m_s[integer_end] == u'.') {
            const qsizetype fraction_end = digits_end(integer_end + 1);
            if (fraction_end > integer_end + 1 && word_ends_at(fraction_end))
                return fraction_end;
        }
        return word_ends_at(integer_end) ? integer_end : -1;
    }

    QStringView m_s;
    Memo m_block_end;
    Memo m_markup_end;
    Memo m_tag_end;
    bool m_single_unclosed = false;
    bool m_double_unclosed = false;
};

} // namespace

QString format_bytes(std::optional<double> bytes) {
    static constexpr std::array<const char16_t*, 4> UNITS = {u"Б", u"КБ", u"МБ", u"ГБ"};
    double value = bytes.value_or(0.0);
    if (std::isnan(value))
        value = 0.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < UNITS.size()) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0)
        return QStringLiteral("%1 Б").arg(static_cast<qint64>(std::trunc(value)));
    return one_decimal(value) + u' ' + QString::fromUtf16(UNITS[unit]);
}

QString format_mb(double bytes) {
    return one_decimal(bytes / 1048576.0) + QStringLiteral(" МБ");
}

QDateTime local_date_time(double seconds_since_epoch) {
    const double ms = std::round(seconds_since_epoch * 1000.0);
    // 2^63 ms: beyond it the conversion to a count of milliseconds has no value.
    constexpr double limit = 9223372036854775808.0;
    const bool representable = std::isfinite(ms) && ms > -limit && ms < limit;
    return QDateTime::fromMSecsSinceEpoch(representable ? static_cast<qint64>(ms) : 0);
}

QString format_card_time(double seconds_since_epoch, const QDateTime& now) {
    static constexpr std::array<const char16_t*, 12> MONTHS = {u"янв", u"фев", u"мар", u"апр",
                                                               u"мая", u"июн", u"июл", u"авг",
                                                               u"сен", u"окт", u"ноя", u"дек"};
    const QDateTime when = local_date_time(seconds_since_epoch);
    const QDate day = when.date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return when.toString(QStringLiteral("HH:mm"));
    if (day == today.addDays(-1))
        return QStringLiteral("Вчера");
    return QStringLiteral("%1 %2").arg(day.day()).arg(QString::fromUtf16(MONTHS[day.month() - 1]));
}

QString image_display_name(double created_seconds_since_epoch, const QString& extension) {
    QString ext = extension.toLower();
    if (!ext.startsWith(u'.'))
        ext.prepend(u'.');
    static const QStringList IMAGE_EXTENSIONS = {QStringLiteral(".bmp"),  QStringLiteral(".gif"),
                                                 QStringLiteral(".jpg"),  QStringLiteral(".png"),
                                                 QStringLiteral(".jpeg"), QStringLiteral(".webp")};
    if (!IMAGE_EXTENSIONS.contains(ext))
        ext = QStringLiteral(".png");
    const QString stamp = local_date_time(created_seconds_since_epoch)
                              .toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    return QStringLiteral("Изображение_") + stamp + ext;
}

QString soft_wrap_long_tokens(const QString& text, int chunk) {
    if (chunk < 1)
        return text;
    const QStringView s(text);
    QString out;
    out.reserve(text.size() + text.size() / chunk + 1);
    qsizetype i = 0;
    while (i < s.size()) {
        const bool space = s[i].isSpace();
        qsizetype end = i;
        while (end < s.size() && s[end].isSpace() == space)
            ++end;
        if (space)
            out += s.sliced(i, end - i);
        else
            append_wrapped_run(out, s.sliced(i, end - i), chunk);
        i = end;
    }
    return out;
}

QString highlighted_code_html(const QString& code, Theme theme) {
    const Palette& palette = theme == Theme::Dark ? DARK : LIGHT;
    const QStringView s(code);
    QString html = QStringLiteral("<div style=\"color:%1; font-family:Consolas, monospace; "
                                  "font-size:11px; white-space:pre-wrap;\">")
                       .arg(QString::fromUtf16(palette.text));
    // Room for a span around every few characters, so that the text is not copied
    // over and over while it grows.
    html.reserve(html.size() + code.size() * 8 + 16);
    CodeScanner scanner(s);
    qsizetype plain_start = 0;
    qsizetype i = 0;
    while (i < s.size()) {
        const auto token = scanner.token_at(i);
        if (!token) {
            i = scanner.skip(i);
            continue;
        }
        append_rendered(html, s.sliced(plain_start, i - plain_start));
        const auto [kind, end] = *token;
        html += u"<span style=\"color:";
        html += QStringView(palette.colour(kind));
        html += u"\">";
        append_rendered(html, s.sliced(i, end - i));
        html += u"</span>";
        i = end;
        plain_start = end;
    }
    append_rendered(html, s.sliced(plain_start));
    html += u"</div>";
    html.squeeze();
    return html;
}

} // namespace quillora
