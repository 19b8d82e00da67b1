#pragma once

#include "engine/Diarizer/DiarizationResult.hpp"
#include "engine/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "engine/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "engine/Shared/AppLogger.hpp"

#include <optional>

namespace tessaro {

struct PreparedDiarization;

// The entry point of whole-file diarization. One caller drives a manager at
// a time; it holds no lock.
class OfflineDiarizerManager {
public:
    explicit OfflineDiarizerManager(OfflineDiarizerConfig config);

    const OfflineDiarizerConfig& config() const { return config_; }
    const std::optional<OfflineDiarizerModels>& models() const { return models_; }

    // Installs the models, replacing any earlier set; no warm-up.
    void initialize(OfflineDiarizerModels models);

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
    AppLogger logger_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
};

}  // namespace tessaro
