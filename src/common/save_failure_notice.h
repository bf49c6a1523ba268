#pragma once

#include <QObject>
#include <QString>

namespace quillora {

// The program's files whose writes the user must hear about when they fail.
enum class SavedFile { History, Settings, Outbox, Preferences };

// Decides what the user is told about failed saves: every failure and the
// recovery in the status line, and one tray balloon per run of failures of a
// file, so a full disk does not bring a balloon with every copy.
class SaveFailureNotice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void failed(SavedFile file, const QString& reason);
    // A save of `file` succeeded; announced only after failures.
    void recovered(SavedFile file);
    bool failing(SavedFile file) const { return m_failing & bit(file); }

signals:
    void status_message(const QString& text, int restore_after_ms);
    void balloon_requested(const QString& title, const QString& text);

private:
    static unsigned bit(SavedFile file) { return 1u << static_cast<unsigned>(file); }
    unsigned m_failing = 0;
};

} // namespace quillora
