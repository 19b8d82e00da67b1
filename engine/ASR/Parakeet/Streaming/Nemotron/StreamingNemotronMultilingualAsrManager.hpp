#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"
#include "engine/ASR/Parakeet/Streaming/RecogniserMutex.hpp"
#include "engine/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// The multilingual Nemotron cache-aware streaming recogniser: fixed chunks of
// the loaded configuration's length, each handed with the following chunk as
// look-ahead to the chunk step, which appends its tokens and timings.
//
// Every operation holds the recogniser's lock for its whole run, so calls
// never interleave (the step buffers are reused across predictions).
class StreamingNemotronMultilingualAsrManager {
public:
    using Array = std::shared_ptr<platform::ml::MLMultiArray>;
    using Model = std::shared_ptr<const platform::ml::MLModel>;
    using Options = std::optional<platform::ml::MLPredictionOptions>;

    struct FinishResult {
        std::string text;
        std::vector<TokenTiming> timings;
    };
    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
        bool operator==(const DecodeStats&) const = default;
    };
    struct Counters {
        std::uint64_t prepNanos = 0;
        std::uint64_t encNanos = 0;
        std::uint64_t decNanos = 0;
        std::int64_t chunkCount = 0;
        std::int64_t vadSkipCount = 0;
        std::int64_t specWindowsTotal = 0;
        std::int64_t specWindowsAllBlank = 0;
        std::int64_t specWindowsHitNonBlank = 0;
        std::int64_t detectedBlankSpanCount = 0;
        std::int64_t blankRescueCount = 0;
    };

    // Without a configuration: the CPU and neural engine, low-precision
    // accumulation allowed. Loads nothing.
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt);
    virtual ~StreamingNemotronMultilingualAsrManager() = default;

    NemotronMultilingualStreamingConfig config();
    platform::ml::MLModelConfiguration mlConfiguration();
    bool appendTerminalPunctuation();
    void setAppendTerminalPunctuation(bool value);
    Counters counters();

    // Adopts a shared set: its models, configuration and vocabulary, with
    // this recogniser's own state and buffers. The default prompt and a new
    // stream follow; the forced prefix is not seeded.
    void loadFromShared(const SharedNemotronMultilingualModels& models);

    // Loads a variant folder: configuration, encoder and whichever decode
    // assets it holds (packages compiled once next to themselves), each on
    // the compute units its environment variable names, then warms the
    // models up. Runs outside the lock; a cleanup meanwhile makes it throw
    // CancellationError and install nothing. Slots the folder lacks end empty.
    void loadModels(const std::filesystem::path& folder);

    void setPartialCallback(TranscriptCallback callback);
    // Chooses the encoder prompt of the language (the default for none) and
    // seeds the forced prefix again when it is on.
    void setLanguage(const std::optional<std::string>& code);
    void setForcedPrefix(bool enabled);
    bool forcedPrefixEnabled();
    // Outside 32 bits: std::invalid_argument, nothing changed.
    void setPromptId(std::int64_t id);
    std::int64_t promptId();
    std::optional<std::string> detectedLanguage();

    // Starts an independent stream; never fails (failures are logged).
    void reset();
    // Resets and releases the models; processing fails until loaded again.
    void cleanup();

    // Converts and buffers; decodes nothing.
    void appendAudio(const platform::audio::PcmBuffer& buffer);
    // Converts, buffers and decodes every whole chunk; the text is always
    // empty (partial text goes to the callback).
    std::string process(const platform::audio::PcmBuffer& audioBuffer);
    std::string process(std::span<const float> samples);
    // Decodes every whole chunk pending, then the rest padded with zeros, and
    // returns the utterance's text. Caches, clock and detected language carry on.
    std::string finish();
    FinishResult finishWithTokenTimings();
    DecodeStats lastDecodeStats();
    std::string getPartialTranscript();
    std::vector<TokenTiming> getTokenTimings();

    // The final text with its first character upper-cased and a full stop
    // added when it ends in none: "。" for Chinese and Japanese. A text of
    // white space alone comes back unchanged.
    static std::string tidyTerminalPunctuation(std::string_view text, const std::optional<std::string>& language);

    // The repository's family folder of a language code: "latin" for the
    // codes beginning (in any case) with en, es, fr, it, pt or de, else
    // "multilingual".
    static std::string languageDirectory(std::string_view code);

    // Loads one variant folder's models, configuration and vocabulary once,
    // for any number of recognisers to adopt. Without a configuration: the
    // CPU and neural engine, low-precision accumulation allowed. Packages are
    // compiled to a temporary place on every preload.
    static SharedNemotronMultilingualModels preloadShared(
        const std::filesystem::path& folder,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt);

    // The compute units the environment variable `name` names ("CPU",
    // "CPU_ONLY", "CPU_AND_GPU", "ALL", "CPU_AND_NE", in any case) on default
    // settings; `base` when it is unset or names none of them.
    static platform::ml::MLModelConfiguration computeUnitOverride(const std::string& name,
                                                                  const platform::ml::MLModelConfiguration& base,
                                                                  const AppLogger& logger);

    // The variant folder `to` (default: the models directory) +
    // "nemotron-multilingual/<family>/<chunkMs>ms", fetched (compiled models
    // and plain files only) unless its "metadata.json" is there. A cached
    // vocabulary holding "<blank>" under another id than the blank is set
    // aside and fetched again; when that fails the old one is put back.
    static std::filesystem::path downloadVariant(const std::string& languageCode, std::int64_t chunkMs,
                                                 const std::optional<std::filesystem::path>& to = std::nullopt,
                                                 const ProgressHandler& progressHandler = nullptr);
    static SharedNemotronMultilingualModels downloadAndPreloadShared(
        const std::string& languageCode, std::int64_t chunkMs, const std::optional<std::filesystem::path>& to = std::nullopt,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = nullptr);

    // Backings for the model's fixed-shape outputs that are not fed back as
    // inputs; none for an absent model or when no output qualifies.
    static Options makePredictionOptions(const Model& model);

protected:

    // What a blank-span rescue tracks; cleared as a whole.
    struct RescueState {
        std::int64_t rescueSpanStartFrame = 0;
        std::int64_t rescueSpanLastSpeechFrame = 0;
        std::int64_t rescueSpanSpeechWindows = 0;
        std::int64_t rescueSpanPreRollFrames = 0;
        std::int64_t rescueSilentWindowRun = 0;
        std::vector<float> rescueSpanAudio;
        std::vector<float> rescuePreRollTail;
        std::int64_t detectedBlankSpanCount = 0;
        std::int64_t blankRescueCount = 0;
        bool rescueSpanOpen = false;
        bool rescueSpanOverflowed = false;
        bool inBlankRescue = false;
    };

    // Decodes one chunk of exactly config().chunkSamples() samples, the next
    // one given when already buffered, appending its tokens and timings. A
    // failure leaves the chunk pending. Called with the lock held.
    virtual void processChunkTracked(std::span<const float> chunk, std::optional<std::span<const float>> next) = 0;

    void resetStates();
    void resetRescueState() { rescue_ = RescueState{}; }

    // Fields the chunk step reads and writes; the lock is held around it.
    NemotronMultilingualStreamingConfig config_;
    std::shared_ptr<const NemotronMelExtractor> melExtractor_;
    std::shared_ptr<const NemotronMelExtractor> prefetchMelExtractor_;
    Model encoder_;
    Model decoder_;
    Model joint_;
    Model decoderJoint_;
    Model decoderJointArgmax_;
    Model decoderJointNoEncProj_;
    Model jointNoEncProjBatched_;
    std::int64_t jointNoEncProjBatchedK_ = 8;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::optional<std::string> firstDetectedLanguage_;
    Array cacheChannel_;
    Array cacheTime_;
    Array cacheLen_;
    std::shared_ptr<platform::ml::MLState> encoderState_;
    Array melCache_;
    Array prefetchedMel_;
    Array prefetchedEncoded_;
    Array prefetchedEncoderProj_;
    Array prefetchedCacheChannel_;
    Array prefetchedCacheTime_;
    Array prefetchedCacheLen_;
    Array hState_;
    Array cState_;
    std::int32_t lastToken_;
    std::int32_t currentPromptId_;
    Options encoderPredictionOptions_;
    Options decoderPredictionOptions_;
    Options jointPredictionOptions_;
    Options decoderJointPredictionOptions_;
    Options decoderJointArgmaxPredictionOptions_;
    Options decoderJointNoEncProjPredictionOptions_;
    Options jointNoEncProjBatchedPredictionOptions_;
    Array encoderStepBuf_;
    Array encoderProjStepBuf_;
    Array encProjBatchReusable_;
    Array tokenInputBuf_;
    Array tokenLenBuf_;
    std::int64_t processedChunks_ = 0;
    std::int64_t rescueFrameCursor_ = 0;
    RescueState rescue_;
    Counters counters_;
    std::int64_t vadConsecutiveLowChunks_ = 0;
    std::int64_t partialPublicationSuppressionDepth_ = 0;
    std::optional<std::string> lastDeliveredPartialText_;
    TranscriptCallback partialCallback_;
    const AppLogger logger_;

private:
    // A folder's models before they are installed.
    struct Staged {
        NemotronMultilingualStreamingConfig config;
        Model encoder;
        Model decoder;
        Model joint;
        Model decoderJointArgmax;
        Model decoderJointNoEncProj;
        Model decoderJoint;
        Model jointNoEncProjBatched;
        std::int64_t batchedK = 8;
        std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    };

    // Loading (StreamingNemotronMultilingualAsrManagerLoading.cpp).
    Staged stageFolder(const std::filesystem::path& folder, const platform::ml::MLModelConfiguration& base,
                       std::stop_token stop) const;
    Model loadAsset(const std::filesystem::path& folder, const std::string& name,
                    const platform::ml::MLModelConfiguration& configuration, std::stop_token stop) const;
    std::filesystem::path locateModelBundle(const std::filesystem::path& folder, const std::string& compiled,
                                            const std::string& uncompiled) const;
    void reportSpeculation(const Staged& staged) const;
    void warmupModels(const Staged& staged, std::int32_t promptId) const;
    void install(Staged staged, std::stop_token stop);
    void makeOptionsAndBuffers();

    void requireModels() const;
    void processPending();
    void resetLocked();
    void applyForcedPrefixIfNeeded();
    void seedForcedPrefix();

    const AudioConverter audioConverter_;
    RecogniserMutex mutex_;
    std::stop_source loadStop_;
    std::optional<std::filesystem::path> modelDirectory_;
    platform::ml::MLModelConfiguration mlConfiguration_;
    bool appendTerminalPunctuation_ = false;
    std::vector<float> audioBuffer_;
    std::size_t audioBufferOffset_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::optional<std::string> currentLanguageCode_;
    bool useForcedPrefix_ = false;
    DecodeStats lastFinish_;
};

}  // namespace tessaro
