/*
 * Reads the decoder and joint outputs and builds model inputs for the streaming loop. Reads follow
 * each array's data type and strides rather than assuming a dense layout. An output of unexpected
 * shape or type throws processingFailed through unexpected, whose message carries the output name,
 * its shape and its data type. melWindow and lastMelFrames build the encoder's mel input from a
 * carried cache plus new features, and both rest on copyFrames.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronTensors.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace tessaro {

namespace {

[[noreturn]] void unexpected(const std::string& name, const MLMultiArray& array) {
    throw ASRError::processingFailed("Unexpected output " + name + ": " + platform::ml::shapeText(array.shape()) + " " +
                                     platform::ml::dataTypeName(array.dataType()));
}

// Bands and frames of `source` copied into `target` from frame `targetFrame` on.
void copyFrames(const MLMultiArray& source, std::int64_t sourceFrame, MLMultiArray& target, std::int64_t targetFrame,
                std::int64_t bands, std::int64_t frames) {
    // Indexes only through strides[1] and strides[2], so both arrays are taken as rank 3 float32
    // with batch index 0. Callers must clamp bands and frames to fit both arrays.
    const auto* from = source.storage<float>().data();
    auto* to = target.storage<float>().data();
    const auto& sourceStrides = source.strides();
    const auto& targetStrides = target.strides();
    for (std::int64_t band = 0; band < bands; ++band) {
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            to[band * targetStrides[1] + (targetFrame + frame) * targetStrides[2]] =
                from[band * sourceStrides[1] + (sourceFrame + frame) * sourceStrides[2]];
        }
    }
}

}  // namespace

// offset counts elements of the array's own type from the data pointer rather than logical
// indices, so a strided array needs the caller to apply its strides.
float NemotronTensors::elementAt(const MLMultiArray& array, std::int64_t offset) {
    const void* data = array.dataPointer();
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16: return static_cast<float>(static_cast<const _Float16*>(data)[offset]);
        case MLMultiArrayDataType::float32: return static_cast<const float*>(data)[offset];
        case MLMultiArrayDataType::float64: return static_cast<float>(static_cast<const double*>(data)[offset]);
        case MLMultiArrayDataType::int32: return static_cast<float>(static_cast<const std::int32_t*>(data)[offset]);
    }
    // Reached for any data type the switch does not list; such an element reads as 0.
    return 0.0f;
}

std::shared_ptr<MLMultiArray> NemotronTensors::melWindow(const MLMultiArray* cache, const MLMultiArray& features,
                                                         std::int64_t bands, std::int64_t total, std::int64_t carried) {
    auto joined = MLMultiArray::make({1, bands, total}, MLMultiArrayDataType::float32);
    // For example, with total 121, carried 9 and 112 feature frames, the cache fills frames 0 to 8
    // and the features fill 9 to 120. Features are copied second, so they overwrite any cache
    // frames from carried on.
    carried = std::clamp<std::int64_t>(carried, 0, total);
    if (cache) {
        copyFrames(*cache, 0, *joined, 0, std::min(bands, cache->shape()[1]), std::min(total, cache->shape()[2]));
    }
    copyFrames(features, 0, *joined, carried, std::min(bands, features.shape()[1]),
               std::min(total - carried, features.shape()[2]));
    return joined;
}

std::shared_ptr<MLMultiArray> NemotronTensors::lastMelFrames(const MLMultiArray& features, std::int64_t bands,
                                                             std::int64_t kept) {
    const std::int64_t frames = features.shape()[2];
    // For example, with 112 frames and kept 9, frames 103 to 111 become the new cache. kept above
    // frames copies all of them, and a negative kept copies none.
    kept = std::clamp<std::int64_t>(kept, 0, frames);
    auto cache = MLMultiArray::make({1, bands, kept}, MLMultiArrayDataType::float32);
    copyFrames(features, frames - kept, *cache, 0, std::min(bands, features.shape()[1]), kept);
    return cache;
}

std::int64_t NemotronTensors::argmax(const MLMultiArray& logits, const std::string& name) {
    // Every data type other than int32 passes, and an empty array throws before any read.
    if (logits.count() < 1 || logits.dataType() == MLMultiArrayDataType::int32) unexpected(name, logits);
    std::int64_t best = 0;
    double bestValue = -std::numeric_limits<double>::infinity();
    // The fast path reads dense float32 storage directly in index order; strided arrays and other
    // float types go through logits.value(i).
    if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isDense()) {
        const auto values = logits.storage<float>();
        for (std::int64_t i = 0; i < logits.count(); ++i) {
            // Strict > keeps the first of equal maxima and never takes a NaN, since comparisons
            // with NaN are false, so all-NaN logits return 0.
            if (values[static_cast<std::size_t>(i)] > bestValue) {
                bestValue = values[static_cast<std::size_t>(i)];
                best = i;
            }
        }
        return best;
    }
    for (std::int64_t i = 0; i < logits.count(); ++i) {
        const double value = logits.value(i);
        if (value > bestValue) {
            bestValue = value;
            best = i;
        }
    }
    return best;
}

std::shared_ptr<MLMultiArray> NemotronTensors::firstStep(const MLMultiArray& output, const std::string& name) {
    const MLShape& shape = output.shape();
    if (shape.size() != 3 || output.dataType() != MLMultiArrayDataType::float32 || shape[0] < 1 || shape[1] < 1 ||
        shape[2] < 1) {
        unexpected(name, output);
    }
    auto step = MLMultiArray::make({1, shape[1], 1}, MLMultiArrayDataType::float32);
    const auto* source = static_cast<const float*>(output.dataPointer());
    // Step 0 of row i sits at i x strides[1] from the data pointer. For example, a dense [1, 640,
    // 3] output has stride 3 and reads elements 0, 3, 6 and so on.
    const std::int64_t stride = output.strides()[1];
    float* target = step->storage<float>().data();
    for (std::int64_t i = 0; i < shape[1]; ++i) target[i] = source[i * stride];
    return step;
}

const std::shared_ptr<MLMultiArray>& NemotronTensors::requireLike(const std::shared_ptr<MLMultiArray>& output,
                                                                  const MLShape& shape, const std::string& name) {
    // The same reference comes back, so the caller's shared ownership is unchanged.
    if (output->dataType() != MLMultiArrayDataType::float32 || output->shape() != shape) unexpected(name, *output);
    return output;
}

std::shared_ptr<MLMultiArray> NemotronTensors::int32Scalar(const MLShape& shape, std::int64_t value) {
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
    // Only element 0 is set, and the cast truncates values outside the int32 range, so callers
    // range-check first, as tokenFromOutput does.
    array->storage<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

std::shared_ptr<MLMultiArray> NemotronTensors::requiredArray(const platform::ml::MLFeatureProvider& output,
                                                             const std::string& name, const std::string& failure) {
    auto array = outputArray(output, name);
    // failure is the whole message, so each caller chooses its own wording.
    if (!array) throw ASRError::processingFailed(failure);
    return array;
}

std::int64_t NemotronTensors::tokenFromOutput(std::int64_t token, const std::string& name) {
    // Accepts 0 through 2^31 - 1; -1 or 2^31 throws with the token in the message.
    if (token < 0 || token > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed("Unexpected output " + name + ": token " + std::to_string(token));
    }
    return token;
}

std::shared_ptr<MLMultiArray> NemotronTensors::outputArray(const platform::ml::MLFeatureProvider& output,
                                                           const std::string& name) {
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace tessaro
