#pragma once

#include "engine/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDState.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tessaro {

// The model's inputs and output buffers for one stream. The state arrays are
// bound both as inputs and as the buffers of the "_new" outputs, so every step
// rewrites the state in place; "probs" lands in an aligned buffer of its own.
// Not locked: the feature provider fills it and the model reads it, one at a time.
class LSEENDInput : public platform::ml::MLFeatureProvider {
public:
    // Without a state a zeroed one is made. Metadata that cannot describe a
    // model fails with LSEENDError::initializationFailed before anything is made.
    LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state);

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;

    const LSEENDState& state() const { return state_; }
    // Adopts the arrays and binds them as the output buffers.
    void setState(LSEENDState state);
    void resetState() const { state_.reset(); }

    // Copies the mask, then the mel block; a count that differs from its
    // array's fails with LSEENDError::invalidInputSize. Without a warm-up the
    // mask's zeros are counted.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<std::int64_t> warmupFrames);

    std::int64_t warmupFrames() const { return warmupFrames_; }
    void setWarmupFrames(std::int64_t frames) { warmupFrames_ = frames; }

    const std::shared_ptr<platform::ml::MLMultiArray>& melFeatures() const { return melFeatures_; }
    const std::shared_ptr<platform::ml::MLMultiArray>& decoderMask() const { return decoderMask_; }
    const std::shared_ptr<platform::ml::MLMultiArray>& outputProbs() const { return outputProbs_; }
    const platform::ml::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }

private:
    void bindOutputs();

    LSEENDState state_;
    std::shared_ptr<platform::ml::MLMultiArray> melFeatures_;
    std::shared_ptr<platform::ml::MLMultiArray> decoderMask_;
    std::shared_ptr<platform::ml::MLMultiArray> outputProbs_;
    platform::ml::MLPredictionOptions predictionOptions_;
    std::int64_t warmupFrames_ = 0;
};

}  // namespace tessaro
