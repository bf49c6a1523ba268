/*
 * Builds one history card as a fixed-height frame. The constructor creates the shared labels and
 * buttons, fills them for the item's kind through build_text, build_image or build_attachment,
 * then lays them out as a list row or a grid tile. Text and image cards get a centred preview
 * button. It fades in after the pointer rests on the card for a second, but only when
 * preview_is_needed says the content does not fit; images always qualify. Attachment cards carry a
 * transfer overlay fed by set_transfer_progress. Presses on the card or its non-button children
 * become selection_requested, and every other action leaves as a signal carrying the item.
 */
#include "ui/clip_card.h"

#include "components/icon_painter.h"
#include "components/preview_popups.h"
#include "components/progress_widgets.h"
#include "components/styled_widgets.h"
#include "history/display_format.h"

#include <QAbstractTextDocumentLayout>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

namespace quillora {

namespace {

// Side of the square hover preview button; resizeEvent uses the same value to keep it centred.
constexpr int HOVER_BUTTON = 38;

// Takes the text after the last forward or back slash, so both path styles work; with no slash
// both searches give -1 and mid(0) returns the whole string. Example: "dir\a.txt" cuts at 3 and
// yields "a.txt".
QString file_name_part(const QString& path) {
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// Extension with its leading dot, read from the name part only. QFileInfo::suffix takes the text
// after the last dot, so "archive.tar.gz" gives ".gz". A name without a dot gives an empty string,
// not a lone dot.
QString dotted_suffix(const QString& name) {
    const QString suffix = QFileInfo(file_name_part(name)).suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

// Drops ordinary and no-break spaces so a size such as "12 KB" packs into "12KB" on the narrow
// meta line.
QString without_spaces(QString text) {
    text.remove(QLatin1Char(' '));
    text.remove(QChar(0x00A0));
    return text;
}

// Style-sheet selectors on dynamic properties are only re-evaluated after the style is unpolished
// and polished again; update then repaints with the new rules.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

// Code text cards are tallest. Image height depends on compact only in the grid. Plain text and
// attachments share the default height. The constructor fixes the card to this value.
int ClipCard::card_height(const ClipItem& item, ViewMode view_mode, bool compact) {
    const bool list = view_mode == ViewMode::List;
    if (item.is_text() && item.category == QLatin1String("code"))
        return list ? 106 : 170;
    if (item.is_image())
        return list ? 82 : (compact ? 140 : 160);
    return list ? 90 : 132;
}

// Prefers the name the file was added under, then the last path part of content. If that part is
// empty because content ends with a slash, the raw content is used. A generic placeholder is used
// only when content is empty too.
QString ClipCard::attachment_display_name(const ClipItem& item) {
    if (!item.original_name.isEmpty())
        return item.original_name;
    const QString name = file_name_part(item.content);
    if (!name.isEmpty())
        return name;
    return item.content.isEmpty() ? QStringLiteral("Файл") : item.content;
}

// The item's own source device wins. Otherwise the COMPUTERNAME environment variable is used, and
// a fixed local label when that is unset or empty.
QString ClipCard::device_name(const ClipItem& item) {
    if (!item.source_device.isEmpty())
        return item.source_device;
    const QString computer = qEnvironmentVariable("COMPUTERNAME");
    return computer.isEmpty() ? QStringLiteral("Этот компьютер") : computer;
}

ClipCard::ClipCard(ClipItemPtr item_, bool selected_, bool compact_, ViewMode view_mode_,
                   Theme theme_, const std::optional<QVariantMap>& transfer_state, QWidget* parent)
    : QFrame(parent), item(std::move(item_)), selected(selected_), compact(compact_),
      view_mode(view_mode_), theme(theme_) {
    const bool list = view_mode == ViewMode::List;
    setObjectName(QStringLiteral("card"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Height is fixed by kind and mode; only the width follows the surrounding list.
    setFixedHeight(card_height(*item, view_mode, compact));
    // These dynamic properties are read by style-sheet selectors; the set_selected call at the end
    // repolishes once so all of them apply.
    setProperty("viewMode", view_mode_name(view_mode));
    setProperty("compactGrid", compact);
    setProperty("codeCard", is_code());
    setProperty("textCard", item->is_text());
    setProperty("selected", selected);

    timestamp = new QLabel(this);
    timestamp->setObjectName(QStringLiteral("timestamp"));
    timestamp->setFixedHeight(12);
    timestamp->setWordWrap(false);
    // An Ignored horizontal policy lets the label shrink below its text width, so a long device
    // name cannot widen the card.
    timestamp->setSizePolicy(QSizePolicy::Ignored, timestamp->sizePolicy().verticalPolicy());
    timestamp->setToolTip(QStringLiteral("Дата и время копирования"));
    timestamp->setAlignment(Qt::AlignLeft | (list ? Qt::AlignTop : Qt::AlignVCenter));
    timestamp->setText(format_card_time(item->created) + QStringLiteral("  ·  ") +
                       device_name(*item));

    title = new QLabel(this);
    title->setObjectName(QStringLiteral("cardTitle"));
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title->setSizePolicy(QSizePolicy::Ignored, title->sizePolicy().verticalPolicy());
    title->setMinimumWidth(0);

    meta = new QLabel(this);
    meta->setObjectName(QStringLiteral("cardMeta"));
    meta->setSizePolicy(QSizePolicy::Ignored, meta->sizePolicy().verticalPolicy());
    meta->setMinimumWidth(0);

    type_icon = new QLabel(this);
    type_icon->setObjectName(QStringLiteral("typeIcon"));
    type_icon->setFixedSize(30, 30);
    type_icon->setAlignment(Qt::AlignCenter);

    // The build step must run before layout: the layout functions hide meta when it is empty, and
    // the grid shows image_preview in place of the title when one was made.
    if (item->is_text())
        build_text();
    else if (item->is_image())
        build_image();
    else
        build_attachment();

    copy_button = new AnimatedCopyButton(QString(), this);
    copy_button->setObjectName(QStringLiteral("cardAction"));
    copy_button->setFixedSize(28, 28);
    copy_button->setIcon(make_ui_icon(QStringLiteral("copy"), 17, QStringLiteral("#6C4CFF")));
    copy_button->setIconSize(QSize(17, 17));
    copy_button->setToolTip(QStringLiteral("Копировать"));
    copy_button->setCursor(Qt::PointingHandCursor);
    // copy_with_feedback switches to a check icon and starts the animation; restore_copy_button
    // puts the copy icon back when the animation ends.
    connect(copy_button, &QPushButton::clicked, this, [this] { copy_with_feedback(copy_button); });
    connect(copy_button, &AnimatedCopyButton::animation_finished, this,
            &ClipCard::restore_copy_button);

    favorite_button = new QPushButton(this);
    favorite_button->setObjectName(QStringLiteral("favoriteButton"));
    favorite_button->setFixedSize(28, 28);
    favorite_button->setIcon(make_favorite_icon(item->is_favorite, theme, 22));
    favorite_button->setIconSize(QSize(22, 22));
    favorite_button->setToolTip(item->is_favorite ? QStringLiteral("Убрать из избранного")
                                                  : QStringLiteral("В избранное"));
    favorite_button->setProperty("favoriteActive", item->is_favorite);
    favorite_button->setCursor(Qt::PointingHandCursor);
    // The card does not flip the flag itself; it asks for the opposite of the current value and
    // leaves the change to the owner.
    connect(favorite_button, &QPushButton::clicked, this,
            [this] { emit favorite_requested(item, !item->is_favorite); });

    // An entry counts as synced once it has a server id.
    const bool synced = !item->server_id.isEmpty();
    network_status = new HoverInfoLabel(
        synced ? QStringLiteral("Запись синхронизирована и доступна на других устройствах")
               : QStringLiteral("Запись доступна только локально на этом устройстве"),
        theme, this);
    network_status->setObjectName(QStringLiteral("networkStatus"));
    network_status->setFixedSize(15, 15);
    network_status->setAlignment(Qt::AlignCenter);
    network_status->setPixmap(make_network_status_icon(synced, theme, 13));

    if (list)
        layout_list();
    else
        layout_grid();

    // Attachments get no hover preview button, so the hover members stay null for them and every
    // hover path checks for that.
    if (item->is_text() || item->is_image())
        make_hover_preview_button();

    // Only attachment cards get the overlay; set_transfer_progress does nothing on the others. A
    // given initial state means a card created during a transfer starts with its progress already
    // drawn.
    if (item->is_attachment()) {
        transfer_overlay = new CardTransferOverlay(this);
        transfer_overlay->theme = theme;
        transfer_overlay->setGeometry(rect());
        if (transfer_state)
            set_transfer_progress(transfer_state);
    }

    // Every widget on the card opens the same context menu, mapped to the pointer's global
    // position.
    const auto open_menu_from = [this](QWidget* widget) {
        widget->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(widget, &QWidget::customContextMenuRequested, this,
                [this, widget](const QPoint& pos) { show_context_menu(widget->mapToGlobal(pos)); });
    };
    open_menu_from(this);
    // This runs after layout and the hover button are built, so it reaches every child made so
    // far. Buttons are kept out of the event filter so their clicks act on the button instead of
    // toggling selection.
    for (QWidget* child : findChildren<QWidget*>()) {
        open_menu_from(child);
        if (!qobject_cast<QPushButton*>(child))
            child->installEventFilter(this);
    }

    set_selected(selected);
}

bool ClipCard::is_code() const {
    return item->is_text() && item->category == QLatin1String("code");
}

// List rows get a fixed title height, while grid tiles only cap it so short text can shrink. Code
// renders as highlighted rich text; other text stays plain with long tokens soft-wrapped.
void ClipCard::build_text() {
    const bool list = view_mode == ViewMode::List;
    const bool code = is_code();
    title->setWordWrap(true);
    if (list)
        title->setFixedHeight(code ? 58 : 42);
    else
        title->setMaximumHeight(code ? 82 : 54);
    if (code) {
        title->setObjectName(QStringLiteral("codePreview"));
        title->setTextFormat(Qt::RichText);
        title->setText(highlighted_code_html(item->content, theme));
    } else {
        title->setProperty("plainTextCard", true);
        title->setTextFormat(Qt::PlainText);
        title->setText(soft_wrap_long_tokens(item->content));
    }
    preview = title;
    type_icon->setPixmap(sharp_icon_pixmap(
        make_content_type_icon(code ? QStringLiteral("code") : QStringLiteral("text"), 30), 30));
    // Characters, not UTF-16 units: an emoji counts once.
    meta->setText(QStringLiteral("%1 симв.").arg(item->content.toUcs4().size()));
}

void ClipCard::build_image() {
    const bool list = view_mode == ViewMode::List;
    meta->setProperty("imageDetails", true);
    // The size and the modification time (milliseconds scaled to nanoseconds) go to
    // cached_image_preview with the box size. A missing or non-regular file passes zero for both.
    const QFileInfo info(item->content);
    const bool readable = info.exists() && info.isFile();
    const qint64 size = readable ? info.size() : 0;
    const qint64 modified_ns = readable ? info.lastModified().toMSecsSinceEpoch() * 1000000 : 0;
    // Thumbnail box: small in list rows, wide in grid tiles, and narrower again in the compact
    // grid.
    const QSize box = list ? QSize(62, 44) : (compact ? QSize(132, 62) : QSize(230, 82));
    const ImagePreview thumb =
        cached_image_preview(item->content, size, modified_ns, box.width(), box.height());
    type_icon->setPixmap(
        sharp_icon_pixmap(make_content_type_icon(QStringLiteral("image"), 30), 30));
    const QString suffix = dotted_suffix(item->content);
    // Uppercased extension for the meta line, with a fixed fallback when the path has none.
    const QString extension = suffix.isEmpty() ? QStringLiteral(".IMG") : suffix.toUpper();
    // In a list row the title shows the original name, or one built from the creation time. A
    // thumbnail replaces the type icon in a larger box; without one the 30 px type icon stays.
    if (list) {
        const QString name =
            item->original_name.isEmpty()
                ? image_display_name(item->created,
                                     suffix.isEmpty() ? QStringLiteral(".png") : suffix)
                : item->original_name;
        title->setTextFormat(Qt::PlainText);
        title->setText(soft_wrap_long_tokens(name));
        title->setWordWrap(true);
        title->setFixedHeight(32);
        if (!thumb.pixmap.isNull()) {
            type_icon->setFixedSize(64, 46);
            type_icon->setPixmap(thumb.pixmap);
        }
    } else {
        // Grid tiles hide the title and give the thumbnail its own label, which layout_grid places
        // where the title would go.
        title->hide();
        image_preview = new QLabel(this);
        image_preview->setObjectName(QStringLiteral("imagePreview"));
        image_preview->setAlignment(Qt::AlignCenter);
        image_preview->setFixedHeight(compact ? 62 : 82);
        image_preview->setMinimumWidth(0);
        image_preview->setSizePolicy(QSizePolicy::Ignored,
                                     image_preview->sizePolicy().verticalPolicy());
        if (!thumb.pixmap.isNull())
            image_preview->setPixmap(thumb.pixmap);
    }
    // Meta is set only when a thumbnail was produced, so an unreadable image leaves it empty and
    // the layout hides it. Otherwise it shows the preview's width and height, the packed file size
    // and the extension, separated by dots.
    if (!thumb.pixmap.isNull())
        meta->setText(QStringLiteral("%1×%2·%3·%4")
                          .arg(thumb.width)
                          .arg(thumb.height)
                          .arg(without_spaces(format_bytes(double(size))), extension));
}

// Shows the display name with the full name as its tooltip. The extension always has a fallback,
// so attachment meta is never empty.
void ClipCard::build_attachment() {
    const bool list = view_mode == ViewMode::List;
    const QString name = attachment_display_name(*item);
    title->setTextFormat(Qt::PlainText);
    title->setText(soft_wrap_long_tokens(name));
    title->setWordWrap(true);
    title->setToolTip(name);
    if (list)
        title->setFixedHeight(42);
    else
        title->setMaximumHeight(44);
    preview = title;
    const QString suffix = dotted_suffix(name);
    const QString extension = suffix.isEmpty() ? QStringLiteral(".FILE") : suffix.toUpper();
    // With a nonzero size_bytes the meta reads as the packed size, a dot and the extension, for
    // example "<size>·.PDF". With zero it shows the extension alone.
    meta->setText(item->size_bytes != 0 ? without_spaces(format_bytes(double(item->size_bytes))) +
                                              QStringLiteral("·") + extension
                                        : extension);
    type_icon->setPixmap(sharp_icon_pixmap(make_file_type_icon(name, 30), 30));
}

// Icon on the left, then a column: the title beside the copy and favourite buttons, a stretch, the
// meta line, and the time with the sync marker at the bottom.
void ClipCard::layout_list() {
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(8, 6, 8, 6);
    root->setSpacing(8);
    root->addWidget(type_icon, 0, Qt::AlignTop);
    auto* info = new QVBoxLayout();
    info->setSpacing(0);
    auto* headline = new QHBoxLayout();
    headline->setContentsMargins(0, 0, 0, 0);
    headline->setSpacing(3);
    headline->addWidget(title, 1);
    headline->addWidget(copy_button, 0, Qt::AlignTop);
    headline->addWidget(favorite_button, 0, Qt::AlignTop);
    info->addLayout(headline);
    info->addStretch(1);
    // A blank meta is hidden so the stretch takes its height. Here whitespace-only text also
    // counts as blank, which layout_grid does not check.
    if (!meta->text().trimmed().isEmpty()) {
        meta->setFixedHeight(12);
        info->addWidget(meta);
    } else {
        meta->hide();
    }
    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(3);
    bottom->addWidget(timestamp, 1);
    bottom->addWidget(network_status, 0, Qt::AlignRight | Qt::AlignBottom);
    info->addLayout(bottom);
    root->addLayout(info, 1);
}

// Vertical tile: icon and buttons on top, then the thumbnail or the title, a stretch, meta, and
// the bottom time row.
void ClipCard::layout_grid() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 6, 7, 6);
    root->setSpacing(2);
    // A Maximum vertical policy stops the title growing past its text, so the stretch below
    // absorbs spare height.
    title->setSizePolicy(title->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
    auto* top = new QHBoxLayout();
    top->addWidget(type_icon);
    top->addStretch(1);
    top->addWidget(copy_button);
    top->addWidget(favorite_button);
    root->addLayout(top);
    if (image_preview)
        root->addWidget(image_preview);
    else
        root->addWidget(title);
    root->addStretch(1);
    if (!meta->text().isEmpty()) {
        meta->setFixedHeight(14);
        root->addWidget(meta);
    } else {
        meta->hide();
    }
    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(3);
    bottom->addWidget(timestamp, 1);
    bottom->addWidget(network_status, 0, Qt::AlignRight | Qt::AlignBottom);
    root->addLayout(bottom);
}

// The button starts hidden at opacity zero. Entering the card starts the one-second single-shot
// timer, whose timeout calls reveal_hover_preview, and the 180 ms animation fades the button in or
// out. The click opens the text or the image popup, chosen by the item's kind when the button is
// made.
void ClipCard::make_hover_preview_button() {
    hover_preview_button = new QPushButton(this);
    hover_preview_button->setObjectName(QStringLiteral("hoverPreviewButton"));
    hover_preview_button->setFixedSize(HOVER_BUTTON, HOVER_BUTTON);
    hover_preview_button->setIcon(
        make_ui_icon(QStringLiteral("preview"), 18, QStringLiteral("#FFFFFF")));
    hover_preview_button->setIconSize(QSize(18, 18));
    hover_preview_button->setCursor(Qt::PointingHandCursor);
    const bool text = item->is_text();
    hover_preview_button->setToolTip(text ? QStringLiteral("Показать весь текст")
                                          : QStringLiteral("Открыть полностью"));
    connect(hover_preview_button, &QPushButton::clicked, this, [this, text] {
        if (text)
            show_text_preview(hover_preview_button);
        else
            show_image_preview(hover_preview_button);
    });
    // Opacity is animated through a graphics effect because a plain child widget has no opacity
    // property of its own.
    hover_preview_effect = new QGraphicsOpacityEffect(hover_preview_button);
    hover_preview_effect->setOpacity(0);
    hover_preview_button->setGraphicsEffect(hover_preview_effect);
    hover_preview_button->hide();
    hover_preview_timer = new QTimer(this);
    hover_preview_timer->setSingleShot(true);
    hover_preview_timer->setInterval(1000);
    connect(hover_preview_timer, &QTimer::timeout, this, &ClipCard::reveal_hover_preview);
    hover_preview_animation = new QPropertyAnimation(hover_preview_effect, "opacity", this);
    hover_preview_animation->setDuration(180);
    hover_preview_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(hover_preview_animation, &QPropertyAnimation::finished, this,
            &ClipCard::finish_hover_preview_animation);
}

// Stores the flag and repolishes at once so the selected style rule applies.
void ClipCard::set_selected(bool selected_) {
    selected = selected_;
    setProperty("selected", selected);
    repolish(this);
}

// A null overlay means the card is not an attachment. An empty state clears the overlay. Missing
// keys fall back to a default action label, zero done and total, not failed, and a start time of
// zero.
void ClipCard::set_transfer_progress(const std::optional<QVariantMap>& state) {
    if (!transfer_overlay)
        return;
    if (!state) {
        transfer_overlay->clear();
        return;
    }
    // The geometry is refreshed here as well as in resizeEvent, so the overlay covers the card's
    // current area even if it was resized since the overlay was last placed.
    transfer_overlay->setGeometry(rect());
    const QVariantMap& s = *state;
    transfer_overlay->set_progress(
        s.value(QStringLiteral("action"), QStringLiteral("Загрузка")).toString(),
        s.value(QStringLiteral("done"), 0).toLongLong(),
        s.value(QStringLiteral("total"), 0).toLongLong(),
        s.value(QStringLiteral("failed"), false).toBool(),
        s.value(QStringLiteral("started_at"), 0.0).toDouble());
}

// Clicks are ignored while the check animation is still playing, so rapid clicks send one copy
// request per animation.
void ClipCard::copy_with_feedback(AnimatedCopyButton* button) {
    if (!button || button->animation_active())
        return;
    button->setIcon(make_action_icon(QStringLiteral("check"), 17, QStringLiteral("#6C4CFF")));
    button->setIconSize(QSize(17, 17));
    button->start_copy_animation();
    emit copy_requested(item);
}

void ClipCard::restore_copy_button() {
    if (!copy_button)
        return;
    copy_button->setIcon(make_ui_icon(QStringLiteral("copy"), 17, QStringLiteral("#6C4CFF")));
    copy_button->setIconSize(QSize(17, 17));
}

// One text popup per card: any open one is closed before the new one is created.
void ClipCard::show_text_preview(QWidget* anchor) {
    if (text_popup)
        text_popup->close();
    auto* popup = new TextPreviewPopup(this, *item, theme, true);
    connect(popup, &PreviewPopupBase::copy_requested, this, [this] { emit copy_requested(item); });
    connect(popup, &PreviewPopupBase::favorite_requested, this,
            [this](bool value) { emit favorite_requested(item, value); });
    text_popup = popup; // QPointer forgets it when it is destroyed
    popup->show_near(anchor);
}

// Same single-popup rule as the text preview, tracked by its own QPointer.
void ClipCard::show_image_preview(QWidget* anchor) {
    if (image_popup)
        image_popup->close();
    auto* popup = new ImagePreviewPopup(this, *item, theme, true);
    connect(popup, &PreviewPopupBase::copy_requested, this, [this] { emit copy_requested(item); });
    connect(popup, &PreviewPopupBase::favorite_requested, this,
            [this](bool value) { emit favorite_requested(item, value); });
    image_popup = popup;
    popup->show_near(anchor);
}

// The menu deletes itself on close, and the context_menu QPointer then reads null. Items depend on
// kind. Text gets the full text view, images the full view, and attachments a reveal entry only
// when the file exists locally. Images and attachments can be downloaded. A favourite cannot be
// deleted: it shows a disabled hint instead, and a text favourite also offers a hotkey.
void ClipCard::show_context_menu(const QPoint& global_position) {
    auto* menu = new StyledMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (item->is_text())
        connect(menu->addAction(QStringLiteral("Показать весь текст")), &QAction::triggered, this,
                [this] { show_text_preview(this); });
    if (item->is_image())
        connect(menu->addAction(QStringLiteral("Открыть полностью")), &QAction::triggered, this,
                [this] { show_image_preview(this); });
    if (item->is_attachment() && QFileInfo(item->content).isFile())
        connect(menu->addAction(QStringLiteral("Показать в проводнике")), &QAction::triggered, this,
                [this] { emit reveal_requested(item); });
    if (item->is_image() || item->is_attachment())
        connect(menu->addAction(QStringLiteral("Скачать")), &QAction::triggered, this,
                [this] { emit download_requested(item); });
    connect(menu->addAction(QStringLiteral("Копировать")), &QAction::triggered, this,
            [this] { emit copy_requested(item); });
    connect(menu->addAction(QStringLiteral("Скопировать несколько")), &QAction::triggered, this,
            [this] { emit multi_select_requested(item); });
    menu->addSeparator();
    if (item->is_favorite) {
        menu->addAction(QStringLiteral("Сначала уберите из избранного"))->setEnabled(false);
        if (item->is_text())
            connect(menu->addAction(QStringLiteral("Назначить горячую клавишу")),
                    &QAction::triggered, this, [this] { emit hotkey_requested(item); });
    } else {
        connect(menu->addAction(QStringLiteral("Удалить запись")), &QAction::triggered, this,
                [this] { emit delete_requested(item); });
    }
    context_menu = menu;
    menu->popup(global_position);
}

// Images always count as needing a preview. Text does when its laid-out height at the title's
// current width exceeds the visible area by more than a pixel. The document uses the title's font,
// zero margin and the same transformed content, so the measurement matches what is drawn. Before
// layout the rect is degenerate, and the answer is no.
bool ClipCard::preview_is_needed() const {
    if (item->is_image())
        return true;
    if (!item->is_text() || !title)
        return false;
    const QRect r = title->contentsRect();
    if (r.width() <= 1 || r.height() <= 1)
        return false;
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(title->font());
    if (is_code())
        document.setHtml(highlighted_code_html(item->content, theme));
    else
        document.setPlainText(soft_wrap_long_tokens(item->content));
    document.setTextWidth(r.width());
    // Example: text measuring 120.3 px rounds up to 121, which is above a 100 px area plus one, so
    // the button is wanted.
    return std::ceil(document.size().height()) > r.height() + 1;
}

// The target is recorded before animating so finish_hover_preview_animation knows whether to hide.
// The fade starts from the current opacity, so reversing mid-fade does not jump.
void ClipCard::fade_hover_preview(bool visible) {
    if (!hover_preview_button)
        return;
    hover_preview_target = visible;
    if (visible) {
        hover_preview_button->show();
        hover_preview_button->raise();
    }
    hover_preview_animation->stop();
    hover_preview_animation->setStartValue(hover_preview_effect->opacity());
    hover_preview_animation->setEndValue(visible ? 1.0 : 0.0);
    hover_preview_animation->start();
}

void ClipCard::reveal_hover_preview() {
    fade_hover_preview(preview_is_needed());
}

// The button is hidden only after a fade-out, so an invisible button cannot take clicks; a
// finished fade-in leaves it shown.
void ClipCard::finish_hover_preview_animation() {
    if (hover_preview_button && !hover_preview_target)
        hover_preview_button->hide();
}

// The need for a preview is checked on entry and again when the timer fires, since the card may
// have resized in between.
void ClipCard::enterEvent(QEnterEvent* event) {
    QFrame::enterEvent(event);
    if (hover_preview_button && preview_is_needed())
        hover_preview_timer->start();
    else if (item->is_text())
        fade_hover_preview(false);
}

// Leaving cancels any pending reveal and fades out a button already shown.
void ClipCard::leaveEvent(QEvent* event) {
    QFrame::leaveEvent(event);
    if (hover_preview_timer)
        hover_preview_timer->stop();
    fade_hover_preview(false);
}

// Keeps the preview button centred, clamped to zero on a card smaller than the button, and the
// overlay covering the whole card.
void ClipCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    if (hover_preview_button)
        hover_preview_button->move(std::max(0, (width() - HOVER_BUTTON) / 2),
                                   std::max(0, (height() - HOVER_BUTTON) / 2));
    if (transfer_overlay)
        transfer_overlay->setGeometry(rect());
}

// A left press asks for the opposite of the current selection and the card stays as it is until
// the owner calls set_selected. Other buttons keep QFrame's handling.
void ClipCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit selection_requested(item, !selected);
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

// Left presses on filtered children act like a press on the card and are consumed, so the child
// never sees them. Presses on the card itself come through mousePressEvent instead.
bool ClipCard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && watched != this) {
        emit selection_requested(item, !selected);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace quillora
