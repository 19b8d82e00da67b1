/*
 * Sizes meter bars, never narrower or shorter than the minimums.
 */
#include "app/AudioWaveformGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace quenly {

double AudioWaveformGeometry::barWidth(double width, std::size_t count) {
    if (count == 0) return minimumBarWidth;
    const double n = double(count);
    // Width 100 with 10 bars gives (100 - 9 * 1.5) / 10 = 8.65.
    return std::max((width - (n - 1) * spacing) / n, minimumBarWidth);
}

double AudioWaveformGeometry::barHeight(double height, float level) {
    if (!std::isfinite(level)) return minimumBarHeight;
    return std::max(height * double(level), minimumBarHeight);
}

}  // namespace quenly
