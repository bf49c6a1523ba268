#pragma once

#include "history/history_store.h"

#include <QObject>
#include <QStringList>

#include <optional>
#include <vector>

namespace quillora {

class ClipboardWriter;
class MultiSelection;
class RapidCopySet;

// Puts history entries back on the clipboard: files with text as one mixed
// payload, the raw file list where the system has one, a multi-selection
// (waiting for cloud originals first where only thumbnails are stored).
class CopyBack : public QObject {
    Q_OBJECT
public:
    CopyBack(ClipboardWriter& writer, MultiSelection& selection, RapidCopySet& rapid,
             QObject* parent = nullptr);

    void set_mixed_clipboard(const QStringList& paths, const QString& text = {});
    void copy_selected_items();
    void copy_images_to_clipboard(const std::vector<ClipItemPtr>& images, const QString& text = {});
    void multi_copy_downloaded_image(const QByteArray& bytes, const QString& remote_file_name);
    // The original of one picture is being fetched to be copied; it is
    // copied on arrival only if nothing was copied meanwhile.
    void original_for_copy_requested(const QString& remote_file_name);
    void copy_downloaded_image(const QByteArray& bytes, const QString& remote_file_name);

    bool has_pending_multi_copy() const { return m_pending.has_value(); }

signals:
    // A non-empty selection is about to be copied (the button shows its "✓").
    void selection_copy_started();
    void smart_paste_cancel_requested();
    void status_message(const QString& text, int revert_ms);
    void refresh_requested();
    void sound_requested(const QString& kind);
    void original_requested(const QString& remote_file_name); // for a multi-copy
    // A downloaded original copied for a waiting quick paste: paste it now.
    void downloaded_image_copied(const QString& remote_file_name);

private:
    struct PendingMultiCopy {
        QStringList local_paths;
        QStringList awaited;                // cloud names, in request order
        QHash<QString, QString> downloaded; // cloud name -> cached path
        QString text;
        quint64 clipboard_generation = 0; // the clipboard's contents when asked
    };

    void finish_copy(const QString& status);

    ClipboardWriter& m_writer;
    MultiSelection& m_selection;
    RapidCopySet& m_rapid;
    std::optional<PendingMultiCopy> m_pending;
    // Cloud name -> the clipboard's contents when its single original was asked for.
    QHash<QString, quint64> m_single_requests;
};

} // namespace quillora
