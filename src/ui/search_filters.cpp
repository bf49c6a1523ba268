/*
 * Ties the search row's filter controls to the view state: a category combo, a favourites combo
 * and a button that opens a filter menu suited to the current tab. Each change cancels the item
 * list's page transition, writes the view state, resets the page and emits refresh_requested;
 * nothing is rendered here. When a change comes from the menu, the matching combo index is set
 * under a QSignalBlocker so the combo's own handler does not run and refresh a second time. The
 * text-category menu options are read from the combo, so they are empty until populate_combos has
 * filled it.
 */
#include "ui/search_filters.h"

#include "components/styled_widgets.h"
#include "ui/item_list.h"
#include "ui/search_row.h"
#include "ui/view_state.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace quillora {

namespace {

using Options = QList<QPair<QString, QString>>; // label, value

// The first option's empty value stands for no category, so index 0 and set_category(QString())
// mean the same thing.
const Options& category_options() {
    static const Options options{
        {QStringLiteral("Все"), QString()},
        {QStringLiteral("Телефоны"), QStringLiteral("phone")},
        {QStringLiteral("Email"), QStringLiteral("email")},
        {QStringLiteral("Ссылки"), QStringLiteral("link")},
        {QStringLiteral("Код"), QStringLiteral("code")},
        {QStringLiteral("Длинный"), QStringLiteral("long_text")},
        {QStringLiteral("Имена"), QStringLiteral("name")},
        {QStringLiteral("Адреса"), QStringLiteral("address_details")},
    };
    return options;
}

using FilterOptions = QList<QPair<QString, ContentFilter>>; // label, value

// Stored in the combo as content_filter_name strings and parsed back in
// on_favorite_filter_changed.
const FilterOptions& favorite_options() {
    static const FilterOptions options{
        {QStringLiteral("Все"), ContentFilter::All},
        {QStringLiteral("Текст"), ContentFilter::Text},
        {QStringLiteral("Код"), ContentFilter::Code},
        {QStringLiteral("Картинки"), ContentFilter::Image},
        {QStringLiteral("Файлы"), ContentFilter::Attachment},
    };
    return options;
}

// Labels and string data are read in order, so the menu offers exactly what the combo holds.
Options combo_options(const QComboBox* combo) {
    Options out;
    for (int i = 0; i < combo->count(); ++i)
        out.append({combo->itemText(i), combo->itemData(i).toString()});
    return out;
}

// One checkable action per option, checked where its value equals `current`. The actions form no
// group; only one shows checked because the menu is rebuilt at each opening. The init-capture
// copies the bound value into the lambda, and the menu is the connection's context, so the
// connection goes with the menu.
void add_options(QMenu* menu, const Options& options, const QString& current,
                 const std::function<void(const QString&)>& handler) {
    for (const auto& [label, value] : options) {
        QAction* action = menu->addAction(label);
        action->setCheckable(true);
        action->setChecked(value == current);
        QObject::connect(action, &QAction::triggered, menu,
                         [handler, value = value] { handler(value); });
    }
}

void add_filter_options(QMenu* menu, const FilterOptions& options, ContentFilter current,
                        const std::function<void(ContentFilter)>& handler) {
    for (const auto& [label, value] : options) {
        QAction* action = menu->addAction(label);
        action->setCheckable(true);
        action->setChecked(value == current);
        QObject::connect(action, &QAction::triggered, menu,
                         [handler, value = value] { handler(value); });
    }
}

} // namespace

// The object is parented to menu_parent and lives as long as that widget. currentIndexChanged
// fires on programmatic changes too, which is why the setters below block it.
SearchFilters::SearchFilters(SearchRow& row, ViewState& view, ItemList& list, QWidget* menu_parent)
    : QObject(menu_parent), m_row(row), m_view(view), m_list(list), m_menu_parent(menu_parent) {
    connect(row.category_filter, &QComboBox::currentIndexChanged, this,
            &SearchFilters::on_category_filter_changed);
    connect(row.favorite_filter, &QComboBox::currentIndexChanged, this,
            &SearchFilters::on_favorite_filter_changed);
    connect(row.filter_button, &QPushButton::clicked, this, &SearchFilters::show_filter_menu);
}

void SearchFilters::populate_combos() {
    // Blocked during refilling, since clear and addItem move the current index and would otherwise
    // reset the page and refresh.
    const QSignalBlocker block_category(m_row.category_filter);
    const QSignalBlocker block_favorite(m_row.favorite_filter);
    m_row.category_filter->clear();
    for (const auto& [label, value] : category_options())
        m_row.category_filter->addItem(label, value);
    m_row.favorite_filter->clear();
    for (const auto& [label, value] : favorite_options())
        m_row.favorite_filter->addItem(label, content_filter_name(value));
    // findData gives -1 when no entry matches the view's favourites filter; std::max turns that
    // into index 0, the "all" option. A view on Image gives index 3.
    m_row.favorite_filter->setCurrentIndex(std::max(
        0, m_row.favorite_filter->findData(content_filter_name(m_view.favorite_filter()))));
}

void SearchFilters::set_filter_active(bool active) {
    m_row.set_filter_active(active);
}

StyledMenu* SearchFilters::build_filter_menu() {
    // Built anew at every opening and deleted when it closes, so the options and checks follow the
    // current tab and filters.
    auto* menu = new StyledMenu(m_menu_parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto content = [this](ContentFilter v) { set_content_type_filter(v); };
    const auto category = [this](const QString& v) { set_category_filter_from_menu(v); };
    switch (m_view.kind()) {
    case ViewKind::Image:
        add_filter_options(menu,
                           {{QStringLiteral("Все изображения"), ContentFilter::All},
                            {QStringLiteral("Скриншоты"), ContentFilter::Screenshot},
                            {QStringLiteral("Остальные"), ContentFilter::RegularImage}},
                           m_view.content_filter(), content);
        break;
    case ViewKind::Text:
        add_options(menu, combo_options(m_row.category_filter), m_view.category(), category);
        break;
    case ViewKind::Favorite:
        add_filter_options(menu, favorite_options(), m_view.favorite_filter(),
                           [this](ContentFilter v) { set_favorite_filter_from_menu(v); });
        break;
    // Files have a single option, always checked.
    case ViewKind::Attachment:
        add_filter_options(menu, {{QStringLiteral("Все файлы"), ContentFilter::All}},
                           ContentFilter::All, content);
        break;
    // The whole-history tab offers content types plus a submenu of text categories; a category
    // chosen there resets the content type to All.
    case ViewKind::All: {
        add_filter_options(menu,
                           {{QStringLiteral("Все записи"), ContentFilter::All},
                            {QStringLiteral("Текст"), ContentFilter::Text},
                            {QStringLiteral("Код"), ContentFilter::Code},
                            {QStringLiteral("Изображения"), ContentFilter::Image},
                            {QStringLiteral("Файлы"), ContentFilter::Attachment},
                            {QStringLiteral("Избранное"), ContentFilter::Favorite}},
                           m_view.content_filter(), content);
        StyledMenu* sub = menu->addMenu(QStringLiteral("Категории текста"));
        add_options(sub, combo_options(m_row.category_filter), m_view.category(), category);
        break;
    }
    }
    // The reset action closes the menu on every tab.
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Сбросить поиск и фильтр")), &QAction::triggered, this,
            &SearchFilters::reset_search_filter);
    return menu;
}

void SearchFilters::show_filter_menu() {
    StyledMenu* menu = build_filter_menu();
    filter_menu = menu;
    QPushButton* button = m_row.filter_button;
    // Placed 4 px under the button's bottom-left corner: a button 30 px high gives (0, 34) in its
    // own coordinates.
    menu->popup(button->mapToGlobal(QPoint(0, button->height() + 4)));
}

// A content type and a category exclude each other, so the category is cleared in the combo, under
// a blocker to avoid a second refresh, and in the view. Code and Text move to the text tab,
// Screenshot and RegularImage to the pictures tab; other values keep the tab.
void SearchFilters::set_content_type_filter(ContentFilter value) {
    m_list.cancel_page_transition();
    {
        const QSignalBlocker block(m_row.category_filter);
        m_row.category_filter->setCurrentIndex(0);
    }
    m_view.set_category(QString());
    m_view.set_content_filter(value);
    // Text and picture filters live on their own tabs.
    if (value == ContentFilter::Code || value == ContentFilter::Text)
        m_view.set_kind(ViewKind::Text);
    else if (value == ContentFilter::Screenshot || value == ContentFilter::RegularImage)
        m_view.set_kind(ViewKind::Image);
    m_view.reset_page();
    set_filter_active(value != ContentFilter::All);
    emit refresh_requested();
}

void SearchFilters::set_category_filter_from_menu(const QString& value) {
    // A value the combo does not hold changes nothing.
    const int index = m_row.category_filter->findData(value);
    if (index < 0)
        return;
    m_list.cancel_page_transition();
    m_view.set_content_filter(ContentFilter::All);
    {
        const QSignalBlocker block(m_row.category_filter);
        m_row.category_filter->setCurrentIndex(index);
    }
    m_view.set_category(value);
    m_view.reset_page();
    // The empty value, the first option, counts as no filter.
    set_filter_active(!value.isEmpty());
    emit refresh_requested();
}

void SearchFilters::set_favorite_filter_from_menu(ContentFilter value) {
    // A value the combo does not hold changes nothing.
    const int index = m_row.favorite_filter->findData(content_filter_name(value));
    if (index < 0)
        return;
    m_list.cancel_page_transition();
    {
        const QSignalBlocker block(m_row.favorite_filter);
        m_row.favorite_filter->setCurrentIndex(index);
    }
    m_view.set_favorite_filter(value);
    m_view.reset_page();
    set_filter_active(value != ContentFilter::All);
    emit refresh_requested();
}

void SearchFilters::reset_search_filter() {
    // The search field and category combo are changed with signals on, so their own handlers may
    // run too; the favourites filter is left as it is.
    m_list.cancel_page_transition();
    m_row.search_input->clear();
    m_view.set_content_filter(ContentFilter::All);
    m_row.category_filter->setCurrentIndex(0);
    m_view.set_category(QString());
    m_view.reset_page();
    set_filter_active(false);
    emit refresh_requested();
}

// Runs for user picks and unblocked index changes; the category comes from the selected item's
// data.
void SearchFilters::on_category_filter_changed() {
    m_list.cancel_page_transition();
    m_view.set_category(m_row.category_filter->currentData().toString());
    m_view.reset_page();
    emit refresh_requested();
}

void SearchFilters::on_favorite_filter_changed() {
    m_list.cancel_page_transition();
    // The combo's string data is parsed back; a string that does not parse gives All.
    m_view.set_favorite_filter(parse_content_filter(m_row.favorite_filter->currentData().toString())
                                   .value_or(ContentFilter::All));
    m_view.reset_page();
    emit refresh_requested();
}

} // namespace quillora
