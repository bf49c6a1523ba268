/*
 * Holds a quick paste of a cloud picture until its original arrives. remember_target records the
 * focused window when the menu opens. start copies that window and begins a single-shot wait.
 * original_copied pastes only while the wait runs, the name matches and the same window still has
 * the focus.
 */
#include "desktop/quick_paste_download.h"

namespace quillora {

QuickPasteDownload::QuickPasteDownload(ForegroundWindow foreground, QObject* parent)
    : QObject(parent), m_foreground(std::move(foreground)) {
    m_wait.setSingleShot(true);
    m_wait.setInterval(WAIT_MS);
    // A stalled download must not paste into whatever has the focus minutes later.
    connect(&m_wait, &QTimer::timeout, this, &QuickPasteDownload::give_up);
}

void QuickPasteDownload::give_up() {
    emit status_message(QStringLiteral("Оригинал изображения не загрузился — вставка отменена"), 0);
}

void QuickPasteDownload::remember_target() {
    // Without a foreground query the target stays 0, and original_copied never pastes into 0.
    m_menu_target = m_foreground ? m_foreground() : 0;
}

void QuickPasteDownload::start(const QString& remote_file_name) {
    m_file_name = remote_file_name;
    m_target = m_menu_target;
    m_wait.start();
    emit status_message(QStringLiteral("Загрузка оригинала изображения…"), 0);
    emit original_requested(remote_file_name);
}

void QuickPasteDownload::original_copied(const QString& remote_file_name) {
    // A copy that is not the awaited one, or that comes after the wait ended, is treated as an
    // ordinary copy with its sound.
    if (!waiting() || remote_file_name != m_file_name) {
        emit sound_requested(QStringLiteral("copy"));
        return;
    }
    m_wait.stop();
    const std::uintptr_t now = m_foreground ? m_foreground() : 0;
    if (m_target != 0 && now == m_target) {
        // No second sound: the menu choice already played one.
        emit paste_requested();
        return;
    }
    emit status_message(QStringLiteral("Оригинал изображения в буфере обмена: окно сменилось, "
                                       "вставьте его сами"),
                        0);
    emit sound_requested(QStringLiteral("copy"));
}

void QuickPasteDownload::original_failed(const QString& remote_file_name) {
    if (!waiting() || remote_file_name != m_file_name)
        return;
    m_wait.stop();
    give_up();
}

} // namespace quillora
