/*
 * Serializes a file list into the byte block Windows uses for a copied file list: a fixed
 * little-endian header, then the paths as UTF-16LE strings. Values are written byte by byte, so
 * the layout does not depend on the host's byte order.
 */
#include "clipboard/dropfiles.h"

namespace quillora {

namespace {

// Low byte first: 20 becomes the bytes 14 00 00 00.
void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append_u16(std::vector<std::uint8_t>& out, char16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

bool listable(const std::u16string& path) {
    return !path.empty() && path.find(u'\0') == std::u16string::npos;
}

} // namespace

std::vector<std::uint8_t> build_dropfiles_block(const std::vector<std::u16string>& paths) {
    // Counts UTF-16 units to size the buffer. For the paths "a" and "bc" that is 1 + 2 + 3 = 6
    // units, so 20 + 12 = 32 bytes.
    std::size_t characters = 1; // the closing NUL
    for (const std::u16string& path : paths) {
        if (listable(path))
            characters += path.size() + 1;
    }
    if (characters == 1)
        return {};

    std::vector<std::uint8_t> block;
    block.reserve(DROPFILES_HEADER_SIZE + characters * 2);
    append_u32(block, DROPFILES_HEADER_SIZE); // offset of the list
    append_u32(block, 0);                     // drop point x
    append_u32(block, 0);                     // drop point y
    append_u32(block, 0);                     // not dropped on the non-client area
    append_u32(block, 1);                     // the list is UTF-16
    for (const std::u16string& path : paths) {
        // Same filter as the count, so the bytes written match the size reserved.
        if (!listable(path))
            continue;
        for (char16_t c : path)
            append_u16(block, c);
        append_u16(block, u'\0');
    }
    append_u16(block, u'\0');
    return block;
}

} // namespace quillora
