#pragma once

#include <cstddef>

namespace quenly {

// The bars of a level meter: evenly spaced capsules filling the width, as tall as their level.
struct AudioWaveformGeometry {
    static constexpr double spacing = 1.5;
    static constexpr double minimumBarWidth = 1.5;
    static constexpr double minimumBarHeight = 3;

    static double barWidth(double width, std::size_t count);
    // A level that is not a finite number draws the shortest bar.
    static double barHeight(double height, float level);
};

}  // namespace quenly
