/*
 * Turns a gathered set of texts and images into a one-shot takeover of the next Ctrl+V, and also
 * sends single pastes into the focused program. prepare_smart_paste_sequence stores the set,
 * registers Ctrl+V as a hotkey and starts the 60 s expiry. perform_smart_paste disarms, then
 * paste_smart_sequence_step puts one part on the clipboard, sends the paste keys 85 ms later and
 * schedules the next part 560 ms after that. At the end the combined clipboard is written back and
 * the set is armed again. cancel_smart_paste is the shared disarm path, and during a run it marks
 * the run interrupted so the next step stops.
 */
#include "desktop/smart_paste.h"

#include "clipboard/clipboard_writer.h"
#include "clipboard/file_list_mime.h"
#include "desktop/hotkey_filter.h"
#include "history/image_signature.h"
#include "platform/platform.h"

#include <QClipboard>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

namespace quillora {

namespace {

bool is_kind(const OrderedPart& part, const char* kind) {
    return part.first == QLatin1String(kind);
}

// True only when the set has at least one "text" part and at least one "image" part, so a set of
// texts alone, images alone or files never arms.
bool has_text_and_image(const std::vector<OrderedPart>& sequence) {
    const auto has = [&](const char* kind) {
        return std::any_of(sequence.begin(), sequence.end(),
                           [&](const OrderedPart& p) { return is_kind(p, kind); });
    };
    return has("text") && has("image");
}

// Only trailing white space is dropped: "a \n" becomes "a", leading spaces stay, and an all-space
// text becomes empty.
QString without_trailing_space(QString text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace())
        --end;
    text.truncate(end);
    return text;
}

} // namespace

// The lambdas keep references to writer and hotkeys, so both must outlive the returned System and
// every SmartPaste built from it.
SmartPaste::System SmartPaste::platform_system(ClipboardWriter& writer, GlobalHotkeys& hotkeys) {
    return {
        [] { return platform::desktop_calls_available(); },
        [&hotkeys] { return hotkeys.register_hotkey(QStringLiteral("Ctrl+V"), HOTKEY_ID); },
        [&hotkeys] { hotkeys.unregister_hotkey(HOTKEY_ID); },
        [] { platform::send_paste_keys(); },
        [&writer](const QString& path) { return writer.write_raw_file_list({path}, QString()); },
        [] { return platform::modifier_keys_down(); },
    };
}

SmartPaste::SmartPaste(ClipboardWriter& writer, System system, QObject* parent)
    : QObject(parent), m_writer(writer), m_system(std::move(system)) {
    smart_paste_expiry_timer.setSingleShot(true);
    smart_paste_expiry_timer.setInterval(EXPIRY_MS);
    connect(&smart_paste_expiry_timer, &QTimer::timeout, this, &SmartPaste::cancel_smart_paste);
}

// The cancel unregisters any earlier Ctrl+V before registering it again. If registration then
// fails, nothing stays armed, because the cancel already cleared the payload.
bool SmartPaste::prepare_smart_paste_sequence(const std::vector<OrderedPart>& sequence) {
    if (!has_text_and_image(sequence) || !m_system.available())
        return false;
    cancel_smart_paste();
    if (!m_system.register_ctrl_v())
        return false;
    smart_paste_payload = sequence;
    smart_paste_expiry_timer.start();
    return true;
}

void SmartPaste::paste_text(const QString& text) {
    // An armed set holds Ctrl+V as a hotkey: our own keystroke would paste
    // the set instead of this entry.
    cancel_smart_paste();
    m_writer.write_text(text);
    send_paste_keys_later();
}

void SmartPaste::give_up(const QString& text) {
    emit status_message(text, 0);
    emit notice(text);
}

// The armed set is cancelled only after a successful read, so an unreadable picture leaves both
// the armed set and the clipboard as they were.
bool SmartPaste::paste_image_file(const QString& path) {
    QImageReader reader(path);
    prepare_image_reader(reader);
    const QImage image = reader.read();
    if (image.isNull()) {
        give_up(QStringLiteral("Не удалось открыть изображение"));
        return false;
    }
    cancel_smart_paste();
    m_writer.write_image(image);
    send_paste_keys_later();
    return true;
}

void SmartPaste::send_paste_keys_later() {
    QTimer::singleShot(SINGLE_PASTE_DELAY_MS, this, [this] { send_when_modifiers_up(0); });
}

// Checks come every 15 ms at waited 0, 15, …, 1500: at most 101 checks over about 1.5 s, after the
// first 100 ms delay. After that it gives up and leaves the entry on the clipboard.
void SmartPaste::send_when_modifiers_up(int waited_ms) {
    // The hotkey's own modifiers are usually still held: with Alt or Shift
    // down, Ctrl+V would be another shortcut (Ctrl+Alt+V even shows our window).
    if (!modifiers_down()) {
        m_system.send_paste_keys();
        return;
    }
    if (waited_ms >= MODIFIER_WAIT_MS) {
        give_up(QStringLiteral(
            "Вставка не выполнена: клавиши не отпущены. Содержимое в буфере обмена"));
        return;
    }
    QTimer::singleShot(MODIFIER_POLL_MS, this,
                       [this, waited_ms] { send_when_modifiers_up(waited_ms + MODIFIER_POLL_MS); });
}

// Can be called with nothing armed; it then only clears and unregisters again. The interrupt flag
// is set only while a run is under way.
void SmartPaste::cancel_smart_paste() {
    if (m_running)
        m_run_interrupted = true;
    smart_paste_payload.clear();
    smart_paste_expiry_timer.stop();
    m_system.unregister_ctrl_v();
}

void SmartPaste::perform_smart_paste() {
    // Disarm before any keystroke: our own Ctrl+V must reach the application.
    const std::vector<OrderedPart> sequence = std::move(smart_paste_payload);
    smart_paste_payload.clear();
    smart_paste_expiry_timer.stop();
    m_system.unregister_ctrl_v();
    if (sequence.empty())
        return;
    emit status_message(QStringLiteral("Вставка набора: %1 элементов…").arg(sequence.size()), 0);
    m_running = true;
    m_run_interrupted = false;
    paste_smart_sequence_step(sequence, 0);
}

// Each scheduled lambda takes its own copy of the sequence, so the steps do not read
// smart_paste_payload, which is already cleared. With three parts, the clipboard is set at 0, 560
// and 1120 ms, the keys go at 85, 645 and 1205 ms, and the finishing step runs at 1680 ms.
void SmartPaste::paste_smart_sequence_step(const std::vector<OrderedPart>& sequence, size_t index) {
    if (m_run_interrupted) {
        // What was copied during the run stays on the clipboard.
        m_running = false;
        m_run_interrupted = false;
        give_up(QStringLiteral("Вставка набора остановлена: в буфере новое содержимое"));
        return;
    }
    // m_running is cleared before prepare_smart_paste_sequence is called, because that call's
    // cancel would otherwise mark the finished run as interrupted. Re-arming lets the next Ctrl+V
    // paste the whole set again until expiry.
    if (index >= sequence.size()) {
        m_running = false;
        restore_smart_paste_clipboard(sequence);
        emit status_message(QStringLiteral("Вставлен весь набор: %1").arg(sequence.size()), 0);
        prepare_smart_paste_sequence(sequence);
        return;
    }
    const auto next = [this, sequence, index](int delay) {
        QTimer::singleShot(delay, this, [this, sequence, index] {
            paste_smart_sequence_step(sequence, index + 1);
        });
    };
    const OrderedPart& part = sequence[index];
    // A text followed by another text gets a blank line: "a " then "b" are pasted as "a\r\n\r\n"
    // and "b".
    if (is_kind(part, "text")) {
        QString text = without_trailing_space(part.second);
        if (index + 1 < sequence.size() && is_kind(sequence[index + 1], "text"))
            text += QStringLiteral("\r\n\r\n");
        m_writer.raise_ignore();
        auto mime = std::make_unique<QMimeData>();
        mime->setText(text);
        m_writer.clipboard()->setMimeData(mime.release());
    } else if (is_kind(part, "image")) {
        QImageReader reader(part.second);
        prepare_image_reader(reader);
        const QImage image = reader.read();
        // An unreadable image, a missing file or an unknown kind is skipped at once with next(0)
        // and no keystroke, and the run goes on.
        if (image.isNull()) {
            next(0);
            return;
        }
        m_writer.raise_ignore();
        m_writer.clipboard()->setImage(image);
    } else if (is_kind(part, "file")) {
        if (!QFileInfo(part.second).isFile()) {
            next(0);
            return;
        }
        // When the system's file-list write fails, a file-list MIME built from the local file URL
        // is set directly instead.
        if (!m_system.write_file_list(part.second)) {
            m_writer.raise_ignore();
            auto mime = std::make_unique<QMimeData>();
            set_file_list_mime(*mime, {QUrl::fromLocalFile(part.second)});
            m_writer.clipboard()->setMimeData(mime.release());
        }
    } else {
        next(0);
        return;
    }
    QTimer::singleShot(KEYS_DELAY_MS, this, [this] { m_system.send_paste_keys(); });
    next(STEP_MS);
}

// Files are left out of the restored clipboard. Images go in by path, texts are joined with a
// blank line, and the non-file parts are passed in their original order.
void SmartPaste::restore_smart_paste_clipboard(const std::vector<OrderedPart>& sequence) {
    QStringList paths;
    QStringList texts;
    std::vector<OrderedPart> parts;
    for (const OrderedPart& part : sequence) {
        if (is_kind(part, "image"))
            paths << part.second;
        else if (is_kind(part, "text"))
            texts << part.second;
        if (!is_kind(part, "file"))
            parts.push_back(part);
    }
    m_writer.write_mime(
        build_mixed_clipboard_mime(paths, texts.join(QStringLiteral("\r\n\r\n")), &parts));
}

} // namespace quillora
