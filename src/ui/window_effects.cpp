/*
 * Builds the window's theme layers and switches them between themes. The constructor makes the
 * frosted backdrop under the shell, the shell's drop shadow and a single-shot timer.
 * add_scroll_fade and add_inner_glow add more layers as the widget tree is built, and apply shows
 * or hides all of them for the current theme. prepare_backdrop grabs the screen once, and every
 * later cut of the backdrop, whether direct or after a resize through the timer, is taken from
 * that stored picture at the window's current position.
 */
#include "ui/window_effects.h"

#include "components/theme.h"
#include "ui/glass_effects.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>

namespace quillora {

namespace {

// Resizes less than 80 ms apart restart the single-shot timer, so the blurred backdrop is cut
// once, after the last of them.
constexpr int BACKDROP_DELAY_MS = 80;

} // namespace

WindowEffects::WindowEffects(QWidget& window, QWidget& outer, QFrame& shell,
                             const Settings& settings)
    : QObject(&window), m_window(window), m_outer(outer), m_shell(shell), m_settings(settings) {
    m_backdrop_timer = new QTimer(&window);
    m_backdrop_timer->setObjectName(QStringLiteral("liquidBackdropTimer"));
    m_backdrop_timer->setSingleShot(true);
    m_backdrop_timer->setInterval(BACKDROP_DELAY_MS);
    connect(m_backdrop_timer, &QTimer::timeout, this,
            &WindowEffects::update_backdrop_from_snapshot);

    // The backdrop starts hidden and lowered beneath the shell's other children; apply decides
    // whether it shows.
    m_backdrop = new FrostedBackdrop(&m_shell);
    m_backdrop->hide();
    m_backdrop->lower();

    m_shell_glow = new QGraphicsDropShadowEffect(&m_shell);
    m_shell_glow->setBlurRadius(18);
    m_shell_glow->setOffset(0, 0);
    m_shell_glow->setColor(QColor(117, 87, 237, 70));
    m_shell.setGraphicsEffect(m_shell_glow);
}

void WindowEffects::add_scroll_fade(QScrollArea& scroll) {
    m_fades.append(new ScrollTopFade(scroll.viewport()));
    m_fades.last()->hide();
}

void WindowEffects::add_inner_glow() {
    // Lowered again before the glow is created on the window, so the backdrop stays the bottom
    // layer of the shell.
    m_backdrop->lower();
    m_inner_glow = new GlassInnerGlow(&m_window);
    m_inner_glow->setGeometry(m_window.rect());
    m_inner_glow->hide();
}

void WindowEffects::apply() {
    const bool glass = this->glass();
    // Glass drops the outer margins to 0 so the shell fills the window; other themes keep 10 px
    // around the shell, where the enabled shadow is drawn.
    const int margin = glass ? 0 : 10;
    m_outer.layout()->setContentsMargins(margin, margin, margin, margin);
    m_window.clearMask();
    set_windows_acrylic(&m_window, false);
    set_windows_glass_region(&m_window, false);

    m_backdrop->setVisible(glass);
    m_backdrop->setGeometry(m_shell.rect());
    m_backdrop->lower();

    for (ScrollTopFade* fade : m_fades) {
        fade->setVisible(glass);
        if (glass)
            fade->sync_geometry();
    }

    if (m_inner_glow) {
        m_inner_glow->setVisible(glass);
        m_inner_glow->setGeometry(m_window.rect());
        if (glass)
            m_inner_glow->raise();
    }

    m_shell_glow->setEnabled(!glass);
    m_shell_glow->setBlurRadius(glass ? 28 : 18);
    m_shell_glow->setOffset(0, glass ? 4 : 0);
    m_shell_glow->setColor(glass ? QColor(58, 91, 112, 62) : QColor(117, 87, 237, 70));
}

void WindowEffects::prepare_backdrop() {
    QScreen* screen = QGuiApplication::screenAt(m_window.frameGeometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QPixmap grab = screen->grabWindow(0);
    if (grab.isNull())
        return;
    m_screen_snapshot = grab;
    m_screen_geometry = screen->geometry();
    update_backdrop_from_snapshot();
}

void WindowEffects::update_backdrop_from_snapshot() {
    // Without a snapshot (prepare_backdrop not yet run, or its grab came back empty) there is
    // nothing to cut, so the backdrop keeps its last picture.
    if (m_screen_snapshot.isNull() || m_screen_geometry.isEmpty())
        return;
    const QPixmap cut =
        blurred_backdrop_cut(m_screen_snapshot, m_screen_geometry, m_window.geometry());
    if (cut.isNull())
        return;
    m_backdrop->setGeometry(m_shell.rect());
    m_backdrop->set_backdrop(cut);
    m_backdrop->lower();
}

void WindowEffects::follow_resize() {
    const bool glass = this->glass();
    m_backdrop->setGeometry(m_shell.rect());
    // Only glass restarts the timer, so other themes never cut a backdrop on resize.
    if (glass)
        m_backdrop_timer->start();
    if (m_inner_glow) {
        m_inner_glow->setGeometry(m_window.rect());
        if (glass)
            m_inner_glow->raise();
    }
}

} // namespace quillora
