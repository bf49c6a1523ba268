/*
 * Keeps the selected history entries as item keys and resolves them against the history store
 * whenever the entries are needed. The selection bar's texts, widths and enabled states are
 * derived from per-kind counts. Changes to the mode or the keys through start, toggle and clear
 * emit changed() so the list is drawn again; drop_missing_keys() prunes without emitting.
 */
#include "clipboard/multi_selection.h"

#include "history/history_view.h"

#include <QStringList>

namespace quillora {

SelectionBarState selection_bar_state(bool selection_mode, bool expanded, int texts, int images,
                                      int attachments) {
    const int count = texts + images + attachments;
    QStringList short_parts;
    QStringList full_parts;
    // Kinds with no entries are left out of both the short and the full label lists.
    const auto add = [&](int n, const char* short_name, const char* full_name) {
        if (n <= 0)
            return;
        short_parts << QStringLiteral("%1: %2").arg(QString::fromUtf8(short_name)).arg(n);
        full_parts << QStringLiteral("%1: %2").arg(QString::fromUtf8(full_name)).arg(n);
    };
    add(texts, "Т", "текстов");
    add(images, "И", "изображений");
    add(attachments, "Ф", "файлов");
    const QString selected = QStringLiteral("Выбрано: ");
    const QString dot = QStringLiteral(" · ");

    SelectionBarState state;
    state.visible = selection_mode;
    // Expanded shows the per-kind breakdown: 2 texts and 1 file give two parts joined by " · ".
    // Compact mode, or a selection with no counted kinds, shows only the total.
    state.label = expanded && !short_parts.isEmpty() ? selected + short_parts.join(dot)
                                                     : selected + QString::number(count);
    state.tooltip =
        selected + (full_parts.isEmpty() ? QString::number(count) : full_parts.join(dot));
    state.copy_text = expanded ? QStringLiteral("Копировать всё") : QStringLiteral("Копировать");
    state.copy_width = expanded ? 112 : 96;
    state.copy_enabled = count > 0;
    state.download_text = expanded ? QStringLiteral("Скачать") : QString();
    state.download_width = expanded ? 82 : 34;
    // Download is offered only when something other than text is selected.
    state.download_visible = images > 0 || attachments > 0;
    state.cancel_text = expanded ? QStringLiteral("Отмена") : QString();
    state.cancel_width = expanded ? 76 : 34;
    return state;
}

MultiSelection::MultiSelection(const HistoryStore& store, QObject* parent)
    : QObject(parent), m_store(store) {}

bool MultiSelection::is_selected(const ClipItem& entry) const {
    return m_selected_keys.contains(item_key(entry));
}

std::vector<ClipItemPtr> MultiSelection::selected_items() const {
    // Walks the store, so the result follows history order rather than click order, and keys whose
    // entries are gone are skipped.
    std::vector<ClipItemPtr> out;
    for (const ClipItemPtr& item : m_store.items())
        if (m_selected_keys.contains(item_key(*item)))
            out.push_back(item);
    return out;
}

void MultiSelection::start_multi_select(const ClipItemPtr& entry) {
    m_selection_mode = true;
    // Replaces any earlier selection with this single entry.
    m_selected_keys = {item_key(*entry)};
    emit changed();
}

void MultiSelection::toggle_item_selection(const ClipItemPtr& entry, bool selected) {
    if (!m_selection_mode)
        return;
    if (selected)
        m_selected_keys.insert(item_key(*entry));
    else
        m_selected_keys.remove(item_key(*entry));
    emit changed();
}

void MultiSelection::clear_selection() {
    m_selection_mode = false;
    m_selected_keys.clear();
    emit changed();
}

void MultiSelection::drop_missing_keys() {
    if (m_selected_keys.isEmpty())
        return;
    QSet<QString> present;
    for (const ClipItemPtr& item : m_store.items())
        present.insert(item_key(*item));
    // Only keys still present in the store remain. No signal is emitted here.
    m_selected_keys.intersect(present);
}

SelectionBarState MultiSelection::bar_state(bool expanded) const {
    int texts = 0;
    int images = 0;
    int attachments = 0;
    for (const ClipItemPtr& item : selected_items()) {
        // Each kind predicate adds 1 when it is true.
        texts += item->is_text();
        images += item->is_image();
        attachments += item->is_attachment();
    }
    return selection_bar_state(m_selection_mode, expanded, texts, images, attachments);
}

} // namespace quillora
