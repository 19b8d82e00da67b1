#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "engine/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "engine/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "engine/TTS/PocketTTS/PocketTtsLanguage.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace platform::ml {
class MLModel;
class MLMultiArray;
class MLFeatureProvider;
class MLFeatureValue;
}  // namespace platform::ml

namespace tessaro {

class PocketTtsFrameStream;
class PocketTtsModelStore;
class PocketTtsSession;

// The PocketTTS synthesis steps, as stateless functions: text chunking, the
// key-value cache and the flow-LM step, flow decoding and the Mimi decoder.
// State travels in values owned by the caller; model arrays are handed from one
// call's outputs to the next call's inputs and never written in place.
class PocketTtsSynthesizer {
public:
    using Array = std::shared_ptr<platform::ml::MLMultiArray>;
    using Features = std::map<std::string, platform::ml::MLFeatureValue>;

    // The model store the synthesis entry points of this thread use.
    class Context {
    public:
        // The current thread's binding; empty when none is in force.
        static std::shared_ptr<PocketTtsModelStore> modelStore();

        // Binds a store until the scope ends, restoring the previous binding. A
        // thread started for a stream takes over its creator's store with one.
        class Binding {
        public:
            explicit Binding(std::shared_ptr<PocketTtsModelStore> store);
            ~Binding();
            Binding(const Binding&) = delete;
            Binding& operator=(const Binding&) = delete;

        private:
            std::shared_ptr<PocketTtsModelStore> previous_;
        };
    };

    struct AudioFrame {
        std::vector<float> samples;  // 1920 samples
        int frameIndex = 0;          // from 0 in every chunk
        int chunkIndex = 0;
        int chunkCount = 0;
        std::optional<int> utteranceIndex;  // sessions only
        bool operator==(const AudioFrame&) const = default;
    };

    struct TextChunk {
        std::string text;  // before normalisation
        bool isMidSentence = false;
        bool operator==(const TextChunk&) const = default;
    };

    struct NormalizedText {
        std::string text;
        int framesAfterEos = 0;
        bool operator==(const NormalizedText&) const = default;
    };

    // One array per transformer layer. Joined layout: `caches` [2, 1, 512, 16, 64];
    // split layout: keys in `caches` and values in `vCaches`, each [1, 512, 16, 64].
    struct KVCacheState {
        std::vector<Array> caches;
        std::optional<std::vector<Array>> vCaches;
        std::vector<Array> positions;  // [1] each: positions written so far
    };

    struct FlowLMStepResult {
        Array transformerOut;
        float eosLogit = 0;
    };

    struct MimiState {
        std::map<std::string, Array> tensors;  // by state-input name
    };

    struct SynthesisResult {
        std::vector<std::uint8_t> audio;  // the WAV file
        std::vector<float> samples;       // 24 kHz mono, de-essed when asked, not normalised
        int frameCount = 0;
        std::optional<int> eosStep;
    };

    static const AppLogger& logger();

    // --- Flow decoding ---
    static std::array<float, 32> flowNoise(float temperature, SeededRNG& rng);
    static std::vector<float> flowDecode(const platform::ml::MLMultiArray& transformerOut, float temperature,
                                         const platform::ml::MLModel& model, SeededRNG& rng);

    // --- Text chunking and normalisation ---
    static const std::unordered_set<std::string>& abbreviations();
    static const std::unordered_set<std::string>& frenchAbbreviations();
    static int effectiveMaxTokensPerChunk(int requested, int voiceCachePosition);
    static int voiceCachePosition(const PocketTtsVoiceData& voice);
    static NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);
    static int estimateRequiredCacheFrames(std::string_view text);
    static int estimateMaxFrames(std::string_view text);
    static std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
    static std::vector<std::string> splitAtClauseBoundaries(std::string_view text);
    static std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                                          int maxTokens, std::optional<int> voiceCachePosition,
                                                          PocketTtsLanguage language);
    static std::vector<std::string> splitOversizedSentence(std::string_view sentence,
                                                           const SentencePieceTokenizer& tokenizer, int maxTokens,
                                                           std::optional<int> voiceCachePosition,
                                                           PocketTtsLanguage language);
    static std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                                        int maxTokens, std::optional<int> preferredMaxTokens,
                                                        std::optional<int> voiceCachePosition,
                                                        PocketTtsLanguage language);
    static std::vector<std::vector<float>> embedTokens(const std::vector<int>& ids,
                                                       const PocketTtsConstantsBundle& constants);
    static Array createSequenceFromLatent(std::span<const float> latent);
    static Array createNaNSequence();
    static Array createBosEmbedding(std::span<const float> embedding);

    // --- Key-value cache and flow-LM step ---
    static KVCacheState emptyKVCacheState(int layers, bool splitKV);
    static KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers,
                                                 bool splitKV);
    static KVCacheState cloneKVCacheState(const KVCacheState& state);
    static int kvCachePosition(const KVCacheState& state);
    static void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions);
    static Array createConditioningToken(std::span<const float> source, std::size_t offset, std::size_t dim);
    static void addCacheInputs(Features& inputs, const KVCacheState& state, std::size_t layers);
    static void extractCacheOutputs(const platform::ml::MLFeatureProvider& outputs, KVCacheState& state,
                                    const PocketTtsLayerKeys& layerKeys, std::string_view modelLabel);
    static void runCondStep(std::span<const float> source, std::size_t index, KVCacheState& state,
                            const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys);
    static void runCondPrefill(std::span<const float> flatConditioning, int tokenCount, KVCacheState& state,
                               const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys);
    static FlowLMStepResult runFlowLMStep(const Array& sequence, const Array& bosEmb, KVCacheState& state,
                                          const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys);
    static KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData,
                                       const std::vector<std::vector<float>>& textEmbeddings,
                                       const std::optional<std::vector<float>>& bosBeforeVoice,
                                       const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                                       const platform::ml::MLModel& prefillModel,
                                       const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);
    // The text half of prefillKVCache, onto a state that already holds the voice.
    static void prefillText(const std::vector<std::vector<float>>& textEmbeddings, KVCacheState& state,
                            const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                            const platform::ml::MLModel& prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);

    // --- Mimi decoder ---
    // `root` is the language pack's folder, the one holding "constants_bin".
    static MimiState loadMimiInitialState(const std::filesystem::path& root, const PocketTtsMimiKeys& mimiKeys);
    static std::vector<float> runMimiDecoder(std::span<const float> latent, MimiState& state,
                                             const platform::ml::MLModel& model, const PocketTtsMimiKeys& mimiKeys);
    // The first `count` values of a float32 (through its strides) or float16
    // array; any other type, or fewer elements, fails naming the output.
    static std::vector<float> readFloatArray(const platform::ml::MLMultiArray& array, std::int64_t count,
                                             std::string_view outputName);

    // --- Sessions (from the bound model store) ---
    // A started session; the voice is conditioned here on the cache placements,
    // at the first chunk on "ane-state". An absent seed is drawn at random.
    static std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                         std::optional<std::uint64_t> seed,
                                                         PocketTtsLanguage language);
    static std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                              std::optional<std::uint64_t> seed,
                                                              PocketTtsLanguage language, int maxTokensPerChunk);

    // --- Whole texts (from the bound model store) ---
    // Errors found before generation are thrown here; later ones end the stream.
    // An absent seed is drawn at random.
    static PocketTtsFrameStream synthesizeStreaming(std::string_view text, std::string_view voice, float temperature,
                                                    std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                                    PocketTtsLanguage language);
    static PocketTtsFrameStream synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                    float temperature, std::optional<std::uint64_t> seed,
                                                    int maxTokensPerChunk, PocketTtsLanguage language);
    static SynthesisResult synthesize(std::string_view text, std::string_view voice, float temperature,
                                      std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                                      PocketTtsLanguage language);
    static SynthesisResult synthesize(std::string_view text, const PocketTtsVoiceData& voiceData, float temperature,
                                      std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                                      PocketTtsLanguage language);
    // An 80 Hz high-pass, then a shelf cut of the highest frequencies, in place.
    static void deEss(std::span<float> samples);

    PocketTtsSynthesizer() = delete;
};

}  // namespace tessaro
