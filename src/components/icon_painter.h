#pragma once

#include "config/settings.h"
#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace quillora {

// Icons are drawn at no less than twice their logical size so that they stay
// sharp on scaled displays. `render_ratio_for` is the rule, applied to the
// primary screen's device pixel ratio by `hidpi_render_ratio`.
qreal render_ratio_for(qreal device_pixel_ratio);
qreal hidpi_render_ratio();

// A transparent raster of width × height logical units at the render ratio.
QPixmap hidpi_pixmap(int width, int height = -1);
// The icon's raster for a size × size square at the render ratio.
QPixmap sharp_icon_pixmap(const QIcon& icon, int size);

// The application icon: "quill.png" beside the program when the default
// colours are asked for and the file exists, else painted.
QIcon make_icon(int size = 64, const QString& foreground = QStringLiteral("#F8FAFC"),
                const QString& background = QStringLiteral("#7C5CFC"));

QIcon make_ui_icon(const QString& kind, int size = 22,
                   const QString& color = QStringLiteral("#687087"), bool emphasized = false);
QIcon make_titlebar_icon(const QString& kind, int size = 22,
                         const QString& color = QStringLiteral("#748096"));
QIcon make_action_icon(const QString& kind, int size = 16,
                       const QString& color = QStringLiteral("#F8FAFC"));

QPainterPath make_star_path(qreal size);
QIcon make_favorite_icon(bool active, Theme theme, int size = 25);
QPixmap make_network_status_icon(bool synced, Theme theme, int size = 13);

// Colours and badge label of a file-type icon, exposed for the card and tests.
struct FileTypeStyle {
    QColor foreground;
    QColor background;
    QString label; // upper-cased extension, at most four characters, or "FILE"
};
FileTypeStyle file_type_style(const QString& file_name);
QIcon make_file_type_icon(const QString& file_name, int size = 48);
// Draws `label` in a 3 × 5 block font centred on `badge`. Returns the text
// actually drawn (characters outside the font dropped, "FILE" when none left).
QString draw_icon_extension_label(QPainter& painter, const QString& label, const QRectF& badge,
                                  const QColor& color, qreal icon_size);
// Side of one block of the extension font for an icon size.
int extension_label_unit(qreal icon_size);

QIcon make_content_type_icon(const QString& kind, int size = 48);

// A thumbnail decoded at display size, and the stored picture's size.
struct ImagePreview {
    QPixmap pixmap; // null when the file could not be read
    int width = 0;
    int height = 0;
};
ImagePreview cached_image_preview(const QString& path, qint64 size_bytes, qint64 modified_ns,
                                  int width, int height);

// Memo bookkeeping, for tests and benchmarks: the number of results a
// factory keeps at most, and empties every memo.
enum class IconMemo {
    Action,
    Ui,
    Titlebar,
    NetworkStatus,
    Favorite,
    FileType,
    ContentType,
    ImagePreview
};
int icon_memo_capacity(IconMemo memo);
int icon_memo_size(IconMemo memo);
void clear_icon_memos();

} // namespace quillora
