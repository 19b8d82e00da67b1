#pragma once

#include "app/NotchGeometry.hpp"
#include "platform/runtime/Published.hpp"

namespace quenly {

// What the notch overlay's view shows, set by its controller. Main thread only.
class NotchPresentationModel {
public:
    // The bubble is out of the notch.
    platform::runtime::Published<bool> isRevealed{false};
    // The panel is on screen; the bubble's frames run only meanwhile.
    platform::runtime::Published<bool> isPanelVisible{false};
    // The pointer is over the bubble.
    platform::runtime::Published<bool> isHovered{false};
    // Of the screen the panel was last placed on.
    platform::runtime::Published<NotchGeometry> notch{NotchGeometry{}};
};

}  // namespace quenly
