#include "history/image_signature.h"

#include <QFileInfo>
#include <QImageReader>

#include <bit>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace quillora {

namespace {

constexpr int SAMPLE_SIDE = 32;
constexpr double ASPECT_TOLERANCE = 0.012;
constexpr int MAX_HASH_DISTANCE = 8;
constexpr double MAX_MEAN_DIFFERENCE = 3.5;
constexpr double MAX_RMS_DIFFERENCE = 7.0;

std::uint64_t difference_hash(const QImage& image) {
    const QImage grey = image.scaled(9, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_Grayscale8);
    std::uint64_t hash = 0;
    for (int y = 0; y < 8; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < 8; ++x) {
            hash <<= 1;
            if (row[x] > row[x + 1])
                hash |= 1;
        }
    }
    return hash;
}

QByteArray rgb_sample(const QImage& image) {
    const QImage small =
        image.scaled(SAMPLE_SIDE, SAMPLE_SIDE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB888);
    QByteArray sample;
    sample.reserve(SAMPLE_SIDE * SAMPLE_SIDE * 3);
    for (int y = 0; y < SAMPLE_SIDE; ++y)
        sample.append(reinterpret_cast<const char*>(small.constScanLine(y)), SAMPLE_SIDE * 3);
    return sample;
}

} // namespace

QImage decode_image_file(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return reader.read();
}

std::optional<ImageSignature> signature_of_image(const QImage& image, long long file_size) {
    if (image.isNull())
        return std::nullopt;
    ImageSignature sig;
    sig.width = image.width();
    sig.height = image.height();
    sig.file_size = file_size;
    sig.dhash = difference_hash(image);
    sig.sample = rgb_sample(image);
    return sig;
}

std::optional<ImageSignature> compute_image_signature(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    return signature_of_image(decode_image_file(path), info.size());
}

bool signatures_visually_equal(const ImageSignature& a, const ImageSignature& b) {
    const double ra = double(a.width) / std::max(1, a.height);
    const double rb = double(b.width) / std::max(1, b.height);
    const double larger = std::max(ra, rb);
    if (larger > 0 && std::abs(ra - rb) / larger > ASPECT_TOLERANCE)
        return false;
    if (std::popcount(a.dhash ^ b.dhash) > MAX_HASH_DISTANCE)
        return false;
    if (a.sample.size() != b.sample.size() || a.sample.isEmpty())
        return false;
    double sum = 0;
    double sum_squares = 0;
    const auto* pa = reinterpret_cast<const uchar*>(a.sample.constData());
    const auto* pb = reinterpret_cast<const uchar*>(b.sample.constData());
    const qsizetype n = a.sample.size();
    for (qsizetype i = 0; i < n; ++i) {
        const int d = std::abs(int(pa[i]) - int(pb[i]));
        sum += d;
        sum_squares += double(d) * d;
    }
    return sum / n <= MAX_MEAN_DIFFERENCE && std::sqrt(sum_squares / n) <= MAX_RMS_DIFFERENCE;
}

std::optional<QString> ImageSignatureCache::key_for(const QString& path) {
    std::error_code error;
    const std::filesystem::path fs_path(path.toStdU16String());
    const auto size = std::filesystem::file_size(fs_path, error);
    if (error)
        return std::nullopt;
    const auto mtime = std::filesystem::last_write_time(fs_path, error);
    if (error)
        return std::nullopt;
    const long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
    return path + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') + QString::number(ns);
}

void ImageSignatureCache::put(const QString& path, const ImageSignature& signature) {
    const std::optional<QString> key = key_for(path);
    if (!key)
        return;
    if (m_entries.size() >= LIMIT)
        m_entries.clear();
    m_entries.insert(*key, signature);
}

std::optional<ImageSignature> ImageSignatureCache::get(const QString& path) {
    const std::optional<QString> key = key_for(path);
    if (!key)
        return std::nullopt;
    if (const auto it = m_entries.constFind(*key); it != m_entries.constEnd())
        return *it;
    std::optional<ImageSignature> sig = compute_image_signature(path);
    if (!sig)
        return std::nullopt; // failures are not remembered
    if (m_entries.size() >= LIMIT)
        m_entries.clear();
    m_entries.insert(*key, *sig);
    return sig;
}

} // namespace quillora
