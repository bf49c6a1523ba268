/*
 * Draws the program's icons with QPainter on canvases whose device pixel ratio is at least 2, and
 * keeps each kind of result in its own bounded least-recently-used memo keyed by its arguments.
 * Each memoised maker builds a key with key_of, and memoised either returns the stored value or
 * runs the drawing lambda and stores its result. Glyphs are given as fractions of the canvas side
 * and multiplied by s, while action icons use fixed 16-unit coordinates. Image previews come from
 * the thumbnail store or QImageReader and are cached under keys that include file size and
 * modification time. The memos are function-local statics shared by every caller and emptied
 * together by clear_icon_memos.
 */
#include "components/icon_painter.h"

#include "history/thumbnail_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QScreen>

#include <cmath>
#include <list>
#include <utility>

namespace quillora {

namespace {

// Keeps the `capacity` most recently used results, keyed by their arguments.
template <typename Value> class LruMemo {
public:
    explicit LruMemo(int capacity) : m_capacity(capacity) {}

    // A hit moves the node to the front with splice, which relinks it without invalidating the
    // iterator kept in m_index, so the returned pointer stays valid until that entry is evicted or
    // the memo cleared.
    const Value* find(const QString& key) {
        auto it = m_index.find(key);
        if (it == m_index.end())
            return nullptr;
        m_order.splice(m_order.begin(), m_order, it.value());
        return &m_order.front().second;
    }
    // Does not look for an existing key; memoised calls it only after find misses. Overflow is
    // dropped from the back, the least recently used: with capacity 12, the 13th distinct key
    // evicts the entry untouched for longest.
    const Value& insert(const QString& key, Value value) {
        m_order.emplace_front(key, std::move(value));
        m_index.insert(key, m_order.begin());
        while (static_cast<int>(m_order.size()) > m_capacity) {
            m_index.remove(m_order.back().first);
            m_order.pop_back();
        }
        return m_order.front().second;
    }
    int capacity() const { return m_capacity; }
    int size() const { return static_cast<int>(m_order.size()); }
    void clear() {
        m_order.clear();
        m_index.clear();
    }

private:
    using Entry = std::pair<QString, Value>;
    int m_capacity;
    // m_order holds entries most recent first; m_index maps each key to its node in m_order, so
    // lookup is by hash and reordering is by splice.
    std::list<Entry> m_order;
    QHash<QString, typename std::list<Entry>::iterator> m_index;
};

// Each memo is a function-local static created on first use with its own capacity, and every
// caller of a kind shares that one instance.
LruMemo<QIcon>& action_memo() {
    static LruMemo<QIcon> m(96);
    return m;
}
LruMemo<QIcon>& ui_memo() {
    static LruMemo<QIcon> m(256);
    return m;
}
LruMemo<QIcon>& titlebar_memo() {
    static LruMemo<QIcon> m(24);
    return m;
}
LruMemo<QPixmap>& network_memo() {
    static LruMemo<QPixmap> m(12);
    return m;
}
LruMemo<QIcon>& favorite_memo() {
    static LruMemo<QIcon> m(24);
    return m;
}
LruMemo<QIcon>& file_type_memo() {
    static LruMemo<QIcon> m(256);
    return m;
}
LruMemo<QIcon>& content_type_memo() {
    static LruMemo<QIcon> m(24);
    return m;
}
LruMemo<ImagePreview>& preview_memo() {
    static LruMemo<ImagePreview> m(384);
    return m;
}

// make() runs only on a miss, so lambdas that capture the maker's arguments by reference run while
// those arguments are still alive. The caller gets a copy of the stored value.
template <typename Value, typename Make>
Value memoised(LruMemo<Value>& memo, const QString& key, Make make) {
    if (const Value* hit = memo.find(key))
        return *hit;
    return memo.insert(key, make());
}

// Puts the 0x1f unit separator after every part, so ("ab", "c") and ("a", "bc") give different
// keys as long as no part contains that character.
QString key_of(std::initializer_list<QString> parts) {
    QString key;
    for (const QString& p : parts) {
        key += p;
        key += QChar(0x1f);
    }
    return key;
}

// Painter over a fresh canvas, antialiased, in logical units.
struct Canvas {
    explicit Canvas(int w, int h = -1) : pixmap(hidpi_pixmap(w, h)) {}
    QPixmap pixmap;
};

QPen round_pen(const QColor& color, qreal width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A "whole" line: end points cut to whole logical units before drawing.
void whole_line(QPainter& p, qreal s, qreal x1, qreal y1, qreal x2, qreal y2) {
    // Truncation is toward zero: 0.62 at s = 18 gives 11.16, drawn at 11. Curves, ellipses and
    // polygons go through the unrounded scaled_* helpers instead.
    p.drawLine(
        QLineF(std::trunc(x1 * s), std::trunc(y1 * s), std::trunc(x2 * s), std::trunc(y2 * s)));
}

// Draws each pair of consecutive points as a separate whole line, so a single point draws nothing.
// prev points into the initializer list, which lives for the whole call.
void whole_polyline(QPainter& p, qreal s, std::initializer_list<QPointF> points) {
    const QPointF* prev = nullptr;
    for (const QPointF& pt : points) {
        if (prev)
            whole_line(p, s, prev->x(), prev->y(), pt.x(), pt.y());
        prev = &pt;
    }
}

// Coordinates are fractions of the side: {0.5, 0.25} at s = 20 becomes (10, 5), without rounding.
QPolygonF scaled_polygon(qreal s, std::initializer_list<QPointF> points) {
    QPolygonF poly;
    for (const QPointF& pt : points)
        poly << QPointF(pt.x() * s, pt.y() * s);
    return poly;
}

QRectF scaled_rect(qreal s, qreal x, qreal y, qreal w, qreal h) {
    return QRectF(x * s, y * s, w * s, h * s);
}

// Every maker that paints calls this right after opening its painter.
void begin(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// Stroke width grows with size above a floor. Emphasized uses max(1.9, s / 10.5), so s = 16 gives
// 1.9 and s = 42 gives 4; plain uses max(1.4, s / 15). "file" and "text" share one drawing, and an
// unknown kind leaves the canvas transparent.
void draw_ui_glyph(QPainter& p, const QString& kind, qreal s, const QColor& color,
                   bool emphasized) {
    const qreal width = emphasized ? std::max(1.9, s / 10.5) : std::max(1.4, s / 15.0);
    p.setPen(round_pen(color, width));
    p.setBrush(Qt::NoBrush);
    if (kind == QLatin1String("file") || kind == QLatin1String("text")) {
        p.drawPolygon(scaled_polygon(
            s, {{0.28, 0.12}, {0.62, 0.12}, {0.78, 0.29}, {0.78, 0.86}, {0.28, 0.86}}));
        whole_line(p, s, 0.62, 0.12, 0.62, 0.3);
        whole_line(p, s, 0.62, 0.3, 0.78, 0.3);
        whole_line(p, s, 0.39, 0.48, 0.66, 0.48);
        whole_line(p, s, 0.39, 0.63, 0.66, 0.63);
    } else if (kind == QLatin1String("code")) {
        whole_polyline(p, s, {{0.42, 0.24}, {0.2, 0.5}, {0.42, 0.76}});
        whole_polyline(p, s, {{0.58, 0.24}, {0.8, 0.5}, {0.58, 0.76}});
        whole_line(p, s, 0.6, 0.16, 0.4, 0.84);
    } else if (kind == QLatin1String("image")) {
        p.drawRoundedRect(scaled_rect(s, 0.12, 0.18, 0.76, 0.64), 0.08 * s, 0.08 * s);
        p.drawEllipse(scaled_rect(s, 0.62, 0.29, 0.1, 0.1));
        p.drawPolyline(scaled_polygon(
            s, {{0.18, 0.72}, {0.4, 0.49}, {0.54, 0.62}, {0.66, 0.52}, {0.83, 0.72}}));
    } else if (kind == QLatin1String("star")) {
        p.drawPath(make_star_path(s));
    } else if (kind == QLatin1String("grid")) {
        for (qreal x : {0.16, 0.54})
            for (qreal y : {0.16, 0.54})
                p.drawRoundedRect(scaled_rect(s, x, y, 0.26, 0.26), 0.035 * s, 0.035 * s);
    } else if (kind == QLatin1String("list")) {
        for (qreal y : {0.25, 0.5, 0.75}) {
            const qreal d = 0.07 * s;
            p.drawEllipse(QRectF(0.185 * s - d / 2, y * s - d / 2, d, d));
            whole_line(p, s, 0.32, y, 0.83, y);
        }
    } else if (kind == QLatin1String("settings")) {
        p.drawEllipse(scaled_rect(s, 0.22, 0.22, 0.56, 0.56));
        p.drawEllipse(scaled_rect(s, 0.42, 0.42, 0.16, 0.16));
        whole_line(p, s, 0.5, 0.06, 0.5, 0.2);
        whole_line(p, s, 0.5, 0.8, 0.5, 0.94);
        whole_line(p, s, 0.06, 0.5, 0.2, 0.5);
        whole_line(p, s, 0.8, 0.5, 0.94, 0.5);
        whole_line(p, s, 0.18, 0.18, 0.28, 0.28);
        whole_line(p, s, 0.72, 0.72, 0.82, 0.82);
        whole_line(p, s, 0.82, 0.18, 0.72, 0.28);
        whole_line(p, s, 0.28, 0.72, 0.18, 0.82);
    } else if (kind == QLatin1String("pin")) {
        whole_line(p, s, 0.35, 0.18, 0.78, 0.61);
        whole_line(p, s, 0.28, 0.4, 0.57, 0.69);
        whole_line(p, s, 0.3, 0.22, 0.72, 0.64);
        whole_line(p, s, 0.44, 0.66, 0.2, 0.9);
    } else if (kind == QLatin1String("close")) {
        whole_line(p, s, 0.22, 0.22, 0.78, 0.78);
        whole_line(p, s, 0.78, 0.22, 0.22, 0.78);
    } else if (kind == QLatin1String("expand_window")) {
        whole_polyline(p, s, {{0.18, 0.4}, {0.18, 0.18}, {0.4, 0.18}});
        whole_polyline(p, s, {{0.6, 0.82}, {0.82, 0.82}, {0.82, 0.6}});
    } else if (kind == QLatin1String("compact_window")) {
        whole_polyline(p, s, {{0.18, 0.4}, {0.4, 0.4}, {0.4, 0.18}});
        whole_polyline(p, s, {{0.6, 0.82}, {0.6, 0.6}, {0.82, 0.6}});
    } else if (kind == QLatin1String("copy")) {
        p.drawRoundedRect(scaled_rect(s, 0.34, 0.18, 0.48, 0.56), 0.08 * s, 0.08 * s);
        p.drawRoundedRect(scaled_rect(s, 0.18, 0.34, 0.48, 0.56), 0.08 * s, 0.08 * s);
    } else if (kind == QLatin1String("upload") || kind == QLatin1String("download")) {
        if (kind == QLatin1String("upload")) {
            whole_line(p, s, 0.5, 0.16, 0.5, 0.64);
            whole_line(p, s, 0.5, 0.16, 0.3, 0.36);
            whole_line(p, s, 0.5, 0.16, 0.7, 0.36);
        } else {
            whole_line(p, s, 0.5, 0.14, 0.5, 0.66);
            whole_line(p, s, 0.5, 0.66, 0.3, 0.46);
            whole_line(p, s, 0.5, 0.66, 0.7, 0.46);
        }
        p.drawRoundedRect(scaled_rect(s, 0.18, 0.58, 0.64, 0.26), 0.06 * s, 0.06 * s);
    } else if (kind == QLatin1String("refresh")) {
        // Refresh sets its own width with a floor of 1.8, then switches to a filled brush with no
        // pen for the arrow head.
        p.setPen(round_pen(color, std::max(1.8, s / 10.5)));
        QPainterPath arc;
        const QRectF r = scaled_rect(s, 0.18, 0.18, 0.64, 0.64);
        // Qt arc angles are degrees counterclockwise from three o'clock; starting at 42° and
        // sweeping 286° leaves a 74° gap between the arc's ends.
        arc.arcMoveTo(r, 42);
        arc.arcTo(r, 42, 286);
        p.drawPath(arc);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(scaled_polygon(s, {{0.82, 0.18}, {0.82, 0.43}, {0.58, 0.29}}));
    } else if (kind == QLatin1String("search")) {
        p.drawEllipse(scaled_rect(s, 0.14, 0.14, 0.52, 0.52));
        whole_line(p, s, 0.58, 0.58, 0.86, 0.86);
    } else if (kind == QLatin1String("preview")) {
        QPainterPath eye(QPointF(0.1 * s, 0.5 * s));
        eye.cubicTo(0.28 * s, 0.22 * s, 0.72 * s, 0.22 * s, 0.9 * s, 0.5 * s);
        eye.cubicTo(0.72 * s, 0.78 * s, 0.28 * s, 0.78 * s, 0.1 * s, 0.5 * s);
        eye.closeSubpath();
        p.drawPath(eye);
        p.drawEllipse(scaled_rect(s, 0.4, 0.4, 0.2, 0.2));
    } else if (kind == QLatin1String("previous")) {
        p.drawPolyline(scaled_polygon(s, {{0.66, 0.26}, {0.4, 0.5}, {0.66, 0.74}}));
    } else if (kind == QLatin1String("next")) {
        p.drawPolyline(scaled_polygon(s, {{0.34, 0.26}, {0.6, 0.5}, {0.34, 0.74}}));
    } else if (kind == QLatin1String("filter")) {
        p.drawPolygon(scaled_polygon(
            s, {{0.13, 0.2}, {0.87, 0.2}, {0.59, 0.52}, {0.59, 0.8}, {0.41, 0.7}, {0.41, 0.52}}));
    }
}

// Uses a heavier pen with a floor of 2 and unrounded lines, unlike whole_line. Pin and settings
// are filled shapes rather than strokes, and an unknown kind draws nothing.
void draw_titlebar_glyph(QPainter& p, const QString& kind, qreal s, const QColor& color) {
    const QPen pen = round_pen(color, std::max(2.0, s / 9.5));
    auto line = [&](qreal x1, qreal y1, qreal x2, qreal y2) {
        p.drawLine(QLineF(x1 * s, y1 * s, x2 * s, y2 * s));
    };
    if (kind == QLatin1String("pin")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(scaled_polygon(s, {{0.35, 0.16},
                                         {0.65, 0.16},
                                         {0.62, 0.37},
                                         {0.73, 0.5},
                                         {0.73, 0.58},
                                         {0.54, 0.58},
                                         {0.54, 0.8},
                                         {0.5, 0.92},
                                         {0.46, 0.8},
                                         {0.46, 0.58},
                                         {0.27, 0.58},
                                         {0.27, 0.5},
                                         {0.38, 0.37}}));
    } else if (kind == QLatin1String("settings")) {
        QPolygonF gear;
        const QPointF c(0.5 * s, 0.5 * s);
        const qreal offsets[] = {-0.2, -0.12, 0.12, 0.2};
        const qreal radii[] = {0.35 * s, 0.45 * s, 0.45 * s, 0.35 * s};
        // Eight teeth 45° apart, starting straight up. Each tooth adds four points at offsets of
        // ±0.2 and ±0.12 radians: the outer offsets sit on radius 0.35 s and the inner ones on
        // 0.45 s, giving 32 polygon points.
        for (int t = 0; t < 8; ++t) {
            const qreal centre = (-90.0 + 45.0 * t) * M_PI / 180.0;
            for (int k = 0; k < 4; ++k) {
                const qreal a = centre + offsets[k];
                gear << c + QPointF(radii[k] * std::cos(a), radii[k] * std::sin(a));
            }
        }
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(gear);
        // Clear mode makes the pixels under the ellipse transparent whatever the brush colour,
        // cutting the hub out of the gear. SourceOver is restored afterwards so later drawing
        // blends normally.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setBrush(Qt::black);
        p.drawEllipse(scaled_rect(s, 0.39, 0.39, 0.22, 0.22));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else if (kind == QLatin1String("close")) {
        p.setPen(pen);
        line(0.25, 0.25, 0.75, 0.75);
        line(0.75, 0.25, 0.25, 0.75);
    } else if (kind == QLatin1String("expand_window")) {
        p.setPen(pen);
        line(0.48, 0.48, 0.2, 0.2);
        line(0.2, 0.2, 0.2, 0.39);
        line(0.2, 0.2, 0.39, 0.2);
        line(0.52, 0.52, 0.8, 0.8);
        line(0.8, 0.8, 0.61, 0.8);
        line(0.8, 0.8, 0.8, 0.61);
    } else if (kind == QLatin1String("compact_window")) {
        p.setPen(pen);
        line(0.19, 0.19, 0.44, 0.44);
        line(0.44, 0.44, 0.44, 0.27);
        line(0.44, 0.44, 0.27, 0.44);
        line(0.81, 0.81, 0.56, 0.56);
        line(0.56, 0.56, 0.73, 0.56);
        line(0.56, 0.56, 0.56, 0.73);
    }
}

// Rows of the 3 × 5 block font, most significant bit = left column.
const QHash<QChar, const char*>& block_font() {
    // Built once on first call with 36 entries, A to Z and 0 to 9. Each is a 15-character string
    // that draw_icon_extension_label reads as rows[row * 3 + col].
    static const QHash<QChar, const char*> font = {
        {'A', "010101111101101"}, {'B', "110101110101110"}, {'C', "011100100100011"},
        {'D', "110101101101110"}, {'E', "111100110100111"}, {'F', "111100110100100"},
        {'G', "011100101101011"}, {'H', "101101111101101"}, {'I', "111010010010111"},
        {'J', "001001001101010"}, {'K', "101101110101101"}, {'L', "100100100100111"},
        {'M', "101111111101101"}, {'N', "101111111111101"}, {'O', "010101101101010"},
        {'P', "110101110100100"}, {'Q', "010101101111011"}, {'R', "110101110101101"},
        {'S', "011100010001110"}, {'T', "111010010010010"}, {'U', "101101101101111"},
        {'V', "101101101101010"}, {'W', "101101111111101"}, {'X', "101101010101101"},
        {'Y', "101101010010010"}, {'Z', "111001010100111"}, {'0', "111101101101111"},
        {'1', "010110010010111"}, {'2', "110001010100111"}, {'3', "110001010001110"},
        {'4', "101101111001001"}, {'5', "111100110001110"}, {'6', "011100111101111"},
        {'7', "111001010010010"}, {'8', "111101111101111"}, {'9', "111101111001110"},
    };
    return font;
}

} // namespace

qreal render_ratio_for(qreal device_pixel_ratio) {
    return std::max<qreal>(2.0, std::ceil(device_pixel_ratio - 1e-9));
}

// Falls back to 2 when there is no primary screen.
qreal hidpi_render_ratio() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? render_ratio_for(screen->devicePixelRatio()) : 2.0;
}

// A negative height means a square. Pixels are logical size times ratio, at least 1: width 18 at
// ratio 3 gives 54 × 54 pixels with ratio 3 set, so painters work in logical units. The
// transparent fill replaces the uninitialised contents of a new QPixmap.
QPixmap hidpi_pixmap(int width, int height) {
    if (height < 0)
        height = width;
    const qreal r = hidpi_render_ratio();
    QPixmap pixmap(std::max(1, qRound(width * r)), std::max(1, qRound(height * r)));
    pixmap.setDevicePixelRatio(r);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Asks the icon for pixels at the render ratio and sets that ratio on the result, so it displays
// at size × size logical units.
QPixmap sharp_icon_pixmap(const QIcon& icon, int size) {
    const qreal r = hidpi_render_ratio();
    QPixmap pixmap = icon.pixmap(QSize(size, size), r);
    pixmap.setDevicePixelRatio(r);
    return pixmap;
}

// For one exact colour pair, quill.png beside the executable is used if it exists and loads. Any
// other pair, or a missing or unloadable file, falls through to drawing. Results here are not
// memoised.
QIcon make_icon(int size, const QString& foreground, const QString& background) {
    if (foreground == QLatin1String("#F8FAFC") && background == QLatin1String("#7C5CFC")) {
        const QString file =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quill.png"));
        if (QFileInfo::exists(file)) {
            QIcon icon(file);
            if (!icon.isNull())
                return icon;
        }
    }
    const qreal s = size;
    QPixmap canvas = hidpi_pixmap(size);
    QPainter p(&canvas);
    begin(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(background));
    p.drawRoundedRect(QRectF(2, 2, s - 4, s - 4), 0.25 * s, 0.25 * s);
    p.setBrush(QColor(foreground));
    const qreal board_w = 0.45 * s;
    p.drawRoundedRect(QRectF((s - board_w) / 2, 0.3 * s, board_w, 0.48 * s), 0.06 * s, 0.06 * s);
    p.setBrush(QColor(background));
    p.drawRoundedRect(QRectF(0.4 * s, 0.21 * s, 0.2 * s, 0.17 * s), 4, 4);
    p.end();
    return QIcon(canvas);
}

// The key holds every argument, so the same kind at another size, colour or weight is drawn and
// stored separately in the 256-entry memo.
QIcon make_ui_icon(const QString& kind, int size, const QString& color, bool emphasized) {
    const QString key = key_of({kind, QString::number(size), color, emphasized ? "1" : "0"});
    return memoised(ui_memo(), key, [&] {
        QPixmap canvas = hidpi_pixmap(size);
        QPainter p(&canvas);
        begin(p);
        draw_ui_glyph(p, kind, size, QColor(color), emphasized);
        p.end();
        return QIcon(canvas);
    });
}

QIcon make_titlebar_icon(const QString& kind, int size, const QString& color) {
    const QString key = key_of({kind, QString::number(size), color});
    return memoised(titlebar_memo(), key, [&] {
        QPixmap canvas = hidpi_pixmap(size);
        QPainter p(&canvas);
        begin(p);
        draw_titlebar_glyph(p, kind, size, QColor(color));
        p.end();
        return QIcon(canvas);
    });
}

// Any kind other than copy, check or expand gets the collapse marks from the final else branch.
QIcon make_action_icon(const QString& kind, int size, const QString& color) {
    const QString key = key_of({kind, QString::number(size), color});
    return memoised(action_memo(), key, [&] {
        QPixmap canvas = hidpi_pixmap(size);
        QPainter p(&canvas);
        begin(p);
        p.setPen(round_pen(QColor(color), 1.5));
        p.setBrush(Qt::NoBrush);
        // A 16-unit design: the marks keep their size whatever canvas they get.
        if (kind == QLatin1String("copy")) {
            p.drawRoundedRect(QRectF(5, 3, 8, 9), 1.5, 1.5);
            p.drawRoundedRect(QRectF(3, 5, 8, 9), 1.5, 1.5);
        } else if (kind == QLatin1String("check")) {
            p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(6, 11), QPointF(13, 4)}));
        } else if (kind == QLatin1String("expand")) {
            p.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(3, 3), QPointF(7, 3)}));
            p.drawLine(QLineF(3, 3, 7, 7));
            p.drawPolyline(QPolygonF({QPointF(13, 9), QPointF(13, 13), QPointF(9, 13)}));
            p.drawLine(QLineF(13, 13, 9, 9));
        } else {
            p.drawLine(QLineF(7, 7, 3, 7));
            p.drawLine(QLineF(3, 7, 3, 3));
            p.drawLine(QLineF(3, 7, 7, 3));
            p.drawLine(QLineF(9, 9, 13, 9));
            p.drawLine(QLineF(13, 9, 13, 13));
            p.drawLine(QLineF(9, 13, 13, 9));
        }
        p.end();
        return QIcon(canvas);
    });
}

// Ten points 36° apart, starting straight up, alternate between radius 0.36 × size at even i and
// 0.16 × size at odd i, giving five points centred in the square. Size 20 puts the first point at
// (10, 2.8).
QPainterPath make_star_path(qreal size) {
    QPainterPath path;
    const QPointF c(size / 2, size / 2);
    for (int i = 0; i < 10; ++i) {
        const qreal a = (-90.0 + 36.0 * i) * M_PI / 180.0;
        const qreal radius = (i % 2 == 0 ? 0.36 : 0.16) * size;
        const QPointF pt = c + QPointF(radius * std::cos(a), radius * std::sin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

// Active stars get a diagonal gradient whose end colours depend on whether the theme is Light,
// plus a 1-unit outline. Inactive stars are an unfilled outline whose width follows the emphasized
// UI glyph rule.
QIcon make_favorite_icon(bool active, Theme theme, int size) {
    const QString key = key_of({active ? "1" : "0", theme_name(theme), QString::number(size)});
    return memoised(favorite_memo(), key, [&] {
        QPixmap canvas = hidpi_pixmap(size);
        QPainter p(&canvas);
        begin(p);
        const QPainterPath star = make_star_path(size);
        if (active) {
            QLinearGradient fill(0, 0, size, size);
            const bool light = theme == Theme::Light;
            fill.setColorAt(0, QColor(light ? "#6045F5" : "#B46CFF"));
            fill.setColorAt(1, QColor(light ? "#B14DFF" : "#6847FF"));
            p.setPen(QPen(QColor("#8B5CFF"), 1));
            p.setBrush(fill);
        } else {
            p.setPen(QPen(QColor("#748096"), std::max(1.9, size / 10.5)));
            p.setBrush(Qt::NoBrush);
        }
        p.drawPath(star);
        p.end();
        return QIcon(canvas);
    });
}

// Returns a QPixmap rather than an icon. Synced uses one colour in every theme, while unsynced
// picks by Dark versus any other theme. The fill is the stroke colour at alpha 42 or 28 of 255.
QPixmap make_network_status_icon(bool synced, Theme theme, int size) {
    const QString key = key_of({synced ? "1" : "0", theme_name(theme), QString::number(size)});
    return memoised(network_memo(), key, [&] {
        QPixmap canvas = hidpi_pixmap(size);
        QPainter p(&canvas);
        begin(p);
        QColor color(synced ? "#36D17E" : theme == Theme::Dark ? "#758196" : "#9AA3B2");
        QColor fill = color;
        fill.setAlpha(synced ? 42 : 28);
        const qreal s = size;
        p.setPen(QPen(color, 1.05));
        p.setBrush(fill);
        p.drawEllipse(QRectF(1.2, 1.2, s - 2.4, s - 2.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(0.34 * s, 1.5, 0.32 * s, s - 3.0));
        p.drawLine(QLineF(std::trunc(0.13 * s), std::trunc(0.5 * s), std::trunc(0.87 * s),
                          std::trunc(0.5 * s)));
        p.end();
        return canvas;
    });
}

// The extension is whatever follows the last dot of the base name, lower-cased: "Report.Final.PDF"
// gives "pdf" and ".bashrc" gives label "BASH". No dot, or a trailing dot, gives label FILE.
// Unlisted extensions keep the grey defaults but still show their own label.
FileTypeStyle file_type_style(const QString& file_name) {
    const QString base = QFileInfo(file_name).fileName();
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? base.mid(dot + 1).toLower() : QString();
    struct Entry {
        QStringList extensions;
        const char* fg;
        const char* bg;
    };
    static const Entry table[] = {
        {{"pdf"}, "#EF4444", "#FDE8EA"},
        {{"zip", "rar", "7z"}, "#F59E0B", "#FFF1D6"},
        {{"doc", "docx"}, "#3B82F6", "#E6F0FF"},
        {{"xls", "xlsx"}, "#22A06B", "#E5F7ED"},
        {{"ppt", "pptx"}, "#F97316", "#FFF0E6"},
        {{"txt", "md"}, "#7C5CFC", "#EEE9FF"},
        {{"py", "js", "json", "html"}, "#4F6BED", "#E9EDFF"},
        {{"exe", "msi"}, "#64748B", "#E9EDF2"},
    };
    FileTypeStyle style{QColor("#64748B"), QColor("#EEF0F4"),
                        ext.isEmpty() ? QStringLiteral("FILE") : ext.toUpper().left(4)};
    for (const Entry& e : table) {
        if (e.extensions.contains(ext)) {
            style.foreground = QColor(e.fg);
            style.background = QColor(e.bg);
            break;
        }
    }
    return style;
}

// One block-font cell in whole logical units, never below 1: size 40 gives 2 (2.08 truncated), and
// size 18 gives 1.
int extension_label_unit(qreal icon_size) {
    return std::max(1, static_cast<int>(icon_size * 0.052));
}

// Upper-cases the label and keeps only characters the block font has, at most four: "c++" keeps
// just C, and a label with none of them becomes FILE. Returns the text actually drawn.
QString draw_icon_extension_label(QPainter& painter, const QString& label, const QRectF& badge,
                                  const QColor& color, qreal icon_size) {
    const auto& font = block_font();
    QString text;
    for (const QChar ch : label.toUpper()) {
        if (font.contains(ch) && text.size() < 4)
            text += ch;
    }
    if (text.isEmpty())
        text = QStringLiteral("FILE");
    const qreal u = extension_label_unit(icon_size);
    const int n = static_cast<int>(text.size());
    // Each glyph is 3 units wide with one unit between glyphs: four characters at u = 2 span 24 +
    // 6 = 30 units. Width and the 5-unit height are both centred on the badge.
    const qreal total = n * 3 * u + (n - 1) * u;
    const qreal x0 = badge.center().x() - total / 2;
    const qreal y0 = badge.center().y() - 5 * u / 2;
    // save/restore leaves the caller's pen and brush as they were.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (int k = 0; k < n; ++k) {
        const char* rows = font.value(text.at(k));
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (rows[row * 3 + col] == '1')
                    painter.drawRect(QRectF(x0 + 4 * u * k + col * u, y0 + row * u, u, u));
    }
    painter.restore();
    return text;
}

// Keyed by the whole file name, not only the extension, so files sharing an extension still take
// separate entries in the 256-entry memo.
QIcon make_file_type_icon(const QString& file_name, int size) {
    const QString key = key_of({file_name, QString::number(size)});
    return memoised(file_type_memo(), key, [&] {
        const FileTypeStyle style = file_type_style(file_name);
        const qreal s = size;
        QPixmap canvas = hidpi_pixmap(size);
        QPainter p(&canvas);
        begin(p);
        p.setPen(Qt::NoPen);
        p.setBrush(style.background);
        p.drawRoundedRect(QRectF(0, 0, s, s), 0.22 * s, 0.22 * s);
        p.setBrush(style.foreground);
        p.drawPolygon(scaled_polygon(
            s, {{0.31, 0.18}, {0.6, 0.18}, {0.73, 0.32}, {0.73, 0.72}, {0.31, 0.72}}));
        p.setBrush(style.background);
        // This square in the background colour covers the page polygon's top-right corner.
        p.drawRect(scaled_rect(s, 0.58, 0.18, 0.15, 0.15));
        p.setBrush(QColor("#FFFFFF"));
        const QRectF badge = scaled_rect(s, 0.1, 0.56, 0.8, 0.29);
        p.drawRoundedRect(badge, 0.065 * s, 0.065 * s);
        draw_icon_extension_label(p, style.label, badge, style.foreground, s);
        p.end();
        return QIcon(canvas);
    });
}

// Only text, code and image get their own colours, and everything else is grey. Any kind other
// than text or code, unknown ones included, gets the picture drawing.
QIcon make_content_type_icon(const QString& kind, int size) {
    const QString key = key_of({kind, QString::number(size)});
    return memoised(content_type_memo(), key, [&] {
        const qreal s = size;
        QColor fg("#64748B"), bg("#EEF0F4");
        if (kind == QLatin1String("text")) {
            fg = QColor("#7657F6");
            bg = QColor("#EEE9FF");
        } else if (kind == QLatin1String("code")) {
            fg = QColor("#5F49E8");
            bg = QColor("#E9E7FF");
        } else if (kind == QLatin1String("image")) {
            fg = QColor("#35A853");
            bg = QColor("#E4F7E8");
        }
        QPixmap canvas = hidpi_pixmap(size);
        QPainter p(&canvas);
        begin(p);
        p.setPen(Qt::NoPen);
        p.setBrush(bg);
        p.drawRoundedRect(QRectF(0, 0, s, s), 0.22 * s, 0.22 * s);
        p.setBrush(Qt::NoBrush);
        if (kind == QLatin1String("text")) {
            QPen pen(fg, std::max(2.0, 0.055 * s));
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            whole_line(p, s, 0.28, 0.25, 0.72, 0.25);
            whole_line(p, s, 0.5, 0.25, 0.5, 0.77);
        } else if (kind == QLatin1String("code")) {
            p.setPen(round_pen(fg, std::max(1.8, 0.052 * s)));
            whole_polyline(p, s, {{0.4, 0.29}, {0.21, 0.5}, {0.4, 0.71}});
            whole_polyline(p, s, {{0.6, 0.29}, {0.79, 0.5}, {0.6, 0.71}});
            whole_line(p, s, 0.59, 0.22, 0.41, 0.78);
        } else {
            p.setBrush(fg);
            p.drawEllipse(scaled_rect(s, 0.25, 0.23, 0.13, 0.13));
            p.drawPolygon(scaled_polygon(
                s, {{0.17, 0.72}, {0.39, 0.46}, {0.53, 0.6}, {0.67, 0.43}, {0.84, 0.72}}));
        }
        p.end();
        return QIcon(canvas);
    });
}

// Size and modification time are part of the key, so a changed file is read again while the old
// entry waits for eviction. An unreadable or sizeless image gives a default ImagePreview, and that
// result is cached too.
ImagePreview cached_image_preview(const QString& path, qint64 size_bytes, qint64 modified_ns,
                                  int width, int height) {
    const QString key = key_of({path, QString::number(size_bytes), QString::number(modified_ns),
                                QString::number(width), QString::number(height)});
    return memoised(preview_memo(), key, [&] {
        ImagePreview result;
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QSize stored = reader.size();
        if (!stored.isValid() || stored.isEmpty())
            return result;
        // The reader's size is before orientation; a rotated photo swaps its sides.
        QSize oriented = stored;
        // Only this flag swaps the sides: a stored 4000 × 3000 photo carrying it reports 3000 ×
        // 4000.
        if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
            oriented.transpose();
        result.width = oriented.width();
        result.height = oriented.height();
        const qreal r = hidpi_render_ratio();
        // The requested logical box in device pixels: 120 × 90 at ratio 2 gives 240 × 180.
        const QSize target(std::max(1, qRound(width * r)), std::max(1, qRound(height * r)));
        // A stored picture's small copy spares decoding the original.
        QImage image = load_thumbnail(path, target);
        // This branch decodes at full size, without setScaledSize, because the whole image is
        // passed to store_thumbnail.
        if (image.isNull() && !thumbnail_path_for(path).isEmpty() &&
            !QFileInfo::exists(thumbnail_path_for(path))) {
            // A stored picture from before small copies existed: make its copy once.
            image = reader.read();
            store_thumbnail(path, image);
        } else if (image.isNull()) {
            // Fits the oriented size into target keeping its aspect: 3000 × 4000 into 240 × 180
            // gives 135 × 180, which is set as 180 × 135 for a rotated photo.
            const QSize decode = oriented.scaled(target, Qt::KeepAspectRatio);
            // The scaled size applies before the orientation transform.
            reader.setScaledSize(oriented == stored ? decode : decode.transposed());
            image = reader.read();
        }
        if (image.isNull())
            return result;
        // Fits whatever was read, thumbnail or decode, into target; ratio r then makes it show at
        // width × height logical units.
        image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        result.pixmap = QPixmap::fromImage(image);
        result.pixmap.setDevicePixelRatio(r);
        return result;
    });
}

namespace {
// Hands the enum's memo to f. The generic lambda sees memos of icons, pixmaps and previews, so f
// must return one type for all of them. A value outside the enum uses the UI memo.
template <typename F> auto with_memo(IconMemo memo, F f) {
    switch (memo) {
    case IconMemo::Action:
        return f(action_memo());
    case IconMemo::Ui:
        return f(ui_memo());
    case IconMemo::Titlebar:
        return f(titlebar_memo());
    case IconMemo::NetworkStatus:
        return f(network_memo());
    case IconMemo::Favorite:
        return f(favorite_memo());
    case IconMemo::FileType:
        return f(file_type_memo());
    case IconMemo::ContentType:
        return f(content_type_memo());
    case IconMemo::ImagePreview:
        return f(preview_memo());
    }
    return f(ui_memo());
}
} // namespace

// Capacity is fixed when a memo is created, and after any insert returns, size never exceeds it.
int icon_memo_capacity(IconMemo memo) {
    return with_memo(memo, [](auto& m) { return m.capacity(); });
}

int icon_memo_size(IconMemo memo) {
    return with_memo(memo, [](auto& m) { return m.size(); });
}

// Empties every memo, so the next request of each kind draws anew. Values already returned are
// copies and stay usable.
void clear_icon_memos() {
    action_memo().clear();
    ui_memo().clear();
    titlebar_memo().clear();
    network_memo().clear();
    favorite_memo().clear();
    file_type_memo().clear();
    content_type_memo().clear();
    preview_memo().clear();
}

} // namespace quillora
