#pragma once

#include "engine/Diarizer/LS-EEND/LSEENDInput.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessaro {

// The LS-EEND streaming model: one step takes a mel block, the valid mask and
// the recurrent state, and writes the probabilities and the new state into
// the input holder's buffers. One model may serve several streams; steps run
// one at a time.
class LSEENDModel {
public:
    // Loads a compiled model and decodes the JSON under its "config" metadata
    // entry. Load errors pass through; a missing entry or bad metadata fails
    // with LSEENDError::initializationFailed.
    LSEENDModel(const std::filesystem::path& modelURL, platform::ml::MLComputeUnits computeUnits);

    // The variant's model for the step size, from the cache folder (the
    // models folder by default), downloading its folder when it is missing.
    static std::shared_ptr<LSEENDModel> loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                            ModelNames::LSEEND::StepSize stepSize,
                                                            const std::optional<std::filesystem::path>& cacheDirectory,
                                                            platform::ml::MLComputeUnits computeUnits,
                                                            const ProgressHandler& progressHandler);

    const LSEENDMetadata& metadata() const { return metadata_; }

    // One step: (chunkSize - warmupFrames) x maxSpeakers probabilities,
    // frame-major, as the model wrote them. Prediction errors pass through;
    // the state has advanced even when the readout then fails.
    std::vector<float> predict(LSEENDInput& input) const;
    // The same step, its probabilities appended to `probabilities`, so a
    // caller collecting steps allocates nothing per step.
    void predict(LSEENDInput& input, std::vector<float>& probabilities) const;

    // Appends frames warmupFrames ..< chunkSize of a probabilities buffer, the
    // first maxSpeakers values of each row. inferenceFailed when the innermost
    // stride is not 1 or the buffer holds fewer frames or speakers.
    static void appendProbabilities(const platform::ml::MLMultiArray& probs, const LSEENDMetadata& metadata,
                                    std::int64_t warmupFrames, std::vector<float>& probabilities);

private:
    std::shared_ptr<platform::ml::MLModel> model_;
    LSEENDMetadata metadata_;
    mutable std::mutex lock_;
};

}  // namespace tessaro
