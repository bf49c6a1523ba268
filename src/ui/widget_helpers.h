#pragma once

#include <QFrame>
#include <QIcon>
#include <QPushButton>

namespace quillora {

// A frame that style sheets address by `name`.
inline QFrame* named_frame(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    return frame;
}

// A flat icon button of the window's rows.
inline QPushButton* icon_button(QWidget* parent, const char* name, const QIcon& icon, int icon_size,
                                const QString& tooltip = {}) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(icon);
    button->setIconSize(QSize(icon_size, icon_size));
    button->setCursor(Qt::PointingHandCursor);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    return button;
}

} // namespace quillora
