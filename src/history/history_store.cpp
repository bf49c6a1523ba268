/*
 * Keeps the clipboard history in memory and in its JSON file, and brings pictures in line when it
 * loads. load reads and parses the file and drops entries it cannot take. It drops pictures whose
 * file no longer measures as an image, corrects text categories with looks_like_code and merges
 * visually equal pictures. In the background mode a PictureChecker measures unknown pictures, and
 * apply_picture_check later does the same work on the entries as they are then. Every change ends
 * in commit, which waits for DeferredSave guards, calls save and announces the outcome, while a
 * single-shot timer retries a failed save.
 */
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

#include <utility>

namespace quillora {

namespace {

const QString CODE = QStringLiteral("code");
const QString OTHER = QStringLiteral("other");
const QString SCREENSHOT = QStringLiteral("screenshot");

bool is_valid_utf8(const QByteArray& data) {
    // Stateless, so nothing is carried between calls and the verdict depends on this buffer alone.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(data).operator QString();
    return !decoder.hasError();
}

} // namespace

bool is_stored_image_path(const QString& path) {
    if (path.isEmpty())
        return false;
    // Both sides are made absolute and cleaned, so a path such as "images/../images/x.png"
    // compares as a plain string with the folder.
    const QString dir = QDir::cleanPath(QFileInfo(IMAGES_DIR()).absoluteFilePath());
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // A direct child of the folder: no "..", no sub-folders, no links out.
    return QFileInfo(file).absolutePath() == dir && !QFileInfo(file).isSymLink();
}

// Delegates with PictureCheck::Now, so a store built this way has measured every picture before
// the constructor returns.
HistoryStore::HistoryStore(QObject* parent) : HistoryStore(PictureCheck::Now, parent) {}

HistoryStore::HistoryStore(PictureCheck check, QObject* parent) : QObject(parent) {
    // Single-shot: each failed commit starts it again, so a retry comes one interval after the
    // latest failure, not on a fixed beat.
    m_retry_timer.setSingleShot(true);
    m_retry_timer.setInterval(SAVE_RETRY_MS);
    connect(&m_retry_timer, &QTimer::timeout, this, [this] {
        // A later change may already have saved by the time this fires; the check keeps it from
        // writing when nothing is pending.
        if (has_unsaved_changes())
            commit();
    });
    QDir().mkpath(IMAGES_DIR());
    QDir().mkpath(FILES_DIR());
    // Attached before load, which reads this index and trims it.
    m_signatures.attach_index(DATA_DIR() + QStringLiteral("/image_signatures.bin"));
    load(check);
}

HistoryStore::~HistoryStore() = default;

void HistoryStore::load(PictureCheck check) {
    // Dropping the checker and both pending sets makes a reload start from nothing.
    m_picture_checker.reset();
    m_unknown_pictures.clear();
    m_unchecked.clear();
    m_items.clear();
    // A missing file means a fresh history: the entries stay empty and nothing is set aside.
    const ReadResult file = read_whole_file(HISTORY_FILE());
    if (file.status == ReadStatus::Missing)
        return;

    QByteArray data = file.data;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    QJsonParseError error;
    // A failed read or bytes that are not valid UTF-8 give a null document, which then takes the
    // not-a-list path below.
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
    QStringList unknown;
    for (const ClipItemPtr& item : read) {
        // A path that is already in `signatures` was measured for an earlier entry, so a repeat
        // skips the lookup and is merged later as the same content.
        if (item->is_image() && !signatures.contains(item->content) && !unchecked(*item)) {
            std::optional<ImageSignature> signature;
            std::optional<QString> key = ImageSignatureCache::key_for(item->content);
            // In Now mode `get` measures the file when needed. In the background mode only the
            // index is asked by key, and a picture without a key gets no signature and is dropped
            // below as vanished.
            if (check == PictureCheck::Now) {
                signature = m_signatures.get(item->content);
            } else if (key) {
                signature = m_signatures.known(*key);
                if (!signature) {
                    // Decoding is left to the worker threads.
                    m_unchecked.insert(item->content);
                    unknown.append(item->content);
                    // The waiting entry stays listed but gets no signature here, so it takes no
                    // part in a merge until the check ends.
                    checked.push_back(item);
                    continue;
                }
            }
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
            if (key)
                live_keys.insert(*key);
        } else if (item->is_text()) {
            // Only the code category is corrected. Text that now looks like code becomes "code",
            // and a "code" text that no longer does becomes "other"; any other category stays
            // while the text does not look like code.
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

    if (!m_unchecked.isEmpty()) {
        // Merging needs every signature: it waits for the check, and so does
        // trimming the index to the live pictures. The check starts with the
        // event loop, leaving the processor to the window while it is built.
        m_items = std::move(checked);
        m_unknown_pictures = unknown;
        QTimer::singleShot(0, this, &HistoryStore::start_picture_check);
        if (changed)
            commit();
        return;
    }

    std::vector<ClipItemPtr> discarded;
    // Merging runs here only when every picture has a signature.
    std::vector<ClipItemPtr> result = merge_equal_pictures(checked, signatures, discarded);
    if (!discarded.empty())
        changed = true;

    // Index entries for pictures that are no longer listed are dropped.
    m_signatures.index().compact(live_keys);
    if (!changed) {
        // Nothing changed, so `read` holds the same entries as `checked`, and the file is not
        // rewritten.
        m_items = std::move(read);
        return;
    }
    m_items = std::move(result);
    // Runs after m_items is replaced, so a file that a kept entry still names survives.
    delete_unreferenced_image_files(discarded);
    commit();
}

std::vector<ClipItemPtr>
HistoryStore::merge_equal_pictures(const std::vector<ClipItemPtr>& entries,
                                   const QHash<QString, ImageSignature>& signatures,
                                   std::vector<ClipItemPtr>& discarded) {
    std::vector<ClipItemPtr> result;
    result.reserve(entries.size());
    for (const ClipItemPtr& item : entries) {
        const auto mine =
            item->is_image() ? signatures.constFind(item->content) : signatures.constEnd();
        if (mine != signatures.constEnd()) {
            // A twin is either the same path or a kept picture with a visually equal signature.
            // Only entries kept so far are searched, so each picture meets the earliest equal one,
            // and the cost grows with the square of the picture count.
            auto twin = std::find_if(result.begin(), result.end(), [&](const ClipItemPtr& kept) {
                if (!kept->is_image())
                    return false;
                if (kept->content == item->content)
                    return true;
                const auto theirs = signatures.constFind(kept->content);
                return theirs != signatures.constEnd() && signatures_visually_equal(*theirs, *mine);
            });
            if (twin != result.end()) {
                Merge merge = merge_images(*twin, item);
                *twin = merge.preferred;
                discarded.push_back(merge.discarded);
                continue;
            }
        }
        result.push_back(item);
    }
    return result;
}

void HistoryStore::start_picture_check() {
    // Calling again while a check runs, or with nothing to check, does nothing.
    if (m_picture_checker || m_unknown_pictures.isEmpty())
        return;
    m_picture_checker = std::make_unique<PictureChecker>(
        std::exchange(m_unknown_pictures, {}), this,
        [this](std::vector<CheckedPicture> results) { apply_picture_check(results); });
}

void HistoryStore::apply_picture_check(const std::vector<CheckedPicture>& results) {
    m_picture_checker.reset();
    m_unchecked.clear();
    // Entries may have come and gone since the load: the result is applied to
    // the entries as they are now. A file that changed since it was measured
    // is left alone.
    QSet<QString> broken;
    for (const CheckedPicture& picture : results) {
        // A picture that failed to measure is removed only if its key still equals the measured
        // one; a file replaced in the meantime gets a new key and is left alone.
        if (picture.signature && picture.key)
            m_signatures.put_for_key(*picture.key, *picture.signature);
        else if (!picture.signature && ImageSignatureCache::key_for(picture.path) == picture.key)
            broken.insert(picture.path);
    }
    // remove_where also deletes the files of removed entries that no other entry names.
    bool changed = !remove_where([&](const ClipItem& e) {
                        return e.is_image() && broken.contains(e.content);
                    }).empty();

    QHash<QString, ImageSignature> signatures;
    QSet<QString> live_keys;
    // Signatures come from the index for every current entry, including entries added since the
    // load.
    for (const ClipItemPtr& item : m_items) {
        if (!item->is_image() || signatures.contains(item->content))
            continue;
        const std::optional<QString> key = ImageSignatureCache::key_for(item->content);
        if (!key)
            continue;
        if (const std::optional<ImageSignature> signature = m_signatures.known(*key)) {
            signatures.insert(item->content, *signature);
            live_keys.insert(*key);
        }
    }
    std::vector<ClipItemPtr> discarded;
    std::vector<ClipItemPtr> merged = merge_equal_pictures(m_items, signatures, discarded);
    // With no merge, m_items is left exactly as it is.
    if (!discarded.empty()) {
        m_items = std::move(merged);
        delete_unreferenced_image_files(discarded);
        changed = true;
    }
    m_signatures.index().compact(live_keys);
    if (changed)
        commit();
    // Emitted after commit, so `changed` arrives first when the entries changed.
    emit pictures_checked(changed);
}

HistoryStore::DeferredSave::~DeferredSave() {
    // Only the guard that brings the count to zero saves, and only if a commit was asked for
    // meanwhile; for example, three guarded adds lead to one save.
    if (--m_store->m_save_deferrals == 0 && m_store->m_commit_deferred)
        m_store->commit();
}

void HistoryStore::commit() {
    // A deferred commit emits no signal until the guarded save happens.
    if (m_save_deferrals > 0) {
        m_commit_deferred = true;
        return;
    }
    m_commit_deferred = false;
    const SaveResult saved = save();
    // Keeping the error makes has_unsaved_changes true, which lets the retry timer's commit go
    // ahead.
    if (!saved) {
        m_last_save_error = saved.error;
        m_retry_timer.start();
        emit save_failed(saved.error);
    } else if (has_unsaved_changes()) {
        m_last_save_error.clear();
        m_retry_timer.stop();
        emit save_recovered();
    }
    // Emitted after every attempt, whether or not the save worked.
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
        // Cleared only after the move, so a file that was set aside is not moved again by later
        // saves.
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
    // The bytes go to history.tmp in the data folder before the helper puts them in place of the
    // history file.
    SaveResult written =
        write_file_atomically(path, m_save_buffer, DATA_DIR() + QStringLiteral("/history.tmp"));
    // Let a history that shrank a lot give its memory back.
    if (m_save_buffer.capacity() > 4 * std::max<qsizetype>(m_save_buffer.size(), 1 << 20))
        m_save_buffer = QByteArray();
    return written;
}

bool HistoryStore::images_visually_equal(const ClipItem& a, const ClipItem& b) {
    // The same path counts as equal without any measuring.
    if (a.content == b.content)
        return true;
    // Decoding here would stall the caller; the check merges these when it ends.
    if (unchecked(a) || unchecked(b))
        return false;
    const std::optional<ImageSignature> sa = m_signatures.get(a.content);
    if (!sa)
        return false;
    const std::optional<ImageSignature> sb = m_signatures.get(b.content);
    if (!sb)
        return false;
    return signatures_visually_equal(*sa, *sb);
}

std::tuple<int, long long, long long> HistoryStore::image_quality(const ClipItem& item) {
    // The first element outranks the rest: any full image beats any thumbnail, e.g. (1, 10 000, 5
    // 000) > (0, 12 000 000, 900 000).
    const int full = item.is_thumbnail ? 0 : 1;
    // A picture that is unmeasured or unreadable ranks on the thumbnail flag alone.
    if (unchecked(item))
        return {full, 0, 0};
    const std::optional<ImageSignature> sig = m_signatures.get(item.content);
    if (!sig)
        return {full, 0, 0};
    return {full, static_cast<long long>(sig->width) * sig->height, sig->file_size};
}

HistoryStore::Merge HistoryStore::merge_images(const ClipItemPtr& current,
                                               const ClipItemPtr& incoming) {
    // Strictly greater, so on a tie the entry already stored is kept.
    const bool incoming_better = image_quality(*incoming) > image_quality(*current);
    ClipItemPtr preferred = incoming_better ? incoming : current;
    ClipItemPtr discarded = incoming_better ? current : incoming;

    // Only empty fields are filled, so the winner's own values come first.
    const auto inherit = [](QString& own, const QString& other) {
        if (own.isEmpty())
            own = other;
    };
    ClipItem& kept = writable(preferred);
    inherit(kept.server_id, discarded->server_id);
    inherit(kept.remote_file_name, discarded->remote_file_name);
    // Favourite status and the screenshot category survive if either entry had them; the size
    // becomes the larger one.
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
    // Built from the list as it is now, so only entries still stored protect their files.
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
