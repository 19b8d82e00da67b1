#pragma once

#include "engine/Shared/AudioSampleSource.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tessaro {

// Block reads and loudness measures of the chunked decoding.
namespace ChunkSignal {

inline constexpr std::int64_t frameSamples = 1280;

// `block` becomes `count` samples from `offset` (zeros where the source ends);
// the source's errors pass through.
void read(const AudioSampleSource& source, std::int64_t offset, std::int64_t count, std::vector<float>& block);

// Mean of the squared samples (0 for none), summed in double precision.
float meanSquare(std::span<const float> samples);
float rms(std::span<const float> samples);

}  // namespace ChunkSignal

}  // namespace tessaro
