#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace quillora {

// Registers `sequence` ("Ctrl+Alt+V") system-wide under `hotkey_id`. The id's
// earlier combination is released first, also when the new one is rejected.
// False when the text does not parse or the system refuses the combination.
bool register_hotkey(const QString& sequence, int hotkey_id);

// Turns the system's hotkey messages into a signal. Installed on the
// application; where there are no system hotkeys it never fires.
class HotkeyFilter : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit HotkeyFilter(QObject* parent = nullptr);

    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

signals:
    void hotkey_pressed(int hotkey_id);
};

} // namespace quillora
