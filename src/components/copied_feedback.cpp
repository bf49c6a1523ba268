#include "components/copied_feedback.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPointer>
#include <QTimer>

namespace quillora {

namespace {

// Where a button keeps its own label while it shows the copy check mark.
constexpr char LABEL[] = "_copied_feedback_label";
constexpr char ICON[] = "_copied_feedback_icon";

} // namespace

void show_button_copied_feedback(QAbstractButton* button) {
    if (!button)
        return;
    // A second click while "✓" shows must not take "✓" for the real label.
    if (!button->property(LABEL).isValid()) {
        button->setProperty(LABEL, button->text());
        button->setProperty(ICON, button->icon());
    }
    button->setText(QStringLiteral("✓"));
    button->setIcon(QIcon());
    QTimer::singleShot(COPIED_FEEDBACK_MS, button, [target = QPointer<QAbstractButton>(button)] {
        if (!target || !target->property(LABEL).isValid())
            return;
        target->setText(target->property(LABEL).toString());
        target->setIcon(target->property(ICON).value<QIcon>());
        target->setProperty(LABEL, QVariant());
        target->setProperty(ICON, QVariant());
    });
}

} // namespace quillora
