/*
 * Turns local files and text into clipboard MIME data: plain text, an HTML document with pictures
 * inlined as Base64 data URLs, and a file list when no text is given. The HTML is built in one of
 * two ways. It comes either from the file paths, with the text first, or from an ordered list of
 * parts that keeps the order in which the pieces were collected.
 */
#include "clipboard/mixed_payload.h"

#include "clipboard/file_list_mime.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace quillora {

namespace {

// Escapes the characters that matter in HTML text and attributes, so "a<b" becomes "a&lt;b". The
// reserve adds an eighth to allow for the longer entities.
QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar ch : text) {
        switch (ch.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'"':
            out += QStringLiteral("&quot;");
            break;
        case u'\'':
            out += QStringLiteral("&#x27;");
            break;
        default:
            out += ch;
        }
    }
    return out;
}

// Needs both a known image extension and an existing regular file, so a missing or renamed file
// adds no picture.
bool is_image_file(const QString& path) {
    return !image_mime_type_for(path).isEmpty() && QFileInfo(path).isFile();
}

QString text_block(const QString& text) {
    return QStringLiteral("<div style=\"white-space:pre-wrap;margin:8px 0\">") + escaped(text) +
           QStringLiteral("</div>");
}

QString image_block(const QString& path) {
    QString source;
    QFile file(path);
    // A file that cannot be opened is referenced by its file URL instead of being embedded.
    if (file.open(QIODevice::ReadOnly))
        source = QStringLiteral("data:") + image_mime_type_for(path) + QStringLiteral(";base64,") +
                 QString::fromLatin1(file.readAll().toBase64());
    else
        source = QUrl::fromLocalFile(path).toString();
    return QStringLiteral("<div style=\"margin:8px 0\"><img alt=\"") +
           escaped(QFileInfo(path).fileName()) + QStringLiteral("\" src=\"") + escaped(source) +
           QStringLiteral("\" style=\"max-width:100%;height:auto\"></div>");
}

} // namespace

QString image_mime_type_for(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (suffix == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (suffix == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (suffix == QLatin1String("bmp"))
        return QStringLiteral("image/bmp");
    return QString();
}

QString mixed_clipboard_html(const QStringList& paths, const QString& text,
                             const std::vector<OrderedPart>* parts) {
    QString html = QStringLiteral("<div style=\"font-family:Segoe UI,Arial,sans-serif\">");
    if (parts) {
        // Consecutive text parts get an empty line between them. A "file" part or a skipped image
        // still becomes the previous part, so text, file, text gets no separator.
        const OrderedPart* previous = nullptr;
        for (const OrderedPart& part : *parts) {
            if (part.first == QLatin1String("text")) {
                if (previous && previous->first == QLatin1String("text"))
                    html += QStringLiteral("<div><br></div>");
                html += text_block(part.second);
            } else if (part.first == QLatin1String("image") && is_image_file(part.second)) {
                html += image_block(part.second);
            }
            previous = &part;
        }
    } else {
        // Without parts, the text comes first, then the pictures in path order; non-image paths
        // add nothing.
        if (!text.isEmpty())
            html += text_block(text);
        for (const QString& path : paths)
            if (is_image_file(path))
                html += image_block(path);
    }
    return html + QStringLiteral("</div>");
}

std::unique_ptr<QMimeData> build_mixed_clipboard_mime(const QStringList& paths, const QString& text,
                                                      const std::vector<OrderedPart>* parts) {
    auto mime = std::make_unique<QMimeData>();
    QStringList existing;
    // Paths that no longer point to a regular file are dropped from every part of the payload.
    for (const QString& path : paths)
        if (QFileInfo(path).isFile())
            existing << path;
    if (!existing.isEmpty() && text.isEmpty()) {
        QList<QUrl> urls;
        for (const QString& path : existing)
            urls << QUrl::fromLocalFile(path);
        set_file_list_mime(*mime, urls);
    }
    if (!text.isEmpty())
        mime->setText(text);
    const bool any_image = std::any_of(existing.begin(), existing.end(), is_image_file);
    // HTML is added only when it would carry text or at least one picture. A list of non-image
    // files with no text gets just the URL list.
    if (!text.isEmpty() || any_image)
        mime->setHtml(mixed_clipboard_html(existing, text, parts));
    return mime;
}

} // namespace quillora
