#pragma once

#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace quillora {

// The blurred desktop behind the window under a pale tint; lowest child of
// the shell in the glass theme.
class FrostedBackdrop : public QWidget {
    Q_OBJECT
public:
    explicit FrostedBackdrop(QWidget* parent);
    void set_backdrop(const QPixmap& pixmap);
    QPixmap backdrop;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Soft outlines along the rounded window edge, above everything.
class GlassInnerGlow : public QWidget {
    Q_OBJECT
public:
    explicit GlassInnerGlow(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A fade at the top of a list, kept over its viewport's top edge.
class ScrollTopFade : public QWidget {
    Q_OBJECT
public:
    explicit ScrollTopFade(QWidget* viewport);
    void sync_geometry();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> m_viewport;
};

// The part of a screen snapshot under `window` (logical, virtual-desktop
// coordinates), blurred by tenfold down- and up-sampling and tagged with the
// snapshot's pixel ratio. Null when nothing can be cut.
QPixmap blurred_backdrop_cut(const QPixmap& snapshot, const QRect& screen_geometry,
                             const QRect& window);

} // namespace quillora
