#pragma once

#include <QList>
#include <QUrl>

class QMimeData;

namespace quillora {

// The MIME type in which GNOME Files, Nemo, Caja and Thunar take copied
// files: "copy", then one URL per line.
inline constexpr char GNOME_COPIED_FILES_MIME[] = "x-special/gnome-copied-files";

// Puts `urls` on `mime` as a URL list and in the file managers' own form, so
// that pasting into a folder copies the files instead of inserting text.
void set_file_list_mime(QMimeData& mime, const QList<QUrl>& urls);

} // namespace quillora
