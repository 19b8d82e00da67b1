#pragma once

#include <array>
#include <cstdint>

// The fixed numbers of the LuxTTS engine: audio rates, the shapes of its
// models, the flow-matching settings, prompt limits and continuation settings.
namespace tessaro::LuxTtsConstants {

inline constexpr std::int64_t melSampleRate = 24000;
inline constexpr std::int64_t outputSampleRate = 48000;
inline constexpr std::int64_t nFFT = 1024;
inline constexpr std::int64_t hopLength = 256;
inline constexpr std::int64_t nMels = 100;
inline constexpr float logMelFloor = 1e-7f;
inline constexpr float featScale = 0.1f;
inline constexpr std::int64_t maxTokens = 256;
inline constexpr std::int64_t maxFrames = 1024;
inline constexpr std::int64_t featDim = 100;
inline constexpr std::int64_t numSteps = 4;
inline constexpr double tShift = 0.5;
inline constexpr float guidanceScale = 3.0f;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr float targetRms = 0.1f;
inline constexpr double maxPromptSeconds = 5.0;
inline constexpr std::int64_t maxPromptSamples = 120000;
// Ascending.
inline constexpr std::array<std::int64_t, 2> vocoderBuckets = {282, 555};
inline constexpr std::int64_t hop48k = 512;
inline constexpr std::uint64_t defaultSeed = 42;
inline constexpr std::int64_t continuationSpanTokens = 102;
inline constexpr std::int64_t minimumSpanTokens = 8;
inline constexpr double maxPromptFramesPerToken = 12.0;
inline constexpr std::int64_t spuriousPauseRetries = 3;
inline constexpr float pauseFloorDb = -45.0f;
inline constexpr double pauseMinimumSeconds = 0.08;
inline constexpr std::uint64_t continuationSeedStride = 64;
inline constexpr std::int64_t continuationSpanFrameBudget = 468;
inline constexpr double continuationCrossfadeSeconds = 0.03;

// Derived values whose rounding is fixed: the −45 dB floor as a mean-square
// ratio to the squared peak, the crossfade at 48 kHz, ln(logMelFloor).
inline constexpr float pauseFloorMeanSquareRatio = 3.1622778e-5f;
inline constexpr std::int64_t continuationCrossfadeSamples = 1440;
inline constexpr float logMelFloorValue = -16.118095f;

}  // namespace tessaro::LuxTtsConstants
