// What the program puts on the clipboard from entries it received: the mixed
// payload of a rapid copy set (texts, picture paths in any order) and the
// Windows file-list block, which must list exactly the usable paths.
#include "clipboard/dropfiles.h"
#include "clipboard/mixed_payload.h"
#include "fuzz_support.h"

#include <QMimeData>

#include <cstring>

using namespace quillora;

namespace {

std::vector<std::u16string> listed_paths(const std::vector<std::uint8_t>& block) {
    std::vector<std::u16string> paths;
    if (block.empty())
        return paths;
    FUZZ_CHECK(block.size() >= DROPFILES_HEADER_SIZE + 4 && block.size() % 2 == 0);
    std::uint32_t offset = 0;
    std::memcpy(&offset, block.data(), sizeof offset);
    FUZZ_CHECK(offset == DROPFILES_HEADER_SIZE);
    std::u16string current;
    for (std::size_t at = offset; at + 1 < block.size(); at += 2) {
        const char16_t unit = char16_t(block[at] | (block[at + 1] << 8));
        if (unit != 0) {
            current.push_back(unit);
        } else if (current.empty()) {
            FUZZ_CHECK(at + 2 == block.size()); // the closing NUL ends the block
            return paths;
        } else {
            paths.push_back(current);
            current.clear();
        }
    }
    FUZZ_CHECK(false); // no closing NUL
    return paths;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QList<QByteArray> pieces = fuzz::bytes(data, size).split('\f');
    QString text;
    QStringList paths;
    std::vector<OrderedPart> parts;
    std::vector<std::u16string> wide;
    std::vector<std::u16string> usable;
    for (const QByteArray& piece : pieces) {
        const QString value = QString::fromUtf8(piece.mid(1));
        const bool image = !piece.isEmpty() && (piece[0] & 1);
        parts.emplace_back(image ? QStringLiteral("image") : QStringLiteral("text"), value);
        if (image)
            paths.append(value);
        else
            text += value;
        wide.push_back(value.toStdU16String());
        if (!value.isEmpty() && !value.contains(QChar(0)))
            usable.push_back(value.toStdU16String());
    }
    const std::unique_ptr<QMimeData> mime = build_mixed_clipboard_mime(paths, text, &parts);
    FUZZ_CHECK(mime != nullptr);
    (void)mixed_clipboard_html(paths, text, nullptr);
    FUZZ_CHECK(listed_paths(build_dropfiles_block(wide)) == usable);
    return 0;
}
