#pragma once

#include "engine/Diarizer/DiarizationResult.hpp"
#include "engine/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "engine/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "engine/Shared/AppLogger.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessaro {

class AudioSampleSource;
struct PreparedDiarization;

// The entry point of whole-file diarization. One caller drives a manager at
// a time; it holds no lock.
class OfflineDiarizerManager {
public:
    explicit OfflineDiarizerManager(OfflineDiarizerConfig config);

    const OfflineDiarizerConfig& config() const { return config_; }
    const std::optional<OfflineDiarizerModels>& models() const { return models_; }

    // (windows segmented so far, estimated total); called on the segmentation
    // worker's thread.
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;

    // Installs the models, replacing any earlier set; no warm-up.
    void initialize(OfflineDiarizerModels models);

    // Loads (and warms up) the models below `directory`, the engine's models
    // folder when absent, unless they are loaded and no new download is
    // forced. A failed load purges the repository folder and loads once more;
    // the second failure is thrown.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false);

    // Samples at the configured rate. A job without models prepares them
    // from the default folder first. `stop` cancels both workers
    // (CancellationError).
    DiarizationResult process(std::vector<float> audio, const ProgressCallback& progressCallback = nullptr,
                              std::stop_token stop = {});
    DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progressCallback = nullptr, std::stop_token stop = {});
    // Any file the converter reads; its temporary file is removed in every
    // outcome.
    DiarizationResult process(const std::filesystem::path& file, const ProgressCallback& progressCallback = nullptr,
                              std::stop_token stop = {});

    // Segmentation and embedding run at once on two threads joined by an
    // unbounded channel; the first error cancels the other worker and is
    // thrown.
    PreparedDiarization prepare(std::vector<float> audio, const ProgressCallback& progressCallback = nullptr,
                                std::stop_token stop = {});
    PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                                const ProgressCallback& progressCallback = nullptr, std::stop_token stop = {});

    // Decides who is who across the prepared recording and reconstructs its
    // segments. Throws OfflineDiarizationError modelNotLoaded without models
    // and noSpeechDetected without embeddings, and the export's errors. The
    // prepared value can be clustered again.
    DiarizationResult cluster(const PreparedDiarization& prepared) const;

    // The job's timings; post-processing is what the wall time leaves beyond
    // the stages, floored at 0.
    static PipelineTimings makeTimings(double modelCompilationSeconds, const PreparedDiarization& prepared,
                                       double clusteringSeconds, double clusterSeconds);

private:
    void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
    void prewarmSegmentationModel(const platform::ml::MLModel& segmentationModel) const;
    void prewarmEmbeddingStack(const OfflineDiarizerModels& models) const;
    static void purgeDiarizerRepo(const std::filesystem::path& modelsFolder);

    AppLogger logger_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
};

}  // namespace tessaro
