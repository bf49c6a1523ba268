#include "history/history_store.h"

#include "common/file_io.h"
#include "common/json_writer.h"
#include "config/constants.h"
#include "history/text_classifier.h"
#include "history/thumbnail_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QStringDecoder>

namespace quillora {

namespace {

const QString CODE = QStringLiteral("code");
const QString OTHER = QStringLiteral("other");
const QString SCREENSHOT = QStringLiteral("screenshot");

bool is_valid_utf8(const QByteArray& data) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(data).operator QString();
    return !decoder.hasError();
}

} // namespace

bool is_stored_image_path(const QString& path) {
    if (path.isEmpty())
        return false;
    const QString dir = QDir::cleanPath(QFileInfo(IMAGES_DIR()).absoluteFilePath());
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // A direct child of the folder: no "..", no sub-folders, no links out.
    return QFileInfo(file).absolutePath() == dir && !QFileInfo(file).isSymLink();
}

HistoryStore::HistoryStore(QObject* parent) : QObject(parent) {
    m_retry_timer.setSingleShot(true);
    m_retry_timer.setInterval(SAVE_RETRY_MS);
    connect(&m_retry_timer, &QTimer::timeout, this, [this] {
        if (m_unsaved)
            commit();
    });
    QDir().mkpath(IMAGES_DIR());
    QDir().mkpath(FILES_DIR());
    m_signatures.attach_index(DATA_DIR() + QStringLiteral("/image_signatures.bin"));
    load();
}

void HistoryStore::load() {
    m_items.clear();
    const ReadResult file = read_whole_file(HISTORY_FILE());
    if (file.status == ReadStatus::Missing)
        return;

    QByteArray data = file.data;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    QJsonParseError error;
    const QJsonDocument doc = file.status == ReadStatus::Ok && is_valid_utf8(data)
                                  ? QJsonDocument::fromJson(data, &error)
                                  : QJsonDocument();
    if (!doc.isArray()) {
        // Unreadable, not JSON or not a list: start empty, but keep the file.
        m_set_aside_before_save = !file.data.trimmed().isEmpty() || file.status != ReadStatus::Ok;
        return;
    }

    std::vector<ClipItemPtr> read;
    bool skipped_any = false;
    for (const QJsonValue& element : doc.array()) {
        std::optional<ClipItem> item =
            element.isObject() ? ClipItem::from_json(element.toObject()) : std::nullopt;
        if (!item) {
            skipped_any = true;
            continue;
        }
        read.push_back(std::make_shared<ClipItem>(std::move(*item)));
    }
    // Entries we could not take would vanish with the next save; keep the original.
    if (skipped_any)
        m_set_aside_before_save = true;

    bool changed = false;
    std::vector<ClipItemPtr> checked;
    checked.reserve(read.size());
    // Each picture is looked up once; the pairwise comparison below uses these.
    QHash<QString, ImageSignature> signatures;
    QSet<QString> live_keys;
    for (const ClipItemPtr& item : read) {
        if (item->is_image() && !signatures.contains(item->content)) {
            const std::optional<ImageSignature> signature = m_signatures.get(item->content);
            if (!signature) {
                // Vanished or no longer a picture.
                if (QFileInfo::exists(item->content) && is_stored_image_path(item->content)) {
                    QFile::remove(item->content);
                    remove_thumbnail(item->content);
                }
                changed = true;
                continue;
            }
            signatures.insert(item->content, *signature);
            if (const auto key = ImageSignatureCache::key_for(item->content))
                live_keys.insert(*key);
        } else if (item->is_text()) {
            const bool code = looks_like_code(item->content);
            if (code && item->category != CODE) {
                writable(item).category = CODE;
                changed = true;
            } else if (!code && item->category == CODE) {
                writable(item).category = OTHER;
                changed = true;
            }
        }
        checked.push_back(item);
    }

    std::vector<ClipItemPtr> result;
    std::vector<ClipItemPtr> discarded;
    result.reserve(checked.size());
    for (const ClipItemPtr& item : checked) {
        if (item->is_image()) {
            const ImageSignature& mine = signatures[item->content];
            auto twin = std::find_if(result.begin(), result.end(), [&](const ClipItemPtr& kept) {
                return kept->is_image() &&
                       (kept->content == item->content ||
                        signatures_visually_equal(signatures[kept->content], mine));
            });
            if (twin != result.end()) {
                Merge merge = merge_images(*twin, item);
                *twin = merge.preferred;
                discarded.push_back(merge.discarded);
                changed = true;
                continue;
            }
        }
        result.push_back(item);
    }

    m_signatures.index().compact(live_keys);
    if (!changed) {
        m_items = std::move(read);
        return;
    }
    m_items = std::move(result);
    delete_unreferenced_image_files(discarded);
    commit();
}

void HistoryStore::commit() {
    const SaveResult saved = save();
    if (!saved) {
        m_unsaved = true;
        m_last_save_error = saved.error;
        m_retry_timer.start();
        emit save_failed(saved.error);
    } else if (m_unsaved) {
        m_unsaved = false;
        m_last_save_error.clear();
        m_retry_timer.stop();
        emit save_recovered();
    }
    emit changed();
}

SaveResult HistoryStore::save() {
    if (!QDir().mkpath(DATA_DIR()))
        return SaveResult::failure(QStringLiteral("папка данных недоступна"));
    const QString path = HISTORY_FILE();
    if (m_set_aside_before_save) {
        // Never replace a history we could not keep.
        if (QFile::exists(path) && !set_file_aside(path))
            return SaveResult::failure(
                QStringLiteral("неисправный файл истории не удалось отложить"));
        m_set_aside_before_save = false;
    }
    // The buffer is kept between saves: the history is written on every
    // capture, and fresh pages for a megabyte of text cost more than the text.
    m_save_buffer.resize(0);
    JsonStream stream(m_save_buffer, JsonLayout::Indented);
    stream.begin_array();
    for (const ClipItemPtr& item : m_items)
        item->write_to(stream);
    stream.end_array();
    SaveResult written =
        write_file_atomically(path, m_save_buffer, DATA_DIR() + QStringLiteral("/history.tmp"));
    // Let a history that shrank a lot give its memory back.
    if (m_save_buffer.capacity() > 4 * std::max<qsizetype>(m_save_buffer.size(), 1 << 20))
        m_save_buffer = QByteArray();
    return written;
}

bool HistoryStore::images_visually_equal(const ClipItem& a, const ClipItem& b) {
    if (a.content == b.content)
        return true;
    const std::optional<ImageSignature> sa = m_signatures.get(a.content);
    if (!sa)
        return false;
    const std::optional<ImageSignature> sb = m_signatures.get(b.content);
    if (!sb)
        return false;
    return signatures_visually_equal(*sa, *sb);
}

std::tuple<int, long long, long long> HistoryStore::image_quality(const ClipItem& item) {
    const std::optional<ImageSignature> sig = m_signatures.get(item.content);
    const int full = item.is_thumbnail ? 0 : 1;
    if (!sig)
        return {full, 0, 0};
    return {full, static_cast<long long>(sig->width) * sig->height, sig->file_size};
}

HistoryStore::Merge HistoryStore::merge_images(const ClipItemPtr& current,
                                               const ClipItemPtr& incoming) {
    const bool incoming_better = image_quality(*incoming) > image_quality(*current);
    ClipItemPtr preferred = incoming_better ? incoming : current;
    ClipItemPtr discarded = incoming_better ? current : incoming;

    const auto inherit = [](QString& own, const QString& other) {
        if (own.isEmpty())
            own = other;
    };
    ClipItem& kept = writable(preferred);
    inherit(kept.server_id, discarded->server_id);
    inherit(kept.remote_file_name, discarded->remote_file_name);
    kept.is_favorite = kept.is_favorite || discarded->is_favorite;
    inherit(kept.favorite_hotkey, discarded->favorite_hotkey);
    if (kept.favorite_created == 0)
        kept.favorite_created = discarded->favorite_created;
    inherit(kept.source_device, discarded->source_device);
    inherit(kept.original_name, discarded->original_name);
    kept.size_bytes = std::max(kept.size_bytes, discarded->size_bytes);
    if (discarded->category == SCREENSHOT)
        kept.category = SCREENSHOT;
    return {preferred, discarded};
}

void HistoryStore::delete_unreferenced_image_files(const std::vector<ClipItemPtr>& gone) {
    QSet<QString> referenced;
    for (const ClipItemPtr& item : m_items)
        if (item->is_image())
            referenced.insert(item->content);
    for (const ClipItemPtr& item : gone) {
        if (!item->is_image() || referenced.contains(item->content))
            continue;
        if (is_stored_image_path(item->content)) {
            QFile::remove(item->content);
            remove_thumbnail(item->content);
        }
    }
}

} // namespace quillora
