#include "components/theme.h"

#include "platform/platform.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>
#include <QWindow>

namespace quillora {

QString app_style(Theme theme) {
    switch (theme) {
    case Theme::Glass:
        return STYLE + MODERN_STYLE + LIGHT_STYLE + LIGHT_MODERN_STYLE + GLASS_STYLE;
    case Theme::Light:
        return STYLE + MODERN_STYLE + LIGHT_STYLE + LIGHT_MODERN_STYLE;
    case Theme::Dark:
        break;
    }
    return STYLE + MODERN_STYLE;
}

QString tab_icon_color(Theme theme, bool checked) {
    if (theme == Theme::Glass)
        return checked ? QStringLiteral("#5574D4") : QStringLiteral("#71818B");
    return checked ? QStringLiteral("#6C4CFF") : QStringLiteral("#748096");
}

namespace {
platform::WindowHandle native_handle(QWidget* widget) {
    if (!widget)
        return 0;
    QWidget* window = widget->window();
    // winId() would create a native window for a widget that has none yet;
    // only a window that already exists has effects to reset.
    if (!window->testAttribute(Qt::WA_WState_Created))
        return 0;
    return static_cast<platform::WindowHandle>(window->winId());
}
} // namespace

void set_windows_acrylic(QWidget* widget, bool enabled) {
    if (enabled)
        return; // the program only ever clears the accent
    if (const auto handle = native_handle(widget))
        platform::reset_window_accent(handle);
}

void set_windows_glass_region(QWidget* widget, bool enabled) {
    if (enabled)
        return;
    if (const auto handle = native_handle(widget))
        platform::reset_window_region(handle);
}

bool begin_native_window_drag(QWidget* widget) {
    // On X11 and Wayland the window manager moves the window itself (with its
    // snapping and screen edges); Qt asks it.
    if (const QString system = QGuiApplication::platformName();
        widget && (system == QLatin1String("xcb") || system.startsWith(QLatin1String("wayland")))) {
        QWindow* window = widget->window()->windowHandle();
        if (window && window->startSystemMove())
            return true;
    }
    const auto handle = native_handle(widget);
    if (!handle || !platform::begin_native_window_drag(handle))
        return false;
    QWidget* window = widget->window();
    if (window->metaObject()->indexOfMethod("update_liquid_backdrop_from_snapshot()") >= 0)
        QMetaObject::invokeMethod(window, "update_liquid_backdrop_from_snapshot");
    return true;
}

} // namespace quillora
