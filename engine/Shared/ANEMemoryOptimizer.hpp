#pragma once

#include "engine/Shared/ANEMemoryUtils.hpp"
#include "engine/Shared/DiarizerError.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace tessaro {

// Aligned allocation, views and a pool of named input buffers for the diarizers
// and the voice-activity detector; failures are DiarizerError. One per owner.
class ANEMemoryOptimizer {
public:
    static constexpr std::size_t aneAlignment = ANEMemoryUtils::aneAlignment;
    static constexpr std::int64_t aneTileSize = ANEMemoryUtils::aneTileSize;

    ANEMemoryOptimizer() = default;

    // Zero-filled; every failure is memoryAllocationFailed.
    std::shared_ptr<platform::ml::MLMultiArray> createAlignedArray(const platform::ml::MLShape& shape,
                                                                   platform::ml::MLMultiArrayDataType dataType);

    // Writes min(count - offset, source size) floats to the logical elements from
    // `offset` on and, with `pad`, zeroes the elements after them. Elements before
    // `offset` are never touched. A non-float32 destination, or an offset outside
    // the destination, is left untouched.
    void optimizedCopy(std::span<const float> source, platform::ml::MLMultiArray& destination, std::int64_t offset,
                       bool pad);

    // A view with the shape's padded strides; invalidArrayBounds past the source.
    std::shared_ptr<platform::ml::MLMultiArray> createZeroCopyView(
        const std::shared_ptr<platform::ml::MLMultiArray>& source, const platform::ml::MLShape& shape,
        std::int64_t offset);

    // The key's pooled array when it matches and nobody else holds it; otherwise
    // a new zero-filled array that takes the key's place. A reused array keeps
    // whatever its previous user wrote.
    std::shared_ptr<platform::ml::MLMultiArray> getPooledBuffer(const std::string& key,
                                                                const platform::ml::MLShape& shape,
                                                                platform::ml::MLMultiArrayDataType dataType);
    void initializePooledBuffer(const std::string& key, const platform::ml::MLShape& shape,
                                platform::ml::MLMultiArrayDataType dataType);
    void clearBufferPool();

private:
    std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>> bufferPool_;
    std::mutex bufferLock_;
};

}  // namespace tessaro
