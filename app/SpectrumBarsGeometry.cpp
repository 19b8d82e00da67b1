/*
 * Lays out the spectrum bars: barWidth shares out the frame width left after the gaps, barHeight
 * scales a level to the frame height, and bars places the bars left to right.
 */
#include "app/SpectrumBarsGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace quenly {

double SpectrumBarsGeometry::barWidth(double width, int count) {
    if (count <= 0) return 0;
    // A 100-wide frame with 5 bars gives (100 − 12) / 5 = 17.6.
    const double w = (width - gap * (count - 1)) / count;
    return w > 1 ? w : 1;
}

double SpectrumBarsGeometry::barHeight(float level, bool isPlaying, double height) {
    if (!isPlaying || !std::isfinite(level)) return minimumHeight;
    // A level of 0 or below still draws the minimum height of 3.
    return std::max(minimumHeight, height * level);
}

std::vector<SpectrumBarsGeometry::Bar> SpectrumBarsGeometry::bars(const std::vector<float>& levels, bool isPlaying,
                                                                  double width, double height) {
    const int count = static_cast<int>(levels.size());
    const double w = barWidth(width, count);
    std::vector<Bar> result;
    result.reserve(levels.size());
    for (int i = 0; i < count; ++i) {
        const double h = barHeight(levels[static_cast<std::size_t>(i)], isPlaying, height);
        // y is the height minus h, so each bar's bottom sits on the frame's bottom edge.
        result.push_back({i * (w + gap), height - h, w, h});
    }
    return result;
}

}  // namespace quenly
