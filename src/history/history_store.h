#pragma once

#include "history/clip_item.h"
#include "history/image_signature.h"

#include <QJsonValue>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace quillora {

using ClipItemPtr = std::shared_ptr<ClipItem>;

// Optional values of the add operations; a negative `created` means "now".
struct TextOptions {
    QString source_device{};
    QString server_id{};
    QString category = QStringLiteral("other");
    bool favorite = false;
    QString favorite_hotkey{};
    QString rich_html{};
    double created = -1;
};

struct ImageOptions {
    QString source_device{};
    QString server_id{};
    bool favorite = false;
    double created = -1;
    QString category = QStringLiteral("other");
};

struct ImageBytesOptions {
    QString source_device{};
    QString server_id{};
    QString remote_file_name{};
    bool thumbnail = false;
    bool favorite = false;
    double created = -1;
    QString file_name{};
    QString category = QStringLiteral("other");
};

struct AttachmentOptions {
    long long size_bytes = 0;
    QString source_device{};
    QString server_id{};
    QString remote_file_name{};
    QString local_path{};
    double created = -1;
    bool favorite = false;
    double favorite_created = 0;
};

// The ordered history (most recent addition first) and its file. Entries are
// shared pointers so that views can keep an entry and change its fields in
// place; only the store inserts and removes.
class HistoryStore {
public:
    // Creates the images and files folders, then loads history.json.
    HistoryStore();

    // Replaces `items` with the file's valid entries, checking images and text
    // categories and merging visually equal images.
    void load();
    // Writes `items` through history.tmp and one rename. False when the file
    // could not be written; `items` is unchanged either way.
    bool save();

    std::vector<ClipItemPtr> items;

    // Adding. Each returns true when a new entry went to the front (or, for
    // images, when an existing picture became a screenshot through a merge).
    bool add_text(const QString& text, const TextOptions& options = {});
    bool add_image(const QImage& image, const ImageOptions& options = {});
    bool add_image_bytes(const QByteArray& bytes, const ImageBytesOptions& options = {});
    bool add_attachment(const QString& file_name, const AttachmentOptions& options = {});
    // The single way in for new entries: de-duplicates, merges, trims, saves.
    bool _add(const ClipItemPtr& incoming);

    // Runs `classify` over every text entry; saves and returns true on a change.
    bool reclassify_texts(const std::function<QString(const QString&)>& classify);

    // Removing.
    // Takes the entry by value: callers may pass a reference into `items`.
    void remove(ClipItemPtr entry);
    bool remove_by_server_id(const QString& server_id);
    bool remove_cloud_deleted(const QSet<QString>& server_ids, const QString& kind = {});
    void clear(const QString& kind);
    void clear_text_group(bool code_only);
    // This device got a new name: its entries (no source, the old name or the
    // computer's name) carry the new one. Saves.
    void rename_own_device(const QString& old_name, const QString& computer_name, const QString& new_name);
    int remove_expired(double hours);

    // Image comparison and merging.
    bool images_visually_equal(const ClipItem& a, const ClipItem& b);
    // (full image?, area, file size), compared element by element.
    std::tuple<int, long long, long long> image_quality(const ClipItem& item);
    struct Merge {
        ClipItemPtr preferred;
        ClipItemPtr discarded;
    };
    // Picks the better of two equal images and lets it inherit what it lacks.
    Merge merge_images(const ClipItemPtr& current, const ClipItemPtr& incoming);

    // Deletes the files of the given image entries that no entry in `items`
    // refers to any more. Only files inside the images folder are touched.
    void delete_unreferenced_image_files(const std::vector<ClipItemPtr>& gone);

    ImageSignatureCache& signature_cache() { return m_signatures; }

private:
    void insert_front(const ClipItemPtr& item) { items.insert(items.begin(), item); }
    void trim_to_limit();
    // Removes the entries for which `pred` holds, deletes their unreferenced
    // files and returns them.
    std::vector<ClipItemPtr> remove_where(const std::function<bool(const ClipItem&)>& pred);
    ClipItemPtr find_existing(const ClipItem& incoming);
    // Writes a new picture file with its signature and small copy.
    bool store_image_file(const QString& path, const QByteArray& bytes, const QImage& image);

    ImageSignatureCache m_signatures;
    // history.json held something we could not take in full: it is moved
    // aside before the first save replaces it.
    bool m_set_aside_before_save = false;
    QByteArray m_save_buffer;
};

// A cloud "created_at" value in seconds since the epoch; the fallback (or now)
// when it is empty, zero, missing or unreadable.
double server_created_timestamp(const QJsonValue& value, std::optional<double> fallback = {});

// ".jpg", ".png", ".gif", ".webp" or ".img" by the bytes' signature.
QString image_extension_for(const QByteArray& bytes);

QString sha256_hex(const QByteArray& bytes);
QString text_digest(const QString& trimmed_text);
QString attachment_digest(const QString& identity);

// True when `path` names a file inside the images folder, the only place
// whose files the store may delete.
bool is_stored_image_path(const QString& path);

} // namespace quillora
