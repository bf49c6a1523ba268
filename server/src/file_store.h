#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qs {

// Uploaded contents, addressed by their SHA-256: files/<first two hex>/<hex>.
// Nothing a client sends becomes part of a path.
class FileStore {
public:
    explicit FileStore(std::filesystem::path data_dir);

    // A fresh path in the temporary folder (same file system, so a rename commits it).
    std::filesystem::path temp_path() const;
    // Moves a finished temporary file into place under its digest.
    void commit(const std::filesystem::path& temp, const std::string& sha256_hex) const;
    std::filesystem::path path_of(const std::string& sha256_hex) const;
    void remove(const std::string& sha256_hex) const;
    // Claims this process's share of the temporary folder and removes what
    // processes that no longer run left there: at once when their claim is
    // free, after an hour untouched for files of no known process.
    void clear_temp();

    // Room for deletions on a full disk (recording one takes a little): a
    // file "reserve" of a few MiB in the data folder, given up when a
    // deletion finds the disk full. keep_reserve makes it again once the disk
    // has twice its size free; release_reserve says whether there was one.
    void keep_reserve() const;
    bool release_reserve() const;

private:
    std::filesystem::path m_files;
    std::filesystem::path m_temp;
    // "<id>-" once claimed: this process holds a lock on tmp/.<id>.lock while
    // it runs, and every temporary file it makes starts with the prefix.
    std::string m_prefix;
    std::shared_ptr<void> m_claim;
};

// One part of a multipart/form-data body. A part with a file name went to
// `file` on disk; any other part is held in `value`.
struct FormPart {
    std::string name;
    std::string filename;
    bool has_filename = false;
    std::string value;
    std::filesystem::path file;
    std::int64_t size = 0;
    std::string sha256_hex;
};

// NoSpace: the disk (or the process's file size limit) refused the part's
// bytes; WriteFailed: any other error writing it.
enum class FormError { None, Malformed, TooLarge, NoSpace, WriteFailed };

// Whether a failed write's errno means that no more can be stored.
bool no_space(int error);

// The boundary parameter of a multipart/form-data content type (quotes removed).
std::optional<std::string> multipart_boundary(const std::string& content_type);

// Reads the body from disk in small steps, writing file parts to temporary
// files of `files`. A file part over `max_file_bytes` gives TooLarge. On any
// error no temporary file is left behind.
FormError parse_form(const std::filesystem::path& body, const std::string& boundary,
                     const FileStore& files, std::int64_t max_file_bytes,
                     std::vector<FormPart>& parts);

} // namespace qs
