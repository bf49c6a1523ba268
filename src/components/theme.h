#pragma once

#include "config/settings.h"
#include <QString>

class QWidget;

namespace quillora {

// The five layers the application style sheet is composed of. Later layers
// override earlier rules of the same specificity.
extern const QString STYLE;              // base rules, dark colours
extern const QString MODERN_STYLE;       // main window, cards, popups, footer (dark)
extern const QString LIGHT_STYLE;        // light colours for the base rules
extern const QString LIGHT_MODERN_STYLE; // light colours for the modern rules
extern const QString GLASS_STYLE;        // translucent glass look over the light rules

// The style sheet of a theme.
QString app_style(Theme theme);

// Tab icon colour for a theme and a tab's checked state.
QString tab_icon_color(Theme theme, bool checked);

// Native window effects of the widget's window; no-ops where the system has
// none. Both are only ever used to reset (enabled = false).
void set_windows_acrylic(QWidget* widget, bool enabled);
void set_windows_glass_region(QWidget* widget, bool enabled);
// Lets the system move the widget's window as if its caption were dragged.
// False where that is unavailable; the caller then moves the window itself.
bool begin_native_window_drag(QWidget* widget);

} // namespace quillora
