/*
 * Pools model arrays by shape and data type under one mutex, with a total budget shared out over
 * the keys present. getArray lends the most recently returned array that nobody else still holds,
 * or else allocates a new aligned one. returnArray lists an array again if its key has room.
 * prewarm fills keys ahead of use.
 */
#include "engine/Shared/MLArrayCache.hpp"

#include "engine/Shared/ANEMemoryUtils.hpp"

#include <algorithm>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace tessaro {

MLArrayCache::MLArrayCache(int maxCacheSize) : maxCacheSize_(maxCacheSize) {}

std::shared_ptr<MLMultiArray> MLArrayCache::getArray(const MLShape& shape, MLMultiArrayDataType dataType) {
    std::lock_guard lock(mutex_);
    auto found = cache_.find(CacheKey{shape, dataType});
    if (found != cache_.end()) {
        auto& arrays = found->second;
        // Scans from the back, which gives last-in first-out, and skips any array still referenced
        // elsewhere.
        for (auto candidate = arrays.rbegin(); candidate != arrays.rend(); ++candidate) {
            if (!ANEMemoryUtils::isUnshared(*candidate)) continue;
            auto array = std::move(*candidate);
            // std::next(candidate).base() is the forward iterator of the same element; the emptied
            // slot is erased.
            arrays.erase(std::next(candidate).base());
            return array;
        }
    }
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(std::shared_ptr<MLMultiArray> array) {
    if (!array) return;
    std::lock_guard lock(mutex_);
    const CacheKey key{array->shape(), array->dataType()};
    auto found = cache_.find(key);
    const std::size_t listed = found == cache_.end() ? 0 : found->second.size();
    // An array that is already listed is not added a second time.
    if (found != cache_.end() && std::find(found->second.begin(), found->second.end(), array) != found->second.end()) {
        return;
    }
    const std::size_t keys = cache_.size();
    // A budget of 100 over 3 keys allows 33 per key; with 0 or 1 keys the whole 100 applies. A key
    // not yet present is not counted.
    const std::size_t limit = keys >= 2 ? static_cast<std::size_t>(maxCacheSize_) / keys
                                        : static_cast<std::size_t>(maxCacheSize_);
    if (listed < limit) cache_[key].push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<PrewarmEntry>& shapes) {
    if (shapes.empty()) return;
    std::lock_guard lock(mutex_);
    // A budget of 100 gives 30 entries min(5, 3) = 3 arrays each, and 10 entries get 5. Over 100
    // entries get 0, which leaves each key an empty list.
    const std::size_t each = std::min<std::size_t>(5, static_cast<std::size_t>(maxCacheSize_) / shapes.size());
    for (const PrewarmEntry& entry : shapes) {
        try {
            std::vector<std::shared_ptr<MLMultiArray>> arrays;
            for (std::size_t made = 0; made < each; ++made) {
                arrays.push_back(ANEMemoryUtils::createAlignedArray(entry.shape, entry.dataType, true));
            }
            // The list is replaced only after all of the entry's arrays have been made.
            cache_[CacheKey{entry.shape, entry.dataType}] = std::move(arrays);
        } catch (const std::exception&) {
            // A failed entry keeps what it had; the next one is still served.
        }
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::count(const CacheKey& key) {
    std::lock_guard lock(mutex_);
    auto found = cache_.find(key);
    return found == cache_.end() ? 0 : found->second.size();
}

std::size_t MLArrayCache::keyCount() {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

MLArrayCache& sharedMLArrayCache() {
    static MLArrayCache instance(100);
    return instance;
}

}  // namespace tessaro
