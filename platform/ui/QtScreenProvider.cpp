/*
 * Turns each of Qt's screens into a Screen, with its full and available geometry converted into
 * y-up desktop points; the primary screen, when there is one, is the main screen.
 */
#include "platform/ui/QtScreenProvider.hpp"

#include "platform/ui/DesktopCoordinates.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace platform::ui {

namespace {

Screen screenOf(const QScreen& screen) {
    // The top inset and auxiliary widths keep their defaults.
    return {DesktopCoordinates::fromQt(screen.geometry()), DesktopCoordinates::fromQt(screen.availableGeometry())};
}

}  // namespace

std::vector<Screen> QtScreenProvider::screens() const {
    std::vector<Screen> result;
    for (const QScreen* screen : QGuiApplication::screens()) result.push_back(screenOf(*screen));
    return result;
}

std::optional<Screen> QtScreenProvider::mainScreen() const {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return std::nullopt;
    return screenOf(*primary);
}

}  // namespace platform::ui
