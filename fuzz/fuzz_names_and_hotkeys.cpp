// Short texts from outside: file names sent by other devices, reduced to a
// final component (and made safe on every system) before they name a file
// here, and hotkey texts from settings.json. The first byte picks which; a
// second name after a form feed is the cloud file's original name.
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

// A name any file system accepts, never a device, never outside its folder.
void check_safe_name(const QString& name) {
    const QString safe = safe_file_name(name);
    if (safe.isEmpty())
        return;
    for (const QChar ch : safe)
        FUZZ_CHECK(ch.unicode() >= 0x20 && ch.unicode() != 0x7f &&
                   !QStringView(u"<>:\"|?*/\\").contains(ch));
    FUZZ_CHECK(!safe.endsWith(QLatin1Char('.')) && !safe.endsWith(QLatin1Char(' ')));
    FUZZ_CHECK(safe_file_name(safe) == safe);
}

// The download of a cloud file: one folder per server name, below the files folder.
void check_cache_path(const QString& remote_name, const QString& original_name) {
    const QString path = cloud_file_cache_path(remote_name, original_name);
    const QString files = QDir::cleanPath(FILES_DIR());
    FUZZ_CHECK(QDir::cleanPath(path) == path);
    const QFileInfo info(path);
    FUZZ_CHECK(QFileInfo(info.absolutePath()).absolutePath() == files);
    FUZZ_CHECK(!info.fileName().isEmpty() && info.fileName() == safe_file_name(info.fileName()));
}

void check_hotkey(const QString& text) {
    const std::optional<HotkeyParts> parts = hotkey_parts(text);
    (void)hotkey_conflict(text, {{QStringLiteral("Ctrl+Alt+V"), QStringLiteral("вызов окна")}});
    if (!parts) {
        FUZZ_CHECK(hotkey_refusal(text).has_value());
        return;
    }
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
    FUZZ_CHECK(same_hotkey(text, text));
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
    if (data[0] % 2 == 0) {
        const QList<QByteArray> names = fuzz::fields(fuzz::bytes(data + 1, size - 1), 2);
        check_final_component(text);
        check_safe_name(text);
        check_cache_path(QString::fromUtf8(names[0]), QString::fromUtf8(names[1]));
    } else {
        check_hotkey(text);
    }
    return 0;
}
