/*
 * Small helpers the synthesis steps share: the processing error, float32 arrays filled from spans,
 * checked slicing, output lookup, the thread's store and the choice of seed.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesisSupport.hpp"

#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include <cstring>
#include <random>

using platform::ml::MLMultiArray;

namespace tessaro::PocketTtsSynthesisSupport {

PocketTTSError processingFailed(std::string message) {
    return PocketTTSError(PocketTTSError::Case::processingFailed, std::move(message));
}

std::shared_ptr<MLMultiArray> floatArray(const platform::ml::MLShape& shape, std::span<const float> values) {
    auto array = MLMultiArray::make(shape, platform::ml::MLMultiArrayDataType::float32);
    // Copies as many floats as the shape holds, so values must have at least that many.
    std::memcpy(array->dataPointer(), values.data(), static_cast<std::size_t>(array->count()) * sizeof(float));
    return array;
}

std::span<const float> requireCount(std::span<const float> values, std::size_t count, const std::string& what) {
    if (values.size() < count) {
        throw processingFailed(what + " has " + std::to_string(values.size()) + " floats, expected " +
                               std::to_string(count));
    }
    // Longer input is cut to count; shorter input throws.
    return values.first(count);
}

std::shared_ptr<MLMultiArray> multiArrayOutput(const platform::ml::MLFeatureProvider& outputs,
                                               const std::string& name) {
    const auto value = outputs.featureValue(name);
    // Null both when the name is absent and when the value is not a multi-array.
    return value ? value->multiArrayValue() : nullptr;
}

std::shared_ptr<PocketTtsModelStore> requireModelStore() {
    auto store = PocketTtsSynthesizer::Context::modelStore();
    if (!store) throw processingFailed("PocketTtsSynthesizer requires a model store context.");
    return store;
}

std::uint64_t seedOrRandom(std::optional<std::uint64_t> seed) {
    if (seed) return *seed;
    std::random_device device;
    // Two draws of the device, the first in the high 32 bits and the second in the low.
    return (std::uint64_t{device()} << 32) | device();
}

}  // namespace tessaro::PocketTtsSynthesisSupport
