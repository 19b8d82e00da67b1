/*
 * Flips y about the primary screen's bottom edge, which is read afresh on each call and is 0
 * without a primary screen.
 */
#include "platform/ui/DesktopCoordinates.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace platform::ui {

int DesktopCoordinates::primaryBottom() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().y() + primary->geometry().height() : 0;
}

Rect DesktopCoordinates::fromQt(const QRect& rect) {
    // With a primary screen 1080 high at y = 0, a Qt rect at y = 100 that is 200 high has its
    // bottom at 300, and so gets y = 780.
    return {{double(rect.x()), double(primaryBottom() - rect.y() - rect.height())},
            {double(rect.width()), double(rect.height())}};
}

QRect DesktopCoordinates::toQt(const Rect& rect) {
    const int width = int(std::lround(rect.size.width));
    const int height = int(std::lround(rect.size.height));
    const int y = primaryBottom() - int(std::lround(rect.origin.y)) - height;
    return {int(std::lround(rect.origin.x)), y, width, height};
}

Point DesktopCoordinates::fromQt(const QPoint& pixel) {
    return {double(pixel.x()), double(primaryBottom() - pixel.y() - 1)};
}

}  // namespace platform::ui
