/*
 * Routes the program's own clipboard writes through one place so that capture can skip them. Each
 * write raises the ignore flag and bumps the generation before touching the clipboard. It then
 * arms a single-shot reset that clears the flag in case no change notification took it.
 */
#include "clipboard/clipboard_writer.h"

#include "clipboard/dropfiles.h"
#include "platform/platform.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>

namespace quillora {

ClipboardWriter::ClipboardWriter(QClipboard* clipboard, QObject* parent)
    : QObject(parent), m_clipboard(clipboard) {
    m_reset.setSingleShot(true);
    m_reset.setInterval(IGNORE_RESET_MS);
    connect(&m_reset, &QTimer::timeout, this, &ClipboardWriter::reset_clipboard_ignore);
}

bool ClipboardWriter::take_ignore() {
    if (!_ignore_clipboard)
        return false;
    _ignore_clipboard = false;
    return true;
}

void ClipboardWriter::write_mime(std::unique_ptr<QMimeData> mime) {
    // The flag goes up first because the clipboard may report the change while setMimeData is
    // still running.
    raise_ignore();
    // The clipboard takes ownership of the released object.
    m_clipboard->setMimeData(mime.release());
    start_ignore_reset();
}

void ClipboardWriter::write_text(const QString& text) {
    auto mime = std::make_unique<QMimeData>();
    mime->setText(text);
    write_mime(std::move(mime));
}

void ClipboardWriter::write_secret_text(const QString& text) {
    auto mime = std::make_unique<QMimeData>();
    mime->setText(text);
    const auto windows_format = [](const char* name) {
        return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"")
            .arg(QLatin1String(name));
    };
    // These are the three marks is_marked_secret looks for: two Windows formats and the KDE hint.
    mime->setData(windows_format("ExcludeClipboardContentFromMonitorProcessing"),
                  QByteArray(1, '\0'));
    mime->setData(windows_format("CanIncludeInClipboardHistory"), QByteArray(4, '\0')); // DWORD 0
    mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    write_mime(std::move(mime));
}

void ClipboardWriter::write_image(const QImage& image) {
    raise_ignore();
    m_clipboard->setImage(image);
    start_ignore_reset();
}

bool ClipboardWriter::write_raw_file_list(const QStringList& paths, const QString& text) {
    if (paths.isEmpty())
        return false;
    std::vector<std::u16string> list;
    for (const QString& path : paths) {
        // A missing file has no canonical path, so its absolute path is used instead.
        const QString resolved = QFileInfo(path).canonicalFilePath();
        list.push_back(QDir::toNativeSeparators(
                           resolved.isEmpty() ? QFileInfo(path).absoluteFilePath() : resolved)
                           .toStdU16String());
    }
    const std::vector<std::uint8_t> block = build_dropfiles_block(list);
    // An empty block fails before the flag is raised, so no state changes.
    if (block.empty())
        return false;
    raise_ignore();
    if (!platform::set_file_list_clipboard(block, text.toStdU16String())) {
        // A failed write brings no notification, so the flag is lowered now; otherwise it would
        // swallow the next foreign copy.
        reset_clipboard_ignore();
        return false;
    }
    start_ignore_reset();
    return true;
}

} // namespace quillora
