#pragma once

#include <array>
#include <cstddef>

namespace quenly {

// The synthetic levels drawn while the speech model is prepared or a recording transcribed.
struct TranscribingWave {
    static constexpr std::size_t count = 28;
    using Levels = std::array<float, count>;

    // 28 bars of 0.34: the still meter.
    static const Levels& restingLevels();
    // A wave moving from the first bar to the last, repeating every 2π / 4.4 seconds; each
    // level lies in 0.18...0.80.
    static Levels levels(double seconds);
};

}  // namespace quenly
