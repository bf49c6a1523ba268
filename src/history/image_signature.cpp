/*
 * Measures pictures, decides whether two are the same picture, and keeps those measurements so
 * they are not redone. Decoding goes through one reader setup that applies stored orientation and
 * raises the allocation limit; a signature holds the dimensions, file size, a 64-bit difference
 * hash and a 32x32 RGB sample. ImageSignatureCache keys a file by path, size and modification
 * time, looks in its memo, then in the SignatureIndex file, and decodes only when both miss,
 * passing new results to the memo and to an open index. SignatureIndex appends binary records
 * after a magic/version header and rewrites the file only in compact. PictureChecker measures a
 * list of paths on background threads and hands the results to a receiver.
 */
#include "history/image_signature.h"

#include "common/file_io.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

namespace quillora {

namespace {

constexpr int SAMPLE_SIDE = 32;
// Relative aspect-ratio difference allowed: 1.7778 against 1.75 differs by 0.0278, which is 1.56%
// of the larger ratio, above 1.2%, so the pair is rejected.
constexpr double ASPECT_TOLERANCE = 0.012;
// Number of the 64 hash bits that may differ.
constexpr int MAX_HASH_DISTANCE = 8;
// Limits on per-byte channel differences (0..255) across the RGB samples.
constexpr double MAX_MEAN_DIFFERENCE = 3.5;
constexpr double MAX_RMS_DIFFERENCE = 7.0;

// Shrinks to 9x8 grey, ignoring aspect, and sets one bit per adjacent pair in a row when the left
// pixel is brighter; 8 rows of 8 pairs fill 64 bits, the first pair ending in the top bit.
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

// Copies exactly SAMPLE_SIDE * 3 bytes per row so any row padding in the scaled image stays out of
// the 3072-byte sample.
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

void prepare_image_reader(QImageReader& reader) {
    // Qt takes this limit in megabytes.
    constexpr int ALLOCATION_LIMIT_MB = 2048;
    reader.setAutoTransform(true);
    reader.setAllocationLimit(ALLOCATION_LIMIT_MB);
}

QImage decode_image_bytes(const QByteArray& bytes) {
    QByteArray copy = bytes; // QBuffer needs a non-const array
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    prepare_image_reader(reader);
    return reader.read();
}

QImage decode_image_file(const QString& path) {
    QImageReader reader(path);
    prepare_image_reader(reader);
    return reader.read();
}

// A null image (failed decode) gives nothing; the dimensions are those after orientation, because
// the reader auto-transforms.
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
    // Folders and missing paths return before any decode is attempted.
    if (!info.isFile())
        return std::nullopt;
    return signature_of_image(decode_image_file(path), info.size());
}

// The tests run from cheapest to dearest, so most different pictures are rejected before the byte
// loop.
bool signatures_visually_equal(const ImageSignature& a, const ImageSignature& b) {
    // max(1, height) keeps a zero height from dividing by zero.
    const double ra = double(a.width) / std::max(1, a.height);
    const double rb = double(b.width) / std::max(1, b.height);
    const double larger = std::max(ra, rb);
    if (larger > 0 && std::abs(ra - rb) / larger > ASPECT_TOLERANCE)
        return false;
    if (std::popcount(a.dhash ^ b.dhash) > MAX_HASH_DISTANCE)
        return false;
    // Empty samples never match, so two default signatures are never equal.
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
    // Both limits must hold: if every byte differs by 3, mean and RMS are 3 and the pair is equal;
    // if 5% of bytes differ by 60 and the rest by 0, the mean is 3.0 but the RMS is sqrt(180) ≈
    // 13.4, so a local change is still caught.
    return sum / n <= MAX_MEAN_DIFFERENCE && std::sqrt(sum_squares / n) <= MAX_RMS_DIFFERENCE;
}

// The error_code overloads make an unreadable or missing file yield nothing instead of throwing; a
// new size or modification time gives a new key.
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

// At LIMIT the whole memo is emptied, so the 1025th insert leaves a single entry.
void ImageSignatureCache::remember(const QString& key, const ImageSignature& signature) {
    if (m_entries.size() >= LIMIT)
        m_entries.clear();
    m_entries.insert(key, signature);
}

void ImageSignatureCache::put(const QString& path, const ImageSignature& signature) {
    // The key is taken now, so it describes the file as just written; a file that cannot be
    // examined is not stored.
    if (const std::optional<QString> key = key_for(path))
        put_for_key(*key, signature);
}

void ImageSignatureCache::put_for_key(const QString& key, const ImageSignature& signature) {
    remember(key, signature);
    if (m_index.is_open())
        m_index.add(key, signature);
}

// An index hit is copied into the memo so the next lookup stays in memory.
std::optional<ImageSignature> ImageSignatureCache::known(const QString& key) {
    if (const auto it = m_entries.constFind(key); it != m_entries.constEnd())
        return *it;
    if (std::optional<ImageSignature> indexed = m_index.find(key)) {
        remember(key, *indexed);
        return indexed;
    }
    return std::nullopt;
}

std::optional<ImageSignature> ImageSignatureCache::get(const QString& path) {
    const std::optional<QString> key = key_for(path);
    if (!key)
        return std::nullopt;
    if (std::optional<ImageSignature> found = known(*key))
        return found;
    // Counted before decoding, so failed decodes count too.
    ++m_decodes;
    std::optional<ImageSignature> sig = compute_image_signature(path);
    if (!sig)
        return std::nullopt; // failures are not remembered
    remember(*key, *sig);
    if (m_index.is_open())
        m_index.add(*key, *sig);
    return sig;
}

namespace {

constexpr quint32 INDEX_MAGIC = 0x51534947; // "QSIG"
constexpr quint32 INDEX_VERSION = 1;

QByteArray index_header() {
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream << INDEX_MAGIC << INDEX_VERSION;
    return out;
}

// Field order must match the reads in open; the key and sample are written with their length
// prefixes.
QByteArray index_record(const QString& key, const ImageSignature& sig) {
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream << key << qint32(sig.width) << qint32(sig.height) << qint64(sig.file_size)
           << quint64(sig.dhash) << sig.sample;
    return out;
}

} // namespace

// Every field is reset first, so reopening drops what an earlier path held.
void SignatureIndex::open(const QString& path) {
    m_path = path;
    m_entries.clear();
    m_records_in_file = 0;
    m_damaged = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing file is not damaged, because add will create it with a header; an existing
        // file that cannot be opened is.
        m_damaged = file.exists();
        return;
    }
    QDataStream stream(&file);
    quint32 magic = 0;
    quint32 version = 0;
    stream >> magic >> version;
    // A bad header leaves no entries and marks the file damaged, so add stops appending until
    // compact rewrites it.
    if (stream.status() != QDataStream::Ok || magic != INDEX_MAGIC || version != INDEX_VERSION) {
        m_damaged = true;
        return;
    }
    while (!stream.atEnd()) {
        QString key;
        qint32 width = 0;
        qint32 height = 0;
        qint64 file_size = 0;
        quint64 dhash = 0;
        QByteArray sample;
        stream >> key >> width >> height >> file_size >> dhash >> sample;
        if (stream.status() != QDataStream::Ok || key.isEmpty() || width <= 0 || height <= 0 ||
            sample.size() != SAMPLE_SIDE * SAMPLE_SIDE * 3) {
            m_damaged = true; // a torn last write: keep what came before it
            break;
        }
        // A key recorded twice keeps its later record, while m_records_in_file counts both.
        m_entries.insert(key, ImageSignature{width, height, file_size, dhash, sample});
        ++m_records_in_file;
    }
}

std::optional<ImageSignature> SignatureIndex::find(const QString& key) const {
    if (const auto it = m_entries.constFind(key); it != m_entries.constEnd())
        return *it;
    return std::nullopt;
}

void SignatureIndex::add(const QString& key, const ImageSignature& signature) {
    // Each key is appended at most once while it stays in memory.
    if (m_path.isEmpty() || m_entries.contains(key))
        return;
    m_entries.insert(key, signature);
    if (m_damaged)
        return; // the next compaction writes a clean file
    QFile file(m_path);
    // Checked before opening, since opening for append creates the file.
    const bool fresh = !file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    if (fresh)
        file.write(index_header());
    file.write(index_record(key, signature));
    ++m_records_in_file;
}

// Entries missing from live_keys always leave memory, even when the file is not rewritten.
void SignatureIndex::compact(const QSet<QString>& live_keys) {
    if (m_path.isEmpty())
        return;
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = live_keys.contains(it.key()) ? std::next(it) : m_entries.erase(it);
    // Stale records are cheap to skip; rewrite only when they dominate.
    if (!m_damaged && m_records_in_file <= 2 * m_entries.size() + 64)
        return;
    QByteArray data = index_header();
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
        data += index_record(it.key(), it.value());
    // A stale index only costs time at the next start; nothing to report.
    if (write_file_atomically(m_path, data, m_path + QStringLiteral(".tmp")).ok) {
        // After a successful rewrite the file holds exactly the live entries and is no longer
        // damaged.
        m_records_in_file = static_cast<int>(m_entries.size());
        m_damaged = false;
    }
}

struct PictureChecker::Job {
    QStringList paths;
    std::vector<CheckedPicture> results;
    std::atomic<bool> cancelled{false};
    // Each post-increment hands out a distinct index, so every results slot is written by one
    // thread only; results is sized before any thread starts, so it never reallocates.
    std::atomic<qsizetype> next{0};

    // Takes pictures one by one until none is left; several threads share it.
    void work() {
        // cancelled is checked only before taking a new picture, so a decode in progress runs to
        // its end.
        for (qsizetype i = next++; i < paths.size() && !cancelled; i = next++) {
            CheckedPicture& picture = results[size_t(i)];
            picture.path = paths[i];
            // The key first: a file that changes while it is decoded is then
            // measured again later instead of being taken for another.
            picture.key = ImageSignatureCache::key_for(picture.path);
            if (picture.key)
                picture.signature = compute_image_signature(picture.path);
        }
    }
};

PictureChecker::PictureChecker(QStringList paths, QObject* receiver, Done done)
    : m_job(std::make_shared<Job>()) {
    m_job->paths = std::move(paths);
    m_job->results.resize(size_t(m_job->paths.size()));
    // One core stays free for the window; at least one thread works.
    const int threads = std::clamp(QThread::idealThreadCount() - 1, 1, 4);
    // The QThread works alongside threads - 1 helpers and joins them, so finished fires only after
    // every picture is done.
    m_thread = QThread::create([job = m_job, threads] {
        std::vector<std::thread> helpers;
        for (int i = 1; i < threads; ++i)
            helpers.emplace_back([job] { job->work(); });
        job->work();
        for (std::thread& helper : helpers)
            helper.join();
    });
    // Using receiver as context runs done in its thread; results are handed over only if the
    // checker was not destroyed first.
    QObject::connect(m_thread, &QThread::finished, receiver, [job = m_job, done = std::move(done)] {
        if (!job->cancelled)
            done(std::move(job->results));
    });
    m_thread->start(QThread::LowPriority);
}

// Waiting before deleting keeps the QThread alive while it runs; cancelling first limits the wait
// to the pictures being decoded.
PictureChecker::~PictureChecker() {
    m_job->cancelled = true;
    m_thread->wait();
    delete m_thread;
}

} // namespace quillora
