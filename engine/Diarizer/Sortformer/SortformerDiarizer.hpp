#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/Diarizer/Core/Diarizer.hpp"
#include "engine/Diarizer/Core/DiarizerTimelineConfig.hpp"
#include "engine/Diarizer/Sortformer/SortformerConfig.hpp"
#include "engine/Diarizer/Sortformer/SortformerMelStream.hpp"
#include "engine/Diarizer/Sortformer/SortformerModels.hpp"
#include "engine/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "engine/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace tessaro {

// The streaming Sortformer diarizer: audio pieces become log-mel frames,
// frames become chunks with context, one model step per chunk runs with the
// speaker cache and FIFO, and each chunk's core probabilities go to the
// timeline as final while its look-ahead stays tentative.
//
// Every operation holds the diarizer's lock and, inside it, the timeline's.
// timeline(), isAvailable() and numFramesProcessed() never wait for it. A
// call from inside a progress callback fails with invalidState. cleanup()
// cancels a running initialize() or chunk loop (CancellationError).
class SortformerDiarizer : public Diarizer {
public:
    // The timeline takes its slot count and frame duration from `config`.
    SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig);

    // Loads outside the lock; a cleanup() meanwhile cancels the installation.
    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);
    void initialize(const SortformerModels& models);

    const SortformerConfig& config() const { return config_; }
    SortformerStreamingState state() const;

    bool isAvailable() const override { return available_; }
    std::int64_t numFramesProcessed() const override { return numFramesProcessed_; }
    std::optional<int> targetSampleRate() const override { return SortformerConfig::sampleRate; }
    std::optional<double> modelFrameHz() const override;
    std::optional<int> numSpeakers() const override { return SortformerConfig::numSpeakers; }
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }

    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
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

private:
    // The diarizer's lock, refused to the thread that already holds it.
    class Held {
    public:
        explicit Held(const SortformerDiarizer& owner);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        const SortformerDiarizer& owner_;
        std::unique_lock<std::mutex> lock_;
    };

    void refuseCallFromInside() const;
    std::vector<float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
    void requireUsableConfig() const;
    void requireModels() const;
    void requireRunningStream() const;
    std::stop_token currentStop() const;
    void validateConfigMatch(const SortformerModels& models) const;
    void install(const SortformerModels& models);
    void resetBuffersLocked(bool keepingSpeakers);
    void addAudioLocked(std::span<const float> samples);
    StreamingUpdateResult runChunkLocked(const SortformerChunk& chunk);
    std::optional<DiarizerChunkResult> makeStreamingChunkLocked(bool final, std::stop_token stop);
    std::optional<DiarizerTimelineUpdate> processLocked(bool final);
    std::shared_ptr<DiarizerTimeline> processCompleteLocked(std::span<const float> samples,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progressCallback);
    std::shared_ptr<DiarizerSpeaker> enrollLocked(std::span<const float> samples, const std::optional<std::string>& name,
                                                  const std::string& who, bool overwritingAssignedSpeakerName);

    mutable std::mutex lock_;
    mutable std::atomic<std::thread::id> lockOwner_;
    mutable std::mutex stopLock_;
    std::stop_source stop_;  // guarded by stopLock_
    const std::shared_ptr<DiarizerTimeline> timeline_;
    SortformerStreamingState state_;
    std::atomic<std::int64_t> numFramesProcessed_{0};
    std::atomic<bool> available_{false};
    bool finalized_ = false;
    bool streamFailed_ = false;
    const SortformerConfig config_;
    AppLogger logger_;
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    SortformerMelStream melStream_;
    std::int64_t diarizerChunkIndex_ = 0;
};

}  // namespace tessaro
