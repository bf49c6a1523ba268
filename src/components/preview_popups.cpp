/*
 * Builds the preview popups for clip items (a text popup and an image popup) and two helpers: a
 * draggable popup header and a delayed rounded tooltip. PreviewPopupBase makes a frameless
 * Qt::Popup window on the parent's top-level window and creates the copy button and, if allowed,
 * the favorite button. Each subclass builds its header with make_header and add_header_buttons.
 * show_near then places the popup by the anchor, lets a subclass cover the whole screen area
 * through fill_area_if_needed, and calls after_show. Copy and favorite clicks only emit signals
 * for the owner to act on. HoverInfoLabel builds its RoundedHoverTip once, after the pointer has
 * rested on it for a while, and reuses it afterwards.
 */
#include "components/preview_popups.h"

#include "components/icon_painter.h"
#include "components/theme.h"
#include "history/display_format.h"

#include <QEnterEvent>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillora {

namespace {

// Outer bounds of the image popup. fitted_size subtracts 22 for the side margins and 80 for the
// header and details line, so the picture itself gets at most 1178 × 620.
constexpr int MAX_W = 1200;
constexpr int MAX_H = 700;

// Makes a 26 × 26 header button. Callers pass the same icon_size the icon was painted at, so the
// pixmap is not rescaled.
QPushButton* header_button(QWidget* parent, const QIcon& icon, int icon_size,
                           const QString& tooltip) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QStringLiteral("previewHeaderAction"));
    b->setFixedSize(26, 26);
    b->setIcon(icon);
    b->setIconSize(QSize(icon_size, icon_size));
    b->setToolTip(tooltip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// QFileInfo::suffix is the text after the last dot, so "a/b.tar.gz" gives ".gz". A path with no
// suffix gives an empty string, not a lone ".".
QString suffix_with_dot(const QString& path) {
    const QString suffix = QFileInfo(path).suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

// screenAt returns null for a point outside every screen, for example just past the bottom edge.
// The primary screen can itself be null, so callers still check the result.
QScreen* screen_at_or_primary(const QPoint& point) {
    QScreen* screen = QGuiApplication::screenAt(point);
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

// --- PopupTitleBar

PopupTitleBar::PopupTitleBar(QWidget* parent, const QString& object_name) : QFrame(parent) {
    setObjectName(object_name);
    setFixedHeight(40);
}

// Only the left button starts a drag. If the platform takes over the drag, the manual offset is
// cleared so that mouseMoveEvent does not move the window a second time.
void PopupTitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    if (begin_native_window_drag(window())) {
        m_drag_offset.reset();
        return;
    }
    // The cursor's offset from the frame's top-left corner is kept during the drag. For example, a
    // cursor at (500,300) and a frame at (400,250) give an offset of (100,50), so a cursor move to
    // (520,310) places the window at (420,260).
    m_drag_offset = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
    event->accept();
}

void PopupTitleBar::mouseMoveEvent(QMouseEvent* event) {
    // The window moves only while the left button is held and an offset was recorded. Native drags
    // and presses that began elsewhere pass through to QFrame.
    if ((event->buttons() & Qt::LeftButton) && m_drag_offset) {
        window()->move(event->globalPosition().toPoint() - *m_drag_offset);
        event->accept();
        return;
    }
    QFrame::mouseMoveEvent(event);
}

void PopupTitleBar::mouseReleaseEvent(QMouseEvent* event) {
    // Clearing the offset on release keeps a later hover without a press from dragging the window.
    m_drag_offset.reset();
    QFrame::mouseReleaseEvent(event);
}

// --- PreviewPopupBase

PreviewPopupBase::PreviewPopupBase(QWidget* parent, const ClipItem& item_, Theme theme_,
                                   bool allow_favorites)
    : QFrame(parent ? parent->window() : nullptr,
             Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      item(item_), theme(theme_), favorite_state(item_.is_favorite) {
    // A translucent background lets the unpainted corners stay see-through. Delete-on-close
    // destroys the popup when it closes, including through the close button, so owners must not
    // use a pointer to it afterwards.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    copy_button =
        header_button(this, make_ui_icon(QStringLiteral("copy"), 15, QStringLiteral("#6C4CFF")), 15,
                      QStringLiteral("Копировать"));
    connect(copy_button, &QPushButton::clicked, this, &PreviewPopupBase::_copy);
    // Without favorites, favorite_button stays null. add_header_buttons and _toggle_favorite both
    // check for that.
    if (allow_favorites) {
        favorite_button = header_button(this, make_favorite_icon(favorite_state, theme, 19), 19,
                                        favorite_state ? QStringLiteral("Убрать из избранного")
                                                       : QStringLiteral("В избранное"));
        connect(favorite_button, &QPushButton::clicked, this, &PreviewPopupBase::_toggle_favorite);
    }
}

PopupTitleBar* PreviewPopupBase::make_header(const QString& object_name) {
    // The title bar is kept in `header` as well as returned, so the subclass can lay out its row
    // inside it.
    header = new PopupTitleBar(this, object_name);
    return header;
}

void PreviewPopupBase::add_header_buttons(QLayout* layout, QWidget* extra) {
    // Buttons are added in a fixed order: copy, favorite, the subclass's extra widget, then close.
    layout->addWidget(copy_button);
    if (favorite_button)
        layout->addWidget(favorite_button);
    if (extra)
        layout->addWidget(extra);
    auto* close = header_button(this, make_titlebar_icon(QStringLiteral("close"), 17), 17,
                                QStringLiteral("Закрыть"));
    // QWidget::close triggers delete-on-close, so this click also destroys the popup.
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(close);
}

void PreviewPopupBase::_copy() {
    // The signal is emitted first. The button is then disabled and shows a check mark for 900 ms
    // so repeated clicks cannot fire during the feedback.
    emit copy_requested();
    copy_button->setEnabled(false);
    copy_button->setIcon(make_action_icon(QStringLiteral("check"), 15, QStringLiteral("#6C4CFF")));
    // The timer uses the button as its context, and the QPointer is checked as well, so the
    // restore step is skipped if the button has been destroyed in the meantime.
    QTimer::singleShot(900, copy_button, [button = QPointer<QPushButton>(copy_button)] {
        if (!button)
            return;
        button->setIcon(make_ui_icon(QStringLiteral("copy"), 15, QStringLiteral("#6C4CFF")));
        button->setEnabled(true);
    });
}

void PreviewPopupBase::_toggle_favorite() {
    // The local state flips before the signal is emitted, so the icon changes at once. The new
    // state goes out without waiting for any reply.
    favorite_state = !favorite_state;
    if (favorite_button) {
        favorite_button->setIcon(make_favorite_icon(favorite_state, theme, 19));
        favorite_button->setToolTip(favorite_state ? QStringLiteral("Убрать из избранного")
                                                   : QStringLiteral("В избранное"));
    }
    emit favorite_requested(favorite_state);
}

QPoint PreviewPopupBase::placement(const QRect& anchor, const QSize& size, const QRect& area) {
    // The preferred spot puts the popup's right edge at the anchor's right edge, 5 px below it. x
    // is kept 8 px inside the area. If the popup would pass the bottom, it flips above the anchor
    // and is then clamped vertically. Example: anchor (100,100,50×20), size 300×200, area
    // 1920×1080 gives point (149,124) and x = max(-151, 8) = 8, so the result is (8,124).
    const QPoint point = anchor.bottomRight() + QPoint(0, 5);
    const int w = size.width(), h = size.height();
    const int x = std::min(std::max(point.x() - w, area.left() + 8), area.right() - w - 8);
    int y = point.y();
    if (y + h > area.bottom() - 8)
        y = anchor.top() - h - 5;
    y = std::min(std::max(y, area.top() + 8), area.bottom() - h - 8);
    return {x, y};
}

void PreviewPopupBase::show_near(QWidget* anchor) {
    // With a null anchor, QRect() has bottomRight (-1,-1), so the reference point becomes (-1,4).
    const QRect anchor_rect =
        anchor ? QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()) : QRect();
    const QPoint point = anchor_rect.bottomRight() + QPoint(0, 5);
    QScreen* screen = screen_at_or_primary(point);
    if (!screen) {
        // With no screen at all, the popup's right edge is simply lined up with the point.
        move(point - QPoint(width(), 0));
    } else {
        const QRect area = screen->availableGeometry();
        // When a subclass covers the whole area, the popup is shown and raised here and the method
        // returns before after_show.
        if (fill_area_if_needed(area)) {
            show();
            raise();
            return;
        }
        move(placement(anchor_rect, size(), area));
    }
    show();
    raise();
    after_show();
}

// --- TextPreviewPopup

QSize TextPreviewPopup::size_for(const QSize& window) {
    // Width is the window width minus 24, kept within 300–420, and height is the window height
    // minus 80, kept within 230–360. A 400×500 window gives 376×360. A null parent passes QSize()
    // (-1,-1), which gives 300×230.
    return {std::min(420, std::max(300, window.width() - 24)),
            std::min(360, std::max(230, window.height() - 80))};
}

TextPreviewPopup::TextPreviewPopup(QWidget* parent, const ClipItem& item_, Theme theme_,
                                   bool allow_favorites)
    : PreviewPopupBase(parent, item_, theme_, allow_favorites) {
    setObjectName(QStringLiteral("textPreviewPopup"));
    setWindowTitle(QStringLiteral("Полный текст"));
    resize(size_for(parent ? parent->window()->size() : QSize()));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(1, 1, 1, 1);
    root->setSpacing(0);

    auto* bar = make_header(QStringLiteral("textPreviewHeader"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(11, 5, 8, 5);
    row->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("Полный текст"), bar);
    title->setObjectName(QStringLiteral("textPreviewTitle"));
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The count is QString::size, which counts UTF-16 code units.
    count_label = new QLabel(QStringLiteral("%1 симв.").arg(item.content.size()), bar);
    count_label->setObjectName(QStringLiteral("textPreviewCount"));
    count_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title);
    row->addWidget(count_label);
    row->addStretch(1);
    add_header_buttons(row);
    root->addWidget(bar);

    auto* body = new QFrame(this);
    body->setObjectName(QStringLiteral("textPreviewBody"));
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(9, 8, 9, 9);
    viewer = new QPlainTextEdit(body);
    viewer->setObjectName(QStringLiteral("textPreviewViewer"));
    viewer->setReadOnly(true);
    viewer->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    viewer->setPlainText(item.content);
    // Tab stops are four space widths of the viewer's font.
    viewer->setTabStopDistance(4 * viewer->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    body_layout->addWidget(viewer, 1);
    root->addWidget(body, 1);
}

void TextPreviewPopup::after_show() {
    // The viewer takes focus after showing so keyboard scrolling works at once.
    viewer->setFocus();
}

// --- ImagePreviewPopup

QSize ImagePreviewPopup::fitted_size(const QSize& image) {
    const QSize limit(MAX_W - 22, MAX_H - 80);
    // Images already within the limit keep their size and are never enlarged. Larger ones shrink
    // with their aspect ratio kept, for example 2356×620 becomes 1178×310.
    if (image.width() <= limit.width() && image.height() <= limit.height())
        return image;
    return image.scaled(limit, Qt::KeepAspectRatio);
}

QSize ImagePreviewPopup::preferred_size_for(const QSize& image) {
    // An unreadable image gets 360×280. Otherwise the margins are added back and the result is
    // kept within 320–1200 × 240–700. For example, 1178×310 gives 1200×390 and 100×50 gives
    // 320×240.
    if (image.isEmpty())
        return {360, 280};
    const QSize fitted = fitted_size(image);
    return {std::min(MAX_W, std::max(320, fitted.width() + 22)),
            std::min(MAX_H, std::max(240, fitted.height() + 80))};
}

ImagePreviewPopup::ImagePreviewPopup(QWidget* parent, const ClipItem& item_, Theme theme_,
                                     bool allow_favorites)
    : PreviewPopupBase(parent, item_, theme_, allow_favorites) {
    setObjectName(QStringLiteral("imageViewerPopup"));
    setWindowTitle(QStringLiteral("Просмотр изображения"));
    setMaximumSize(MAX_W, MAX_H);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(1, 1, 1, 1);
    root->setSpacing(0);

    // The item's content holds the image's file path. It is read here for its suffix and again
    // below for the file itself.
    const QString extension = suffix_with_dot(item.content);
    const QString name =
        item.original_name.isEmpty()
            ? image_display_name(item.created,
                                 extension.isEmpty() ? QStringLiteral(".png") : extension)
            : item.original_name;
    auto* bar = make_header(QStringLiteral("imageViewerHeader"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(11, 5, 8, 5);
    row->setSpacing(6);
    auto* title = new QLabel(name, bar);
    title->setObjectName(QStringLiteral("imageViewerTitle"));
    title->setToolTip(name);
    title->setMinimumWidth(0);
    // The Ignored policy lets a long file name shrink instead of widening the header. The full
    // name remains in the tooltip.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title, 1);
    zoom_button = new QPushButton(QStringLiteral("1:1"), bar);
    zoom_button->setObjectName(QStringLiteral("imageViewerClose"));
    // A checked zoom button means 100 % scale, and unchecked means fit to window.
    zoom_button->setCheckable(true);
    zoom_button->setFixedSize(34, 24);
    zoom_button->setToolTip(QStringLiteral("Показать в исходном масштабе"));
    add_header_buttons(row, zoom_button);
    root->addWidget(bar);

    auto* body = new QFrame(this);
    body->setObjectName(QStringLiteral("imageViewerBody"));
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(9, 8, 9, 9);
    body_layout->setSpacing(6);
    scroll = new QScrollArea(body);
    scroll->setObjectName(QStringLiteral("imageViewerScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAlignment(Qt::AlignCenter);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The canvas keeps its own fixed size, so the scroll bars appear whenever it is larger than
    // the viewport.
    scroll->setWidgetResizable(false);
    canvas = new QLabel();
    canvas->setObjectName(QStringLiteral("imageViewerCanvas"));
    canvas->setAlignment(Qt::AlignCenter);

    const QFileInfo info(item.content);
    // The size on disk is preferred, and the stored size_bytes is used when the file no longer
    // exists.
    const qint64 file_size = info.exists() ? info.size() : item.size_bytes;
    QImageReader reader(item.content);
    // Auto-transform applies the orientation stored in the image's metadata before display.
    reader.setAutoTransform(true);
    image = reader.read();
    const QString ext = extension.isEmpty() ? QStringLiteral(".IMG") : extension.toUpper();
    // When reading fails, an error text is shown, the details line holds only the extension, and
    // _update_image_scale leaves the canvas alone.
    if (image.isNull()) {
        canvas->setText(QStringLiteral("Не удалось открыть изображение"));
        canvas->setObjectName(QStringLiteral("imageViewerError"));
        canvas->setMinimumSize(300, 190);
        canvas->adjustSize();
        details_base = ext;
    } else {
        canvas->setPixmap(QPixmap::fromImage(image));
        canvas->setFixedSize(image.size());
        details_base = QStringLiteral("%1×%2  ·  %3  ·  %4")
                           .arg(image.width())
                           .arg(image.height())
                           .arg(format_bytes(double(file_size)), ext);
    }
    scroll->setWidget(canvas);
    body_layout->addWidget(scroll, 1);
    details = new QLabel(details_base, body);
    details->setObjectName(QStringLiteral("imageViewerDetails"));
    body_layout->addWidget(details);
    root->addWidget(body, 1);

    // preferred_size is kept so fill_area_if_needed can compare it with the screen at show time.
    preferred_size = preferred_size_for(image.isNull() ? QSize() : image.size());
    resize(preferred_size);
    connect(zoom_button, &QPushButton::toggled, this, [this](bool on) { _update_image_scale(on); });
    // The first fit is deferred to the event loop, so it reads the viewport size after the
    // constructor has finished and the layout has had a chance to run.
    QTimer::singleShot(0, this, [this] { _update_image_scale(); });
}

void ImagePreviewPopup::_update_image_scale(std::optional<bool> actual_size) {
    if (image.isNull())
        return;
    // The toggled signal passes the new state explicitly. The deferred first call passes nothing
    // and falls back to the button's current state.
    const bool actual = actual_size.value_or(zoom_button->isChecked());
    QPixmap shown;
    QString mode;
    if (actual) {
        shown = QPixmap::fromImage(image);
        mode = QStringLiteral("100%");
        zoom_button->setToolTip(QStringLiteral("Вписать изображение в окно"));
    } else {
        // Fit mode shrinks only an image larger than the viewport less 4 px; it never enlarges.
        // expandedTo keeps the target at least 1×1 when the viewport is tiny.
        const QSize room = scroll->viewport()->size() - QSize(4, 4);
        if (image.width() > room.width() || image.height() > room.height())
            shown = QPixmap::fromImage(image.scaled(room.expandedTo(QSize(1, 1)),
                                                    Qt::KeepAspectRatio, Qt::SmoothTransformation));
        else
            shown = QPixmap::fromImage(image);
        mode = QStringLiteral("вписано");
        zoom_button->setToolTip(QStringLiteral("Показать в исходном масштабе"));
    }
    canvas->setPixmap(shown);
    // The canvas is sized in device-independent units so that the scroll range matches what is
    // drawn.
    canvas->setFixedSize(shown.deviceIndependentSize().toSize());
    details->setText(details_base + QStringLiteral("  ·  ") + mode);
}

bool ImagePreviewPopup::fill_area_if_needed(const QRect& area) {
    // If the preferred size exceeds the available area in either dimension, the size cap is lifted
    // and the popup covers the whole area. The true result makes show_near skip placement.
    if (preferred_size.width() > area.width() || preferred_size.height() > area.height()) {
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setGeometry(area);
        return true;
    }
    // Otherwise the cap and the preferred size are restored, which undoes an earlier fill made on
    // a smaller screen.
    setMaximumSize(MAX_W, MAX_H);
    resize(preferred_size);
    return false;
}

// --- RoundedHoverTip

RoundedHoverTip::RoundedHoverTip(QWidget* owner, const QString& text, Theme theme)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    // A tooltip window that shows without activating, so focus stays in the window underneath.
    setAttribute(Qt::WA_ShowWithoutActivating);
    const bool dark = theme == Theme::Dark;
    auto* outer = new QVBoxLayout(this);
    // The 11 px outer margin inside the translucent window leaves room for the panel's blurred,
    // offset shadow to be drawn.
    outer->setContentsMargins(11, 11, 11, 11);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("roundedHoverTipPanel"));
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(15, 10, 15, 10);
    label = new QLabel(text, panel);
    label->setObjectName(QStringLiteral("roundedHoverTipText"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    inner->addWidget(label);
    outer->addWidget(panel);
    panel->setStyleSheet(
        QStringLiteral("QFrame#roundedHoverTipPanel { background-color: %1; border: 1px solid %2; "
                       "border-radius: 13px; }"
                       "QLabel#roundedHoverTipText { color: %3; font-size: 12px; font-weight: 500;"
                       " background: transparent; border: none; }")
            .arg(dark ? QStringLiteral("rgba(20, 27, 40, 232)")
                      : QStringLiteral("rgba(255, 255, 255, 235)"),
                 dark ? QStringLiteral("#8169F6") : QStringLiteral("#8E73F0"),
                 dark ? QStringLiteral("#F4F2FF") : QStringLiteral("#302B48")));
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 5);
    shadow->setColor(QColor(32, 24, 70, dark ? 105 : 65));
    panel->setGraphicsEffect(shadow);
    // Polishing first applies the stylesheet's 12 px font, so the width below is measured with the
    // font actually used.
    label->ensurePolished();
    const int text_width = label->fontMetrics().horizontalAdvance(text) + 4;
    // The label's width is the text width plus 4, kept within 190–430. Longer text wraps onto more
    // lines.
    label->setFixedWidth(std::min(430, std::max(190, text_width)));
    adjustSize();
}

void RoundedHoverTip::show_near(QWidget* anchor) {
    // The size is recomputed before placing. A null anchor leaves the tip hidden.
    adjustSize();
    if (!anchor)
        return;
    const QPoint anchor_top_left = anchor->mapToGlobal(QPoint(0, 0));
    // The tip starts 7 px right of and 4 px below the anchor's outer bottom-right corner.
    QPoint pos = anchor_top_left + QPoint(anchor->width(), anchor->height()) + QPoint(7, 4);
    if (QScreen* screen = screen_at_or_primary(pos)) {
        const QRect area = screen->availableGeometry();
        // Right-edge overflow aligns the tip with the area's right edge. Bottom overflow moves it
        // above the anchor. The final clamps keep it from passing the area's left and top edges.
        if (pos.x() + width() > area.right() + 1)
            pos.setX(area.right() + 1 - width());
        if (pos.y() + height() > area.bottom() + 1)
            pos.setY(anchor_top_left.y() - height());
        pos.setX(std::max(pos.x(), area.left()));
        pos.setY(std::max(pos.y(), area.top()));
    }
    move(pos);
    // Every call fades in from transparent over 140 ms, and the animation deletes itself when it
    // stops.
    setWindowOpacity(0);
    show();
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(140);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// --- HoverInfoLabel

HoverInfoLabel::HoverInfoLabel(const QString& text, Theme theme, QWidget* parent)
    : QLabel(parent), m_text(text), m_theme(theme) {
    // A single-shot 320 ms delay. The tip is created on the first timeout as a child of this
    // label, so it is destroyed with the label and reused on later hovers.
    timer.setSingleShot(true);
    timer.setInterval(320);
    connect(&timer, &QTimer::timeout, this, [this] {
        if (!m_tip)
            m_tip = new RoundedHoverTip(this, m_text, m_theme);
        m_tip->show_near(this);
    });
}

void HoverInfoLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    // Entering restarts the delay, so the tip appears only after the pointer has rested on the
    // label for the full interval.
    timer.start();
}

void HoverInfoLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    // Leaving cancels a pending tip and hides any tip already shown.
    timer.stop();
    if (m_tip)
        m_tip->hide();
}

} // namespace quillora
