/*
 * Reads model outputs into float vectors, builds small int32 inputs and copies key/value caches
 * into a stateful model's per-layer tensors. Every read first passes checkReadable, which requires
 * a unit innermost stride and float16 or float32 data. It then goes through forEachRun, which
 * hands out contiguous stretches of source memory with their position in the result. seedState
 * checks both caches and every state tensor before it writes any layer. It then copies layer by
 * layer, converting float32 to half precision where needed.
 */
#include "engine/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"

#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "platform/dsp/HalfPrecision.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace tessaro::ChatterboxMLSupport {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLState;
namespace HalfPrecision = platform::dsp::HalfPrecision;

void checkReadable(const MLMultiArray& array) {
    const auto& strides = array.strides();
    // A unit innermost stride lets each innermost row be copied as one stretch.
    if (strides.empty() || strides.back() != 1) {
        throw ChatterboxError::processingFailed("innermost stride " + platform::ml::shapeText(strides) +
                                                " unsupported");
    }
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32) {
        throw ChatterboxError::processingFailed("unexpected MLMultiArray dataType " +
                                                std::to_string(static_cast<std::int32_t>(type)));
    }
}

// Calls run(source, count, position) for each contiguous stretch of the
// elements [begin, begin + count) in row-major order; position counts from begin.
template <class Run>
void forEachRun(const MLMultiArray& array, std::int64_t begin, std::int64_t count, Run run) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    // At least 1, so an empty innermost axis never causes a division by zero.
    const std::int64_t inner = std::max<std::int64_t>(shape.back(), 1);
    const std::size_t size = platform::ml::elementSize(array.dataType());
    const auto* base = static_cast<const std::byte*>(array.dataPointer());
    if (array.isDense()) {  // one stretch: no per-row calls over a multi-gigabyte cache
        run(base + static_cast<std::size_t>(begin) * size, static_cast<std::size_t>(count), 0);
        return;
    }
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t element = begin + done;
        // Finds the element's row and column in row-major order, then splits the row over the
        // outer axes using their strides. For shape [2, 3, 4] with strides [16, 4, 1], element 17
        // is row 4, column 1, giving offset 1 + 1·4 + 1·16 = 21.
        std::int64_t row = element / inner;
        const std::int64_t column = element % inner;
        std::int64_t offset = column;
        for (std::size_t axis = shape.size() - 1; axis-- > 0;) {
            offset += (row % shape[axis]) * strides[axis];
            row /= shape[axis];
        }
        // A stretch never runs past the end of a row or past the requested count.
        const std::int64_t length = std::min(inner - column, count - done);
        run(base + static_cast<std::size_t>(offset) * size, static_cast<std::size_t>(length),
            static_cast<std::size_t>(done));
        done += length;
    }
}

void checkCache(const MLMultiArray& cache, const char* name, std::int64_t needed) {
    checkReadable(cache);
    // Every layer's values must be present, and this is checked before any state is touched.
    if (cache.count() < needed) {
        throw ChatterboxError::processingFailed("cache output " + std::string(name) + " holds " +
                                                std::to_string(cache.count()) + " values, needs " +
                                                std::to_string(needed));
    }
}

std::string stateName(const char* prefix, std::int64_t layer) { return prefix + std::to_string(layer); }

void checkStateTensor(MLState& state, const std::string& name, std::int64_t layerElements) {
    bool usable = false;
    // A missing tensor raises MLError from format and is reported as the same failure as a wrong
    // type or size.
    try {
        const auto format = state.format(name);
        usable = format.dataType == MLMultiArrayDataType::float16 &&
                 format.byteCount >= static_cast<std::size_t>(layerElements) * sizeof(std::uint16_t);
    } catch (const platform::ml::MLError&) {
        usable = false;
    }
    if (!usable) {
        throw ChatterboxError::processingFailed("state tensor " + name + " is missing, not float16 or smaller than " +
                                                std::to_string(layerElements) + " values");
    }
}

// Half-precision values go into the state's storage in order, float16 caches as
// they stand. A tensor they fill whole is not zero-filled first.
void copyLayer(MLState& state, const std::string& name, const MLMultiArray& cache,
               std::int64_t begin, std::int64_t layerElements) {
    const auto bytes = static_cast<std::size_t>(layerElements) * sizeof(std::uint16_t);
    // A tensor of exactly one layer's bytes is overwritten whole. A larger one goes through
    // withMultiArray, and only its first layerElements values are written.
    const auto access = state.format(name).byteCount == bytes ? &MLState::overwriteMultiArray : &MLState::withMultiArray;
    (state.*access)(name, [&](MLMultiArray& tensor) {
        auto* target = static_cast<std::uint16_t*>(tensor.dataPointer());
        // float16 caches are copied byte for byte; float32 caches are converted to half precision.
        const bool half = cache.dataType() == MLMultiArrayDataType::float16;
        forEachRun(cache, begin, layerElements, [&](const std::byte* source, std::size_t count, std::size_t at) {
            if (half) {
                std::memcpy(target + at, source, count * sizeof(std::uint16_t));
            } else {
                HalfPrecision::floatToHalf(reinterpret_cast<const float*>(source), target + at, count);
            }
        });
    });
}

}  // namespace

std::vector<float> floatBuffer(const MLMultiArray& array) {
    checkReadable(array);
    std::vector<float> result(static_cast<std::size_t>(array.count()));
    // An empty array returns before forEachRun reads its data.
    if (result.empty()) return result;
    const bool half = array.dataType() == MLMultiArrayDataType::float16;
    forEachRun(array, 0, array.count(), [&](const std::byte* source, std::size_t count, std::size_t at) {
        if (half) {
            HalfPrecision::halfToFloat(reinterpret_cast<const std::uint16_t*>(source), result.data() + at, count);
        } else {
            std::memcpy(result.data() + at, source, count * sizeof(float));
        }
    });
    return result;
}

std::vector<float> floatBuffer(const MLMultiArray& array, std::string_view output, std::string_view model,
                               std::int64_t minimum) {
    // Checked before any conversion; the message names both the output and the model.
    if (array.count() < minimum) {
        throw ChatterboxError::processingFailed("output '" + std::string(output) + "' of the " + std::string(model) +
                                                " model holds " + std::to_string(array.count()) +
                                                " values, expected at least " + std::to_string(minimum));
    }
    return floatBuffer(array);
}

std::shared_ptr<MLMultiArray> requiredOutput(const platform::ml::MLFeatureProvider& outputs, const std::string& name,
                                             const char* missingMessage) {
    const auto value = outputs.featureValue(name);
    // A missing feature and a feature without an array raise the same message.
    if (!value || !value->multiArrayValue()) throw ChatterboxError::processingFailed(missingMessage);
    return value->multiArrayValue();
}

std::shared_ptr<MLMultiArray> int32Scalar(std::int64_t value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    // The cast narrows the value to 32 bits.
    array->storage<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

void seedState(platform::ml::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV,
               std::int64_t layerCount, std::int64_t layerElements) {
    // Layer l takes elements l·layerElements up to (l + 1)·layerElements of each flat cache: with
    // 4096 values per layer, layer 2 starts at 8192.
    const std::int64_t needed = layerCount * layerElements;
    checkCache(kvK, "kv_k", needed);
    checkCache(kvV, "kv_v", needed);
    // Every state tensor is checked before the copy loop starts, so a failed check leaves the
    // state as it was.
    for (std::int64_t layer = 0; layer < layerCount; ++layer) {
        checkStateTensor(state, stateName("kv_k_", layer), layerElements);
        checkStateTensor(state, stateName("kv_v_", layer), layerElements);
    }
    for (std::int64_t layer = 0; layer < layerCount; ++layer) {
        copyLayer(state, stateName("kv_k_", layer), kvK, layer * layerElements, layerElements);
        copyLayer(state, stateName("kv_v_", layer), kvV, layer * layerElements, layerElements);
    }
}

}  // namespace tessaro::ChatterboxMLSupport
