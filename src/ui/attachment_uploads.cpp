/*
 * Adds local files to the history as attachments, sends them to the cloud and shows upload and
 * download progress. take_files and upload_attachment_path record each file in HistoryStore, find
 * its entry again and start the upload through send_attachment, which connect_cloud sets along
 * with the routes for CloudSync's progress and finish signals. Upload state is kept per transfer
 * key in _attachment_transfers and pushed to every ClipCard of that key through item_list, while
 * _upload_transfer_keys maps the case-folded file path to that key. Downloads drive only
 * progress_card and the tools row. A finished upload stays visible for a hold time, then a timer
 * clears it if its token still matches.
 */
#include "ui/attachment_uploads.h"

#include "cloud/cloud_sync.h"
#include "common/clock.h"
#include "components/progress_widgets.h"
#include "config/constants.h"
#include "config/settings.h"
#include "history/history_view.h"
#include "ui/clip_card.h"
#include "ui/item_list.h"

#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quillora {

namespace {

// Steady-clock nanoseconds, used as the token of one upload state; the clock never goes back, so a
// later state never gets a smaller token.
qint64 monotonic_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

const QString UPLOAD_ACTION = QStringLiteral("Загрузка");

} // namespace

AttachmentUploads::AttachmentUploads(HistoryStore& store, const Settings& settings, QObject* parent)
    : QObject(parent), m_store(store), m_settings(settings) {}

void AttachmentUploads::connect_cloud(CloudSync& cloud) {
    // The callback captures cloud by reference, so that CloudSync object must outlive this one.
    send_attachment = [&cloud](const QString& path, const QString& name) {
        cloud.send_attachment(path, true, QString(), name);
    };
    connect(&cloud, &CloudSync::attachment_upload_progress, this,
            &AttachmentUploads::show_attachment_upload_progress);
    connect(&cloud, &CloudSync::attachment_upload_finished, this,
            &AttachmentUploads::finish_attachment_upload);
    connect(&cloud, &CloudSync::attachment_download_progress, this,
            &AttachmentUploads::show_attachment_download_progress);
    connect(&cloud, &CloudSync::attachment_download_finished, this,
            &AttachmentUploads::finish_attachment_download);
}

// Counts the accepted files and emits nothing when none were accepted. Example: three paths, one
// already in the history, give taken 2, one status message and one refresh.
int AttachmentUploads::take_files(const QStringList& paths) {
    int taken = 0;
    for (const QString& path : paths)
        taken += upload_attachment_path(path) ? 1 : 0;
    if (taken > 0) {
        emit status_message(QStringLiteral("Файлов добавлено: %1").arg(taken), 0);
        emit refresh_requested();
    }
    return taken;
}

QStringList AttachmentUploads::dropped_local_files(const QMimeData* mime) {
    QStringList files;
    if (!mime)
        return files;
    // Only local URLs naming regular files are kept; folders and remote URLs are dropped.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files << url.toLocalFile();
    return files;
}

bool AttachmentUploads::upload_attachment_path(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return false;
    // The canonical path resolves links but is empty when the file cannot be resolved, and then
    // the absolute path is used.
    const QString resolved =
        info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    const qint64 size = info.size();
    const QString name = info.fileName();
    if (!m_store.add_attachment(
            name,
            {.size_bytes = size, .source_device = m_settings.device_name, .local_path = resolved}))
        return false; // already in the history: nothing is sent again
    ClipItemPtr entry;
    // add_attachment returns no entry, so the new item is found again by name, size and device;
    // with several matches, the first in items() is taken.
    for (const ClipItemPtr& item : m_store.items())
        if (item->is_attachment() && item->original_name == name && item->size_bytes == size &&
            item->source_device == m_settings.device_name) {
            entry = item;
            break;
        }
    if (!entry)
        return false;
    // An oversized file stays in the history but is not sent; local_only is emitted from a zero
    // timer, after this call returns.
    if (size > MAX_ATTACHMENT_SIZE) {
        emit refresh_requested();
        QTimer::singleShot(0, this, [this, name] { emit local_only(name); });
        return true;
    }
    const QString key = attachment_transfer_key(*entry);
    // Stored under the case-folded path, so a progress report naming the path with different case
    // still finds the key.
    _upload_transfer_keys.insert(resolved.toCaseFolded(), key);
    // Later progress reuses this token and start time.
    update_attachment_transfer(key, QVariantMap{{"action", UPLOAD_ACTION},
                                                {"done", qint64(0)},
                                                {"total", size},
                                                {"failed", false},
                                                {"token", monotonic_ns()},
                                                {"started_at", monotonic_seconds()}});
    emit refresh_requested();
    if (send_attachment)
        send_attachment(resolved, name);
    return true;
}

std::optional<QVariantMap> AttachmentUploads::transfer_state(const QString& key) const {
    const auto it = _attachment_transfers.constFind(key);
    if (it == _attachment_transfers.constEnd())
        return std::nullopt;
    return it.value();
}

void AttachmentUploads::update_attachment_transfer(const QString& key,
                                                   const std::optional<QVariantMap>& state) {
    if (state)
        _attachment_transfers.insert(key, *state);
    else
        _attachment_transfers.remove(key);
    // Without an item list the state is only stored, and no card is updated.
    if (!item_list)
        return;
    for (ClipCard* card : item_list->cards_for_transfer(key))
        card->set_transfer_progress(state);
}

void AttachmentUploads::show_attachment_upload_progress(const QString& identifier, qint64 sent,
                                                        qint64 total) {
    // Progress for a path with no key, such as an oversized file or an upload already finished, is
    // ignored.
    const QString key = _upload_transfer_keys.value(identifier.toCaseFolded());
    if (key.isEmpty())
        return;
    const std::optional<QVariantMap> previous = transfer_state(key);
    // A report with total 0 or less keeps the previous total, and a negative sent count shows as
    // 0. Token and start time carry over, so the finish timer and the hold time still refer to
    // this upload.
    const qint64 previous_total = previous ? previous->value("total").toLongLong() : 0;
    update_attachment_transfer(
        key,
        QVariantMap{{"action", UPLOAD_ACTION},
                    {"done", std::max<qint64>(0, sent)},
                    {"total", total > 0 ? total : previous_total},
                    {"failed", false},
                    {"token", previous ? previous->value("token").toLongLong() : monotonic_ns()},
                    {"started_at",
                     previous ? previous->value("started_at").toDouble() : monotonic_seconds()}});
}

// The longer of the fixed hold and the time left until the minimum visible span. Example: if the
// minimum were 1.5 s and 0.4 s had passed, the remainder is 1100 ms, used when above the hold; a
// long upload gives a negative remainder, so the fixed hold wins.
int AttachmentUploads::finish_hold_ms(bool success, double seconds_since_start) {
    const int hold = success ? SUCCESS_HOLD_MS : FAILURE_HOLD_MS;
    const double minimum = success ? SUCCESS_MIN_VISIBLE_S : FAILURE_MIN_VISIBLE_S;
    return std::max(hold, int((minimum - seconds_since_start) * 1000.0));
}

void AttachmentUploads::finish_attachment_upload(const QString& identifier, bool success) {
    // take removes the mapping, so a second finish or a late progress report for the same path is
    // ignored.
    const QString key = _upload_transfer_keys.take(identifier.toCaseFolded());
    if (key.isEmpty())
        return;
    const QVariantMap previous = transfer_state(key).value_or(QVariantMap());
    // total is at least 1, so a successful upload of an empty file still shows done equal to
    // total.
    const qint64 total = std::max<qint64>(1, previous.value("total").toLongLong());
    // A fresh token marks this final state; the timer clears it only if no newer state replaced
    // it.
    const qint64 token = monotonic_ns();
    const double started_at = previous.contains("started_at")
                                  ? previous.value("started_at").toDouble()
                                  : monotonic_seconds();
    update_attachment_transfer(
        key, QVariantMap{{"action", UPLOAD_ACTION},
                         {"done", success ? total : previous.value("done").toLongLong()},
                         {"total", total},
                         {"failed", !success},
                         {"token", token},
                         {"started_at", started_at}});
    if (success)
        emit sound_requested(QStringLiteral("success"));
    const int delay = finish_hold_ms(success, monotonic_seconds() - started_at);
    QTimer::singleShot(delay, this, [this, key, token] { clear_attachment_transfer(key, token); });
}

void AttachmentUploads::clear_attachment_transfer(const QString& key, qint64 token) {
    const std::optional<QVariantMap> state = transfer_state(key);
    // A newer upload of the same file keeps its progress.
    if (state && state->value("token").toLongLong() == token)
        update_attachment_transfer(key, std::nullopt);
}

void AttachmentUploads::show_attachment_download_progress(const QString& name, qint64 received,
                                                          qint64 total) {
    show_attachment_progress(QStringLiteral("Скачивание"), name, received, total);
}

void AttachmentUploads::finish_attachment_download(const QString& name, bool success) {
    // A failed download hides its card at once; a successful one after DOWNLOAD_HIDE_MS.
    if (!success) {
        hide_attachment_progress(QStringLiteral("Скачивание"), name);
        return;
    }
    // Complete: the card goes after a moment, also for an empty file, whose
    // progress never reaches a total above zero.
    QTimer::singleShot(DOWNLOAD_HIDE_MS, this, [this, name] {
        hide_attachment_progress(QStringLiteral("Скачивание"), name);
    });
}

void AttachmentUploads::show_attachment_progress(const QString& action, const QString& name,
                                                 qint64 done, qint64 total) {
    done = std::max<qint64>(0, done);
    total = std::max<qint64>(0, total);
    if (progress_card)
        progress_card->set_progress(action, name, done, total);
    if (set_tools_row_visible)
        set_tools_row_visible(true);
    // A download that reports done at or past a positive total schedules its own hide, as
    // finish_attachment_download does too.
    if (total > 0 && done >= total)
        QTimer::singleShot(DOWNLOAD_HIDE_MS, this,
                           [this, action, name] { hide_attachment_progress(action, name); });
}

void AttachmentUploads::hide_attachment_progress(const QString& action, const QString& name) {
    // With an action given, the hide applies only while the card still shows that action and file,
    // so a late timer of an earlier download leaves a newer one shown; an empty action hides in
    // any case.
    if (progress_card && !action.isEmpty() &&
        (progress_card->action != action || progress_card->file_name != name))
        return;
    if (progress_card)
        progress_card->stop_animation();
    if (set_tools_row_visible)
        set_tools_row_visible(false);
}

} // namespace quillora
