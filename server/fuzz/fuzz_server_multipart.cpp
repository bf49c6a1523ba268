// Upload bodies as the server reads them from disk: the boundary of the
// content type (first line of the input) and the multipart body after it.
#include "file_store.h"
#include "fuzz_check.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path folder;
qs::FileStore* files = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/quillora-fuzz-multipart-XXXXXX";
    FUZZ_CHECK(mkdtemp(name) != nullptr);
    folder = name;
    files = new qs::FileStore(folder);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(folder, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    if (line_end == std::string::npos)
        return 0;
    const std::optional<std::string> boundary = qs::multipart_boundary(input.substr(0, line_end));
    if (!boundary)
        return 0;
    FUZZ_CHECK(!boundary->empty() && boundary->size() <= 200);

    const fs::path body = folder / "body";
    std::ofstream(body, std::ios::binary) << input.substr(line_end + 1);
    std::vector<qs::FormPart> parts;
    const qs::FormError error = qs::parse_form(body, *boundary, *files, 4096, parts);
    const fs::path temp = folder / "tmp";
    if (error != qs::FormError::None) {
        // A refused body leaves nothing behind.
        FUZZ_CHECK(parts.empty());
        FUZZ_CHECK(fs::is_empty(temp));
    }
    for (const qs::FormPart& part : parts) {
        FUZZ_CHECK(part.size >= 0);
        if (part.has_filename) {
            FUZZ_CHECK(fs::file_size(part.file) == static_cast<std::uintmax_t>(part.size));
            FUZZ_CHECK(part.size <= 4096);
            FUZZ_CHECK(part.sha256_hex.size() == 64);
        } else {
            FUZZ_CHECK(part.value.size() == static_cast<std::size_t>(part.size));
        }
    }
    // The parts' files are the caller's to move or remove; this folder is ours alone.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp, ec))
        fs::remove(entry.path(), ec);
    return 0;
}
