/*
 * Produces bar levels for a meter: a resting array filled once with 0.34, or a sine wave of
 * elapsed seconds in which each bar lags the bar before it by 0.28 radians.
 */
#include "app/TranscribingWave.hpp"

#include <cmath>

namespace quenly {

const TranscribingWave::Levels& TranscribingWave::restingLevels() {
    static const Levels resting = [] {
        Levels levels;
        levels.fill(0.34f);
        return levels;
    }();
    return resting;
}

TranscribingWave::Levels TranscribingWave::levels(double seconds) {
    Levels levels;
    for (std::size_t i = 0; i < count; ++i) {
        levels[i] = static_cast<float>(0.18 + 0.62 * (std::sin(4.4 * seconds - 0.28 * double(i)) + 1) / 2);
    }
    return levels;
}

}  // namespace quenly
