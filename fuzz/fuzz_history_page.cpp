// Pages of the cloud history (GET /v1/clips): every clip is decrypted under
// the signed-in account's key.
#include "cloud/cloud_replies.h"
#include "fuzz_account.h"

#include <QVariant>

using namespace quillora;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_application(argc, argv);
    fuzz::store_account_key();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<HistoryPage> page =
        read_history_page(fuzz::bytes(data, size), fuzz::account_token());
    if (!page)
        return 0;
    // Elements that are not clips are counted but never merged.
    FUZZ_CHECK(page->events.size() <= page->received);
    for (const QVariant& event : page->events)
        FUZZ_CHECK(event.typeId() == QMetaType::QVariantMap);
    return 0;
}
