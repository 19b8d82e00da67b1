#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tessaro {

// One joint-network result.
struct TdtJointDecision {
    std::int64_t token = 0;
    float probability = 0;
    std::int64_t durationBin = 0;
    std::optional<std::vector<std::int64_t>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

// The joint network's input and scalar output arrays of one window, made once
// and reused by every step.
struct TdtJointWorkspace {
    std::shared_ptr<ReusableJointInputProvider> inputProvider;
    float* encoderDestPtr;
    std::int64_t encoderDestStride;  // the encoder step's stride of axis 1
    std::shared_ptr<platform::ml::MLMultiArray> tokenIdBacking;
    std::shared_ptr<platform::ml::MLMultiArray> tokenProbBacking;
    std::shared_ptr<platform::ml::MLMultiArray> durationBacking;

    // Aligned zero-filled [1, H, 1] and [1, 640, 1] step arrays and [1, 1, 1]
    // outputs; allocation errors are thrown.
    static TdtJointWorkspace make(std::int64_t encoderHiddenSize);
};

// The model calls of one decoder: every call re-targets the one set of
// prediction options just before it runs. Failures are ASRError.processingFailed
// with fixed texts; prediction errors pass through unchanged.
class TdtModelInference {
public:
    platform::ml::MLPredictionOptions predictionOptions;

    // Copies frame `timeIndex` into the encoder step and runs the joint network
    // on it and on the decoder step as last prepared.
    TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                      const platform::ml::MLModel& model, const TdtJointWorkspace& workspace,
                                      bool needsTopK);

    // Runs the prediction network with the LSTM state written in place into
    // `hidden` and `cell` (bound as the "h_out" and "c_out" backings).
    std::shared_ptr<platform::ml::MLFeatureProvider> runPrediction(
        const platform::ml::MLModel& model, const platform::ml::MLFeatureProvider& inputs,
        const std::shared_ptr<platform::ml::MLMultiArray>& hidden,
        const std::shared_ptr<platform::ml::MLMultiArray>& cell);

    // Brings a [1, 1, 640] or [1, 640, 1] prediction output into a [1, 640, 1]
    // decoder step; a new aligned one when no destination is given.
    static std::shared_ptr<platform::ml::MLMultiArray> normalizeDecoderProjection(
        const platform::ml::MLMultiArray& projection, std::shared_ptr<platform::ml::MLMultiArray> destination);
};

}  // namespace tessaro
