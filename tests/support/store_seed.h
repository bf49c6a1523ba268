#pragma once

#include "history/history_store.h"

namespace quillora::test {

// Puts entries into a store as they are, bypassing de-duplication and the
// file: the history a test starts from.
inline void append_entry(HistoryStore& store, ClipItemPtr entry) {
    std::vector<ClipItemPtr> entries = store.items();
    entries.push_back(std::move(entry));
    store.replace_items(std::move(entries));
}

inline void prepend_entry(HistoryStore& store, ClipItemPtr entry) {
    std::vector<ClipItemPtr> entries = store.items();
    entries.insert(entries.begin(), std::move(entry));
    store.replace_items(std::move(entries));
}

// A stored entry changed in place behind the store's back, as a test's setup
// needs it; the program itself changes entries only through the store.
inline ClipItem& edit_entry(const ClipItemPtr& entry) {
    return const_cast<ClipItem&>(*entry);
}

} // namespace quillora::test
