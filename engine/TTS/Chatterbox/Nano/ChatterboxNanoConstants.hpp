/*
 * Fixed sizes, token ids and default sampling values shared by the Nano models, manager and
 * synthesiser.
 */
#pragma once

#include <cstdint>

// The numbers of the Chatterbox Nano model family.
namespace tessaro::ChatterboxNanoConstants {

inline constexpr std::int64_t sampleRate = 24000;
// At 24000 samples per second, 480 samples make 20 ms per mel frame.
inline constexpr std::int64_t samplesPerMelFrame = 480;
inline constexpr std::int64_t prefillLength = 512;
inline constexpr std::int64_t maxContext = 1536;
inline constexpr std::int64_t hiddenSize = 768;
inline constexpr std::int64_t layerCount = 12;
inline constexpr std::int64_t kvHeads = 12;
inline constexpr std::int64_t headDim = 64;
inline constexpr std::int64_t textVocabSize = 50276;
inline constexpr std::int64_t startSpeechToken = 6561;
// The start and stop ids sit just after the 6561 speech ids, so outputVocabSize is speechVocabSize
// + 2.
inline constexpr std::int64_t stopSpeechToken = 6562;
inline constexpr std::int64_t speechVocabSize = 6561;
inline constexpr std::int64_t outputVocabSize = 6563;
inline constexpr std::int64_t silenceToken = 4299;
inline constexpr std::int64_t silenceTokenCount = 3;
// These are the standard-capacity buckets. The extended capacity doubles both, and
// melFrameBucket(capacity) computes twice the flow bucket, which matches the 1000 here.
inline constexpr std::int64_t flowTokenBucket = 500;
inline constexpr std::int64_t melFrameBucket = 1000;
inline constexpr std::int64_t hiftHarmonics = 9;
inline constexpr float temperature = 0.8F;
inline constexpr std::int64_t topK = 1000;
inline constexpr float topP = 0.95F;
inline constexpr float repetitionPenalty = 1.2F;
inline constexpr std::int64_t maxNewTokens = 1000;
inline constexpr const char* defaultVoice = "default";

// The values of one layer's key (or value) state tensor.
inline constexpr std::int64_t layerStateElements = kvHeads * maxContext * headDim;

}  // namespace tessaro::ChatterboxNanoConstants
