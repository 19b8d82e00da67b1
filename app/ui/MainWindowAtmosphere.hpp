#pragma once

#include "app/ui/MainWindowTheme.hpp"

#include <QRectF>

class QPainter;

namespace quenly {

// The main window's backdrop: the window colour over what lies behind the window, and the
// palette's wash over that.
struct MainWindowAtmosphere {
    MainWindowTheme theme;
    double translucency = 0.45;

    // Clamped to 0...1; an undefined value counts as 0.
    double clampedTranslucency() const;
    // 1 - 0.64 t.
    double windowOpacity() const;
    // 0.65 + 0.35 t.
    double washOpacity() const;

    // Without a compositor nothing shows through: layer 1 is the opaque window colour.
    void paint(QPainter& painter, const QRectF& rect, bool behindIsTransparent) const;
};

}  // namespace quenly
