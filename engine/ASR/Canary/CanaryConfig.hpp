#pragma once

#include <array>
#include <cstdint>

namespace tessaro {

// The fixed numbers of the Canary 1B v2 recogniser. Only the window, hop,
// encoder geometry, decoder length and end token steer the recogniser; the
// rest describe the published models and nothing checks them.
struct CanaryConfig {
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t maxSamples = 240000;
    static constexpr double chunkOverlapSeconds = 3.0;
    static constexpr std::int64_t chunkOverlapSamples = 48000;
    // Windows of long audio start this many samples apart.
    static constexpr std::int64_t windowHopSamples = maxSamples - chunkOverlapSamples;
    static constexpr std::int64_t melDim = 128;
    static constexpr std::int64_t melFrames = 1501;
    static constexpr std::int64_t encoderHidden = 1024;
    static constexpr std::int64_t encoderFrames = 188;
    // Decoder positions when the decoder declares no length of its own.
    static constexpr std::int64_t maxDecoderSteps = 128;
    static constexpr std::int64_t vocabSize = 16384;
    static constexpr std::int32_t eosId = 3;
    static constexpr std::int32_t padId = 2;
    static constexpr std::int32_t bosId = 4;
    // English transcription with punctuation and capitalisation.
    static constexpr std::array<std::int32_t, 10> promptEnTranscribePnc{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};
};

}  // namespace tessaro
