#pragma once

#include <QObject>

class QSocketNotifier;

namespace quillora {

class HotkeyFilter;

// Where the platform delivers hotkey presses on a connection of its own (X11)
// rather than through the application's native events: watches that
// connection and hands each press to `filter`'s hotkey_pressed signal. Does
// nothing where the platform has no such connection. Also gives the platform
// the way to copy the clipboard's text to the primary selection before a
// terminal paste.
class HotkeyEventWatch : public QObject {
    Q_OBJECT
public:
    explicit HotkeyEventWatch(HotkeyFilter* filter);

    // Reads what has arrived; also for presses already queued when nothing
    // more comes on the connection.
    void take_presses();

private:
    HotkeyFilter* m_filter;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace quillora
