/*
 * Declares the history card widget: the entry it shows, its view settings, the child widgets it
 * builds and keeps as public members, the hover preview machinery, and the signals through which
 * every action is handed to the owner.
 */
#pragma once

#include "config/settings.h"
#include "history/history_store.h"

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QMenu;
class QPropertyAnimation;
class QPushButton;

namespace quillora {

class AnimatedCopyButton;
class CardTransferOverlay;
class HoverInfoLabel;
class ImagePreviewPopup;
class TextPreviewPopup;

// One history entry in the list. The card changes nothing itself: every
// action leaves it as a signal that the window routes to its owner.
class ClipCard : public QFrame {
    Q_OBJECT
public:
    // transfer_state defaults to none and matters only for attachment cards.
    ClipCard(ClipItemPtr item, bool selected, bool compact, ViewMode view_mode, Theme theme,
             const std::optional<QVariantMap>& transfer_state = {}, QWidget* parent = nullptr);

    // The entry shown; every signal hands it back unchanged.
    ClipItemPtr item;
    // Kept in step with the "selected" style property by set_selected; presses ask for its
    // opposite.
    bool selected = false;
    bool compact = false;
    ViewMode view_mode;
    Theme theme;

    AnimatedCopyButton* copy_button = nullptr;
    QPushButton* favorite_button = nullptr;
    HoverInfoLabel* network_status = nullptr;
    QLabel* timestamp = nullptr;
    QLabel* title = nullptr;
    QLabel* meta = nullptr;
    QLabel* type_icon = nullptr;
    // Set only for image cards in grid mode, where layout_grid shows it in place of the title.
    QLabel* image_preview = nullptr;
    QLabel* preview = nullptr; // the title, for text and attachment cards
    // Created only for attachment cards and null for all others.
    CardTransferOverlay* transfer_overlay = nullptr;
    // These four are created together only for text and image cards and stay null otherwise.
    QPushButton* hover_preview_button = nullptr;
    QGraphicsOpacityEffect* hover_preview_effect = nullptr;
    QTimer* hover_preview_timer = nullptr;
    QPropertyAnimation* hover_preview_animation = nullptr;
    // The opacity the current fade is heading to, read when the animation finishes.
    bool hover_preview_target = false;
    // These QPointer members turn null when their popup or menu is destroyed, so a closed one is
    // never touched again.
    QPointer<TextPreviewPopup> text_popup;
    QPointer<ImagePreviewPopup> image_popup;
    QPointer<QMenu> context_menu;

    void set_selected(bool selected);
    void set_transfer_progress(const std::optional<QVariantMap>& state);
    void copy_with_feedback(AnimatedCopyButton* button);
    void restore_copy_button();
    void show_text_preview(QWidget* anchor);
    void show_image_preview(QWidget* anchor);
    void show_context_menu(const QPoint& global_position);
    bool preview_is_needed() const;
    void fade_hover_preview(bool visible);
    void reveal_hover_preview();
    void finish_hover_preview_animation();

    // Heights by kind and mode, shared with tests.
    static int card_height(const ClipItem& item, ViewMode view_mode, bool compact);
    // "Файл"-style display name and ".PDF"-style extension of an attachment.
    static QString attachment_display_name(const ClipItem& item);
    // The device shown after the time.
    static QString device_name(const ClipItem& item);

signals:
    void copy_requested(const ClipItemPtr& item);
    void delete_requested(const ClipItemPtr& item);
    void download_requested(const ClipItemPtr& item);
    void reveal_requested(const ClipItemPtr& item);
    void multi_select_requested(const ClipItemPtr& item);
    // Carries the state the card asks for, not the state it has now.
    void selection_requested(const ClipItemPtr& item, bool selected);
    void favorite_requested(const ClipItemPtr& item, bool favorite);
    void hotkey_requested(const ClipItemPtr& item);

protected:
    // Turns left presses on non-button children into selection requests.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void build_text();
    void build_image();
    void build_attachment();
    void layout_list();
    void layout_grid();
    void make_hover_preview_button();
    bool is_code() const;
};

} // namespace quillora
