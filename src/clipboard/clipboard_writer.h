#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

class QClipboard;
class QImage;
class QMimeData;

namespace quillora {

// Every clipboard write of the program's own goes through here, so that
// capture can tell it from a copy in another application: the ignore flag is
// raised just before the write and lowered by the change notification the
// write causes, or by a 500 ms reset where a write may not notify.
class ClipboardWriter : public QObject {
    Q_OBJECT
public:
    static constexpr int IGNORE_RESET_MS = 500;

    explicit ClipboardWriter(QClipboard* clipboard, QObject* parent = nullptr);

    QClipboard* clipboard() const { return m_clipboard; }

    // Writes and arms the 500 ms reset as well.
    void write_mime(std::unique_ptr<QMimeData> mime);
    void write_text(const QString& text);
    // Text marked the way password managers mark theirs, so that clipboard
    // histories (the system's and other programs') leave it out.
    void write_secret_text(const QString& text);
    void write_image(const QImage& image);
    // The Windows file list with text, through the platform layer; false (with
    // the flag lowered again) where that is unavailable or fails.
    bool write_raw_file_list(const QStringList& paths, const QString& text);

    // For writers outside this class: raise the flag before writing.
    void raise_ignore() {
        _ignore_clipboard = true;
        ++m_generation;
    }
    void start_ignore_reset() { m_reset.start(); }
    void reset_clipboard_ignore() { _ignore_clipboard = false; }

    // Capture's side: true when this notification is our own write (the flag
    // is cleared by taking it).
    bool take_ignore();

    bool is_ignoring() const { return _ignore_clipboard; }

    // Counts the clipboard's contents: every write of ours and every copy in
    // another program seen by capture. Work that finishes later (a download)
    // compares it with the count of its own write to know whether anything
    // else has been put on the clipboard since.
    quint64 generation() const { return m_generation; }
    void note_foreign_change() { ++m_generation; }

private:
    QClipboard* m_clipboard;
    bool _ignore_clipboard = false;
    quint64 m_generation = 0;
    QTimer m_reset;
};

} // namespace quillora
