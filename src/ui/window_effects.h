#pragma once

#include "config/settings.h"

#include <QObject>
#include <QPixmap>
#include <QRect>

class QFrame;
class QGraphicsDropShadowEffect;
class QScrollArea;
class QTimer;
class QWidget;

namespace quillora {

class FrostedBackdrop;
class GlassInnerGlow;
class ScrollTopFade;

// The window's theme effects: the shell's drop shadow, and in the glass
// theme the frosted backdrop cut from a picture of the screen, the inner
// glow and the fades over the list. Built in step with the widget tree so
// that each layer is stacked where it belongs.
class WindowEffects : public QObject {
    Q_OBJECT
public:
    // The backdrop and the shadow of `shell`; `outer` loses its margins in glass.
    WindowEffects(QWidget& window, QWidget& outer, QFrame& shell, const Settings& settings);

    // A fade over the top of a list.
    void add_scroll_fade(QScrollArea& scroll);
    // The glow over everything: the last layer, once the tree is built.
    void add_inner_glow();

    // Every layer in the current theme.
    void apply();
    // Before the window shows: the picture of the screen behind it.
    void prepare_backdrop();
    // The window changed size: the layers follow, the backdrop is cut again soon.
    void follow_resize();

    bool has_snapshot() const { return !m_screen_snapshot.isNull(); }
    QRect snapshot_geometry() const { return m_screen_geometry; }

private:
    void update_backdrop_from_snapshot();
    bool glass() const { return m_settings.theme == Theme::Glass; }

    QWidget& m_window;
    QWidget& m_outer;
    QFrame& m_shell;
    const Settings& m_settings;
    FrostedBackdrop* m_backdrop = nullptr;
    QGraphicsDropShadowEffect* m_shell_glow = nullptr;
    GlassInnerGlow* m_inner_glow = nullptr;
    QList<ScrollTopFade*> m_fades;
    QTimer* m_backdrop_timer = nullptr;
    QPixmap m_screen_snapshot;
    QRect m_screen_geometry;
};

} // namespace quillora
