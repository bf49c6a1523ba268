#pragma once

#include "history/history_store.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <vector>

namespace quillora {

// Saving pictures and files of the history where the user chooses, and
// keeping the full files that arrive from the cloud: a picture of another
// device is stored only as a preview and an attachment only by name until
// one of them is copied or saved.
class Downloads : public QObject {
    Q_OBJECT
public:
    // Ask for a file name to save under / a folder; empty means cancelled.
    using SaveFileChooser = std::function<QString(const QString& title, const QString& default_name,
                                                  const QString& filter)>;
    using FolderChooser = std::function<QString(const QString& title)>;

    explicit Downloads(HistoryStore& store, QObject* parent = nullptr);

    SaveFileChooser choose_save_file;
    FolderChooser choose_folder;

    // Pictures are saved from their stored file, or downloaded first where
    // only a preview is stored; non-pictures in the list are left out.
    void download_images(const std::vector<ClipItemPtr>& entries);
    void save_image_item(const ClipItemPtr& entry, const QString& target);
    void save_downloaded_image(const QByteArray& data, const QString& file_name);

    void download_attachments(const std::vector<ClipItemPtr>& entries);
    // A finished download (a temporary file, moved from there) goes to where
    // the user asked, or to its place in the files folder.
    void save_downloaded_attachment(const QString& downloaded_path, const QString& file_name,
                                    const QString& original_name);
    // Keeps a file fetched for copying in the files folder; returns its path
    // (empty when it could not be moved there).
    QString store_attachment_for_copy(const QString& downloaded_path, const QString& file_name,
                                      const QString& original_name);
    void remember_attachment_local_path(const QString& file_name, const QString& path);

    // Saving target per cloud file name, until its download arrives.
    const QHash<QString, QString>& pending_save_targets() const { return m_pending_save_targets; }

signals:
    void status_message(const QString& text, int revert_ms);
    void original_for_save_requested(const QString& file_name);
    void attachment_for_save_requested(const QString& file_name, const QString& original_name);

private:
    HistoryStore& m_store;
    QHash<QString, QString> m_pending_save_targets;
};

} // namespace quillora
