#pragma once

#include "engine/ASR/Cohere/CohereAsrConfig.hpp"
#include "engine/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "engine/ASR/Parakeet/TokenVocabulary.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// The Cohere Transcribe recogniser: an encoder and a greedy decoder whose key
// and value caches live outside the model. The models are loaded once with
// loadModels and handed to every call; the pipeline keeps only its front end.
// Calls on one pipeline run one at a time.
class CoherePipeline {
public:
    enum class DecoderVariant { v2, v1 };

    struct LoadedModels {
        std::shared_ptr<platform::ml::MLModel> encoder;
        std::shared_ptr<platform::ml::MLModel> decoder;
        TokenVocabulary vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v2;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<int> tokenIds;  // without the prompt and the end token
        double encoderSeconds = 0;
        double decoderSeconds = 0;
        double totalSeconds = 0;
    };

    static constexpr int fixedMelFrames = 3500;  // one 35 s window at hop 160
    static constexpr int encoderFrames = 438;    // 3500 / 8, rounded up
    static constexpr int windowHopSamples = 480000;
    static constexpr int mergeWindowTokens = 32;
    static constexpr int mergeMinMatch = 4;

    explicit CoherePipeline(std::shared_ptr<CohereMelSpectrogram> mel);

    static std::string_view compiledFileName(DecoderVariant variant);
    static bool usesStaticSelfMask(DecoderVariant variant);
    static std::string_view name(DecoderVariant variant);

    // Reads "cohere_encoder.mlmodelc", the variant's decoder and "vocab.json"
    // from the three folders. Throws CohereAsrError for a missing decoder, a
    // decoder without external caches and a vocabulary that is not an object
    // of strings; file, JSON and model errors pass unchanged.
    static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                   platform::ml::MLComputeUnits computeUnits);

    // One window: audio past 35 s is normalised with the rest but not transcribed.
    // A negative maxNewTokens counts as 0; a penalty of 1 and an n below 1 are off.
    TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models,
                                   CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                   int noRepeatNgram);
    // Any length: 35 s windows 30 s apart, each decoded alone, their token
    // streams joined at the seams.
    TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                       CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                       int noRepeatNgram);

    static std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix,
                                              int windowTokens, int minMatch);
    static int encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames);
    static std::shared_ptr<platform::ml::MLMultiArray> buildCrossAttentionMask(
        std::int64_t encoderSeqLen, std::int64_t encoderValid, platform::ml::MLMultiArrayDataType dtype);
    static std::shared_ptr<platform::ml::MLMultiArray> buildSelfAttentionMask(int step, bool useStatic,
                                                                              platform::ml::MLMultiArrayDataType dtype);
    static std::vector<float> copyLogitsFloat32(const platform::ml::MLMultiArray& logits);
    static void applyRepetitionPenalty(std::vector<float>& scores, const std::vector<int>& history, float penalty);
    static void applyNoRepeatNgram(std::vector<float>& scores, const std::vector<int>& history, int n);
    static std::optional<std::uint8_t> parseByteFallback(std::string_view text);
    // Always valid UTF-8.
    static std::string convertTokensToText(const std::vector<int>& ids, const TokenVocabulary& vocabulary);

private:
    struct Settings {
        CohereAsrConfig::Language language;
        int maxNewTokens;
        float repetitionPenalty;
        int noRepeatNgram;
    };
    struct Window {
        std::vector<int> tokens;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
    };
    struct Encoded {
        std::shared_ptr<platform::ml::MLMultiArray> hidden;
        int encoderValidFrames = 0;
    };
    struct Decoded {
        std::vector<int> tokens;
        bool reachedBudget = false;
    };

    Window transcribeWindow(std::span<const float> audio, const LoadedModels& models, const Settings& settings);
    static Encoded runEncoder(const CohereMelSpectrogram::Padded& features, const platform::ml::MLModel& encoder);
    static Decoded decodeCacheExternal(const Encoded& encoded, const Settings& settings,
                                       const platform::ml::MLModel& decoder, bool useStaticSelfMask);

    std::mutex mutex_;
    std::shared_ptr<CohereMelSpectrogram> melExtractor_;
};

}  // namespace tessaro
