#pragma once

#include "platform/ui/OverlayWindow.hpp"

namespace quenly {

// The pill's overlay window, 218 by 60, cut to the pill's glass where no compositor blends
// it, with an empty content view until the pill's view is set.
class PillPanel final : public platform::ui::OverlayWindow {
public:
    PillPanel();

    // The glass: 202 by 44, radius 14, 8 inside the panel on every side.
    static QPainterPath glassShape();
};

}  // namespace quenly
