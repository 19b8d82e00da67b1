#pragma once

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <memory>
#include <string>

namespace tessaro {

// The zero caches a cache-aware streaming encoder starts a stream with.
class EncoderCacheManager {
public:
    struct CacheConfig {
        platform::ml::MLShape channelShape;
        platform::ml::MLShape timeShape;
        platform::ml::MLShape lenShape;
    };
    // Absent members are missing from a prediction or not multi-arrays.
    struct Caches {
        std::shared_ptr<platform::ml::MLMultiArray> channel;
        std::shared_ptr<platform::ml::MLMultiArray> time;
        std::shared_ptr<platform::ml::MLMultiArray> len;
    };

    // A zero-filled array; an invalid shape or exhausted memory throws.
    static std::shared_ptr<platform::ml::MLMultiArray> createZeroArray(const platform::ml::MLShape& shape,
                                                                       platform::ml::MLMultiArrayDataType dataType);
    // Float32 channel and time caches and an int32 length cache, all zero.
    static Caches createInitialCaches(const CacheConfig& config);
    static Caches extractCachesFromOutput(const platform::ml::MLFeatureProvider& output, const std::string& channelKey,
                                          const std::string& timeKey, const std::string& lenKey);
};

}  // namespace tessaro
