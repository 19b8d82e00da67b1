#pragma once

#include "engine/Diarizer/Core/Diarizer.hpp"
#include "engine/Diarizer/Core/DiarizerTimelineConfig.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "engine/Shared/AppLogger.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace tessaro {

// The streaming diarizer over the LS-EEND model: every complete chunk runs
// through the model as soon as it is available and its valid frames go to
// the timeline as finalized predictions. Not locked: one caller at a time.
//
// A failed model step stops the stream: the steps that succeeded before it
// reach the timeline, and adding or processing audio then fails until
// reset(), processComplete or initialize, since every later frame would land
// too early.
class LSEENDDiarizer : public Diarizer {
public:
    // Without a model; the timeline is built from the configuration (by
    // default one speaker of 0.1 s frames).
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig);
    // Loads the variant's model (CPU only, the default models folder).
    LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                   std::optional<DiarizerTimelineConfig> timelineConfig);

    // Attaches a model with a new timeline and starts a fresh session.
    void initialize(std::shared_ptr<LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory,
                    platform::ml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler);

    bool isAvailable() const override { return isAvailable_; }
    std::int64_t numFramesProcessed() const override;
    std::optional<int> targetSampleRate() const override { return targetSampleRate_; }
    std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
    std::optional<int> numSpeakers() const override { return numSpeakers_; }
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }

    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    // Progress counts samples of the recording at the model's rate: each step
    // reports its chunks' samples, capped at the recording (or, without
    // finalizing, at the chunks that were ready).
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    void reset() override;
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

    // Output frames of recorded steps since the last reset.
    std::int64_t framesFedToModel() const { return framesFedToModel_; }

private:
    // Samples of the recording a processComplete call reports progress against.
    struct Progress {
        ProgressCallback callback;
        std::int64_t recordingSamples = 0;
    };

    void attach(std::shared_ptr<LSEENDModel> model);
    LSEENDFeatureProvider& requireSession() const;
    void requireRunningStream() const;
    void restartStream();
    std::optional<DiarizerTimelineUpdate> runReadyChunks(bool recordFrames, const Progress* progress);
    DiarizerPredictions& freeProbabilityBuffer();
    void finishSession(bool recordFrames, bool finalizeOnCompletion, const Progress* progress);
    std::shared_ptr<DiarizerTimeline> completeRecording(const std::function<std::int64_t()>& enqueue,
                                                        std::optional<bool> keepingEnrolledSpeakers,
                                                        bool finalizeOnCompletion,
                                                        const ProgressCallback& progressCallback);
    std::optional<int> chooseEnrolmentSlot(const DiarizerTimelineUpdate& update,
                                           const std::set<int>& excluded) const;

    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    DiarizerTimelineConfig timelineConfig_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    bool isAvailable_ = false;
    std::optional<int> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<int> numSpeakers_;
    // A step's probabilities go out with its update; the caller often still
    // holds the last update during the next step, so two buffers take turns.
    std::array<DiarizerPredictions, 2> probabilities_;
    std::int64_t framesFedToModel_ = 0;
    bool finalized_ = false;
    bool stopped_ = false;
    AppLogger logger_;
};

}  // namespace tessaro
