// Short texts from outside: file names sent by other devices, reduced to a
// final component before they name a file here, and hotkey texts from
// settings.json. The first byte picks which.
#include "config/constants.h"
#include "desktop/hotkey_text.h"
#include "fuzz_support.h"
#include "history/local_files.h"

#include <QDir>
#include <QFileInfo>

using namespace quillora;

namespace {

void check_final_component(const QString& name) {
    const QString component = final_path_component(name);
    FUZZ_CHECK(!component.contains(QLatin1Char('/')) && !component.contains(QLatin1Char('\\')));
    FUZZ_CHECK(component != QLatin1String(".") && component != QLatin1String(".."));
    if (!component.isEmpty()) {
        const QString path = QDir::cleanPath(FILES_DIR() + QLatin1Char('/') + component);
        FUZZ_CHECK(QFileInfo(path).absolutePath() == QDir::cleanPath(FILES_DIR()));
    }
    const QString suffix = image_suffix_or_png(name);
    FUZZ_CHECK(suffix.startsWith(QLatin1Char('.')) && !suffix.contains(QLatin1Char('/')));
}

void check_hotkey(const QString& text) {
    const std::optional<HotkeyParts> parts = hotkey_parts(text);
    if (!parts)
        return;
    // A named key, F1-F24, or one letter or digit (of any script), upper-cased.
    const char32_t key = parts->virtual_key;
    const bool named =
        key == 0x20 || key == 0x09 || key == 0x1B || key == 0x0D || (key >= 0x70 && key <= 0x87);
    const bool character = key <= 0x10FFFF && (QChar::isLetter(key) || QChar::isDigit(key)) &&
                           !(key >= 'a' && key <= 'z');
    FUZZ_CHECK(named || character);
    const unsigned modifiers = HOTKEY_MOD_ALT | HOTKEY_MOD_CONTROL | HOTKEY_MOD_SHIFT |
                               HOTKEY_MOD_WIN | HOTKEY_MOD_NOREPEAT;
    FUZZ_CHECK((parts->flags & ~modifiers) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const QString text = QString::fromUtf8(fuzz::bytes(data + 1, size - 1));
    if (data[0] % 2 == 0)
        check_final_component(text);
    else
        check_hotkey(text);
    return 0;
}
