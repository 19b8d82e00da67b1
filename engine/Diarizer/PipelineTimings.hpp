#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tessaro {

// Wall-clock seconds spent in each stage of a diarization.
struct PipelineTimings {
    // The totals are derived: inference = segmentation + embedding + clustering,
    // processing = all six stages added in field order.
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds,
                    double totalInferenceSeconds, double totalProcessingSeconds);

    // Stage label -> percent of the total; empty unless the total is above 0.
    std::map<std::string, double> stagePercentages() const;
    // The first stage with the most seconds; a NaN never wins or loses.
    std::string bottleneckStage() const;

    // An object with the eight field names as keys.
    std::string encodeJson() const;
    // Requires all eight keys as numbers (std::invalid_argument otherwise) and
    // keeps the stored totals.
    static PipelineTimings decodeJson(std::string_view json);

    bool operator==(const PipelineTimings&) const = default;

    double modelCompilationSeconds;
    double audioLoadingSeconds;
    double segmentationSeconds;
    double embeddingExtractionSeconds;
    double speakerClusteringSeconds;
    double postProcessingSeconds;
    double totalInferenceSeconds;
    double totalProcessingSeconds;
};

}  // namespace tessaro
