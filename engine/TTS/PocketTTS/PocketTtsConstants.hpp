/*
 * Compile-time numbers the PocketTTS stages share, covering audio framing, model widths, sampling,
 * chunking and voice defaults.
 */
#pragma once

#include <string_view>

// The fixed numbers of the PocketTTS model family.
namespace tessaro::PocketTtsConstants {

inline constexpr int audioSampleRate = 24000;
// At 24000 Hz, 1920 samples make one 80 ms frame, which is 12.5 frames per second.
inline constexpr int samplesPerFrame = 1920;
inline constexpr int latentDim = 32;
inline constexpr int transformerDim = 1024;
inline constexpr int vocabSize = 4001;
inline constexpr int embeddingDim = 1024;
// The fused flow decoder runs these steps itself.
inline constexpr int numLsdSteps = 8;
inline constexpr int condPrefillMaxTokens = 256;
inline constexpr float temperature = 0.7F;
inline constexpr float eosThreshold = -4.0F;
inline constexpr int shortTextPadFrames = 3;
inline constexpr int longTextExtraFrames = 1;
inline constexpr int extraFramesAfterDetection = 2;
inline constexpr int shortTextWordThreshold = 5;
inline constexpr int preferredTokensPerChunk = 50;
inline constexpr int maxTokensPerChunk = 512;
inline constexpr int kvCacheMaxLen = 512;
inline constexpr std::string_view defaultVoice = "alba";
// 125 frames at 12.5 per second is ten seconds, the same count as the cloner's maxVoiceFrames.
inline constexpr int voicePromptLength = 125;
inline constexpr std::string_view defaultModelsSubdirectory = "Models";

}  // namespace tessaro::PocketTtsConstants
