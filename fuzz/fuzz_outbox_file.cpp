// outbox.json: whatever parses is written and parsed back to the same file.
#include "cloud/outbox.h"
#include "fuzz_support.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<QList<OutboxEntry>> entries = parse_outbox(fuzz::bytes(data, size));
    if (!entries)
        return 0;
    const QByteArray written = serialize_outbox(*entries);
    const std::optional<QList<OutboxEntry>> again = parse_outbox(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->size() == entries->size());
    FUZZ_CHECK(serialize_outbox(*again) == written);
    return 0;
}
