/*
 * Glass-theme painting: three overlay widgets that ignore the mouse and paint only translucent
 * layers, plus a function that cuts and blurs the screen area behind the window. FrostedBackdrop
 * draws a stored pixmap clipped to a rounded rectangle of radius 20 and covers it with a pale
 * gradient; GlassInnerGlow draws concentric outlines just inside that same edge; ScrollTopFade
 * watches its viewport and keeps a 34-pixel fade strip across its top. blurred_backdrop_cut
 * supplies the pixmap that set_backdrop takes.
 */
#include "ui/glass_effects.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace quillora {

namespace {
// Mouse events pass through to the widgets below, and the background is not filled, so only what
// paintEvent draws covers them.
void make_overlay(QWidget* w) {
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    w->setAttribute(Qt::WA_TranslucentBackground);
    w->setAttribute(Qt::WA_NoSystemBackground);
}
} // namespace

FrostedBackdrop::FrostedBackdrop(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("liquid_backdrop"));
    make_overlay(this);
}

void FrostedBackdrop::set_backdrop(const QPixmap& pixmap) {
    backdrop = pixmap;
    update();
}

void FrostedBackdrop::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    // Radius 20 matches the glow's rings, whose radii are 20 minus their inset, so the layers
    // share one outline.
    shape.addRoundedRect(QRectF(rect()), 20, 20);
    p.setClipPath(shape);
    // Without a backdrop only the tint is painted.
    if (!backdrop.isNull())
        p.drawPixmap(rect(), backdrop);
    QLinearGradient tint(rect().topLeft(), rect().bottomRight());
    tint.setColorAt(0, QColor(250, 253, 255, 205));
    tint.setColorAt(0.48, QColor(236, 247, 253, 190));
    tint.setColorAt(1, QColor(232, 252, 246, 184));
    p.fillPath(shape, tint);
}

GlassInnerGlow::GlassInnerGlow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("glass_inner_glow"));
    make_overlay(this);
}

void GlassInnerGlow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    struct Ring {
        qreal inset, width;
        int alpha;
    };
    // Each ring sits further inside, is wider and fainter than the last (inset 2.2/width 1.2/alpha
    // 72 down to 6.0/3.0/10), and its corner radius shrinks by the inset so the curves stay
    // concentric.
    for (const Ring& ring : {Ring{2.2, 1.2, 72}, Ring{3.8, 2.0, 28}, Ring{6.0, 3.0, 10}}) {
        p.setPen(QPen(QColor(132, 207, 232, ring.alpha), ring.width));
        const QRectF r = QRectF(rect()).adjusted(ring.inset, ring.inset, -ring.inset, -ring.inset);
        p.drawRoundedRect(r, 20 - ring.inset, 20 - ring.inset);
    }
}

ScrollTopFade::ScrollTopFade(QWidget* viewport) : QWidget(viewport), m_viewport(viewport) {
    make_overlay(this);
    // The filter on the viewport is how resizes and shows reach sync_geometry.
    viewport->installEventFilter(this);
    sync_geometry();
}

void ScrollTopFade::sync_geometry() {
    if (!m_viewport)
        return;
    setGeometry(0, 0, m_viewport->width(), 34);
    // raise puts the strip back above its siblings in the viewport, such as the scroll area's
    // content widget.
    raise();
}

bool ScrollTopFade::eventFilter(QObject* watched, QEvent* event) {
    // Geometry is synced on a zero-delay timer rather than inside the filter; returning false
    // leaves the event to the viewport.
    if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        QTimer::singleShot(0, this, &ScrollTopFade::sync_geometry);
    return false;
}

void ScrollTopFade::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient fade(0, 0, 0, height());
    fade.setColorAt(0, QColor(222, 240, 249, 224));
    fade.setColorAt(0.34, QColor(221, 240, 248, 148));
    fade.setColorAt(0.72, QColor(220, 241, 246, 54));
    fade.setColorAt(1, QColor(220, 241, 246, 0));
    p.fillRect(rect(), fade);
}

QPixmap blurred_backdrop_cut(const QPixmap& snapshot, const QRect& screen_geometry,
                             const QRect& window) {
    if (snapshot.isNull() || screen_geometry.isEmpty())
        return {};
    // The snapshot's pixel ratio turns logical window coordinates into snapshot pixels; a ratio of
    // 0 is treated as 1.
    qreal scale = snapshot.devicePixelRatio();
    if (scale == 0)
        scale = 1.0;
    // Halves round to the even neighbour (the default rounding mode).
    auto round_even = [](qreal v) { return static_cast<int>(std::nearbyint(v)); };
    // Example: with scale 1.5, a window 101 logical pixels right of the screen's left edge starts
    // at 151.5, which rounds to 152.
    const int x = round_even((window.x() - screen_geometry.x()) * scale);
    const int y = round_even((window.y() - screen_geometry.y()) * scale);
    // Width and height are kept at least 1 so copy is never asked for an empty size.
    const int w = std::max(1, round_even(window.width() * scale));
    const int h = std::max(1, round_even(window.height() * scale));
    const QPixmap cut = snapshot.copy(x, y, w, h);
    if (cut.isNull() || cut.size().isEmpty())
        return {};
    // Example: a 400×300 cut shrinks to 40×30 and is scaled back to 400×300; smooth scaling in
    // both steps gives the blur.
    const QSize small(std::max(1, cut.width() / 10), std::max(1, cut.height() / 10));
    QPixmap blurred = cut.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .scaled(cut.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Tagging with the snapshot's ratio makes the result draw at the window's logical size.
    blurred.setDevicePixelRatio(scale);
    return blurred;
}

} // namespace quillora
