#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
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
    // An entry written in pieces, for contents too large to hold at once: its
    // checksum and size go into its header when it ends. No other entry may
    // be added in between.
    void begin_entry(const std::string& name);
    void append(std::string_view data);
    void end_entry();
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
    bool m_open = false; // an entry begun and not yet ended
    std::uint32_t m_crc = 0;
    std::uint64_t m_size = 0;
};

} // namespace qs
