#pragma once

#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRect>

class QWidget;

namespace quillora {

// Where the window sits and how it changes size: always in the bottom-right
// corner of the work area under the mouse cursor, resized at once or by a
// short animation that a newer change replaces.
class WindowGeometry : public QObject {
    Q_OBJECT
public:
    explicit WindowGeometry(QWidget& window);

    // The rectangle of that size in the bottom-right corner of `available`
    // (inclusive right and bottom edges, as in QRect).
    static QRect bottom_right_in(const QRect& available, int width, int height);
    QRect bottom_right_geometry(int width, int height) const;

    void apply_target_geometry(int width, int height, bool animate);
    void snap_to_bottom_right();
    // The change in progress, if any.
    QPropertyAnimation* animation() const { return m_animation; }

signals:
    // An animated change reached its size.
    void settled();

private:
    void finish(int width, int height, const QRect& target);

    QWidget& m_window;
    QPointer<QPropertyAnimation> m_animation;
};

} // namespace quillora
