#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

namespace quillora {

class GlobalHotkeys;

// While one of the watched key editors has the keyboard focus, the program's
// system-wide combinations are let go, so that a combination in use can be
// typed into it; they are bound again when the focus leaves the editors or
// the guard ends.
class HotkeyEditingGuard : public QObject {
    Q_OBJECT
public:
    HotkeyEditingGuard(GlobalHotkeys* hotkeys, QObject* parent = nullptr);
    ~HotkeyEditingGuard() override;

    void watch(QWidget* editor);
    bool editing() const { return m_editing; }

private:
    void focus_changed(QWidget* now);
    void set_editing(bool editing);

    GlobalHotkeys* m_hotkeys;
    QList<QPointer<QWidget>> m_editors;
    bool m_editing = false;
};

} // namespace quillora
