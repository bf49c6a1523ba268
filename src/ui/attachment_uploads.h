#pragma once

#include "history/history_store.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class QMimeData;

namespace quillora {

class CloudSync;
class ItemList;
class Settings;
class TransferProgressCard;

// Files the user adds for the cloud: the local entry, the upload and its
// progress on the entry's cards, and the download progress card of the
// files tab.
class AttachmentUploads : public QObject {
    Q_OBJECT
public:
    static constexpr int SUCCESS_HOLD_MS = 1400;
    static constexpr int FAILURE_HOLD_MS = 2600;
    static constexpr double SUCCESS_MIN_VISIBLE_S = 2.4;
    static constexpr double FAILURE_MIN_VISIBLE_S = 3.0;
    static constexpr int DOWNLOAD_HIDE_MS = 1200;

    AttachmentUploads(HistoryStore& store, const Settings& settings, QObject* parent = nullptr);

    // Where progress is drawn; either may be missing in tests.
    ItemList* item_list = nullptr;
    TransferProgressCard* progress_card = nullptr;
    std::function<void(bool)> set_tools_row_visible; // only while the files tab is current
    std::function<void(const QString& path, const QString& name)> send_attachment;

    // Sends through `cloud` and shows its transfer progress.
    void connect_cloud(CloudSync& cloud);

    // True when the file was taken: uploaded, or kept locally when too large.
    bool upload_attachment_path(const QString& path);
    // Files the user chose or dropped: how many were taken (a status message
    // and a refresh when any).
    int take_files(const QStringList& paths);
    // The existing local files among dropped URLs.
    static QStringList dropped_local_files(const QMimeData* mime);

    std::optional<QVariantMap> transfer_state(const QString& key) const;
    void update_attachment_transfer(const QString& key, const std::optional<QVariantMap>& state);
    void show_attachment_upload_progress(const QString& identifier, qint64 sent, qint64 total);
    void finish_attachment_upload(const QString& identifier, bool success);
    void clear_attachment_transfer(const QString& key, qint64 token);

    void show_attachment_download_progress(const QString& name, qint64 received, qint64 total);
    // A download ended; a failed or cut-off one takes its card down at once.
    void finish_attachment_download(const QString& name, bool success);
    void show_attachment_progress(const QString& action, const QString& name, qint64 done,
                                  qint64 total);
    void hide_attachment_progress(const QString& action = {}, const QString& name = {});

    // How long a finished upload stays on its cards.
    static int finish_hold_ms(bool success, double seconds_since_start);

signals:
    void refresh_requested();
    void status_message(const QString& text, int restore_after_ms);
    void local_only(const QString& file_name); // too large to upload
    void sound_requested(const QString& kind);

private:
    HistoryStore& m_store;
    const Settings& m_settings;
    QHash<QString, QVariantMap> _attachment_transfers;
    QHash<QString, QString> _upload_transfer_keys; // case-folded identifier -> transfer key
};

} // namespace quillora
