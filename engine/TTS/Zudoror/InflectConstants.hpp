#pragma once

#include "engine/TTS/Zudoror/InflectVariant.hpp"

#include <array>

namespace tessaro::InflectConstants {

inline constexpr int maxFrames = 2048;
inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 256;
inline constexpr int encoderTokens = 512;
// One synthesizer bundle exists per bucket, ascending; the largest equals maxFrames.
inline constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667F;
inline constexpr float defaultSpeed = 1.0F;
inline constexpr double edgeFadeMs = 5.0;

// Channels of the latent the synthesizer model takes.
constexpr int interChannels(InflectVariant variant) { return variant == InflectVariant::micro ? 192 : 128; }

}  // namespace tessaro::InflectConstants
