#include "clipboard/file_list_mime.h"

#include <QMimeData>

namespace quillora {

void set_file_list_mime(QMimeData& mime, const QList<QUrl>& urls) {
    mime.setUrls(urls);
    QByteArray copied("copy");
    for (const QUrl& url : urls)
        copied += '\n' + url.toEncoded();
    mime.setData(QString::fromLatin1(GNOME_COPIED_FILES_MIME), copied);
}

} // namespace quillora
