#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// The category of a text entry: "code", "email", "link", "address_details",
// "phone", "name", "long_text" or "other". The first matching test decides.
QString classify_text(const QString& text);

// Program text or structured data (the ten tests of the code test).
bool looks_like_code(const QString& text);

// A postal address or bank details; expects text trimmed of surrounding white space.
bool looks_like_address_or_details(const QString& trimmed);

// A person's name and nothing else, optionally after a label such as "ФИО:";
// expects trimmed text.
bool looks_like_person_name(const QString& trimmed);

// The remaining tests of the cascade, exposed for the filters and for tests.
bool contains_email_address(const QString& text);
bool contains_web_link(const QString& text);
bool contains_phone_number(const QString& text);
bool looks_like_long_text(const QString& trimmed);

namespace text_classifier {

// The tests of the code test, in the order they are tried.
enum class CodeTest {
    Fence,
    ScriptHeader,
    StructuredData,
    MarkupDocument,
    MarkupElement,
    StyleSheet,
    Query,
    LanguageSignature,
    BraceDeclaration,
    IndentedScript,
};

// The language signatures of CodeTest::LanguageSignature, in the order they are tried.
enum class Language {
    Php,
    Cpp,
    Java,
    CSharp,
    JavaScript,
    TypeScript,
    Python,
    Kotlin,
    Swift,
    Go,
    Rust,
    PowerShell,
    Shell,
};

inline constexpr int CODE_TEST_COUNT = 10;
inline constexpr int LANGUAGE_COUNT = 13;

// The first code test that recognises the text, or nothing when it is not code
// (also for texts shorter than 8 characters once trimmed).
std::optional<CodeTest> matching_code_test(const QString& text);

// One code test on its own, without the length rule; expects trimmed text.
bool code_test_matches(CodeTest test, const QString& trimmed);

// One language signature on its own.
bool language_matches(Language language, const QString& text);

// The first language whose signature the text carries.
std::optional<Language> matching_language(const QString& text);

// Any pattern that failed to compile, with PCRE's message; empty when all are valid.
QStringList pattern_errors();

} // namespace text_classifier
} // namespace quillora
