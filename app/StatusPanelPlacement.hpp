#pragma once

#include "platform/ui/ScreenGeometry.hpp"

#include <optional>

namespace quenly {

// Where the status panel goes and how tall it is, in y-up desktop points.
class StatusPanelPlacement {
public:
    static constexpr double width = 320;
    static constexpr double minimumHeight = 132;
    static constexpr double maximumHeight = 420;

    // Centred under the anchor with its top 6 points below it, kept 8 points from the
    // visible frame's sides and bottom and 6 from its top; the left edge wins on a narrow frame.
    static platform::ui::Rect frame(const platform::ui::Rect& anchorFrame, const platform::ui::Size& panelSize,
                                    const platform::ui::Rect& visibleFrame);
    // The content's height clamped to 132...420; 132 when it is not finite.
    static platform::ui::Size panelSize(double contentHeight);
    // The frame only when every coordinate is finite, so no undefined number reaches the
    // window system's integers.
    static std::optional<platform::ui::Rect> finiteFrame(const platform::ui::Rect& anchorFrame,
                                                         const platform::ui::Size& panelSize,
                                                         const platform::ui::Rect& visibleFrame);
};

}  // namespace quenly
