#pragma once

#include "history/clip_item.h"
#include "history/image_signature.h"

#include <QString>

#include <memory>
#include <tuple>
#include <vector>

namespace quillora {

using ClipItemPtr = std::shared_ptr<ClipItem>;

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
    ImageSignatureCache m_signatures;
    // history.json held something we could not take in full: it is moved
    // aside before the first save replaces it.
    bool m_set_aside_before_save = false;
};

// True when `path` names a file inside the images folder, the only place
// whose files the store may delete.
bool is_stored_image_path(const QString& path);

} // namespace quillora
