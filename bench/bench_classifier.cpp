// Classifier timings: a mixed history of 2000 texts, the slowest of several
// 100 KB texts, and adversarial inputs built to provoke backtracking. Prints the
// figures and whether they are within budget; exits with 1 when one is not.

#include "history/display_format.h"
#include "history/text_classifier.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <utility>

using namespace quillora;

namespace {

// Budget for one pass over all 2000 mixed texts, checked against the best of three passes;
// SINGLE_BUDGET_MS below is checked against the slowest single 100 KB text and the slowest
// adversarial input.
constexpr double MIXED_BUDGET_MS = 100.0;
constexpr double SINGLE_BUDGET_MS = 20.0;

// The label names the sample when it is printed, groups the mixed history by category in main, and
// is how the growth step finds an adversarial text again, so adversarial labels need to be
// distinct.
struct Sample {
    QString label;
    QString text;
};

// Doubles the text until it reaches the size, then cuts it to exactly that size; for example "ab"
// with size 5 goes "ab", "abab", "abababab", then "ababa". Every caller passes a non-empty text,
// because an empty one would never grow.
QString fit(QString text, qsizetype size) {
    while (text.size() < size)
        text += text;
    text.truncate(size);
    return text;
}

// The list is built once on first call and returned by reference. Its order matters: large_texts
// takes entries 0 and 1, the two Python snippets, and mixed_history indexes it by position.
const QStringList& code_snippets() {
    static const QStringList list = {
        QStringLiteral("def load(path: str) -> dict:\n    with open(path) as f:\n        return "
                       "json.load(f)\n"),
        QStringLiteral("import os\n\nfor name in os.listdir('.'):\n    print(name)\n"),
        QStringLiteral("const total = items.reduce((a, b) => a + b, 0);\nexport default total;\n"),
        QStringLiteral("function render(props) {\n  return `<div>${props.name}</div>`;\n}\n"),
        QStringLiteral("#include <vector>\nint main() {\n    std::vector<int> v{1, 2, 3};\n    "
                       "return 0;\n}\n"),
        QStringLiteral("public class Main {\n    public static void main(String[] args) {\n"
                       "        System.out.println(\"hi\");\n    }\n}\n"),
        QStringLiteral(
            "SELECT id, name\nFROM users\nWHERE created_at > now() - interval '1 day';\n"),
        QStringLiteral(".card:hover > .title {\n  color: #333;\n  font-weight: 600;\n}\n"),
        QStringLiteral("<ul class=\"menu\">\n  <li><a href=\"/\">Главная</a></li>\n</ul>\n"),
        QStringLiteral("{\"id\": 42, \"tags\": [\"a\", \"b\"], \"owner\": {\"name\": \"Анна\"}}"),
        QStringLiteral(
            "package main\n\nimport \"fmt\"\n\nfunc main() {\n\tfmt.Println(\"hi\")\n}\n"),
        QStringLiteral("fn main() {\n    let v = vec![1, 2, 3];\n    println!(\"{:?}\", v);\n}\n"),
        QStringLiteral("for f in *.log; do\n  gzip \"$f\"\ndone\n"),
        QStringLiteral(
            "$items = Get-ChildItem -Path C:\\Temp\nforeach ($i in $items) { $i.Name }\n"),
        QStringLiteral("data class User(val id: Int, val name: String)\n"),
        QStringLiteral("import SwiftUI\n\nstruct ContentView: View {\n    var body: some View { "
                       "Text(\"Hi\") }\n}\n"),
        QStringLiteral(
            "using System;\nnamespace Demo {\n    class P { static void Main() { } }\n}\n"),
        QStringLiteral("<?php\necho htmlspecialchars($name);\n"),
        QStringLiteral("interface Props {\n  title: string;\n  count?: number;\n}\n"),
        QStringLiteral("git log --oneline | head -20 && git status"),
    };
    return list;
}

// large_texts uses entry 4, the long Russian paragraph, and entry 2, the English paragraph, so
// changing the order changes the large prose sample.
const QStringList& prose_snippets() {
    static const QStringList list = {
        QStringLiteral("Привет! Завтра встречаемся в 10 утра у входа, не опаздывай."),
        QStringLiteral("Спасибо за письмо"),
        QStringLiteral("The quick brown fox jumps over the lazy dog. It was not amused, and "
                       "neither was the cat "
                       "watching from the windowsill; nobody expected the dog to jump back."),
        QStringLiteral("Список покупок: молоко, хлеб, яйца, сыр, яблоки"),
        QStringLiteral(
            "В 2023 году выручка компании выросла на 12%, а число сотрудников — до 340 человек. "
            "Совет директоров одобрил выплату дивидендов за второй квартал. Следующее собрание "
            "акционеров назначено на июнь, повестка будет опубликована заранее на сайте компании."),
        QStringLiteral("ok"),
        QStringLiteral("Meeting notes: discuss roadmap, assign owners, review budget"),
    };
    return list;
}

const QStringList& contact_snippets() {
    static const QStringList list = {
        QStringLiteral("г. Москва, ул. Тверская, д. 7, кв. 15"),
        QStringLiteral("197022, Санкт-Петербург, наб. реки Карповки, д. 5"),
        QStringLiteral("ИНН 7707083893 КПП 773601001 р/с 40702810938000000001 в ПАО Сбербанк"),
        QStringLiteral("+7 (916) 555-12-34"),
        QStringLiteral("ivan.petrov@example.ru"),
        QStringLiteral("https://example.com/articles/2024/05/classifier?utm_source=mail"),
        QStringLiteral("ФИО: Петров Пётр Петрович"),
        QStringLiteral("А. С. Пушкин"),
    };
    return list;
}

// Writes numbered request lines until the size is reached. The seed sets the day and the user
// numbers, so different seeds give different logs; seed 7 gives day 08 (1 + 7 % 28).
QString log_text(int seed, qsizetype size) {
    QString text;
    int line = 0;
    while (text.size() < size) {
        text += QStringLiteral("2024-05-%1 12:%2:%3.%4 INFO  [worker-%5] GET /api/v1/items?page=%6 "
                               "status=200 took=%7ms user=u%8 trace=9f%9c1e\n")
                    .arg(1 + seed % 28, 2, 10, QLatin1Char('0'))
                    .arg(line % 60, 2, 10, QLatin1Char('0'))
                    .arg((line * 7) % 60, 2, 10, QLatin1Char('0'))
                    .arg((line * 13) % 1000, 3, 10, QLatin1Char('0'))
                    .arg(line % 8)
                    .arg(line)
                    .arg(5 + line % 90)
                    .arg(seed * 31 + line)
                    .arg(line * 3);
        if (line % 17 == 3)
            text +=
                QStringLiteral("2024-05-01 12:00:00.000 WARN  retrying request (attempt 2 of 5): "
                               "connection reset by peer\n");
        ++line;
    }
    // The last line is usually cut partway, which keeps the length at exactly size.
    text.truncate(size);
    return text;
}

// 2000 texts: 500 code snippets, 500 prose, 500 addresses and contacts, 500 logs of 10 KB.
QList<Sample> mixed_history() {
    QList<Sample> samples;
    // i % 4 picks the category and i / 4 walks through that category's list. For example, i = 9
    // gives 9 % 4 = 1 (prose) and 9 / 4 = 2, so prose_snippets()[2] plus " 9". This yields 500 of
    // each kind.
    for (int i = 0; i < 2000; ++i) {
        const QString n = QString::number(i);
        switch (i % 4) {
        case 0:
            // Appending the index makes each of the 2000 texts distinct, even though the snippet
            // lists repeat.
            samples.append(
                {QStringLiteral("code"), code_snippets()[i / 4 % code_snippets().size()] + n});
            break;
        case 1:
            samples.append({QStringLiteral("prose"),
                            prose_snippets()[i / 4 % prose_snippets().size()] + u' ' + n});
            break;
        case 2:
            samples.append({QStringLiteral("contact"),
                            contact_snippets()[i / 4 % contact_snippets().size()] + u' ' + n});
            break;
        default:
            // Each log uses its own index as seed, so no two 10 KB logs are the same.
            samples.append({QStringLiteral("log"), log_text(i, 10 * 1024)});
        }
    }
    return samples;
}

QList<Sample> large_texts() {
    constexpr qsizetype SIZE = 100 * 1024;
    QString minified_json = QStringLiteral("[");
    // The size is checked before each object is added, so the loop stops once the text passes SIZE
    // - 64. The array ends near 100 KB, and the last object can take it slightly past that mark.
    for (int i = 0; minified_json.size() < SIZE - 64; ++i)
        minified_json += QStringLiteral("{\"id\":%1,\"name\":\"item %1\",\"ok\":true},").arg(i);
    // Drops the comma after the last object so the array stays valid JSON once it is closed.
    minified_json.chop(1);
    minified_json += u']';
    // The paragraphs are added until the size passes SIZE, and the closing tag comes after that,
    // so this text is a little over 100 KB.
    QString html = QStringLiteral("<div>");
    while (html.size() < SIZE)
        html += QStringLiteral(
            "<p class=\"x\">Абзац текста <b>жирный</b> и <a href=\"#\">ссылка</a></p>\n");
    html += QStringLiteral("</div>");
    // Eight inputs. "one long word" is a single run of 102400 letters with no spaces or
    // punctuation.
    return {
        {QStringLiteral("prose"),
         fit(prose_snippets()[4] + u' ' + prose_snippets()[2] + u' ', SIZE)},
        {QStringLiteral("log"), log_text(7, SIZE)},
        {QStringLiteral("python code"), fit(code_snippets()[0] + code_snippets()[1], SIZE)},
        {QStringLiteral("mixed code"), fit(code_snippets().join(u'\n'), SIZE)},
        {QStringLiteral("minified json"), minified_json},
        {QStringLiteral("html"), html},
        {QStringLiteral("addresses"), fit(contact_snippets().join(u'\n') + u'\n', SIZE)},
        {QStringLiteral("one long word"), QString(SIZE, u'x')},
    };
}

// Prefixes that open one of the patterns, followed by 50 KB of a filler that
// keeps the pattern hoping; and fillers that repeat an opener many times.
QList<Sample> adversarial_texts() {
    // Each text is its prefix followed by exactly 51200 characters of repeated filler.
    constexpr qsizetype SIZE = 50 * 1024;
    // Each pair holds a printable name and the filler text. Names are converted with fromUtf8
    // because some of them contain Cyrillic.
    const QList<std::pair<const char*, QString>> fillers = {
        {"spaces", QStringLiteral(" ")},
        {"line feeds", QStringLiteral("\n")},
        {"spaces and line feeds", QStringLiteral(" \n\t \r\n")},
        {"\"<a\"", QStringLiteral("<a")},
        {"\"<a>\"", QStringLiteral("<a>")},
        {"\"{\"", QStringLiteral("{")},
        {"\"(\"", QStringLiteral("(")},
        {"\"[\"", QStringLiteral("[")},
        {"\"a > \"", QStringLiteral("a > ")},
        {"\"a:b\"", QStringLiteral("a:b")},
        {"\"a {color:x\"", QStringLiteral("a {color:x ")},
        {"\"select \"", QStringLiteral("select x ")},
        {"\"return \"", QStringLiteral("return ")},
        {"\"if (\"", QStringLiteral("if (")},
        {"\"function a(\"", QStringLiteral("function a(")},
        {"\"\\nfun a(\"", QStringLiteral("\nfun a(")},
        {"\"\\ndef f(x) -> \"", QStringLiteral("\ndef f(x) -> ")},
        {"\"\\nimport x \"", QStringLiteral("\nimport x ")},
        {"\"\\nfor x in a \"", QStringLiteral("\nfor x in a ")},
        {"\"\\nint x = \"", QStringLiteral("\nint x = ")},
        {"\"'\\\\\"", QStringLiteral("'\\")},
        {"\"/*\"", QStringLiteral("/*")},
        {"\"<!--\"", QStringLiteral("<!--")},
        {"\"1 \"", QStringLiteral("1 ")},
        {"\"1-\"", QStringLiteral("1-")},
        {"\"a.\"", QStringLiteral("a.")},
        {"\"a@\"", QStringLiteral("a@")},
        {"\"a@b.\"", QStringLiteral("a@b.")},
        {"\"ул \"", QStringLiteral("ул ")},
        {"\"Иван \"", QStringLiteral("Иван ")},
        {"letters", QStringLiteral("abcdefghij")},
    };
    // The empty first prefix means every filler is also timed on its own. With 24 prefixes and 31
    // fillers there are 744 samples.
    const QStringList prefixes = {
        QString(),
        QStringLiteral("import "),
        QStringLiteral("export x"),
        QStringLiteral("for x in "),
        QStringLiteral("def f() ->"),
        QStringLiteral("def f("),
        QStringLiteral("class A("),
        QStringLiteral("select "),
        QStringLiteral("a {color:"),
        QStringLiteral("int x ="),
        QStringLiteral("int f("),
        QStringLiteral("if ["),
        QStringLiteral("function f("),
        QStringLiteral("package main\n"),
        QStringLiteral("<b>"),
        QStringLiteral("#include"),
        QStringLiteral("fun f()"),
        QStringLiteral("func f()"),
        QStringLiteral("fn f()"),
        QStringLiteral("$x ="),
        QStringLiteral("ФИО: "),
        QStringLiteral("const a = ("),
        QStringLiteral("if x:"),
        QStringLiteral("\"<script>"),
    };
    QList<Sample> samples;
    for (const QString& prefix : prefixes) {
        for (const auto& [name, filler] : fillers) {
            // An empty prefix gives no prefix part in the label. A newline in a prefix is written
            // as \n, so "package main\n" with spaces prints as "package main\n" + 50 KB of spaces,
            // all on one output line.
            QString label = prefix.isEmpty()
                                ? QString()
                                : QStringLiteral("\"%1\" + ")
                                      .arg(QString(prefix).replace(u'\n', QStringLiteral("\\n")));
            samples.append({label + QStringLiteral("50 KB of %1").arg(QString::fromUtf8(name)),
                            prefix + fit(filler, SIZE)});
        }
    }
    return samples;
}

// Returns the fastest of the runs, which is less affected by scheduling noise than the mean. The
// start value of 1e300 is replaced by the first run, so repeats must be at least 1.
template <typename F> double best_ms(F&& work, int repeats = 3) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        QElapsedTimer timer;
        timer.start();
        work();
        // Nanoseconds become milliseconds; for example, 2,500,000 ns gives 2.5 ms.
        best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

struct Timed {
    QString label;
    double ms;
};

// Times each sample with best_ms, then sorts slowest first. main reads front() as the slowest,
// which relies on the sample list not being empty.
QList<Timed> time_each(const QList<Sample>& samples, QString (*work)(const QString&)) {
    QList<Timed> result;
    for (const Sample& sample : samples)
        result.append({sample.label, best_ms([&] { (void)work(sample.text); })});
    std::sort(result.begin(), result.end(),
              [](const Timed& a, const Timed& b) { return a.ms > b.ms; });
    return result;
}

// Fixes the theme so the highlighter matches the function-pointer signature that time_each takes.
QString highlight_dark(const QString& text) {
    return highlighted_code_html(text, Theme::Dark);
}

// Uses a strict comparison, the same one main uses for within_budget, so a time exactly equal to
// the budget is reported as over budget.
const char* verdict(double ms, double budget) {
    return ms < budget ? "ok" : "OVER BUDGET";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Combined with &= after each check, so any single figure over budget makes the exit code 1.
    bool within_budget = true;

    // Compiles the patterns, so that compilation does not count as classification.
    (void)classify_text(QStringLiteral("warm-up"));

    const QList<Sample> mixed = mixed_history();
    qsizetype mixed_chars = 0;
    for (const Sample& s : mixed)
        mixed_chars += s.text.size();
    QStringList categories;
    // The list is cleared at the start of each of the three passes so it holds one result per
    // text, not three.
    const double mixed_ms = best_ms([&] {
        categories.clear();
        for (const Sample& s : mixed)
            categories.append(classify_text(s.text));
    });
    std::printf("Mixed history: %lld texts, %.1f MB of text (500 code, 500 prose, 500 contacts, "
                "500 logs of 10 KB)\n",
                static_cast<long long>(mixed.size()), static_cast<double>(mixed_chars) / 1e6);
    std::printf("  classify_text, all:        %8.2f ms   budget %.0f ms   %s\n", mixed_ms,
                MIXED_BUDGET_MS, verdict(mixed_ms, MIXED_BUDGET_MS));
    // The mean comes from the best whole pass; for example, 50 ms over 2000 texts is 25 us.
    std::printf("  per text, mean:            %8.1f us\n",
                mixed_ms * 1000.0 / static_cast<double>(mixed.size()));
    within_budget &= mixed_ms < MIXED_BUDGET_MS;
    // These labels match the ones mixed_history assigns, so each part holds 500 texts. These
    // figures are printed only and are not checked against a budget.
    for (const QString& category : {QStringLiteral("code"), QStringLiteral("log"),
                                    QStringLiteral("prose"), QStringLiteral("contact")}) {
        QList<Sample> part;
        for (const Sample& s : mixed)
            if (s.label == category)
                part.append(s);
        const double ms = best_ms([&] {
            for (const Sample& s : part)
                (void)classify_text(s.text);
        });
        std::printf("    %-8s %4lld texts:       %8.2f ms\n", qPrintable(category),
                    static_cast<long long>(part.size()), ms);
    }

    std::printf("\nLarge texts of 100 KB, each classified on its own:\n");
    const QList<Timed> large = time_each(large_texts(), &classify_text);
    for (const Timed& t : large)
        std::printf("  %-16s %8.3f ms\n", qPrintable(t.label), t.ms);
    std::printf("  slowest: %s, %.3f ms   budget %.0f ms   %s\n", qPrintable(large.front().label),
                large.front().ms, SINGLE_BUDGET_MS, verdict(large.front().ms, SINGLE_BUDGET_MS));
    // The sort in time_each puts the slowest of the 8 large texts at the front.
    within_budget &= large.front().ms < SINGLE_BUDGET_MS;

    const QList<Sample> adversarial = adversarial_texts();
    std::printf("\nAdversarial inputs (%lld, each about 50 KB), five slowest:\n",
                static_cast<long long>(adversarial.size()));
    const QList<Timed> attacks = time_each(adversarial, &classify_text);
    for (int i = 0; i < 5 && i < attacks.size(); ++i)
        std::printf("  %8.3f ms  %s\n", attacks[i].ms, qPrintable(attacks[i].label));
    std::printf("  slowest: %.3f ms   budget %.0f ms   %s\n", attacks.front().ms, SINGLE_BUDGET_MS,
                verdict(attacks.front().ms, SINGLE_BUDGET_MS));
    within_budget &= attacks.front().ms < SINGLE_BUDGET_MS;

    // Catastrophic backtracking shows as growth faster than the input: time the
    // three slowest again at twice and four times the size.
    std::printf("  growth of the three slowest from 50 KB to 100 KB and 200 KB:\n");
    // find_if finds the exact source because every label is distinct. The text is then doubled to
    // about 100 KB and doubled again to about 200 KB. Growth in line with the input prints about
    // x2.0 and x4.0, for example 1 ms, 2 ms, 4 ms. Quadratic growth would print about x4 and x16.
    for (int i = 0; i < 3 && i < attacks.size(); ++i) {
        const auto source =
            std::find_if(adversarial.cbegin(), adversarial.cend(),
                         [&](const Sample& s) { return s.label == attacks[i].label; });
        const QString twice = source->text + source->text;
        const QString four_times = twice + twice;
        const double ms2 = best_ms([&] { (void)classify_text(twice); });
        const double ms4 = best_ms([&] { (void)classify_text(four_times); });
        std::printf("  %8.3f ms -> %8.3f ms -> %8.3f ms  (x%.1f, x%.1f)  %s\n", attacks[i].ms, ms2,
                    ms4, ms2 / attacks[i].ms, ms4 / attacks[i].ms, qPrintable(attacks[i].label));
    }

    std::printf(
        "\nCode highlighting (display only), slowest of the large and adversarial inputs:\n");
    // 8 large texts plus the 744 adversarial ones. Highlighting is printed only and does not
    // affect within_budget.
    QList<Sample> highlight_inputs = large_texts();
    highlight_inputs.append(adversarial);
    const QList<Timed> highlights = time_each(highlight_inputs, &highlight_dark);
    for (int i = 0; i < 3 && i < highlights.size(); ++i)
        std::printf("  %8.3f ms  %s\n", highlights[i].ms, qPrintable(highlights[i].label));

    std::printf("\n%s\n", within_budget ? "All classifier figures within budget."
                                        : "Some classifier figures are over budget.");
    // Exit code 0 only when all three budget checks passed.
    return within_budget ? 0 : 1;
}
