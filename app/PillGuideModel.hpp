#pragma once

#include "platform/runtime/Published.hpp"
#include "platform/ui/ScreenGeometry.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace quenly {

// The guide spots drawn while the pill is arranged. Main thread only.
struct PillGuideModel {
    // The guide centres in the guide view's coordinates: origin at the top-left of the visible
    // frame, y downwards.
    platform::runtime::Published<std::vector<platform::ui::Point>> points;
    // The guide the pill is snapped to during a drag.
    platform::runtime::Published<std::optional<std::size_t>> activeIndex;
    // The outline drawn around the active guide.
    platform::runtime::Published<platform::ui::Size> glassSize;
};

}  // namespace quenly
