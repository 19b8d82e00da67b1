#pragma once

#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"

#include <cstdint>
#include <vector>

// Between the Chatterbox synthesisers and their models: model outputs as dense
// floats, and the prefill's key/value cache handed to a stateful decode model.
namespace tessaro::ChatterboxMLSupport {

// The elements in row-major order of the shape. Only the innermost dimension
// must be contiguous; float16 and float32 storage are read. Throws
// ChatterboxError processingFailed otherwise.
std::vector<float> floatBuffer(const platform::ml::MLMultiArray& array);

// Writes layer i of `kvK` and `kvV` (values i × layerElements onward) into the
// float16 state tensors "kv_k_{i}" and "kv_v_{i}". Every size is checked before
// anything is written.
void seedState(platform::ml::MLState& state, const platform::ml::MLMultiArray& kvK,
               const platform::ml::MLMultiArray& kvV, std::int64_t layerCount, std::int64_t layerElements);

}  // namespace tessaro::ChatterboxMLSupport
