#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class QMimeData;

namespace quillora {

// One piece of an ordered payload: ("text", the text) or ("image", a path);
// other kinds (such as "file") add nothing to the HTML.
using OrderedPart = std::pair<QString, QString>;

// MIME type of an image file by its extension (case-insensitive), or empty.
QString image_mime_type_for(const QString& path);

// Plain text, HTML with the pictures embedded, and — when there is no text —
// the files as a URL list. Touches no clipboard.
std::unique_ptr<QMimeData>
build_mixed_clipboard_mime(const QStringList& paths, const QString& text,
                           const std::vector<OrderedPart>* parts = nullptr);

// The HTML part alone (what rich editors paste).
QString mixed_clipboard_html(const QStringList& paths, const QString& text,
                             const std::vector<OrderedPart>* parts = nullptr);

} // namespace quillora
