#pragma once

#include "platform/ui/ScreenGeometry.hpp"

namespace platform::ui {

// A floating overlay window as its controller drives it. Main thread.
class OverlayPanel {
public:
    virtual ~OverlayPanel() = default;

    virtual bool isOrderedFront() const = 0;
    // Shown and raised above other windows, without taking the focus.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;

    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& frame) = 0;
    virtual void setFrameOrigin(Point origin) = 0;
    // Keeps the origin.
    virtual void setContentSize(Size size) = 0;

    virtual bool ignoresMouseEvents() const = 0;
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    // Whether the content view is installed; without it the window draws nothing.
    virtual void setContentInstalled(bool installed) = 0;
};

}  // namespace platform::ui
