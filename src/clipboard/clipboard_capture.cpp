/*
 * Decides whether each clipboard change from another program becomes a history entry, and of what
 * kind. capture_clipboard first lets ClipboardWriter claim the program's own writes. It then
 * applies the pause, skip-once, secret and ignored-program rules, and stores local files, an image
 * or text in HistoryStore, reporting each result through signals. A timer-polled
 * PrintScreenTracker marks the next picture as a screenshot, and Preferences limits refuse
 * oversized text and images.
 */
#include "clipboard/clipboard_capture.h"

#include "clipboard/clipboard_writer.h"
#include "common/clock.h"
#include "config/preferences.h"
#include "config/settings.h"
#include "history/history_store.h"
#include "history/text_classifier.h"
#include "platform/platform.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QMimeData>
#include <QSet>
#include <QUrl>
#include <QtEndian>

namespace quillora {

namespace {

// Qt exposes native Windows clipboard formats under this MIME form, so they can be matched by
// their Windows names.
QString windows_format(const char* name) {
    return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(QLatin1String(name));
}

QStringList platform_owner_names() {
    QStringList names;
    for (const std::string& name : platform::clipboard_owner_names())
        names << QString::fromStdString(name);
    return names;
}

// "5 МБ", "512 КБ": a size limit as the user reads it.
QString size_text(qint64 bytes) {
    // Sizes use three significant digits: 5 242 880 bytes gives "5 МБ" and 1 572 864 gives "1.5
    // МБ". Kilobytes are whole and rounded down, so 2 048 bytes gives "2 КБ".
    if (bytes >= 1024 * 1024)
        return QStringLiteral("%1 МБ").arg(
            QLocale::c().toString(double(bytes) / 1048576.0, 'g', 3));
    if (bytes >= 1024)
        return QStringLiteral("%1 КБ").arg(bytes / 1024);
    return QStringLiteral("%1 байт").arg(bytes);
}

QString megapixels_text(qint64 pixels) {
    return QStringLiteral("%1 Мп").arg(QLocale::c().toString(double(pixels) / 1e6, 'g', 3));
}

// The picture's size from its header, without decoding it.
QSize png_size(const QByteArray& png) {
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.size();
}

QString identity_of(const QString& path) {
    // canonicalFilePath resolves links but is empty for a missing file, so the given path is used
    // then. Case folding makes paths that differ only in letter case one identity.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return (resolved.isEmpty() ? path : resolved).toCaseFolded();
}

} // namespace

QStringList clipboard_local_file_paths(const QMimeData* mime) {
    if (!mime)
        return {};
    QStringList candidates;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            candidates << url.toLocalFile();
    // Text lines are read only when the URL list gave no local file.
    if (candidates.isEmpty() && mime->hasText()) {
        const QStringList lines = mime->text().split(u'\n');
        for (const QString& raw : lines) {
            const QString line = raw.trimmed();
            if (!line.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
                continue;
            const QUrl url(line);
            if (url.isValid() && url.isLocalFile())
                candidates << url.toLocalFile();
        }
    }
    QStringList result;
    QSet<QString> seen;
    for (const QString& path : candidates) {
        if (!QFileInfo(path).isFile())
            continue;
        const QString id = identity_of(path);
        if (seen.contains(id))
            continue;
        seen.insert(id);
        result << path;
    }
    return result;
}

bool is_marked_secret(const QMimeData* mime) {
    if (!mime)
        return false;
    const QStringList formats = mime->formats();
    if (formats.contains(windows_format("ExcludeClipboardContentFromMonitorProcessing")) ||
        formats.contains(windows_format("Clipboard Viewer Ignore")))
        return true;
    const QString history_format = windows_format("CanIncludeInClipboardHistory");
    if (formats.contains(history_format)) {
        const QByteArray value = mime->data(history_format);
        quint32 allowed = 1;
        if (value.size() >= 4)
            std::memcpy(&allowed, value.constData(), 4); // a little-endian DWORD
        if (qFromLittleEndian(allowed) == 0)
            return true;
    }
    const QString kde = QStringLiteral("x-kde-passwordManagerHint");
    return formats.contains(kde) && mime->data(kde).trimmed() == "secret";
}

PrintScreenTracker::PrintScreenTracker(KeyState key_state, Clock clock)
    : m_key_state(std::move(key_state)), m_clock(std::move(clock)) {}

void PrintScreenTracker::_poll_printscreen() {
    const std::uint16_t state = m_key_state();
    // Bit 0x8000 is read as the key being held. Bit 0x0001 alone also counts as a press, so a
    // press and release between two polls is not missed. A held key marks only once, on its down
    // edge.
    const bool down = (state & 0x8000) != 0;
    if ((state & 0x0001) != 0 || (down && !_printscreen_was_down))
        _printscreen_pending_at = m_clock();
    _printscreen_was_down = down;
}

bool PrintScreenTracker::_consume_printscreen_marker() {
    const double pressed = _printscreen_pending_at;
    // The marker is cleared even when stale, so one PrintScreen tags at most one picture. For
    // example, pressed at 100 s it tags a picture consumed at 150 s, but not one consumed at 200
    // s.
    _printscreen_pending_at = 0;
    return pressed != 0 && m_clock() - pressed <= MARKER_SECONDS;
}

ClipboardCapture::ClipboardCapture(HistoryStore& store, const Settings& settings,
                                   Preferences& preferences, ClipboardWriter& writer,
                                   QObject* parent)
    : QObject(parent), m_store(store), m_settings(settings), m_preferences(preferences),
      m_owner_names(platform_owner_names), m_writer(writer),
      m_printscreen([] { return platform::async_key_state(PrintScreenTracker::VK_SNAPSHOT); },
                    monotonic_seconds) {
    // Every 35 ms tick reads the key state into the tracker; capture only consumes what these
    // polls recorded.
    m_printscreen_timer.setInterval(POLL_MS);
    connect(&m_printscreen_timer, &QTimer::timeout, this,
            [this] { m_printscreen._poll_printscreen(); });
    // Only where the key state can be read at all.
    if (platform::desktop_calls_available())
        m_printscreen_timer.start();
    if (QClipboard* clipboard = m_writer.clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &ClipboardCapture::capture_clipboard);
}

bool ClipboardCapture::capture_paused() const {
    return m_preferences.capture_paused;
}

void ClipboardCapture::set_capture_paused(bool paused) {
    if (m_preferences.capture_paused == paused)
        return;
    m_preferences.capture_paused = paused;
    m_preferences.commit();
    if (paused)
        m_ignore_next = false;
    emit capture_paused_changed(paused);
}

void ClipboardCapture::tell(const QString& text, int revert_ms) {
    emit status_message(text, revert_ms);
    emit notice(text);
}

void ClipboardCapture::ignore_next_copy() {
    m_ignore_next = true;
    tell(QStringLiteral("Следующее копирование не будет сохранено"), 0);
}

// An empty string means skip silently. The skip-once flag is checked before the secret and program
// rules, so the next unpaused copy uses it up even when that copy would have been skipped anyway.
std::optional<QString> ClipboardCapture::skip_reason(const QMimeData& mime) {
    if (m_preferences.capture_paused)
        return QString(); // the status line already says so
    if (m_ignore_next) {
        m_ignore_next = false;
        return QStringLiteral("Копирование пропущено");
    }
    if (is_marked_secret(&mime))
        return QString();
    // A copy is skipped when any of the owner's names is on the ignore list; the message names the
    // first match.
    for (const QString& name : m_owner_names())
        if (m_preferences.is_ignored_program(name))
            return QStringLiteral("Копирование из «%1» не сохраняется").arg(name);
    return std::nullopt;
}

bool ClipboardCapture::skip_oversized_text(const QString& text) {
    // A UTF-16 unit never takes more than 3 UTF-8 bytes, so when size × 3 fits, the text fits
    // without encoding. For example, 1 000 units against a 4 096-byte limit pass at once, while 2
    // 000 units are encoded and measured.
    if (text.size() * 3 <= m_preferences.max_text_bytes ||
        text.toUtf8().size() <= m_preferences.max_text_bytes)
        return false;
    tell(QStringLiteral("Текст больше %1 не сохранён").arg(size_text(m_preferences.max_text_bytes)),
         STATUS_MS);
    return true;
}

void ClipboardCapture::capture_clipboard() {
    // The notification caused by our own write ends here, clearing the writer's flag, before
    // anything is counted or cancelled.
    if (m_writer.take_ignore())
        return;
    // Every foreign change is counted, even one skipped below, so downloads waiting to copy can
    // see that the clipboard moved on.
    m_writer.note_foreign_change();
    emit smart_paste_cancel_requested();
    QClipboard* clipboard = m_writer.clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
    if (!mime)
        return;
    if (const std::optional<QString> reason = skip_reason(*mime)) {
        if (!reason->isEmpty())
            tell(*reason, STATUS_MS);
        return;
    }

    const QStringList files = clipboard_local_file_paths(mime);
    if (!files.isEmpty()) {
        for (const QString& path : files) {
            // Each file either goes to the cloud upload or is stored as a local attachment with
            // its size and path. The status count covers both.
            if (m_cloud_connected()) {
                emit upload_attachment_path(path);
            } else {
                const QFileInfo info(path);
                m_store.add_attachment(info.fileName(), {.size_bytes = info.size(),
                                                         .source_device = m_settings.device_name,
                                                         .local_path = path});
            }
        }
        emit history_captured();
        emit status_message(QStringLiteral("Сохранено файлов: %1").arg(files.size()), STATUS_MS);
        return;
    }

    bool added = false;
    bool is_image = false;
    if (mime->hasImage()) {
        is_image = true;
        // The marker is consumed for every image, so a pending PrintScreen marker is spent on the
        // first picture that arrives.
        const bool screenshot = m_printscreen._consume_printscreen_marker();
        const QString category =
            screenshot ? QStringLiteral("screenshot") : QStringLiteral("other");
        // PNG bytes offered by the source are stored as they are: decoding them
        // only to encode the same pixels again would double the work.
        const QString png_format = QStringLiteral("image/png");
        const QByteArray png =
            mime->formats().contains(png_format) ? mime->data(png_format) : QByteArray();
        // Only bytes recognized as PNG are stored as they are; any other image is decoded from the
        // clipboard's image data.
        const bool png_offered = image_extension_for(png) == QLatin1String(".png");
        QImage image;
        if (!png_offered)
            image = qvariant_cast<QImage>(mime->imageData());
        const QSize size = png_offered ? png_size(png) : image.size();
        // The size is widened to 64 bits before multiplying. For example, 10 000 × 10 000 = 100
        // 000 000 pixels is refused under a 50 000 000 limit, which is shown as "50 Мп".
        if (qint64(size.width()) * size.height() > m_preferences.max_image_pixels) {
            tell(QStringLiteral("Изображение больше %1 не сохранено")
                     .arg(megapixels_text(m_preferences.max_image_pixels)),
                 STATUS_MS);
            return;
        }
        if (png_offered)
            added = m_store.add_image_bytes(
                png, {.source_device = m_settings.device_name, .category = category});
        else
            added = m_store.add_image(
                image, {.source_device = m_settings.device_name, .category = category});
    } else if (mime->hasText()) {
        const QString text = mime->text();
        if (skip_oversized_text(text))
            return;
        // Rich text beyond the limit is left out; the plain text is kept.
        QString html = mime->hasHtml() ? mime->html() : QString();
        // UTF-8 never has fewer bytes than UTF-16 units, so an html string that is too long is
        // refused without encoding it.
        if (html.size() > m_preferences.max_text_bytes ||
            html.toUtf8().size() > m_preferences.max_text_bytes)
            html.clear();
        const bool has_html = !html.isEmpty();
        added = m_store.add_text(text, {.source_device = m_settings.device_name,
                                        .category = classify_text(text.trimmed()),
                                        .rich_html = html});
        if (added)
            emit send_text(text, html, has_html);
    }
    if (!added)
        return;
    // The new image is taken to be the front entry; its stored content path, name and category are
    // passed to send_file.
    if (is_image && !m_store.items().empty() && m_store.items().front()->is_image()) {
        const ClipItem& first = *m_store.items().front();
        emit send_file(first.content, first.original_name, first.category);
    }
    emit history_captured();
    emit status_message(QStringLiteral("Сохранено новое содержимое"), STATUS_MS);
}

} // namespace quillora
