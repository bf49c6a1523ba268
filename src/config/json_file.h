#pragma once

#include "common/save_result.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <optional>

namespace quillora {

// One of the program's small JSON files in the data folder (settings.json,
// preferences.json). Reading never fails: a missing or unreadable file gives
// the defaults, and an unreadable one is moved aside before the first save
// replaces it. Saving goes through a temporary file and a rename; a failed
// save is kept and announced so that one place can tell the user and retry.
class JsonFile : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Writes the current fields; the fields in memory stay in effect either way.
    SaveResult save();
    // Saves and announces the outcome: what most owners want after changing a field.
    void commit();
    bool has_unsaved_changes() const { return !m_last_save_error.isEmpty(); }
    const QString& last_save_error() const { return m_last_save_error; }

signals:
    void save_failed(const QString& reason);
    // A save succeeded after one or more failures.
    void save_recovered();

protected:
    // The file's top-level object; nothing when the file is missing or cannot
    // be read as an object (then it is set aside before the next save).
    std::optional<QJsonObject> read_object();
    // Where the file is; follows the data folder at every call.
    virtual QString file_path() const = 0;
    // The file's text as it is to be written.
    virtual QByteArray serialize() const = 0;
    // Why a file that had to be set aside first could not be.
    virtual QString set_aside_failure() const = 0;

private:
    QString m_last_save_error;
    bool m_set_aside_before_save = false;
};

// JSON false, null, 0, "" and an empty array or object are false; every other
// value is true.
bool json_truthy(const QJsonValue& value);

} // namespace quillora
