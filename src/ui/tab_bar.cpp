/*
 * Builds five checkable tabs from a static table, one per ViewKind, in an exclusive button group,
 * and records each one in m_tabs with its label and kind. Clicking a tab emits kind_clicked.
 * Toggling a tab redraws its icon in the theme colour that matches its checked state. update_tabs,
 * show_kind and the animation calls all walk m_tabs and pick out tabs by view kind.
 */
#include "ui/tab_bar.h"

#include "components/icon_painter.h"
#include "components/progress_widgets.h"
#include "components/theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>

namespace quillora {

TabBar::TabBar(const Settings& settings, QWidget* parent) : QFrame(parent), m_settings(settings) {
    setObjectName(QStringLiteral("toolbar"));
    setFixedHeight(48);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(2);
    // name becomes the object name, label becomes the text and tooltip, and icon becomes the
    // iconKind property that update_icon reads.
    struct TabInfo {
        const char* name;
        const char* label;
        const char* icon;
        ViewKind kind;
    };
    static const TabInfo infos[] = {
        {"allTab", "Все", "grid", ViewKind::All},
        {"textTab", "Текст", "text", ViewKind::Text},
        {"imageTab", "Изображения", "image", ViewKind::Image},
        {"fileTab", "Файлы", "file", ViewKind::Attachment},
        {"favoriteTab", "Избранное", "star", ViewKind::Favorite},
    };
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (const TabInfo& info : infos) {
        // The labels are UTF-8 literals, which is why they go through fromUtf8.
        const QString label = QString::fromUtf8(info.label);
        // Tabs can run the copy animation that marks a rapid copy set spanning sections.
        auto* tab = new AnimatedCopyButton(label, this);
        tab->setObjectName(QLatin1String(info.name));
        tab->setCheckable(true);
        tab->setProperty("tab", true);
        tab->setProperty("iconKind", QLatin1String(info.icon));
        tab->setIconSize(QSize(18, 18));
        tab->setCursor(Qt::PointingHandCursor);
        tab->setToolTip(label);
        // toggled fires both for the newly checked tab and for the one the exclusive group
        // unchecks, so both icons change colour.
        connect(tab, &QPushButton::toggled, this, [this, tab] { update_icon(tab); });
        // Draws the initial unchecked icon, because toggled has not fired yet.
        update_icon(tab);
        group->addButton(tab);
        layout->addWidget(tab);
        connect(tab, &QPushButton::clicked, this,
                [this, kind = info.kind] { emit kind_clicked(kind); });
        m_tabs.append({tab, label, info.kind});
    }
    // The first entry is All. setChecked emits toggled, which redraws its icon, but not clicked,
    // so no kind_clicked is emitted at startup.
    m_tabs.first().button->setChecked(true);
}

void TabBar::update_icon(QPushButton* tab) {
    const QString kind = tab->property("iconKind").toString();
    // Guards against buttons without an iconKind property; every tab built here sets one.
    if (kind.isEmpty())
        return;
    tab->setIcon(make_ui_icon(kind, 18, tab_icon_color(m_settings.theme, tab->isChecked()), true));
}

void TabBar::update_icons() {
    for (const Tab& tab : m_tabs)
        update_icon(tab.button);
}

void TabBar::update_tabs(const HistoryCounts& counts, bool expanded) {
    for (const Tab& tab : m_tabs) {
        // In the compact layout the tabs show icons only; the tooltips still carry the counts.
        tab.button->setText(expanded ? tab.label : QString());
        switch (tab.view_kind) {
        case ViewKind::All:
            tab.button->setToolTip(all_tab_tooltip(counts));
            break;
        case ViewKind::Text:
            tab.button->setToolTip(text_tab_tooltip(counts));
            break;
        case ViewKind::Image:
            tab.button->setToolTip(image_tab_tooltip(counts));
            break;
        case ViewKind::Attachment:
            tab.button->setToolTip(file_tab_tooltip(counts));
            break;
        // The Favourite tab keeps the plain label tooltip set in the constructor.
        case ViewKind::Favorite:
            break;
        }
    }
}

void TabBar::show_kind(ViewKind kind) {
    for (const Tab& tab : m_tabs)
        if (tab.view_kind == kind && !tab.button->isChecked())
            tab.button->setChecked(true);
}

void TabBar::start_kind_animation(ViewKind kind, double start, double seconds) {
    for (const Tab& tab : m_tabs)
        if (auto* button = qobject_cast<AnimatedCopyButton*>(tab.button);
            button && tab.view_kind == kind)
            button->start_copy_animation(true, start, seconds);
}

void TabBar::stop_animations() {
    for (const Tab& tab : m_tabs)
        if (auto* button = qobject_cast<AnimatedCopyButton*>(tab.button))
            button->stop_copy_animation();
}

} // namespace quillora
