#pragma once

#include "engine/TTS/Chatterbox/Pipeline/SplitMix64.hpp"

#include <cstdint>
#include <vector>

namespace tessaro {

// Seeded standard-normal noise for the diffusion sampler: Box-Muller over
// SplitMix64 uniforms, the cosine branch only, so every value costs two steps
// and equal seeds give equal streams. A value; one owner advances it.
class StyleTTS2NoiseSource {
public:
    // Seed 0 would start SplitMix64 from zero; it stands for 0xDEADBEEFCAFEBABE.
    explicit StyleTTS2NoiseSource(std::uint64_t seed);

    float nextGaussian();
    // Throws std::invalid_argument for a negative count.
    std::vector<float> nextGaussianArray(int count);

    std::uint64_t state() const { return generator_.state(); }

private:
    double nextUniform();

    SplitMix64 generator_;
};

}  // namespace tessaro
