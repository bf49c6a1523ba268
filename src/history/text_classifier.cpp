#include "history/text_classifier.h"

#include <QChar>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringView>

#include <array>
#include <utility>

namespace quillora {

namespace {

using text_classifier::CodeTest;
using text_classifier::Language;

// Every subject is valid UTF-16 (see valid_utf16), so PCRE's own check, which
// would otherwise rescan the whole text for every one of the ~40 patterns, is skipped.
constexpr auto MATCH_OPTIONS = QRegularExpression::DontCheckSubjectStringMatchOption;
constexpr auto NORMAL = QRegularExpression::NormalMatch;

// A word character is a letter or decimal digit of any script, or "_". PCRE's own
// \w under UCP also takes other numerics (superscripts, fractions, Roman numerals)
// and, from PCRE2 10.43, combining marks; spelling the class out keeps the
// behaviour identical whichever PCRE2 the Qt build carries.
constexpr char16_t WORD_CLASS_BODY[] = u"\\p{L}\\p{Nd}_";

// At a line start: at the start of the text, or after a line feed, with optional
// white space (line breaks included) before what follows. Written so that each
// run of white space is entered only from its first character: a plain
// "(?:^|\n)\s*" would re-scan a run of n blank lines n times.
constexpr char16_t LINE_START[] = u"(?:^\\s*|(?<=\\S)[^\\S\\n]*\\n\\s*)";

bool is_word_code_point(char32_t c)
{
    return c == U'_' || QChar::isLetter(c) || QChar::category(c) == QChar::Number_DecimalDigit;
}

bool is_latin_letter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// The code point that starts at index i, and how many UTF-16 units it takes.
std::pair<char32_t, qsizetype> code_point_at(QStringView s, qsizetype i)
{
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(c, s[i + 1]), 2};
    return {c.unicode(), 1};
}

// The code point that ends just before index i, and how many UTF-16 units it takes.
std::pair<char32_t, qsizetype> code_point_before(QStringView s, qsizetype i)
{
    const QChar c = s[i - 1];
    if (c.isLowSurrogate() && i >= 2 && s[i - 2].isHighSurrogate())
        return {QChar::surrogateToUcs4(s[i - 2], c), 2};
    return {c.unicode(), 1};
}

qsizetype code_point_count(QStringView s)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < s.size(); i += code_point_at(s, i).second)
        ++count;
    return count;
}

// A lone surrogate (possible in clipboard text) becomes U+FFFD, so that the
// patterns can run without PCRE's per-match UTF check.
QString valid_utf16(const QString& text)
{
    if (QStringView(text).isValidUtf16())
        return text;
    QString repaired = text;
    for (qsizetype i = 0; i < repaired.size(); ++i) {
        const QChar c = repaired[i];
        if (c.isHighSurrogate() && i + 1 < repaired.size() && repaired[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            repaired[i] = QChar(QChar::ReplacementCharacter);
    }
    return repaired;
}

// Turns the pattern notation used below into PCRE syntax: "%LS%" is LINE_START,
// "\w" the word class (inside or outside brackets), "\W" its complement.
QString expand_pattern(const char16_t* source)
{
    const QString text =
        QString::fromUtf16(source).replace(QStringLiteral("%LS%"), QString::fromUtf16(LINE_START));
    const QString word_class = QString::fromUtf16(WORD_CLASS_BODY);
    QString out;
    out.reserve(text.size() * 2);
    bool in_class = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\' && i + 1 < text.size()) {
            const QChar next = text[++i];
            if (next == u'w') {
                out += in_class ? word_class : QStringLiteral("[%1]").arg(word_class);
            } else if (next == u'W' && !in_class) {
                out += QStringLiteral("[^%1]").arg(word_class);
            } else {
                out += c;
                out += next;
            }
            continue;
        }
        if (c == u'[' && !in_class)
            in_class = true;
        else if (c == u']' && in_class)
            in_class = false;
        out += c;
    }
    return out;
}

enum class Case { Matters, Insensitive };

QRegularExpression compile(const char16_t* source, Case mode)
{
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (mode == Case::Insensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression rx(expand_pattern(source), options);
    rx.optimize();
    return rx;
}

struct Patterns {
    // --- code test ---

    // Script header: one of the interpreter names as a whole word in the "#!" line
    // ("python3" is not "python").
    QRegularExpression script_interpreter =
        compile(uR"((?<!\w)(?:python|bash|sh|node|ruby|perl)(?!\w))", Case::Insensitive);

    // Markup document: "<!doctype html" or "<html", the "html" ending a word.
    QRegularExpression markup_document =
        compile(uR"(<!doctype\s+html(?!\w)|<html(?!\w))", Case::Insensitive);

    // Markup element, closing half: "</name>" with optional white space before ">".
    // The opening half and the pairing of names are done by markup_element().
    QRegularExpression closing_tag = compile(uR"(</([A-Za-z][\w:-]*+)\s*+>)", Case::Matters);

    // Style sheet, body half: from just after a "{", without crossing another brace,
    // a property word (also the end of a longer name such as background-color),
    // optional white space, ":" and a character of a value. The selector before
    // the "{" is checked by selector_ends_at().
    QRegularExpression style_declaration =
        compile(uR"([^{}]*?(?:color|display|position|margin|padding|font|background|border)"
                uR"(|width|height|grid|flex|animation|transform)\s*+:[^{};])",
                Case::Insensitive);

    // Query "SELECT ... FROM table". Only the first "SELECT" can matter (any later
    // one finds a subset of the same FROMs), so it is pinned by an atomic group
    // and the search for FROM runs once.
    QRegularExpression select_query =
        compile(uR"(^(?>[\s\S]*?(?<!\w)select\s)[\s\S]+?\sfrom\s++\w)", Case::Insensitive);

    // The other queries: INSERT INTO t, CREATE TABLE t, UPDATE t SET c, DELETE FROM t.
    QRegularExpression other_query =
        compile(uR"((?<!\w)(?:insert\s+into\s+\w|create\s+table\s+\w)"
                uR"(|update\s+\w+\s+set\s+\w|delete\s+from\s+\w))",
                Case::Insensitive);

    // Language signatures, one pattern per language holding its alternatives;
    // Go is two patterns because its func line must come after its package line.
    std::array<QRegularExpression, text_classifier::LANGUAGE_COUNT> language = {
        // php: "<?php" ending a word.
        compile(uR"(<\?php(?!\w))", Case::Insensitive),

        // cpp: an #include line; std::cout, std::cin, std::vector, std::string;
        // cout or cin followed by << or >>.
        compile(uR"(%LS%#\s*include\s*[<"])"
                uR"(|(?<!\w)std::(?:cout|cin|vector|string)(?!\w))"
                uR"(|(?<!\w)(?:cout|cin)\s*(?:<<|>>))",
                Case::Insensitive),

        // java: "public [static] [final] class Name"; System.out.println( and its
        // kin; a "package java..." or "import java...;" line.
        compile(uR"((?<!\w)public\s+(?:static\s+)?(?:final\s+)?class\s+\w)"
                uR"(|(?<!\w)System\.(?:out|err)\.print(?:ln)?\s*\()"
                uR"(|%LS%(?:package|import)\s+java[.\w*]*\s*;)",
                Case::Insensitive),

        // csharp: a "using System...;" line; "namespace A.B {"; Console.WriteLine(.
        compile(uR"(%LS%using\s+System(?:\.\w+)*\s*;)"
                uR"(|(?<!\w)namespace\s+[A-Za-z_]\w*(?:\.\w+)*\s*\{)"
                uR"(|(?<!\w)Console\.WriteLine\s*\()",
                Case::Insensitive),

        // javascript: "function name(...) {"; "const name = [async] (...) =>";
        // an import or export line with "from" and a quote. The last alternative
        // is "import\s+[^\n]+\s+from" rewritten so that no run of spaces is
        // matched in two ways: either a non-space stretch of the line ends in
        // white space before "from", or the gap is all white space with a space
        // or tab strictly inside it.
        compile(uR"((?<!\w)function\s+[A-Za-z_$]\w*\s*\([^)]*\)\s*+\{)"
                uR"(|(?<!\w)(?:const|let|var)\s+[A-Za-z_$]\w*\s*=\s*(?:async\s*)?\([^)]*\)\s*+=>)"
                uR"(|%LS%(?:import|export)(?:\s++[^\n]*\S\s++|\s\n*[^\S\n]\s++)from\s++['"])",
                Case::Insensitive),

        // typescript: "interface Name {"; "type Name =" or "enum Name {"; a typed
        // "const name: string" (also number, boolean, unknown or "Type[]").
        compile(uR"((?<!\w)interface\s+\w+\s*\{)"
                uR"(|(?<!\w)(?:type|enum)\s+\w+\s*[={])"
                uR"(|(?<!\w)(?:const|let)\s+\w+\s*:\s*(?:string|number|boolean|unknown|\w+\[\]))",
                Case::Insensitive),

        // python: a "[async] def name(...) [-> type]:" line; a "class Name[(...)]:"
        // line; the if __name__ == "__main__" guard. "\s*(?:->\s*[^:]+)?\s*:"
        // is written "\s*+(?:->[^:]++)?:", which accepts the same texts.
        compile(uR"(%LS%(?:async\s+)?def\s+[A-Za-z_]\w*\s*\([^\n]*\)\s*+(?:->[^:]++)?:)"
                uR"(|%LS%class\s+[A-Za-z_]\w*(?:\([^\n]*\))?\s*:)"
                uR"(|(?<!\w)if\s+__name__\s*==\s*['"]__main__['"])",
                Case::Insensitive),

        // kotlin: a "[suspend] fun name(...) [: Type] = or {" line; "data class" or
        // "sealed class" and a name.
        compile(uR"(%LS%(?:suspend\s+)?fun\s+\w+\s*\([^)]*\)\s*+(?::\s*+[\w<>?]++\s*+)?[={])"
                uR"(|(?<!\w)(?:data|sealed)\s+class\s+\w)",
                Case::Insensitive),

        // swift: a "func name(...) [-> Type] {" line; "import SwiftUI", "UIKit" or
        // "Foundation".
        compile(uR"(%LS%func\s+\w+\s*\([^)]*\)\s*+(?:->\s*+[\w<>?]++\s*+)?\{)"
                uR"(|%LS%import\s+(?:SwiftUI|UIKit|Foundation)(?!\w))",
                Case::Insensitive),

        // go: "package name" alone on its line; see go_func for the rest.
        compile(uR"(%LS%package\s+\w+(?=[^\S\n]*+(?:\n|\z)))", Case::Insensitive),

        // rust: a "[pub] fn name(...) [-> Type] {" line; println!(, format!( or vec!(.
        compile(uR"(%LS%(?:pub\s+)?fn\s+\w+\s*\([^)]*\)\s*+(?:->[^{]*+)?\{)"
                uR"(|(?<!\w)(?:println|format|vec)!\s*\()",
                Case::Insensitive),

        // powershell: a line starting "function Name-With-Dashes {", "param(", or
        // "$name = Get-Something" (also Set, New, Remove, Start, Stop).
        compile(uR"(%LS%(?:function\s+[\w-]+\s*\{|param\s*\()"
                uR"(|\$[A-Za-z_]\w*\s*=\s*(?:Get|Set|New|Remove|Start|Stop)-[A-Za-z]))",
                Case::Insensitive),

        // shell: a line starting "for x in ...; do", "if [ ... ]; then" or
        // "function name() {". The "for" loop is "in\s+[^\n;]+;?\s*do" taken
        // apart so that no run of spaces is matched in two ways: with ";" the
        // list runs up to it (or is the spaces just before it); without, the
        // list ends in a visible character followed by white space, or is all
        // white space with a space or tab after its first character.
        compile(uR"(%LS%(?:for\s+\w+\s+in(?:\s++(?:[^\n;]++;|(?<=\s[^\S\n]);|[^\n;]*[^\s;])\s*+do)"
                uR"(|\s\n*[^\S\n]\s*+do))"
                uR"(|if\s+\[\[?[^\n]+\]\]?;?\s*+then)"
                uR"(|function\s+\w+\s*\(\)\s*\{))",
                Case::Insensitive),
    };

    // go, second half: a "func name(" line, searched from the end of the package name.
    QRegularExpression go_func = compile(uR"(%LS%func\s+\w+\s*\()", Case::Insensitive);

    // Declaration: a line starting with modifiers, a type and a name, then a
    // parameter list and "{", an initialiser up to ";", or ";". The initialiser
    // "=\s*[^\n;]+;" is written so that spaces after "=" are read one way only.
    QRegularExpression declaration =
        compile(uR"(%LS%(?:(?:public|private|protected|static|final|virtual|inline|unsigned|signed)\s+)*)"
                uR"((?:void|bool|boolean|byte|char|short|int|long|float|double|string|String|auto|var))"
                uR"(\s+[A-Za-z_]\w*\s*(?:\([^;\n]*\)\s*+\{|=\s*+(?:[^\n;]++|(?<=[^\S\n]));|;))",
                Case::Matters);

    // Control statement: "if (...) {" and the like.
    QRegularExpression control_statement =
        compile(uR"((?<!\w)(?:if|for|while|switch|catch)\s*\([^)]*\)\s*+\{)", Case::Matters);

    // "return ...;". Only the first "return" can matter, so it is pinned.
    QRegularExpression return_statement =
        compile(uR"(^(?>[\s\S]*?(?<!\w)return)[^;]*+;)", Case::Matters);

    // Indented script, import line: "from a.b import c" or "import a.b" alone on its line.
    QRegularExpression import_line =
        compile(uR"(%LS%(?:from\s+[\w.]+\s+import\s+\w+|import\s+[\w.]+)[^\S\n]*+(?:\n|\z))",
                Case::Matters);

    // Indented script, block header: "if/for/while/try/with ...:" ending its line,
    // followed by a line indented with spaces or tabs.
    QRegularExpression block_header =
        compile(uR"(%LS%(?:if|for|while|try|with)(?!\w)[^\n]*:\s*\n[ \t]+\S)", Case::Matters);

    // --- the other categories ---

    // E-mail address: local part, "@", domain, "." and a final label of two or
    // more Latin or Cyrillic letters; the address must not run on into a word
    // character, "." or "-" (so "a@b.ru." at a sentence end does not count).
    QRegularExpression email =
        compile(uR"((?<![\w.+-])[\w.+-]+@[\w.-]+\.[A-Za-zА-Яа-яЁё]{2,}(?![\w.-]))", Case::Matters);

    // Web address: "http://", "https://" or "www." and one character that may be
    // part of an address.
    QRegularExpression link = compile(uR"((?:https?://|www\.)[^\s<>"])", Case::Insensitive);

    // Bank details: ИНН, КПП, ОГРН, БИК, р/с, к/с, банк as whole words;
    // "корр. счёт", "корреспондентский счет", "расчётный счёт".
    QRegularExpression bank_details =
        compile(uR"((?<!\w)(?:инн|кпп|огрн|бик|р/с|к/с|банк)(?!\w))"
                uR"(|(?:корр|корреспондентский)\.?\s*сч[её]т|(?:расчетный|расчётный)\s*сч[её]т)",
                Case::Insensitive);

    // Street: a street word at the text start or after white space or ",", then
    // white space and a letter or digit ("ул. Ленина", "проспект Мира").
    QRegularExpression street =
        compile(uR"((?:^|(?<=[\s,]))(?:(?:ул|улица|пер|наб|бул|пл)\.?|проспект|пр-т|переулок)"
                uR"(|шоссе|набережная|бульвар|площадь)\s+[A-Za-zА-Яа-яЁё0-9])",
                Case::Insensitive);

    // Building: a house, block, flat or office word, then a number ("д. 5", "кв12").
    QRegularExpression building =
        compile(uR"((?:^|(?<=[\s,]))(?:(?:дом|д|корп|стр|кв)\.?|к\.|корпус|строение|квартира|офис)\s*\d)",
                Case::Insensitive);

    // City: "г.", "г" or "город", white space and a letter.
    QRegularExpression city =
        compile(uR"((?:^|(?<=[\s,]))(?:г\.?|город)\s+[A-Za-zА-Яа-яЁё])", Case::Insensitive);

    // Postal code: exactly six digits.
    QRegularExpression postal_code = compile(uR"((?<!\d)\d{6}(?!\d))", Case::Matters);

    // Phone candidate: optional "+", a digit, five or more digits, spaces or
    // "().-", and a final digit, not touching another digit.
    QRegularExpression phone_candidate =
        compile(uR"((?<!\d)\+?\d[\d\s().-]{5,}\d(?!\d))", Case::Matters);

    // Label before a name: "ФИО:", "Имя —", "Контактное лицо -" and the like.
    QRegularExpression name_label =
        compile(uR"(^(?:фио|имя|получатель|контакт|контактное\s+лицо)\s*[:—-]\s*)",
                Case::Insensitive);

    // A whole name: two or three capitalised words ("Анна-Мария Римская-Корсакова"),
    // "Иванов И.И." or "И. И. Иванов".
    QRegularExpression person_name = [] {
        const QString word = QString::fromUtf16(u"[A-ZА-ЯЁ][a-zа-яё]+(?:[-'][A-ZА-ЯЁ]?[a-zа-яё]+)?");
        const QString initial = QStringLiteral(R"([A-ZА-ЯЁ]\.)");
        const QString body =
            QStringLiteral(R"(%1(?:\s+%1){1,2}|%1\s+%2\s*%2|%2\s*%2\s+%1)").arg(word, initial);
        QRegularExpression rx(QRegularExpression::anchoredPattern(body),
                              QRegularExpression::UseUnicodePropertiesOption);
        rx.optimize();
        return rx;
    }();

    // Sentence end: ".", "!" or "?" before white space or the end of the text.
    QRegularExpression sentence_end = compile(uR"([.!?](?=\s|\z))", Case::Matters);

    QStringList errors() const
    {
        QStringList list;
        auto check = [&list](const QRegularExpression& rx) {
            if (!rx.isValid())
                list << QStringLiteral("%1 at %2 in %3")
                            .arg(rx.errorString())
                            .arg(rx.patternErrorOffset())
                            .arg(rx.pattern());
        };
        for (const auto* rx :
             {&script_interpreter, &markup_document, &closing_tag, &style_declaration,
              &select_query, &other_query, &go_func, &declaration, &control_statement,
              &return_statement, &import_line, &block_header, &email, &link, &bank_details,
              &street, &building, &city, &postal_code, &phone_candidate, &name_label,
              &person_name, &sentence_end})
            check(*rx);
        for (const auto& rx : language)
            check(rx);
        return list;
    }
};

const Patterns& patterns()
{
    static const Patterns instance;
    return instance;
}

bool found(const QRegularExpression& rx, const QString& text, qsizetype offset = 0)
{
    return rx.match(text, offset, NORMAL, MATCH_OPTIONS).hasMatch();
}

// --- code tests that are more than one pattern ---

bool structured_data(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    const QChar last = text.back();
    if ((first != u'{' && first != u'[') || (last != u'}' && last != u']'))
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    return error.error == QJsonParseError::NoError && (doc.isObject() || doc.isArray());
}

// Markup element: "<name ...>", any text, "</name>" with the same name spelled
// exactly alike. A name is a Latin letter, then word characters, ":" or "-",
// and must end a word, so "<ab:cd>" offers both "ab" and "ab:cd". Done by hand
// in one pass: a single pattern would re-scan the rest of the text for every
// "<" when tags are left open.
bool markup_element(const QString& text)
{
    const QStringView s(text);
    QHash<QStringView, qsizetype> last_closing; // name -> start of its last "</name>"
    auto it = patterns().closing_tag.globalMatch(text, 0, NORMAL, MATCH_OPTIONS);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        last_closing.insert(m.capturedView(1), m.capturedStart(0));
    }
    if (last_closing.isEmpty())
        return false;

    const qsizetype n = s.size();
    qsizetype next_gt = -1; // the first ">" at or after the current name's end
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (s[i] != u'<' || !is_latin_letter(s[i + 1]))
            continue;
        const qsizetype name_start = i + 1;
        qsizetype end = name_start;
        while (end < n) {
            const auto [c, width] = code_point_at(s, end);
            if (!is_word_code_point(c) && c != U':' && c != U'-')
                break;
            end += width;
        }
        if (next_gt < end) {
            next_gt = s.indexOf(u'>', end);
            if (next_gt < 0)
                return false; // no later "<" can find its ">" either
        }
        for (qsizetype k = name_start; k < end;) {
            const auto [c, width] = code_point_at(s, k);
            k += width;
            // Inside the run only ":" and "-" are not word characters; past its
            // end nothing is.
            const bool ends_word =
                is_word_code_point(c) && (k == end || s[k] == u':' || s[k] == u'-');
            if (!ends_word)
                continue;
            const auto found_closing = last_closing.constFind(s.sliced(name_start, k - name_start));
            if (found_closing != last_closing.cend() && found_closing.value() > next_gt)
                return true;
        }
        i = end - 1;
    }
    return false;
}

bool is_selector_name_char(char32_t c) { return c == U'-' || is_word_code_point(c); }

// Whether a style-sheet selector ends just before the "{" at brace_index (white
// space allowed between): "#id", ".class", "name", then any number of
// " > x", " + .x", " ~ #x" or ":hover" parts, starting at the text start or after
// "}" or white space. Read backwards from the brace, so that each selector is
// walked once whatever precedes it.
bool selector_ends_at(QStringView s, qsizetype brace_index)
{
    auto skip_space_back = [&s](qsizetype i) {
        while (i > 0 && s[i - 1].isSpace())
            --i;
        return i;
    };
    qsizetype i = skip_space_back(brace_index);
    for (;;) {
        // A name part: a run of word characters and "-", ending at i.
        const qsizetype run_end = i;
        while (i > 0) {
            const auto [c, width] = code_point_before(s, i);
            if (!is_selector_name_char(c))
                break;
            i -= width;
        }
        if (i == run_end)
            return false;
        const qsizetype run_start = i;
        const bool has_mark = run_start > 0 && (s[run_start - 1] == u'.' || s[run_start - 1] == u'#');

        // Could the selector begin with this part? Its first name starts with a
        // Latin letter or "_", after an optional "#" or ".", at a valid start.
        const QChar first = s[run_start];
        if (is_latin_letter(first) || first == u'_') {
            const qsizetype start = has_mark ? run_start - 1 : run_start;
            if (start == 0 || s[start - 1] == u'}' || s[start - 1].isSpace())
                return true;
        }

        // Otherwise it must continue a longer selector: ":" right after the
        // previous part, or a combinator with optional white space around it.
        if (!has_mark && run_start > 0 && s[run_start - 1] == u':') {
            i = run_start - 1;
            continue;
        }
        i = skip_space_back(has_mark ? run_start - 1 : run_start);
        if (i == 0 || (s[i - 1] != u'>' && s[i - 1] != u'+' && s[i - 1] != u'~'))
            return false;
        i = skip_space_back(i - 1);
    }
}

// Style sheet: a selector, "{", a declaration with one of the property words,
// and "}" with no brace in between.
bool style_sheet(const QString& text)
{
    const QStringView s(text);
    const qsizetype n = s.size();
    qsizetype open = s.indexOf(u'{');
    while (open >= 0) {
        qsizetype close = open + 1;
        while (close < n && s[close] != u'{' && s[close] != u'}')
            ++close;
        if (close == n)
            return false;
        if (s[close] == u'}') {
            const bool declares =
                patterns()
                    .style_declaration
                    .match(text, open + 1, NORMAL,
                           MATCH_OPTIONS | QRegularExpression::AnchorAtOffsetMatchOption)
                    .hasMatch();
            if (declares && selector_ends_at(s, open))
                return true;
            open = s.indexOf(u'{', close + 1);
        } else {
            open = close;
        }
    }
    return false;
}

bool query(const QString& text)
{
    const Patterns& p = patterns();
    return found(p.select_query, text) || found(p.other_query, text);
}

bool go_signature(const QString& text)
{
    const Patterns& p = patterns();
    const QRegularExpressionMatch package =
        p.language[static_cast<int>(Language::Go)].match(text, 0, NORMAL, MATCH_OPTIONS);
    return package.hasMatch() && found(p.go_func, text, package.capturedEnd(0));
}

bool language_signature(Language language, const QString& text)
{
    if (language == Language::Go)
        return go_signature(text);
    return found(patterns().language[static_cast<int>(language)], text);
}

std::optional<Language> first_language(const QString& text)
{
    for (int i = 0; i < text_classifier::LANGUAGE_COUNT; ++i) {
        const auto language = static_cast<Language>(i);
        if (language_signature(language, text))
            return language;
    }
    return std::nullopt;
}

// A declaration together with a control statement, a return statement, or all
// three of "{", "}" and ";".
bool brace_declaration(const QString& text)
{
    const Patterns& p = patterns();
    if (!found(p.declaration, text))
        return false;
    if (text.contains(u'{') && text.contains(u'}') && text.contains(u';'))
        return true;
    return found(p.control_statement, text) || found(p.return_statement, text);
}

bool indented_script(const QString& text)
{
    const Patterns& p = patterns();
    return text.contains(u'\n') && found(p.import_line, text) && found(p.block_header, text);
}

bool run_code_test(CodeTest test, const QString& s)
{
    const Patterns& p = patterns();
    switch (test) {
    case CodeTest::Fence:
        return s.startsWith(u"```");
    case CodeTest::ScriptHeader: {
        if (!s.startsWith(u"#!"))
            return false;
        const qsizetype line_end = s.indexOf(u'\n');
        const QString first_line = line_end < 0 ? s : s.left(line_end);
        return found(p.script_interpreter, first_line);
    }
    case CodeTest::StructuredData:
        return structured_data(s);
    case CodeTest::MarkupDocument:
        return found(p.markup_document, s);
    case CodeTest::MarkupElement:
        return markup_element(s);
    case CodeTest::StyleSheet:
        return style_sheet(s);
    case CodeTest::Query:
        return query(s);
    case CodeTest::LanguageSignature:
        return first_language(s).has_value();
    case CodeTest::BraceDeclaration:
        return brace_declaration(s);
    case CodeTest::IndentedScript:
        return indented_script(s);
    }
    return false;
}

std::optional<CodeTest> first_code_test(const QString& valid_text)
{
    const QString s = valid_text.trimmed();
    if (s.size() < 8 || (s.size() < 16 && code_point_count(s) < 8))
        return std::nullopt;
    for (int i = 0; i < text_classifier::CODE_TEST_COUNT; ++i) {
        const auto test = static_cast<CodeTest>(i);
        if (run_code_test(test, s))
            return test;
    }
    return std::nullopt;
}

bool address_or_details(const QString& s)
{
    const Patterns& p = patterns();
    if (found(p.bank_details, s) || found(p.street, s))
        return true;
    return found(p.building, s) && (found(p.city, s) || found(p.postal_code, s));
}

bool phone_number(const QString& s)
{
    auto it = patterns().phone_candidate.globalMatch(s, 0, NORMAL, MATCH_OPTIONS);
    while (it.hasNext()) {
        const QStringView candidate = it.next().capturedView(0);
        int digits = 0;
        for (qsizetype i = 0; i < candidate.size();) {
            const auto [c, width] = code_point_at(candidate, i);
            if (QChar::category(c) == QChar::Number_DecimalDigit)
                ++digits;
            i += width;
        }
        if (digits >= 7 && digits <= 15)
            return true;
    }
    return false;
}

bool person_name(const QString& s)
{
    const Patterns& p = patterns();
    const QRegularExpressionMatch label = p.name_label.match(s, 0, NORMAL, MATCH_OPTIONS);
    const QString rest = label.hasMatch() ? s.mid(label.capturedEnd(0)) : s;
    return found(p.person_name, rest);
}

bool long_text(const QString& s)
{
    if (s.size() > 240 && (s.size() > 480 || code_point_count(s) > 240))
        return true;
    auto it = patterns().sentence_end.globalMatch(s, 0, NORMAL, MATCH_OPTIONS);
    int ends = 0;
    while (it.hasNext() && ends < 2) {
        it.next();
        ++ends;
    }
    return ends >= 2;
}

} // namespace

QString classify_text(const QString& text)
{
    const QString valid = valid_utf16(text);
    if (first_code_test(valid))
        return QStringLiteral("code");
    const QString s = valid.trimmed();
    const Patterns& p = patterns();
    if (found(p.email, s))
        return QStringLiteral("email");
    if (found(p.link, s))
        return QStringLiteral("link");
    if (address_or_details(s))
        return QStringLiteral("address_details");
    if (phone_number(s))
        return QStringLiteral("phone");
    if (person_name(s))
        return QStringLiteral("name");
    if (long_text(s))
        return QStringLiteral("long_text");
    return QStringLiteral("other");
}

bool looks_like_code(const QString& text) { return first_code_test(valid_utf16(text)).has_value(); }

bool looks_like_address_or_details(const QString& trimmed)
{
    return address_or_details(valid_utf16(trimmed));
}

bool looks_like_person_name(const QString& trimmed) { return person_name(valid_utf16(trimmed)); }

bool contains_email_address(const QString& text)
{
    return found(patterns().email, valid_utf16(text));
}

bool contains_web_link(const QString& text) { return found(patterns().link, valid_utf16(text)); }

bool contains_phone_number(const QString& text) { return phone_number(valid_utf16(text)); }

bool looks_like_long_text(const QString& trimmed) { return long_text(valid_utf16(trimmed)); }

namespace text_classifier {

std::optional<CodeTest> matching_code_test(const QString& text)
{
    return first_code_test(valid_utf16(text));
}

bool code_test_matches(CodeTest test, const QString& trimmed)
{
    return run_code_test(test, valid_utf16(trimmed));
}

bool language_matches(Language language, const QString& text)
{
    return language_signature(language, valid_utf16(text));
}

std::optional<Language> matching_language(const QString& text)
{
    return first_language(valid_utf16(text));
}

QStringList pattern_errors() { return patterns().errors(); }

} // namespace text_classifier
} // namespace quillora
