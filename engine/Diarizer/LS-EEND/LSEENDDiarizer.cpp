/*
 * Runs streaming diarization over an LS-EEND model. The feature provider held in session_ queues
 * audio and emits chunks; runReadyChunks passes each chunk through the model into a probability
 * buffer and hands the result to the timeline as one update. attach must come first, or every
 * method that needs a model throws notInitialized. A stream runs addAudio and process, then
 * finalizeSession, while processComplete resets and runs a whole recording. enrollSpeaker works on
 * snapshots that it rolls back when no slot is taken. stopped_ blocks further work after a failed
 * step until restartStream clears it.
 */
#include "engine/Diarizer/LS-EEND/LSEENDDiarizer.hpp"

#include "engine/Diarizer/LS-EEND/LSEENDError.hpp"
#include "engine/Shared/LoggerCategories.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace tessaro {
namespace {

// Used only until attach replaces the speaker count and frame duration with the model's.
DiarizerTimelineConfig defaultTimelineConfig() { return DiarizerTimelineConfig(1, 0.1F); }

}  // namespace

// Without a model, isAvailable() is false and methods that call requireSession throw
// notInitialized.
LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(defaultTimelineConfig())),
      timeline_(std::make_shared<DiarizerTimeline>(timelineConfig_)),
      logger_(std::string(LoggerCategories::lseendDiarizer)) {}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(std::move(timelineConfig)) {
    attach(std::move(model));
}

// Loads with CPU-only compute units, no cache directory and no progress handler.
LSEENDDiarizer::LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(LSEENDModel::loadFromHuggingFace(variant, stepSize, std::nullopt,
                                                      platform::ml::MLComputeUnits::cpuOnly, nullptr),
                     std::move(timelineConfig)) {}

void LSEENDDiarizer::attach(std::shared_ptr<LSEENDModel> model) {
    const LSEENDMetadata& metadata = model->metadata();
    // The session is built before any member changes, so if building it throws, the previous model
    // and session stay in place.
    auto session = std::make_unique<LSEENDFeatureProvider>(metadata, std::nullopt);
    model_ = std::move(model);
    session_ = std::move(session);
    // The model's metadata overrides the configured speaker count and frame duration. Because the
    // timeline is rebuilt, enrolled speakers and segments from before are dropped.
    timelineConfig_.numSpeakers = static_cast<int>(metadata.maxSpeakers);
    timelineConfig_.frameDurationSeconds = metadata.frameDurationSeconds;
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
    targetSampleRate_ = static_cast<int>(metadata.sampleRate);
    // For example, a frame duration of 0.1 s gives 10 Hz.
    modelFrameHz_ = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
    numSpeakers_ = static_cast<int>(metadata.maxSpeakers);
    isAvailable_ = true;
}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    attach(std::move(model));
    // A newly attached model starts with framesFedToModel_ at 0 and the stopped and finalized
    // flags cleared.
    restartStream();
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::ml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler) {
    initialize(LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler));
}

std::int64_t LSEENDDiarizer::numFramesProcessed() const { return timeline_->numFinalizedFrames(); }

LSEENDFeatureProvider& LSEENDDiarizer::requireSession() const {
    // Both the model and the session must be set; cleanup clears them.
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    return *session_;
}

void LSEENDDiarizer::requireRunningStream() const {
    if (stopped_) {
        throw LSEENDError::inferenceFailed("The stream stopped after a failed step; call reset() to start a new one");
    }
}

// Only the session and the stream flags are reset; each caller resets the timeline itself, with
// its own choice about keeping speakers.
void LSEENDDiarizer::restartStream() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    stopped_ = false;
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    // Returns before requireSession, so empty input never throws, even without a model.
    if (samples.empty()) return;
    LSEENDFeatureProvider& session = requireSession();
    requireRunningStream();
    session.enqueueAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() { return runReadyChunks(true, nullptr); }

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
    addAudio(samples, sourceSampleRate);
    return process();
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::runReadyChunks(bool recordFrames, const Progress* progress) {
    LSEENDFeatureProvider& session = requireSession();
    requireRunningStream();
    const LSEENDMetadata& metadata = model_->metadata();
    const std::int64_t ready = session.readyChunks();
    // The number of input samples one chunk covers, used only for progress.
    const std::int64_t samplesPerChunk = metadata.hopLength * metadata.subsampling * metadata.chunkSize;
    // Capped at the ready chunks, so progress never passes what this call will process.
    const std::int64_t total = progress ? std::min(progress->recordingSamples, ready * samplesPerChunk) : 0;
    DiarizerPredictions& buffer = freeProbabilityBuffer();
    std::vector<float>& probabilities = buffer.refill();
    probabilities.reserve(static_cast<std::size_t>(ready * metadata.chunkSize * metadata.maxSpeakers));
    std::int64_t steps = 0;
    try {
        while (LSEENDInput* input = session.emitNextChunk()) {
            if (recordFrames) {
                // Warm-up frames count down over the first convDelay recorded frames. With
                // chunkSize 10 and convDelay 15, the first chunk gets 10, the second 5, and later
                // chunks 0. Passes that do not record frames, such as enrolment audio, set none
                // and do not advance the count.
                input->setWarmupFrames(
                    std::max<std::int64_t>(0, std::min(metadata.chunkSize, metadata.convDelay - framesFedToModel_)));
                framesFedToModel_ += metadata.chunkSize;
            }
            model_->predict(*input, probabilities);
            ++steps;
            if (progress && progress->callback) {
                progress->callback(std::min(steps * samplesPerChunk, total), total, steps);
            }
        }
    } catch (...) {
        // The state has moved past the failed step: keep what came before it
        // and refuse to go on with frames that would land too early.
        stopped_ = true;
        // Predictions from the steps that succeeded reach the timeline before the error
        // propagates.
        if (!probabilities.empty()) timeline_->addPredictions(buffer, {});
        throw;
    }
    // With no chunk ready, the timeline is left untouched and no update is returned.
    if (probabilities.empty()) return std::nullopt;
    return timeline_->addPredictions(buffer, {});
}

// The caller may still hold the last update, and with it one buffer.
DiarizerPredictions& LSEENDDiarizer::freeProbabilityBuffer() {
    // Writing into a shared buffer would change an update the caller still holds, so the other
    // buffer is used.
    return probabilities_[0].isShared() ? probabilities_[1] : probabilities_[0];
}

void LSEENDDiarizer::finishSession(bool recordFrames, bool finalizeOnCompletion, const Progress* progress) {
    LSEENDFeatureProvider& session = requireSession();
    // Without finalizing, only chunks that are already ready run and the timeline stays open.
    if (finalizeOnCompletion) session.drainRightContextWithSilence(true);
    runReadyChunks(recordFrames, progress);
    if (finalizeOnCompletion) {
        timeline_->finalize();
        finalized_ = true;
    }
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::completeRecording(const std::function<std::int64_t()>& enqueue,
                                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                                    bool finalizeOnCompletion,
                                                                    const ProgressCallback& progressCallback) {
    requireSession();
    // A timeline holding only enrolled speakers keeps them; one holding an
    // earlier result starts over.
    const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
    // Clears stopped_, so a whole-recording run also recovers from a failed stream.
    restartStream();
    timeline_->reset(keep);
    // The audio is queued after the reset so it lands in the fresh session; the returned count is
    // the recording length used as the progress total.
    const Progress progress{progressCallback, enqueue()};
    finishSession(true, finalizeOnCompletion, &progress);
    // Sized for the whole recording: not a buffer worth keeping for the steps of a stream.
    probabilities_ = {};
    // Both buffers were dropped just above, so the next streaming step allocates again.
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  ProgressCallback progressCallback) {
    // The lambda captures by reference and is called inside completeRecording, before samples go
    // out of scope.
    return completeRecording([&] { return session_->enqueueAudio(samples, sourceSampleRate, true); },
                             keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  ProgressCallback progressCallback) {
    return completeRecording([&] { return session_->enqueueAudioFile(audioFile); }, keepingEnrolledSpeakers,
                             finalizeOnCompletion, progressCallback);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    // A second call returns nothing; only restartStream clears finalized_.
    if (finalized_) return std::nullopt;
    LSEENDFeatureProvider& session = requireSession();
    requireRunningStream();
    session.drainRightContextWithSilence(true);
    auto update = runReadyChunks(true, nullptr);
    timeline_->finalize();
    finalized_ = true;
    return update;
}

void LSEENDDiarizer::reset() {
    restartStream();
    // Unlike completeRecording, this also drops enrolled speakers.
    timeline_->reset(false);
}

void LSEENDDiarizer::cleanup() {
    restartStream();
    // The timeline and its configuration survive cleanup; only the model-derived values are
    // cleared.
    model_ = nullptr;
    session_ = nullptr;
    modelFrameHz_ = std::nullopt;
    numSpeakers_ = std::nullopt;
    targetSampleRate_ = std::nullopt;
    isAvailable_ = false;
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> audio,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName) {
    LSEENDFeatureProvider& session = requireSession();
    requireRunningStream();
    // The snapshots, together with framesBefore, are everything the failure path must restore.
    const LSEENDFeatureProvider::Snapshot sessionSnapshot = session.takeSnapshot();
    const DiarizerTimeline::Snapshot timelineSnapshot = timeline_->takeSnapshot();
    const std::int64_t framesBefore = framesFedToModel_;
    if (timeline_->hasSegments()) {
        logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");
    }
    // Everything heard so far reaches the timeline first.
    session.drainRightContextWithSilence(true);
    // The update is discarded; the point is to settle earlier audio so the enrolment update
    // carries only the new speech.
    runReadyChunks(true, nullptr);

    std::set<int> excluded;
    for (const auto& [slot, speaker] : timeline_->speakers()) {
        // Without a name, every existing slot is excluded. With a name, only slots whose speaker
        // already has a name are excluded.
        if (!name || speaker->name()) excluded.insert(slot);
    }
    session.enqueueAudio(audio, sourceSampleRate, false);
    session.drainRightContextWithSilence(true);
    // recordFrames is false, so the enrolment audio adds no warm-up frames and leaves
    // framesFedToModel_ unchanged.
    const auto update = runReadyChunks(false, nullptr);

    if (update && !update->finalizedSegments.empty()) {
        // There is at least one finalized segment, so scores is not empty and a slot is always
        // chosen.
        const int chosen = *chooseEnrolmentSlot(*update, excluded);
        // Unnamed enrolment needs a slot that holds no speaker. Named enrolment may take an
        // unnamed or empty slot, and takes a named slot only when overwriting is allowed.
        if (!name || overwritingAssignedSpeakerName || !excluded.contains(chosen)) {
            if (auto speaker = timeline_->upsertSpeaker(name, chosen)) {
                // The model state keeps the enrolment audio for the session that follows.
                timeline_->reset(true);
                // On success, only the segments are cleared; enrolled speakers stay, and the
                // session is not rolled back.
                framesFedToModel_ = 0;
                return speaker;
            }
        }
    }
    // Restores the session, the timeline and the frame count when no speaker was taken.
    session.rollback(sessionSnapshot, false);
    timeline_->rollback(timelineSnapshot, false);
    framesFedToModel_ = framesBefore;
    return nullptr;
}

std::optional<int> LSEENDDiarizer::chooseEnrolmentSlot(const DiarizerTimelineUpdate& update,
                                                       const std::set<int>& excluded) const {
    std::map<int, float> scores;
    for (const auto* segments : {&update.finalizedSegments, &update.tentativeSegments}) {
        for (const DiarizerSegment& segment : *segments) {
            // A slot's score is the sum of activity times length over its finalized and tentative
            // segments.
            scores[segment.speakerIndex] += segment.activity * static_cast<float>(segment.length());
        }
    }
    // A free slot outranks a named one; then the higher score wins, ties keep the earlier slot.
    std::optional<int> best;
    for (const auto& [slot, score] : scores) {
        const bool free = !excluded.contains(slot);
        if (!best) {
            best = slot;
            continue;
        }
        const bool bestFree = !excluded.contains(*best);
        // Slots arrive in ascending order and > is strict, so ties keep the lower slot. An
        // excluded slot scoring 5.0 still loses to a free slot scoring 1.0.
        if ((free && !bestFree) || (free == bestFree && score > scores.at(*best))) best = slot;
    }
    return best;
}

}  // namespace tessaro
