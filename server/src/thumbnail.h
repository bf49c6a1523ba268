#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qs {

// A JPEG preview of a PNG or JPEG file, at most `max_side` pixels on its
// longer side (never enlarged); transparency is laid over white. The picture
// is read a row at a time, so memory stays small whatever its size. nullopt
// for other formats, damaged files, interlaced PNGs, absurd dimensions and
// pictures that would take too long to decode. `unusable`, when given, is
// set when the file was read and its content gives no preview (as opposed
// to a file that could not be opened).
std::optional<std::string> make_thumbnail(const std::filesystem::path& source, int max_side = 480,
                                          bool* unusable = nullptr);

} // namespace qs
