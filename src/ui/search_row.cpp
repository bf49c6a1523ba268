/*
 * Builds the search row's widgets in one horizontal layout, left to right: the stretching search
 * field, the upload button, the filter button, the two hidden combo boxes and the grid/list
 * switch. set_expanded then retunes texts, widths and margins between the compact and expanded
 * layouts. set_view_mode and the switch's clicks keep the two view buttons and the
 * view_mode_chosen signal in step. The filter button's "activeFilter" property is both its
 * highlight and the state that filter_active reads back.
 */
#include "ui/search_row.h"

#include "components/icon_painter.h"
#include "components/styled_widgets.h"
#include "ui/widget_helpers.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyle>

namespace quillora {

SearchRow::SearchRow(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("searchRow"));
    auto* layout = new QHBoxLayout(this);
    search_input = new QLineEdit(this);
    search_input->setObjectName(QStringLiteral("searchInput"));
    search_input->setFixedHeight(42);
    search_input->addAction(make_ui_icon(QStringLiteral("search"), 20), QLineEdit::LeadingPosition);
    // Stretch factor 1 gives the search field all the width the fixed-size widgets leave over.
    layout->addWidget(search_input, 1);

    upload_button = icon_button(
        this, "uploadButton", make_ui_icon(QStringLiteral("upload"), 19, QStringLiteral("#FFFFFF")),
        19, QStringLiteral("Загрузить файлы"));
    upload_button->setFixedHeight(42);
    // Hidden at construction, and nothing in this row ever shows it.
    upload_button->hide();
    layout->addWidget(upload_button);

    filter_button = icon_button(this, "filterButton", make_ui_icon(QStringLiteral("filter"), 21),
                                21, QStringLiteral("Фильтры"));
    filter_button->setFixedSize(42, 42);
    // Starts false so that filter_active() returns a real bool before any call to
    // set_filter_active.
    filter_button->setProperty("activeFilter", false);
    layout->addWidget(filter_button);

    category_filter = new StyledComboBox(this);
    category_filter->setObjectName(QStringLiteral("categoryFilter"));
    category_filter->setFixedHeight(42);
    category_filter->setMinimumWidth(120);
    category_filter->hide();
    layout->addWidget(category_filter);
    favorite_filter = new StyledComboBox(this);
    favorite_filter->setObjectName(QStringLiteral("favoriteFilter"));
    favorite_filter->hide();
    layout->addWidget(favorite_filter);

    view_switch = named_frame(this, "viewSwitch");
    auto* switch_layout = new QHBoxLayout(view_switch);
    switch_layout->setContentsMargins(4, 4, 4, 4);
    switch_layout->setSpacing(2);
    grid_view_button =
        icon_button(view_switch, "viewButton",
                    make_ui_icon(QStringLiteral("grid"), 22, QStringLiteral("#6750F6")), 22);
    list_view_button =
        icon_button(view_switch, "viewButton",
                    make_ui_icon(QStringLiteral("list"), 22, QStringLiteral("#6750F6")), 22);
    // An exclusive group keeps exactly one of the two view buttons checked, so checking one
    // unchecks the other.
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (QPushButton* button : {grid_view_button, list_view_button}) {
        button->setCheckable(true);
        button->setFixedSize(34, 34);
        group->addButton(button);
        switch_layout->addWidget(button);
    }
    // Grid is the initial mode; setChecked does not emit clicked, so no view_mode_chosen fires
    // here.
    grid_view_button->setChecked(true);
    // Connected to clicked rather than toggled, so the setChecked calls in set_view_mode never
    // emit view_mode_chosen back.
    connect(grid_view_button, &QPushButton::clicked, this,
            [this] { emit view_mode_chosen(ViewMode::Grid); });
    connect(list_view_button, &QPushButton::clicked, this,
            [this] { emit view_mode_chosen(ViewMode::List); });
    layout->addWidget(view_switch);
}

void SearchRow::set_expanded(bool expanded) {
    search_input->setPlaceholderText(expanded ? QStringLiteral("Поиск по содержимому...")
                                              : QStringLiteral("Поиск..."));
    upload_button->setText(expanded ? QStringLiteral("Загрузить") : QString());
    // With its text cleared in compact mode, the 44-pixel width holds only the icon.
    upload_button->setFixedWidth(expanded ? 98 : 44);
    // layout() is the QHBoxLayout created in the constructor, which is what makes this static_cast
    // valid. For example, expanded gives margins 16,7,16,7 with spacing 8, and compact gives
    // 8,7,8,7 with spacing 6.
    auto* row = static_cast<QHBoxLayout*>(layout());
    row->setContentsMargins(expanded ? 16 : 8, 7, expanded ? 16 : 8, 7);
    row->setSpacing(expanded ? 8 : 6);
}

void SearchRow::set_view_mode(ViewMode mode) {
    grid_view_button->setChecked(mode == ViewMode::Grid);
    list_view_button->setChecked(mode == ViewMode::List);
}

void SearchRow::set_filter_active(bool active) {
    filter_button->setProperty("activeFilter", active);
    // Changing a dynamic property does not restyle a widget by itself, so unpolish and polish make
    // the style re-evaluate property selectors.
    filter_button->style()->unpolish(filter_button);
    filter_button->style()->polish(filter_button);
    filter_button->update();
}

bool SearchRow::filter_active() const {
    return filter_button->property("activeFilter").toBool();
}

} // namespace quillora
