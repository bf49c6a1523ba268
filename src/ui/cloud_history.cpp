/*
 * Connects the cloud history merge to the window. Merge signals become view changes, clipboard
 * writes, footer storage text and refresh requests. User actions on items and paging are passed to
 * the merge together with the current view position. The footer shows its local state from
 * construction until limits arrive, and clearing needs a confirm_clear callback that agrees.
 */
#include "ui/cloud_history.h"

#include "clipboard/clipboard_writer.h"
#include "cloud/cloud_sync.h"
#include "history/display_format.h"
#include "ui/footer.h"
#include "ui/item_list.h"
#include "ui/view_state.h"

#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>

#include <algorithm>
#include <memory>

namespace quillora {

CloudHistory::CloudHistory(CloudHistoryMerge& merge, ViewState& view, ItemList& list,
                           ClipboardWriter& writer, Footer& footer, QObject* parent)
    : QObject(parent), m_merge(merge), m_view(view), m_list(list), m_writer(writer),
      m_footer(footer) {
    connect_merge();
}

void CloudHistory::connect_merge() {
    // The footer shows local storage until the first limits arrive.
    show_local_storage();
    CloudHistoryMerge* merge = &m_merge;
    connect(merge, &CloudHistoryMerge::refresh_requested, this, &CloudHistory::refresh_requested);
    connect(merge, &CloudHistoryMerge::live_text_added, this, &CloudHistory::show_live_text);
    connect(merge, &CloudHistoryMerge::live_image_added, this, &CloudHistory::show_live_image);
    connect(merge, &CloudHistoryMerge::live_attachment_added, this,
            [this] { show_live(ViewKind::Attachment, ContentFilter::All); });
    connect(merge, &CloudHistoryMerge::limits_applied, this, &CloudHistory::show_limits);
    // Leaving for local mode resets the footer's storage display.
    connect(merge, &CloudHistoryMerge::local_mode_entered, this, [this] {
        show_local_storage();
        // Without an account the files tab has nothing to upload to.
        emit search_row_update_requested();
    });
    // Reaching the end of the list pages onward from the current position.
    connect(&m_list, &ItemList::more_requested, this, &CloudHistory::page_onward);
}

// The current kind's filter and its page; every paging call into the merge uses this position.
CloudViewPosition CloudHistory::position() const {
    return {m_view.filter_for(m_view.kind()), m_view.page()};
}

// --- Account status.

void CloudHistory::show_limits(const QVariantMap& limits, bool recategorised) {
    // The quota is clamped to at least one so the division cannot fail, and usage to at least
    // zero. The bar runs from 0 to 1000. Example: 250 used of 1000 gives 250, and usage above the
    // quota is capped at 1000.
    const qint64 quota =
        std::max<qint64>(1, limits.value(QStringLiteral("image_quota_bytes"), 1).toLongLong());
    const qint64 used =
        std::max<qint64>(0, limits.value(QStringLiteral("image_used_bytes"), 0).toLongLong());
    const int value = int(std::min<qint64>(1000, used * 1000 / quota));
    const QString used_text = format_bytes(double(used));
    const QString quota_text = format_bytes(double(quota));
    const QString tooltip =
        QStringLiteral("Облачное хранилище: занято %1 из %2").arg(used_text, quota_text);
    m_footer.storage_progress->setValue(value);
    m_footer.storage_progress->setToolTip(tooltip);
    m_footer.storage_info_label->setText(QStringLiteral("%1 / %2").arg(used_text, quota_text));
    m_footer.storage_info_label->setToolTip(tooltip);

    emit search_row_update_requested();
    // A full refresh runs only when the merge recategorised items or the view is expanded.
    if (recategorised || m_view.expanded())
        emit refresh_requested();
}

void CloudHistory::show_local_storage() {
    const QString tooltip = QStringLiteral("Облачный аккаунт не подключён");
    m_footer.storage_info_label->setText(QStringLiteral("Локально"));
    m_footer.storage_info_label->setToolTip(tooltip);
    m_footer.storage_progress->setValue(0);
    m_footer.storage_progress->setToolTip(tooltip);
}

void CloudHistory::refresh_from_cloud() {
    m_merge.refresh_from_cloud();
}

// Jumps to the first page of the kind that just got a live item and applies the filter.
// filter_shown_active reports whether a filter other than All is now showing.
void CloudHistory::show_live(ViewKind kind, ContentFilter filter) {
    m_view.set_kind(kind);
    m_view.set_page(kind, 0);
    m_view.set_content_filter(filter);
    emit filter_shown_active(filter != ContentFilter::All);
    emit search_row_update_requested();
    emit refresh_requested();
}

// HTML is added only when present, so plain copies stay text-only. Code items open the text view
// with the code filter.
void CloudHistory::show_live_text(const QString& text, const QString& html, bool code) {
    auto mime = std::make_unique<QMimeData>();
    mime->setText(text);
    if (!html.isEmpty())
        mime->setHtml(html);
    m_writer.write_mime(std::move(mime));
    show_live(ViewKind::Text, code ? ContentFilter::Code : ContentFilter::All);
    emit tray_flash_requested();
}

void CloudHistory::show_live_image(const QImage& image) {
    m_writer.write_image(image);
    show_live(ViewKind::Image, ContentFilter::All);
    emit tray_flash_requested();
}

// --- Further pages.

void CloudHistory::prefetch_nearby_cloud_page() {
    // Skipped while the list's _refreshing_scrolls flag is set, so a refresh in progress does not
    // start a fetch.
    if (m_list._refreshing_scrolls)
        return;
    m_merge.prefetch_nearby_cloud_page(position());
}

void CloudHistory::page_onward() {
    m_merge.page_onward(position());
}

// --- Deleting and favourites.

void CloudHistory::delete_item(const ClipItemPtr& item) {
    m_merge.delete_item(item);
}

void CloudHistory::set_favorite(const ClipItemPtr& item, bool favorite) {
    m_merge.set_favorite(item, favorite);
}

void CloudHistory::send_favorite_hotkey(const ClipItemPtr& item) {
    m_merge.send_favorite_hotkey(item);
}

// --- Clearing.

QString CloudHistory::clear_label(ViewKind kind, ContentFilter content_filter) {
    switch (kind) {
    case ViewKind::All:
        return QStringLiteral("элементы");
    case ViewKind::Text:
        return content_filter == ContentFilter::Code ? QStringLiteral("фрагменты кода")
                                                     : QStringLiteral("тексты");
    case ViewKind::Attachment:
        return QStringLiteral("файлы");
    default:
        return QStringLiteral("изображения");
    }
}

void CloudHistory::clear_current() {
    const ViewKind kind = m_view.kind();
    const ContentFilter filter = m_view.content_filter();
    // The merge decides whether this view can be cleared. An unset confirm_clear counts as a
    // refusal, so nothing is deleted without a confirmation.
    if (!m_merge.can_clear(kind, filter))
        return;
    const QString message =
        QStringLiteral("Удалить все сохранённые %1?\nЭто действие нельзя отменить.")
            .arg(clear_label(kind, filter));
    if (!confirm_clear || !confirm_clear(QStringLiteral("Очистить историю"), message))
        return;
    m_merge.clear(kind, filter);
}

} // namespace quillora
