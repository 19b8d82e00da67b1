/*
 * Runs live transcription through the Parakeet Unified encoder and RNN-T decoder, window by
 * window. appendAudio converts input into samples_, and also into vocabAudio_ while boosting is
 * on. processBufferedAudio and finish ask the windower for each next plan, encode that window, and
 * decode only frames past windower_.decodedFrames, turning emissions into token timings and text.
 * Both audio buffers track a global sample offset, so trimming their fronts keeps absolute
 * positions. With boosting, timings wait in vocabTimings_ until maybeRescoreSegment commits a
 * rescored segment to rescoredTranscript_. Models load outside mutex_ and are installed under it
 * only if no stop was requested.
 */
#include "engine/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "engine/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedEncoder.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedModelLoader.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedTokenTimings.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "engine/Shared/StoredDefaults.hpp"

#include <algorithm>
#include <mutex>

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;

namespace tessaro {

using UnifiedTokenTimings::realignAndAppend;
using UnifiedTokenTimings::spacedPiece;

namespace {

// Strips spaces and tabs at both ends; empty or all-blank text gives an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Concatenates token texts with no separator; word breaks come only from leading spaces inside the
// tokens, which vocabSegmentCut also reads as word starts.
std::string joinedTokens(std::vector<TokenTiming>::const_iterator begin, std::vector<TokenTiming>::const_iterator end) {
    std::string text;
    for (auto timing = begin; timing != end; ++timing) text += timing->token;
    return text;
}

}  // namespace

// Everything one load produces, so install can swap it all in during a single hold of the lock.
struct StreamingUnifiedAsrManager::Installed {
    UnifiedModelLoader::Models models;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder;
    UnifiedMelExtractor mel;
};

// Without a configuration the models default to CPU and Neural Engine; the windower starts from
// the same config.
StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : logger_(std::string(LoggerCategories::streamingUnifiedAsrManager)),
      config_(config),
      encoderPrecision_(encoderPrecision),
      windower_(config),
      mlConfiguration_(configuration.value_or(
          MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine))) {}

StreamingUnifiedAsrManager::~StreamingUnifiedAsrManager() = default;

MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

// Called with mutex_ held. A source that cleanup already stopped is replaced so a new load is not
// cancelled at once, while loads already running keep their stopped token.
std::stop_token StreamingUnifiedAsrManager::loadToken() {
    if (loadStop_.stop_requested()) loadStop_ = std::stop_source();
    return loadStop_.get_token();
}

// Reads the configuration and stop token under the lock, then loads and builds the decoder without
// it, so cleanup can request a stop meanwhile; install checks that stop before replacing anything.
void StreamingUnifiedAsrManager::loadModelsFrom(const fs::path& folder) {
    std::stop_token stop;
    MLModelConfiguration chosen;
    {
        std::lock_guard lock(mutex_);
        chosen = mlConfiguration_;
        stop = loadToken();
    }
    logger_.info("Loading Parakeet Unified CoreML models from " + folder.string() + "...");
    const std::string encoderFile =
        ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix());
    auto models = UnifiedModelLoader::loadFolder(folder, encoderFile, encoderPrecision_, chosen, logger_, stop);
    auto rnntDecoder = std::make_unique<UnifiedRnntDecoder>(models.decoder, models.jointDecision, config_);
    // The mel extractor is sized to the streaming window, the same length encodeAndDecode fills
    // and pads.
    install({std::move(models), std::move(rnntDecoder), UnifiedMelExtractor(config_.melFeatures(), config_.windowSamples())},
            stop);
    logger_.info("Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
}

void StreamingUnifiedAsrManager::loadModels(const std::optional<fs::path>& to,
                                            const std::optional<MLModelConfiguration>& configuration,
                                            const ProgressHandler& progressHandler) {
    std::stop_token stop;
    {
        std::lock_guard lock(mutex_);
        if (configuration) mlConfiguration_ = *configuration;
        stop = loadToken();
    }
    const std::string encoderFile =
        ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix());
    // Only fp16 asks the fetcher for a named variant; the other precision passes none.
    const auto variant = encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16")
                                                                            : std::nullopt;
    UnifiedModelLoader::fetchAndLoad(to, encoderFile, variant, progressHandler, stop, [&](const fs::path& folder) {
        loadModelsFrom(folder);
        return true;
    });
}

// Throws before any assignment if a stop was requested, so either every model is replaced or none
// is.
void StreamingUnifiedAsrManager::install(Installed installed, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    throwIfCancelled(stop);
    encoder_ = std::move(installed.models.encoder);
    decoder_ = std::move(installed.models.decoder);
    jointDecision_ = std::move(installed.models.jointDecision);
    tokenizer_ = std::move(installed.models.tokenizer);
    rnntDecoder_ = std::move(installed.rnntDecoder);
    swiftMel_.emplace(std::move(installed.mel));
}

void StreamingUnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                             const CtcModels& ctcModels,
                                                             const std::optional<VocabularyRescorer::Config>& config) {
    // Built before taking the lock, so a failing construction leaves the old session and all
    // buffers untouched.
    auto session = std::make_shared<const VocabularyBoostingSession>(
        vocabulary, ctcModels, config.value_or(VocabularyBoostingSession::itnDefaultConfig()));
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
    vocabAudio_.clear();
    // Boosting audio starts at the global index of the next sample to arrive, so audio already
    // buffered is never rescored.
    vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
    // Text decoded so far moves into the committed part so currentTranscript, which then reads
    // rescoredTranscript_, still shows it.
    rescoredTranscript_ += transcriptCache_;
    transcriptCache_.clear();
    logger_.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
}

void StreamingUnifiedAsrManager::appendAudio(const platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    const std::size_t before = samples_.size();
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples_);
    // Only the newly converted tail is mirrored, keeping vocabAudio_ aligned with
    // vocabAudioGlobalStart_.
    if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), samples_.begin() + static_cast<std::ptrdiff_t>(before), samples_.end());
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    if (!swiftMel_ || !encoder_ || !decoder_ || !jointDecision_) throw ASRError::notInitialized();
    runWindows(false);
    maybeRescoreSegment(false);
}

std::string StreamingUnifiedAsrManager::finish() {
    std::lock_guard lock(mutex_);
    if (!tokenizer_ || !swiftMel_ || !encoder_ || !decoder_ || !jointDecision_) throw ASRError::notInitialized();
    // isFinal lets the windower plan the remaining windows, held-back frames and tail included;
    // force then cuts all pending vocabulary tokens into one segment.
    runWindows(true);
    maybeRescoreSegment(true);
    return currentTranscript();
}

void StreamingUnifiedAsrManager::runWindows(bool isFinal) {
    for (;;) {
        // A failed window is planned again by the next call, not lost.
        const UnifiedStreamingWindower before = windower_;
        // Plans against the global end of the buffered audio and stops as soon as the windower has
        // no further window.
        const auto plan = windower_.nextWindow(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), isFinal);
        if (!plan) return;
        bool emitted = false;
        try {
            emitted = processWindow(*plan);
        } catch (...) {
            // Restoring the copy also undoes any advance of decodedFrames made by encodeAndDecode.
            windower_ = before;
            throw;
        }
        // Trimming follows each committed window, so samples before the next window's left context
        // are released promptly.
        trimSamples();
        // Once the window is committed: a failing callback must not have it decoded twice.
        if (emitted && partialCallback_) partialCallback_(currentTranscript());
    }
}

// Records token ids, timings and the chunk count; the return value tells runWindows whether to
// notify.
bool StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::WindowPlan& plan) {
    const auto emissions = encodeAndDecode(plan);
    for (const auto& emission : emissions) accumulatedTokenIds_.push_back(emission.token);
    appendTimings(emissions);
    ++processedChunks_;
    return !emissions.empty();
}

std::vector<UnifiedRnntDecoder::Emission> StreamingUnifiedAsrManager::encodeAndDecode(
    const UnifiedStreamingWindower::WindowPlan& plan) {
    if (!swiftMel_ || !encoder_) throw ASRError::notInitialized();
    // Plan positions are global samples, and subtracting samplesGlobalStart_ makes them indices
    // into samples_. Example: global start 32000 and plan 40000–56000 give local 8000–24000.
    const std::int64_t localStart = plan.startSample - samplesGlobalStart_;
    const std::int64_t localEnd = plan.endSample - samplesGlobalStart_;
    if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples_.size())) {
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
    }
    // Zero-padded to the full window length, with the real length passed alongside to the encoder.
    std::vector<float> window(static_cast<std::size_t>(config_.windowSamples()), 0.0f);
    std::copy(samples_.begin() + localStart, samples_.begin() + localEnd, window.begin());
    const auto encoding = UnifiedEncoder::encodeWindow(*encoder_, *swiftMel_, window, localEnd - localStart);
    // first is the first frame of this window not decoded yet; end stops holdBackFrames short of
    // the valid frames, leaving them for a later window. Example: decodedFrames 120, startFrame
    // 100, validFrames 50, holdBack 10 decode local frames 20–40, and decodedFrames becomes 140.
    const std::int64_t first = windower_.decodedFrames - plan.startFrame;
    const std::int64_t end = encoding.validFrames - plan.holdBackFrames;
    // Nothing new to decode, so decodedFrames stays as it was.
    if (first < 0 || first >= end) return {};
    // Advanced before decoding; if decode throws, runWindows puts the saved windower back.
    windower_.decodedFrames = plan.startFrame + end;
    if (!rnntDecoder_) return {};
    // The decoder keeps its state across windows and gets the window's start frame so emission
    // frames come back counted from the start of the stream.
    return rnntDecoder_->decode(encoding.encoded, {first, end}, plan.startFrame);
}

void StreamingUnifiedAsrManager::appendTimings(const std::vector<UnifiedRnntDecoder::Emission>& emissions) {
    if (!tokenizer_) return;
    // Every token lasts one frame. Example: 640-sample frames at 16000 Hz give 0.04 s per token.
    const double frameSeconds = static_cast<double>(config_.frameSamples()) / static_cast<double>(config_.sampleRate());
    for (const auto& emission : emissions) {
        const auto piece = tokenizer_->piece(emission.token);
        // Ids without a tokenizer piece are left out of timings and text but stay in
        // accumulatedTokenIds_.
        if (!piece) continue;
        const double start = static_cast<double>(emission.frame * config_.frameSamples()) /
                             static_cast<double>(config_.sampleRate());
        const TokenTiming timing{spacedPiece(*piece), emission.token, start, start + frameSeconds, emission.prob};
        // Every timing also goes to pendingTokenTimings_ for consumers; its text goes either to
        // the vocabulary queue or straight into the plain transcript.
        realignAndAppend(pendingTokenTimings_, timing);
        if (vocabularyBoosting_) {
            realignAndAppend(vocabTimings_, timing);
        } else {
            transcriptCache_ += timing.token;
        }
    }
}

std::string StreamingUnifiedAsrManager::currentTranscript() const {
    if (!vocabularyBoosting_) return trimmed(transcriptCache_);
    // With boosting, the transcript is the committed rescored segments followed by the tokens
    // still awaiting rescoring.
    return trimmed(rescoredTranscript_ + joinedTokens(vocabTimings_.begin(), vocabTimings_.end()));
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    return currentTranscript();
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(mutex_);
    // Copied out and cleared, so each timing is handed out exactly once.
    std::vector<TokenTiming> taken(pendingTokenTimings_.begin(), pendingTokenTimings_.end());
    pendingTokenTimings_.clear();
    return taken;
}

// consumeTokenTimings takes the lock itself; buildWordTimings runs after it is released.
std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() { return buildWordTimings(consumeTokenTimings()); }

std::optional<std::size_t> StreamingUnifiedAsrManager::vocabSegmentCut(const std::vector<TokenTiming>& timings,
                                                                       bool force) {
    if (timings.empty()) return std::nullopt;
    if (force) return timings.size();
    // Scans backwards for the last token starting with a space and cuts before it, so the last
    // word, which may still grow, stays pending. Example: " he","llo"," wor","ld" cut at 2,
    // rescoring " hello".
    for (std::size_t index = timings.size(); index-- > 0;) {
        if (timings[index].token.starts_with(' ')) {
            // A word start at index 0 would give an empty segment, so there is no cut.
            if (index == 0) return std::nullopt;
            return index;
        }
    }
    return std::nullopt;
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                                         double segmentStartSeconds) {
    std::vector<TokenTiming> local;
    for (const auto& timing : timings) {
        // Tokens that start before the segment are dropped, and end times are clamped at zero.
        if (timing.startTime < segmentStartSeconds) continue;
        local.push_back({timing.token, timing.tokenId, timing.startTime - segmentStartSeconds,
                         std::max(timing.endTime - segmentStartSeconds, 0.0), timing.confidence});
    }
    return local;
}

void StreamingUnifiedAsrManager::maybeRescoreSegment(bool force) {
    if (!vocabularyBoosting_) return;
    const auto rate = config_.sampleRate();
    const auto kept = static_cast<std::int64_t>(vocabAudio_.size());
    if (vocabTimings_.empty()) {
        // With no pending tokens, only the latest window of audio is kept, as context for the next
        // segment.
        if (kept > config_.windowSamples()) dropVocabAudio(kept - config_.windowSamples());
        return;
    }
    const auto segmentSamples = static_cast<std::int64_t>(StoredDefaults::StreamingUnifiedAsrManager::vocabSegmentSeconds *
                                                          static_cast<double>(rate));
    // A non-forced rescore waits until vocabSegmentSeconds of pending audio have gathered.
    if (!force && kept < segmentSamples) return;
    auto cut = vocabSegmentCut(vocabTimings_, force);
    // Speech without a word start must not grow the buffers without bound.
    if (!cut && kept >= static_cast<std::int64_t>(vocabForcedCutSeconds * static_cast<double>(rate))) {
        cut = vocabSegmentCut(vocabTimings_, true);
    }
    if (!cut) return;

    const auto segmentEnd = vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut);
    const std::string text = joinedTokens(vocabTimings_.begin(), segmentEnd);
    const auto local = segmentLocalTimings(std::vector<TokenTiming>(vocabTimings_.begin(), segmentEnd),
                                           static_cast<double>(vocabAudioGlobalStart_) / static_cast<double>(rate));
    std::string newText = text;
    // Rescores only when every token of the segment lies inside the kept audio; otherwise the
    // decoded text is committed as it is.
    if (local.size() == *cut) {
        if (const auto output = vocabularyBoosting_->rescore(text, local, vocabAudio_)) {
            // A leading space of the decoded segment is put back in front of the rescored text so
            // it stays a separate word.
            newText = (text.starts_with(' ') ? " " : "") + output->text;
        }
    }
    rescoredTranscript_ += newText;
    vocabTimings_.erase(vocabTimings_.begin(), segmentEnd);
    if (vocabTimings_.empty()) {
        // Nothing is left pending, so all vocabulary audio is released.
        dropVocabAudio(static_cast<std::int64_t>(vocabAudio_.size()));
    } else {
        const double preRoll = StoredDefaults::StreamingUnifiedAsrManager::vocabPreRollSeconds;
        // Audio is kept from preRoll seconds before the next pending token; startTime is in global
        // seconds, so this gives a global sample. Example: 20.5 s with a 0.5 s pre-roll at 16000
        // Hz keeps audio from sample 320000.
        const auto keepFrom = static_cast<std::int64_t>((vocabTimings_.front().startTime - preRoll) * static_cast<double>(rate));
        if (vocabAudioGlobalStart_ < keepFrom) {
            // Capped at the buffer size so the erase never runs past its end.
            dropVocabAudio(std::min(static_cast<std::int64_t>(vocabAudio_.size()), keepFrom - vocabAudioGlobalStart_));
        }
    }
    // Notifies only when rescoring changed the text; otherwise the visible transcript is
    // identical.
    if (newText != text && partialCallback_) partialCallback_(currentTranscript());
}

void StreamingUnifiedAsrManager::trimSamples() {
    // Keeps one window length before consumedSamples. Example: consumed 80000, window 48000 and
    // global start 20000 drop 12000 samples and set the start to 32000.
    const std::int64_t keep = windower_.consumedSamples - config_.windowSamples();
    if (samplesGlobalStart_ >= keep) return;
    const std::int64_t drop = keep - samplesGlobalStart_;
    // If fewer samples are held than should be dropped, nothing is trimmed.
    if (static_cast<std::int64_t>(samples_.size()) < drop) return;
    samples_.erase(samples_.begin(), samples_.begin() + drop);
    samplesGlobalStart_ = keep;
}

void StreamingUnifiedAsrManager::dropVocabAudio(std::int64_t count) {
    // Non-positive counts do nothing; callers keep the count within the buffer.
    if (count <= 0) return;
    vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + count);
    vocabAudioGlobalStart_ += count;
}

void StreamingUnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Caller holds mutex_. Clears all stream state and starts a fresh windower and decoder state, but
// keeps the models, the boosting session and the callback.
void StreamingUnifiedAsrManager::resetLocked() {
    samples_.clear();
    accumulatedTokenIds_.clear();
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    rescoredTranscript_.clear();
    vocabTimings_.clear();
    vocabAudio_.clear();
    samplesGlobalStart_ = 0;
    processedChunks_ = 0;
    vocabAudioGlobalStart_ = 0;
    windower_ = UnifiedStreamingWindower(config_);
    if (rnntDecoder_) rnntDecoder_->reset();
}

void StreamingUnifiedAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    // Stopped first, so a load in flight sees the stop in install and throws instead of
    // reinstalling models.
    loadStop_.request_stop();
    // A reset failure is only logged, so the models are still released.
    try {
        resetLocked();
    } catch (const std::exception& error) {
        logger_.warning(std::string("Streaming state not reset: ") + error.what());
    }
    encoder_.reset();
    decoder_.reset();
    jointDecision_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    swiftMel_.reset();
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

}  // namespace tessaro
