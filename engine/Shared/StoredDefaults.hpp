#pragma once

#include <cstdint>
#include <string_view>

// Starting values of engine types' stored properties that are not empty,
// absent, zero or false. The types that own them take them from here, so
// every family starts from the same numbers.
namespace tessaro::StoredDefaults {

namespace CtcKeywordSpotter {
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t maxModelSamples = 240000;  // 15 s at 16 kHz
inline constexpr std::int64_t chunkOverlapSamples = 32000;  // 2 s
inline constexpr float temperature = 1.0f;
}  // namespace CtcKeywordSpotter

namespace StreamingEouAsrManager {
inline constexpr std::int64_t hopLength = 160;
inline constexpr std::int64_t eouDebounceMs = 1280;
}  // namespace StreamingEouAsrManager

namespace StreamingNemotronMultilingualAsrManager {
inline constexpr std::int64_t jointNoEncProjBatchedK = 8;
}

namespace RnntDecoder {
inline constexpr std::int32_t blankId = 1026;
inline constexpr std::int32_t eouId = 1024;
inline constexpr std::int64_t maxSymbolsPerStep = 2;
inline constexpr std::int64_t hiddenSize = 640;
inline constexpr std::int64_t layers = 1;
}  // namespace RnntDecoder

namespace StreamingUnifiedAsrManager {
inline constexpr double vocabSegmentSeconds = 15.0;
inline constexpr double vocabPreRollSeconds = 1.0;
}  // namespace StreamingUnifiedAsrManager

namespace SpeakerManager {
inline constexpr std::int64_t nextSpeakerId = 1;
}

namespace Speaker {
inline constexpr std::int64_t updateCount = 1;
}

namespace DiarizerConfig {
inline constexpr float clusteringThreshold = 0.7f;
inline constexpr float minSpeechDuration = 1.0f;
inline constexpr float minEmbeddingUpdateDuration = 2.0f;
inline constexpr float minSilenceGap = 0.5f;
inline constexpr std::int64_t numClusters = -1;
inline constexpr float minActiveFramesCount = 10.0f;
inline constexpr float chunkDuration = 10.0f;
}  // namespace DiarizerConfig

namespace LSEENDFeatureProvider {
inline constexpr bool isRightContextEmpty = true;
inline constexpr float log10Scale = 0.4342945f;  // log10(e)
}  // namespace LSEENDFeatureProvider

namespace PLDATransform {
inline constexpr std::int64_t embeddingDimension = 256;
inline constexpr std::int64_t rhoDimension = 128;
inline constexpr std::int64_t maxBatchSize = 32;
}  // namespace PLDATransform

// Shared by the streaming Sortformer and the Nemotron 3 diarizer configurations.
namespace EndToEndDiarizerConfig {
inline constexpr std::int64_t preEncoderDims = 512;
inline constexpr std::int64_t subsamplingFactor = 8;
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t melFeatures = 128;
inline constexpr float silenceThreshold = 0.2f;
inline constexpr float predScoreThreshold = 0.25f;
inline constexpr float scoresBoostLatest = 0.05f;
inline constexpr float strongBoostRate = 0.75f;
inline constexpr float weakBoostRate = 1.5f;
inline constexpr float minPosScoresRate = 0.5f;
inline constexpr std::int64_t maxIndex = 99999;
}  // namespace EndToEndDiarizerConfig

namespace Nemotron3Config {
inline constexpr std::int64_t numSpeakers = 8;
inline constexpr std::int64_t spkcacheSilFramesPerSpk = 1;
inline constexpr std::int64_t upsampleFactor = 8;
}  // namespace Nemotron3Config

namespace OfflineSortformerConfig {
inline constexpr std::int64_t windowOutputFrames = 384;
inline constexpr std::int64_t subsamplingFactor = 8;
inline constexpr std::int64_t numSpeakers = 4;
inline constexpr std::int64_t melFeatures = 128;
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t melWindow = 400;
inline constexpr std::int64_t melStride = 160;
inline constexpr std::int64_t overlapOutputFrames = 100;
}  // namespace OfflineSortformerConfig

namespace LocalVqeStream {
inline constexpr std::int64_t leadingSamplesToDrop = 256;
}

namespace MultilingualG2PModel {
inline constexpr std::int32_t eosTokenId = 1;
inline constexpr std::int32_t byteOffset = 3;
inline constexpr std::int64_t maxDecodeSteps = 128;
}  // namespace MultilingualG2PModel

namespace LuxTtsMelExtractor {
inline constexpr std::int64_t nFFT = 1024;
inline constexpr std::int64_t hop = 256;
inline constexpr std::int64_t nMels = 100;
inline constexpr std::int64_t sampleRate = 24000;
}  // namespace LuxTtsMelExtractor

namespace Supertonic3Config {
inline constexpr std::int64_t aeSampleRate = 44100;
inline constexpr std::int64_t aeBaseChunkSize = 512;
inline constexpr std::int64_t ttlChunkCompressFactor = 6;
inline constexpr std::int64_t ttlLatentDim = 24;
}  // namespace Supertonic3Config

// The two resources the LuxTTS front end looks up in the engine's resource bundle.
namespace LuxTtsG2p {
inline constexpr std::string_view lexiconName = "luxtts_en_us_lexicon.tsv";
inline constexpr std::string_view lexiconExtension = "zz";
inline constexpr std::string_view auxiliaryTableName = "luxtts_en_us_g2p_aux";
inline constexpr std::string_view auxiliaryTableExtension = "json";
}  // namespace LuxTtsG2p

}  // namespace tessaro::StoredDefaults
