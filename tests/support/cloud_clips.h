#pragma once
// Building blocks of the cloud tests: clip records as the service sends
// them, request bodies, pictures, and what a recorded request asked for.
#include "support/fake_cloud.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace quillora::test {

inline QByteArray json(const QJsonValue& value) {
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// A text clip of another device; `extra` overrides or adds fields.
inline QJsonObject text_clip(int id, const QString& text, QJsonObject extra = {}) {
    const QJsonObject defaults{{"id", id},
                               {"kind", "text"},
                               {"text", text},
                               {"source_device_id", "dev-9"},
                               {"source_device_name", "Ноутбук"},
                               {"created_at", "2026-03-01T10:00:00Z"}};
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        if (!extra.contains(it.key()))
            extra.insert(it.key(), it.value());
    return extra;
}

inline QByteArray png_bytes(QColor color, int size = 16) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline int query_int(const RecordedRequest& request, const char* name) {
    return QUrlQuery(request.query).queryItemValue(QLatin1String(name)).toInt();
}

inline QString query_text(const RecordedRequest& request, const char* name) {
    return QUrlQuery(request.query).queryItemValue(QLatin1String(name));
}

} // namespace quillora::test
