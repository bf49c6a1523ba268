/*
 * Suspends the given GlobalHotkeys while keyboard focus is on, or inside, any watched editor, and
 * resumes them once focus leaves all of them. Application-wide focus changes drive the state, and
 * set_editing forwards only real changes, so suspend and resume always come in pairs.
 */
#include "dialogs/hotkey_editing_guard.h"

#include "desktop/global_hotkeys.h"

#include <QApplication>
#include <QWidget>

namespace quillora {

HotkeyEditingGuard::HotkeyEditingGuard(GlobalHotkeys* hotkeys, QObject* parent)
    : QObject(parent), m_hotkeys(hotkeys) {
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { focus_changed(now); });
}

HotkeyEditingGuard::~HotkeyEditingGuard() {
    set_editing(false);
}

void HotkeyEditingGuard::watch(QWidget* editor) {
    m_editors.append(editor);
    if (editor->hasFocus() || editor->isAncestorOf(QApplication::focusWidget()))
        set_editing(true);
}

void HotkeyEditingGuard::focus_changed(QWidget* now) {
    bool inside = false;
    for (const QPointer<QWidget>& editor : m_editors)
        if (editor && now && (editor == now || editor->isAncestorOf(now)))
            inside = true;
    set_editing(inside);
}

// The early return keeps one resume per suspend; the destructor relies on it to resume only when
// editing was on.
void HotkeyEditingGuard::set_editing(bool editing) {
    if (editing == m_editing)
        return;
    m_editing = editing;
    if (!m_hotkeys)
        return;
    if (editing)
        m_hotkeys->suspend();
    else
        m_hotkeys->resume();
}

} // namespace quillora
