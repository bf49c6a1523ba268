// preferences.json as the program finds it at start-up: what it reads is
// already clean, and is saved and read back unchanged.
#include "config/constants.h"
#include "config/preferences.h"
#include "fuzz_support.h"

using namespace quillora;

namespace {

bool same(const Preferences& a, const Preferences& b) {
    return a.capture_paused == b.capture_paused && a.ignored_programs == b.ignored_programs &&
           a.max_text_bytes == b.max_text_bytes && a.max_image_pixels == b.max_image_pixels;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_file(PREFERENCES_FILE(), fuzz::bytes(data, size));
    Preferences loaded;
    FUZZ_CHECK(loaded.ignored_programs == Preferences::cleaned_programs(loaded.ignored_programs));
    FUZZ_CHECK(loaded.max_text_bytes >= 1 && loaded.max_image_pixels >= 1);
    FUZZ_CHECK(loaded.save());
    Preferences again;
    FUZZ_CHECK(same(loaded, again));
    fuzz::remove_set_aside(DATA_DIR(), QStringLiteral("preferences.json"));
    return 0;
}
