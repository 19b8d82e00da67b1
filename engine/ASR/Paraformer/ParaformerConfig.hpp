#pragma once

#include <array>
#include <cstdint>

namespace tessaro {

// The fixed numbers of the Mandarin Paraformer recogniser.
struct ParaformerConfig {
    static constexpr std::int64_t featureDim = 560;
    static constexpr std::int64_t encoderDim = 512;
    static constexpr std::array<std::int64_t, 5> encoderBuckets{128, 256, 512, 1024, 1800};
    // Encoder frames the decoder holds, so also the most frames one call transcribes.
    static constexpr std::int64_t decoderEncFrames = 512;
    static constexpr std::int64_t decoderMaxTokens = 128;
    static constexpr std::int64_t blankId = 0;
    static constexpr std::int64_t sosId = 1;
    static constexpr std::int64_t eosId = 2;
    static constexpr float cifThreshold = 1.0f;
    // Weight of the zero frame appended after the last one.
    static constexpr float cifTailThreshold = 0.45f;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr float waveformScale = 32768.0f;

    // The first bucket that holds `frames`; the largest when none does.
    static std::int64_t pickEncoderBucket(std::int64_t frames);
};

}  // namespace tessaro
