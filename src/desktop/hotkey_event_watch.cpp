#include "desktop/hotkey_event_watch.h"

#include "desktop/hotkey_filter.h"
#include "platform/platform.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTimer>

#include <vector>

namespace quillora {

namespace {

// The text the program put on the clipboard, also as the primary selection,
// for a terminal's Shift+Insert. Capture only follows the clipboard.
void copy_clipboard_text_to_primary() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->supportsSelection())
        return;
    const QMimeData* mime = clipboard->mimeData(QClipboard::Clipboard);
    // Without text (a picture) the terminal must not paste an older selection.
    if (mime && mime->hasText())
        clipboard->setText(mime->text(), QClipboard::Selection);
    else
        clipboard->clear(QClipboard::Selection);
}

} // namespace

HotkeyEventWatch::HotkeyEventWatch(HotkeyFilter* filter) : QObject(filter), m_filter(filter) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        platform::set_primary_selection_sync(&copy_clipboard_text_to_primary);
    const int descriptor = platform::hotkey_event_descriptor();
    if (descriptor < 0)
        return;
    m_notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HotkeyEventWatch::take_presses);
    // The connection's library may already hold events read along with a
    // reply; they would not make the descriptor readable again.
    auto* sweep = new QTimer(this);
    sweep->setInterval(500);
    connect(sweep, &QTimer::timeout, this, &HotkeyEventWatch::take_presses);
    sweep->start();
}

void HotkeyEventWatch::take_presses() {
    std::vector<int> ids;
    platform::take_hotkey_presses(ids);
    for (int id : ids)
        emit m_filter->hotkey_pressed(id);
}

} // namespace quillora
