#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

// What the Cohere Transcribe encoder and decoder were built with: the audio
// format, the window cut, the model's sizes, its mel front end, its special
// tokens and the languages with their decoder prompt.
namespace tessaro::CohereAsrConfig {

inline constexpr int sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35.0f;
inline constexpr int maxSamples = 560000;
inline constexpr float chunkOverlapSeconds = 5.0f;
inline constexpr float chunkHopSeconds = 30.0f;
inline constexpr int vocabSize = 16384;
inline constexpr int encoderHiddenSize = 1280;
inline constexpr int decoderHiddenSize = 1024;
inline constexpr int numEncoderLayers = 48;
inline constexpr int numDecoderLayers = 8;
inline constexpr int numDecoderHeads = 8;
inline constexpr int headDim = 128;
inline constexpr int maxSeqLen = 108;
inline constexpr int numMelBins = 128;

namespace MelSpec {
inline constexpr int nFFT = 512;
inline constexpr int hopLength = 160;
inline constexpr int nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemphasis = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr int unkToken = 0;
inline constexpr int noSpeechToken = 1;
inline constexpr int padToken = 2;
inline constexpr int eosToken = 3;
inline constexpr int startToken = 4;
inline constexpr int pnc = 5;
inline constexpr int startOfContext = 7;
inline constexpr int noitn = 9;
inline constexpr int notimestamp = 11;
inline constexpr int nodiarize = 13;
inline constexpr int emoUndefined = 16;
inline constexpr int wordBoundary = 13764;
}  // namespace SpecialTokens

enum class Language { english, french, german, spanish, italian, portuguese, dutch, polish, greek, arabic, japanese,
                      chinese, vietnamese, korean };

inline constexpr std::array<Language, 14> allLanguages{
    Language::english, Language::french,  Language::german, Language::spanish,  Language::italian,
    Language::portuguese, Language::dutch, Language::polish, Language::greek,   Language::arabic,
    Language::japanese, Language::chinese, Language::vietnamese, Language::korean};

std::string_view rawValue(Language language);
// Exact, case-sensitive match of a raw value.
std::optional<Language> languageFromRawValue(std::string_view text);
std::string_view englishName(Language language);
int tokenId(Language language);
// The ten tokens every decoding run feeds before it generates.
std::vector<int> promptSequence(Language language);

}  // namespace tessaro::CohereAsrConfig
