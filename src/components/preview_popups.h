#pragma once

#include "config/settings.h"
#include "history/clip_item.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace quillora {

// A draggable popup header.
class PopupTitleBar : public QFrame {
    Q_OBJECT
public:
    PopupTitleBar(QWidget* parent, const QString& object_name);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<QPoint> m_drag_offset;
};

// What both preview popups share: the frameless popup window, the header
// buttons and the placement next to an anchor.
class PreviewPopupBase : public QFrame {
    Q_OBJECT
public:
    PreviewPopupBase(QWidget* parent, const ClipItem& item, Theme theme, bool allow_favorites);

    ClipItem item;
    Theme theme;
    bool favorite_state = false;
    QPushButton* copy_button = nullptr;
    QPushButton* favorite_button = nullptr;

    void show_near(QWidget* anchor);
    // Where a popup of `size` goes for an anchor rectangle in screen
    // coordinates inside `area` (inclusive edges).
    static QPoint placement(const QRect& anchor, const QSize& size, const QRect& area);

signals:
    void copy_requested();
    void favorite_requested(bool favorite);

protected:
    PopupTitleBar* make_header(const QString& object_name);
    void add_header_buttons(QLayout* layout, QWidget* extra = nullptr);
    void _copy();
    void _toggle_favorite();
    // Image popups may cover the whole area instead; true when done.
    virtual bool fill_area_if_needed(const QRect&) { return false; }
    virtual void after_show() {}

    PopupTitleBar* header = nullptr;
};

class TextPreviewPopup : public PreviewPopupBase {
    Q_OBJECT
public:
    TextPreviewPopup(QWidget* parent, const ClipItem& item, Theme theme,
                     bool allow_favorites = true);
    // The popup's size for a top-level window of `window` size.
    static QSize size_for(const QSize& window);

    QPlainTextEdit* viewer = nullptr;
    QLabel* count_label = nullptr;

protected:
    void after_show() override;
};

class ImagePreviewPopup : public PreviewPopupBase {
    Q_OBJECT
public:
    ImagePreviewPopup(QWidget* parent, const ClipItem& item, Theme theme,
                      bool allow_favorites = true);

    // The image fitted into 1178 × 620, and the popup's preferred size.
    static QSize fitted_size(const QSize& image);
    static QSize preferred_size_for(const QSize& image);

    void _update_image_scale(std::optional<bool> actual_size = {});

    QImage image;
    QSize preferred_size{360, 280};
    QString details_base;
    QScrollArea* scroll = nullptr;
    QLabel* canvas = nullptr;
    QLabel* details = nullptr;
    QPushButton* zoom_button = nullptr;

protected:
    bool fill_area_if_needed(const QRect& area) override;
};

// A rounded, theme-coloured tooltip window.
class RoundedHoverTip : public QWidget {
    Q_OBJECT
public:
    RoundedHoverTip(QWidget* owner, const QString& text, Theme theme);
    void show_near(QWidget* anchor);
    QLabel* label = nullptr;
};

// A label that shows a RoundedHoverTip after the pointer rests on it.
class HoverInfoLabel : public QLabel {
    Q_OBJECT
public:
    HoverInfoLabel(const QString& text, Theme theme, QWidget* parent = nullptr);
    QString tip_text() const { return m_text; }
    RoundedHoverTip* tip() const { return m_tip; }
    QTimer timer;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_text;
    Theme m_theme;
    // A window of its own, owned as a child of the label.
    RoundedHoverTip* m_tip = nullptr;
};

} // namespace quillora
