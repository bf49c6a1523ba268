#pragma once

#include "common/save_result.h"
#include "history/clip_item.h"
#include "history/image_signature.h"

#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace quillora {

// Entries are read-only outside the store: every change goes through one of
// its operations, so every change is saved (or its failure reported).
using ClipItemPtr = std::shared_ptr<const ClipItem>;

// Optional values of the add operations; a negative `created` means "now".
struct TextOptions {
    QString source_device{};
    QString server_id{};
    QString category = QStringLiteral("other");
    bool favorite = false;
    QString favorite_hotkey{};
    QString rich_html{};
    double created = -1;
    // A clip from a page of the cloud history: it goes where its time puts it,
    // not to the top.
    bool by_time = false;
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
    bool by_time = false;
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
    bool by_time = false;
};

// How a load treats pictures whose signature is not known yet (no index entry):
// decoding them before it returns, or on worker threads while their entries
// are already listed.
enum class PictureCheck { Now, InBackground };

// The ordered history (most recent addition first) and its file. Entries are
// shared so that views can keep one; only the store inserts, removes and
// changes them. Every change is written at once; a write that fails is
// announced and tried again, and the entries stay in memory meanwhile.
class HistoryStore : public QObject {
    Q_OBJECT
public:
    // How long a failed save waits before it is tried again by itself.
    static constexpr int SAVE_RETRY_MS = 5000;

    // Creates the images and files folders, then loads history.json.
    explicit HistoryStore(QObject* parent = nullptr);
    explicit HistoryStore(PictureCheck check, QObject* parent = nullptr);
    ~HistoryStore() override;

    // Replaces the entries with the file's valid ones, checking images and
    // text categories and merging visually equal images. In the background
    // mode pictures of unknown signature are listed at once and checked on
    // worker threads once the event loop runs; the result (broken pictures removed, equal ones
    // merged) is applied to the entries as they are then, and `pictures_checked` follows.
    void load(PictureCheck check = PictureCheck::Now);
    // A background check of pictures has not been applied yet.
    bool pictures_pending() const { return !m_unchecked.isEmpty(); }
    // Writes the entries through history.tmp and one rename; they are kept
    // in memory either way.
    SaveResult save();
    // Saves and announces the outcome (changed, save_failed or
    // save_recovered); every operation ends with it.
    void commit();

    // While a guard lives, the operations' saves wait; the last guard to go
    // saves once if anything changed (many cloud clips merged at a time).
    class DeferredSave {
    public:
        explicit DeferredSave(HistoryStore& store) : m_store(&store) { ++store.m_save_deferrals; }
        ~DeferredSave();
        DeferredSave(const DeferredSave&) = delete;
        DeferredSave& operator=(const DeferredSave&) = delete;

    private:
        HistoryStore* m_store;
    };
    [[nodiscard]] DeferredSave defer_saves() { return DeferredSave(*this); }
    // The history could not be written since the last successful save.
    bool has_unsaved_changes() const { return !m_last_save_error.isEmpty(); }
    const QString& last_save_error() const { return m_last_save_error; }

    const std::vector<ClipItemPtr>& items() const { return m_items; }
    // Takes entries as they are, without checks or a save (seeding a
    // history for tools and tests).
    void replace_items(std::vector<ClipItemPtr> entries) { m_items = std::move(entries); }

    // Adding. Each returns true when a new entry went to the front (or, for
    // images, when an existing picture became a screenshot through a merge).
    bool add_text(const QString& text, const TextOptions& options = {});
    bool add_image(const QImage& image, const ImageOptions& options = {});
    bool add_image_bytes(const QByteArray& bytes, const ImageBytesOptions& options = {});
    bool add_attachment(const QString& file_name, const AttachmentOptions& options = {});
    // The single way in for new entries: de-duplicates, merges, trims, saves.
    // A new entry goes to the front, or `by_time` below every entry that is at
    // least as new; such an entry that the trim takes at once gives false.
    bool _add(const ClipItemPtr& incoming, bool by_time = false);
    // Whether a new entry made at `created` and placed by time would outlast
    // the trim: the history has room, or it is newer than its oldest entry.
    bool room_for(double created) const;

    // Favourites. A favourite remembers when it became one; leaving the
    // favourites drops its combination. False when the entry is not stored.
    bool set_favorite(const ClipItemPtr& entry, bool favorite, double now);
    bool set_favorite_hotkey(const ClipItemPtr& entry, const QString& hotkey);
    // The cloud stored this device's upload of `entry` under these names;
    // false when it is not stored here or is linked already.
    bool link_to_cloud(const ClipItemPtr& entry, const QString& server_id,
                       const QString& remote_file_name);
    // An attachment fetched from the cloud now lives at `local_path`.
    bool relink_attachment(const QString& remote_file_name, const QString& local_path);

    // Runs `classify` over every text entry; saves and returns true on a change.
    bool reclassify_texts(const std::function<QString(const QString&)>& classify);

    // Removing.
    // Takes the entry by value: callers may pass a reference into `items`.
    void remove(ClipItemPtr entry);
    bool remove_by_server_id(const QString& server_id);
    // `server_kind` as the cloud names it ("file" for pictures); empty for all.
    bool remove_cloud_deleted(const QSet<QString>& server_ids, const QString& server_kind = {});
    void clear(ItemKind kind);
    void clear_text_group(bool code_only);
    // This device got a new name: its entries (no source, the old name or the
    // computer's name) carry the new one. Saves.
    void rename_own_device(const QString& old_name, const QString& computer_name,
                           const QString& new_name);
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

    // Deletes the files of the given image entries that no stored entry
    // refers to any more. Only files inside the images folder are touched.
    void delete_unreferenced_image_files(const std::vector<ClipItemPtr>& gone);

    ImageSignatureCache& signature_cache() { return m_signatures; }

signals:
    // The entries changed (and a save was attempted).
    void changed();
    // history.json could not be written; the entries wait in memory and the
    // save is tried again after SAVE_RETRY_MS or with the next change.
    void save_failed(const QString& reason);
    // A save succeeded after one or more failures.
    void save_recovered();
    // A background check of pictures was applied; `removed_or_merged` says
    // whether it changed the entries (then `changed` came first).
    void pictures_checked(bool removed_or_merged);

private:
    // Entries are created mutable by the adds and handed out read-only; the
    // store alone writes to them.
    static ClipItem& writable(const ClipItemPtr& entry) { return const_cast<ClipItem&>(*entry); }
    void insert_front(const ClipItemPtr& item) { m_items.insert(m_items.begin(), item); }
    void insert_by_time(const ClipItemPtr& item);
    void trim_to_limit();
    // Removes the entries for which `pred` holds, deletes their unreferenced
    // files and returns them.
    std::vector<ClipItemPtr> remove_where(const std::function<bool(const ClipItem&)>& pred);
    ClipItemPtr find_existing(const ClipItem& incoming);
    // Writes a new picture file with its signature and small copy.
    bool store_image_file(const QString& path, const QByteArray& bytes, const QImage& image);
    // Walks `entries` in order and merges each picture into the first visually
    // equal one kept before it; pictures without a signature stay as they are.
    std::vector<ClipItemPtr> merge_equal_pictures(const std::vector<ClipItemPtr>& entries,
                                                  const QHash<QString, ImageSignature>& signatures,
                                                  std::vector<ClipItemPtr>& discarded);
    void start_picture_check();
    void apply_picture_check(const std::vector<CheckedPicture>& results);
    // A picture whose signature a background check is still measuring.
    bool unchecked(const ClipItem& item) const { return m_unchecked.contains(item.content); }

    std::vector<ClipItemPtr> m_items;
    int m_save_deferrals = 0;
    bool m_commit_deferred = false;
    ImageSignatureCache m_signatures;
    QTimer m_retry_timer;
    QString m_last_save_error;
    // history.json held something we could not take in full: it is moved
    // aside before the first save replaces it.
    bool m_set_aside_before_save = false;
    QByteArray m_save_buffer;
    // Pictures of unknown signature: waiting for the check, then being checked.
    QStringList m_unknown_pictures;
    QSet<QString> m_unchecked;
    std::unique_ptr<PictureChecker> m_picture_checker;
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
