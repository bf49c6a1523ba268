/*
 * Builds the window's bottom row: a stacked info area whose first page holds the item count and
 * storage labels and whose second page holds a notice, a thin storage bar under it, a page
 * navigation frame with two arrows around a page label, and a refresh button. The widgets are
 * public fields so other classes can fill them and connect to their buttons, as ItemList does with
 * the arrows. show_notice switches the stack to the notice and restarts a single-shot timer, and
 * the timer's timeout clears the notice and returns the stack to index 0.
 */
#include "ui/footer.h"

#include "components/icon_painter.h"
#include "history/history_view.h"
#include "ui/widget_helpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace quillora {

Footer::Footer(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("footer"));
    setFixedHeight(44);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 4, 10, 5);
    layout->setSpacing(8);
    auto* info = new QVBoxLayout();
    info->setSpacing(2);
    // Index 0 of this stack must be the count/storage row, because the notice timer returns to it
    // by index; info_page is therefore added before notice_label.
    info_stack = new QStackedWidget(this);
    info_stack->setObjectName(QStringLiteral("footerInfo"));
    auto* info_page = new QWidget(info_stack);
    auto* info_row = new QHBoxLayout(info_page);
    info_row->setContentsMargins(0, 0, 0, 0);
    info_row->setSpacing(6);
    // Placeholder text until the list first refreshes and writes the real count.
    items_count_label = new QLabel(QStringLiteral("0 элементов"), this);
    items_count_label->setObjectName(QStringLiteral("itemsCount"));
    storage_info_label = new QLabel(QStringLiteral("Локально"), this);
    storage_info_label->setObjectName(QStringLiteral("storageInfo"));
    storage_info_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    info_row->addWidget(items_count_label);
    info_row->addStretch(1);
    info_row->addWidget(storage_info_label);
    info_stack->addWidget(info_page);
    notice_label = new QLabel(info_stack);
    notice_label->setObjectName(QStringLiteral("footerNotice"));
    // A long text is cut at the footer's width, not allowed to widen the window.
    notice_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    info_stack->addWidget(notice_label);
    info->addWidget(info_stack);
    // Single-shot, and show_notice calls start() again on every notice, so a second notice is
    // shown for a full NOTICE_MS from its own arrival.
    notice_timer = new QTimer(this);
    notice_timer->setObjectName(QStringLiteral("footerNoticeTimer"));
    notice_timer->setSingleShot(true);
    notice_timer->setInterval(NOTICE_MS);
    // The tooltip is cleared too, so hovering after the notice expires shows no stale text.
    connect(notice_timer, &QTimer::timeout, this, [this] {
        notice_label->clear();
        notice_label->setToolTip(QString());
        info_stack->setCurrentIndex(0);
    });
    storage_progress = new QProgressBar(this);
    storage_progress->setObjectName(QStringLiteral("storageProgress"));
    // A range of 0 to 1000 lets a fraction of the quota be shown in tenth-of-a-percent steps.
    storage_progress->setRange(0, 1000);
    storage_progress->setValue(0);
    storage_progress->setTextVisible(false);
    storage_progress->setFixedHeight(4);
    info->addWidget(storage_progress);
    // Stretch factor 1 gives the info column all free width; navigation and refresh keep their
    // fixed sizes.
    layout->addLayout(info, 1);

    page_navigation = named_frame(this, "pageNavigation");
    auto* navigation = new QHBoxLayout(page_navigation);
    navigation->setContentsMargins(2, 0, 2, 0);
    navigation->setSpacing(2);
    previous_page_button =
        icon_button(page_navigation, "pageButton",
                    make_ui_icon(QStringLiteral("previous"), 15, QStringLiteral("#8E7AF2")), 15,
                    QStringLiteral("Предыдущая страница"));
    previous_page_button->setFixedSize(25, 25);
    page_label = new QLabel(QStringLiteral("1 / 1"), page_navigation);
    page_label->setObjectName(QStringLiteral("pageLabel"));
    page_label->setAlignment(Qt::AlignCenter);
    // Fixed width keeps the arrows from shifting as the digits in the label change.
    page_label->setFixedWidth(42);
    next_page_button =
        icon_button(page_navigation, "pageButton",
                    make_ui_icon(QStringLiteral("next"), 15, QStringLiteral("#8E7AF2")), 15,
                    QStringLiteral("Следующая страница"));
    next_page_button->setFixedSize(25, 25);
    navigation->addWidget(previous_page_button);
    navigation->addWidget(page_label);
    navigation->addWidget(next_page_button);
    layout->addWidget(page_navigation);

    refresh_button = icon_button(this, "footerRefresh", make_ui_icon(QStringLiteral("refresh"), 20),
                                 20, QStringLiteral("Обновить"));
    refresh_button->setFixedSize(30, 30);
    layout->addWidget(refresh_button);
}

void Footer::show_page(int page, int pages) {
    page_label->setText(page_label_text(page, pages));
    // Example: page 0 of 3 disables previous and enables next (0 + 1 < 3); page 2 of 3 disables
    // next; with one page both arrows are disabled.
    previous_page_button->setEnabled(page > 0);
    next_page_button->setEnabled(page + 1 < pages);
}

void Footer::show_notice(const QString& text) {
    notice_label->setText(text);
    // The tooltip carries the whole text because the label's Ignored size policy can cut it at the
    // footer's width.
    notice_label->setToolTip(text);
    info_stack->setCurrentWidget(notice_label);
    notice_timer->start();
}

} // namespace quillora
