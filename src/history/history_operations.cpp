// The store's operations that change the history: adding with de-duplication
// and image merging, trimming, removal and expiry.

#include "common/file_io.h"
#include "config/constants.h"
#include "history/display_format.h"
#include "history/history_store.h"
#include "history/local_files.h"
#include "history/thumbnail_store.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace quillora {

namespace {

// add_image and add_image_bytes keep this category as given and turn any other category into
// OTHER.
const QString SCREENSHOT = QStringLiteral("screenshot");
const QString OTHER = QStringLiteral("other");
constexpr int PNG_QUALITY = 50;

// A negative time means none was given and becomes the current time; zero and positive times are
// kept, so 0 stays the epoch.
double created_or_now(double created) {
    return created < 0 ? now_seconds() : created;
}

// A short write deletes the file. add_image skips writing when a file already exists at the digest
// path, so a truncated file left here would stay in use.
bool write_image_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(IMAGES_DIR());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool ok = file.write(bytes) == bytes.size();
    file.close();
    if (!ok)
        file.remove();
    return ok;
}

} // namespace

// Lowercase hex of the SHA-256 hash, 64 characters; it is both the dedup digest and the image file
// name.
QString sha256_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The caller passes text that is already trimmed, so texts that differ only in surrounding
// whitespace get one digest.
QString text_digest(const QString& trimmed_text) {
    return sha256_hex(trimmed_text.toUtf8());
}

// The prefix keeps an attachment's digest apart from a text with the same characters, so the
// digest match in find_existing never joins the two.
QString attachment_digest(const QString& identity) {
    return sha256_hex((QStringLiteral("attachment:") + identity).toUtf8());
}

// Sniffs the leading signature bytes; a WebP file has "RIFF", a four-byte size, then "WEBP" at
// offset 8. Anything unrecognised gets ".img".
QString image_extension_for(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral(".jpg");
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral(".png");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QStringLiteral(".gif");
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral(".webp");
    return QStringLiteral(".img");
}

// Null, undefined, 0, "" and false all mean no time and return the fallback, or the current time.
// A non-zero number turns into text without a date, so it never matches the pattern and also falls
// back.
double server_created_timestamp(const QJsonValue& value, std::optional<double> fallback) {
    const double otherwise = fallback.value_or(now_seconds());
    if (value.isNull() || value.isUndefined() || (value.isDouble() && value.toDouble() == 0) ||
        (value.isString() && value.toString().isEmpty()) || (value.isBool() && !value.toBool()))
        return otherwise;
    QString text = value.isString() ? value.toString().trimmed() : value.toVariant().toString();
    // Date and time, optional seconds with any number of fraction digits, optional zone.
    static const QRegularExpression iso(
        QStringLiteral(
            R"(^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}(?::\d{2})?)(?:[.,](\d+))?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    // Example "2024-05-01T14:03:09.25+03:00": group 1 is the date, group 2 "14:03:09", group 3
    // "25", group 4 "+03:00". A lowercase "t" or "z" also matches.
    const QRegularExpressionMatch m = iso.match(text);
    if (!m.hasMatch())
        return otherwise;
    // The pattern only checks digit counts; a date such as 2024-02-30 is rejected here and returns
    // the fallback.
    const QDate date = QDate::fromString(m.captured(1), Qt::ISODate);
    QString time_text = m.captured(2).isEmpty() ? QStringLiteral("00:00:00") : m.captured(2);
    // "14:03" becomes "14:03:00", so one format reads both time lengths.
    if (time_text.size() == 5)
        time_text += QStringLiteral(":00");
    const QTime time = QTime::fromString(time_text, QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return otherwise;
    const QString zone = m.captured(4);
    QDateTime moment;
    if (zone.isEmpty()) {
        // A time with no zone is read as this computer's local time.
        moment = QDateTime(date, time, Qt::LocalTime);
    } else if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0) {
        moment = QDateTime(date, time, Qt::UTC);
    } else {
        // "+03:00" and "+0300" both become "+0300": hours 3, minutes 0, offset +10800 seconds.
        // "+03" has three characters, so its minutes are 0.
        const QString digits = QString(zone).remove(u':');
        const int hours = digits.mid(1, 2).toInt();
        const int minutes = digits.size() >= 5 ? digits.mid(3, 2).toInt() : 0;
        if (hours > 23 || minutes > 59)
            return otherwise;
        const int offset = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
        moment = QDateTime(date, time, Qt::OffsetFromUTC, offset);
    }
    if (!moment.isValid())
        return otherwise;
    // "25" becomes 0.25, and "5" becomes 0.5. toSecsSinceEpoch drops sub-second parts, so the
    // fraction is added back here.
    const double fraction =
        m.captured(3).isEmpty() ? 0.0 : (QStringLiteral("0.") + m.captured(3)).toDouble();
    return double(moment.toSecsSinceEpoch()) + fraction;
}

// Returns false without touching the signature or thumbnail caches when the write fails. Both
// caches are keyed by the file path.
bool HistoryStore::store_image_file(const QString& path, const QByteArray& bytes,
                                    const QImage& image) {
    if (!write_image_file(path, bytes))
        return false;
    // The pixels are at hand: measure them now instead of decoding the file again.
    if (const auto signature = signature_of_image(image, bytes.size()))
        m_signatures.put(path, *signature);
    store_thumbnail(path, image);
    return true;
}

// The content is the trimmed text, so text that is only whitespace is refused. The result is
// whatever _add returns.
bool HistoryStore::add_text(const QString& text, const TextOptions& options) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    auto item = std::make_shared<ClipItem>(ItemKind::Text, trimmed, created_or_now(options.created),
                                           text_digest(trimmed));
    item->source_device = options.source_device;
    item->server_id = options.server_id;
    item->category = options.category;
    item->is_favorite = options.favorite;
    item->favorite_hotkey = options.favorite_hotkey;
    item->rich_html = options.rich_html;
    return _add(item, options.by_time);
}

// Re-encodes the pixels as PNG, and the file is named by the digest of those bytes. Identical
// encodings share one file, which is never rewritten. In that case no signature or thumbnail is
// stored again here.
bool HistoryStore::add_image(const QImage& image, const ImageOptions& options) {
    if (image.isNull())
        return false;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // zlib level 4: a fifth faster than the default on screenshots, same size.
    if (!image.save(&buffer, "PNG", PNG_QUALITY) || png.isEmpty())
        return false;
    const QString digest = sha256_hex(png);
    const QString path = IMAGES_DIR() + QLatin1Char('/') + digest + QStringLiteral(".png");
    if (!QFileInfo::exists(path) && !store_image_file(path, png, image))
        return false;
    const double created = created_or_now(options.created);
    auto item = std::make_shared<ClipItem>(ItemKind::Image, path, created, digest);
    item->source_device = options.source_device;
    item->server_id = options.server_id;
    item->is_favorite = options.favorite;
    item->category = options.category == SCREENSHOT ? SCREENSHOT : OTHER;
    item->original_name = image_display_name(created, QStringLiteral(".png"));
    return _add(item);
}

// Keeps the given bytes as they are instead of re-encoding them. They are decoded first, so bytes
// that are not a readable image are refused before anything is written.
bool HistoryStore::add_image_bytes(const QByteArray& bytes, const ImageBytesOptions& options) {
    if (bytes.isEmpty())
        return false;
    const QImage image = decode_image_bytes(bytes);
    if (image.isNull())
        return false;

    const QString digest = sha256_hex(bytes);
    const QString extension = image_extension_for(bytes);
    const QString path = IMAGES_DIR() + QLatin1Char('/') + digest + extension;
    const QFileInfo existing(path);
    // A file at this path whose size differs from the new bytes is written over; a file of equal
    // size is reused as it is.
    if ((!existing.exists() || existing.size() != bytes.size()) &&
        !store_image_file(path, bytes, image))
        return false;
    const double created = created_or_now(options.created);
    auto item = std::make_shared<ClipItem>(ItemKind::Image, path, created, digest);
    item->source_device = options.source_device;
    item->server_id = options.server_id;
    item->remote_file_name = options.remote_file_name;
    item->is_thumbnail = options.thumbnail;
    item->is_favorite = options.favorite;
    item->category = options.category == SCREENSHOT ? SCREENSHOT : OTHER;
    // Only the last path component of a given name is kept. Without one, the name is built from
    // the creation time and the sniffed extension.
    const QString given_name = final_path_component(options.file_name);
    item->original_name =
        given_name.isEmpty() ? image_display_name(created, extension) : given_name;
    return _add(item, options.by_time);
}

// The display name is the trimmed file name, else the last component of the local path, else
// "Файл". The identity is the first non-empty of server id, remote file name, local path and
// display name. For example, no server id with a remote name "a.bin" gives the identity "a.bin".
bool HistoryStore::add_attachment(const QString& file_name, const AttachmentOptions& options) {
    QString display = file_name.trimmed();
    if (display.isEmpty())
        display = final_path_component(options.local_path);
    if (display.isEmpty())
        display = QStringLiteral("Файл");
    QString identity = options.server_id;
    for (const QString& candidate : {options.remote_file_name, options.local_path, display})
        if (identity.isEmpty())
            identity = candidate;
    // An attachment with no local file stores its display name as its content.
    const QString content = options.local_path.isEmpty() ? display : options.local_path;
    auto item =
        std::make_shared<ClipItem>(ItemKind::Attachment, content, created_or_now(options.created),
                                   attachment_digest(identity));
    item->source_device = options.source_device;
    item->server_id = options.server_id;
    item->remote_file_name = options.remote_file_name;
    item->original_name = display;
    // A negative size is stored as 0.
    item->size_bytes = std::max(0LL, options.size_bytes);
    item->is_favorite = options.favorite;
    item->favorite_created = options.favorite_created;
    return _add(item, options.by_time);
}

// Each test scans m_items in order and returns the first hit. The tests run from most to least
// specific: server id, an image's remote name, an attachment's remote name, an attachment's name
// together with its size, the digest of any kind, and finally visual equality of images.
ClipItemPtr HistoryStore::find_existing(const ClipItem& in) {
    const auto first = [&](const std::function<bool(const ClipItem&)>& match) -> ClipItemPtr {
        for (const ClipItemPtr& item : m_items)
            if (match(*item))
                return item;
        return nullptr;
    };
    ClipItemPtr found;
    if (!in.server_id.isEmpty())
        found = first([&](const ClipItem& e) { return e.server_id == in.server_id; });
    if (!found && in.is_image() && !in.remote_file_name.isEmpty())
        found = first([&](const ClipItem& e) {
            return e.is_image() && e.remote_file_name == in.remote_file_name;
        });
    if (!found && in.is_attachment() && !in.remote_file_name.isEmpty())
        found = first([&](const ClipItem& e) {
            return e.is_attachment() && e.remote_file_name == in.remote_file_name;
        });
    if (!found && in.is_attachment() && !in.original_name.isEmpty())
        found = first([&](const ClipItem& e) {
            return e.is_attachment() && e.original_name == in.original_name &&
                   e.size_bytes == in.size_bytes;
        });
    if (!found)
        found = first([&](const ClipItem& e) { return e.digest == in.digest; });
    if (!found && in.is_image())
        found =
            first([&](const ClipItem& e) { return e.is_image() && images_visually_equal(e, in); });
    return found;
}

void HistoryStore::insert_by_time(const ClipItemPtr& item) {
    // Below the last entry that is at least as new: everything under it is
    // older, so the trim takes those before it takes this one.
    auto position = m_items.end();
    // Example with created times [50, 40, 30] and a new item at 40: the walk passes 30 and stops
    // at 40, giving [50, 40, new 40, 30]. An equal time goes after the existing entries.
    while (position != m_items.begin() && (*std::prev(position))->created < item->created)
        --position;
    m_items.insert(position, item);
}

// It counts favourites and takes the last non-favourite in list order as the oldest. There is room
// if the non-favourites are below the limit minus the favourites, or if that oldest entry is older
// than `created`.
bool HistoryStore::room_for(double created) const {
    long long favorites = 0;
    ClipItemPtr oldest;
    for (const ClipItemPtr& item : m_items) {
        if (item->is_favorite)
            ++favorites;
        else
            oldest = item;
    }
    const long long kept = static_cast<long long>(m_items.size()) - favorites;
    return kept < MAX_ITEMS - favorites || (oldest && oldest->created < created);
}

// For a new entry it returns true, unless a time-ordered insert was trimmed away at once for being
// too old. For an image merge it returns true only if the entry became a screenshot. Every other
// merge returns false.
bool HistoryStore::_add(const ClipItemPtr& incoming, bool by_time) {
    // A new favourite without a favourite time takes its creation time.
    if (incoming->is_favorite && incoming->favorite_created == 0)
        writable(incoming).favorite_created = incoming->created;

    const ClipItemPtr existing = find_existing(*incoming);
    if (!existing) {
        if (by_time)
            insert_by_time(incoming);
        else
            insert_front(incoming);
        trim_to_limit();
        commit();
        return !by_time || std::find(m_items.begin(), m_items.end(), incoming) != m_items.end();
    }

    // An incoming entry that has a server id, a remote name or the thumbnail flag counts as a
    // cloud update. It replaces the match in place, while a local copy moves it to the front.
    const bool cloud_update = !incoming->server_id.isEmpty() ||
                              !incoming->remote_file_name.isEmpty() || incoming->is_thumbnail;
    const auto position = std::find(m_items.begin(), m_items.end(), existing);

    if (existing->is_image() && incoming->is_image()) {
        const bool became_screenshot =
            existing->category != SCREENSHOT && incoming->category == SCREENSHOT;
        const Merge merge = merge_images(existing, incoming);
        if (cloud_update) {
            *position = merge.preferred;
        } else {
            m_items.erase(position);
            insert_front(merge.preferred);
        }
        // merge_images chose which image survives; the other goes to
        // delete_unreferenced_image_files.
        delete_unreferenced_image_files({merge.discarded});
        commit();
        return became_screenshot;
    }

    // A cloud update keeps the existing creation time, so the card does not jump in time order.
    // The lines after it fill each gap in the incoming entry from the existing one, and a
    // favourite on either side stays a favourite.
    if (cloud_update)
        writable(incoming).created = existing->created;
    if (incoming->server_id.isEmpty())
        writable(incoming).server_id = existing->server_id;
    writable(incoming).is_favorite = incoming->is_favorite || existing->is_favorite;
    if (incoming->favorite_hotkey.isEmpty())
        writable(incoming).favorite_hotkey = existing->favorite_hotkey;
    if (incoming->favorite_created == 0)
        writable(incoming).favorite_created = existing->favorite_created;
    if (incoming->remote_file_name.isEmpty())
        writable(incoming).remote_file_name = existing->remote_file_name;
    // The cloud's copy of a file of this computer (the reply to its upload)
    // names no local file: the entry stays linked to the one it has.
    if (cloud_update && incoming->is_attachment() && existing->is_attachment() &&
        !QDir::isAbsolutePath(incoming->content) && QDir::isAbsolutePath(existing->content))
        writable(incoming).content = existing->content;
    if (cloud_update) {
        *position = incoming;
    } else {
        m_items.erase(position);
        insert_front(incoming);
    }
    // The replaced entry is passed on for deletion only when its content differs, since equal
    // content still names the same file.
    if (existing->content != incoming->content)
        delete_unreferenced_image_files({existing});
    commit();
    return false;
}

// Favourites are always kept and are not counted. `kept++` runs only for non-favourites because of
// the short-circuit. With a limit of 5 and 2 favourites, the first 3 non-favourites in list order
// stay and later ones are dropped.
void HistoryStore::trim_to_limit() {
    const long long favorites = std::count_if(m_items.begin(), m_items.end(),
                                              [](const ClipItemPtr& e) { return e->is_favorite; });
    const long long keep = std::max(0LL, MAX_ITEMS - favorites);
    long long kept = 0;
    std::vector<ClipItemPtr> result;
    std::vector<ClipItemPtr> dropped;
    result.reserve(m_items.size());
    for (const ClipItemPtr& item : m_items) {
        if (item->is_favorite || kept++ < keep)
            result.push_back(item);
        else
            dropped.push_back(item);
    }
    // With nothing dropped, the list and files stay untouched; committing is left to the caller.
    if (dropped.empty())
        return;
    m_items = std::move(result);
    delete_unreferenced_image_files(dropped);
}

// It splits the list in place while keeping order, deletes files of removed entries, and returns
// them. It does not commit, so each caller commits.
std::vector<ClipItemPtr>
HistoryStore::remove_where(const std::function<bool(const ClipItem&)>& pred) {
    std::vector<ClipItemPtr> removed;
    std::vector<ClipItemPtr> kept;
    kept.reserve(m_items.size());
    for (const ClipItemPtr& item : m_items)
        (pred(*item) ? removed : kept).push_back(item);
    if (!removed.empty()) {
        m_items = std::move(kept);
        delete_unreferenced_image_files(removed);
    }
    return removed;
}

// Only text entries are reclassified, and a single commit is made if any category changed.
bool HistoryStore::reclassify_texts(const std::function<QString(const QString&)>& classify) {
    bool changed = false;
    for (const ClipItemPtr& item : m_items) {
        if (!item->is_text())
            continue;
        const QString category = classify(item->content);
        if (category != item->category) {
            writable(item).category = category;
            changed = true;
        }
    }
    if (changed)
        commit();
    return changed;
}

// An entry that is not in the store is ignored without committing.
void HistoryStore::remove(ClipItemPtr entry) {
    const auto it = std::find(m_items.begin(), m_items.end(), entry);
    if (it == m_items.end())
        return;
    m_items.erase(it);
    delete_unreferenced_image_files({entry});
    commit();
}

// An empty id is refused so that it cannot match entries without one. Only the first match is
// removed.
bool HistoryStore::remove_by_server_id(const QString& server_id) {
    if (server_id.isEmpty())
        return false;
    const auto it = std::find_if(m_items.begin(), m_items.end(),
                                 [&](const ClipItemPtr& e) { return e->server_id == server_id; });
    if (it == m_items.end())
        return false;
    remove(*it);
    return true;
}

// Empty ids mean every cloud-linked entry of the kind, and an empty kind means every kind.
// Favourites and entries without a server id are never removed. An unknown kind returns false with
// nothing removed.
bool HistoryStore::remove_cloud_deleted(const QSet<QString>& server_ids, const QString& kind) {
    if (server_ids.isEmpty() && kind.isEmpty())
        return false;
    const std::optional<ItemKind> local_kind = parse_server_kind(kind);
    if (!kind.isEmpty() && !local_kind)
        return false; // a kind this program does not keep
    const auto removed = remove_where([&](const ClipItem& e) {
        return !e.server_id.isEmpty() &&
               (server_ids.isEmpty() || server_ids.contains(e.server_id)) &&
               (!local_kind || e.kind == *local_kind) && !e.is_favorite;
    });
    if (removed.empty())
        return false;
    commit();
    return true;
}

void HistoryStore::clear(ItemKind kind) {
    // This commits even when nothing was removed.
    remove_where([&](const ClipItem& e) { return e.kind == kind && !e.is_favorite; });
    commit();
}

void HistoryStore::clear_text_group(bool code_only) {
    remove_where([&](const ClipItem& e) {
        // With code_only true it removes non-favourite texts in the "code" category; with false it
        // removes every other non-favourite text.
        return e.is_text() && !e.is_favorite && (e.category == QLatin1String("code")) == code_only;
    });
    commit();
}

int HistoryStore::remove_expired(double hours) {
    // Hours are clamped to at least 1. For 24 hours the cutoff is now minus 86400 seconds, and 0
    // hours acts as 1.
    const double cutoff = now_seconds() - std::max(1.0, hours) * 3600.0;
    const auto removed =
        remove_where([&](const ClipItem& e) { return !e.is_favorite && e.created < cutoff; });
    if (removed.empty())
        return 0;
    commit();
    return static_cast<int>(removed.size());
}

} // namespace quillora

namespace quillora {

// Entries with no device, the old name or the computer name all take the new name. This always
// commits.
void HistoryStore::rename_own_device(const QString& old_name, const QString& computer_name,
                                     const QString& new_name) {
    for (const ClipItemPtr& item : m_items)
        if (item->source_device.isEmpty() || item->source_device == old_name ||
            item->source_device == computer_name)
            writable(item).source_device = new_name;
    commit();
}

} // namespace quillora

namespace quillora {

// The entry must be in the store. Favouriting keeps an earlier favourite time and uses `now` only
// when there is none. Unfavouriting clears both the hotkey and that time.
bool HistoryStore::set_favorite(const ClipItemPtr& entry, bool favorite, double now) {
    if (!entry || std::find(m_items.begin(), m_items.end(), entry) == m_items.end())
        return false;
    ClipItem& item = writable(entry);
    item.is_favorite = favorite;
    if (favorite) {
        if (item.favorite_created == 0)
            item.favorite_created = now;
    } else {
        item.favorite_hotkey.clear();
        item.favorite_created = 0;
    }
    commit();
    return true;
}

bool HistoryStore::set_favorite_hotkey(const ClipItemPtr& entry, const QString& hotkey) {
    if (!entry || std::find(m_items.begin(), m_items.end(), entry) == m_items.end())
        return false;
    // The hotkey is stored as given, including an empty one.
    writable(entry).favorite_hotkey = hotkey;
    commit();
    return true;
}

bool HistoryStore::link_to_cloud(const ClipItemPtr& entry, const QString& server_id,
                                 const QString& remote_file_name) {
    // An empty id is refused, and so is an entry that is already linked. The remote name is filled
    // in only when the entry has none.
    if (!entry || server_id.isEmpty() || !entry->server_id.isEmpty() ||
        std::find(m_items.begin(), m_items.end(), entry) == m_items.end())
        return false;
    writable(entry).server_id = server_id;
    if (entry->remote_file_name.isEmpty())
        writable(entry).remote_file_name = remote_file_name;
    commit();
    return true;
}

bool HistoryStore::relink_attachment(const QString& remote_file_name, const QString& local_path) {
    // An empty name is refused so that it cannot match every attachment without a remote name.
    // Every attachment with that remote name is repointed.
    if (remote_file_name.isEmpty())
        return false;
    bool changed = false;
    for (const ClipItemPtr& entry : m_items) {
        if (entry->is_attachment() && entry->remote_file_name == remote_file_name &&
            entry->content != local_path) {
            writable(entry).content = local_path;
            changed = true;
        }
    }
    if (changed)
        commit();
    return changed;
}

} // namespace quillora
