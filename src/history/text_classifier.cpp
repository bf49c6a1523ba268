#include "history/text_classifier.h"

#include <QChar>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringView>

#include <array>
#include <bitset>
#include <initializer_list>
#include <utility>
#include <vector>

// How the classifier stays linear and fast on every input:
// - Every pattern that is searched begins with a literal, so PCRE's JIT skips to
//   candidates instead of trying the pattern at every position.
// - One pass over the text (scan_facts) records which keywords occur as words and
//   which lines open with one. A rule whose keyword is absent is not run; a rule
//   that must start a line runs anchored at those line starts only. Keywords only
//   ever skip rules that could not match, never accept a text.
// - A scan such as "(" ... ")" that may run far is a jump to the next ")" with a
//   cursor that only moves forward, and what follows is tried once per ")", so a
//   thousand unclosed "fun f(" lines cost one pass, not a million steps.
// - Where the prose allows one run of spaces to be split in several ways, the
//   pattern is rewritten to read it one way only (possessive quantifiers).
// The tests hold every rule to a literal transcription of its pattern.

namespace quillora {

namespace {

using text_classifier::CodeTest;
using text_classifier::Language;

// Every subject is valid UTF-16 (see valid_utf16), so PCRE's own check, which
// would otherwise rescan the whole text for every pattern, is skipped.
constexpr auto MATCH_OPTIONS = QRegularExpression::DontCheckSubjectStringMatchOption;
constexpr auto NORMAL = QRegularExpression::NormalMatch;

// A word character is a letter or decimal digit of any script, or "_". PCRE's own
// \w under UCP also takes other numerics (superscripts, fractions, Roman numerals)
// and, from PCRE2 10.43, combining marks; spelling the class out keeps the
// behaviour identical whichever PCRE2 the Qt build carries.
constexpr char16_t WORD_CLASS_BODY[] = u"\\p{L}\\p{Nd}_";

bool is_word_code_point(char32_t c) {
    return c == U'_' || QChar::isLetter(c) || QChar::category(c) == QChar::Number_DecimalDigit;
}

// The same characters as PCRE's \s under UCP.
bool is_space(QChar c) {
    return c.isSpace() || c.unicode() == 0x180E;
}

bool is_latin_letter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// The code point that starts at index i, and how many UTF-16 units it takes.
std::pair<char32_t, qsizetype> code_point_at(QStringView s, qsizetype i) {
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(c, s[i + 1]), 2};
    return {c.unicode(), 1};
}

// The code point that ends just before index i, and how many UTF-16 units it takes.
std::pair<char32_t, qsizetype> code_point_before(QStringView s, qsizetype i) {
    const QChar c = s[i - 1];
    if (c.isLowSurrogate() && i >= 2 && s[i - 2].isHighSurrogate())
        return {QChar::surrogateToUcs4(s[i - 2], c), 2};
    return {c.unicode(), 1};
}

qsizetype code_point_count(QStringView s) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < s.size(); i += code_point_at(s, i).second)
        ++count;
    return count;
}

// A lone surrogate (possible in clipboard text) becomes U+FFFD, so that the
// patterns can run without PCRE's per-match UTF check.
QString valid_utf16(const QString& text) {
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

// Keywords present in the text

// Words that every match of some rule contains as a whole word (in any letter
// case), and the words and signs that line-start rules begin with.
enum Keyword : quint8 {
    K_HTML,
    K_PHP,
    K_INCLUDE,
    K_STD,
    K_COUT,
    K_CIN,
    K_PUBLIC,
    K_SYSTEM,
    K_PACKAGE,
    K_IMPORT,
    K_USING,
    K_NAMESPACE,
    K_CONSOLE,
    K_FUNCTION,
    K_CONST,
    K_LET,
    K_VAR,
    K_EXPORT,
    K_INTERFACE,
    K_TYPE,
    K_ENUM,
    K_DEF,
    K_CLASS,
    K_NAME_DUNDER,
    K_FUN,
    K_DATA,
    K_SEALED,
    K_FUNC,
    K_FN,
    K_PRINTLN,
    K_FORMAT,
    K_VEC,
    K_PARAM,
    K_GET,
    K_SET,
    K_NEW,
    K_REMOVE,
    K_START,
    K_STOP,
    K_FOR,
    K_IF,
    K_SELECT,
    K_INSERT,
    K_CREATE,
    K_UPDATE,
    K_DELETE,
    K_VOID,
    K_BOOL,
    K_BOOLEAN,
    K_BYTE,
    K_CHAR,
    K_SHORT,
    K_INT,
    K_LONG,
    K_FLOAT,
    K_DOUBLE,
    K_STRING,
    K_AUTO,
    K_ASYNC,
    K_SUSPEND,
    K_PUB,
    K_FROM,
    K_WHILE,
    K_TRY,
    K_WITH,
    K_PRIVATE,
    K_PROTECTED,
    K_STATIC,
    K_FINAL,
    K_VIRTUAL,
    K_INLINE,
    K_UNSIGNED,
    K_SIGNED,
    K_SWIFTUI,
    K_UIKIT,
    K_FOUNDATION,
    SIGN_HASH,   // "#" opening a line
    SIGN_DOLLAR, // "$" opening a line
    KEYWORD_COUNT
};

using KeySet = std::bitset<KEYWORD_COUNT>;

KeySet keys(std::initializer_list<Keyword> list) {
    KeySet set;
    for (const Keyword k : list)
        set.set(k);
    return set;
}

constexpr std::array<std::pair<std::u16string_view, Keyword>, SIGN_HASH> KEYWORD_SPELLINGS = {{
    {u"html", K_HTML},
    {u"php", K_PHP},
    {u"include", K_INCLUDE},
    {u"std", K_STD},
    {u"cout", K_COUT},
    {u"cin", K_CIN},
    {u"public", K_PUBLIC},
    {u"system", K_SYSTEM},
    {u"package", K_PACKAGE},
    {u"import", K_IMPORT},
    {u"using", K_USING},
    {u"namespace", K_NAMESPACE},
    {u"console", K_CONSOLE},
    {u"function", K_FUNCTION},
    {u"const", K_CONST},
    {u"let", K_LET},
    {u"var", K_VAR},
    {u"export", K_EXPORT},
    {u"interface", K_INTERFACE},
    {u"type", K_TYPE},
    {u"enum", K_ENUM},
    {u"def", K_DEF},
    {u"class", K_CLASS},
    {u"__name__", K_NAME_DUNDER},
    {u"fun", K_FUN},
    {u"data", K_DATA},
    {u"sealed", K_SEALED},
    {u"func", K_FUNC},
    {u"fn", K_FN},
    {u"println", K_PRINTLN},
    {u"format", K_FORMAT},
    {u"vec", K_VEC},
    {u"param", K_PARAM},
    {u"get", K_GET},
    {u"set", K_SET},
    {u"new", K_NEW},
    {u"remove", K_REMOVE},
    {u"start", K_START},
    {u"stop", K_STOP},
    {u"for", K_FOR},
    {u"if", K_IF},
    {u"select", K_SELECT},
    {u"insert", K_INSERT},
    {u"create", K_CREATE},
    {u"update", K_UPDATE},
    {u"delete", K_DELETE},
    {u"void", K_VOID},
    {u"bool", K_BOOL},
    {u"boolean", K_BOOLEAN},
    {u"byte", K_BYTE},
    {u"char", K_CHAR},
    {u"short", K_SHORT},
    {u"int", K_INT},
    {u"long", K_LONG},
    {u"float", K_FLOAT},
    {u"double", K_DOUBLE},
    {u"string", K_STRING},
    {u"auto", K_AUTO},
    {u"async", K_ASYNC},
    {u"suspend", K_SUSPEND},
    {u"pub", K_PUB},
    {u"from", K_FROM},
    {u"while", K_WHILE},
    {u"try", K_TRY},
    {u"with", K_WITH},
    {u"private", K_PRIVATE},
    {u"protected", K_PROTECTED},
    {u"static", K_STATIC},
    {u"final", K_FINAL},
    {u"virtual", K_VIRTUAL},
    {u"inline", K_INLINE},
    {u"unsigned", K_UNSIGNED},
    {u"signed", K_SIGNED},
    {u"swiftui", K_SWIFTUI},
    {u"uikit", K_UIKIT},
    {u"foundation", K_FOUNDATION},
}};

constexpr qsizetype LONGEST_KEYWORD = 10;

constexpr quint32 hash_step(quint32 hash, char16_t letter) {
    return hash * 31 + letter;
}

// Fibonacci hashing spreads the polynomial hash of short words over a table of 2^9.
constexpr quint32 home_slot(quint32 hash) {
    return (hash * 0x9E3779B1u) >> (32 - 9);
}

// The keyword spelt `folded` (small letters), found through a small open-addressed
// table keyed by the hash that scan_facts() accumulates while reading the word.
Keyword keyword_of(std::u16string_view folded, quint32 hash) {
    constexpr quint32 SLOTS = 512; // 2^9, well above twice the keyword count

    struct Slot {
        std::u16string_view spelling;
        Keyword keyword = KEYWORD_COUNT;
    };
    static const auto table = [] {
        std::array<Slot, SLOTS> entries;
        // Filled explicitly: GCC 12 at -O1 and above left "entries{}" zeroed,
        // ignoring Slot's default member initialiser.
        entries.fill(Slot{std::u16string_view(), KEYWORD_COUNT});
        for (const auto& [spelling, keyword] : KEYWORD_SPELLINGS) {
            quint32 h = 0;
            for (const char16_t c : spelling)
                h = hash_step(h, c);
            quint32 i = home_slot(h);
            while (entries[i].keyword != KEYWORD_COUNT)
                i = (i + 1) & (SLOTS - 1);
            entries[i] = {spelling, keyword};
        }
        return entries;
    }();
    for (quint32 i = home_slot(hash); table[i].keyword != KEYWORD_COUNT; i = (i + 1) & (SLOTS - 1))
        if (table[i].spelling == folded)
            return table[i].keyword;
    return KEYWORD_COUNT;
}

struct LineStart {
    qsizetype pos;   // the first visible character of a line
    Keyword keyword; // the word or sign found there
};

struct TextFacts {
    KeySet keywords;
    std::vector<LineStart> line_starts; // lines that open with a keyword or sign
    bool cyrillic = false;

    bool has(Keyword k) const { return keywords.test(k); }
    bool has_any(std::initializer_list<Keyword> list) const {
        for (const Keyword k : list)
            if (has(k))
                return true;
        return false;
    }
};

// One pass over the text: which keywords occur as words, and which lines open
// with one. Words are folded to small letters the way PCRE folds case (the Kelvin
// sign counts as "k", the long s as "s"). Other characters beyond ASCII simply end
// a word: at worst that finds a keyword inside a longer word, which only lets a
// rule run that then fails, so the facts never hide a match.
TextFacts scan_facts(QStringView s) {
    TextFacts facts;
    std::array<char16_t, LONGEST_KEYWORD> folded{};
    quint32 hash = 0;
    qsizetype word_start = -1; // start of the ASCII word being read
    bool spelled = false;      // ...made only of letters and "_" so far
    bool opens_line = false;   // ...and the first thing on its line
    bool at_line_start = true; // nothing but white space since the last line feed
    const qsizetype n = s.size();

    auto end_word = [&](qsizetype end) {
        const qsizetype length = end - word_start;
        if (spelled && length >= 2 && length <= LONGEST_KEYWORD) {
            const Keyword k = keyword_of(std::u16string_view(folded.data(), length), hash);
            if (k != KEYWORD_COUNT) {
                facts.keywords.set(k);
                if (opens_line)
                    facts.line_starts.push_back({word_start, k});
            }
        }
        word_start = -1;
    };

    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = s[i].unicode();
        char16_t letter = 0;
        bool word_char = false;
        if (u < 0x80) {
            if ((u >= u'a' && u <= u'z') || u == u'_')
                letter = u;
            else if (u >= u'A' && u <= u'Z')
                letter = u + (u'a' - u'A');
            word_char = letter != 0 || (u >= u'0' && u <= u'9');
        } else {
            if (u >= 0x0400 && u <= 0x04FF)
                facts.cyrillic = true;
            letter = u == 0x212A ? u'k' : u == 0x017F ? u's' : 0;
            word_char = letter != 0;
        }

        if (word_char) {
            if (word_start < 0) {
                word_start = i;
                spelled = true;
                hash = 0;
                opens_line = at_line_start;
            }
            const qsizetype length = i - word_start;
            if (letter == 0 || length >= LONGEST_KEYWORD)
                spelled = false;
            else if (spelled) {
                folded[length] = letter;
                hash = hash_step(hash, letter);
            }
            at_line_start = false;
            continue;
        }
        if (word_start >= 0)
            end_word(i);
        if (u == u'\n') {
            at_line_start = true;
        } else if (at_line_start && !is_space(s[i])) {
            if (u == u'#')
                facts.line_starts.push_back({i, SIGN_HASH});
            else if (u == u'$')
                facts.line_starts.push_back({i, SIGN_DOLLAR});
            at_line_start = false;
        }
    }
    if (word_start >= 0)
        end_word(n);
    return facts;
}

// Patterns

// Turns the pattern notation used below into PCRE syntax: "\w" is the word class
// (inside or outside brackets).
QString expand_pattern(const QString& text) {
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

QRegularExpression compile(const QString& source, Case mode) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (mode == Case::Insensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression rx(expand_pattern(source), options);
    rx.optimize();
    return rx;
}

QRegularExpression compile(const char16_t* source, Case mode) {
    return compile(QString::fromUtf16(source), mode);
}

// Letter ranges inside case-insensitive patterns are written (?-i:[A-Za-z]): with
// case ignored PCRE would also let the Kelvin sign and the long s pass for "k"
// and "s", and those are not Latin letters. Keywords do fold them, as Unicode
// case folding says.
struct Patterns {
    // Code test.

    // Script header: one of the interpreter names as a whole word in the "#!" line
    // ("python3" is not "python").
    QRegularExpression script_interpreter =
        compile(uR"((?<!\w)(?:python|bash|sh|node|ruby|perl)(?!\w))", Case::Insensitive);

    // Markup document: "<!doctype html" or "<html", the "html" ending a word.
    QRegularExpression markup_document =
        compile(uR"(<(?:!doctype\s+html|html)(?!\w))", Case::Insensitive);

    // Markup element, closing half: "</name>" with optional white space before ">".
    // The opening half and the pairing of names are done by markup_element().
    QRegularExpression closing_tag = compile(uR"(</([A-Za-z][\w:-]*+)\s*+>)", Case::Matters);

    // Style sheet, body half, anchored just after a "{": without crossing another
    // brace, a property word (also the end of a longer name such as
    // background-color), optional white space, ":" and a character of a value.
    // The selector before the "{" is checked by selector_ends_at().
    QRegularExpression style_declaration =
        compile(uR"([^{}]*?(?:color|display|position|margin|padding|font|background|border)"
                uR"(|width|height|grid|flex|animation|transform)\s*+:[^{};])",
                Case::Insensitive);

    // Query "SELECT ... FROM table": the first "SELECT" and a later " FROM table".
    // Only the first SELECT can matter: any later one sees a subset of the FROMs.
    QRegularExpression select_keyword = compile(uR"((?<!\w)select\s)", Case::Insensitive);
    QRegularExpression from_table = compile(uR"((?<=\s)from\s++\w)", Case::Insensitive);

    // The other queries: INSERT INTO t, CREATE TABLE t, UPDATE t SET c, DELETE FROM t.
    QRegularExpression other_query = compile(uR"((?<!\w)(?:insert\s+into\s+\w|create\s+table\s+\w)"
                                             uR"(|update\s+\w+\s+set\s+\w|delete\s+from\s+\w))",
                                             Case::Insensitive);

    // Language signatures.

    // php: "<?php" ending a word.
    QRegularExpression php = compile(uR"(<\?php(?!\w))", Case::Insensitive);

    // cpp: an "#include <" or '#include "' line; std::cout, std::cin, std::vector,
    // std::string; cout or cin followed by << or >>.
    KeySet cpp_include_key = keys({SIGN_HASH});
    QRegularExpression cpp_include = compile(uR"(#\s*include\s*[<"])", Case::Insensitive);
    QRegularExpression cpp_std =
        compile(uR"((?<!\w)std::(?:cout|cin|vector|string)(?!\w))", Case::Insensitive);
    QRegularExpression cpp_stream =
        compile(uR"((?<!\w)(?:cout|cin)\s*(?:<<|>>))", Case::Insensitive);

    // java: "public [static] [final] class Name"; System.out.println( and its kin;
    // a "package java..." or "import java...;" line.
    QRegularExpression java_class =
        compile(uR"((?<!\w)public\s+(?:static\s+)?(?:final\s+)?class\s+\w)", Case::Insensitive);
    QRegularExpression java_print =
        compile(uR"((?<!\w)System\.(?:out|err)\.print(?:ln)?\s*\()", Case::Insensitive);
    KeySet java_import_key = keys({K_PACKAGE, K_IMPORT});
    QRegularExpression java_import =
        compile(uR"((?:package|import)\s+java[.\w*]*\s*;)", Case::Insensitive);

    // csharp: a "using System...;" line; "namespace A.B {"; Console.WriteLine(.
    KeySet csharp_using_key = keys({K_USING});
    QRegularExpression csharp_using =
        compile(uR"(using\s+System(?:\.\w+)*\s*;)", Case::Insensitive);
    QRegularExpression csharp_namespace =
        compile(uR"((?<!\w)namespace\s+(?-i:[A-Za-z_])\w*(?:\.\w+)*\s*\{)", Case::Insensitive);
    QRegularExpression csharp_console =
        compile(uR"((?<!\w)Console\.WriteLine\s*\()", Case::Insensitive);

    // javascript: "function name(" ... ") {"; "const name = [async] (" ... ") =>";
    // an import or export line with "from" and a quote. The last is
    // "import\s+[^\n]+\s+from" rewritten so that no run of spaces can be read in
    // two ways: either a visible stretch of the line ends in white space before
    // "from", or the gap is all white space with a space or tab strictly inside it.
    QRegularExpression js_function =
        compile(uR"((?<!\w)function\s+(?-i:[A-Za-z_$])\w*\s*\()", Case::Insensitive);
    QRegularExpression js_arrow =
        compile(uR"((?<!\w)(?:const|let|var)\s+(?-i:[A-Za-z_$])\w*\s*=\s*(?:async\s*)?\()",
                Case::Insensitive);
    KeySet js_import_key = keys({K_IMPORT, K_EXPORT});
    QRegularExpression js_import =
        compile(uR"((?:import|export)(?:\s++[^\n]*\S\s++|\s\n*[^\S\n]\s++)from\s++['"])",
                Case::Insensitive);

    // typescript: "interface Name {"; "type Name =" or "enum Name {"; a typed
    // "const name: string" (also number, boolean, unknown or "Type[]").
    QRegularExpression ts_interface = compile(uR"((?<!\w)interface\s+\w+\s*\{)", Case::Insensitive);
    QRegularExpression ts_type =
        compile(uR"((?<!\w)(?:type|enum)\s+\w+\s*[={])", Case::Insensitive);
    QRegularExpression ts_annotation =
        compile(uR"((?<!\w)(?:const|let)\s+\w+\s*:\s*(?:string|number|boolean|unknown|\w+\[\]))",
                Case::Insensitive);

    // python: a "[async] def name(" line, whose ")" and "[-> type]:" python_def()
    // checks; a "class Name[(...)]:" line; the if __name__ == "__main__" guard.
    KeySet python_def_key = keys({K_ASYNC, K_DEF});
    QRegularExpression python_def =
        compile(uR"((?:async\s+)?def\s+(?-i:[A-Za-z_])\w*\s*\()", Case::Insensitive);
    KeySet python_class_key = keys({K_CLASS});
    QRegularExpression python_class =
        compile(uR"(class\s+(?-i:[A-Za-z_])\w*(?:\([^\n]*\))?\s*:)", Case::Insensitive);
    QRegularExpression python_main =
        compile(uR"((?<!\w)if\s+__name__\s*==\s*['"]__main__['"])", Case::Insensitive);

    // kotlin: a "[suspend] fun name(" line, and after its ")" an optional ": Type"
    // and "=" or "{"; "data class" or "sealed class" and a name.
    KeySet kotlin_fun_key = keys({K_SUSPEND, K_FUN});
    QRegularExpression kotlin_fun = compile(uR"((?:suspend\s+)?fun\s+\w+\s*\()", Case::Insensitive);
    QRegularExpression kotlin_fun_end =
        compile(uR"(\s*+(?::\s*+[\w<>?]++\s*+)?[={])", Case::Insensitive);
    QRegularExpression kotlin_class =
        compile(uR"((?<!\w)(?:data|sealed)\s+class\s+\w)", Case::Insensitive);

    // swift: a "func name(" line, and after its ")" an optional "-> Type" and "{";
    // "import SwiftUI", "UIKit" or "Foundation".
    KeySet swift_func_key = keys({K_FUNC});
    QRegularExpression swift_func = compile(uR"(func\s+\w+\s*\()", Case::Insensitive);
    QRegularExpression swift_func_end =
        compile(uR"(\s*+(?:->\s*+[\w<>?]++\s*+)?\{)", Case::Insensitive);
    KeySet swift_import_key = keys({K_IMPORT});
    QRegularExpression swift_import =
        compile(uR"(import\s+(?:SwiftUI|UIKit|Foundation)(?!\w))", Case::Insensitive);

    // go: a "package name" line, and a "func name(" line somewhere after it.
    KeySet go_package_key = keys({K_PACKAGE});
    QRegularExpression go_package =
        compile(uR"(package\s+\w+(?=[^\S\n]*+(?:\n|\z)))", Case::Insensitive);
    KeySet go_func_key = keys({K_FUNC});
    QRegularExpression go_func = compile(uR"(func\s+\w+\s*\()", Case::Insensitive);

    // rust: a "[pub] fn name(" line, and after its ")" "{" or "->" and a later "{"
    // (rust_fn()); println!(, format!( or vec!(.
    KeySet rust_fn_key = keys({K_PUB, K_FN});
    QRegularExpression rust_fn = compile(uR"((?:pub\s+)?fn\s+\w+\s*\()", Case::Insensitive);
    QRegularExpression rust_macro =
        compile(uR"((?<!\w)(?:println|format|vec)!\s*\()", Case::Insensitive);

    // powershell: a line starting "function Name-With-Dashes {" or "param(", or
    // "$name = Get-Something" (also Set, New, Remove, Start, Stop).
    KeySet powershell_block_key = keys({K_FUNCTION, K_PARAM});
    QRegularExpression powershell_block =
        compile(uR"(function\s+[\w-]+\s*\{|param\s*\()", Case::Insensitive);
    KeySet powershell_assignment_key = keys({SIGN_DOLLAR});
    QRegularExpression powershell_assignment =
        compile(uR"(\$(?-i:[A-Za-z_])\w*\s*=\s*(?:Get|Set|New|Remove|Start|Stop)-(?-i:[A-Za-z]))",
                Case::Insensitive);

    // shell: a line starting "for x in ...; do", "if [ ... ]; then" or
    // "function name() {". The loop is "in\s+[^\n;]+;?\s*do" taken apart so that
    // no run of spaces can be read in two ways: with ";" the list runs up to it
    // (or is the spaces just before it); without, the list ends in a visible
    // character followed by white space, or is all white space with a space or
    // tab after its first character.
    KeySet shell_key = keys({K_FOR, K_IF, K_FUNCTION});
    QRegularExpression shell =
        compile(uR"(for\s+\w+\s+in(?:\s++(?:[^\n;]++;|(?<=\s[^\S\n]);|[^\n;]*[^\s;])\s*+do)"
                uR"(|\s\n*[^\S\n]\s*+do))"
                uR"(|if\s+\[\[?[^\n]+\]\]?;?\s*+then)"
                uR"(|function\s+\w+\s*\(\)\s*\{)",
                Case::Insensitive);

    // Declarations with braces (case matters).

    // A line starting with modifiers, a type and a name, then a parameter list
    // and "{", an initialiser up to ";", or ";". "=\s*[^\n;]+;" is written so
    // that spaces after "=" are read one way only.
    KeySet declaration_key =
        keys({K_PUBLIC, K_PRIVATE, K_PROTECTED, K_STATIC,  K_FINAL, K_VIRTUAL, K_INLINE, K_UNSIGNED,
              K_SIGNED, K_VOID,    K_BOOL,      K_BOOLEAN, K_BYTE,  K_CHAR,    K_SHORT,  K_INT,
              K_LONG,   K_FLOAT,   K_DOUBLE,    K_STRING,  K_AUTO,  K_VAR});
    QRegularExpression declaration = compile(
        uR"((?:(?:public|private|protected|static|final|virtual|inline|unsigned|signed)\s+)*)"
        uR"((?:void|bool|boolean|byte|char|short|int|long|float|double|string|String|auto|var))"
        uR"(\s+[A-Za-z_]\w*\s*(?:\([^;\n]*\)\s*+\{|=\s*+(?:[^\n;]++|(?<=[^\S\n]));|;))",
        Case::Matters);

    // Control statement "if (" ... ") {" and the like; the ")" is found by jumping.
    QRegularExpression control_statement =
        compile(uR"((?<!\w)(?:if|for|while|switch|catch)\s*\()", Case::Matters);
    QRegularExpression opening_brace = compile(uR"(\s*+\{)", Case::Matters);

    // "return" as a word; a later ";" completes the statement.
    QRegularExpression return_keyword = compile(uR"((?<!\w)return)", Case::Matters);

    // Indented script (case matters).

    // Import line: "from a.b import c" or "import a.b" alone on its line.
    KeySet import_line_key = keys({K_FROM, K_IMPORT});
    QRegularExpression import_line = compile(
        uR"((?:from\s+[\w.]+\s+import\s+\w+|import\s+[\w.]+)[^\S\n]*+(?:\n|\z))", Case::Matters);

    // Block header: "if/for/while/try/with ...:" ending its line, followed by a
    // line indented with spaces or tabs.
    KeySet block_header_key = keys({K_IF, K_FOR, K_WHILE, K_TRY, K_WITH});
    QRegularExpression block_header =
        compile(uR"((?:if|for|while|try|with)(?!\w)[^\n]*:\s*\n[ \t]+\S)", Case::Matters);

    // The other categories.

    // E-mail address: a local part (the word characters, ".", "+" and "-" just
    // before "@"), "@", a domain, "." and a final label of two or more Latin or
    // Cyrillic letters; the address must not run on into a word character, "." or
    // "-" (so "a@b.ru." at a sentence end does not count).
    QRegularExpression email =
        compile(uR"((?<=[\w.+-])@[\w.-]+\.[A-Za-zА-Яа-яЁё]{2,}(?![\w.-]))", Case::Matters);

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
                uR"(|шоссе|набережная|бульвар|площадь)\s+(?-i:[A-Za-zА-Яа-яЁё0-9]))",
                Case::Insensitive);

    // Building: a house, block, flat or office word, then a number ("д. 5", "кв12").
    QRegularExpression building = compile(
        uR"((?:^|(?<=[\s,]))(?:(?:дом|д|корп|стр|кв)\.?|к\.|корпус|строение|квартира|офис)\s*\d)",
        Case::Insensitive);

    // City: "г.", "г" or "город", white space and a letter.
    QRegularExpression city =
        compile(uR"((?:^|(?<=[\s,]))(?:г\.?|город)\s+(?-i:[A-Za-zА-Яа-яЁё]))", Case::Insensitive);

    // Postal code: exactly six digits.
    QRegularExpression postal_code = compile(uR"((?<!\d)\d{6}(?!\d))", Case::Matters);

    // Phone candidate: optional "+", a digit, five or more digits, spaces or
    // "().-", and a final digit, not touching another digit.
    QRegularExpression phone_candidate =
        compile(uR"((?<!\d)\+?\d[\d\s().-]{5,}\d(?!\d))", Case::Matters);

    // Label before a name: "ФИО:", "Имя —", "Контактное лицо -" and the like.
    QRegularExpression name_label = compile(
        uR"(^(?:фио|имя|получатель|контакт|контактное\s+лицо)\s*[:—-]\s*)", Case::Insensitive);

    // A whole name: two or three capitalised words ("Анна-Мария Римская-Корсакова"),
    // "Иванов И.И." or "И. И. Иванов".
    QRegularExpression person_name = [] {
        const QString word =
            QString::fromUtf16(u"[A-ZА-ЯЁ][a-zа-яё]+(?:[-'][A-ZА-ЯЁ]?[a-zа-яё]+)?");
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

    QStringList errors() const {
        QStringList list;
        for (const QRegularExpression* rx : all())
            if (!rx->isValid())
                list << QStringLiteral("%1 at %2 in %3")
                            .arg(rx->errorString())
                            .arg(rx->patternErrorOffset())
                            .arg(rx->pattern());
        return list;
    }

    std::vector<const QRegularExpression*> all() const {
        return {&script_interpreter,
                &markup_document,
                &closing_tag,
                &style_declaration,
                &select_keyword,
                &from_table,
                &other_query,
                &php,
                &cpp_include,
                &cpp_std,
                &cpp_stream,
                &java_class,
                &java_print,
                &java_import,
                &csharp_using,
                &csharp_namespace,
                &csharp_console,
                &js_function,
                &js_arrow,
                &js_import,
                &ts_interface,
                &ts_type,
                &ts_annotation,
                &python_def,
                &python_class,
                &python_main,
                &kotlin_fun,
                &kotlin_fun_end,
                &kotlin_class,
                &swift_func,
                &swift_func_end,
                &swift_import,
                &go_package,
                &go_func,
                &rust_fn,
                &rust_macro,
                &powershell_block,
                &powershell_assignment,
                &shell,
                &declaration,
                &control_statement,
                &opening_brace,
                &return_keyword,
                &import_line,
                &block_header,
                &email,
                &link,
                &bank_details,
                &street,
                &building,
                &city,
                &postal_code,
                &phone_candidate,
                &name_label,
                &person_name,
                &sentence_end};
    }
};

const Patterns& patterns() {
    static const Patterns instance;
    return instance;
}

QRegularExpressionMatch search(const QRegularExpression& rx, const QString& s, qsizetype from = 0) {
    return rx.match(s, from, NORMAL, MATCH_OPTIONS);
}

bool found(const QRegularExpression& rx, const QString& s, qsizetype from = 0) {
    return search(rx, s, from).hasMatch();
}

QRegularExpressionMatch match_at(const QRegularExpression& rx, const QString& s, qsizetype pos) {
    return rx.match(s, pos, NORMAL, MATCH_OPTIONS | QRegularExpression::AnchorAtOffsetMatchOption);
}

// The nearest occurrence of one character at or after a position, for queries
// whose positions only grow: each stretch of text is searched once.
class NextChar {
public:
    NextChar(QStringView s, QChar c) : m_s(s), m_c(c) {}

    qsizetype operator()(qsizetype from) {
        if (from < m_from || (m_found >= 0 && m_found < from))
            m_found = -2;
        if (m_found == -2) {
            m_found = m_s.indexOf(m_c, from);
            m_from = from;
        }
        return m_found;
    }

private:
    QStringView m_s;
    QChar m_c;
    qsizetype m_from = 0;
    qsizetype m_found = -2; // -2: not searched yet, -1: none
};

// The text under classification with what was learnt about it.
struct Subject {
    explicit Subject(QString text) : s(std::move(text)), v(s), facts(scan_facts(v)) {}
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    const QString s;
    const QStringView v;
    const TextFacts facts;
};

// Calls `accept` for every line start from `from` on that opens with one of
// `key`, until it returns true.
template <typename Accept>
bool any_at_line_start(const Subject& t, const KeySet& key, qsizetype from, Accept&& accept) {
    for (const LineStart& line : t.facts.line_starts)
        if (line.pos >= from && key.test(line.keyword) && accept(line.pos))
            return true;
    return false;
}

// A line-start rule: `key` at a line start and `rule` matching from there.
bool line_rule(const Subject& t, const KeySet& key, const QRegularExpression& rule) {
    return any_at_line_start(t, key, 0,
                             [&](qsizetype p) { return match_at(rule, t.s, p).hasMatch(); });
}

// A head ending in "(", any characters but ")", ")", and what `rest` accepts
// right after that ")". `rest` is asked once per ")", however many heads lead there.
template <typename Rest> class ParenthesisedRule {
public:
    ParenthesisedRule(const Subject& t, Rest rest)
        : m_t(t), m_next_close(t.v, u')'), m_rest(rest) {}

    // Whether the head matched at `head_end` leads to a match.
    bool completes(qsizetype head_end) {
        const qsizetype close = m_next_close(head_end);
        if (close < 0)
            return false;
        if (close != m_last_close) {
            m_last_close = close;
            m_last_result = m_rest(close + 1);
        }
        return m_last_result;
    }

    // For a head that is searched anywhere rather than at line starts.
    bool search_anywhere(const QRegularExpression& head) {
        for (qsizetype offset = 0;;) {
            const QRegularExpressionMatch m = search(head, m_t.s, offset);
            if (!m.hasMatch())
                return false;
            if (completes(m.capturedEnd(0)))
                return true;
            offset = m.capturedStart(0) + 1;
        }
    }

private:
    const Subject& m_t;
    NextChar m_next_close;
    Rest m_rest;
    qsizetype m_last_close = -1;
    bool m_last_result = false;
};

template <typename Rest> ParenthesisedRule<Rest> parenthesised(const Subject& t, Rest rest) {
    return ParenthesisedRule<Rest>(t, rest);
}

auto matches_after(const Subject& t, const QRegularExpression& rx) {
    return [&t, &rx](qsizetype pos) { return match_at(rx, t.s, pos).hasMatch(); };
}

// A head at a line start whose ")" is followed by what `rest` accepts.
template <typename Rest>
bool parenthesised_line_rule(const Subject& t, const KeySet& key, const QRegularExpression& head,
                             Rest rest) {
    auto rule = parenthesised(t, rest);
    return any_at_line_start(t, key, 0, [&](qsizetype p) {
        const QRegularExpressionMatch m = match_at(head, t.s, p);
        return m.hasMatch() && rule.completes(m.capturedEnd(0));
    });
}

qsizetype skip_space(QStringView s, qsizetype i) {
    while (i < s.size() && is_space(s[i]))
        ++i;
    return i;
}

// Code tests

bool structured_data(const QString& text) {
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
// and must end a word, so "<ab:cd>" offers both "ab" and "ab:cd". Done in one
// pass: a single pattern would re-scan the rest of the text for every "<" when
// tags are left open.
bool markup_element(const Subject& t) {
    const QStringView s = t.v;
    QHash<QStringView, qsizetype> last_closing; // name -> start of its last "</name>"
    auto it = patterns().closing_tag.globalMatch(t.s, 0, NORMAL, MATCH_OPTIONS);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        last_closing.insert(m.capturedView(1), m.capturedStart(0));
    }
    if (last_closing.isEmpty())
        return false;

    const qsizetype n = s.size();
    NextChar next_gt(s, u'>');
    for (qsizetype i = s.indexOf(u'<'); i >= 0 && i + 1 < n; i = s.indexOf(u'<', i + 1)) {
        if (!is_latin_letter(s[i + 1]))
            continue;
        const qsizetype name_start = i + 1;
        qsizetype end = name_start;
        while (end < n) {
            const auto [c, width] = code_point_at(s, end);
            if (!is_word_code_point(c) && c != U':' && c != U'-')
                break;
            end += width;
        }
        const qsizetype gt = next_gt(end);
        if (gt < 0)
            return false; // no later "<" can find a ">" either
        for (qsizetype k = name_start; k < end;) {
            const auto [c, width] = code_point_at(s, k);
            k += width;
            // Inside the run only ":" and "-" are not word characters; past its
            // end nothing is.
            if (!is_word_code_point(c) || (k < end && s[k] != u':' && s[k] != u'-'))
                continue;
            const auto closing = last_closing.constFind(s.sliced(name_start, k - name_start));
            if (closing != last_closing.cend() && closing.value() > gt)
                return true;
        }
        i = end - 1;
    }
    return false;
}

bool is_selector_name_char(char32_t c) {
    return c == U'-' || is_word_code_point(c);
}

// Whether a style-sheet selector ends just before the "{" at brace_index (white
// space allowed between): "#id", ".class", "name", then any number of
// " > x", " + .x", " ~ #x" or ":hover" parts, starting at the text start or after
// "}" or white space. Read backwards from the brace, so that each selector is
// walked once whatever precedes it.
bool selector_ends_at(QStringView s, qsizetype brace_index) {
    auto skip_space_back = [&s](qsizetype i) {
        while (i > 0 && is_space(s[i - 1]))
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
        const bool has_mark =
            run_start > 0 && (s[run_start - 1] == u'.' || s[run_start - 1] == u'#');

        // Could the selector begin with this part? Its first name starts with a
        // Latin letter or "_", after an optional "#" or ".", at a valid start.
        const QChar first = s[run_start];
        if (is_latin_letter(first) || first == u'_') {
            const qsizetype start = has_mark ? run_start - 1 : run_start;
            if (start == 0 || s[start - 1] == u'}' || is_space(s[start - 1]))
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
bool style_sheet(const Subject& t) {
    const QStringView s = t.v;
    const qsizetype n = s.size();
    qsizetype open = s.indexOf(u'{');
    while (open >= 0) {
        qsizetype close = open + 1;
        while (close < n && s[close] != u'{' && s[close] != u'}')
            ++close;
        if (close == n)
            return false;
        if (s[close] == u'}') {
            if (match_at(patterns().style_declaration, t.s, open + 1).hasMatch() &&
                selector_ends_at(s, open))
                return true;
            open = s.indexOf(u'{', close + 1);
        } else {
            open = close;
        }
    }
    return false;
}

bool query(const Subject& t) {
    const Patterns& p = patterns();
    if (t.facts.has(K_SELECT)) {
        const QRegularExpressionMatch select = search(p.select_keyword, t.s);
        // At least one character between "SELECT " and the white space before FROM.
        if (select.hasMatch() && found(p.from_table, t.s, select.capturedEnd(0) + 2))
            return true;
    }
    return t.facts.has_any({K_INSERT, K_CREATE, K_UPDATE, K_DELETE}) && found(p.other_query, t.s);
}

// The ")" of a python def is any ")" later on its line, followed by ":" or by
// "->", a type and a ":" (which may come on a later line).
bool python_def(const Subject& t) {
    const Patterns& p = patterns();
    const QStringView s = t.v;
    const qsizetype last_colon = s.lastIndexOf(u':');
    if (last_colon < 0)
        return false;
    auto completes_after = [&](qsizetype close) {
        const qsizetype i = skip_space(s, close + 1);
        if (i < s.size() && s[i] == u':')
            return true;
        return s.sliced(i).startsWith(u"->") && i + 2 < s.size() && s[i + 2] != u':' &&
               last_colon > i + 2;
    };
    return any_at_line_start(t, p.python_def_key, 0, [&](qsizetype pos) {
        const QRegularExpressionMatch head = match_at(p.python_def, t.s, pos);
        if (!head.hasMatch())
            return false;
        for (qsizetype i = head.capturedEnd(0); i < s.size() && s[i] != u'\n'; ++i)
            if (s[i] == u')' && completes_after(i))
                return true;
        return false;
    });
}

// "package java..." or "import java...;" at a line start. "java" need not end a
// word ("javax"), so it is looked for right after the keyword before the pattern runs.
bool java_import(const Subject& t) {
    return any_at_line_start(t, patterns().java_import_key, 0, [&](qsizetype pos) {
        qsizetype i = pos;
        while (i < t.v.size() && t.v[i].isLetter())
            ++i;
        i = skip_space(t.v, i);
        return t.v.sliced(i).startsWith(u"java", Qt::CaseInsensitive) &&
               match_at(patterns().java_import, t.s, pos).hasMatch();
    });
}

// After the ")" of a rust fn: "{", or "->" and a "{" anywhere later.
bool rust_fn(const Subject& t) {
    const QStringView s = t.v;
    const qsizetype last_brace = s.lastIndexOf(u'{');
    if (last_brace < 0)
        return false;
    return parenthesised_line_rule(
        t, patterns().rust_fn_key, patterns().rust_fn, [&](qsizetype after) {
            const qsizetype i = skip_space(s, after);
            return (i < s.size() && s[i] == u'{') ||
                   (s.sliced(i).startsWith(u"->") && last_brace >= i + 2);
        });
}

bool go_signature(const Subject& t) {
    const Patterns& p = patterns();
    qsizetype package_end = -1;
    any_at_line_start(t, p.go_package_key, 0, [&](qsizetype pos) {
        const QRegularExpressionMatch m = match_at(p.go_package, t.s, pos);
        if (m.hasMatch())
            package_end = m.capturedEnd(0);
        return m.hasMatch();
    });
    return package_end >= 0 && any_at_line_start(t, p.go_func_key, package_end, [&](qsizetype pos) {
               return match_at(p.go_func, t.s, pos).hasMatch();
           });
}

bool language_signature(Language language, const Subject& t) {
    const Patterns& p = patterns();
    const TextFacts& f = t.facts;
    const QString& s = t.s;
    switch (language) {
    case Language::Php:
        return f.has(K_PHP) && found(p.php, s);
    case Language::Cpp:
        return (f.has(K_INCLUDE) && line_rule(t, p.cpp_include_key, p.cpp_include)) ||
               (f.has(K_STD) && found(p.cpp_std, s)) ||
               (f.has_any({K_COUT, K_CIN}) && found(p.cpp_stream, s));
    case Language::Java:
        return (f.has(K_PUBLIC) && found(p.java_class, s)) ||
               (f.has(K_SYSTEM) && found(p.java_print, s)) ||
               (f.has_any({K_PACKAGE, K_IMPORT}) && java_import(t));
    case Language::CSharp:
        return (f.has(K_USING) && line_rule(t, p.csharp_using_key, p.csharp_using)) ||
               (f.has(K_NAMESPACE) && found(p.csharp_namespace, s)) ||
               (f.has(K_CONSOLE) && found(p.csharp_console, s));
    case Language::JavaScript:
        return (f.has(K_FUNCTION) && parenthesised(t, matches_after(t, p.opening_brace))
                                         .search_anywhere(p.js_function)) ||
               (f.has_any({K_CONST, K_LET, K_VAR}) &&
                parenthesised(t,
                              [&](qsizetype after) {
                                  const qsizetype i = skip_space(t.v, after);
                                  return t.v.sliced(i).startsWith(u"=>");
                              })
                    .search_anywhere(p.js_arrow)) ||
               (f.has_any({K_IMPORT, K_EXPORT}) && f.has(K_FROM) &&
                line_rule(t, p.js_import_key, p.js_import));
    case Language::TypeScript:
        return (f.has(K_INTERFACE) && found(p.ts_interface, s)) ||
               (f.has_any({K_TYPE, K_ENUM}) && found(p.ts_type, s)) ||
               (f.has_any({K_CONST, K_LET}) && found(p.ts_annotation, s));
    case Language::Python:
        return (f.has(K_DEF) && python_def(t)) ||
               (f.has(K_CLASS) && line_rule(t, p.python_class_key, p.python_class)) ||
               (f.has(K_NAME_DUNDER) && found(p.python_main, s));
    case Language::Kotlin:
        return (f.has(K_FUN) && parenthesised_line_rule(t, p.kotlin_fun_key, p.kotlin_fun,
                                                        matches_after(t, p.kotlin_fun_end))) ||
               (f.has_any({K_DATA, K_SEALED}) && found(p.kotlin_class, s));
    case Language::Swift:
        return (f.has(K_FUNC) && parenthesised_line_rule(t, p.swift_func_key, p.swift_func,
                                                         matches_after(t, p.swift_func_end))) ||
               (f.has(K_IMPORT) && f.has_any({K_SWIFTUI, K_UIKIT, K_FOUNDATION}) &&
                line_rule(t, p.swift_import_key, p.swift_import));
    case Language::Go:
        return f.has(K_PACKAGE) && f.has(K_FUNC) && go_signature(t);
    case Language::Rust:
        return (f.has(K_FN) && rust_fn(t)) ||
               (f.has_any({K_PRINTLN, K_FORMAT, K_VEC}) && found(p.rust_macro, s));
    case Language::PowerShell:
        return (f.has_any({K_FUNCTION, K_PARAM}) &&
                line_rule(t, p.powershell_block_key, p.powershell_block)) ||
               (f.has_any({K_GET, K_SET, K_NEW, K_REMOVE, K_START, K_STOP}) &&
                line_rule(t, p.powershell_assignment_key, p.powershell_assignment));
    case Language::Shell:
        return f.has_any({K_FOR, K_IF, K_FUNCTION}) && line_rule(t, p.shell_key, p.shell);
    }
    return false;
}

std::optional<Language> first_language(const Subject& t) {
    for (int i = 0; i < text_classifier::LANGUAGE_COUNT; ++i) {
        const auto language = static_cast<Language>(i);
        if (language_signature(language, t))
            return language;
    }
    return std::nullopt;
}

// A declaration together with a control statement, a return statement, or all
// three of "{", "}" and ";".
bool brace_declaration(const Subject& t) {
    const Patterns& p = patterns();
    if (!t.facts.has_any({K_VOID, K_BOOL, K_BOOLEAN, K_BYTE, K_CHAR, K_SHORT, K_INT, K_LONG,
                          K_FLOAT, K_DOUBLE, K_STRING, K_AUTO, K_VAR}) ||
        !line_rule(t, p.declaration_key, p.declaration))
        return false;
    const QString& s = t.s;
    if (s.contains(u'{') && s.contains(u'}') && s.contains(u';'))
        return true;
    if (parenthesised(t, matches_after(t, p.opening_brace)).search_anywhere(p.control_statement))
        return true;
    const QRegularExpressionMatch ret = search(p.return_keyword, s);
    return ret.hasMatch() && s.indexOf(u';', ret.capturedEnd(0)) >= 0;
}

bool indented_script(const Subject& t) {
    const Patterns& p = patterns();
    return t.facts.has(K_IMPORT) && t.s.contains(u'\n') &&
           line_rule(t, p.import_line_key, p.import_line) &&
           line_rule(t, p.block_header_key, p.block_header);
}

bool run_code_test(CodeTest test, const Subject& t) {
    const Patterns& p = patterns();
    const QString& s = t.s;
    switch (test) {
    case CodeTest::Fence:
        return s.startsWith(u"```");
    case CodeTest::ScriptHeader: {
        if (!s.startsWith(u"#!"))
            return false;
        const qsizetype line_end = s.indexOf(u'\n');
        return found(p.script_interpreter, line_end < 0 ? s : s.left(line_end));
    }
    case CodeTest::StructuredData:
        return structured_data(s);
    case CodeTest::MarkupDocument:
        return t.facts.has(K_HTML) && found(p.markup_document, s);
    case CodeTest::MarkupElement:
        return markup_element(t);
    case CodeTest::StyleSheet:
        return style_sheet(t);
    case CodeTest::Query:
        return query(t);
    case CodeTest::LanguageSignature:
        return first_language(t).has_value();
    case CodeTest::BraceDeclaration:
        return brace_declaration(t);
    case CodeTest::IndentedScript:
        return indented_script(t);
    }
    return false;
}

std::optional<CodeTest> first_code_test(const Subject& trimmed) {
    const QString& s = trimmed.s;
    if (s.size() < 8 || (s.size() < 16 && code_point_count(s) < 8))
        return std::nullopt;
    for (int i = 0; i < text_classifier::CODE_TEST_COUNT; ++i) {
        const auto test = static_cast<CodeTest>(i);
        if (run_code_test(test, trimmed))
            return test;
    }
    return std::nullopt;
}

// The other tests

bool email_address(const QString& s) {
    return s.contains(u'@') && found(patterns().email, s);
}

// Every street, building and city word is Cyrillic, and so are the bank words.
bool address_or_details(const Subject& t) {
    if (!t.facts.cyrillic)
        return false;
    const Patterns& p = patterns();
    const QString& s = t.s;
    if (found(p.bank_details, s) || found(p.street, s))
        return true;
    return found(p.building, s) && (found(p.city, s) || found(p.postal_code, s));
}

bool phone_number(const QString& s) {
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

bool person_name(const QString& s) {
    const Patterns& p = patterns();
    const QRegularExpressionMatch label = search(p.name_label, s);
    const QString rest = label.hasMatch() ? s.mid(label.capturedEnd(0)) : s;
    return found(p.person_name, rest);
}

bool long_text(const QString& s) {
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

QString classify_text(const QString& text) {
    const Subject t(valid_utf16(text).trimmed());
    if (first_code_test(t))
        return QStringLiteral("code");
    if (email_address(t.s))
        return QStringLiteral("email");
    if (found(patterns().link, t.s))
        return QStringLiteral("link");
    if (address_or_details(t))
        return QStringLiteral("address_details");
    if (phone_number(t.s))
        return QStringLiteral("phone");
    if (person_name(t.s))
        return QStringLiteral("name");
    if (long_text(t.s))
        return QStringLiteral("long_text");
    return QStringLiteral("other");
}

bool looks_like_code(const QString& text) {
    return first_code_test(Subject(valid_utf16(text).trimmed())).has_value();
}

bool looks_like_address_or_details(const QString& trimmed) {
    return address_or_details(Subject(valid_utf16(trimmed)));
}

bool looks_like_person_name(const QString& trimmed) {
    return person_name(valid_utf16(trimmed));
}

bool contains_email_address(const QString& text) {
    return email_address(valid_utf16(text));
}

bool contains_web_link(const QString& text) {
    return found(patterns().link, valid_utf16(text));
}

bool contains_phone_number(const QString& text) {
    return phone_number(valid_utf16(text));
}

bool looks_like_long_text(const QString& trimmed) {
    return long_text(valid_utf16(trimmed));
}

namespace text_classifier {

std::optional<CodeTest> matching_code_test(const QString& text) {
    return first_code_test(Subject(valid_utf16(text).trimmed()));
}

bool code_test_matches(CodeTest test, const QString& trimmed) {
    return run_code_test(test, Subject(valid_utf16(trimmed)));
}

bool language_matches(Language language, const QString& text) {
    return language_signature(language, Subject(valid_utf16(text)));
}

std::optional<Language> matching_language(const QString& text) {
    return first_language(Subject(valid_utf16(text)));
}

QStringList pattern_errors() {
    return patterns().errors();
}

} // namespace text_classifier
} // namespace quillora
