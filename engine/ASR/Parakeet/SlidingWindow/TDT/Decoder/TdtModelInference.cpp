/*
 * Runs the joint and prediction networks of the TDT decoder and checks what they return. A
 * workspace is built once per window: its encoder and decoder step arrays sit inside a reusable
 * input provider, so each step only rewrites their contents. runJointPrepared copies one encoder
 * frame into the encoder step and reads three scalar outputs. runPrediction writes the LSTM state
 * into caller arrays. normalizeDecoderProjection copies a prediction output into a [1, 640, 1]
 * step array. Both instance methods overwrite the shared predictionOptions before they predict, so
 * one instance can serve only one call at a time.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/Shared/ANEMemoryUtils.hpp"

#include <cmath>
#include <limits>
#include <string>

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace tessaro {

namespace {

// Every decoder step has this width. normalizeDecoderProjection accepts a projection only if one
// of its last two axes has this size.
constexpr std::int64_t decoderHiddenSize = 640;

// Guards both copy strides before normalizeDecoderProjection indexes raw float pointers with them.
bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

std::shared_ptr<MLMultiArray> alignedFloats(const MLShape& shape) {
    return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
}

// A missing feature gives null rather than an exception. requiredOutput turns that into an error;
// the top-K extractors treat it as absence.
std::shared_ptr<MLMultiArray> multiArray(const MLFeatureProvider& provider, const std::string& name) {
    auto value = provider.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::shared_ptr<MLMultiArray> requiredOutput(const MLFeatureProvider& outputs, const std::string& name) {
    auto array = multiArray(outputs, name);
    if (!array) throw ASRError::processingFailed("Joint decision output missing " + name);
    return array;
}

// Integer outputs are read by their own data type; non-finite or out-of-range
// values cannot name a token, so they saturate instead of overflowing.
std::int64_t integerValue(double value) {
    // NaN maps to 0. The limit 9.0e18 lies below the int64 maximum (about 9.22e18), so every cast
    // is defined. For example, +inf gives 9000000000000000000.
    if (std::isnan(value)) return 0;
    constexpr double limit = 9.0e18;
    if (value >= limit) return static_cast<std::int64_t>(limit);
    if (value <= -limit) return -static_cast<std::int64_t>(limit);
    return static_cast<std::int64_t>(value);
}

// Prints the data type's numeric enum value for error texts.
std::string typeCode(MLMultiArrayDataType type) { return std::to_string(static_cast<std::int32_t>(type)); }

// An absent output gives nullopt and a wrong data type throws. Each element is read as a double
// and saturated by integerValue.
std::optional<std::vector<std::int64_t>> extractInt32Array(const MLFeatureProvider& outputs, const std::string& key) {
    auto array = multiArray(outputs, key);
    if (!array) return std::nullopt;
    if (array->dataType() != MLMultiArrayDataType::int32) {
        throw ASRError::processingFailed("Expected Int32 for " + key + ", got " + typeCode(array->dataType()));
    }
    std::vector<std::int64_t> values(static_cast<std::size_t>(array->count()));
    for (std::int64_t index = 0; index < array->count(); ++index) values[index] = integerValue(array->value(index));
    return values;
}

// Same contract as extractInt32Array, but for float32 outputs, narrowing each double to float.
std::optional<std::vector<float>> extractFloat32Array(const MLFeatureProvider& outputs, const std::string& key) {
    auto array = multiArray(outputs, key);
    if (!array) return std::nullopt;
    if (array->dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Expected Float32 for " + key + ", got " + typeCode(array->dataType()));
    }
    std::vector<float> values(static_cast<std::size_t>(array->count()));
    for (std::int64_t index = 0; index < array->count(); ++index) {
        values[index] = static_cast<float>(array->value(index));
    }
    return values;
}

// The ids and logits must both be present or both absent. For example, 5 ids with 4 logits throws
// "5 vs 4". When both are absent, the decision's top-K stays empty.
void readTopK(const MLFeatureProvider& outputs, TdtJointDecision& decision) {
    auto ids = extractInt32Array(outputs, "top_k_ids");
    auto logits = extractFloat32Array(outputs, "top_k_logits");
    if (ids.has_value() != logits.has_value()) {
        throw ASRError::processingFailed(
            "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    }
    if (ids && ids->size() != logits->size()) {
        throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) +
                                         " vs " + std::to_string(logits->size()));
    }
    decision.topKIds = std::move(ids);
    decision.topKLogits = std::move(logits);
}

}  // namespace

// The input provider wraps both step arrays, so writing through encoderDestPtr changes the joint's
// input without rebuilding it. The stride along axis 1 (the hidden axis) places value k at
// encoderDestPtr[k * stride]. Only the two step arrays are allocated as aligned.
TdtJointWorkspace TdtJointWorkspace::make(std::int64_t encoderHiddenSize) {
    auto encoderStep = alignedFloats({1, encoderHiddenSize, 1});
    auto decoderStep = alignedFloats({1, decoderHiddenSize, 1});
    TdtJointWorkspace workspace{
        .inputProvider = std::make_shared<ReusableJointInputProvider>(encoderStep, decoderStep),
        .encoderDestPtr = static_cast<float*>(encoderStep->dataPointer()),
        .encoderDestStride = encoderStep->strides()[1],
        .tokenIdBacking = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32),
        .tokenProbBacking = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32),
        .durationBacking = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32),
    };
    return workspace;
}

TdtJointDecision TdtModelInference::runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                                     const platform::ml::MLModel& model,
                                                     const TdtJointWorkspace& workspace, bool needsTopK) {
    // The provider reads the encoder step in place, so the frame must be copied in before the
    // prediction runs.
    encoderFrames.copyFrame(timeIndex, workspace.encoderDestPtr, workspace.encoderDestStride);
    // The backings are rebound on every call because runPrediction replaces the same
    // outputBackings with h_out and c_out.
    predictionOptions.outputBackings = {{"token_id", workspace.tokenIdBacking},
                                        {"token_prob", workspace.tokenProbBacking},
                                        {"duration", workspace.durationBacking}};
    auto outputs = model.prediction(*workspace.inputProvider, predictionOptions);

    auto tokenId = requiredOutput(*outputs, "token_id");
    auto tokenProb = requiredOutput(*outputs, "token_prob");
    auto duration = requiredOutput(*outputs, "duration");
    // Each output must hold exactly one element; any batched or vector-shaped result is rejected.
    if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1) {
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
    }
    TdtJointDecision decision;
    // The token and duration class go through integerValue, so a NaN becomes 0. durationBin stays
    // a class index, not a frame count.
    decision.token = integerValue(tokenId->value(0));
    decision.probability = static_cast<float>(tokenProb->value(0));
    decision.durationBin = integerValue(duration->value(0));
    // Top-K is read only when asked for; otherwise it stays empty even if the model produced it.
    if (needsTopK) readTopK(*outputs, decision);
    return decision;
}

std::shared_ptr<MLFeatureProvider> TdtModelInference::runPrediction(const platform::ml::MLModel& model,
                                                                    const MLFeatureProvider& inputs,
                                                                    const std::shared_ptr<MLMultiArray>& hidden,
                                                                    const std::shared_ptr<MLMultiArray>& cell) {
    // Only h_out and c_out are backed: the new state lands in `hidden` and `cell`, while every
    // other output is read from the returned provider.
    predictionOptions.outputBackings = {{"h_out", hidden}, {"c_out", cell}};
    return model.prediction(inputs, predictionOptions);
}

std::shared_ptr<MLMultiArray> TdtModelInference::normalizeDecoderProjection(const MLMultiArray& projection,
                                                                            std::shared_ptr<MLMultiArray> destination) {
    const MLShape& shape = projection.shape();
    if (shape.size() != 3) {
        throw ASRError::processingFailed("Invalid decoder projection rank: " + platform::ml::shapeText(shape));
    }
    if (shape[0] != 1) {
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    }
    if (projection.dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         platform::ml::dataTypeName(projection.dataType()));
    }
    // [1, 1, 640] keeps hiddenAxis 2 and requires axis 1 to be 1. [1, 640, 1] fails the first
    // test, finds 640 on axis 1 and requires axis 2 to be 1. [1, 640, 640] keeps axis 2, then
    // throws on its time axis.
    int hiddenAxis = 2;
    if (shape[2] != decoderHiddenSize) {
        if (shape[1] != decoderHiddenSize) {
            throw ASRError::processingFailed("Decoder projection hidden size mismatch: " +
                                             platform::ml::shapeText(shape));
        }
        hiddenAxis = 1;
    }
    if (shape[hiddenAxis == 2 ? 1 : 2] != 1) {
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + platform::ml::shapeText(shape));
    }
    // A given destination must already be a float32 [1, 640, 1] array; otherwise a fresh aligned
    // one is made and returned.
    if (destination) {
        const MLShape& given = destination->shape();
        if (destination->dataType() != MLMultiArrayDataType::float32 || given != MLShape{1, decoderHiddenSize, 1}) {
            // Builds the mismatch text from the destination's axes, for example "1x320x1".
            std::string sizes;
            for (std::size_t axis = 0; axis < given.size(); ++axis) {
                sizes += (axis ? "x" : "") + std::to_string(given[axis]);
            }
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + sizes);
        }
    } else {
        destination = alignedFloats({1, decoderHiddenSize, 1});
    }
    // The copy walks the hidden axis by its own stride in both arrays, so it never assumes either
    // layout is contiguous.
    const std::int64_t sourceStride = projection.strides()[hiddenAxis];
    const std::int64_t destinationStride = destination->strides()[1];
    if (!fitsInt32(destinationStride)) {
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    }
    if (!fitsInt32(sourceStride)) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    const auto* source = static_cast<const float*>(projection.dataPointer());
    auto* target = static_cast<float*>(destination->dataPointer());
    // Copies exactly 640 floats, one per hidden unit.
    for (std::int64_t value = 0; value < decoderHiddenSize; ++value) {
        target[value * destinationStride] = source[value * sourceStride];
    }
    return destination;
}

}  // namespace tessaro
