#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qs {

// A ZIP archive of stored (uncompressed) entries written straight to disk;
// file contents are copied in small steps, never held whole. Archives and
// entries up to 4 GiB.
class ZipWriter {
public:
    explicit ZipWriter(const std::filesystem::path& path);
    void add_bytes(const std::string& name, const std::string& data);
    void add_file(const std::string& name, const std::filesystem::path& source);
    // Writes the central directory; false when anything failed or grew too large.
    bool finish();

private:
    struct Entry {
        std::string name;
        std::uint32_t crc;
        std::uint32_t size;
        std::uint32_t offset;
    };
    void header(const std::string& name, std::uint32_t crc, std::uint64_t size);

    std::ofstream m_out;
    std::uint64_t m_offset = 0;
    std::vector<Entry> m_entries;
    bool m_ok = true;
};

} // namespace qs
