/*
 * Runs audio through the Sortformer model to build a diarization timeline, either incrementally
 * (addAudio or process, then finalizeSession) or in one pass (processComplete). Speaker enrollment
 * primes the model state the same way. Public calls check the config and resample to 16 kHz
 * outside the lock, then take the lock through Held and call a Locked method. Chunks from the mel
 * stream or a feature loader go through runChunkLocked, which updates the shared streaming state
 * and splits predictions into confirmed and tentative frames for the timeline. Models must be
 * installed first. A failed chunk blocks the stream until reset, and cleanup cancels running work
 * through a replaceable stop source.
 */
#include "engine/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "engine/Diarizer/Sortformer/SortformerError.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"

namespace tessaro {
namespace {

constexpr int N = SortformerConfig::numSpeakers;

// Formats one number for log text; output longer than 63 characters is cut.
std::string fixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Forces the timeline onto the model's four speakers and 80 ms frames, whatever the caller passed.
DiarizerTimelineConfig withModelGrid(DiarizerTimelineConfig timelineConfig, const SortformerConfig& config) {
    timelineConfig.numSpeakers = SortformerConfig::numSpeakers;
    timelineConfig.frameDurationSeconds = config.frameDurationSeconds();
    return timelineConfig;
}

void append(std::vector<float>& target, const std::vector<float>& values) {
    target.insert(target.end(), values.begin(), values.end());
}

std::string who(const std::optional<std::string>& name) { return name ? "named '" + *name + "'" : "(no name)"; }

}  // namespace

// The re-entry check comes before locking because the same thread would otherwise block on its own
// lock. The owner id is set only once the lock is held.
SortformerDiarizer::Held::Held(const SortformerDiarizer& owner) : owner_(owner) {
    owner.refuseCallFromInside();
    lock_ = std::unique_lock(owner.lock_);
    owner.lockOwner_ = std::this_thread::get_id();
}

// The destructor body runs before the member lock_ is released, so the owner id is cleared while
// the lock is still held.
SortformerDiarizer::Held::~Held() { owner_.lockOwner_ = std::thread::id(); }

// The lock is not re-entrant: a progress callback calling back would wait for itself.
void SortformerDiarizer::refuseCallFromInside() const {
    if (lockOwner_.load() == std::this_thread::get_id()) {
        throw SortformerError::invalidState("The diarizer cannot be called from inside its own progress callback");
    }
}

SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : timeline_(std::make_shared<DiarizerTimeline>(withModelGrid(std::move(timelineConfig), config))),
      state_(config),
      config_(config),
      logger_(std::string(LoggerCategories::sortformerDiarizer)),
      stateUpdater_(config),
      melStream_(config) {}

// 1 / 0.08 s gives 12.5 frames per second with the fixed model constants.
std::optional<double> SortformerDiarizer::modelFrameHz() const {
    return 1.0 / static_cast<double>(config_.frameDurationSeconds());
}

// Returns a copy taken under the lock, so the caller never sees a half-updated state.
SortformerStreamingState SortformerDiarizer::state() const {
    Held held(*this);
    return state_;
}

// Settings the memory update and the chunk arithmetic cannot work with.
void SortformerDiarizer::requireUsableConfig() const {
    const auto refuse = [](const std::string& what) { throw SortformerError::configurationError(what); };
    if (config_.chunkLen < 1) refuse("chunkLen must be at least 1, got " + std::to_string(config_.chunkLen));
    const std::pair<const char*, int> sizes[] = {
        {"chunkLeftContext", config_.chunkLeftContext},   {"chunkRightContext", config_.chunkRightContext},
        {"fifoLen", config_.fifoLen},                     {"spkcacheLen", config_.spkcacheLen},
        {"spkcacheUpdatePeriod", config_.spkcacheUpdatePeriod},
        {"spkcacheSilFramesPerSpk", config_.spkcacheSilFramesPerSpk},
    };
    for (const auto& [name, value] : sizes) {
        if (value < 0) refuse(std::string(name) + " must not be negative, got " + std::to_string(value));
    }
    // Only finiteness and the upper bound are checked; NaN and infinity fail isfinite.
    if (!std::isfinite(config_.predScoreThreshold) || config_.predScoreThreshold > 1.0F) {
        refuse("predScoreThreshold must be finite and at most 1, got " + std::to_string(config_.predScoreThreshold));
    }
}

void SortformerDiarizer::requireModels() const {
    if (!models_) throw SortformerError::notInitialized();
}

void SortformerDiarizer::requireRunningStream() const {
    if (streamFailed_) {
        throw SortformerError::invalidState("The stream stopped after a failed chunk; call reset() to start a new one");
    }
}

// cleanup replaces stop_ under stopLock_, so the token is read under the same lock. Work that took
// a token earlier is still cancelled by cleanup's request_stop.
std::stop_token SortformerDiarizer::currentStop() const {
    std::lock_guard guard(stopLock_);
    return stop_.get_token();
}

std::vector<float> SortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
    // Input with no rate, already at 16 kHz, or empty is copied unchanged; anything else is
    // resampled to 16 kHz. Callers run this before taking the lock.
    if (!sourceSampleRate || *sourceSampleRate == SortformerConfig::sampleRate || samples.empty()) {
        return {samples.begin(), samples.end()};
    }
    return AudioConverter(static_cast<double>(SortformerConfig::sampleRate)).resample(samples, *sourceSampleRate);
}

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::ml::MLComputeUnits> computeUnits) {
    requireUsableConfig();
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    // The token is taken before the slow load, and the load runs outside the lock so other calls
    // are not blocked. If cleanup runs during the load, throwIfCancelled throws instead of
    // installing the models.
    const std::stop_token stop = currentStop();
    const SortformerModels models = SortformerModels::load(config_, mainModelPath, computeUnits, stop);
    validateConfigMatch(models);
    {
        Held held(*this);
        throwIfCancelled(stop);
        install(models);
    }
    logger_.info("Sortformer initialized in " + fixed("%.2f", models.compilationDuration) + "s");
}

void SortformerDiarizer::initialize(const SortformerModels& models) {
    requireUsableConfig();
    validateConfigMatch(models);
    Held held(*this);
    install(models);
    logger_.info("Sortformer initialized with pre-loaded models");
}

// Only logs a mismatch; the models are installed anyway. Models with no embedded config skip the
// check.
void SortformerDiarizer::validateConfigMatch(const SortformerModels& models) const {
    const auto embedded = models.embeddedConfig();
    if (!embedded) return;
    const SortformerModels::EmbeddedConfig own{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                               config_.fifoLen, config_.spkcacheLen};
    if (*embedded == own) return;
    const auto describe = [](const SortformerModels::EmbeddedConfig& c) {
        return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
               ", spkcacheLen=" + std::to_string(c.spkcacheLen);
    };
    logger_.error(
        "Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces incorrect "
        "and much slower diarization (issue #726). diarizer(" +
        describe(own) + ") vs model(" + describe(*embedded) +
        "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

// Replaces the streaming state and clears the timeline's speakers, so models installed mid-session
// start from scratch.
void SortformerDiarizer::install(const SortformerModels& models) {
    models_ = models;
    available_ = true;
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
}

// Also clears streamFailed_, which is the only way past requireRunningStream after a failed chunk.
// The speaker cache in state_ is left to the caller.
void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    melStream_.reset();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    streamFailed_ = false;
    timeline_->reset(keepingSpeakers);
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    requireUsableConfig();
    const std::vector<float> normalized = normalizeSamples(samples, sourceSampleRate);
    Held held(*this);
    requireRunningStream();
    addAudioLocked(normalized);
}

void SortformerDiarizer::addAudioLocked(std::span<const float> samples) {
    // Once finalizeSession has exhausted the mel stream, new audio is dropped. The warning is
    // logged only when the stream hands it out.
    if (melStream_.exhausted()) {
        if (melStream_.takeDroppedAudioWarning()) {
            logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
        }
        return;
    }
    melStream_.append(samples);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    requireUsableConfig();
    Held held(*this);
    requireRunningStream();
    return processLocked(false);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    requireUsableConfig();
    const std::vector<float> normalized = normalizeSamples(samples, sourceSampleRate);
    Held held(*this);
    requireRunningStream();
    // Checked before appending, so a call after finalization drops the audio and returns nothing
    // without running the model.
    const bool finalized = melStream_.exhausted();
    addAudioLocked(normalized);
    if (finalized) return std::nullopt;
    return processLocked(false);
}

// The model reads the speaker cache and FIFO from state_. streamingUpdate then rewrites them and
// splits the predictions, using the chunk's offsets to leave out context frames. The embedding
// span covers chunkLength frames of 512 values each. The chunk index grows only after both calls
// succeed.
StreamingUpdateResult SortformerDiarizer::runChunkLocked(const SortformerChunk& chunk) {
    const auto output = models_->runMainModel(chunk.features, chunk.chunkLength, state_.spkcache,
                                              state_.spkcacheLength, state_.fifo, state_.fifoLength, config_);
    const std::span<const float> embeddings(output.chunkEmbeddings.data(),
                                            static_cast<std::size_t>(output.chunkLength) *
                                                SortformerConfig::preEncoderDims);
    StreamingUpdateResult result =
        stateUpdater_.streamingUpdate(state_, embeddings, output.predictions,
                                      sortformerLeftContextFrames(chunk.leftOffset),
                                      sortformerRightContextFrames(chunk.rightOffset));
    ++diarizerChunkIndex_;
    return result;
}

std::optional<DiarizerChunkResult> SortformerDiarizer::makeStreamingChunkLocked(bool final, std::stop_token stop) {
    requireModels();
    std::vector<float> confirmedAll;
    std::int64_t finalFrames = 0;
    std::vector<float> lastTentative;
    // Uses numFramesProcessed_ at call time as the chunk's start frame; callers add its finalized
    // count afterwards. The tentative frame count is the float count divided by 4.
    const auto result = [&] {
        return DiarizerChunkResult(numFramesProcessed_, confirmedAll, finalFrames, lastTentative,
                                   static_cast<std::int64_t>(lastTentative.size()) / N);
    };
    try {
        // Drains every chunk the mel stream yields. Confirmed frames accumulate across chunks,
        // while tentative frames are replaced by those of the latest chunk.
        while (auto chunk = melStream_.nextChunk(final)) {
            throwIfCancelled(stop);
            StreamingUpdateResult update = runChunkLocked(*chunk);
            append(confirmedAll, update.confirmed);
            finalFrames += update.confirmedFrameCount();
            lastTentative = std::move(update.tentative);
        }
    } catch (...) {
        // The failed chunk has left the stream: keep what ran, refuse what follows.
        streamFailed_ = true;
        // Confirmed frames from chunks that succeeded are still committed and counted, so the
        // timeline matches the state the model has already advanced to; the error is then
        // rethrown.
        if (!confirmedAll.empty()) {
            const DiarizerChunkResult completed = result();
            numFramesProcessed_ += completed.finalizedFrameCount;
            timeline_->addChunk(completed);
        }
        throw;
    }
    // Returns nothing when no frame was confirmed, even if the tentative frames changed.
    if (confirmedAll.empty()) return std::nullopt;
    return result();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked(bool final) {
    // The result carries the old numFramesProcessed_ as its start, so the counter is advanced only
    // afterwards.
    const auto chunk = makeStreamingChunkLocked(final, currentStop());
    if (!chunk) return std::nullopt;
    numFramesProcessed_ += chunk->finalizedFrameCount;
    return timeline_->addChunk(*chunk);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
    requireUsableConfig();
    Held held(*this);
    requireModels();
    requireRunningStream();
    // A second finalization returns nothing instead of adding the tail again.
    if (finalized_) return std::nullopt;
    // Flushing lets the leftover audio form a final chunk.
    melStream_.flush();
    std::vector<float> finalized;
    // If no chunk confirms anything, the timeline's current tentative frames serve as the tail.
    std::vector<float> tentative = timeline_->tentativePredictions();
    if (const auto chunk = makeStreamingChunkLocked(true, currentStop())) {
        finalized = chunk->finalizedPredictions.values();
        numFramesProcessed_ += chunk->finalizedFrameCount;
        tentative = chunk->tentativePredictions.values();
    }
    // The last tentative frames go after the confirmed ones and are committed as final with an
    // empty tentative part. For example, 10 confirmed and 3 tentative frames give 13 final frames,
    // and numFramesProcessed_ grows by 13 in total.
    append(finalized, tentative);
    numFramesProcessed_ += static_cast<std::int64_t>(tentative.size()) / N;
    std::optional<DiarizerTimelineUpdate> update;
    if (!finalized.empty()) update = timeline_->addPredictions(std::move(finalized), {});
    timeline_->finalize();
    finalized_ = true;
    return update;
}

void SortformerDiarizer::reset() {
    Held held(*this);
    // Unlike enrollment's cleanup step, this also discards the speaker cache, the FIFO and the
    // timeline's speakers.
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    // Checked before touching stopLock_, so a call from a progress callback throws rather than
    // stalling later on Held.
    refuseCallFromInside();
    {
        std::lock_guard guard(stopLock_);
        // Cancelling first makes a running processComplete or streaming loop stop at its next
        // throwIfCancelled, so the Held below waits only for that chunk. The fresh source keeps
        // later calls from seeing the old cancellation.
        stop_.request_stop();
        stop_ = std::stop_source();
    }
    Held held(*this);
    models_.reset();
    available_ = false;
    state_.cleanup();
    resetBuffersLocked(false);
    logger_.info("Sortformer resources cleaned up");
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      ProgressCallback progressCallback) {
    requireUsableConfig();
    const std::vector<float> normalized = normalizeSamples(samples, sourceSampleRate);
    Held held(*this);
    return processCompleteLocked(normalized, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      ProgressCallback progressCallback) {
    requireUsableConfig();
    const std::vector<float> samples =
        AudioConverter(static_cast<double>(SortformerConfig::sampleRate)).resampleAudioFile(audioFile);
    Held held(*this);
    return processCompleteLocked(samples, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processCompleteLocked(
    std::span<const float> samples, std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
    const ProgressCallback& progressCallback) {
    requireModels();
    // Without an explicit choice, enrolled speakers are kept only when no session audio has been
    // added and no chunk has run. That holds after construction, reset or enrollment.
    const bool keep =
        keepingEnrolledSpeakers.value_or(melStream_.realSamplesReceived() == 0 && diarizerChunkIndex_ == 0);
    // Keeping also keeps state_, so a speaker cache filled by enrollment primes this pass.
    if (!keep) state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keep);
    const std::stop_token stop = currentStop();
    const auto total = static_cast<std::int64_t>(samples.size());
    SortformerFeatureLoader loader(config_, samples);
    std::vector<float> confirmed;
    std::vector<float> tentative;
    while (auto chunk = loader.next()) {
        throwIfCancelled(stop);
        StreamingUpdateResult update = runChunkLocked(*chunk);
        append(confirmed, update.confirmed);
        tentative = std::move(update.tentative);
        // Progress estimates samples as chunks × core mel frames × 160, capped at the total; with
        // the fast presets each chunk adds 48 × 160 = 7680 samples. The callback runs while the
        // lock is held, so calling the diarizer from it throws.
        if (progressCallback) {
            progressCallback(std::min(total, diarizerChunkIndex_ * config_.coreFrames() * SortformerConfig::melStride),
                             total, diarizerChunkIndex_);
        }
    }
    // Each frame holds four values, so 400 floats give 100 frames.
    numFramesProcessed_ = static_cast<std::int64_t>(confirmed.size() + tentative.size()) / N;
    if (config_.debugMode) {
        std::cout << "[DEBUG] Phase 2 complete: diarizerChunks=" << diarizerChunkIndex_
                  << ", totalProbs=" << confirmed.size() + tentative.size()
                  << ", totalFrames=" << numFramesProcessed_ << std::endl;
    }
    // Rebuilds the timeline from the whole run in one step instead of adding it chunk by chunk.
    timeline_->rebuild(confirmed, tentative, keep, finalizeOnCompletion);
    return timeline_;
}

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> audio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName) {
    requireUsableConfig();
    // Empty audio is refused before resampling or locking.
    if (audio.empty()) {
        logger_.warning("Failed to enroll speaker " + who(name) + " because no speech detected");
        return nullptr;
    }
    const std::vector<float> samples = normalizeSamples(audio, sourceSampleRate);
    Held held(*this);
    requireModels();
    requireRunningStream();
    if (timeline_->hasSegments()) {
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    }
    // Restores the stream and counters whether enrollment succeeds or throws, so enrollment audio
    // never counts as session audio. state_ is kept, so the enrolled voice stays in the speaker
    // cache and FIFO.
    const auto finish = [&] {
        melStream_.reset();
        diarizerChunkIndex_ = 0;
        numFramesProcessed_ = 0;
    };
    try {
        auto speaker = enrollLocked(samples, name, who(name), overwritingAssignedSpeakerName);
        finish();
        return speaker;
    } catch (...) {
        finish();
        throw;
    }
}

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollLocked(std::span<const float> samples,
                                                                  const std::optional<std::string>& name,
                                                                  const std::string& who,
                                                                  bool overwritingAssignedSpeakerName) {
    // Records the speakers already present, so that speakers created by this audio, other than the
    // enrolled one, can be removed afterwards.
    timeline_->reset(true);
    std::set<int> keepSet;
    for (const auto& [slot, speaker] : timeline_->speakers()) keepSet.insert(slot);
    const auto keepOnlyEnrolled = [&] {
        timeline_->resetKeepingSpeakersWhere(
            [&](const DiarizerSpeaker& speaker) { return keepSet.contains(speaker.index()); });
    };
    melStream_.reset();
    diarizerChunkIndex_ = 0;
    melStream_.append(samples);
    // Flushing lets even short audio form its trailing chunk.
    melStream_.flush();

    auto update = processLocked(false);
    if (!update) {
        // The minimum is one chunk plus its right context; with the fast presets that is 0.08 s ×
        // (6 + 7) = 1.04 s.
        const double seconds = static_cast<double>(SortformerConfig::subsamplingFactor * SortformerConfig::melStride) /
                               SortformerConfig::sampleRate * (config_.chunkLen + config_.chunkRightContext);
        logger_.warning("Failed to enroll speaker " + who + ": not enough audio was provided. Please provide at least " +
                        fixed("%.2f", seconds) + " seconds of speech.");
        return nullptr;
    }
    std::map<int, std::int64_t> frames;
    // Sums finalized frames per speaker slot over every update, then adds the tentative segments
    // of the last non-empty update.
    for (auto next = update; next; next = processLocked(false)) {
        for (const auto& segment : next->finalizedSegments) frames[segment.speakerIndex] += segment.length();
        update = next;
    }
    for (const auto& segment : update->tentativeSegments) frames[segment.speakerIndex] += segment.length();

    std::shared_ptr<DiarizerSpeaker> enrolled;
    // The longest total wins, and the strict > keeps the lowest slot on ties. With no segments,
    // frames is empty and best stays at end.
    auto best = frames.begin();
    for (auto it = frames.begin(); it != frames.end(); ++it) {
        if (it->second > best->second) best = it;
    }
    if (best == frames.end() || best->second <= 0) {
        logger_.warning("Failed to enroll speaker " + who + " because no speech detected");
    } else {
        const int slot = best->first;
        const auto speakers = timeline_->speakers();
        const auto existing = speakers.find(slot);
        // A named speaker already in the matched slot is replaced only when the caller allows it.
        // Otherwise enrollment fails, and the speakers this audio created are still dropped.
        if (existing != speakers.end()) {
            if (const auto existingName = existing->second->name()) {
                if (!overwritingAssignedSpeakerName) {
                    logger_.warning("Failed to enroll speaker " + who + ": diarizer matched existing speaker '" +
                                    *existingName + "' at index " + std::to_string(slot) +
                                    " and overwritingAssignedSpeakerName=false");
                    keepOnlyEnrolled();
                    return nullptr;
                }
                logger_.warning("Newly-enrolled speaker " + who + " will overwrite the old one named " +
                                *existingName + " at index " + std::to_string(slot));
            }
        }
        enrolled = timeline_->upsertSpeaker(name, slot);
        // Adding the slot lets the new speaker survive keepOnlyEnrolled, which drops everything
        // else this audio created.
        if (enrolled) keepSet.insert(slot);
    }
    keepOnlyEnrolled();
    logger_.info("Enrolled speaker " + who + " with " + std::to_string(samples.size()) + " samples (" +
                 fixed("%.1f", static_cast<double>(samples.size()) / SortformerConfig::sampleRate) +
                 "s), spkcache=" + std::to_string(state_.spkcacheLength) +
                 ", fifo=" + std::to_string(state_.fifoLength));
    return enrolled;
}

}  // namespace tessaro
