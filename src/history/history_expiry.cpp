/*
 * Runs the store's expiry cleanup on a repeating timer started in the constructor, skips it while
 * retention is off, and formats a status line from the removed count.
 */
#include "history/history_expiry.h"

#include "config/settings.h"
#include "history/history_store.h"

namespace quillora {

HistoryExpiry::HistoryExpiry(HistoryStore& store, const Settings& settings, QObject* parent)
    : QObject(parent), m_store(store), m_settings(settings) {
    // The timer starts here, so its first timed cleanup comes one full interval after
    // construction.
    m_timer.setInterval(INTERVAL_MS);
    connect(&m_timer, &QTimer::timeout, this, &HistoryExpiry::cleanup_expired);
    m_timer.start();
}

int HistoryExpiry::cleanup_expired() {
    if (!m_settings.retention_enabled)
        return 0;
    const int count = m_store.remove_expired(m_settings.retention_hours);
    if (count > 0)
        emit expired(count);
    return count;
}

QString HistoryExpiry::status_text(int count) {
    return QStringLiteral("Удалено устаревших записей: %1").arg(count);
}

} // namespace quillora
