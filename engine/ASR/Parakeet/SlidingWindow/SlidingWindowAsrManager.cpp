/*
 * Runs the sliding-window recogniser: buffers passed to streamAudio travel through a channel to a
 * worker thread started by startStreaming. The worker resamples each buffer, appends it to the
 * schedule, decodes every window that becomes ready, and decodes the remaining flush windows once
 * the input ends. Each window is transcribed with copies of the decoder state and earlier tokens
 * while the lock is released, then merged into the transcript, optionally rescored by a vocabulary
 * session, and published to the newest update stream. finish closes the input, joins the worker
 * and returns the text or the recorded failure; cancel and cleanup stop the worker without
 * waiting.
 */
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "platform/text/UnicodeText.hpp"

#include <cstdio>

namespace fs = std::filesystem;
using platform::runtime::Channel;
using tessaro::rescorer_text::characterCount;
using tessaro::rescorer_text::lengthOnly;
using tessaro::rescorer_text::plainDecimal;

namespace tessaro {

namespace {

// Samples per decoder frame; a window's start divided by this gives its global frame offset, e.g.
// 32000 / 1280 = 25.
constexpr std::int64_t frameSamples = 1280;

// Formats into a 64-byte buffer; snprintf truncates any longer output.
std::string decimals(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// Where updates go: the channel of the newest stream, while one is open.
struct SlidingWindowAsrManager::UpdateStream::Slot {
    std::mutex mutex;
    std::shared_ptr<Channel<Update>> current;

    // Updates published while no stream is open are dropped.
    void publish(Update update) {
        std::lock_guard lock(mutex);
        if (current) current->push(std::move(update));
    }
    // Closing lets a reader blocked in next() see the end instead of waiting forever.
    void end() {
        std::lock_guard lock(mutex);
        if (current) current->close();
        current.reset();
    }
};

SlidingWindowAsrManager::UpdateStream::UpdateStream(std::shared_ptr<Slot> slot,
                                                    std::shared_ptr<Channel<Update>> channel)
    : slot_(std::move(slot)), channel_(std::move(channel)) {}

SlidingWindowAsrManager::UpdateStream::~UpdateStream() {
    // A moved-from stream has a null channel and must do nothing here.
    if (!channel_) return;
    channel_->close();
    // A newer stream keeps receiving.
    std::lock_guard lock(slot_->mutex);
    if (slot_->current == channel_) slot_->current.reset();
}

std::optional<SlidingWindowAsrManager::Update> SlidingWindowAsrManager::UpdateStream::next(std::stop_token stop) {
    return channel_->next(stop);
}

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config,
                                                 SlidingWindowBatchRecognizerFactory factory)
    : logger_(std::string(LoggerCategories::slidingWindowAsrManager)),
      config_(std::move(config)),
      factory_(std::move(factory)),
      input_(std::make_shared<Channel<std::shared_ptr<const platform::audio::PcmBuffer>>>()),
      updates_(std::make_shared<UpdateStream::Slot>()) {
    // Logs only durations; the other settings are not shown here.
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + logNumber(config_.chunkSeconds) +
                 "s left=" + logNumber(config_.leftContextSeconds) + "s right=" + logNumber(config_.rightContextSeconds) +
                 "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    // Cancel first so the worker's input ends and its stop is requested.
    cancel();
    std::jthread worker;
    {
        std::lock_guard lock(mutex_);
        // The worker is moved out under the lock but joined by its destructor after the lock is
        // released, since the worker needs the same lock to finish.
        worker = std::move(worker_);
    }
}

std::string SlidingWindowAsrManager::volatileTranscript() {
    std::lock_guard lock(mutex_);
    return transcript_.volatileTranscript();
}

std::string SlidingWindowAsrManager::confirmedTranscript() {
    std::lock_guard lock(mutex_);
    return transcript_.confirmedTranscript();
}

AudioSource SlidingWindowAsrManager::source() {
    std::lock_guard lock(mutex_);
    return audioSource_;
}

std::shared_ptr<const VocabularyBoostingSession> SlidingWindowAsrManager::vocabularyBoosting() {
    std::lock_guard lock(mutex_);
    return vocabularyBoosting_;
}

void SlidingWindowAsrManager::setVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> session) {
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
}

void SlidingWindowAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                          const CtcModels& ctcModels,
                                                          const std::optional<VocabularyRescorer::Config>& config) {
    // Made before taking the lock, so a throwing constructor leaves the earlier session in place.
    auto session = std::make_shared<const VocabularyBoostingSession>(vocabulary, ctcModels, config);
    const std::size_t terms = vocabulary.terms.size();
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) +
                 " terms (isLargeVocab: " + (terms > 10 ? "true" : "false") + ")");
}

std::stop_token SlidingWindowAsrManager::loadToken() {
    std::lock_guard lock(mutex_);
    // Cleanup leaves the source stopped; a fresh one lets later loads run instead of failing at
    // once.
    if (loadStop_.stop_requested()) loadStop_ = std::stop_source();
    return loadStop_.get_token();
}

void SlidingWindowAsrManager::loadModels(const std::optional<fs::path>& to, const ProgressHandler& progressHandler) {
    logger_.info("Loading ASR models...");
    const std::stop_token stop = loadToken();
    try {
        const fs::path folder =
            AsrModels::download(to, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, progressHandler, HubTask{stop});
        const AsrModels models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3,
                                                 ParakeetEncoderPrecision::int8, std::nullopt, progressHandler, HubTask{stop});
        throwIfCancelled(stop);
        loadModels(models);
    } catch (...) {
        // A transfer cut short by cleanup reports its own error; the caller learns of the cancellation.
        throwIfCancelled(stop);
        throw;
    }
}

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading SlidingWindowAsrManager with provided models");
    const std::stop_token stop = loadToken();
    // The factory runs outside the lock because it may be slow.
    auto batch = factory_(config_.asrConfig());
    {
        std::lock_guard lock(mutex_);
        // Checking under the lock orders this with cleanup: if cleanup came first nothing is
        // stored; if it comes after, it takes this recogniser.
        throwIfCancelled(stop);
        batch_ = batch;
    }
    // Loading runs without the lock so reads and cancel stay responsive.
    batch->loadModels(models);
    throwIfCancelled(stop);
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    config_.validate();
    std::jthread finished;
    {
        std::lock_guard lock(mutex_);
        if (!batch_) throw ASRError::notInitialized();
        // A second consumer of the one input would split the audio between two streams.
        if (workerRunning_) throw SlidingWindowAsrError::streamAlreadyExists(source);
        // Made before any state changes, so a throwing make leaves the previous stream's state
        // intact.
        TdtDecoderState fresh = TdtDecoderState::make(batch_->decoderLayers());
        logger_.info("Starting sliding-window ASR engine for source: " + name(source) + "...");
        audioSource_ = source;
        decoderState_ = std::move(fresh);
        transcript_.startStream();
        failedWindowCount_ = 0;
        lastWindowError_.reset();
        // The schedule is made once after validation and kept across streams; reset clears it.
        if (!schedule_) schedule_.emplace(config_);
        // A finished earlier worker is moved out and joined by this local's destructor after the
        // lock is released.
        finished = std::move(worker_);
        workerRunning_ = true;
        workerError_ = nullptr;
        // The worker runs on `this`, so the destructor and finish must join it before the object
        // goes away.
        worker_ = std::jthread([this](std::stop_token stop) { recognitionLoop(stop); });
    }
    logger_.info("Sliding-window ASR engine started successfully");
}

void SlidingWindowAsrManager::streamAudio(std::shared_ptr<const platform::audio::PcmBuffer> buffer) {
    input_->push(std::move(buffer));
}

SlidingWindowAsrManager::UpdateStream SlidingWindowAsrManager::transcriptionUpdates() {
    // The earlier channel is left open here and simply stops receiving.
    auto channel = std::make_shared<Channel<Update>>();
    {
        std::lock_guard lock(updates_->mutex);
        updates_->current = channel;
    }
    return UpdateStream(updates_, std::move(channel));
}

void SlidingWindowAsrManager::recognitionLoop(std::stop_token stop) {
    // Held only around state work; it starts unlocked so the worker does not block producers while
    // waiting on the input.
    Lock lock(mutex_, std::defer_lock);
    try {
        logger_.info("Recognition task started, waiting for audio...");
        // The loop ends when next yields no buffer: the input was closed and drained, or a stop
        // was requested.
        while (const auto buffer = input_->next(stop)) {
            lock.lock();
            convertAndSchedule(lock, **buffer, stop);
            lock.unlock();
        }
        lock.lock();
        // Flush windows decode what the input left, without right context.
        decodeWindows(lock, [this] { return schedule_->nextFlushWindow(); }, stop);
        logger_.info("Recognition task completed");
    } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        // Recorded for finish to rethrow; the exception is not propagated from the thread.
        workerError_ = std::current_exception();
    }
    // Cleared under the lock in both paths, so a later startStreaming may start a new worker.
    workerRunning_ = false;
}

void SlidingWindowAsrManager::convertAndSchedule(Lock& lock, const platform::audio::PcmBuffer& buffer,
                                                 std::stop_token stop) {
    std::vector<float> samples;
    try {
        samples = audioConverter_.resampleBuffer(buffer);
    } catch (...) {
        // A conversion cut short by cancellation drops the buffer silently.
        if (stop.stop_requested() || RetryPolicy::isCancellation(std::current_exception())) return;
        const auto error = SlidingWindowAsrError::audioBufferProcessingFailed(std::current_exception());
        logger_.error(std::string("Audio buffer processing error: ") + error.what());
        attemptErrorRecovery(error);
        // The failed buffer is dropped and streaming continues with the next one.
        return;
    }
    schedule_->append(samples);
    // One buffer may make several windows ready; all of them are decoded before the next buffer is
    // read.
    decodeWindows(lock, [this] { return schedule_->nextWindow(); }, stop);
}

template <class Next>
void SlidingWindowAsrManager::decodeWindows(Lock& lock, Next next, std::stop_token stop) {
    while (const auto window = next()) {
        processWindow(lock, *window, schedule_->samples(*window), stop);
        // Advances even when processWindow returned early or failed, so a bad window is skipped,
        // not retried.
        schedule_->advance(*window);
    }
}

void SlidingWindowAsrManager::processWindow(Lock& lock, const Window& window, std::vector<float> samples,
                                            std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    // Only when a recovery reset failed; the window is skipped until reset makes a state.
    if (!decoderState_) {
        logger_.error("Decoder state not initialized");
        return;
    }
    const auto batch = batch_;
    if (!batch) return;
    // State, tokens and timestamps are copied under the lock so the batch call can run unlocked
    // without racing reset or other readers.
    TdtDecoderState state = *decoderState_;
    const auto previousTokens = transcript_.accumulatedTokens();
    const auto previousFrames = transcript_.accumulatedTokenTimestamps();
    SlidingWindowBatchRecognizer::ChunkTranscription result;
    lock.unlock();
    try {
        result = batch->transcribeChunk(samples, state, previousTokens, previousFrames, window.start / frameSamples,
                                        window.isLast, config_.language, stop);
    } catch (...) {
        const auto failure = std::current_exception();
        lock.lock();
        // The lock is taken again first because the caller expects it held on return;
        // cancellations count as neither failures nor errors.
        if (stop.stop_requested() || RetryPolicy::isCancellation(failure)) return;
        ++failedWindowCount_;
        // Only the newest failure is kept; finish throws it if no window ever succeeded.
        lastWindowError_ = SlidingWindowAsrError::modelProcessingFailed(failure);
        logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                      "): " + lastWindowError_->what());
        attemptErrorRecovery(*lastWindowError_);
        return;
    }
    lock.lock();
    // Only a successful window advances the decoder state; after a failure the copy is discarded
    // and recovery makes a fresh state.
    decoderState_ = std::move(state);
    applyWindowResult(lock, *batch, result, samples, window.start, started);
}

void SlidingWindowAsrManager::applyWindowResult(Lock& lock, SlidingWindowBatchRecognizer& batch,
                                                const SlidingWindowBatchRecognizer::ChunkTranscription& result,
                                                const std::vector<float>& samples, std::int64_t windowStart,
                                                std::chrono::steady_clock::time_point started) {
    // Removes the previous tokens the recogniser decoded again, then the matching text, so the
    // overlap is not counted twice.
    const auto dropped = transcript_.dropPreviousTokens(result.droppedPreviousTokens);
    if (!dropped.empty()) {
        lock.unlock();
        const std::string droppedText = batch.convertTokensToText(dropped);
        lock.lock();
        transcript_.removeDroppedText(droppedText);
    }
    // Frames shift from window-relative to global by the window's start; the transcript and
    // published timings use these.
    const auto frames = SlidingWindowTranscript::applyGlobalFrameOffset(result.timestamps, windowStart);
    lock.unlock();
    const std::string text = batch.convertTokensToText(result.tokens);
    const auto timings = batch.createTokenTimings(result.tokens, frames, result.confidences);
    const float confidence =
        batch.calculateConfidence(static_cast<std::int64_t>(result.tokens.size()),
                                  platform::text::UnicodeText::trimWhitespaceAndNewlines(text).empty(), result.confidences);
    lock.lock();
    // Tokens are accumulated only after the unlocked conversions, so the transcript sees them at
    // the same point whatever ran meanwhile.
    transcript_.accumulate(result.tokens, frames);
    ++processedChunks_;
    logger_.debug("Window " + std::to_string(processedChunks_) + ": " + lengthOnly(text) + " in " +
                  decimals("%.3f", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()) +
                  "s");

    std::string finalText = text;
    std::optional<std::vector<std::string>> detected;
    std::optional<std::vector<std::string>> appliedTerms;
    std::vector<RescoringResult> applied;
    if (vocabularyBoosting_) {
        lock.unlock();
        // Rescoring sees only this window's samples, so it gets window-relative timestamps rather
        // than the global frames.
        const auto windowTimings = batch.createTokenTimings(result.tokens, result.timestamps, result.confidences);
        lock.lock();
        // An empty list, not none, marks that boosting was on even if rescoring finds nothing.
        detected.emplace();
        // Read again because the lock was released and the session may have been replaced or
        // cleared.
        if (const auto session = vocabularyBoosting_) {
            lock.unlock();
            const auto output = session->rescore(text, windowTimings, samples);
            lock.lock();
            if (output) {
                for (const auto& replacement : output->replacements) {
                    if (replacement.shouldReplace) applied.push_back(replacement);
                }
                std::vector<std::string> words;
                for (const auto& replacement : applied) {
                    if (replacement.replacementWord) words.push_back(*replacement.replacementWord);
                }
                // Set only when at least one accepted replacement names a word; otherwise left as
                // none.
                if (!words.empty()) appliedTerms = std::move(words);
                finalText = output->text;
                detected = output->detectedTerms;
            }
        }
    }

    // Schedule end in seconds at 16000 samples per second: 176000 samples gives 11.0 s.
    const double seconds = static_cast<double>(schedule_->end()) / 16000.0;
    // Both must hold: with the defaults, 11.0 s of context and confidence 0.90 confirms, whereas
    // 9.5 s or 0.80 leaves the text volatile.
    const bool confirmed = seconds >= config_.minContextForConfirmation &&
                           static_cast<double>(confidence) >= config_.confirmationThreshold;
    transcript_.update(finalText, confirmed);
    if (confirmed) {
        logger_.debug("CONFIRMED (" + plainDecimal(confidence) + ", " + decimals("%.1f", seconds) +
                      "s context): promoted to confirmed; new volatile '" + lengthOnly(finalText) + "'");
    } else {
        // Lack of context is reported before low confidence when both apply.
        const std::string reason = seconds < config_.minContextForConfirmation
                                       ? "insufficient context (" + decimals("%.1f", seconds) + "s)"
                                       : std::string("low confidence");
        logger_.debug("VOLATILE (" + plainDecimal(confidence) + "): " + reason + " - updated volatile '" +
                      lengthOnly(finalText) + "'");
    }
    // Receives both the raw and the rescored text together with the accepted replacements.
    transcript_.setLastRenderedWord(SlidingWindowTranscript::renderedLastWord(text, finalText, applied));
    updates_->publish({finalText, confirmed, confidence, std::chrono::system_clock::now(), result.tokens, timings,
                       std::move(detected), std::move(appliedTerms)});
}

// Called with the lock held. Only a model failure changes state; every other kind is just logged
// and the stream continues.
void SlidingWindowAsrManager::attemptErrorRecovery(const SlidingWindowAsrError& error) {
    using Kind = SlidingWindowAsrError::Kind;
    logger_.warning(std::string("Attempting error recovery for: ") + error.what());
    switch (error.kind()) {
        case Kind::streamAlreadyExists:
            logger_.error("Stream already exists - cannot recover automatically");
            break;
        case Kind::audioBufferProcessingFailed:
            logger_.info("Recovering from audio buffer error");
            break;
        case Kind::audioConversionFailed:
            logger_.info("Recovering from audio conversion error");
            break;
        case Kind::modelProcessingFailed:
            logger_.info("Recovering from model processing error - resetting decoder state");
            resetDecoderForRecovery();
            break;
        case Kind::invalidConfiguration:
            logger_.error("Configuration error cannot be recovered automatically");
            break;
        case Kind::modelsNotLoaded:
            logger_.error("Models not loaded - cannot recover automatically");
            break;
        case Kind::bufferOverflow:
            logger_.info("Buffer overflow handled automatically");
            break;
    }
}

// Runs under the lock held by the caller.
void SlidingWindowAsrManager::resetDecoderForRecovery() {
    if (!batch_) return;
    try {
        decoderState_ = TdtDecoderState::make(batch_->decoderLayers());
        logger_.info("Successfully reset decoder state during error recovery");
    } catch (...) {
        // Later windows are skipped until a reset makes a state.
        decoderState_.reset();
        logger_.error("Failed to reset decoder state: " + describeError(std::current_exception()));
    }
}

std::string SlidingWindowAsrManager::finish() {
    logger_.info("Finishing sliding-window ASR...");
    // Closing the input ends the worker's loop, which then decodes the flush windows.
    input_->close();
    std::jthread worker;
    {
        std::lock_guard lock(mutex_);
        worker = std::move(worker_);
    }
    // Joined without the lock, which the worker needs to finish its windows.
    if (worker.joinable()) worker.join();
    Lock lock(mutex_);
    if (workerError_) {
        // Exchanged so the error is thrown by only one finish call.
        const auto error = std::exchange(workerError_, nullptr);
        logger_.error("Recognition task failed: " + describeError(error));
        std::rethrow_exception(error);
    }
    // processedChunks_ counts windows applied since construction or the last reset.
    if (processedChunks_ == 0 && lastWindowError_) {
        logger_.error("All " + std::to_string(failedWindowCount_) +
                      " window(s) failed to process; throwing last error instead of returning an empty transcript");
        throw *lastWindowError_;
    }
    if (failedWindowCount_ > 0) {
        logger_.warning(std::to_string(failedWindowCount_) +
                        " window(s) failed during streaming; transcript may be missing segments");
    }
    std::string text;
    // The accumulated tokens lack the rescorer's replacements, so they are re-decoded in one pass
    // only when no boosting session is set; otherwise the transcript's text is used.
    if (!vocabularyBoosting_ && !transcript_.accumulatedTokens().empty() && batch_) {
        const auto batch = batch_;
        const auto tokens = transcript_.accumulatedTokens();
        lock.unlock();
        text = batch->convertTokensToText(tokens);
    } else {
        text = transcript_.text();
    }
    logger_.info("Final transcription: " + std::to_string(characterCount(text)) + " characters");
    return text;
}

void SlidingWindowAsrManager::reset() {
    std::lock_guard lock(mutex_);
    // The worker is left untouched; only schedule, transcript, counters and decoder state return
    // to the start.
    if (schedule_) schedule_->reset();
    transcript_.reset();
    processedChunks_ = 0;
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    logger_.info("SlidingWindowAsrManager reset for source: " + name(audioSource_));
    if (!batch_) return;
    try {
        decoderState_ = TdtDecoderState::make(batch_->decoderLayers());
    } catch (...) {
        decoderState_.reset();
        // The rest has already been cleared when this rethrows; later windows are skipped until a
        // state is made.
        throw;
    }
}

void SlidingWindowAsrManager::cancel() {
    // Closing first makes buffers pushed from now on be dropped and ends the worker's wait.
    input_->close();
    {
        std::lock_guard lock(mutex_);
        // worker_ is guarded by the mutex, so the stop is requested under it; nothing is joined.
        worker_.request_stop();
    }
    // Readers blocked on the current update stream wake with no update.
    updates_->end();
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    cancel();
    std::shared_ptr<SlidingWindowBatchRecognizer> batch;
    {
        std::lock_guard lock(mutex_);
        // Any load in flight then throws at its next cancellation check.
        loadStop_.request_stop();
        batch = std::move(batch_);
    }
    // Called outside the lock, since releasing the recogniser may take time.
    if (batch) batch->cleanup();
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

}  // namespace tessaro
