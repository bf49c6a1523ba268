#pragma once

// The CF_HDROP payload of a file list: a DROPFILES header followed by the
// paths. Plain C++ so that it also builds into the Windows test program.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillora {

inline constexpr std::size_t DROPFILES_HEADER_SIZE = 20;

// Header (list offset 20, drop point 0,0, not in the non-client area, wide
// characters) followed by each path in UTF-16LE with its NUL and one closing
// NUL. The paths are taken as given: the caller makes them absolute and
// resolves links. An empty path or one with a NUL inside would end the list
// early and is left out; with no path left the result is empty.
std::vector<std::uint8_t> build_dropfiles_block(const std::vector<std::u16string>& paths);

} // namespace quillora
