/*
 * Implements a diarizer whose per-frame slot probabilities are read straight from sample
 * magnitudes and fed into a DiarizerTimeline. Streaming calls collect 16 kHz audio in buffer_;
 * process turns only whole 1280-sample chunks into predictions, and finalizeSession pads the rest
 * and finalizes once. processComplete and enrollSpeaker take a whole clip, pad it to whole chunks
 * and clear the stream first. Public methods that touch state take the one mutex. initialize must
 * run before any method calling requireAvailable, which throws otherwise.
 */
#include "tests/support/ScriptedLevelDiarizer.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/Shared/AudioConverter.hpp"

namespace tessaro::testing {

// The slot count is fixed for the object's life. timeline_ stays null until initialize.
ScriptedLevelDiarizer::ScriptedLevelDiarizer(int slots) : slots_(slots) {}

void ScriptedLevelDiarizer::initialize() {
    std::lock_guard lock(lock_);
    // Drops buffered audio and replaces the timeline, so earlier speakers and segments are gone.
    // Frame duration is 160 / 16000 = 0.01 s.
    clearStream();
    available_ = true;
    timeline_ = std::make_shared<DiarizerTimeline>(
        DiarizerTimelineConfig::defaultConfig(slots_, static_cast<float>(samplesPerFrame) / sampleRate));
}

// Sets every slots-th sample from `slot`. predict reads the slot of global sample g as (g % 160) %
// slots, which equals g % slots only when slots divides 160. For example, with 2 slots, slot 1
// gets level 0.9 and slot 0 gets 0.
std::vector<float> ScriptedLevelDiarizer::speech(int slot, int slots, double seconds, float level) {
    std::vector<float> samples(static_cast<std::size_t>(std::lround(seconds * sampleRate)), 0.0F);
    for (std::size_t i = static_cast<std::size_t>(slot); i < samples.size(); i += static_cast<std::size_t>(slots)) {
        samples[i] = level;
    }
    return samples;
}

std::vector<float> ScriptedLevelDiarizer::silence(double seconds) {
    return std::vector<float>(static_cast<std::size_t>(std::lround(seconds * sampleRate)), 0.0F);
}

bool ScriptedLevelDiarizer::isAvailable() const {
    std::lock_guard lock(lock_);
    return available_;
}

// Counts the timeline's finalized frames, or 0 before initialize.
std::int64_t ScriptedLevelDiarizer::numFramesProcessed() const {
    std::lock_guard lock(lock_);
    return timeline_ ? timeline_->numFinalizedFrames() : 0;
}

std::optional<int> ScriptedLevelDiarizer::targetSampleRate() const {
    return isAvailable() ? std::optional<int>(sampleRate) : std::nullopt;
}

std::optional<double> ScriptedLevelDiarizer::modelFrameHz() const {
    // 16000 / 160 gives 100 frames per second.
    return isAvailable() ? std::optional<double>(static_cast<double>(sampleRate) / samplesPerFrame) : std::nullopt;
}

std::optional<int> ScriptedLevelDiarizer::numSpeakers() const {
    return isAvailable() ? std::optional<int>(slots_) : std::nullopt;
}

std::shared_ptr<DiarizerTimeline> ScriptedLevelDiarizer::timeline() const {
    std::lock_guard lock(lock_);
    return timeline_;
}

void ScriptedLevelDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    std::lock_guard lock(lock_);
    requireAvailable();
    // clearStream resets this flag, so reset, initialize, processComplete and a successful
    // enrollSpeaker accept audio again.
    if (finalized_) {
        return;  // ignored until reset
    }
    const std::vector<float> converted = atTargetRate(samples, sourceSampleRate);
    buffer_.insert(buffer_.end(), converted.begin(), converted.end());
}

std::optional<DiarizerTimelineUpdate> ScriptedLevelDiarizer::process() {
    std::lock_guard lock(lock_);
    requireAvailable();
    // Rounds down to whole chunks. With 3000 samples buffered, 2560 are used and 440 wait; under
    // 1280 buffered returns nullopt.
    const std::size_t ready = buffer_.size() / samplesPerChunk * samplesPerChunk;
    if (ready == 0) {
        return std::nullopt;
    }
    std::vector<float> predictions;
    for (std::size_t start = 0; start < ready; start += samplesPerChunk) {
        const std::vector<float> chunk = predict(std::span(buffer_).subspan(start, samplesPerChunk));
        predictions.insert(predictions.end(), chunk.begin(), chunk.end());
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(ready));
    // All ready chunks go to the timeline in one call.
    return timeline_->addPredictions(std::move(predictions), {});
}

std::optional<DiarizerTimelineUpdate> ScriptedLevelDiarizer::process(std::span<const float> samples,
                                                                     std::optional<double> sourceSampleRate) {
    // The two calls lock separately, so another thread's call can run between them.
    addAudio(samples, sourceSampleRate);
    return process();
}

std::shared_ptr<DiarizerTimeline> ScriptedLevelDiarizer::processComplete(std::span<const float> samples,
                                                                         std::optional<double> sourceSampleRate,
                                                                         std::optional<bool> keepingEnrolledSpeakers,
                                                                         bool finalizeOnCompletion,
                                                                         ProgressCallback progressCallback) {
    std::lock_guard lock(lock_);
    requireAvailable();
    return completeLocked(atTargetRate(samples, sourceSampleRate), keepingEnrolledSpeakers, finalizeOnCompletion,
                          progressCallback);
}

std::shared_ptr<DiarizerTimeline> ScriptedLevelDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                         std::optional<bool> keepingEnrolledSpeakers,
                                                                         bool finalizeOnCompletion,
                                                                         ProgressCallback progressCallback) {
    std::lock_guard lock(lock_);
    requireAvailable();
    return completeLocked(AudioConverter(static_cast<double>(sampleRate)).resampleAudioFile(audioFile),
                          keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> ScriptedLevelDiarizer::completeLocked(std::vector<float> samples,
                                                                        std::optional<bool> keepingEnrolledSpeakers,
                                                                        bool finalizeOnCompletion,
                                                                        const ProgressCallback& progressCallback) {
    // Speakers survive only while the stream has produced no segment yet.
    const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
    // Any audio buffered through addAudio is dropped before the clip is processed.
    clearStream();
    timeline_->reset(keep);
    // total is the unpadded length, so progress never passes it. For example, 2000 samples pad to
    // 2560 and report (1280, 2000, 1), then (2000, 2000, 2).
    const auto total = static_cast<std::int64_t>(samples.size());
    samples.resize((samples.size() + samplesPerChunk - 1) / samplesPerChunk * samplesPerChunk, 0.0F);
    std::int64_t chunks = 0;
    for (std::size_t start = 0; start < samples.size(); start += samplesPerChunk) {
        timeline_->addPredictions(predict(std::span(samples).subspan(start, samplesPerChunk)), {});
        ++chunks;
        if (progressCallback) {
            progressCallback(std::min<std::int64_t>(total, static_cast<std::int64_t>(start + samplesPerChunk)), total,
                             chunks);
        }
    }
    // Without this the timeline is left unfinalized.
    if (finalizeOnCompletion) {
        timeline_->finalize();
    }
    return timeline_;
}

// Speakers are dropped here, unlike processComplete's default when no segment exists yet.
// Availability is unchanged.
void ScriptedLevelDiarizer::reset() {
    std::lock_guard lock(lock_);
    clearStream();
    if (timeline_) {
        timeline_->reset(false);
    }
}

// timeline_ is kept, so timeline() still returns it. Methods that call requireAvailable throw
// until initialize.
void ScriptedLevelDiarizer::cleanup() {
    std::lock_guard lock(lock_);
    clearStream();
    available_ = false;
}

std::shared_ptr<DiarizerSpeaker> ScriptedLevelDiarizer::enrollSpeaker(std::span<const float> audio,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<std::string> name,
                                                                      bool overwritingAssignedSpeakerName) {
    std::lock_guard lock(lock_);
    requireAvailable();
    std::vector<float> samples = atTargetRate(audio, sourceSampleRate);
    // Zero padding adds no activity to any slot.
    samples.resize((samples.size() + samplesPerChunk - 1) / samplesPerChunk * samplesPerChunk, 0.0F);
    // The slot with the most active frames; the timeline is not touched unless one is found.
    std::vector<int> activeFrames(static_cast<std::size_t>(slots_), 0);
    for (std::size_t start = 0; start < samples.size(); start += samplesPerChunk) {
        const std::vector<float> predictions = predict(std::span(samples).subspan(start, samplesPerChunk));
        for (std::size_t i = 0; i < predictions.size(); ++i) {
            // Predictions are frame-major, so i % slots is the slot. A frame counts only above
            // 0.5, so speech at level 0.5 or lower never enrols.
            activeFrames[i % activeFrames.size()] += predictions[i] > 0.5F ? 1 : 0;
        }
    }
    const auto best = std::max_element(activeFrames.begin(), activeFrames.end());
    // std::max_element returns the first maximum, so ties go to the lowest slot. Audio with no
    // active frame returns nullptr.
    if (best == activeFrames.end() || *best == 0) {
        return nullptr;
    }
    const int slot = static_cast<int>(best - activeFrames.begin());
    const auto speakers = timeline_->speakers();
    // A slot already named differently is refused unless overwriting is asked. A missing name also
    // counts as different from an assigned one.
    if (const auto found = speakers.find(slot); found != speakers.end() && !overwritingAssignedSpeakerName) {
        const auto assigned = found->second->name();
        if (assigned && assigned != name) {
            return nullptr;
        }
    }
    // Success clears the stream and resets the timeline while keeping speakers, so earlier
    // predictions are discarded.
    clearStream();
    timeline_->reset(true);
    return timeline_->upsertSpeaker(std::move(name), slot);
}

std::optional<DiarizerTimelineUpdate> ScriptedLevelDiarizer::finalizeSession() {
    std::lock_guard lock(lock_);
    requireAvailable();
    // A second call returns nullopt and leaves the timeline alone.
    if (finalized_) {
        return std::nullopt;
    }
    finalized_ = true;
    std::optional<DiarizerTimelineUpdate> update;
    if (!buffer_.empty()) {
        // Pads the leftover to a whole chunk: 440 samples become 1280, the rest zeros.
        buffer_.resize(samplesPerChunk * ((buffer_.size() + samplesPerChunk - 1) / samplesPerChunk), 0.0F);
        std::vector<float> predictions;
        for (std::size_t start = 0; start < buffer_.size(); start += samplesPerChunk) {
            const std::vector<float> chunk = predict(std::span(buffer_).subspan(start, samplesPerChunk));
            predictions.insert(predictions.end(), chunk.begin(), chunk.end());
        }
        buffer_.clear();
        update = timeline_->addPredictions(std::move(predictions), {});
    }
    // The timeline is finalized even with nothing buffered; the update is then nullopt.
    timeline_->finalize();
    return update;
}

std::vector<float> ScriptedLevelDiarizer::atTargetRate(std::span<const float> samples,
                                                       std::optional<double> sourceSampleRate) const {
    // No rate given, or 16 kHz, copies the samples as they are.
    if (!sourceSampleRate || *sourceSampleRate == sampleRate) {
        return std::vector<float>(samples.begin(), samples.end());
    }
    return AudioConverter(static_cast<double>(sampleRate)).resample(samples, *sourceSampleRate);
}

std::vector<float> ScriptedLevelDiarizer::predict(std::span<const float> chunkSamples) const {
    // The layout is frame-major, with slots inside a frame. With 2 slots, sample 161 is frame 1,
    // slot 1, so it lands at index 3.
    std::vector<float> predictions(static_cast<std::size_t>(framesPerChunk * slots_), 0.0F);
    for (std::size_t i = 0; i < chunkSamples.size(); ++i) {
        const std::size_t frame = i / samplesPerFrame;
        const std::size_t slot = (i % samplesPerFrame) % static_cast<std::size_t>(slots_);
        float& value = predictions[frame * static_cast<std::size_t>(slots_) + slot];
        // The magnitude is used, so negative samples count; the frame keeps its largest value,
        // capped at 1.
        value = std::max(value, std::min(1.0F, std::abs(chunkSamples[i])));
    }
    return predictions;
}

void ScriptedLevelDiarizer::requireAvailable() const {
    if (!available_) {
        throw std::logic_error("The scripted diarizer is not initialised");
    }
}

// Only the buffer and finalized flag are cleared; the timeline and its speakers are left as they
// are.
void ScriptedLevelDiarizer::clearStream() {
    buffer_.clear();
    finalized_ = false;
}

}  // namespace tessaro::testing
