/*
 * Declares the title row widget: its public buttons, one signal for each of the four controls, and
 * mouse overrides that drag the window. m_drag_position holds the last global cursor point during
 * a manual drag and is empty at all other times.
 */
#pragma once

#include <QFrame>
#include <QPoint>

#include <optional>

class QLabel;
class QPushButton;

namespace quillora {

// The window's own title row: name, pin, layout switch, settings, close.
// Dragging it moves the window.
class TitleBar : public QFrame {
    Q_OBJECT
public:
    explicit TitleBar(QWidget* parent);

    void set_expanded_state(bool expanded);
    void set_expanded_available(bool available);
    void set_compact(bool compact);

    QLabel* title_label = nullptr;
    QPushButton* pin_button = nullptr;
    QPushButton* expanded_button = nullptr;
    QPushButton* settings_button = nullptr;
    QPushButton* close_button = nullptr;

signals:
    void close_clicked();
    void expanded_toggled();
    void settings_clicked();
    void pin_toggled(bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<QPoint> m_drag_position;
};

} // namespace quillora
