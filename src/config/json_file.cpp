#include "config/json_file.h"

#include "common/file_io.h"
#include "config/constants.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace quillora {

bool json_truthy(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return false;
    case QJsonValue::Double:
        return value.toDouble() != 0.0;
    case QJsonValue::String:
        return !value.toString().isEmpty();
    case QJsonValue::Array:
        return !value.toArray().isEmpty();
    case QJsonValue::Object:
        return !value.toObject().isEmpty();
    }
    return false;
}

std::optional<QJsonObject> JsonFile::read_object() {
    const ReadResult file = read_whole_file(file_path());
    if (file.status == ReadStatus::Missing)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.data, &error);
    if (file.status != ReadStatus::Ok || error.error != QJsonParseError::NoError ||
        !doc.isObject()) {
        // Keep what the user had for inspection; an empty file holds nothing worth keeping.
        m_set_aside_before_save = !file.data.trimmed().isEmpty() || file.status != ReadStatus::Ok;
        return std::nullopt;
    }
    return doc.object();
}

void JsonFile::commit() {
    if (const SaveResult saved = save(); !saved) {
        m_last_save_error = saved.error;
        emit save_failed(saved.error);
    } else if (has_unsaved_changes()) {
        m_last_save_error.clear();
        emit save_recovered();
    }
}

SaveResult JsonFile::save() {
    if (!QDir().mkpath(DATA_DIR()))
        return SaveResult::failure(QStringLiteral("папка данных недоступна"));
    const QString path = file_path();
    if (m_set_aside_before_save) {
        // Never overwrite a file we could not keep.
        if (QFile::exists(path) && !set_file_aside(path))
            return SaveResult::failure(set_aside_failure());
        m_set_aside_before_save = false;
    }
    // Through a temporary file and a rename, so a crash mid-write cannot
    // leave a truncated file behind.
    return write_file_atomically(path, serialize(), path + QStringLiteral(".tmp"));
}

} // namespace quillora
