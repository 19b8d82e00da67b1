#pragma once

#include "engine/VAD/Fsmn/FsmnVadDecision.hpp"
#include "engine/VAD/Fsmn/FsmnVadModels.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tessaro {

// The offline FSMN voice-activity detector: scores the whole recording in
// windows of 30.52 s that overlap by two 10 ms frames, then decides segments.
// Detections run one at a time; a failure in any window fails the call.
class FsmnVadManager {
public:
    static constexpr std::array<std::int64_t, 4> buckets{512, 1024, 2048, 3072};
    static constexpr std::int64_t windowSamples = 488320;
    static constexpr std::int64_t frameSamples = 160;
    static constexpr std::int64_t featureWidth = 400;

    explicit FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}
    static std::unique_ptr<FsmnVadManager> load(const ProgressHandler& progressHandler = nullptr,
                                                const HubTask& task = {});

    std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioURL);
    std::vector<FsmnVadSegment> detect(std::span<const float> audio);
    // One silence probability per 10 ms frame of the whole audio.
    std::vector<float> silenceProbabilities(std::span<const float> audio);

private:
    // Model inputs reused from window to window of one detection: fresh
    // megabyte arrays per window cost more in page faults than the copying.
    struct WindowInputs {
        std::shared_ptr<platform::ml::MLMultiArray> waveform;
        std::shared_ptr<platform::ml::MLMultiArray> feats;
    };

    std::vector<float> gatherFrames(std::span<const float> audio);
    std::vector<float> scoreWindow(std::span<const float> window, WindowInputs& windowInputs);
    std::shared_ptr<platform::ml::MLMultiArray> features(std::span<const float> window, WindowInputs& windowInputs);

    FsmnVadModels models_;
    std::mutex mutex_;
};

}  // namespace tessaro
