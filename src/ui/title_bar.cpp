/*
 * Lays out the custom title row: the app name, a stretch, then pin, layout-switch, settings and
 * close buttons made by one helper, each forwarded as a signal. A left-button drag moves the
 * window. The platform's native drag is tried first. Failing that, press records a global cursor
 * point, each move shifts the window by the delta since the last point, and release clears it.
 */
#include "ui/title_bar.h"

#include "components/icon_painter.h"
#include "components/theme.h"
#include "config/constants.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace quillora {

namespace {
// Gives all four buttons the same look; an empty tooltip leaves none set, as for the close button.
QPushButton* window_button(QWidget* parent, const QString& kind, const QString& tooltip) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("windowButton"));
    button->setFixedSize(32, 32);
    button->setIcon(make_titlebar_icon(kind, 22));
    button->setIconSize(QSize(22, 22));
    button->setCursor(Qt::PointingHandCursor);
    // NoFocus stops a click on these buttons from taking keyboard focus.
    button->setFocusPolicy(Qt::NoFocus);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    return button;
}
} // namespace

TitleBar::TitleBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("titleBar"));
    setFixedHeight(52);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(26, 4, 10, 2);
    row->setSpacing(6);

    title_label = new QLabel(QString::fromLatin1(APP_NAME), this);
    title_label->setObjectName(QStringLiteral("appTitle"));
    row->addWidget(title_label);
    // The stretch pushes the buttons to the right edge.
    row->addStretch(1);

    pin_button = window_button(this, QStringLiteral("pin"), QStringLiteral("Поверх других окон"));
    pin_button->setCheckable(true);
    // The button is checkable, so pin_toggled carries the new checked state.
    connect(pin_button, &QPushButton::toggled, this, &TitleBar::pin_toggled);
    row->addWidget(pin_button);

    expanded_button =
        window_button(this, QStringLiteral("expand_window"), QStringLiteral("Расширенный вид"));
    // This button is not checkable, so the layout state lives outside it, and set_expanded_state
    // redraws its icon and tooltip.
    connect(expanded_button, &QPushButton::clicked, this, &TitleBar::expanded_toggled);
    row->addWidget(expanded_button);

    settings_button = window_button(this, QStringLiteral("settings"), QStringLiteral("Настройки"));
    connect(settings_button, &QPushButton::clicked, this, &TitleBar::settings_clicked);
    row->addWidget(settings_button);

    close_button = window_button(this, QStringLiteral("close"), QString());
    connect(close_button, &QPushButton::clicked, this, &TitleBar::close_clicked);
    row->addWidget(close_button);
}

void TitleBar::set_expanded_state(bool expanded) {
    // The icon shows the layout that a click would switch to.
    expanded_button->setIcon(make_titlebar_icon(
        expanded ? QStringLiteral("compact_window") : QStringLiteral("expand_window"), 22));
    expanded_button->setToolTip(expanded ? QStringLiteral("Компактный вид")
                                         : QStringLiteral("Расширенный вид"));
}

void TitleBar::set_expanded_available(bool available) {
    expanded_button->setVisible(available);
}

void TitleBar::set_compact(bool) {
    // Both layouts show the same title and keep the pin at hand.
    pin_button->setVisible(true);
    title_label->setText(QString::fromLatin1(APP_NAME));
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    // When the native drag starts, the platform moves the window and m_drag_position stays empty,
    // so mouseMoveEvent passes moves to the base class.
    if (begin_native_window_drag(this)) {
        event->accept();
        return;
    }
    // Uses global coordinates because the window moves under the cursor, and local positions would
    // shift with it.
    m_drag_position = event->globalPosition().toPoint();
    event->accept();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
    if (!m_drag_position || !(event->buttons() & Qt::LeftButton)) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    const QPoint now = event->globalPosition().toPoint();
    QWidget* w = window();
    // Example: last point (100,50), now (110,47): the window moves by (10,-3), and (110,47)
    // becomes the new reference point.
    w->move(w->pos() + (now - *m_drag_position));
    m_drag_position = now;
    event->accept();
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event) {
    // Cleared on any button release, which ends a manual drag.
    m_drag_position.reset();
    QFrame::mouseReleaseEvent(event);
}

} // namespace quillora
