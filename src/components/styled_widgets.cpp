/*
 * Builds frameless, translucent menus, dialogs and combo popups whose whole look comes from the
 * application style sheet. Each one gives its widgets the object names that the style-sheet rules
 * select on. `StyledDialog` nests an outer margin, a shadowed panel and a `root` column that
 * starts with a draggable header. Callers add their content to `root` and then call `add_actions`,
 * which appends the button row. `show_styled_information` puts these together into a blocking
 * one-button message.
 */
#include "components/styled_widgets.h"

#include "components/icon_painter.h"
#include "components/theme.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace quillora {

StyledMenu::StyledMenu(const QString& title, QWidget* parent) : QMenu(title, parent) {
    setObjectName(QStringLiteral("styledPopupMenu"));
    // Frameless plus translucent lets the rounded border from the style sheet show without a
    // square window behind it.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
}

StyledMenu* StyledMenu::addMenu(const QString& title) {
    // Parenting the submenu to this menu ties its lifetime to it and gives it the same frameless,
    // translucent setup.
    auto* menu = new StyledMenu(title, this);
    QMenu::addMenu(menu);
    return menu;
}

StyledDialog::StyledDialog(QWidget* parent, const QString& title, int width) : QDialog(parent) {
    setWindowTitle(title);
    setWindowIcon(make_icon());
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("styledDialog"));
    // Widths below 245 are raised, and 20 is added for the 10-px outer margins. For example, 390
    // gives a 410-px window.
    setFixedWidth(std::max(245, width) + 20);

    auto* outer = new QVBoxLayout(this);
    // The margin leaves room inside the translucent window for the panel's 18-px shadow blur.
    outer->setContentsMargins(10, 10, 10, 10);
    panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("dialogPanel"));
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(117, 87, 237, 70));
    panel->setGraphicsEffect(shadow);
    outer->addWidget(panel);

    // `root` holds the header, the caller's content and the button row, in the order they are
    // added.
    root = new QVBoxLayout(panel);
    root->setContentsMargins(16, 14, 16, 16);
    root->setSpacing(12);

    header = new QWidget(panel);
    header->setObjectName(QStringLiteral("dialogHeader"));
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(0, 0, 0, 0);
    title_label = new QLabel(title, header);
    title_label->setObjectName(QStringLiteral("dialogTitle"));
    header_row->addWidget(title_label);
    header_row->addStretch(1);
    close_button = new QPushButton(QStringLiteral("×"), header);
    close_button->setObjectName(QStringLiteral("windowButton"));
    close_button->setFixedSize(28, 28);
    close_button->setCursor(Qt::PointingHandCursor);
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
    header_row->addWidget(close_button);
    root->addWidget(header);

    // The title label is filtered too, because presses over it go to the label and not to the
    // header.
    header->installEventFilter(this);
    title_label->installEventFilter(this);
}

void StyledDialog::add_actions(const QString& accept_text, const QString& reject_text) {
    // The row is appended to `root`, so call this after adding the content that should sit above
    // the buttons.
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    // The stretch pushes the buttons right; the reject button, when present, comes before the
    // accept button.
    row->addStretch(1);
    if (!reject_text.isEmpty()) {
        auto* reject_button = new QPushButton(reject_text, panel);
        reject_button->setObjectName(QStringLiteral("dialogSecondaryButton"));
        connect(reject_button, &QPushButton::clicked, this, &QDialog::reject);
        row->addWidget(reject_button);
    }
    auto* accept_button = new QPushButton(accept_text, panel);
    accept_button->setObjectName(QStringLiteral("dialogPrimaryButton"));
    // As the default button, accept responds to Enter.
    accept_button->setDefault(true);
    connect(accept_button, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(accept_button);
    root->addLayout(row);
}

bool StyledDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched != header && watched != title_label)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        // The offset between the cursor and the window's frame corner is stored, so moves keep
        // that same grab point. The press is consumed.
        m_drag_offset = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Moves are acted on only after a left press on the header and while the left button is
        // still held.
        if (!m_drag_offset || !(mouse->buttons() & Qt::LeftButton))
            break;
        move(mouse->globalPosition().toPoint() - *m_drag_offset);
        return true;
    }
    case QEvent::MouseButtonRelease:
        // Any release ends the drag and is consumed.
        m_drag_offset.reset();
        return true;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void StyledDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Both calls only reset effects; by `showEvent` the native window exists, which those helpers
    // require before acting.
    set_windows_acrylic(this, false);
    set_windows_glass_region(this, false);
}

StyledComboBox::StyledComboBox(QWidget* parent) : QComboBox(parent) {
    // The view's object name matches the `comboPopup` rules; with uniform sizes, rows are measured
    // once.
    auto* list = new QListView(this);
    list->setObjectName(QStringLiteral("comboPopup"));
    list->setFrameShape(QFrame::NoFrame);
    list->setUniformItemSizes(true);
    list->setSpacing(1);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setView(list);
}

void StyledComboBox::prepare_popup_window() {
    // Qt creates the popup's container itself; it is the view's top level.
    QWidget* window = view() ? view()->window() : nullptr;
    // Nothing is done until the view sits in its own top-level popup window, separate from the
    // combo's window.
    if (!window || window == this->window())
        return;
    window->setObjectName(QStringLiteral("comboPopupWindow"));
    window->setAttribute(Qt::WA_TranslucentBackground);
    const Qt::WindowFlags wanted = Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    // `setWindowFlags` hides a visible widget, so a popup that was showing is shown again
    // afterwards.
    if ((window->windowFlags() & wanted) != wanted) {
        const bool visible = window->isVisible();
        window->setWindowFlags(window->windowFlags() | wanted);
        if (visible)
            window->show();
    }
    window->setContentsMargins(0, 0, 0, 0);
    // Re-polishing makes the style sheet re-evaluate the new object name and attributes.
    window->style()->unpolish(window);
    window->style()->polish(window);
}

void StyledComboBox::showPopup() {
    prepare_popup_window();
    QComboBox::showPopup();
    // A second pass runs once control returns to the event loop, after `showPopup` has created or
    // shown the popup window.
    QTimer::singleShot(0, this, &StyledComboBox::prepare_popup_window);
}

void show_styled_information(const QString& title, const QString& message, QWidget* parent) {
    // The dialog lives on the stack; the label is parented to its panel and so is destroyed with
    // it.
    StyledDialog dialog(parent, title, 390);
    auto* text = new QLabel(message, dialog.panel);
    text->setObjectName(QStringLiteral("dialogText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setMinimumWidth(330);
    dialog.root->addWidget(text);
    // The empty reject text leaves out the cancel button, so the only way out is accept or the
    // "×".
    dialog.add_actions(QStringLiteral("Понятно"), QString());
    dialog.exec();
}

} // namespace quillora
