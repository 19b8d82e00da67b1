#pragma once

#include <array>
#include <cstdint>

namespace tessaro {

// The fixed numbers of the SenseVoice recogniser.
struct SenseVoiceConfig {
    static constexpr std::int64_t featureDim = 560;
    static constexpr std::array<std::int64_t, 5> buckets{128, 256, 512, 1024, 1800};
    // Output positions the encoder adds to the frames.
    static constexpr std::int64_t numQueryTokens = 4;
    static constexpr std::int64_t blankId = 0;
    static constexpr std::int32_t defaultLanguage = 0;
    static constexpr std::int32_t defaultTextNorm = 15;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr float waveformScale = 32768.0f;
    static constexpr std::int64_t maxFrames = 1800;

    // The first bucket that holds `frames`; the largest when none does.
    static std::int64_t pickBucket(std::int64_t frames);
};

}  // namespace tessaro
