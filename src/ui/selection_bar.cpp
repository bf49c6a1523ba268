/*
 * Builds the selection strip (count label, then copy, download and cancel buttons) and hides it at
 * first. show_state then redraws the whole strip from a SelectionBarState: visibility, texts,
 * widths, enablement and download visibility all come from the state. The tooltips are fixed
 * strings.
 */
#include "ui/selection_bar.h"

#include "clipboard/multi_selection.h"
#include "components/icon_painter.h"
#include "ui/widget_helpers.h"

#include <QHBoxLayout>
#include <QLabel>

namespace quillora {

SelectionBar::SelectionBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("selectionBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(9, 6, 9, 6);
    layout->setSpacing(6);
    // Replaced by the state's label on the first show_state.
    label = new QLabel(QStringLiteral("Выбрано: 0"), this);
    label->setObjectName(QStringLiteral("selectionLabel"));
    // Stretch factor 1 pushes the three buttons to the right end.
    layout->addWidget(label, 1);
    copy_button =
        icon_button(this, "selectionPrimaryButton",
                    make_ui_icon(QStringLiteral("copy"), 15, QStringLiteral("#FFFFFF"), true), 15);
    copy_button->setText(QStringLiteral("Копировать всё"));
    copy_button->setMinimumWidth(108);
    download_button = icon_button(
        this, "selectionActionButton",
        make_ui_icon(QStringLiteral("download"), 15, QStringLiteral("#8A74EA"), true), 15);
    download_button->setText(QStringLiteral("Скачать"));
    cancel_button =
        icon_button(this, "selectionActionButton",
                    make_ui_icon(QStringLiteral("close"), 14, QStringLiteral("#8B849D"), true), 14);
    cancel_button->setText(QStringLiteral("Отмена"));
    for (QPushButton* button : {copy_button, download_button, cancel_button})
        layout->addWidget(button);
    // Starts hidden; only a show_state whose state has visible set shows it.
    hide();
}

void SelectionBar::show_state(const SelectionBarState& state) {
    setVisible(state.visible);
    label->setText(state.label);
    label->setToolTip(state.tooltip);
    copy_button->setText(state.copy_text);
    // setFixedWidth sets both minimum and maximum width, so the state's width replaces the
    // 108-pixel minimum set in the constructor.
    copy_button->setFixedWidth(state.copy_width);
    copy_button->setEnabled(state.copy_enabled);
    copy_button->setToolTip(QStringLiteral("Копировать выбранное"));
    download_button->setText(state.download_text);
    download_button->setFixedWidth(state.download_width);
    // The download button can be hidden while the rest of the bar stays visible.
    download_button->setVisible(state.download_visible);
    download_button->setToolTip(QStringLiteral("Скачать выбранные файлы"));
    cancel_button->setText(state.cancel_text);
    cancel_button->setFixedWidth(state.cancel_width);
    cancel_button->setToolTip(QStringLiteral("Отменить выбор"));
}

} // namespace quillora
