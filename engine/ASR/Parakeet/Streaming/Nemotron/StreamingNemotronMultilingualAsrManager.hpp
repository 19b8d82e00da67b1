#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"
#include "engine/ASR/Parakeet/Streaming/RecogniserMutex.hpp"
#include "engine/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/runtime/ThreadPool.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
    virtual ~StreamingNemotronMultilingualAsrManager();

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
    // Biases decoding toward the terms (an empty list removes the bias). With
    // only the fused-argmax decode model loaded, the folder's decoder_joint is
    // loaded for it, outside the lock. Never fails; problems are logged.
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);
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

    // Settings of the energy gate and the blank-span rescue, read from the
    // environment at each use; a value outside the rules gives the default.
    // TESSARO_VAD_RMS_THRESHOLD: a number strictly between 0 and 1, else 0 (no gate).
    static float vadRmsThreshold();
    // TESSARO_VAD_HANGOVER_CHUNKS: a decimal integer of at least 1, else 2.
    static std::int64_t vadHangoverChunks();
    // TESSARO_RESCUE_RMS_THRESHOLD: any number, else 0.0025.
    static float rescueRmsThreshold();
    // TESSARO_DISABLE_BLANK_RESCUE: unset, "0", "false" or "no" (any case) keep it on.
    static bool blankRescueEnabled();
    static bool rescueActive();
    // Root mean square of the samples, summed in double precision.
    static float rootMeanSquare(std::span<const float> samples);

    // The mel window: `melCache` in front, the chunk's frames from
    // `preEncodeCache` on, zeros elsewhere.
    static Array prependMelCachePure(const Array& melCache, const platform::ml::MLMultiArray& chunkMel,
                                     std::int64_t totalMelFrames, std::int64_t melFeatures,
                                     std::int64_t preEncodeCache);
    // The chunk mel's last min(frames, preEncodeCache) frames.
    static Array extractMelCachePure(const platform::ml::MLMultiArray& chunkMel, std::int64_t melFeatures,
                                     std::int64_t preEncodeCache);
    // Frame `timeIndex` of "encoded" [1, D, T] or of "encoder_proj" [1, T, P]
    // (float16 widened, any strides), written as a contiguous run into a
    // float32 buffer of exactly that width, or returned as a new dense array.
    // Another rank, a type that is no float, an index past the frames or a
    // buffer of another width: ASRError.processingFailed naming the array.
    static void fillEncoderStep(platform::ml::MLMultiArray& into, const platform::ml::MLMultiArray& from,
                                std::int64_t timeIndex);
    static Array extractEncoderStep(const platform::ml::MLMultiArray& from, std::int64_t timeIndex);
    static void fillEncoderProjStep(platform::ml::MLMultiArray& into, const platform::ml::MLMultiArray& from,
                                    std::int64_t timeIndex);
    static Array extractEncoderProjStep(const platform::ml::MLMultiArray& from, std::int64_t timeIndex);

    // Whether a scalar of the text is a letter, mark or digit.
    static bool containsLexicalContent(std::string_view text);
    // Whether a token with lexical content starts within one frame before
    // `startFrame` and five after `lastSpeechFrame`.
    static bool spanEmittedLexicalToken(const std::vector<TokenTiming>& timings, std::int64_t startFrame,
                                        std::int64_t lastSpeechFrame);
    struct OpenSpan {
        std::int64_t startFrame = 0;
        std::int64_t lastSpeechFrame = 0;
        std::int64_t preRollFrames = 0;
        bool overflowed = false;
    };
    // The ids a partial may show: those up to the point where a re-decode
    // could still splice tokens in, language tags before it kept.
    static std::vector<std::int64_t> partialPublicationTokenIds(const std::vector<std::int64_t>& liveIds,
                                                                const std::vector<TokenTiming>& liveTimings,
                                                                const std::set<std::int64_t>& langTagTokenIds,
                                                                const std::optional<OpenSpan>& openSpan,
                                                                std::int64_t nextSpanStartFrame);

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
    // one given when already buffered, appending its tokens and timings,
    // tracking speech spans and publishing the partial text once. A failure
    // leaves the recogniser as before it and the chunk pending. Called with
    // the lock held.
    virtual void processChunkTracked(std::span<const float> chunk, std::optional<std::span<const float>> next);
    // Copies a freshly compiled bundle (a folder) to a new path next to the
    // package; the seam where a test makes the compile cache fail.
    virtual void copyCompiledBundle(const std::filesystem::path& from, const std::filesystem::path& to) const;
    // The chunk pipeline: energy gate, encoder output (prefetched or computed),
    // the next chunk's prefetch beside the decode (speculative or frame by
    // frame), commit.
    void processChunk(std::span<const float> chunk, std::optional<std::span<const float>> next);
    void publishPartialTranscript(const TranscriptCallback& callback, bool isFinal);
    void closeSpanAndMaybeRescue();
    // The arg-max of a step's logits, or a candidate of the vocabulary bias it lifts above it.
    std::int64_t selectToken(const platform::ml::MLMultiArray& logits);

    void resetStates();
    void resetRescueState() {
        rescue_ = RescueState{};
        rescueFrameCursor_ = 0;
    }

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
    std::vector<CustomVocabularyTerm> vocabularyTerms_;
    std::unique_ptr<NemotronVocabularyBias> vocabularyBias_;
    const AppLogger logger_;

private:
    // What a re-decode puts back, and a failing chunk step with it.
    struct StreamSnapshot {
        Array cacheChannel;
        Array cacheTime;
        Array cacheLen;
        std::shared_ptr<platform::ml::MLState> encoderState;
        Array melCache;
        Array hState;
        Array cState;
        std::int32_t lastToken = 0;
        Array prefetchedMel;
        Array prefetchedEncoded;
        Array prefetchedEncoderProj;
        Array prefetchedCacheChannel;
        Array prefetchedCacheTime;
        Array prefetchedCacheLen;
        std::int64_t absoluteFrameBase = 0;
        std::int64_t chunkCount = 0;
        std::int64_t processedChunks = 0;
        std::int64_t vadConsecutiveLowChunks = 0;
    };
    // A tracked step's way back: the stream, the encoder state's contents,
    // the spans and the utterance so far.
    struct Rollback {
        StreamSnapshot stream;
        std::map<std::string, std::vector<std::byte>> encoderStateBuffers;
        RescueState rescue;
        std::int64_t rescueFrameCursor = 0;
        // Appending steps are undone by length; a splice makes a copy first.
        std::size_t tokenCount = 0;
        std::size_t timingCount = 0;
        std::optional<std::vector<std::int64_t>> tokenIds;
        std::optional<std::vector<TokenTiming>> tokenTimings;
        std::optional<std::string> firstDetectedLanguage;
        std::optional<std::u32string> biasTail;

        // Keeps the transcript as it was before the step, once.
        void keepTranscript(const std::vector<std::int64_t>& ids, const std::vector<TokenTiming>& timings) {
            if (tokenIds) return;
            tokenIds.emplace(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(tokenCount));
            tokenTimings.emplace(timings.begin(), timings.begin() + static_cast<std::ptrdiff_t>(timingCount));
        }
    };
    // The next chunk's encoder output, computed beside the decode.
    struct Prefetched {
        Array encoded;
        Array encoderProj;
        Array cacheChannel;
        Array cacheTime;
        Array cacheLen;
        Array newMelCache;
    };
    // Everything the prefetch works on: values, never the recogniser.
    struct PrefetchInputs {
        std::vector<float> samples;
        Array cacheChannel;
        Array cacheTime;
        Array cacheLen;
        Array melCache;
        std::shared_ptr<const NemotronMelExtractor> melExtractor;
        Model encoder;
        std::int32_t promptId = 0;
        std::int64_t totalMelFrames = 0;
        std::int64_t melFeatures = 0;
        std::int64_t preEncodeCache = 0;
    };
    // The decoder state of one chunk's decode, committed at its end.
    struct DecodeLoop {
        Array h;
        Array c;
        std::int32_t token = 0;
        std::vector<std::int64_t> newTokens;
    };

    // Chunk pipeline (StreamingNemotronMultilingualAsrManagerPipeline.cpp).
    bool gateSkips(std::span<const float> chunk);
    void computeEncoderOutput(std::span<const float> chunk, std::uint64_t t0, Array& encoded, Array& encoderProj);
    std::future<std::optional<Prefetched>> startPrefetch(std::optional<std::span<const float>> next,
                                                         const std::shared_ptr<std::atomic<bool>>& stop);
    static std::optional<Prefetched> prefetch(const PrefetchInputs& inputs, const std::atomic<bool>& stop);
    void adoptPrefetch(std::future<std::optional<Prefetched>>& pending);
    // Failure texts of a decode step, per path.
    struct StepTexts {
        std::string b3;
        std::string b2;
        std::string b1;
        std::string decoder;
        std::string joint;
    };
    void decodeFrames(const Array& encoded, const Array& encoderProj, std::int64_t frames,
                      const NemotronMultilingualTokenizer& tokenizer, DecodeLoop& loop);
    // A drain step (of speculation) always reuses the token buffers and runs
    // the bare pair on default options.
    std::int64_t decodeStep(const Array& frame, const Array& projected, bool reuse, bool drain, DecodeLoop& loop,
                            Array& h, Array& c);
    Array encoderFrame(const platform::ml::MLMultiArray& encoded, std::int64_t timeIndex);
    Array projectedFrame(const platform::ml::MLMultiArray& encoderProj, std::int64_t timeIndex);

    enum class DecodePath { b3, b2, b1, bare };
    DecodePath choosePath(bool projected) const;

    // Speculation, emission and the vocabulary bias (StreamingNemotronMultilingualAsrManagerDecode.cpp).
    // TESSARO_ENABLE_SMART_SPECULATIVE: off for "0", "false" or "no" (any case).
    static bool speculationEnabled();
    // Scores windows of K frames against one decoder output with the batched
    // joint; a window's first non-blank frame is emitted and drained.
    void runSpeculativeBlankDecodeV2(const Array& encoded, const Array& encoderProj, std::int64_t frames,
                                     const NemotronMultilingualTokenizer& tokenizer, DecodeLoop& loop);
    void fillWindowBatch(const platform::ml::MLMultiArray& encoderProj, std::int64_t start, std::int64_t length);
    std::int64_t chooseRow(const platform::ml::MLMultiArray& logits, std::int64_t row);
    std::int64_t biasedChoice(std::int64_t plain, std::int64_t count, const std::function<float(std::int64_t)>& logit);
    void traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const;
    static bool biasLogEnabled();
    // Runs the on-demand load outside the lock; the caller holds none.
    void rebuildVocabularyBias();
    bool needsLogitsStepDecoder() const;
    Model loadLogitsStepDecoderForVocabulary(const std::filesystem::path& folder,
                                             const platform::ml::MLModelConfiguration& configuration) const;
    void installVocabularyBias();
    void emitToken(std::int64_t token, std::int64_t frameInChunk, const NemotronMultilingualTokenizer& tokenizer,
                   DecodeLoop& loop, Array h, Array c);
    void appendTokenTiming(std::int64_t token, std::int64_t frameInChunk, const NemotronMultilingualTokenizer& tokenizer);
    std::optional<std::string> tokenizerPiece(std::int64_t id, const NemotronMultilingualTokenizer& tokenizer) const;

    // Tracking and rescue (StreamingNemotronMultilingualAsrManagerBlankRescue.cpp).
    void updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame);
    void rescueDecode(const std::vector<float>& span, std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    void resetStatesForRescue();
    StreamSnapshot snapshotStream() const;
    void restoreStream(const StreamSnapshot& snapshot);
    Rollback captureRollback() const;
    void rollBack(const Rollback& rollback);

    // Mel window of the recogniser's own chunk (StreamingNemotronMultilingualAsrManagerBuffers.cpp).
    Array prependMelCache(const platform::ml::MLMultiArray& chunkMel) const;
    Array extractMelCache(const platform::ml::MLMultiArray& chunkMel) const;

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
    // The tracked step in progress, for a splice to keep the transcript by.
    Rollback* activeRollback_ = nullptr;
    // One prefetch at a time, joined before its chunk step returns.
    platform::runtime::ThreadPool prefetchPool_{1};
};

}  // namespace tessaro
