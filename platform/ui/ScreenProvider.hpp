#pragma once

#include "platform/ui/ScreenGeometry.hpp"

#include <optional>
#include <vector>

namespace platform::ui {

struct Screen {
    Rect frame;         // the whole screen
    Rect visibleFrame;  // without the desktop's panels and docks
    // A camera housing's strip at the top: its height and the widths of the usable areas on
    // either side. Linux screens have none.
    double topInset = 0;
    std::optional<double> auxiliaryTopLeftWidth = std::nullopt;
    std::optional<double> auxiliaryTopRightWidth = std::nullopt;
    bool operator==(const Screen&) const = default;
};

// The displays, in the desktop's order. Main thread.
class ScreenProvider {
public:
    virtual ~ScreenProvider() = default;
    virtual std::vector<Screen> screens() const = 0;
    // The primary screen; none when no display is connected.
    virtual std::optional<Screen> mainScreen() const = 0;

    // The first screen whose frame holds `pointer`, else the main screen.
    std::optional<Screen> underPointer(Point pointer) const {
        for (const Screen& screen : screens())
            if (screen.frame.contains(pointer)) return screen;
        return mainScreen();
    }
};

// Where the mouse pointer is. Main thread.
class PointerSource {
public:
    virtual ~PointerSource() = default;
    virtual Point location() const = 0;
};

}  // namespace platform::ui
