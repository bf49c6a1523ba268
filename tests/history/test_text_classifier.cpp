/*
 * Tests the classifier of history texts: the category classify_text picks, the order in which its
 * code tests run, and the helpers that spot language signatures, addresses, names, e-mails, links,
 * phones and long text. Most slots pair a _data table of named rows with a slot that fetches each
 * row and compares one call's result. A reference check compiles literal patterns with
 * QRegularExpression and generates thousands of random and mutated texts from a shared vocabulary.
 * On each text, the classifier's own matchers must give the same answer as the literal pattern.
 * Two further slots check that the classifier's patterns report no errors and that lone UTF-16
 * surrogates leave a result unchanged.
 */
#include "history/text_classifier.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <optional>

using namespace quillora;
using text_classifier::CodeTest;
using text_classifier::Language;

// Registering these types lets QTest columns and QFETCH carry CodeTest, Language and an optional
// CodeTest through QVariant.
Q_DECLARE_METATYPE(CodeTest)
Q_DECLARE_METATYPE(Language)
Q_DECLARE_METATYPE(std::optional<CodeTest>)

// Declared before the raw-string patterns below, which moc cannot read past.
class TestTextClassifier : public QObject {
    Q_OBJECT

private slots:
    // Each X_data slot fills the row table that the matching X slot reads with QFETCH.
    // patterns_compile and lone_surrogates_are_tolerated take no rows.
    void patterns_compile();

    void classify_data();
    void classify();

    void first_code_test_data();
    void first_code_test();

    void code_test_data();
    void code_test();

    void language_signature_data();
    void language_signature();

    void address_or_details_data();
    void address_or_details();

    void person_name_data();
    void person_name();

    void email_data();
    void email();

    void link_data();
    void link();

    void phone_data();
    void phone();

    void long_text_data();
    void long_text();

    void agrees_with_reference_patterns_data();
    void agrees_with_reference_patterns();

    // Checks that unpaired UTF-16 units in a text leave the chosen category unchanged.
    void lone_surrogates_are_tolerated();
};

namespace {

// Test texts are UTF-8 literals, many of them Cyrillic, and must be decoded as UTF-8 to reach the
// classifier intact.
QString u8(const char* text) {
    return QString::fromUtf8(text);
}

// Adds one row per text; the row name says what the case shows.
void row(const char* name, const char* text, bool expected) {
    // The calling _data slot must first declare a QString column and then a bool column, in that
    // order.
    QTest::newRow(name) << u8(text) << expected;
}

// The patterns transcribed literally from their prose, with "(?:^|\n)\s*" for "at
// a line start", Unicode \w, \d, \s, \b (the generated texts hold no superscripts
// or fractions, where PCRE's \w and the classifier's word class differ) and Latin
// letter ranges kept to A-Z and a-z. The classifier rewrites several of them to
// run in linear time; the reference check below holds them to the same answers.
struct Reference {
    // Becomes the row name in the reference check's data table.
    const char* name;
    // Compiled with UseUnicodePropertiesOption, so \w, \d, \s and \b cover Unicode letters, digits
    // and spaces.
    const char* pattern;
    // Adds CaseInsensitiveOption. Inside such patterns (?-i:...) turns case folding back off, so
    // Latin ranges keep to A-Z and a-z even for characters that fold onto them.
    bool caseless;
    // The classifier call that must give the pattern's answer on every generated text.
    std::function<bool(const QString&)> implementation;
    QStringList seeds; // texts near the pattern, mutated to find its borders
};

// Built once on first call and shared by the data slot and the test, which pick entries by index.
// Adjacent raw literals are joined into one pattern, so a group opened in one piece may close in
// the next; the powershell group spans both its pieces, which puts all three of its forms at a
// line start.
const QList<Reference>& references() {
    static const QList<Reference> list = {
        {"markup element",
         R"(<([A-Za-z][\w:-]*)(?<=\w)(?!\w)[^>]*>[\s\S]*?</\1\s*>)",
         false,
         [](const QString& s) {
             // The backreference \1 needs the closing name to repeat the opening one exactly, with
             // case kept. (?<=\w)(?!\w) makes the captured name end on a word character and not
             // run on. So "<ab:cd>x</ab>" still matches by backtracking to the name "ab" and
             // letting [^>]* take ":cd".
             return text_classifier::code_test_matches(CodeTest::MarkupElement, s);
         },
         {u8("<b>x</b>"), u8("<ab:cd>x</ab>"), u8("<x-y z>q</x-y >"), u8("<a href=\"1\">\n</a>"),
          u8("<p>a<b>c</p>"), u8("<a-b>x</a->")}},
        {"style sheet",
         R"((?:^|(?<=[}\s]))[#.]?(?-i:[A-Za-z_])[\w-]*(?:\s*[>+~]\s*[.#]?[\w-]+|:[\w-]+)*\s*\{[^{}]*)"
         R"((?:color|display|position|margin|padding|font|background|border|width|height|grid|flex)"
         R"(|animation|transform)\s*:\s*[^{};]+;?[^{}]*\})",
         true,
         [](const QString& s) {
             // A selector may start only at the text start or after } or white space. In "div.cls
             // { color: red }" no start works: "div" cannot be followed by ".", and both ".cls"
             // and "cls" follow a letter or a point. The block must then hold one listed property
             // word and a colon.
             return text_classifier::code_test_matches(CodeTest::StyleSheet, s);
         },
         {u8("a > b { color: red }"), u8(".a:hover{margin:0}"),
          u8("#i + .c ~ d{ font-size: 1px; }"), u8("}x{width:1}"), u8("a { color: }"),
          u8("div.c { grid: 1 }")}},
        {"query",
         R"(\b(?:SELECT\s+[\s\S]+?\s+FROM\s+\w+|INSERT\s+INTO\s+\w+|CREATE\s+TABLE\s+\w+)"
         R"(|UPDATE\s+\w+\s+SET\s+\w+|DELETE\s+FROM\s+\w+)\b)",
         true,
         [](const QString& s) { return text_classifier::code_test_matches(CodeTest::Query, s); },
         {u8("select a from t"), u8("SELECT *\nFROM t"), u8("update t set a"), u8("insert into t"),
          u8("create table t"), u8("delete from t"), u8("select from t")}},
        {"php",
         R"(<\?php\b)",
         true,
         [](const QString& s) { return text_classifier::language_matches(Language::Php, s); },
         {u8("<?php"), u8("x <?php echo")}},
        {"cpp",
         R"((?:^|\n)\s*#\s*include\s*[<"]|\bstd::(?:cout|cin|vector|string)\b|\b(?:cout|cin)\s*(?:<<|>>))",
         true,
         [](const QString& s) { return text_classifier::language_matches(Language::Cpp, s); },
         {u8("#include <a>"), u8("  #  include\"a\""), u8("std::cout << 1"), u8("cout<<x"),
          u8("cin >> y"), u8("std::string s")}},
        {"java",
         R"(\bpublic\s+(?:static\s+)?(?:final\s+)?class\s+\w+|\bSystem\.(?:out|err)\.(?:print|println)\s*\()"
         R"(|(?:^|\n)\s*(?:package|import)\s+java[.\w*]*\s*;)",
         true,
         [](const QString& s) { return text_classifier::language_matches(Language::Java, s); },
         {u8("public class A"), u8("public static final class A"), u8("System.out.println("),
          u8("System.err.print ("), u8("import java.util.*;"), u8("package java.x ;")}},
        {"csharp",
         R"((?:^|\n)\s*using\s+System(?:\.\w+)*\s*;|\bnamespace\s+(?-i:[A-Za-z_])\w*(?:\.\w+)*\s*\{)"
         R"(|\bConsole\.WriteLine\s*\()",
         true,
         [](const QString& s) { return text_classifier::language_matches(Language::CSharp, s); },
         {u8("using System.Text;"), u8("using System;"), u8("namespace A.B {"),
          u8("Console.WriteLine(")}},
        {"javascript",
         R"(\bfunction\s+(?-i:[A-Za-z_$])\w*\s*\([^)]*\)\s*\{)"
         R"(|\b(?:const|let|var)\s+(?-i:[A-Za-z_$])\w*\s*=\s*(?:async\s*)?\([^)]*\)\s*=>)"
         R"(|(?:^|\n)\s*(?:import|export)\s+[^\n]+\s+from\s+['"])",
         true,
         [](const QString& s) {
             // Names after function, const, let or var must start with a Latin letter, underscore
             // or dollar. In the import form [^\n]+ stays on one line but the \s+ around from may
             // cross lines. A run of spaces can also serve as the imported part, so the seed
             // "import   from 'y'" matches while the table's "import from 'x'" does not.
             return text_classifier::language_matches(Language::JavaScript, s);
         },
         {u8("function f(a) {"), u8("const f = async (a) => a"), u8("let g=()=>1"),
          u8("import x from 'y'"), u8("import   from 'y'"), u8("import x\n\nfrom \"y\""),
          u8("export  \n  from 'x'")}},
        {"typescript",
         R"(\binterface\s+\w+\s*\{|\b(?:type|enum)\s+\w+\s*[={])"
         R"(|\b(?:const|let)\s+\w+\s*:\s*(?:string|number|boolean|unknown|\w+\[\]))",
         true,
         [](const QString& s) {
             // The annotation form accepts string, number, boolean, unknown, or a name followed by
             // []. So "let items: Item[]" passes and "const name: Item" fails.
             return text_classifier::language_matches(Language::TypeScript, s);
         },
         {u8("interface A {"), u8("type A = 1"), u8("enum E {"), u8("const a: number"),
          u8("let b: X[]")}},
        {"python",
         R"((?:^|\n)\s*(?:async\s+)?def\s+(?-i:[A-Za-z_])\w*\s*\([^\n]*\)\s*(?:->\s*[^:]+)?\s*:)"
         R"(|(?:^|\n)\s*class\s+(?-i:[A-Za-z_])\w*(?:\([^\n]*\))?\s*:)"
         R"(|\bif\s+__name__\s*==\s*['"]__main__['"])",
         true,
         [](const QString& s) { return text_classifier::language_matches(Language::Python, s); },
         {u8("def f(a) -> int :"), u8("def f(a):"), u8("async def g():"), u8("class A(B):"),
          u8("class A :"), u8("if __name__ == '__main__'")}},
        {"kotlin",
         R"((?:^|\n)\s*(?:suspend\s+)?fun\s+\w+\s*\([^)]*\)(?:\s*:\s*[\w<>?]+)?\s*[={])"
         R"(|\b(?:data|sealed)\s+class\s+\w+)",
         true,
         [](const QString& s) { return text_classifier::language_matches(Language::Kotlin, s); },
         {u8("fun f(): Int ="), u8("fun f() {"), u8("suspend fun f(a: B): List<C>? {"),
          u8("data class A"), u8("sealed class B")}},
        {"swift",
         R"((?:^|\n)\s*func\s+\w+\s*\([^)]*\)\s*(?:->\s*[\w<>?]+)?\s*\{)"
         R"(|(?:^|\n)\s*import\s+(?:SwiftUI|UIKit|Foundation)\b)",
         true,
         [](const QString& s) { return text_classifier::language_matches(Language::Swift, s); },
         {u8("func f() -> Int? {"), u8("func f() {"), u8("import SwiftUI"), u8("import UIKit")}},
        {"go",
         R"((?:^|\n)\s*package\s+\w+(?=\s*(?:\n|$))[\s\S]*(?:^|\n)\s*func\s+\w+\s*\()",
         true,
         [](const QString& s) { return text_classifier::language_matches(Language::Go, s); },
         {u8("package main\nfunc main() {"), u8("package main  \n\n func f("),
          u8("package a\nx\nfunc b (")}},
        {"rust",
         R"((?:^|\n)\s*(?:pub\s+)?fn\s+\w+\s*\([^)]*\)\s*(?:->[^{]*)?\{|\b(?:println|format|vec)!\s*\()",
         true,
         [](const QString& s) { return text_classifier::language_matches(Language::Rust, s); },
         {u8("pub fn f() -> i32 {"), u8("fn f() {"), u8("println!(1)"), u8("vec! (1)")}},
        {"powershell",
         R"((?:^|\n)\s*(?:function\s+[\w-]+\s*\{|param\s*\()"
         R"(|\$(?-i:[A-Za-z_])\w*\s*=\s*(?:Get|Set|New|Remove|Start|Stop)-(?-i:[A-Za-z])+))",
         true,
         [](const QString& s) {
             // Three forms: a function with a dashed name and a brace, param with a parenthesis,
             // or a variable assigned from a Get, Set, New, Remove, Start or Stop command. The
             // verb ignores case, but the noun needs at least one Latin letter.
             return text_classifier::language_matches(Language::PowerShell, s);
         },
         {u8("function Get-X {"), u8("param("), u8("$x = Get-Item"), u8("$y=stop-a")}},
        {"shell",
         R"((?:^|\n)\s*(?:for\s+\w+\s+in\s+[^\n;]+;?\s*do|if\s+\[\[?[^\n]+\]\]?;?\s*then)"
         R"(|function\s+\w+\s*\(\)\s*\{))",
         true,
         [](const QString& s) { return text_classifier::language_matches(Language::Shell, s); },
         {u8("for f in *.txt; do"), u8("for i in 1 2 3\ndo"), u8("for x in   ;do"),
          u8("for x in \n  \t do"), u8("if [ x ]; then"), u8("if [[ a ]]\nthen"),
          u8("function f() {")}},
        {"declaration with braces",
         // Written as one pattern: a declaration and (a control statement or all of "{};").
         R"(^(?=[\s\S]*(?:^|\n)\s*(?:(?:public|private|protected|static|final|virtual|inline|unsigned|signed)\s+)*)"
         R"((?:void|bool|boolean|byte|char|short|int|long|float|double|string|String|auto|var)\s+[A-Za-z_]\w*\s*)"
         R"((?:\([^;\n]*\)\s*\{|=\s*[^\n;]+;|;)))"
         R"((?:(?=[\s\S]*\b(?:if|for|while|switch|catch)\s*\([^)]*\)\s*\{|[\s\S]*\breturn[^;]*;))"
         R"(|(?=[\s\S]*\{)(?=[\s\S]*\})(?=[\s\S]*;)))",
         false,
         [](const QString& s) {
             // Anchored at the start, the first lookahead needs a line that declares a typed name
             // with a parameter list and {, or an initialiser ending in ;, or a bare ;. After that
             // comes either a control statement with parentheses and {, a return ending in ;, or
             // all of {, } and ; anywhere. Type names keep their case because caseless is false.
             return text_classifier::code_test_matches(CodeTest::BraceDeclaration, s);
         },
         {u8("int x = 1; { }"), u8("int f() {\n if (x) {"), u8("String s = a;\nreturn s;"),
          u8("int x =  ;"), u8("public static void f(int a) {\n}"), u8("long n;\nwhile (x) {")}},
        {"indented script",
         R"(^(?=[\s\S]*\n)(?=[\s\S]*?(?:^|\n)\s*(?:from\s+[\w.]+\s+import\s+\w+|import\s+[\w.]+)\s*(?:\n|$)))"
         R"((?=[\s\S]*?(?:^|\n)\s*(?:if|for|while|try|with)\b[^\n]*:\s*\n[ \t]+\S))",
         false,
         [](const QString& s) {
             // Needs a line break, an import line that ends after one module name, and a block
             // header ending in a colon. Then comes an indented non-space character; \s* after the
             // colon lets blank lines sit between, as the third seed shows.
             return text_classifier::code_test_matches(CodeTest::IndentedScript, s);
         },
         {u8("import os\nif x:\n    y"), u8("from a import b\nwith x:\n\tz"),
          u8("import a.b  \nfor x in y :  \n\n  z")}},
        {"email",
         R"((?<![\w.+-])[\w.+-]+@[\w.-]+\.[A-Za-zА-Яа-яЁё]{2,}(?![\w.-]))",
         false,
         [](const QString& s) { return contains_email_address(s); },
         {u8("a@b.ru"), u8("ivan.petrov+x@mail-box.example.com"), u8("x@y.рф."), u8("@b.ru"),
          u8("a@b.c"), u8("-@-.ЁЁ")}},
        {"address or details",
         // Bank details, a street, or a building with a city or a postal code.
         R"(^(?=[\s\S]*(?:(?<!\w)(?:инн|кпп|огрн|бик|р/с|к/с|банк)(?!\w)|(?:корр|корреспондентский)\.?\s*сч[её]т|(?:расчетный|расчётный)\s*сч[её]т)))"
         R"(|^(?=[\s\S]*(?:^|(?<=[\s,]))(?:(?:ул|улица|пер|наб|бул|пл)\.?|проспект|пр-т|переулок|шоссе|набережная|бульвар|площадь)\s+(?-i:[A-Za-zА-Яа-яЁё0-9])))"
         R"(|^(?=[\s\S]*(?:^|(?<=[\s,]))(?:(?:дом|д|корп|стр|кв)\.?|к\.|корпус|строение|квартира|офис)\s*\d))"
         R"((?=[\s\S]*(?:(?:^|(?<=[\s,]))(?:г\.?|город)\s+(?-i:[A-Za-zА-Яа-яЁё])|(?<!\d)\d{6}(?!\d))))",
         true,
         [](const QString& s) { return looks_like_address_or_details(s); },
         {u8("ИНН 1"), u8("корр. счёт"), u8("ул. Ленина"), u8("г. Москва, д. 5"), u8("123456, д.1"),
          u8("Москва д5"), u8("расчётный счет"), u8("к.1 город N")}},
    };
    return list;
}

// Pieces the reference check builds its texts from: the vocabulary of the
// patterns, punctuation they care about, and white space of every kind.
const QStringList& vocabulary() {
    // Runs once, on first use, and fills a static list shared by mutate and random_text.
    static const QStringList words = [] {
        // Splitting on single spaces with SkipEmptyParts yields one piece per token, so pieces
        // made of white space must be appended separately.
        QStringList list = u8("<?php std:: cout cin vector string << >> #include # include public "
                              "static final class "
                              "System . out err print println ( ) package import java javax * ; "
                              "using System namespace "
                              "Console WriteLine function const let var async => = from export ' "
                              "\" interface type enum "
                              ": number boolean unknown [] def -> class if __name__ == __main__ "
                              "suspend fun data sealed "
                              "{ } < > ? func SwiftUI UIKit Foundation main pub fn println! "
                              "format! vec! param $x Get- "
                              "Set- Stop- for in do then [ ] [[ ]] () select insert into create "
                              "table update set delete "
                              "x y a b _ 1 42 Int List void bool boolean int long String auto "
                              "private virtual return "
                              "while switch catch try with , + ~ # . color background-color margin "
                              "red 0 div a:hover "
                              "</ <b> </b> <a> </a> <ab:cd> ab ab:cd - : Ё ж Имя @ ru рф ул д. г. "
                              "123456 инн счёт К")
                               .split(u' ', Qt::SkipEmptyParts);
        // " " and "\n" appear twice each, which doubles their chance, since both generators pick
        // pieces uniformly by index.
        list << QStringLiteral(" ") << QStringLiteral(" ") << QStringLiteral("  ")
             << QStringLiteral("\n") << QStringLiteral("\n") << QStringLiteral(" \n ")
             << QStringLiteral("\t") << QStringLiteral("\n\n")
             << QStringLiteral("\r\n")
             // The Kelvin sign and the long s match "k" and "s" when case is ignored.
             << QStringLiteral("\u212A") << QStringLiteral("\u017F")
             << QStringLiteral("clas\u017F")
             // White space beyond ASCII, and a letter glued to a keyword.
             << QStringLiteral("\u00A0") << QStringLiteral("\u2003") << QStringLiteral("\u180E")
             << QStringLiteral("\u0085") << QStringLiteral("\u2028") << QStringLiteral("жdef");
        return list;
    }();
    return words;
}

QString mutate(QString text, QRandomGenerator& random) {
    const QStringList& words = vocabulary();
    const int edits = 1 + random.bounded(3);
    for (int e = 0; e < edits; ++e) {
        const qsizetype at = text.isEmpty() ? 0 : random.bounded(int(text.size() + 1));
        switch (random.bounded(4)) {
        case 3: // flips the letter case of one character: most patterns ignore it
            // At the end of the text there is no character to flip, so this edit then does
            // nothing.
            if (at < text.size())
                text[at] = text[at].isUpper() ? text[at].toLower() : text[at].toUpper();
            break;
        case 0:
            text.insert(at, words[random.bounded(int(words.size()))]);
            break;
        case 1:
            // QString::remove cuts only what is there, so near the end fewer characters than drawn
            // may go.
            text.remove(at, 1 + random.bounded(3));
            break;
        // Replaces one character with a drawn piece, or only appends the piece when the position
        // is at the end.
        default:
            text.remove(at, 1);
            text.insert(at, words[random.bounded(int(words.size()))]);
        }
    }
    return text;
}

// Joins one to twelve pieces and adds a space after each with even odds. So pieces often run
// together, for example "def" then "x" gives "defx", which probes word boundaries.
QString random_text(QRandomGenerator& random) {
    const QStringList& words = vocabulary();
    QString text;
    const int count = 1 + random.bounded(12);
    for (int i = 0; i < count; ++i) {
        text += words[random.bounded(int(words.size()))];
        if (random.bounded(2))
            text += u' ';
    }
    return text;
}

} // namespace

void TestTextClassifier::patterns_compile() {
    // pattern_errors lists problems from building the classifier's own patterns; an empty list
    // means every one of them compiled.
    QCOMPARE(text_classifier::pattern_errors(), QStringList());
}

void TestTextClassifier::classify_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("category");
    auto add = [](const char* name, const char* text, const char* category) {
        QTest::newRow(name) << u8(text) << u8(category);
    };
    // The edge cases we promise users.
    add("seven characters are never code", "<b></b>", "other");
    // A seven-character element is other while this twelve-character array is code;
    // first_code_test shows the cut-off, with six trimmed characters trying no test and eight
    // enough.
    add("json array", "[1, 2, 3, 4]", "code");
    // A declaration alone is not code; the next row adds a return inside braces and is.
    add("declaration alone", "int x = 5;", "other");
    add("function with return", "int main() {\n    return 0;\n}", "code");
    add("element", "<b>bold</b>", "code");
    // Element names must match in case between the opening and closing tags.
    add("element names differ in case", "<B>bold</b>", "other");
    add("lower-case query", "select name from t", "code");
    add("indented block without import", "x = 1\nif x:\n    y = 2", "other");
    add("street", "Москва, ул. Ленина", "address_details");
    // The street word needs white space after its abbreviation.
    add("street without space", "Москва, ул.Ленина", "other");
    add("city and building", "г. Москва, д. 5", "address_details");
    add("postal code and building", "123456, Москва, д. 1", "address_details");
    // A building number alone is not enough without a city word or a six-digit postal code.
    add("building alone", "Москва д5", "other");
    // Bank details win over the phone rule, so ten digits after the tax-number word give
    // address_details, not phone.
    add("tax number before phone", "ИНН 1234567890", "address_details");
    add("phone", "+7 (999) 123-45-67", "phone");
    add("five digits", "12-34-5", "other");
    add("labelled name", "ФИО: Иванов Иван Иванович", "name");
    add("initials first", "И. И. Иванов", "name");
    add("small letters", "иванов иван", "other");
    // A link outranks a phone number in the same text.
    add("link before phone", "Звоните +7 999 123-45-67 или https://example.com", "link");
    // One of each category, and the order of the cascade.
    add("code surrounded by blank lines", "\n\n  def main():\n      pass\n\n", "code");
    add("email", "Пишите на ivan.petrov@mail.ru", "email");
    // An e-mail outranks a link. When a full stop follows, the address no longer counts as e-mail,
    // and that text falls through to other.
    add("email before link", "ivan@mail.ru, www.mail.ru", "email");
    add("email before a full stop", "Пишите на ivan@mail.ru.", "other");
    add("link", "www.example.com", "link");
    add("bank details", "р/с 40702810900000000001 в ПАО Сбербанк", "address_details");
    // Dates and digit groups pass the phone rule, which counts digits: the dashed date has eight,
    // "1 000 000" has seven.
    add("date counts as a phone", "2024-05-01", "phone");
    add("grouped number counts as a phone", "1 000 000", "phone");
    add("name", "Анна-Мария Петрова", "name");
    // Two sentence ends make long_text, while one ending alone stays other.
    add("two sentences", "Первое предложение. Второе!", "long_text");
    add("one sentence", "Это одно предложение.", "other");
    // A run of x becomes long_text only above 240 characters. QByteArray keeps a terminating null,
    // so constData hands u8 a string of exactly that length.
    add("241 characters", QByteArray(241, 'x').constData(), "long_text");
    add("240 characters", QByteArray(240, 'x').constData(), "other");
    // 240 characters in 480 UTF-16 units: characters are counted, not units.
    QTest::newRow("240 emoji") << QString::fromUcs4(U"\U0001F600", 1).repeated(240) << u8("other");
    // Empty and blank texts fall through every rule to other.
    add("empty", "", "other");
    add("white space only", " \n\t ", "other");
}

void TestTextClassifier::classify() {
    QFETCH(QString, text);
    QFETCH(QString, category);
    QCOMPARE(classify_text(text), category);
    // looks_like_code must agree with classify_text: true exactly when the category is code.
    QCOMPARE(looks_like_code(text), category == u"code");
}

// Rows pair two tests on one text and expect the one tried first. A script header comes before
// structured data, and structured data or a markup document before a markup element. Then come
// style sheet, query, language signature and brace declaration, in that order; a fence wins over
// all.
void TestTextClassifier::first_code_test_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<CodeTest>>("test");
    auto add = [](const char* name, const char* text, std::optional<CodeTest> test) {
        QTest::newRow(name) << u8(text) << test;
    };
    // Trimmed, "[1, 2]" has six characters and no test is tried; the next row's eight are enough.
    add("too short after trimming", "   [1, 2]   ", std::nullopt);
    add("eight characters", "[1,2,3 ]", CodeTest::StructuredData);
    add("fence wins over everything", "```\n<b>x</b>\n```", CodeTest::Fence);
    add("script header before json", "#!/bin/sh\n[1]", CodeTest::ScriptHeader);
    add("json before element", "[\"<b>x</b>\"]", CodeTest::StructuredData);
    add("document before element", "<html><b>x</b></html>", CodeTest::MarkupDocument);
    add("element before style", "<style>a { color: red }</style>", CodeTest::MarkupElement);
    add("style before query", "a { color: red } select x from t", CodeTest::StyleSheet);
    add("query before language", "select * from t; #include <x>", CodeTest::Query);
    add("language before declaration", "int main() {\n std::cout << 1;\n}",
        CodeTest::LanguageSignature);
    add("declaration", "int main() {\n    return 0;\n}", CodeTest::BraceDeclaration);
    add("indented script", "import os\nif True:\n    print(os)", CodeTest::IndentedScript);
    add("prose", "Встреча завтра в 10 утра, не опаздывай", std::nullopt);
}

void TestTextClassifier::first_code_test() {
    QFETCH(QString, text);
    QFETCH(std::optional<CodeTest>, test);
    // matching_code_test gives the first test that matches, or nullopt when none does.
    QCOMPARE(text_classifier::matching_code_test(text), test);
}

// Each CodeTest runs alone through code_test_matches, so these rows probe the borders of one rule
// regardless of the cascade.
void TestTextClassifier::code_test_data() {
    QTest::addColumn<CodeTest>("test");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    auto add = [](const char* name, CodeTest test, const char* text, bool expected) {
        QTest::newRow(name) << test << u8(text) << expected;
    };
    // A fence needs three backticks at the very start of the text.
    add("fence", CodeTest::Fence, "```\ncode\n```", true);
    add("fence: two backticks", CodeTest::Fence, "``code``", false);
    add("fence: not at the start", CodeTest::Fence, "see ```code```", false);

    // The interpreter name must stand alone on the first line. A digit after it (Arabic-Indic ones
    // included), a letter before it, or a line break before it rejects the header, while case does
    // not matter.
    add("header: bash", CodeTest::ScriptHeader, "#!/bin/bash\necho 1", true);
    add("header: env node", CodeTest::ScriptHeader, "#!/usr/bin/env node", true);
    add("header: upper case", CodeTest::ScriptHeader, "#!/usr/bin/PERL -w", true);
    add("header: python3", CodeTest::ScriptHeader, "#!/usr/bin/env python3\nprint(1)", false);
    add("header: arabic-indic digit", CodeTest::ScriptHeader, "#!/usr/bin/env python\u0663", false);
    add("header: after a cyrillic word", CodeTest::ScriptHeader, "#!/bin/шsh", false);
    add("header: name on the second line", CodeTest::ScriptHeader, "#!/usr/bin/env\nbash", false);
    add("header: space after #", CodeTest::ScriptHeader, "# !/bin/bash", false);

    // Closed brackets with quoted keys pass; bare keys, a missing close and bracketed prose fail.
    add("json: array", CodeTest::StructuredData, "[1, 2, 3, 4]", true);
    add("json: object", CodeTest::StructuredData, "{\"a\": {\"b\": null}}", true);
    add("json: unclosed", CodeTest::StructuredData, "[1, 2, 3, 4", false);
    add("json: bare keys", CodeTest::StructuredData, "{a: 1, b: 2}", false);
    add("json: brackets of a non-json text", CodeTest::StructuredData, "[note] see [1]", false);

    // A doctype may span lines and ignores case, but the name must be exactly html, also in a
    // plain html tag.
    add("document: doctype", CodeTest::MarkupDocument, "<!DOCTYPE html>\n<p>", true);
    add("document: doctype across lines", CodeTest::MarkupDocument, "<!doctype\nHTML>", true);
    add("document: html tag", CodeTest::MarkupDocument, "text <html lang=\"ru\">", true);
    add("document: longer tag name", CodeTest::MarkupDocument, "<htmlx> and <!doctype htmlx>",
        false);
    add("document: other doctype", CodeTest::MarkupDocument, "<!doctype xml>", false);

    // These rows mirror the markup reference pattern. Names may hold colons, dashes and Cyrillic
    // letters and must end on a word character. The close must repeat the name with the same case,
    // after the opening tag.
    add("element: bold", CodeTest::MarkupElement, "<b>bold</b>", true);
    add("element: across lines, spaced close", CodeTest::MarkupElement,
        "<div class=\"a\">\n<p>x\n</div >", true);
    add("element: name with colon and dash", CodeTest::MarkupElement, "<x:my-tag a=1>y</x:my-tag>",
        true);
    add("element: a shorter name that ends a word", CodeTest::MarkupElement, "<ab:cd>x</ab>", true);
    add("element: cyrillic inside the name", CodeTest::MarkupElement, "<tЖ>x</tЖ>", true);
    add("element: case differs", CodeTest::MarkupElement, "<B>bold</b>", false);
    add("element: never closed", CodeTest::MarkupElement, "<b>bold<b>", false);
    add("element: closed before it opens", CodeTest::MarkupElement, "</b><b>", false);
    add("element: no > after the name", CodeTest::MarkupElement, "<b </b", false);
    add("element: name must end a word", CodeTest::MarkupElement, "<a-b>x</a->", false);
    add("element: longer closing name", CodeTest::MarkupElement, "<b>x</bb>", false);

    // Selectors may combine with >, + or ~ and take a pseudo-class, and the property word may sit
    // at the end of a longer name.
    add("style: combinator", CodeTest::StyleSheet, "a > b { color: red }", true);
    add("style: pseudo-class, longer property", CodeTest::StyleSheet,
        ".btn:hover{background-color:#fff}", true);
    add("style: after a closing brace", CodeTest::StyleSheet, "x{}#id{margin:0;}", true);
    add("style: upper case", CodeTest::StyleSheet, "DIV { COLOR: RED; }", true);
    add("style: class after a space", CodeTest::StyleSheet, "#main .item { padding: 4px }", true);
    add("style: class glued to a name", CodeTest::StyleSheet, "div.cls { color: red }", false);
    add("style: unknown property", CodeTest::StyleSheet, "a { colour: red }", false);
    add("style: no value", CodeTest::StyleSheet, "a { color:}", false);
    add("style: unclosed", CodeTest::StyleSheet, "a { color: red", false);
    // This passes because the inner "b { color: red }" matches by itself; in the next row the
    // value holds a brace.
    add("style: nested brace", CodeTest::StyleSheet, "a { b { color: red } }", true);
    add("style: brace inside the block", CodeTest::StyleSheet, "a { color: { red } }", false);
    add("style: selector starts with a digit", CodeTest::StyleSheet, "1a { color: red }", false);

    // Query keywords need word boundaries, and SELECT needs something between it and FROM.
    add("query: select", CodeTest::Query, "select name from t", true);
    add("query: select across lines", CodeTest::Query, "SELECT a,\n b\nFROM\n users", true);
    add("query: insert", CodeTest::Query, "INSERT INTO users VALUES (1)", true);
    add("query: create", CodeTest::Query, "create table x (id int)", true);
    add("query: update", CodeTest::Query, "update t set a = 1", true);
    add("query: delete", CodeTest::Query, "Delete From t where 1", true);
    add("query: select without a column", CodeTest::Query, "select from t", false);
    add("query: selected", CodeTest::Query, "selected items from the list", false);
    add("query: inside a word", CodeTest::Query, "preselect x from y", false);
    add("query: update without a column", CodeTest::Query, "please update the set", false);
    add("query: insert without a table", CodeTest::Query, "insert into", false);

    // A declaration counts with a control statement, a return, or all of {, } and ;. The bare
    // signature row further down has { but neither } nor ;.
    add("declaration: function with return", CodeTest::BraceDeclaration,
        "int main() {\n    return 0;\n}", true);
    add("declaration: control statement", CodeTest::BraceDeclaration, "int x = 5;\nif (x > 1) {",
        true);
    add("declaration: return, no braces", CodeTest::BraceDeclaration,
        "String name = get();\nreturn name;", true);
    add("declaration: modifiers", CodeTest::BraceDeclaration,
        "public static final long n;\nfor (;;) {", true);
    add("declaration: all of {};", CodeTest::BraceDeclaration, "auto x = 1; { }", true);
    add("declaration: alone", CodeTest::BraceDeclaration, "int x = 5;", false);
    add("declaration: signature alone", CodeTest::BraceDeclaration,
        "public static void main(String[] args) {", false);
    // Type names are case-sensitive and the declaration must start a line, so "Int x" and "x int
    // y" fail.
    add("declaration: type case matters", CodeTest::BraceDeclaration, "Int x = 5; { }", false);
    add("declaration: control without parentheses", CodeTest::BraceDeclaration,
        "int x = 5;\nif x > 1 {", false);
    add("declaration: not at a line start", CodeTest::BraceDeclaration, "x int y = 1; { }", false);
    add("declaration: incomplete", CodeTest::BraceDeclaration, "bool ok\nif (ok) {}", false);

    // The import line must end after one module name, and the block header ending in a colon needs
    // an indented line after it.
    add("indented: import", CodeTest::IndentedScript, "import os\nif True:\n    print(1)", true);
    add("indented: from import, blank line", CodeTest::IndentedScript,
        "from a.b import c\nfor x in y:\n\n\tpass", true);
    add("indented: no import", CodeTest::IndentedScript, "x = 1\nif x:\n    y = 2", false);
    add("indented: nothing indented", CodeTest::IndentedScript, "import os\nif True: print(1)",
        false);
    add("indented: import list", CodeTest::IndentedScript, "import os, sys\nif x:\n    y", false);
    add("indented: keyword runs on", CodeTest::IndentedScript, "import os\niffy:\n    y", false);
}

void TestTextClassifier::code_test() {
    QFETCH(CodeTest, test);
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(text_classifier::code_test_matches(test, text), expected);
}

// Each signature form gets a passing row and rows that fail at its borders, such as words running
// on, text before a line start, or missing punctuation.
void TestTextClassifier::language_signature_data() {
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    auto add = [](const char* name, Language language, const char* text, bool expected) {
        QTest::newRow(name) << language << u8(text) << expected;
    };
    add("php", Language::Php, "<?php echo 1;", true);
    add("php: upper case", Language::Php, "<?PHP", true);
    // php must be a whole word, Cyrillic letters counting as word characters.
    add("php: runs on", Language::Php, "<?phpx", false);
    add("php: space", Language::Php, "<? php", false);
    add("php: cyrillic letter runs on", Language::Php, "<?phpж", false);

    // An include must start a line after optional spaces, # and include may stand apart, and an
    // angle bracket or quote must follow.
    add("cpp include", Language::Cpp, "int a;\n  # include <vector>", true);
    add("cpp include quote", Language::Cpp, "#include \"a.h\"", true);
    add("cpp include: not at a line start", Language::Cpp, "x #include <a>", false);
    add("cpp include: no bracket", Language::Cpp, "#include vector", false);
    // std:: and the listed names ignore case but must be whole words.
    add("cpp std::", Language::Cpp, "auto v = STD::Vector<int>{};", true);
    add("cpp std: longer word", Language::Cpp, "std::vectors", false);
    add("cpp std: inside a word", Language::Cpp, "mystd::cout", false);
    add("cpp std: cyrillic letter runs on", Language::Cpp, "std::stringы", false);
    add("cpp cout", Language::Cpp, "cin>>x", true);
    add("cpp cout: single <", Language::Cpp, "cout < x", false);
    add("cpp cout: inside a word", Language::Cpp, "scout << x", false);

    add("java class", Language::Java, "public static final class Foo", true);
    add("java class: plain", Language::Java, "public class Foo", true);
    add("java class: inside a word", Language::Java, "republic class Foo", false);
    add("java class: no name", Language::Java, "public class ", false);
    add("java print", Language::Java, "System.out.println(\"hi\")", true);
    add("java print: err, space", Language::Java, "System.err.print (x)", true);
    add("java print: printf", Language::Java, "System.out.printf(x)", false);
    add("java print: inside a word", Language::Java, "MySystem.out.println(x)", false);
    add("java import", Language::Java, "import java.util.*;", true);
    add("java package", Language::Java, "package java.util ;", true);
    add("java import: javax", Language::Java, "import javax.swing.JFrame;", true);
    add("java import: no semicolon", Language::Java, "import java.util.List", false);
    add("java import: not at a line start", Language::Java, "x import java.util;", false);

    add("csharp using", Language::CSharp, "using System.Collections.Generic;", true);
    add("csharp using: plain", Language::CSharp, "\n using System;", true);
    // using must name System or a dotted path under it and end in a semicolon.
    add("csharp using: other name", Language::CSharp, "using Systems;", false);
    add("csharp using: not at a line start", Language::CSharp, "x using System;", false);
    add("csharp namespace", Language::CSharp, "namespace App.Models\n{", true);
    add("csharp namespace: digit first", Language::CSharp, "namespace 1abc {", false);
    // A namespace counts only when a brace follows; a file-scoped one ending in ; does not.
    add("csharp namespace: file scoped", Language::CSharp, "namespace App.Models;", false);
    add("csharp console", Language::CSharp, "console.writeline (x)", true);
    add("csharp console: no parenthesis", Language::CSharp, "Console.WriteLine x", false);
    add("csharp console: inside a word", Language::CSharp, "MyConsole.WriteLine(x)", false);

    add("js function", Language::JavaScript, "function $x(a, b) { return a; }", true);
    add("js function: no brace", Language::JavaScript, "function foo(a);", false);
    add("js function: digit first", Language::JavaScript, "function 1foo() {}", false);
    add("js arrow", Language::JavaScript, "const add = (a, b) => a + b", true);
    add("js arrow: async", Language::JavaScript, "let f=async()=>1", true);
    add("js arrow: not an arrow", Language::JavaScript, "const add = (a, b) + c", false);
    // Arrow functions count only with a parenthesised parameter list.
    add("js arrow: no parentheses", Language::JavaScript, "var f = a => a", false);
    add("js import", Language::JavaScript, "import React from 'react'", true);
    add("js export", Language::JavaScript, "  export { a } from \"./a\"", true);
    add("js import: from on the next line", Language::JavaScript, "import x\n  from 'y'", true);
    add("js import: misspelt", Language::JavaScript, "import React form 'react'", false);
    add("js import: not at a line start", Language::JavaScript, "x import React from 'react'",
        false);
    add("js import: nothing imported", Language::JavaScript, "import from 'x'", false);
    // The imported names must fit on the import line, so braces spread over lines fail.
    add("js import: braces across lines", Language::JavaScript, "import {\n  a\n} from 'x'", false);

    add("ts interface", Language::TypeScript, "export interface Props{ a: string }", true);
    add("ts interface: extends", Language::TypeScript, "interface User extends Base {", false);
    add("ts interface: inside a word", Language::TypeScript, "myinterface X {", false);
    add("ts type", Language::TypeScript, "type Id = string", true);
    add("ts enum", Language::TypeScript, "enum Color { Red }", true);
    add("ts type: colon", Language::TypeScript, "type Id: string", false);
    add("ts type: inside a word", Language::TypeScript, "subtype X = 1", false);
    add("ts annotation", Language::TypeScript, "const name: string = 'x'", true);
    add("ts annotation: array", Language::TypeScript, "let items: Item[] = []", true);
    add("ts annotation: other type", Language::TypeScript, "const name: Item = x", false);
    add("ts annotation: none", Language::TypeScript, "const name = 'x'", false);

    // def may be async, may carry a non-empty return type after ->, and must end in a colon.
    add("python def", Language::Python, "async def run() -> None:", true);
    add("python def: indented, return type", Language::Python,
        "  def f(self) -> Dict[str, int] :", true);
    add("python def: no colon", Language::Python, "def foo(a, b)", false);
    add("python def: empty return type", Language::Python, "def foo()->:", false);
    add("python def: not at a line start", Language::Python, "x = def foo():", false);
    // A no-break space counts as white space before def, but a Cyrillic letter before it means def
    // no longer starts the line.
    add("python def: after a no-break space", Language::Python, "x\n\u00A0def f():", true);
    add("python def: after a cyrillic letter", Language::Python, "ж def f():", false);
    add("python class", Language::Python, "class Foo(Base) :", true);
    add("python class: plain", Language::Python, "class Foo:", true);
    add("python class: no colon", Language::Python, "class Foo(Base)", false);
    add("python class: digit first", Language::Python, "class 1Foo:", false);
    add("python main", Language::Python, "if __name__==\"__main__\"", true);
    add("python main: no quotes", Language::Python, "if __name__ == main", false);
    add("python main: elif", Language::Python, "elif __name__ == '__main__'", false);

    add("kotlin fun", Language::Kotlin, "suspend fun load(id: Int): List<User>? =", true);
    add("kotlin fun: brace", Language::Kotlin, "fun main() {", true);
    add("kotlin fun: nothing after", Language::Kotlin, "fun main()", false);
    // After the parameter list an optional return type may follow, then = or {; an arrow fails.
    add("kotlin fun: arrow", Language::Kotlin, "fun main() : Int -> 1", false);
    add("kotlin data class", Language::Kotlin, "data class User(val id: Int)", true);
    add("kotlin sealed class", Language::Kotlin, "sealed class Result", true);
    add("kotlin class: inside a word", Language::Kotlin, "metadata class X", false);
    add("kotlin class: misspelt", Language::Kotlin, "data klass User", false);

    add("swift func", Language::Swift, "func greet(name: String) -> String? {", true);
    add("swift func: plain", Language::Swift, "func viewDidLoad() {", true);
    // Swift return types allow word characters, <, > and ? only, so an array type fails.
    add("swift func: array return type", Language::Swift, "func f() -> [Int] {", false);
    add("swift func: no brace", Language::Swift, "func greet(name: String) -> String", false);
    add("swift import", Language::Swift, "import Foundation\n", true);
    add("swift import: runs on", Language::Swift, "import UIKitX", false);
    add("swift import: other module", Language::Swift, "import Swift", false);

    // Go needs a package line that ends after its name and a later func at a line start; a func
    // before the package does not count.
    add("go", Language::Go, "package main\n\nimport \"fmt\"\n\nfunc main() {", true);
    add("go: func right after", Language::Go, "package main\nfunc add(a int) int {", true);
    add("go: no func", Language::Go, "package main", false);
    add("go: func first", Language::Go, "func main() {\npackage main", false);
    add("go: package name runs on", Language::Go, "package main.go\nfunc main()", false);
    add("go: func not at a line start", Language::Go, "package main\nx func main()", false);

    add("rust fn", Language::Rust, "pub fn add(a: i32, b: i32) -> i32 {", true);
    add("rust fn: plain", Language::Rust, "fn main() {", true);
    add("rust fn: no brace", Language::Rust, "fn main()", false);
    add("rust fn: not at a line start", Language::Rust, "x fn main() {", false);
    add("rust macro", Language::Rust, "format!(\"{}\", x)", true);
    // Rust macros count only with parentheses.
    add("rust macro: square brackets", Language::Rust, "vec![1, 2]", false);
    add("rust macro: inside a word", Language::Rust, "myprintln!(x)", false);

    add("powershell function", Language::PowerShell, "function Get-Thing {", true);
    add("powershell function: no brace", Language::PowerShell, "function Get-Thing", false);
    add("powershell param", Language::PowerShell, "param(\n [string]$Name\n)", true);
    add("powershell param: not at a line start", Language::PowerShell, "x param(", false);
    // The verb ignores case, so remove-item counts; the variable must start with a letter or
    // underscore.
    add("powershell assignment", Language::PowerShell, "$files = remove-item x", true);
    add("powershell assignment: no noun", Language::PowerShell, "$files = Get-", false);
    add("powershell assignment: digit first", Language::PowerShell, "$1x = Get-Item", false);

    // do and then may follow on the next line but must belong to for and if respectively.
    add("shell for", Language::Shell, "for f in *.txt; do", true);
    add("shell for: do on the next line", Language::Shell, "for i in 1 2 3\ndo", true);
    add("shell for: then", Language::Shell, "for f in *.txt; then", false);
    add("shell for: empty list", Language::Shell, "for f in; do", false);
    add("shell if", Language::Shell, "if [[ $a == b ]]\nthen", true);
    add("shell if: single bracket", Language::Shell, "if [ -f x ]; then", true);
    add("shell if: do", Language::Shell, "if [ -f x ]; do", false);
    add("shell if: parentheses", Language::Shell, "if (x) then", false);
    add("shell function", Language::Shell, "function greet () {", true);
    add("shell function: no parentheses", Language::Shell, "function greet {", false);
    add("shell function: parameter", Language::Shell, "function greet(x) {", false);
}

void TestTextClassifier::language_signature() {
    QFETCH(Language, language);
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(text_classifier::language_matches(language, text), expected);
    // A positive row also requires matching_language to find some language in the text.
    if (expected)
        QVERIFY(text_classifier::matching_language(text).has_value());
}

// Bank words and account phrases count alone, and a street word needs space and a letter or digit
// after it. A building, office or flat number needs a city word or a six-digit postal code as
// well.
void TestTextClassifier::address_or_details_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    row("tax number", "ИНН 7707083893", true);
    row("bank word, any case", "Наш БАНК", true);
    row("account abbreviation", "р/с 40702810900000000001", true);
    row("correspondent account", "корр. счёт 30101810400000000225", true);
    row("correspondent account, long form", "Корреспондентский счет", true);
    row("settlement account with ё", "Расчётный СЧЁТ", true);
    row("bank word inside a word", "банкомат рядом", false);
    row("tax number inside a word", "инные", false);
    row("street abbreviation", "Москва, ул. Ленина", true);
    row("street at the start", "проспект Мира 1", true);
    row("street after a comma", "Москва,пер 3-й", true);
    row("street word in capitals", "УЛИЦА Ленина", true);
    row("street without space", "Москва, ул.Ленина", false);
    row("street word inside a word", "Мое хобби — футбол и плавание", false);
    row("street followed by punctuation", "шоссе — это дорога", false);
    row("city and building", "г. Москва, д. 5", true);
    row("city word and flat", "город Тверь кв.12", true);
    row("postal code and building", "123456, Москва, д. 1", true);
    row("postal code and office", "офис 5, индекс 654321", true);
    row("building alone", "Москва д5", false);
    row("city without building", "г. Москва", false);
    row("seven digits are no postal code", "1234567 д. 1", false);
    row("building without number", "г. Москва, дом", false);
}

void TestTextClassifier::address_or_details() {
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(looks_like_address_or_details(text), expected);
}

// Names are two or three capitalised words, with hyphens and apostrophes allowed inside, and may
// carry two initials before or after. A label such as ФИО may lead with a colon or dash; nothing
// may follow the name.
void TestTextClassifier::person_name_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    row("two words", "Иван Петров", true);
    row("three words", "Иванов Иван Иванович", true);
    row("latin", "John Smith", true);
    row("hyphen and apostrophe", "Анна-Мария Мак'Кензи", true);
    row("apostrophe after a lone capital", "О'Коннор Иван", false);
    row("double surname", "Римский-Корсаков Николай", true);
    row("yo", "Ёлкин Пётр", true);
    row("initials after", "Иванов И.И.", true);
    row("initials after, spaced", "Иванов И. И.", true);
    row("initials first", "И. И. Иванов", true);
    row("label", "ФИО: Иванов Иван Иванович", true);
    row("label with dash", "контактное лицо — Петров Пётр", true);
    row("label in capitals", "ПОЛУЧАТЕЛЬ - Анна Смирнова", true);
    row("one word", "Иван", false);
    row("four words", "Иванов Иван Иванович Младший", false);
    row("small letters", "иванов иван", false);
    row("capital inside", "ИВанов Иван", false);
    row("single initial", "Иванов И.", false);
    row("label not at the start", "Мой ФИО: Иван Петров", false);
    row("trailing text", "Иван Петров, 30 лет", false);
}

void TestTextClassifier::person_name() {
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(looks_like_person_name(text), expected);
}

// The last label needs at least two letters and nothing after it, not even a full stop, and
// Cyrillic domains pass.
void TestTextClassifier::email_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    row("plain", "ivan.petrov+news@mail-box.example.com", true);
    row("in a sentence", "пишите: ivan@mail.ru, спасибо", true);
    row("cyrillic domain", "почта@пример.рф", true);
    row("full stop after", "ivan@mail.ru.", false);
    row("one-letter label", "ivan@mail.r", false);
    row("upper-case label", "IVAN@MAIL.RU", true);
    row("digits in the label", "ivan@mail.r2", false);
    row("no at sign", "ivan.mail.ru", false);
}

void TestTextClassifier::email() {
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(contains_email_address(text), expected);
}

// Only http, https or www starts a link, and a scheme must be followed by something other than
// white space or a quote.
void TestTextClassifier::link_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    row("https", "см. https://example.com/a?b=1", true);
    row("upper case", "HTTP://EXAMPLE.COM", true);
    row("www", "www.example.com", true);
    row("scheme alone", "https:// ", false);
    row("quote after scheme", "http://\"x\"", false);
    row("ftp", "ftp://example.com", false);
}

void TestTextClassifier::link() {
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(contains_web_link(text), expected);
}

// Seven to fifteen digits pass whatever the separators. A failing candidate does not stop the
// search for a later one.
void TestTextClassifier::phone_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    row("international", "+7 (999) 123-45-67", true);
    row("seven digits", "123-45-67", true);
    row("fifteen digits", "123456789012345", true);
    row("sixteen digits", "1234567890123456", false);
    row("five digits", "12-34-5", false);
    row("six digits", "12 34 56", false);
    row("date", "2024-05-01", true);
    row("grouped number", "1 000 000", true);
    row("second candidate counts", "12-34-5 и 8 800 555 35 35", true);
    row("dots", "8.800.555.35.35", true);
}

void TestTextClassifier::phone() {
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(contains_phone_number(text), expected);
}

// Sentence ends are counted. Points inside words are not, and a run of points counts once.
void TestTextClassifier::long_text_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    row("two sentences", "Раз. Два.", true);
    row("question and exclamation", "Что?\nДа!", true);
    row("one sentence", "Раз два три.", false);
    row("points inside words", "v1.2.3 и e.g", false);
    row("ellipsis counts once", "Ну... ладно", false);
}

void TestTextClassifier::long_text() {
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(looks_like_long_text(text), expected);
}

// Rows carry an index into references(), since Reference itself is not registered as a column
// type.
void TestTextClassifier::agrees_with_reference_patterns_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < references().size(); ++i)
        QTest::newRow(references()[i].name) << i;
}

// Random texts and mutations of the table cases, each judged by the classifier
// and by the literal pattern; any disagreement is printed.
void TestTextClassifier::agrees_with_reference_patterns() {
    QFETCH(int, index);
    const Reference& reference = references()[index];
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (reference.caseless)
        options |= QRegularExpression::CaseInsensitiveOption;
    // Unicode classes are always on and case folding follows the entry, as the Reference fields
    // describe.
    const QRegularExpression rx(QString::fromUtf8(reference.pattern), options);
    QVERIFY2(rx.isValid(), qPrintable(rx.errorString()));

    const QStringList& seeds = reference.seeds;

    // A fixed base plus the row index keeps each pattern's texts reproducible.
    // QUILLORA_REFERENCE_SEED shifts them and reads as 0 when unset or not a number.
    QRandomGenerator random(
        20240501u + static_cast<quint32>(index) +
        static_cast<quint32>(qEnvironmentVariableIntValue("QUILLORA_REFERENCE_SEED")));
    int disagreements = 0;
    int positives = 0;
    // QUILLORA_REFERENCE_ROUNDS and QUILLORA_REFERENCE_SEED allow a longer or different search.
    const int ROUNDS = qEnvironmentVariableIntValue("QUILLORA_REFERENCE_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("QUILLORA_REFERENCE_ROUNDS")
                           : 20000;
    // One round in four draws a random text and the rest mutate a random seed; the literal
    // pattern's answer is taken as the expectation.
    for (int round = 0; round < ROUNDS; ++round) {
        QString text = round % 4 == 0 ? random_text(random)
                                      : mutate(seeds[random.bounded(int(seeds.size()))], random);
        const bool expected = rx.match(text).hasMatch();
        const bool actual = reference.implementation(text);
        positives += expected;
        // Every disagreement is counted but only the first five are printed. Percent-encoding
        // leaves spaces readable and shows control and non-ASCII characters as bytes.
        if (expected != actual && ++disagreements <= 5)
            qWarning().noquote() << "disagreement on" << text.toUtf8().toPercentEncoding(" ")
                                 << "reference" << expected << "classifier" << actual;
    }
    qDebug("%d of %d texts match", positives, ROUNDS);
    QCOMPARE(disagreements, 0);
    // With the default 20000 rounds, more than 400 texts must match, or agreement would prove
    // little.
    QVERIFY2(positives > ROUNDS / 50,
             "the generated texts hardly ever match; the check would be weak");
}

// 0xD800 and 0xDC00 are unpaired surrogate halves. A space keeps each one after the match, so the
// categories must stay code and email.
void TestTextClassifier::lone_surrogates_are_tolerated() {
    QString text = u8("<b>bold</b> ");
    text += QChar(0xD800);
    QCOMPARE(classify_text(text), u8("code"));
    QString mail = u8("ivan@mail.ru ");
    mail += QChar(0xDC00);
    QCOMPARE(classify_text(mail), u8("email"));
}

QTEST_GUILESS_MAIN(TestTextClassifier)
#include "test_text_classifier.moc"
