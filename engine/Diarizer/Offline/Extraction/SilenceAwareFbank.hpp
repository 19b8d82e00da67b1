#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Digital silence in filter-bank frames of 400 samples every 160.
namespace tessaro::SilenceAwareFbank {

inline constexpr std::int64_t frameLength = 400;
inline constexpr std::int64_t frameHop = 160;

// One flag per frame: true when frame f, samples [160 f, 160 f + 400) cut at
// the end of the audio, holds no non-zero sample (negative zero counts as zero).
std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount);

}  // namespace tessaro::SilenceAwareFbank
