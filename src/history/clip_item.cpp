/*
 * Converts item kinds to and from their text names and turns a ClipItem into one JSON object and
 * back. write_to emits every field through a JsonStream in a fixed key order, and to_json collects
 * that output into a byte array. from_json rejects an object without a known kind or without
 * string content, numeric created and string digest. Every other field is read only when its JSON
 * type matches and otherwise keeps the ClipItem default.
 */
#include "history/clip_item.h"

#include <cmath>
#include <limits>

namespace quillora {

// Attachment breaks out to the final return, so any value that matches neither Text nor Image also
// yields "attachment".
QString item_kind_name(ItemKind kind) {
    switch (kind) {
    case ItemKind::Text:
        return QStringLiteral("text");
    case ItemKind::Image:
        return QStringLiteral("image");
    case ItemKind::Attachment:
        break;
    }
    return QStringLiteral("attachment");
}

// Matching is exact and case-sensitive, so "Text" or an empty string gives nothing.
std::optional<ItemKind> parse_item_kind(const QString& name) {
    if (name == QLatin1String("text"))
        return ItemKind::Text;
    if (name == QLatin1String("image"))
        return ItemKind::Image;
    if (name == QLatin1String("attachment"))
        return ItemKind::Attachment;
    return std::nullopt;
}

std::optional<ItemKind> parse_server_kind(const QString& name) {
    // Only the cloud's "file" is remapped, to Image; every other name, "text" included, goes
    // through the history names.
    return name == QLatin1String("file") ? std::optional(ItemKind::Image) : parse_item_kind(name);
}

void ClipItem::write_to(JsonStream& stream) const {
    stream.begin_object();
    stream.key(u"kind");
    stream.value(item_kind_name(kind));
    stream.key(u"content");
    stream.value(content);
    stream.key(u"created");
    stream.value(created);
    stream.key(u"digest");
    stream.value(digest);
    stream.key(u"source_device");
    stream.value(source_device);
    stream.key(u"server_id");
    stream.value(server_id);
    stream.key(u"category");
    stream.value(category);
    stream.key(u"is_favorite");
    stream.value(is_favorite);
    stream.key(u"favorite_hotkey");
    stream.value(favorite_hotkey);
    stream.key(u"rich_html");
    stream.value(rich_html);
    stream.key(u"remote_file_name");
    stream.value(remote_file_name);
    stream.key(u"is_thumbnail");
    stream.value(is_thumbnail);
    // An unset favourite time is written as the integer 0.
    stream.key(u"favorite_created");
    if (favorite_created == 0)
        stream.value(0);
    else
        stream.value(favorite_created);
    stream.key(u"original_name");
    stream.value(original_name);
    stream.key(u"size_bytes");
    stream.value(size_bytes);
    stream.end_object();
}

// A fresh buffer each call, filled in the requested layout.
QByteArray ClipItem::to_json(JsonLayout layout) const {
    QByteArray out;
    JsonStream stream(out, layout);
    write_to(stream);
    return out;
}

namespace {

// A missing key yields an undefined value that fails the type check, so the field keeps its
// default; this holds for all three readers.
void read_string(const QJsonObject& object, const char* key, QString& field) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isString())
        field = value.toString();
}

void read_bool(const QJsonObject& object, const char* key, bool& field) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isBool())
        field = value.toBool();
}

void read_double(const QJsonObject& object, const char* key, double& field) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isDouble())
        field = value.toDouble();
}

// In range the value is cut towards zero: 3.9 gives 3 and -3.9 gives -3.
long long clamp_to_int64(double value) {
    // 2^63 is exactly representable; anything at or above it would overflow.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<long long>::max();
    // -2^63 is itself the smallest long long, so mapping it to min is exact.
    if (value <= -limit)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(std::trunc(value));
}

} // namespace

std::optional<ClipItem> ClipItem::from_json(const QJsonObject& object) {
    // A missing or non-string kind reads as an empty string and is rejected.
    const std::optional<ItemKind> kind =
        parse_item_kind(object.value(QLatin1String("kind")).toString());
    if (!kind)
        return std::nullopt;
    const QJsonValue content = object.value(QLatin1String("content"));
    const QJsonValue created = object.value(QLatin1String("created"));
    const QJsonValue digest = object.value(QLatin1String("digest"));
    if (!content.isString() || !created.isDouble() || !digest.isString())
        return std::nullopt;

    ClipItem item(*kind, content.toString(), created.toDouble(), digest.toString());
    read_string(object, "source_device", item.source_device);
    read_string(object, "server_id", item.server_id);
    read_string(object, "category", item.category);
    read_bool(object, "is_favorite", item.is_favorite);
    read_string(object, "favorite_hotkey", item.favorite_hotkey);
    read_string(object, "rich_html", item.rich_html);
    read_string(object, "remote_file_name", item.remote_file_name);
    read_bool(object, "is_thumbnail", item.is_thumbnail);
    read_double(object, "favorite_created", item.favorite_created);
    read_string(object, "original_name", item.original_name);
    // A number stored as an integer is taken as is, keeping values above 2^53 exact that a double
    // would round; any other number, such as 1.5e20, is clamped to the long long range.
    if (const QJsonValue size = object.value(QLatin1String("size_bytes")); size.isDouble())
        item.size_bytes = size.toVariant().typeId() == QMetaType::LongLong
                              ? size.toInteger()
                              : clamp_to_int64(size.toDouble());
    return item;
}

} // namespace quillora
