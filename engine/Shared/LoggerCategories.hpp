/*
 * Holds the logger category literal for each engine type that logs, plus a helper that builds a
 * logger on the speech-synthesis subsystem.
 */
#pragma once

#include "engine/Shared/AppLogger.hpp"

#include <string_view>

// The fixed logger category of each engine type that logs. The literal is not
// derived from the type's name; several differ from it on purpose.
namespace tessaro::LoggerCategories {

inline constexpr std::string_view vocabularyRescorer = "VocabularyRescorer";
// Shorter than the constant's name; the log shows only the literal, so searches must use
// "VocabBoosting".
inline constexpr std::string_view vocabularyBoostingSession = "VocabBoosting";
inline constexpr std::string_view ctcKeywordSpotter = "CtcKeywordSpotter";
// The manager logs as "SlidingWindowASR", while the session just below it uses a separate literal.
inline constexpr std::string_view slidingWindowAsrManager = "SlidingWindowASR";
inline constexpr std::string_view slidingWindowAsrSession = "SlidingWindowSession";
// A two-letter-style short category; renaming the constant leaves the logged text unchanged.
inline constexpr std::string_view asrManager = "ASR";
// Like the other streaming managers, the literal drops the words "Asr" and "Manager" from the
// constant's name.
inline constexpr std::string_view streamingEouAsrManager = "StreamingEOU";
inline constexpr std::string_view streamingNemotronAsrManager = "NemotronStreaming";
inline constexpr std::string_view streamingNemotronMultilingualAsrManager = "NemotronMultilingualStreaming";
inline constexpr std::string_view streamingUnifiedAsrManager = "UnifiedStreaming";
// The offline unified manager logs as "UnifiedOffline", distinct from "UnifiedStreaming" above.
inline constexpr std::string_view unifiedAsrManager = "UnifiedOffline";
inline constexpr std::string_view coherePipeline = "CoherePipeline";
inline constexpr std::string_view speakerManager = "SpeakerManager";
inline constexpr std::string_view speakerUtilities = "SpeakerUtilities";
// The literal drops "Manager"; offlineDiarizerManager below has its own category.
inline constexpr std::string_view diarizerManager = "Diarizer";
inline constexpr std::string_view embeddingExtractor = "EmbeddingExtractor";
inline constexpr std::string_view lseendDiarizer = "LSEENDDiarizer";
// The only literal here with a space and a hyphen, so a filter must match that exact text.
inline constexpr std::string_view lseendModel = "LS-EEND Model";
inline constexpr std::string_view nemotron3Diarizer = "Nemotron3Diarizer";
inline constexpr std::string_view nemotron3Models = "Nemotron3Models";
inline constexpr std::string_view offlineDiarizerManager = "OfflineDiarizer";
// The constant is named for a transform, but the literal reads "OfflinePLDA".
inline constexpr std::string_view pldaTransform = "OfflinePLDA";
inline constexpr std::string_view offlineEmbeddingExtractor = "OfflineEmbedding";
inline constexpr std::string_view segmentationProcessor = "Segmentation";
inline constexpr std::string_view offlineSortformerDiarizer = "OfflineSortformerDiarizer";
// The literal is longer than the constant's name and adds "Pipeline".
inline constexpr std::string_view sortformerDiarizer = "SortformerDiarizerPipeline";
inline constexpr std::string_view sortformerStateUpdater = "SortformerStateUpdater";
inline constexpr std::string_view localVqeManager = "LocalVqeManager";
inline constexpr std::string_view vadManager = "VadManager";
inline constexpr std::string_view fsmnVadModels = "FsmnVadModels";
inline constexpr std::string_view campPlusModels = "CampPlusModels";
inline constexpr std::string_view canaryModels = "CanaryModels";
inline constexpr std::string_view canaryManager = "CanaryManager";
inline constexpr std::string_view paraformerModels = "ParaformerModels";
inline constexpr std::string_view paraformerManager = "ParaformerManager";
inline constexpr std::string_view senseVoiceModels = "SenseVoiceModels";
inline constexpr std::string_view senseVoiceManager = "SenseVoiceManager";
inline constexpr std::string_view audioConverter = "AudioConverter";
inline constexpr std::string_view audioSourceFactory = "AudioSourceFactory";
inline constexpr std::string_view inflectModelStore = "InflectModelStore";
inline constexpr std::string_view inflectManager = "InflectManager";
inline constexpr std::string_view inflectResourceDownloader = "InflectResourceDownloader";
inline constexpr std::string_view dudevaRerManager = "DudevaRerManager";
inline constexpr std::string_view dudevaRerModelStore = "DudevaRerModelStore";
inline constexpr std::string_view dudevaRerModelCacheMigration = "DudevaRerModelCacheMigration";
inline constexpr std::string_view dudevaRerResourceDownloader = "DudevaRerResourceDownloader";
inline constexpr std::string_view neuTtsManager = "NeuTtsManager";
inline constexpr std::string_view neuTtsModels = "NeuTtsModels";
inline constexpr std::string_view luxTtsManager = "LuxTtsManager";
inline constexpr std::string_view luxTtsModelStore = "LuxTtsModelStore";
inline constexpr std::string_view duravuvModelStore = "DuravuvModelStore";
inline constexpr std::string_view duravuvManager = "DuravuvManager";
inline constexpr std::string_view pocketTtsManager = "PocketTtsManager";
inline constexpr std::string_view pocketTtsConstantsLoader = "PocketTtsConstantsLoader";
inline constexpr std::string_view pocketTtsResourceDownloader = "PocketTtsResourceDownloader";
inline constexpr std::string_view styleTTS2ModelStore = "StyleTTS2ModelStore";
inline constexpr std::string_view styleTTS2Synthesizer = "StyleTTS2Synthesizer";
inline constexpr std::string_view styleTTS2Phonemizer = "StyleTTS2Phonemizer";
inline constexpr std::string_view styleTTS2Manager = "StyleTTS2Manager";
inline constexpr std::string_view supertonic3ModelStore = "Supertonic3ModelStore";
inline constexpr std::string_view supertonic3Manager = "Supertonic3Manager";
inline constexpr std::string_view lexiconAssetCache = "LexiconAssetCache";
inline constexpr std::string_view dudevaRerEnglishPhonemizer = "DudevaRerEnglishPhonemizer";
// This one and the constants above it are plain literals; none of them picks a subsystem.
inline constexpr std::string_view mandarinG2P = "MandarinG2P";

// These log under the speech-synthesis subsystem, not the engine default.
inline constexpr std::string_view g2pModel = "G2PModel";
// Belongs with g2pModel in the speech-synthesis group.
inline constexpr std::string_view multilingualG2PModel = "MultilingualG2PModel";
// Unlike pocketTtsManager and pocketTtsResourceDownloader above, this one sits in the
// speech-synthesis group.
inline constexpr std::string_view pocketTtsModelStore = "PocketTtsModelStore";

// A logger on the speech-synthesis subsystem.
inline AppLogger textToSpeechLogger(std::string_view category) {
    // The subsystem and category are copied into new strings, and each call returns a new logger
    // by value.
    return AppLogger(std::string(AppLogger::textToSpeechSubsystem), std::string(category));
}

}  // namespace tessaro::LoggerCategories
