// history.json as the program finds it at start-up: whatever loads must save
// and load again to the same entries.
#include "config/constants.h"
#include "fuzz_support.h"
#include "history/history_store.h"

#include <QJsonDocument>

using namespace quillora;

namespace {

// Gives each entry's one-line JSON, in the store's order, so two loads can be compared form by
// form.
QList<QByteArray> entry_forms(const HistoryStore& store) {
    QList<QByteArray> forms;
    for (const ClipItemPtr& item : store.items())
        forms.append(item->to_json(JsonLayout::OneLine));
    return forms;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Made once and reused for every input, so each load runs on an object that has already held
    // earlier inputs.
    static HistoryStore* store = new HistoryStore();
    // The input replaces the history file just before the store reads it.
    fuzz::write_file(HISTORY_FILE(), fuzz::bytes(data, size));
    store->load(PictureCheck::Now);

    const QList<QByteArray> loaded = entry_forms(*store);
    // Each entry must parse back from its own one-line JSON and write the same bytes again.
    for (const QByteArray& form : loaded) {
        const QJsonDocument document = QJsonDocument::fromJson(form);
        FUZZ_CHECK(document.isObject());
        const std::optional<ClipItem> again = ClipItem::from_json(document.object());
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->to_json(JsonLayout::OneLine) == form);
    }

    // Saving and loading again must give the same list of forms as the first load.
    FUZZ_CHECK(store->save());
    store->load(PictureCheck::Now);
    FUZZ_CHECK(entry_forms(*store) == loaded);
    // Removes copies set aside from earlier inputs, so they do not pile up across the run.
    fuzz::remove_set_aside(DATA_DIR(), QStringLiteral("history.json"));
    return 0;
}
