#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;
class QThread;

namespace quillora {

// What two stored pictures are compared by: size after orientation, file size,
// a 64-bit difference hash and a 32x32 RGB sample.
struct ImageSignature {
    int width = 0;
    int height = 0;
    long long file_size = 0;
    std::uint64_t dhash = 0;
    QByteArray sample; // 32 * 32 * 3 bytes, row by row, R G B
};

// Decodes `path` (EXIF orientation applied); nothing when it cannot be read.
std::optional<ImageSignature> compute_image_signature(const QString& path);
std::optional<ImageSignature> signature_of_image(const QImage& image, long long file_size);

bool signatures_visually_equal(const ImageSignature& a, const ImageSignature& b);

// Reads `path` fully as an image with its stored orientation applied.
QImage decode_image_file(const QString& path);

// Decodes encoded image bytes the same way; a null image when they are none.
QImage decode_image_bytes(const QByteArray& bytes);

// Orientation applied, and room for the largest pictures the program itself
// stores (Qt's default limit would refuse them and make them look broken).
void prepare_image_reader(QImageReader& reader);

// Signatures that survive restarts: an append-only file of (key, signature)
// records in the data folder. Decoding every stored picture at each start is
// what this spares. A damaged or missing file is simply rebuilt.
class SignatureIndex {
public:
    // Reads `path`; records after the first damaged one are ignored.
    void open(const QString& path);
    bool is_open() const { return !m_path.isEmpty(); }
    std::optional<ImageSignature> find(const QString& key) const;
    void add(const QString& key, const ImageSignature& signature);
    // Rewrites the file with only the given keys when it holds many others
    // (or was damaged); keeps memory and the file in step with the history.
    void compact(const QSet<QString>& live_keys);
    int size() const { return static_cast<int>(m_entries.size()); }

private:
    QString m_path;
    QHash<QString, ImageSignature> m_entries;
    int m_records_in_file = 0;
    bool m_damaged = false;
};

// Memo of signatures keyed by "{path}|{size}|{mtime ns}", so a changed file
// is measured again. Emptied completely when it reaches its limit; the index
// behind it means a cleared memo never forces a picture to be decoded again.
class ImageSignatureCache {
public:
    static constexpr int LIMIT = 1024;

    void attach_index(const QString& path) { m_index.open(path); }
    SignatureIndex& index() { return m_index; }

    std::optional<ImageSignature> get(const QString& path);
    // The signature already known for a file key (memo or index); never decodes.
    std::optional<ImageSignature> known(const QString& key);
    // Number of pictures decoded so far (tests and benchmarks watch it).
    int decodes() const { return m_decodes; }
    // Stores a signature already known for the file as it is on disk now
    // (a freshly written image), sparing a decode.
    void put(const QString& path, const ImageSignature& signature);
    // The same for a signature measured elsewhere of the file as it was at `key`.
    void put_for_key(const QString& key, const ImageSignature& signature);
    int size() const { return static_cast<int>(m_entries.size()); }
    void clear() { m_entries.clear(); }

    // The key of `path` as it is on disk now; nothing when it cannot be examined.
    static std::optional<QString> key_for(const QString& path);

private:
    void remember(const QString& key, const ImageSignature& signature);

    QHash<QString, ImageSignature> m_entries;
    SignatureIndex m_index;
    int m_decodes = 0;
};

// One picture as a check off the GUI thread found it.
struct CheckedPicture {
    QString path;
    // The file as it was when measured; nothing when it had vanished.
    std::optional<QString> key;
    // Nothing when the file had vanished or is no picture.
    std::optional<ImageSignature> signature;
};

// Measures pictures on threads of its own, reading their files and nothing
// else; `done` receives every result in `receiver`'s thread. Destroying the
// checker drops the results and waits at most for the pictures being decoded.
class PictureChecker {
public:
    using Done = std::function<void(std::vector<CheckedPicture>)>;

    PictureChecker(QStringList paths, QObject* receiver, Done done);
    ~PictureChecker();
    PictureChecker(const PictureChecker&) = delete;
    PictureChecker& operator=(const PictureChecker&) = delete;

private:
    struct Job;
    std::shared_ptr<Job> m_job;
    QThread* m_thread = nullptr;
};

} // namespace quillora
