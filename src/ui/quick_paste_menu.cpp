/*
 * Builds the quick-paste menu anew at each opening: a disabled title row, three submenus filled
 * from the history store with the newest texts, pictures and favourites, and a row with a search
 * field and a keyboard layout button. Typing fills a separate frameless results popup placed
 * beside the menu; an event filter on the menu passes clicks on that popup through, since an open
 * menu otherwise takes every mouse press. Every entry action and search result only emits
 * paste_requested with its entry. Before a new menu is built, the previous menu and popup are
 * disconnected, hidden and deleted through the event loop, so the QPointer members point at the
 * latest set or are null.
 */
#include "ui/quick_paste_menu.h"

#include "components/icon_painter.h"
#include "desktop/keyboard_layout.h"
#include "desktop/quick_paste_items.h"
#include "history/display_format.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyleOption>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace quillora {

namespace {

const QString SEPARATOR = QStringLiteral(" · ");
// Used both as the small icon size the image menus report and as the square the previews are
// decoded into, so thumbnails are drawn at the size they were made.
constexpr int QUICK_THUMBNAIL_SIZE = 48; // logical pixels

// A translucent top-level frame does not get its style-sheet background
// painted by Qt; the results window paints it itself (rounded panel).
class ResultsPopup : public QFrame {
public:
    using QFrame::QFrame;

protected:
    // The widget primitive is drawn first so the style sheet's background and rounded border lie
    // under the frame and the result rows; the QFrame paint then goes on top.
    void paintEvent(QPaintEvent* event) override {
        QStyleOption option;
        option.initFrom(this);
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
        QFrame::paintEvent(event);
    }
};

// Menus and buttons read "&" as a shortcut mark; entry labels show it as is.
QString literal_label(QString text) {
    // Every ampersand is doubled: "A & B" becomes "A && B", which an action or button shows as a
    // single "&" instead of underlining the next letter.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Gives "<card time> · <preview>", with `limit` handed to quick_text_preview; submenus pass 55,
// search results 70.
QString timed_text_label(const ClipItem& item, int limit) {
    return format_card_time(item.created) + SEPARATOR + quick_text_preview(item, limit);
}

// numbered(3, "x") gives "3. x"; callers count from 1 in the order the entries are listed.
QString numbered(int n, const QString& label) {
    return QString::number(n) + QStringLiteral(". ") + label;
}

// A disabled action shows text that cannot be chosen; used for the menu title and for empty
// submenus.
void add_placeholder(StyledMenu* menu, const QString& text) {
    menu->addAction(text)->setEnabled(false);
}

// Cuts every connection from `object` and its descendants to `receiver`.
void disconnect_tree(QObject* object, QObject* receiver) {
    // findChildren searches recursively, so actions, the search field, the language button and
    // result buttons are cut as well as the object itself; a null signal and method remove every
    // connection from that sender to `receiver`.
    QObject::disconnect(object, nullptr, receiver, nullptr);
    for (QObject* child : object->findChildren<QObject*>())
        QObject::disconnect(child, nullptr, receiver, nullptr);
}

QScreen* screen_at_or_primary(QPoint point) {
    // screenAt gives null for a point on no screen; the primary screen is used then. That can be
    // null too when no screen exists, which the callers check.
    QScreen* screen = QGuiApplication::screenAt(point);
    return screen ? screen : QGuiApplication::primaryScreen();
}

// Menus draw action icons at the small icon size; picture rows show their
// thumbnails at the size they were made for.
class ThumbnailMenuStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        // Only the small icon metric is changed, which menus use for action icons; every other
        // metric comes from the base style.
        if (metric == PM_SmallIconSize)
            return QUICK_THUMBNAIL_SIZE;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

QStyle* thumbnail_menu_style() {
    // One style object serves every image submenu built over the run. A widget does not take
    // ownership of a style set on it, and the menus are deleted at each opening, so the style is
    // parented to the application; the QPointer turns null if it is destroyed, and a new one is
    // then made.
    static QPointer<QStyle> style;
    if (!style) {
        style = new ThumbnailMenuStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

QuickPasteMenu::QuickPasteMenu(const HistoryStore& store, QObject* parent)
    : QObject(parent), m_store(store) {}

QuickPasteMenu::~QuickPasteMenu() {
    // The menu and popup have no parent to take them along; they go through
    // the event loop in case we are destroyed from inside one of their signals.
    discard_previous();
}

// Connections are cut and the filter removed before hiding, so the hide cannot reach
// hide_quick_search_popup or any other slot of this object while the old objects are being
// dropped.
void QuickPasteMenu::discard_previous() {
    if (quick_menu) {
        disconnect_tree(quick_menu, this);
        quick_menu->removeEventFilter(this);
        quick_menu->hide();
        quick_menu->deleteLater();
    }
    if (quick_search_popup) {
        disconnect_tree(quick_search_popup, this);
        quick_search_popup->hide();
        quick_search_popup->deleteLater();
    }
    // The pointers are cleared by hand because deleteLater leaves the objects alive until the
    // event loop runs, and until then they would still look valid. The layout, field and button
    // belong to the menu or popup and go with them.
    quick_menu.clear();
    quick_search_popup.clear();
    quick_search_popup_layout.clear();
    quick_search_field.clear();
    quick_language_button.clear();
}

void QuickPasteMenu::show_quick_paste_menu() {
    // Building sets quick_menu, so the popup call below always has a menu.
    build_quick_paste_menu();
    // Room to the right and below stays free for the submenus and the search popup.
    quick_menu->popup(safe_menu_position(quick_menu, QCursor::pos(), 390, 90));
}

void QuickPasteMenu::build_quick_paste_menu() {
    discard_previous();

    // Created without a parent; its lifetime is managed by discard_previous, which runs at the
    // next build and in the destructor.
    auto* menu = new StyledMenu();
    menu->setObjectName(QStringLiteral("quickPasteMenu"));
    quick_menu = menu;

    // A top-level tool window rather than a child of the menu, so it can lie outside the menu's
    // rectangle; not accepting focus keeps the keyboard in the search field.
    auto* popup =
        new ResultsPopup(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint |
                                      Qt::WindowDoesNotAcceptFocus);
    popup->setObjectName(QStringLiteral("quickSearchPopup"));
    // Typing stays in the menu's search field while the results show.
    popup->setAttribute(Qt::WA_ShowWithoutActivating);
    // Needed for the rounded panel ResultsPopup paints: the corners outside it stay see-through.
    popup->setAttribute(Qt::WA_TranslucentBackground);
    auto* popup_layout = new QVBoxLayout(popup);
    popup_layout->setContentsMargins(6, 6, 6, 6);
    popup_layout->setSpacing(3);
    quick_search_popup = popup;
    quick_search_popup_layout = popup_layout;

    add_placeholder(menu, QStringLiteral("Вставить Quillora"));
    menu->addSeparator();
    // The submenus are filled once, from the store's items at build time; they do not follow
    // changes while the menu is open.
    fill_quick_text_menu(menu->addMenu(QStringLiteral("Текст")));
    fill_quick_image_menu(menu->addMenu(QStringLiteral("Изображения")));
    fill_quick_favorite_menu(menu->addMenu(QStringLiteral("Избранное")));
    menu->addSeparator();

    // The QWidgetAction places the field and the fixed-width language button inside the menu as
    // one row; the field takes all spare width.
    auto* row = new QWidget(menu);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(5);
    auto* field = new QLineEdit(row);
    field->setPlaceholderText(QStringLiteral("Поиск"));
    field->setMinimumWidth(220);
    row_layout->addWidget(field, 1);
    auto* button = new QPushButton(current_keyboard_language_label(), row);
    button->setObjectName(QStringLiteral("quickLanguageButton"));
    button->setFixedWidth(42);
    row_layout->addWidget(button);
    auto* row_action = new QWidgetAction(menu);
    row_action->setDefaultWidget(row);
    menu->addAction(row_action);
    quick_search_field = field;
    quick_language_button = button;

    // Results are rebuilt on any text change, and user edits also ask for the popup;
    // show_quick_search_popup does nothing while the field is blank or the menu is closed.
    connect(button, &QPushButton::clicked, this, &QuickPasteMenu::toggle_keyboard_language);
    connect(field, &QLineEdit::textChanged, this, &QuickPasteMenu::update_quick_search_results);
    connect(field, &QLineEdit::textEdited, this, &QuickPasteMenu::show_quick_search_popup);
    // The popup is its own window and would otherwise stay on screen after the menu closes.
    connect(menu, &QMenu::aboutToHide, this, &QuickPasteMenu::hide_quick_search_popup);
    // This object's eventFilter only acts on mouse events while the results popup is visible.
    menu->installEventFilter(this);

    // Once the menu is up, typing goes into the search.
    QTimer::singleShot(0, field, [field] { field->setFocus(Qt::PopupFocusReason); });
}

// The label is escaped so "&" shows as typed; triggering the action emits paste_requested with the
// captured entry. The connection goes with the action, and discard_previous cuts it earlier.
QAction* QuickPasteMenu::add_entry_action(StyledMenu* menu, const ClipItemPtr& entry,
                                          const QString& label) {
    QAction* action = menu->addAction(literal_label(label));
    connect(action, &QAction::triggered, this, [this, entry] { emit paste_requested(entry); });
    return action;
}

void QuickPasteMenu::fill_quick_text_menu(StyledMenu* menu) {
    // At most 10 text entries, as quick_recent_items picks them; the boolean argument is true only
    // for the favourites submenu.
    const auto entries = quick_recent_items(m_store.items(), ItemKind::Text, false, 10);
    if (entries.empty()) {
        add_placeholder(menu, QStringLiteral("История текста пуста"));
        return;
    }
    int n = 0;
    for (const ClipItemPtr& entry : entries)
        add_entry_action(menu, entry, numbered(++n, timed_text_label(*entry, 55)));
}

void QuickPasteMenu::fill_quick_image_menu(StyledMenu* menu) {
    // At most 4 pictures, since each row carries a 48 px thumbnail.
    const auto entries = quick_recent_items(m_store.items(), ItemKind::Image, false, 4);
    if (entries.empty()) {
        add_placeholder(menu, QStringLiteral("История изображений пуста"));
        return;
    }
    // The style is set only when there are pictures, so an empty image submenu keeps the default
    // icon size.
    menu->setStyle(thumbnail_menu_style());
    int n = 0;
    for (const ClipItemPtr& entry : entries) {
        QAction* action = add_entry_action(menu, entry, numbered(++n, quick_image_preview(*entry)));
        // A null icon, for a file that cannot be read, leaves the row with its label alone.
        action->setIcon(quick_image_icon(*entry));
    }
}

void QuickPasteMenu::fill_quick_favorite_menu(StyledMenu* menu) {
    // No kind is given, so texts and pictures are mixed, up to 10; each row gets the label form of
    // its kind, under one shared numbering.
    const auto entries = quick_recent_items(m_store.items(), {}, true, 10);
    if (entries.empty()) {
        add_placeholder(menu, QStringLiteral("Избранное пусто"));
        return;
    }
    int n = 0;
    for (const ClipItemPtr& entry : entries) {
        if (entry->is_image()) {
            QAction* action =
                add_entry_action(menu, entry, numbered(++n, quick_image_preview(*entry)));
            action->setIcon(quick_image_icon(*entry));
        } else {
            add_entry_action(menu, entry, numbered(++n, timed_text_label(*entry, 55)));
        }
    }
}

// The item's content is taken as a file path; an empty path or one that is not an existing regular
// file gives an empty icon without any decoding.
QIcon QuickPasteMenu::quick_image_icon(const ClipItem& item) {
    const QFileInfo info(item.content);
    if (item.content.isEmpty() || !info.isFile())
        return {};
    // Size and time in the key: a replaced file is decoded again.
    const qint64 modified_ns = info.lastModified().toMSecsSinceEpoch() * 1000000;
    const ImagePreview preview = cached_image_preview(item.content, info.size(), modified_ns,
                                                      QUICK_THUMBNAIL_SIZE, QUICK_THUMBNAIL_SIZE);
    return preview.pixmap.isNull() ? QIcon() : QIcon(preview.pixmap);
}

void QuickPasteMenu::clear_quick_search_popup() {
    if (!quick_search_popup_layout)
        return;
    // takeAt(0) until it returns null empties the layout from the front; each layout item is
    // deleted at once, its widget hidden now and deleted later.
    while (QLayoutItem* item = quick_search_popup_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // A result may be clearing the popup from its own click.
            widget->deleteLater();
        }
        delete item;
    }
}

void QuickPasteMenu::update_quick_search_results(const QString& query) {
    if (!quick_search_popup || !quick_search_popup_layout)
        return;
    clear_quick_search_popup();
    // A query of only spaces counts as empty: the popup stays empty and hidden.
    if (query.trimmed().isEmpty()) {
        quick_search_popup->hide();
        return;
    }
    const auto add_row = [this](QWidget* row) {
        quick_search_popup_layout->addWidget(row);
        // Shown now rather than later by the layout, so that the popup fits it.
        row->show();
    };
    // At most 5 matches are shown.
    const auto matches = quick_search_items(m_store.items(), query, 5);
    // With no matches a single label row is shown, so the popup still opens and says so.
    if (matches.empty()) {
        auto* label = new QLabel(QStringLiteral("Ничего не найдено"), quick_search_popup);
        label->setObjectName(QStringLiteral("quickSearchEmpty"));
        add_row(label);
    }
    for (const ClipItemPtr& entry : matches) {
        auto* result =
            new QPushButton(literal_label(timed_text_label(*entry, 70)), quick_search_popup);
        result->setObjectName(QStringLiteral("quickSearchResult"));
        result->setCursor(Qt::PointingHandCursor);
        // The search field keeps the keyboard while the user picks.
        result->setFocusPolicy(Qt::NoFocus);
        connect(result, &QPushButton::clicked, this, [this, entry] {
            // The open menu holds the keyboard: it must go before the paste
            // keystrokes are sent to the application underneath.
            if (quick_menu)
                quick_menu->hide();
            emit paste_requested(entry);
        });
        add_row(result);
    }
    show_quick_search_popup();
}

void QuickPasteMenu::show_quick_search_popup() {
    // The popup only appears while the menu is open and the field holds more than whitespace, so a
    // late edit or a cleared field leaves it hidden.
    if (!quick_search_popup || !quick_menu || !quick_menu->isVisible() || !quick_search_field ||
        quick_search_field->text().trimmed().isEmpty())
        return;
    // The size is adjusted before moving, so the placement uses the size that fits the rows just
    // added.
    quick_search_popup->adjustSize();
    quick_search_popup->move(safe_submenu_position(quick_menu, quick_search_popup));
    quick_search_popup->show();
    quick_search_field->setFocus(Qt::PopupFocusReason);
}

bool QuickPasteMenu::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Only presses, releases and double-clicks on the menu are handled, and only while the results
    // show; everything else takes the default path.
    if (watched != quick_menu || !quick_search_popup || !quick_search_popup->isVisible() ||
        (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
         type != QEvent::MouseButtonDblClick))
        return QObject::eventFilter(watched, event);
    // An open menu receives every mouse event and closes at a press outside
    // itself, which would take the results away before they could be clicked.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint global = mouse->globalPosition().toPoint();
    // A click outside the popup is left to the menu, which then closes as usual.
    if (!quick_search_popup->frameGeometry().contains(global))
        return QObject::eventFilter(watched, event);
    // Inside the popup each mouse event is swallowed so the menu neither closes nor acts; only a
    // left-button release clicks the result button under the cursor. Releases over the "nothing
    // found" label or the gaps find no button and do nothing.
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
        QWidget* target = quick_search_popup->childAt(quick_search_popup->mapFromGlobal(global));
        if (auto* result = qobject_cast<QPushButton*>(target))
            result->click();
    }
    return true;
}

void QuickPasteMenu::hide_quick_search_popup() {
    if (quick_search_popup)
        quick_search_popup->hide();
}

void QuickPasteMenu::toggle_keyboard_language() {
    // A refused switch leaves the layout, and so the label, as they were.
    toggle_keyboard_layout();
    // The label is read back from the system after the switch, so it shows the layout actually in
    // use.
    if (quick_language_button)
        quick_language_button->setText(current_keyboard_language_label());
    // Focus goes back to the field, so typing continues in the search after the button click.
    if (quick_search_field)
        quick_search_field->setFocus(Qt::OtherFocusReason);
}

QPoint QuickPasteMenu::safe_menu_position(QMenu* menu, QPoint preferred, int reserve_right,
                                          int reserve_bottom) {
    const QScreen* screen = screen_at_or_primary(preferred);
    // Without a screen or a menu the preferred point is used as it is; otherwise the available
    // area (the screen without its panels) and the menu's size hint go to the pure placement.
    if (!screen || !menu)
        return preferred;
    return quillora::safe_menu_position(screen->availableGeometry(), preferred, menu->sizeHint(),
                                        reserve_right, reserve_bottom);
}

QPoint QuickPasteMenu::safe_submenu_position(QWidget* parent_menu, QWidget* popup) {
    // parent_menu is used before any check, so it must not be null.
    const QRect parent = parent_menu->geometry();
    const QScreen* screen = screen_at_or_primary(parent.topLeft());
    if (!screen || !popup)
        return parent.topLeft() + QPoint(parent.width() + 8, 0);
    return quillora::safe_submenu_position(screen->availableGeometry(), parent, popup->sizeHint());
}

} // namespace quillora
