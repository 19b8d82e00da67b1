#pragma once

#include "platform/ui/ScreenProvider.hpp"

namespace quenly {

// Where the notch overlay's bubble hangs from: the camera housing, or a virtual notch of the
// same place on screens without one. Global coordinates, y upwards.
struct NotchGeometry {
    using Rect = platform::ui::Rect;
    using Size = platform::ui::Size;

    static constexpr double virtualWidth = 186;
    static constexpr double virtualMinimumHeight = 26;
    // A gap between the housing's side areas this narrow or narrower is no notch.
    static constexpr double minimumHardwareGap = 40;
    // The panel leaves room around the largest bubble for the wings and the rim's glow.
    static constexpr Size panelMargin{228, 84};

    Size size{virtualWidth, virtualMinimumHeight};
    double midX = 0;
    double top = 0;  // the screen's top edge
    bool isHardware = false;

    static NotchGeometry resolve(const platform::ui::Screen& screen);

    Size panelSize() const { return {size.width + panelMargin.width, size.height + panelMargin.height}; }
    // Hangs from the screen's top, centred on the notch; x on whole points.
    Rect panelFrame() const;
    // A rectangle of `bubble` size hanging from the top, centred on the notch.
    Rect hangingRect(Size bubble) const;

    bool operator==(const NotchGeometry&) const = default;
};

}  // namespace quenly
