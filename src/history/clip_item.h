#pragma once

#include "common/json_writer.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillora {

// One history entry. Field order is the key order of history.json.
struct ClipItem {
    ClipItem(QString kind, QString content, double created, QString digest)
        : kind(std::move(kind)), content(std::move(content)), created(created),
          digest(std::move(digest)) {}

    QString kind;    // "text", "image" or "attachment"
    QString content; // text, image file path, or attachment path / display name
    double created;  // seconds since the epoch
    QString digest;  // SHA-256, 64 lower-case hex digits
    QString source_device;
    QString server_id;
    QString category = QStringLiteral("other");
    bool is_favorite = false;
    QString favorite_hotkey;
    QString rich_html;
    QString remote_file_name;
    bool is_thumbnail = false;
    double favorite_created = 0;
    QString original_name;
    long long size_bytes = 0;

    bool is_text() const { return kind == QLatin1String("text"); }
    bool is_image() const { return kind == QLatin1String("image"); }
    bool is_attachment() const { return kind == QLatin1String("attachment"); }

    // The file form: one object with the fifteen keys in field order.
    void write_to(JsonStream& stream) const;
    QByteArray to_json(JsonLayout layout) const;

    // Reads one history.json object. Nothing when the kind is not one of the
    // three, or a required field is missing or of the wrong type; optional
    // fields of the wrong type take their defaults.
    static std::optional<ClipItem> from_json(const QJsonObject& object);
};

bool is_known_kind(const QString& kind);

} // namespace quillora
