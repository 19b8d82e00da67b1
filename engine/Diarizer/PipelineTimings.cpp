/*
 * Implements the timing record's derived totals, its percentage and bottleneck reports, and a JSON
 * round trip through nlohmann::json. The six-argument constructor sums the stages and delegates to
 * the eight-argument one. The two reports share one ordered list of six labelled stages. Encoding
 * and decoding share one ordered list of eight keys, so the value arrays on both sides must follow
 * that same order.
 */
#include "engine/Diarizer/PipelineTimings.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <stdexcept>
#include <utility>

namespace tessaro {

namespace {

// Each key is the matching field's name, and the list is in field order. encodeJson pairs key i
// with value i, and decodeJson passes value i as constructor argument i. Reordering this list
// alone would silently swap fields.
constexpr std::array<const char*, 8> keys{"modelCompilationSeconds",  "audioLoadingSeconds",
                                          "segmentationSeconds",      "embeddingExtractionSeconds",
                                          "speakerClusteringSeconds", "postProcessingSeconds",
                                          "totalInferenceSeconds",    "totalProcessingSeconds"};

// The labels are for display and follow field order. The two totals are left out, so they never
// count as a stage or become the bottleneck. The order here decides ties in bottleneckStage.
std::array<std::pair<const char*, double>, 6> stages(const PipelineTimings& timings) {
    return {{{"Model Compilation", timings.modelCompilationSeconds},
             {"Audio Loading", timings.audioLoadingSeconds},
             {"Segmentation", timings.segmentationSeconds},
             {"Embedding Extraction", timings.embeddingExtractionSeconds},
             {"Speaker Clustering", timings.speakerClusteringSeconds},
             {"Post Processing", timings.postProcessingSeconds}}};
}

}  // namespace

// Example: stages 1, 2, 3, 4, 5 and 6 give inference 3 + 4 + 5 = 12 and processing 21. Model
// compilation, audio loading and post-processing count toward processing only.
PipelineTimings::PipelineTimings(double modelCompilation, double audioLoading, double segmentation,
                                 double embeddingExtraction, double speakerClustering, double postProcessing)
    : PipelineTimings(modelCompilation, audioLoading, segmentation, embeddingExtraction, speakerClustering,
                      postProcessing, segmentation + embeddingExtraction + speakerClustering,
                      modelCompilation + audioLoading + segmentation + embeddingExtraction + speakerClustering +
                          postProcessing) {}

PipelineTimings::PipelineTimings(double modelCompilation, double audioLoading, double segmentation,
                                 double embeddingExtraction, double speakerClustering, double postProcessing,
                                 double totalInference, double totalProcessing)
    : modelCompilationSeconds(modelCompilation),
      audioLoadingSeconds(audioLoading),
      segmentationSeconds(segmentation),
      embeddingExtractionSeconds(embeddingExtraction),
      speakerClusteringSeconds(speakerClustering),
      postProcessingSeconds(postProcessing),
      totalInferenceSeconds(totalInference),
      totalProcessingSeconds(totalProcessing) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> percentages;
    // Writing the test as !(x > 0) also catches NaN, so a zero, negative or NaN total returns the
    // empty map without dividing.
    if (!(totalProcessingSeconds > 0)) return percentages;
    // Each share is taken against the stored total, which the eight-argument constructor lets
    // differ from the stage sum. In that case the shares need not add to 100. Example: 3 s of a 21
    // s total gives about 14.29.
    for (const auto& [label, seconds] : stages(*this)) percentages[label] = seconds / totalProcessingSeconds * 100;
    return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
    const auto all = stages(*this);
    // Only a strictly larger value replaces the choice, so ties keep the earlier stage. If every
    // stage is 0, the result is "Model Compilation".
    auto chosen = all[0];
    for (const auto& stage : all) {
        if (stage.second > chosen.second) chosen = stage;
    }
    return chosen.first;
}

std::string PipelineTimings::encodeJson() const {
    const std::array<double, 8> values{modelCompilationSeconds,    audioLoadingSeconds,      segmentationSeconds,
                                       embeddingExtractionSeconds, speakerClusteringSeconds, postProcessingSeconds,
                                       totalInferenceSeconds,      totalProcessingSeconds};
    nlohmann::json object = nlohmann::json::object();
    // nlohmann::json stores object members sorted by key, so the dumped text lists keys
    // alphabetically rather than in array order, with no spacing.
    for (std::size_t i = 0; i < keys.size(); ++i) object[keys[i]] = values[i];
    return object.dump();
}

PipelineTimings PipelineTimings::decodeJson(std::string_view json) {
    // With exceptions off, malformed text comes back as a discarded value whose is_object() is
    // false. Bad syntax and a non-object document therefore fail alike, with
    // std::invalid_argument.
    const auto object = nlohmann::json::parse(json, nullptr, false);
    if (!object.is_object()) throw std::invalid_argument("Pipeline timings are not a JSON object");
    std::array<double, 8> values{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto found = object.find(keys[i]);
        // is_number() accepts integers as well as floats, so 2 reads as 2.0. Keys that are not in
        // the list are ignored.
        if (found == object.end() || !found->is_number()) {
            throw std::invalid_argument(std::string("Pipeline timings lack the number \"") + keys[i] + "\"");
        }
        values[i] = found->get<double>();
    }
    // The eight-argument constructor keeps the decoded totals as given rather than recomputing
    // them from the stages.
    return {values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]};
}

}  // namespace tessaro
