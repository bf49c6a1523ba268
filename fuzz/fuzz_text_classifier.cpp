// Every copied text is classified; any text must get one of the categories,
// quickly (the run's per-input time-out catches runaway patterns).
#include "fuzz_support.h"
#include "history/text_classifier.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    static const QStringList CATEGORIES = {
        QStringLiteral("code"),      QStringLiteral("email"),
        QStringLiteral("link"),      QStringLiteral("address_details"),
        QStringLiteral("phone"),     QStringLiteral("name"),
        QStringLiteral("long_text"), QStringLiteral("other")};
    FUZZ_CHECK(CATEGORIES.contains(classify_text(text)));
    const QString trimmed = text.trimmed();
    (void)looks_like_person_name(trimmed);
    (void)looks_like_address_or_details(trimmed);
    (void)contains_email_address(text);
    (void)contains_web_link(text);
    (void)contains_phone_number(text);
    (void)text_classifier::matching_language(text);
    return 0;
}
