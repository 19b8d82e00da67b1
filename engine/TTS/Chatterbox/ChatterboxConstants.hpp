#pragma once

#include <cstdint>
#include <set>
#include <string>

// The numbers and names of the multilingual Chatterbox model family.
namespace tessaro::ChatterboxConstants {

inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t samplesPerMelFrame = 480;
inline constexpr std::int64_t prefillLength = 256;
inline constexpr std::int64_t maxContext = 1024;
inline constexpr std::int64_t hiddenSize = 1024;
inline constexpr std::int64_t layerCount = 30;
inline constexpr std::int64_t kvHeads = 16;
inline constexpr std::int64_t headDim = 64;
inline constexpr std::int64_t condLength = 34;
inline constexpr std::int64_t textVocabSize = 2454;
inline constexpr std::int64_t startTextToken = 255;
inline constexpr std::int64_t stopTextToken = 0;
inline constexpr std::int64_t startSpeechToken = 6561;
inline constexpr std::int64_t stopSpeechToken = 6562;
inline constexpr std::int64_t speechVocabSize = 6561;
inline constexpr std::int64_t outputVocabSize = 8194;
inline constexpr std::int64_t flowTokenBucket = 500;
inline constexpr std::int64_t melFrameBucket = 1000;
inline constexpr std::int64_t hiftHarmonics = 9;
inline constexpr float cfgWeight = 0.5F;
inline constexpr float temperature = 0.8F;
inline constexpr float repetitionPenalty = 2.0F;
inline constexpr float minP = 0.05F;
inline constexpr float topP = 1.0F;
inline constexpr std::int64_t maxNewTokens = 1000;
inline constexpr const char* defaultLanguage = "en";
inline constexpr const char* defaultVoice = "default";

// The values of one layer's key (or value) state: both batch rows, every head.
inline constexpr std::int64_t layerStateElements = 2 * kvHeads * maxContext * headDim;

// Built once on first use; membership is case-sensitive.
const std::set<std::string>& supportedLanguages();
// Known to the model family but not handled yet.
const std::set<std::string>& unsupportedLanguages();

}  // namespace tessaro::ChatterboxConstants
