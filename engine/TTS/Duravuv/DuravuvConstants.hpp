#pragma once

#include <cstdint>

// The numbers the Duravuv engine's store, synthesizer and manager share.
namespace tessaro::DuravuvConstants {

inline constexpr int sampleRate = 24000;
inline constexpr std::int64_t samplesPerFrame = 600;
inline constexpr std::int64_t maxFrames = 4000;
inline constexpr int maxPhonemeLength = 510;
inline constexpr std::int64_t prosodyChannels = 224;
inline constexpr std::int64_t textChannels = 512;
inline constexpr float defaultSpeed = 1.0f;

}  // namespace tessaro::DuravuvConstants
