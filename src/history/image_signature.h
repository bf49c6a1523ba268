#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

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

// Memo of signatures keyed by "{path}|{size}|{mtime ns}", so a changed file
// is measured again. Emptied completely when it reaches its limit.
class ImageSignatureCache {
public:
    static constexpr int LIMIT = 1024;

    std::optional<ImageSignature> get(const QString& path);
    // Stores a signature already known for the file as it is on disk now
    // (a freshly written image), sparing a decode.
    void put(const QString& path, const ImageSignature& signature);
    int size() const { return static_cast<int>(m_entries.size()); }
    void clear() { m_entries.clear(); }

    // The key of `path` as it is on disk now; nothing when it cannot be examined.
    static std::optional<QString> key_for(const QString& path);

private:
    QHash<QString, ImageSignature> m_entries;
};

} // namespace quillora
