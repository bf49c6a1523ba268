/*
 * Turns save outcomes into messages for the user. texts_for picks a file's four Russian strings.
 * failed() sends a status line for every failure but a tray balloon only for the first failure in
 * a run. recovered() clears that file's bit in m_failing and reports the recovery once. That bit
 * set is the only state the two calls share.
 */
#include "common/save_failure_notice.h"

namespace quillora {

namespace {

struct Texts {
    const char* status;    // "<what> не сохранена: <reason>"
    const char* title;     // balloon title
    const char* meanwhile; // what happens to the data until a save succeeds
    const char* recovered;
};

// Outbox breaks out of the switch to the shared return below, so a value outside the enum also
// gets the outbox texts.
Texts texts_for(SavedFile file) {
    switch (file) {
    case SavedFile::History:
        return {"История не сохранена: %1", "Не удалось сохранить историю",
                "Новые записи пока хранятся только в памяти, сохранение будет повторено.",
                "История снова сохраняется"};
    case SavedFile::Settings:
        return {"Настройки не сохранены: %1", "Не удалось сохранить настройки",
                "Изменения действуют, сохранение будет повторено.", "Настройки сохранены"};
    case SavedFile::Preferences:
        return {"Параметры записи не сохранены: %1", "Не удалось сохранить параметры записи",
                "Изменения действуют, сохранение будет повторено.", "Параметры записи сохранены"};
    case SavedFile::Outbox:
        break;
    }
    return {"Очередь отправки не сохранена: %1", "Не удалось сохранить очередь отправки",
            "Записи для отправки ждут в памяти, сохранение будет повторено.",
            "Очередь отправки снова сохраняется"};
}

} // namespace

void SaveFailureNotice::failed(SavedFile file, const QString& reason) {
    const Texts texts = texts_for(file);
    // An empty reason falls back to a generic phrase, so %1 always gets text and why is never
    // empty when its first letter is capitalised below.
    const QString why = reason.isEmpty() ? QStringLiteral("ошибка записи") : reason;
    emit status_message(QString::fromUtf8(texts.status).arg(why), 0);
    // The status line is sent before this check, so repeated failures keep updating it while no
    // further balloon comes until recovered() clears the bit.
    if (failing(file))
        return;
    m_failing |= bit(file);
    QString first = why;
    // Safe to index because why is never empty; only the first character changes before ". " and
    // the meanwhile text are appended.
    first[0] = first[0].toUpper();
    emit balloon_requested(QString::fromUtf8(texts.title),
                           first + QStringLiteral(". ") + QString::fromUtf8(texts.meanwhile));
}

void SaveFailureNotice::recovered(SavedFile file) {
    if (!failing(file))
        return;
    // The bit is cleared first, so the next failure of this file starts a new run and raises a
    // balloon again.
    m_failing &= ~bit(file);
    emit status_message(QString::fromUtf8(texts_for(file).recovered), 2500);
}

} // namespace quillora
