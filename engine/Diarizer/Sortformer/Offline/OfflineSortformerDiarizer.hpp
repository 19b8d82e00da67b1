#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "engine/Diarizer/Core/DiarizerTimeline.hpp"
#include "engine/Diarizer/Core/DiarizerTimelineConfig.hpp"
#include "engine/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"
#include "engine/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioMelSpectrogram.hpp"

namespace tessaro {

// Diarizes whole recordings with the offline Sortformer model: overlapping
// windows whose speaker columns are aligned to the result so far, averaged
// where they overlap, and returned as one complete timeline. A run holds the
// diarizer's lock; loads happen outside it.
class OfflineSortformerDiarizer {
public:
    // The timeline takes its slot count and frame duration from `config`; its
    // other settings from `timelineConfig`, else the timeline's defaults.
    explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
                                       std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    const OfflineSortformerConfig& config() const { return config_; }
    bool isAvailable() const;

    // A failed load leaves the earlier models installed.
    void initialize(const std::filesystem::path& modelPath, platform::ml::MLComputeUnits computeUnits);
    void initializeFromHuggingFace(platform::ml::MLComputeUnits computeUnits,
                                   const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    void initialize(const OfflineSortformerModels& models);

    std::unique_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt);
    std::unique_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile);

private:
    std::unique_ptr<DiarizerTimeline> emptyTimeline() const;
    std::vector<float> windowPredictions(const std::vector<float>& mel, std::int64_t frames) const;

    AppLogger logger_;
    const OfflineSortformerConfig config_;
    const DiarizerTimelineConfig timelineConfig_;
    AudioMelSpectrogram melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
};

}  // namespace tessaro
