#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/Diarizer/Core/Diarizer.hpp"

namespace tessaro::testing {

// A diarizer whose "model" reads sample levels: at 16 kHz, every 160 samples
// are one 10 ms frame, and the frame's probability for slot s is the largest
// magnitude among its samples at positions s, s + S, s + 2S, ... (S slots),
// capped at 1. Chunks are 8 frames; streamed chunks are applied as finalized
// predictions only. Any rate other than 16 kHz is converted.
class ScriptedLevelDiarizer : public Diarizer {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int samplesPerFrame = 160;
    static constexpr int framesPerChunk = 8;
    static constexpr int samplesPerChunk = samplesPerFrame * framesPerChunk;

    explicit ScriptedLevelDiarizer(int slots = 2);

    // Loads the "model": the diarizer becomes available with a new timeline.
    void initialize();

    // Audio that the model hears as `slot` speaking at `level` (silence for other slots).
    static std::vector<float> speech(int slot, int slots, double seconds, float level = 0.9F);
    static std::vector<float> silence(double seconds);

    bool isAvailable() const override;
    std::int64_t numFramesProcessed() const override;
    std::optional<int> targetSampleRate() const override;
    std::optional<double> modelFrameHz() const override;
    std::optional<int> numSpeakers() const override;
    std::shared_ptr<DiarizerTimeline> timeline() const override;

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
    std::vector<float> atTargetRate(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
    std::vector<float> predict(std::span<const float> chunkSamples) const;
    std::shared_ptr<DiarizerTimeline> completeLocked(std::vector<float> samples,
                                                     std::optional<bool> keepingEnrolledSpeakers,
                                                     bool finalizeOnCompletion,
                                                     const ProgressCallback& progressCallback);
    void requireAvailable() const;
    void clearStream();

    const int slots_;
    mutable std::mutex lock_;
    bool available_ = false;
    bool finalized_ = false;
    std::vector<float> buffer_;
    std::shared_ptr<DiarizerTimeline> timeline_;
};

}  // namespace tessaro::testing
