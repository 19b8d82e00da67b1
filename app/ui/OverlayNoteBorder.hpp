#pragma once

#include "app/Domain.hpp"
#include "app/ui/SystemColors.hpp"

#include <QColor>

#include <vector>

namespace quenly {

// The colours of the daily-note border's turning gradient.
struct OverlayNoteBorder {
    // First, last, first at 0.16, last at 0.5 and first again, so that the turn has no seam.
    static std::vector<QColor> stops(WaveformPalette palette, ColorScheme scheme);
};

}  // namespace quenly
