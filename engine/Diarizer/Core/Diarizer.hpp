#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/Diarizer/Core/DiarizerSpeaker.hpp"
#include "engine/Diarizer/Core/DiarizerTimeline.hpp"
#include "engine/Diarizer/Core/DiarizerTimelineUpdate.hpp"

namespace tessaro {

// The contract of the end-to-end streaming diarizers, held by std::shared_ptr.
// Audio is mono; a missing source rate means the samples are already at
// targetSampleRate(), any other rate is converted first. Operations that throw
// do so when the diarizer is not initialised, conversion or reading fails, the
// model fails or the timeline refuses the predictions.
class Diarizer {
public:
    // Samples processed so far (never above the total), the total, chunks so far.
    using ProgressCallback = std::function<void(std::int64_t processed, std::int64_t total, std::int64_t chunks)>;

    virtual ~Diarizer() = default;

    // Models are loaded and audio can be processed.
    virtual bool isAvailable() const = 0;
    // Model output frames applied to the timeline so far.
    virtual std::int64_t numFramesProcessed() const = 0;
    virtual std::optional<int> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<int> numSpeakers() const = 0;
    // The same object across calls until the diarizer replaces it on initialisation.
    virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

    // Buffers samples without running the model.
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
    // Applies every complete chunk of buffered audio as one update; none when no chunk was ready.
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate) = 0;
    // A whole recording from a fresh stream. keepingEnrolledSpeakers: true keeps
    // the timeline's speakers, false drops them, absent lets the diarizer keep
    // them only while it has processed no audio of the current stream.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              ProgressCallback progressCallback) = 0;
    virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              ProgressCallback progressCallback) = 0;
    // A new stream; the timeline loses its speakers, the models stay loaded.
    virtual void reset() = 0;
    // Releases models and buffers; isAvailable() is false until initialised again.
    virtual void cleanup() = 0;
    // Names the slot the sample activates; null when the sample has no speech
    // or the slot carries another name that may not be overwritten.
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> name,
                                                           bool overwritingAssignedSpeakerName) = 0;
    // Flushes the stream's end and finalizes the timeline; none when nothing was left.
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

}  // namespace tessaro
