#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

// The Supertonic-3 engine's fixed numbers; the four model-geometry values are
// also the fallbacks for a tts.json that cannot be read.
namespace tessaro::Supertonic3Constants {

inline constexpr std::int64_t sampleRate = 44100;
inline constexpr std::int64_t baseChunkSize = 512;
inline constexpr std::int64_t chunkCompressFactor = 6;
inline constexpr std::int64_t latentDim = 24;
inline constexpr std::int64_t ttlStyleTokens = 50;
inline constexpr std::int64_t ttlStyleDim = 256;
inline constexpr std::int64_t dpStyleTokens = 8;
inline constexpr std::int64_t dpStyleDim = 16;
inline constexpr std::int64_t textEmbDim = 256;
inline constexpr std::int64_t textTFixed = 128;
inline constexpr std::int64_t defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.05f;
inline constexpr std::int64_t maxChunkLengthLatin = 70;
inline constexpr std::int64_t maxChunkLengthCJK = 57;

// The codes the text front end accepts; the order is the one error messages list.
inline constexpr std::array<std::string_view, 32> availableLanguages{
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};

// "ko" and "ja": the languages chunked at maxChunkLengthCJK.
const std::set<std::string, std::less<>>& cjkLanguages();

// Exact, case-sensitive membership in availableLanguages.
bool isAvailableLanguage(std::string_view code);

}  // namespace tessaro::Supertonic3Constants
