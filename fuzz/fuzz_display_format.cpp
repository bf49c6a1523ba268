// What cards show of an entry: highlighted code, wrapped long words, sizes and
// times from the history file.
#include "fuzz_support.h"
#include "history/display_format.h"

#include <cstring>

using namespace quillora;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= sizeof(double) + 1) {
        // Times come from history.json as any double; sizes as whole numbers.
        double number = 0;
        std::memcpy(&number, data + 1, sizeof number);
        long long whole = 0;
        std::memcpy(&whole, data + 1, sizeof whole);
        (void)format_bytes(double(whole));
        (void)format_mb(double(whole));
        (void)format_card_time(number, QDateTime::fromSecsSinceEpoch(1700000000));
        (void)image_display_name(number, QStringLiteral(".jpg"));
    }
    if (size < 1)
        return 0;
    const int chunk = data[0] % 32;
    const QString text = QString::fromUtf8(fuzz::bytes(data + 1, size - 1));
    const QString wrapped = soft_wrap_long_tokens(text, chunk);
    FUZZ_CHECK(soft_wrap_long_tokens(wrapped, chunk) == wrapped);
    (void)highlighted_code_html(text, (data[0] & 0x80) ? Theme::Dark : Theme::Light);
    return 0;
}
