#include "ui/search_filters.h"

#include "history/history_view.h"
#include "ui/components/styled_widgets.h"
#include "ui/item_list.h"
#include "ui/main_window.h"

#include <QActionGroup>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>

namespace quillora {

namespace {

using Options = QList<QPair<QString, QString>>; // label, value

const Options& category_options() {
    static const Options options{
        {QStringLiteral("Все"), QString()},          {QStringLiteral("Телефоны"), QStringLiteral("phone")},
        {QStringLiteral("Email"), QStringLiteral("email")}, {QStringLiteral("Ссылки"), QStringLiteral("link")},
        {QStringLiteral("Код"), QStringLiteral("code")},   {QStringLiteral("Длинный"), QStringLiteral("long_text")},
        {QStringLiteral("Имена"), QStringLiteral("name")}, {QStringLiteral("Адреса"), QStringLiteral("address_details")},
    };
    return options;
}

const Options& favorite_options() {
    static const Options options{
        {QStringLiteral("Все"), QStringLiteral("all")},       {QStringLiteral("Текст"), QStringLiteral("text")},
        {QStringLiteral("Код"), QStringLiteral("code")},      {QStringLiteral("Картинки"), QStringLiteral("image")},
        {QStringLiteral("Файлы"), QStringLiteral("attachment")},
    };
    return options;
}

Options combo_options(const QComboBox* combo) {
    Options out;
    for (int i = 0; i < combo->count(); ++i)
        out.append({combo->itemText(i), combo->itemData(i).toString()});
    return out;
}

void add_options(QMenu* menu, const Options& options, const QString& current,
                 const std::function<void(const QString&)>& handler) {
    for (const auto& [label, value] : options) {
        QAction* action = menu->addAction(label);
        action->setCheckable(true);
        action->setChecked(value == current);
        QObject::connect(action, &QAction::triggered, menu, [handler, value = value] { handler(value); });
    }
}

} // namespace

SearchFilters::SearchFilters(MainWindow& window, ItemList& list_) : QObject(&window), w(window), list(list_) {}

void SearchFilters::populate_combos() {
    const QSignalBlocker block_category(w.category_filter);
    const QSignalBlocker block_favorite(w.favorite_filter);
    w.category_filter->clear();
    for (const auto& [label, value] : category_options())
        w.category_filter->addItem(label, value);
    w.favorite_filter->clear();
    for (const auto& [label, value] : favorite_options())
        w.favorite_filter->addItem(label, value);
    w.favorite_filter->setCurrentIndex(std::max(0, w.favorite_filter->findData(w.favorite_view_filter)));
}

void SearchFilters::set_filter_active(bool active) {
    w.filter_button->setProperty("activeFilter", active);
    w.filter_button->style()->unpolish(w.filter_button);
    w.filter_button->style()->polish(w.filter_button);
    w.filter_button->update();
}

StyledMenu* SearchFilters::build_filter_menu() {
    auto* menu = new StyledMenu(&w);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString kind = w.current_kind;
    const auto content = [this](const QString& v) { set_content_type_filter(v); };
    const auto category = [this](const QString& v) { set_category_filter_from_menu(v); };
    if (kind == QLatin1String("image")) {
        add_options(menu,
                    {{QStringLiteral("Все изображения"), QStringLiteral("all")},
                     {QStringLiteral("Скриншоты"), QStringLiteral("screenshot")},
                     {QStringLiteral("Остальные"), QStringLiteral("regular_image")}},
                    w.content_type_filter, content);
    } else if (kind == QLatin1String("text")) {
        add_options(menu, combo_options(w.category_filter), w.category_value(), category);
    } else if (kind == QLatin1String("favorite")) {
        add_options(menu, combo_options(w.favorite_filter), w.favorite_view_filter,
                    [this](const QString& v) { set_favorite_filter_from_menu(v); });
    } else if (kind == QLatin1String("attachment")) {
        add_options(menu, {{QStringLiteral("Все файлы"), QStringLiteral("all")}}, QStringLiteral("all"), content);
    } else {
        add_options(menu,
                    {{QStringLiteral("Все записи"), QStringLiteral("all")},
                     {QStringLiteral("Текст"), QStringLiteral("text")},
                     {QStringLiteral("Код"), QStringLiteral("code")},
                     {QStringLiteral("Изображения"), QStringLiteral("image")},
                     {QStringLiteral("Файлы"), QStringLiteral("attachment")},
                     {QStringLiteral("Избранное"), QStringLiteral("favorite")}},
                    w.content_type_filter, content);
        StyledMenu* sub = menu->addMenu(QStringLiteral("Категории текста"));
        add_options(sub, combo_options(w.category_filter), w.category_value(), category);
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Сбросить поиск и фильтр")), &QAction::triggered, this,
            &SearchFilters::reset_search_filter);
    return menu;
}

void SearchFilters::show_filter_menu() {
    StyledMenu* menu = build_filter_menu();
    filter_menu = menu;
    menu->popup(w.filter_button->mapToGlobal(QPoint(0, w.filter_button->height() + 4)));
}

void SearchFilters::set_content_type_filter(const QString& value) {
    if (!is_content_type_filter(value))
        return;
    list.cancel_page_transition();
    {
        const QSignalBlocker block(w.category_filter);
        w.category_filter->setCurrentIndex(0);
    }
    w.content_type_filter = value;
    const auto move_to = [this](const QString& kind, QPushButton* tab) {
        w.current_kind = kind;
        const QSignalBlocker block(tab);
        tab->setChecked(true);
        update_search_visibility();
    };
    if (value == QLatin1String("code") || value == QLatin1String("text"))
        move_to(QStringLiteral("text"), w.text_tab);
    else if (value == QLatin1String("screenshot") || value == QLatin1String("regular_image"))
        move_to(QStringLiteral("image"), w.image_tab);
    list.page_indices[w.current_kind] = 0;
    set_filter_active(value != QLatin1String("all"));
    w.refresh();
}

void SearchFilters::set_category_filter_from_menu(const QString& value) {
    const int index = w.category_filter->findData(value);
    if (index < 0)
        return;
    list.cancel_page_transition();
    w.content_type_filter = QStringLiteral("all");
    {
        const QSignalBlocker block(w.category_filter);
        w.category_filter->setCurrentIndex(index);
    }
    list.page_indices[w.current_kind] = 0;
    set_filter_active(!value.isEmpty());
    w.refresh();
}

void SearchFilters::set_favorite_filter_from_menu(const QString& value) {
    const int index = w.favorite_filter->findData(value);
    if (index < 0)
        return;
    list.cancel_page_transition();
    {
        const QSignalBlocker block(w.favorite_filter);
        w.favorite_filter->setCurrentIndex(index);
    }
    w.favorite_view_filter = value;
    list.page_indices[w.current_kind] = 0;
    set_filter_active(value != QLatin1String("all"));
    w.refresh();
}

void SearchFilters::reset_search_filter() {
    list.cancel_page_transition();
    w.search_input->clear();
    w.content_type_filter = QStringLiteral("all");
    w.category_filter->setCurrentIndex(0);
    list.page_indices[w.current_kind] = 0;
    set_filter_active(false);
    w.refresh();
}

void SearchFilters::on_category_filter_changed() {
    list.cancel_page_transition();
    list.page_indices[w.current_kind] = 0;
    w.refresh();
}

void SearchFilters::on_favorite_filter_changed() {
    list.cancel_page_transition();
    const QString value = w.favorite_filter->currentData().toString();
    w.favorite_view_filter = value.isEmpty() ? QStringLiteral("all") : value;
    list.page_indices[w.current_kind] = 0;
    w.refresh();
}

void SearchFilters::update_search_visibility() {
    const bool files = w.current_kind == QLatin1String("attachment");
    w.search_row->show();
    w.filter_button->show();
    w.category_filter->hide();
    w.favorite_filter->hide();
    w.file_transfer_row->setVisible(files && w.transfer_card_visible());
    w.upload_file_button->setVisible(files && w.cloud_connected());
}

} // namespace quillora
