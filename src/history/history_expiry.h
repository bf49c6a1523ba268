#pragma once

#include <QObject>
#include <QTimer>

namespace quillora {

class HistoryStore;
class Settings;

// Deletes entries older than the retention setting: once when created (the
// window runs it at construction), then every minute, and on request (after
// the settings dialog is accepted).
class HistoryExpiry : public QObject {
    Q_OBJECT
public:
    static constexpr int INTERVAL_MS = 60000;

    HistoryExpiry(HistoryStore& store, const Settings& settings, QObject* parent = nullptr);

    // Does nothing while retention is off; otherwise removes what expired and
    // reports a non-zero count through `expired`. Returns the count.
    int cleanup_expired();

    const QTimer& timer() const { return m_timer; }

    // "Удалено устаревших записей: {count}"
    static QString status_text(int count);

signals:
    void expired(int count);

private:
    HistoryStore& m_store;
    const Settings& m_settings;
    QTimer m_timer;
};

} // namespace quillora
