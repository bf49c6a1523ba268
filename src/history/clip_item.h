#pragma once

#include "common/json_writer.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillora {

enum class ItemKind { Text, Image, Attachment };

// "text", "image", "attachment": the names in history.json.
QString item_kind_name(ItemKind kind);
std::optional<ItemKind> parse_item_kind(const QString& name);
// The cloud's names: it calls pictures "file".
std::optional<ItemKind> parse_server_kind(const QString& name);

// One history entry. Field order is the key order of history.json.
struct ClipItem {
    ClipItem(ItemKind kind, QString content, double created, QString digest)
        : kind(kind), content(std::move(content)), created(created), digest(std::move(digest)) {}

    ItemKind kind;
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

    bool is_text() const { return kind == ItemKind::Text; }
    bool is_image() const { return kind == ItemKind::Image; }
    bool is_attachment() const { return kind == ItemKind::Attachment; }

    // The file form: one object with the fifteen keys in field order.
    void write_to(JsonStream& stream) const;
    QByteArray to_json(JsonLayout layout) const;

    // Reads one history.json object. Nothing when the kind is not one of the
    // three, or a required field is missing or of the wrong type; optional
    // fields of the wrong type take their defaults.
    static std::optional<ClipItem> from_json(const QJsonObject& object);
};

inline bool is_known_kind(const QString& kind) {
    return parse_item_kind(kind).has_value();
}

} // namespace quillora
