// Win32 backend: the raw file-list clipboard write (CF_HDROP with optional
// CF_UNICODETEXT), done in one open-empty-set-close sequence.

#include "platform/platform.h"

#include <windows.h>

#include <cstring>

namespace quillora::platform {

namespace {

constexpr std::size_t DROPFILES_HEADER_SIZE = 20;

// Hands `size` bytes of `data` followed by `zero_tail` zero bytes to the
// clipboard. The memory belongs to the clipboard only once the set succeeded.
bool put_block(UINT format, const void* data, std::size_t size, std::size_t zero_tail) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size + zero_tail);
    if (!memory)
        return false;
    auto* target = static_cast<unsigned char*>(GlobalLock(memory));
    if (!target) {
        GlobalFree(memory);
        return false;
    }
    if (size)
        std::memcpy(target, data, size);
    std::memset(target + size, 0, zero_tail);
    GlobalUnlock(memory);
    if (!SetClipboardData(format, memory)) {
        GlobalFree(memory);
        return false;
    }
    return true;
}

} // namespace

bool set_file_list_clipboard(const Bytes& dropfiles_block, const std::u16string& text) {
    // Shorter than its header the block would send readers past its end.
    if (dropfiles_block.size() < DROPFILES_HEADER_SIZE)
        return false;
    if (!OpenClipboard(nullptr))
        return false;
    bool ok = EmptyClipboard() != FALSE;
    ok = ok && put_block(CF_HDROP, dropfiles_block.data(), dropfiles_block.size(), 0);
    if (ok && !text.empty())
        ok = put_block(CF_UNICODETEXT, text.data(), text.size() * sizeof(char16_t),
                       sizeof(char16_t));
    CloseClipboard();
    return ok;
}

} // namespace quillora::platform
