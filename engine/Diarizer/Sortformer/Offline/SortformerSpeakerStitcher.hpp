#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessaro::SortformerSpeakerStitcher {

// Which global speaker column each window speaker belongs to: the permutation
// that best matches the window's first `frames` frames to the global ones
// (frame-major, numSpeakers values a frame). The identity when there is
// nothing to compare; ties keep the permutation visited first.
std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window,
                                    std::int64_t frames, std::int64_t numSpeakers);

// Every permutation of 0 ..< n in the walk's order (identity first).
std::vector<std::vector<std::int64_t>> permutations(std::int64_t n);

}  // namespace tessaro::SortformerSpeakerStitcher
