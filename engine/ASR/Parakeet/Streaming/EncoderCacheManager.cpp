/*
 * Creates the zero-filled tensors a cache-aware streaming encoder starts from and reads named
 * cache tensors back out of a prediction. Initial channel and time caches are float32, the length
 * cache int32, each with the shape passed in. Extraction performs no shape or type check; a
 * feature that is missing or is not a multi-array comes back as an empty pointer.
 */
#include "engine/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

namespace {

// Empty when the output lacks the key or holds a non-array value.
std::shared_ptr<MLMultiArray> arrayNamed(const platform::ml::MLFeatureProvider& output, const std::string& key) {
    const auto value = output.featureValue(key);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

std::shared_ptr<MLMultiArray> EncoderCacheManager::createZeroArray(const platform::ml::MLShape& shape,
                                                                   MLMultiArrayDataType dataType) {
    return MLMultiArray::make(shape, dataType);  // zero-filled by the runtime
}

EncoderCacheManager::Caches EncoderCacheManager::createInitialCaches(const CacheConfig& config) {
    Caches caches;
    caches.channel = createZeroArray(config.channelShape, MLMultiArrayDataType::float32);
    caches.time = createZeroArray(config.timeShape, MLMultiArrayDataType::float32);
    caches.len = createZeroArray(config.lenShape, MLMultiArrayDataType::int32);
    return caches;
}

EncoderCacheManager::Caches EncoderCacheManager::extractCachesFromOutput(const platform::ml::MLFeatureProvider& output,
                                                                         const std::string& channelKey,
                                                                         const std::string& timeKey,
                                                                         const std::string& lenKey) {
    // Each key is looked up on its own, so one missing cache does not affect the other two.
    return {arrayNamed(output, channelKey), arrayNamed(output, timeKey), arrayNamed(output, lenKey)};
}

}  // namespace tessaro
