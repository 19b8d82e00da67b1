#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tessaro {

// Reusable model input arrays by shape and data type, lent last-in first-out.
// Operations run one at a time. An array is lent to one user at a time: a
// listed array that somebody still holds is passed over, and an array given
// back twice is listed once.
class MLArrayCache {
public:
    struct CacheKey {
        platform::ml::MLShape shape;
        platform::ml::MLMultiArrayDataType dataType;
        auto operator<=>(const CacheKey&) const = default;
    };

    struct PrewarmEntry {
        platform::ml::MLShape shape;
        platform::ml::MLMultiArrayDataType dataType;
    };

    explicit MLArrayCache(int maxCacheSize = 100);

    // A listed array (contents as its last user left them) or a new zero-filled
    // aligned one; allocation failures are thrown.
    std::shared_ptr<platform::ml::MLMultiArray> getArray(const platform::ml::MLShape& shape,
                                                         platform::ml::MLMultiArrayDataType dataType);
    // Lists the array under its own shape and type unless its key is full;
    // the budget is shared out over the keys present, empty ones included.
    void returnArray(std::shared_ptr<platform::ml::MLMultiArray> array);
    // Replaces each entry's list by min(5, budget / entries) new arrays.
    void prewarm(const std::vector<PrewarmEntry>& shapes);
    void clear();

    // The arrays listed under a key, and the number of keys (empty ones too).
    std::size_t count(const CacheKey& key);
    std::size_t keyCount();

private:
    std::map<CacheKey, std::vector<std::shared_ptr<platform::ml::MLMultiArray>>> cache_;
    int maxCacheSize_;
    std::mutex mutex_;
};

// The process-wide cache, made on first use with a budget of 100.
MLArrayCache& sharedMLArrayCache();

}  // namespace tessaro
