// settings.json as the program finds it at start-up: the settings it reads
// are saved and read back unchanged.
#include "config/constants.h"
#include "config/settings.h"
#include "fuzz_support.h"
#include "support/fake_secret_protector.h"

using namespace quillora;

namespace {

bool same(const Settings& a, const Settings& b) {
    return a.hotkey == b.hotkey && a.menu_hotkey == b.menu_hotkey &&
           a.expanded_hotkey == b.expanded_hotkey && a.expanded_layout == b.expanded_layout &&
           a.view_mode == b.view_mode && a.theme == b.theme &&
           // The name is trimmed and then cut to 80 characters, so a cut can
           // end in white space that the next start trims away.
           a.device_name.trimmed() == b.device_name && a.retention_enabled == b.retention_enabled &&
           a.retention_hours == b.retention_hours && a.sounds_enabled == b.sounds_enabled &&
           a.cloud_url == b.cloud_url && a.cloud_email == b.cloud_email &&
           a.cloud_token == b.cloud_token;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_application(argc, argv);
    static test::FakeSecretProtector* protector = new test::FakeSecretProtector();
    (void)protector;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_file(SETTINGS_FILE(), fuzz::bytes(data, size));
    Settings loaded;
    FUZZ_CHECK(loaded.save());
    Settings again;
    FUZZ_CHECK(same(loaded, again));
    fuzz::remove_set_aside(DATA_DIR(), QStringLiteral("settings.json"));
    return 0;
}
