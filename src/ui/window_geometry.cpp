/*
 * Places the window in the bottom-right corner of the work area of the screen under the cursor,
 * and resizes it. apply_target_geometry either sets the size at once or animates the geometry,
 * first cancelling any animation still running. A finished animation pins the size through finish
 * and emits settled. snap_to_bottom_right keeps the size and only moves the window.
 */
#include "ui/window_geometry.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace quillora {

WindowGeometry::WindowGeometry(QWidget& window) : QObject(&window), m_window(window) {}

QRect WindowGeometry::bottom_right_in(const QRect& available, int width, int height) {
    // Right and bottom are inclusive, hence the +1. With an available area of (0, 0, 1920, 1040),
    // right is 1919, so a window 400 wide starts at x 1520 and ends at 1919.
    return QRect(available.right() - width + 1, available.bottom() - height + 1, width, height);
}

QRect WindowGeometry::bottom_right_geometry(int width, int height) const {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, the requested size itself becomes the area, which places the window
    // at the origin.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, width, height);
    return bottom_right_in(available, width, height);
}

void WindowGeometry::apply_target_geometry(int width, int height, bool animate) {
    const QRect target = bottom_right_geometry(width, height);
    if (m_animation) {
        // Stopped, not finished: its completion step must not run.
        m_animation->disconnect(this);
        m_animation->stop();
        m_animation->deleteLater();
        m_animation = nullptr;
    }
    if (!animate) {
        m_window.setFixedSize(width, height);
        m_window.setGeometry(target);
        return;
    }
    const QRect start = m_window.geometry();
    // The size limits span both the start and the target, so the animated geometry is not clamped
    // at either end; finish then fixes the final size.
    m_window.setMinimumSize(std::min(start.width(), width), std::min(start.height(), height));
    m_window.setMaximumSize(std::max(start.width(), width), std::max(start.height(), height));
    auto* animation = new QPropertyAnimation(&m_window, "geometry", &m_window);
    animation->setObjectName(QStringLiteral("geometryAnimation"));
    animation->setDuration(140);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(start);
    animation->setEndValue(target);
    connect(animation, &QPropertyAnimation::finished, this,
            [this, animation, width, height, target] {
                if (m_animation == animation)
                    m_animation = nullptr;
                animation->deleteLater();
                finish(width, height, target);
            });
    m_animation = animation;
    animation->start();
}

void WindowGeometry::finish(int width, int height, const QRect& target) {
    m_window.setFixedSize(width, height);
    m_window.setGeometry(target);
    m_window.updateGeometry();
    emit settled();
}

void WindowGeometry::snap_to_bottom_right() {
    const QRect target = bottom_right_geometry(m_window.width(), m_window.height());
    m_window.move(target.topLeft());
}

} // namespace quillora
