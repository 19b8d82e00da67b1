#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The numbers and names every NeuTTS part shares.
namespace tessaro::NeuTtsConstants {

inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t hopLength = 480;  // codec samples per speech code
inline constexpr std::int64_t codebookSize = 65536;
inline constexpr std::int64_t prefillLength = 768;
inline constexpr std::int64_t maxContext = 2048;
inline constexpr std::int64_t maxCodecCodes = 2000;
inline constexpr float temperature = 1.0F;
inline constexpr std::int64_t topK = 50;
inline constexpr std::int64_t minNewTokens = 50;
inline constexpr std::int64_t layerCount = 28;
inline constexpr std::int64_t kvHeads = 4;
inline constexpr std::int64_t headDim = 128;

// The order is visible: error messages list them so, and references are fetched so.
inline constexpr std::array<std::string_view, 4> speakers = {"emily", "paul", "sophie", "steven"};
inline constexpr std::array<std::string_view, 7> emotions = {"angry",   "disgusted", "fearful",  "happy",
                                                             "neutral", "sad",       "surprised"};
inline constexpr std::string_view defaultSpeaker = "emily";
inline constexpr std::string_view defaultEmotion = "neutral";  // the one emotion without a tag

// The values of one layer's key (or value) state.
inline constexpr std::int64_t layerStateElements = kvHeads * maxContext * headDim;

}  // namespace tessaro::NeuTtsConstants
