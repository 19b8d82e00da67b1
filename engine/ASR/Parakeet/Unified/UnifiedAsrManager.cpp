/*
 * Transcribes whole recordings offline with the Parakeet Unified model. layout_ cuts the audio
 * into overlapping windows. Each window is encoded and decoded from a fresh RNN-T state, and the
 * per-window tokens are merged at seams, sorted by frame and cleared of duplicated seam words. The
 * merged tokens then become text, rescored when a vocabulary boosting session is set. Appended
 * audio is buffered and transcribed in one pass by finish. Models load outside the lock and are
 * installed under it only if no cleanup stopped the load.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "engine/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedEncoder.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedModelLoader.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedTokenTimings.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/AudioSampleSource.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"

#include <algorithm>
#include <mutex>

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace tessaro {

// Everything one load produces, swapped in together by install.
struct UnifiedAsrManager::Installed {
    UnifiedModelLoader::Models models;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder;
    UnifiedMelExtractor mel;
};

// Without a configuration the models default to CPU and Neural Engine; layout_ is built from the
// same config.
UnifiedAsrManager::UnifiedAsrManager(std::optional<MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : logger_(std::string(LoggerCategories::unifiedAsrManager)),
      config_(config),
      encoderPrecision_(encoderPrecision),
      layout_(config),
      mlConfiguration_(configuration.value_or(
          MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine))) {}

UnifiedAsrManager::~UnifiedAsrManager() = default;

MLModelConfiguration UnifiedAsrManager::mlConfiguration() {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

std::string UnifiedAsrManager::displayName() const { return "Parakeet Unified 0.6B (offline 15s batch)"; }

// Called with mutex_ held; a source already stopped by cleanup is replaced so a new load can
// proceed.
std::stop_token UnifiedAsrManager::loadToken() {
    if (loadStop_.stop_requested()) loadStop_ = std::stop_source();
    return loadStop_.get_token();
}

// Loads without the lock so cleanup can stop it; install rejects the result if a stop was
// requested.
void UnifiedAsrManager::loadModelsFrom(const fs::path& folder) {
    std::stop_token stop;
    MLModelConfiguration chosen;
    {
        std::lock_guard lock(mutex_);
        chosen = mlConfiguration_;
        stop = loadToken();
    }
    logger_.info("Loading Parakeet Unified offline CoreML models from " + folder.string() + "...");
    auto models = UnifiedModelLoader::loadFolder(folder, ModelNames::ParakeetUnified::offlineEncoderFile(encoderPrecision_),
                                                 encoderPrecision_, chosen, logger_, stop);
    auto rnntDecoder = std::make_unique<UnifiedRnntDecoder>(models.decoder, models.jointDecision, config_);
    // The extractor spans sampleRate × 15 samples, e.g. 240000 at 16000 Hz.
    install({std::move(models), std::move(rnntDecoder), UnifiedMelExtractor(config_.melFeatures(), config_.sampleRate() * 15)},
            stop);
    logger_.info("Parakeet Unified offline models loaded (15 s window, 2 s overlap).");
}

void UnifiedAsrManager::loadModels(const std::optional<fs::path>& to,
                                   const std::optional<MLModelConfiguration>& configuration,
                                   const ProgressHandler& progressHandler) {
    std::stop_token stop;
    {
        std::lock_guard lock(mutex_);
        if (configuration) mlConfiguration_ = *configuration;
        stop = loadToken();
    }
    // The fetch variant picks the offline encoder in fp16 or default precision.
    const std::string variant = encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline";
    UnifiedModelLoader::fetchAndLoad(to, ModelNames::ParakeetUnified::offlineEncoderFile(encoderPrecision_), variant,
                                     progressHandler, stop, [&](const fs::path& folder) {
                                         loadModelsFrom(folder);
                                         return true;
                                     });
}

// Throws before any assignment on a stop, so models are replaced all together or not at all.
void UnifiedAsrManager::install(Installed installed, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    throwIfCancelled(stop);
    encoder_ = std::move(installed.models.encoder);
    decoder_ = std::move(installed.models.decoder);
    jointDecision_ = std::move(installed.models.jointDecision);
    tokenizer_ = std::move(installed.models.tokenizer);
    rnntDecoder_ = std::move(installed.rnntDecoder);
    swiftMel_.emplace(std::move(installed.mel));
}

void UnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                    const CtcModels& ctcModels,
                                                    const std::optional<VocabularyRescorer::Config>& config) {
    // Built outside the lock; if construction throws, the previous session stays.
    auto session = std::make_shared<const VocabularyBoostingSession>(
        vocabulary, ctcModels, config.value_or(VocabularyBoostingSession::itnDefaultConfig()));
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
    logger_.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
}

std::string UnifiedAsrManager::transcribe(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    return transcribeLocked(samples);
}

// Conversion runs unlocked; the span overload then takes the lock.
std::string UnifiedAsrManager::transcribe(const platform::audio::PcmBuffer& buffer) {
    std::vector<float> samples;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples);
    return transcribe(samples);
}

std::string UnifiedAsrManager::transcribeLocked(std::span<const float> samples) {
    // The other models are checked per window in transcribeWindow.
    if (!tokenizer_) throw ASRError::notInitialized();
    const auto merged = decodedTokens(samples, *tokenizer_);
    return rescoreIfConfigured(textOf(merged), merged, samples);
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    if (!tokenizer_) throw ASRError::notInitialized();
    const auto merged = decodedTokens(samples, *tokenizer_);
    auto timings = timingsOf(merged, samples.size());
    std::string text = textOf(merged);
    // Only the text is rescored; the returned timings are the decoded ones.
    if (vocabularyBoosting_) {
        if (const auto output = vocabularyBoosting_->rescore(text, timings, samples)) text = output->text;
    }
    return {std::move(text), std::move(timings)};
}

std::string UnifiedAsrManager::rescoreIfConfigured(const std::string& text, const std::vector<FrameToken>& merged,
                                                   std::span<const float> samples) const {
    // Without a session or tokenizer the decoded text is returned unchanged, as it is when rescore
    // gives nothing.
    if (!vocabularyBoosting_ || !tokenizer_) return text;
    const auto output = vocabularyBoosting_->rescore(text, timingsOf(merged, samples.size()), samples);
    return output ? output->text : text;
}

std::vector<TokenTiming> UnifiedAsrManager::timingsOf(const std::vector<FrameToken>& merged,
                                                      std::size_t sampleCount) const {
    const auto rate = static_cast<double>(config_.sampleRate());
    // Tokens last one frame each, and the clip duration of the whole recording bounds the last
    // one.
    return tokenTimings(merged, static_cast<double>(config_.frameSamples()) / rate, tokenizer_->vocabulary(),
                        static_cast<double>(sampleCount) / rate);
}

std::string UnifiedAsrManager::textOf(const std::vector<FrameToken>& merged) const {
    std::vector<std::int64_t> ids;
    ids.reserve(merged.size());
    for (const auto& token : merged) ids.push_back(token.token);
    // Tokens stay in merged order, which decodedTokens has already sorted by frame.
    return tokenizer_->decode(ids);
}

std::vector<FrameToken> UnifiedAsrManager::decodedTokens(std::span<const float> samples, const Tokenizer& tokenizer) {
    const auto total = static_cast<std::int64_t>(samples.size());
    // Only the merge operations are used, and they read no samples: a copy of
    // the recording would double its memory for nothing.
    const ChunkProcessor merger(std::make_shared<ArrayAudioSampleSource>(std::vector<float>()), total,
                                AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    // Derived once per call and shared by every seam merge.
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(tokenizer.vocabulary());
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(tokenizer.vocabulary());
    // windows and seams share indices; seams[index] is read only once tokens have accumulated, and
    // until then a window's tokens are taken as they are.
    const auto windows = layout_.windows(total);
    const auto seams = layout_.seams(total);
    std::vector<FrameToken> accumulated;
    for (std::size_t index = 0; index < windows.size(); ++index) {
        auto tokens = transcribeWindow(samples, windows[index].start, windows[index].end);
        accumulated = accumulated.empty() ? std::move(tokens)
                                          : merger.mergeChunks(accumulated, tokens, spliceSafe, caseVariants, seams[index]);
    }
    // Orders by frame while keeping the decode order of tokens on the same frame.
    std::stable_sort(accumulated.begin(), accumulated.end(),
                     [](const FrameToken& a, const FrameToken& b) { return a.timestamp < b.timestamp; });
    return merger.collapseSeamWordDuplicates(accumulated, tokenizer.vocabulary());
}

std::vector<FrameToken> UnifiedAsrManager::transcribeWindow(std::span<const float> samples, std::int64_t chunkStart,
                                                            std::int64_t chunkEnd) {
    if (!swiftMel_ || !encoder_ || !rnntDecoder_) throw ASRError::notInitialized();
    // Zero-padded to the extractor's window length, with the true length chunkEnd - chunkStart
    // passed separately.
    std::vector<float> window(static_cast<std::size_t>(swiftMel_->windowSamples()), 0.0f);
    std::copy(samples.begin() + chunkStart, samples.begin() + chunkEnd, window.begin());
    const auto encoding = UnifiedEncoder::encodeWindow(*encoder_, *swiftMel_, window, chunkEnd - chunkStart);
    // Decoder state is cleared per window so windows decode independently; the seam merge
    // reconciles their overlap.
    rnntDecoder_->reset();
    std::vector<FrameToken> tokens;
    // chunkStart / frameSamples is the window's first frame in the recording, truncated. Example:
    // chunkStart 208000 with 640-sample frames gives offset 325.
    for (const auto& emission : rnntDecoder_->decode(encoding.encoded, {0, encoding.validFrames}, chunkStart / config_.frameSamples())) {
        tokens.push_back({emission.token, emission.frame, emission.prob, 0});
    }
    return tokens;
}

std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const std::vector<FrameToken>& merged, double secondsPerFrame,
                                                         const TokenVocabulary& vocabulary,
                                                         std::optional<double> clipDuration) {
    std::vector<TokenTiming> timings;
    for (const auto& token : merged) {
        const auto piece = vocabulary.find(token.token);
        // Ids absent from the vocabulary are skipped.
        if (piece == vocabulary.end()) continue;
        const double start = secondsPerFrame * static_cast<double>(token.timestamp);
        UnifiedTokenTimings::realignAndAppend(timings, {UnifiedTokenTimings::spacedPiece(piece->second), token.token,
                                                        start, start + secondsPerFrame, token.confidence});
    }
    // Only the last token is clipped: to the clip's end, never before its own start. Example:
    // 14.96–15.04 s in a 15.00 s clip ends at 15.00.
    if (clipDuration && !timings.empty() && *clipDuration < timings.back().endTime) {
        timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
    }
    return timings;
}

void UnifiedAsrManager::appendAudio(const platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, bufferedSamples_);
}

std::string UnifiedAsrManager::finish() {
    std::lock_guard lock(mutex_);
    // Transcribes everything buffered, then empties the buffer; the text stays readable through
    // getPartialTranscript until reset.
    std::string text = transcribeLocked(bufferedSamples_);
    bufferedSamples_.clear();
    lastTranscript_ = text;
    // The callback runs with the lock still held.
    if (partialCallback_) partialCallback_(text);
    return text;
}

std::string UnifiedAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    // Only finish sets this, so it is empty before the first finish and after a reset.
    return lastTranscript_;
}

void UnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Models, the boosting session and the callback are kept.
void UnifiedAsrManager::resetLocked() {
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (rnntDecoder_) rnntDecoder_->reset();
}

void UnifiedAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    // Stopped first, so a load in flight throws at install instead of reinstalling models.
    loadStop_.request_stop();
    try {
        // A reset failure is only logged, so the models are still released.
        resetLocked();
    } catch (const std::exception& error) {
        logger_.warning(std::string("Offline state not reset: ") + error.what());
    }
    encoder_.reset();
    decoder_.reset();
    jointDecision_.reset();
    rnntDecoder_.reset();
    swiftMel_.reset();
    tokenizer_.reset();
    logger_.info("UnifiedAsrManager resources cleaned up");
}

void UnifiedAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

}  // namespace tessaro
