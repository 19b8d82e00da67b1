#pragma once

#include <vector>

namespace quenly {

// The spectrum's capsules in a W × H frame: one per band, lowest band on the left,
// 3 apart and standing on the bottom edge; a row too wide for the frame runs past it.
struct SpectrumBarsGeometry {
    static constexpr double gap = 3;
    static constexpr double minimumHeight = 3;
    static constexpr double idleOpacity = 0.28;

    struct Bar {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;

        bool operator==(const Bar&) const = default;
    };

    // At least 1, whatever the frame.
    static double barWidth(double width, int count);
    // Not playing: every bar at the minimum height, whatever the levels.
    static std::vector<Bar> bars(const std::vector<float>& levels, bool isPlaying, double width, double height);
    static double opacity(bool isPlaying) { return isPlaying ? 1.0 : idleOpacity; }
    // A level that is not finite draws the lowest bar.
    static double barHeight(float level, bool isPlaying, double height);
};

}  // namespace quenly
