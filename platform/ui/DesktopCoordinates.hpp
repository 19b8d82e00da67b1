#pragma once

#include "platform/ui/ScreenGeometry.hpp"

#include <QPoint>
#include <QRect>

namespace platform::ui {

// Converts between Qt's global coordinates (y downwards from the top of the virtual desktop)
// and the y-up coordinates of ScreenGeometry, whose y = 0 is the primary screen's bottom.
class DesktopCoordinates {
public:
    static Rect fromQt(const QRect& rect);
    static QRect toQt(const Rect& rect);
    // A pixel is named by its bottom-left corner, so the top row of a screen lies inside it.
    static Point fromQt(const QPoint& pixel);

private:
    static int primaryBottom();
};

}  // namespace platform::ui
