#pragma once

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Between the Chatterbox synthesisers and their models: model outputs as dense
// floats, and the prefill's key/value cache handed to a stateful decode model.
namespace tessaro::ChatterboxMLSupport {

// The elements in row-major order of the shape. Only the innermost dimension
// must be contiguous; float16 and float32 storage are read. Throws
// ChatterboxError processingFailed otherwise.
std::vector<float> floatBuffer(const platform::ml::MLMultiArray& array);
// floatBuffer of a model output that must hold at least `minimum` values, so
// that no read runs past it; otherwise processingFailed naming the output and model.
std::vector<float> floatBuffer(const platform::ml::MLMultiArray& array, std::string_view output,
                               std::string_view model, std::int64_t minimum);

// The named multi-array output, or processingFailed(missingMessage).
std::shared_ptr<platform::ml::MLMultiArray> requiredOutput(const platform::ml::MLFeatureProvider& outputs,
                                                           const std::string& name, const char* missingMessage);
// A [1] int32 input holding `value`.
std::shared_ptr<platform::ml::MLMultiArray> int32Scalar(std::int64_t value);

// Writes layer i of `kvK` and `kvV` (values i × layerElements onward) into the
// float16 state tensors "kv_k_{i}" and "kv_v_{i}". Every size is checked before
// anything is written.
void seedState(platform::ml::MLState& state, const platform::ml::MLMultiArray& kvK,
               const platform::ml::MLMultiArray& kvV, std::int64_t layerCount, std::int64_t layerElements);

}  // namespace tessaro::ChatterboxMLSupport
