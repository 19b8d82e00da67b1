/*
 * Smooths incoming band levels into the published spectrum.
 */
#include "app/SoundSpectrum.hpp"

namespace quenly {

void SoundSpectrum::receive(const std::vector<float>& levels) {
    if (levels.size() != bands().size()) return;
    std::vector<float> next = bands();
    for (std::size_t i = 0; i < next.size(); ++i) {
        // A falling band moves 18% toward the new level per call: 1.0 toward 0 becomes 0.82.
        next[i] = next[i] < levels[i] ? levels[i] : next[i] * 0.82f + levels[i] * 0.18f;
    }
    bands_.set(std::move(next));
}

}  // namespace quenly
