/*
 * Builds a ZIP archive of uncompressed entries by writing each entry's local header and its data
 * one after the other, then, in finish, the central directory and end record that point back at
 * them. header() is the one place a local header is written; it records an Entry holding the
 * header's start, taken from m_offset, the running count of bytes written so far. add_bytes and
 * add_file know the checksum and size before the header goes out. begin_entry, append and
 * end_entry write zeros first and rewrite those fields when the entry ends. m_ok is a sticky
 * failure flag, and once it is false, finish returns false.
 */
#include "zip_writer.h"

#include <array>

namespace qs {

namespace {

// The largest value the 32-bit size and offset fields of the classic ZIP format can hold; anything
// past it makes the archive fail rather than be written with cut-off numbers.
constexpr std::uint64_t LIMIT = 0xFFFFFFFFull;

// Continues a CRC-32 over more bytes, so crc_update(crc_update(0, a), b) equals the checksum of a
// followed by b. The inversion on entry and on return is what lets add_file and append checksum
// their data in pieces, starting from 0.
std::uint32_t crc_update(std::uint32_t crc, const char* data, std::size_t size) {
    // The 256-entry lookup table for the reflected polynomial 0xEDB88320 is built once, on the
    // first call, through a static local; the language makes that first initialisation
    // thread-safe.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// ZIP fields are little-endian: put16(s, 0x0800) appends 0x00 then 0x08, and put32 writes the low
// half first.
void put16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

} // namespace

ZipWriter::ZipWriter(const std::filesystem::path& path)
    : m_out(path, std::ios::binary | std::ios::trunc) {
    m_ok = static_cast<bool>(m_out);
}

// Checks the limits before anything is written, so a refused entry leaves no partial header in the
// file.
void ZipWriter::header(const std::string& name, std::uint32_t crc, std::uint64_t size) {
    // m_offset is checked too, because each header's start is stored in a 32-bit directory field.
    if (size > LIMIT || m_offset > LIMIT) {
        m_ok = false;
        return;
    }
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 10);     // version needed
    put16(h, 0x0800); // names are UTF-8
    put16(h, 0);      // stored
    put16(h, 0);      // time
    put16(h, 0x21);   // date: 1980-01-01
    put32(h, crc);
    // Compressed and plain sizes are always the same because every entry is stored uncompressed.
    put32(h, static_cast<std::uint32_t>(size));
    put32(h, static_cast<std::uint32_t>(size));
    put16(h, static_cast<std::uint32_t>(name.size()));
    put16(h, 0);
    h += name;
    // Recorded before the bytes are written, so end_entry can reach the entry through
    // m_entries.back() to correct its checksum and size.
    m_entries.push_back(
        {name, crc, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(m_offset)});
    m_out.write(h.data(), static_cast<std::streamsize>(h.size()));
    m_offset += h.size();
}

void ZipWriter::add_bytes(const std::string& name, const std::string& data) {
    header(name, crc_update(0, data.data(), data.size()), data.size());
    if (!m_ok)
        return;
    m_out.write(data.data(), static_cast<std::streamsize>(data.size()));
    m_offset += data.size();
}

void ZipWriter::add_file(const std::string& name, const std::filesystem::path& source) {
    // Reads the file twice: the first pass finds the checksum and size so the header can go out
    // ahead of the data, and the second copies the bytes. Neither pass holds more than the 64 KiB
    // buffer.
    std::vector<char> buffer(64 * 1024);
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    {
        std::ifstream in(source, std::ios::binary);
        if (!in)
            return; // a file gone missing is left out rather than failing the archive
        // read() fails on the last, partial block but still sets gcount, so the gcount test makes
        // sure those final bytes are counted too.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
               in.gcount() > 0) {
            crc = crc_update(crc, buffer.data(), static_cast<std::size_t>(in.gcount()));
            size += static_cast<std::uint64_t>(in.gcount());
        }
    }
    header(name, crc, size);
    if (!m_ok)
        return;
    std::ifstream in(source, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        m_out.write(buffer.data(), in.gcount());
    m_offset += size;
}

void ZipWriter::begin_entry(const std::string& name) {
    // The checksum and size are written as zero and rewritten by end_entry. If header refused the
    // entry, m_open stays false, and append and end_entry then do nothing.
    header(name, 0, 0);
    m_open = m_ok;
    m_crc = 0;
    m_size = 0;
}

void ZipWriter::append(std::string_view data) {
    if (!m_open)
        return;
    m_crc = crc_update(m_crc, data.data(), data.size());
    m_size += data.size();
    m_out.write(data.data(), static_cast<std::streamsize>(data.size()));
    m_offset += data.size();
}

void ZipWriter::end_entry() {
    if (!m_open)
        return;
    m_open = false;
    // The streamed size is only known now, so the 4 GiB limit is checked here as well as in
    // header.
    if (m_size > LIMIT) {
        m_ok = false;
        return;
    }
    Entry& entry = m_entries.back();
    entry.crc = m_crc;
    entry.size = static_cast<std::uint32_t>(m_size);
    // Checksum, compressed and plain size sit 14 bytes into the local header.
    std::string fields;
    put32(fields, entry.crc);
    put32(fields, entry.size);
    put32(fields, entry.size);
    // 14 is 4 bytes of signature plus 2 each for version, flags, method, time and date. For an
    // entry whose header starts at offset 1000, the three fields are rewritten at 1014 to 1025.
    m_out.seekp(static_cast<std::streamoff>(entry.offset) + 14);
    m_out.write(fields.data(), static_cast<std::streamsize>(fields.size()));
    // The put position goes back to the end so the next header or the directory lands after this
    // entry's data.
    m_out.seekp(0, std::ios::end);
    if (!m_out)
        m_ok = false;
}

bool ZipWriter::finish() {
    // An entry left open is ended first so its header and directory record hold its real checksum
    // and size.
    if (m_open)
        end_entry();
    if (!m_ok || m_offset > LIMIT)
        return false;
    std::string dir;
    // One central directory record per entry: version made by 20, version needed 10, UTF-8 names,
    // stored, fixed time and date, then checksum, sizes, name length, zero extra, comment, disk
    // and attribute fields, and the local header's offset.
    for (const Entry& e : m_entries) {
        put32(dir, 0x02014b50);
        put16(dir, 20);
        put16(dir, 10);
        put16(dir, 0x0800);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0x21);
        put32(dir, e.crc);
        put32(dir, e.size);
        put32(dir, e.size);
        put16(dir, static_cast<std::uint32_t>(e.name.size()));
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, e.offset);
        dir += e.name;
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(m_entries.size()));
    put16(end, static_cast<std::uint32_t>(m_entries.size()));
    // The directory's length and its start; the start is m_offset because the directory begins
    // right after the last entry's data.
    put32(end, static_cast<std::uint32_t>(dir.size()));
    put32(end, static_cast<std::uint32_t>(m_offset));
    put16(end, 0);
    m_out.write(dir.data(), static_cast<std::streamsize>(dir.size()));
    m_out.write(end.data(), static_cast<std::streamsize>(end.size()));
    m_out.close();
    // The entry counts in the end record are 16-bit fields, so 0xFFFF entries or more make finish
    // return false even though the file has been written.
    return static_cast<bool>(m_out) && m_entries.size() < 0xFFFF;
}

} // namespace qs
