/*
 * Flags digital silence per frame from a prefix count of non-zero samples, so each frame is
 * checked in constant time instead of rescanning its samples.
 */
#include "engine/Diarizer/Offline/Extraction/SilenceAwareFbank.hpp"

#include <algorithm>

namespace tessaro::SilenceAwareFbank {

std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount) {
    const auto n = static_cast<std::int64_t>(audio.size());
    std::vector<std::int64_t> nonZero(audio.size() + 1, 0);
    // nonZero[k] counts the non-zero samples among the first k; -0.0f compares equal to 0.0f, so
    // it counts as silence.
    for (std::size_t k = 0; k < audio.size(); ++k) nonZero[k + 1] = nonZero[k] + (audio[k] != 0.0f ? 1 : 0);
    std::vector<bool> silent(static_cast<std::size_t>(std::max<std::int64_t>(frameCount, 0)));
    for (std::int64_t f = 0; f < frameCount; ++f) {
        // Frames past the audio clamp to an empty range and come out silent. With 1000 samples,
        // frame 5 covers [800, 1000), and frame 7 starts at 1120, which is clamped to 1000, giving
        // an empty range.
        const std::int64_t start = std::min(n, frameHop * f);
        const std::int64_t end = std::min(n, start + frameLength);
        silent[static_cast<std::size_t>(f)] = nonZero[static_cast<std::size_t>(end)] == nonZero[static_cast<std::size_t>(start)];
    }
    return silent;
}

}  // namespace tessaro::SilenceAwareFbank
