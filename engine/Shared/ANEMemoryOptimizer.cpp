/*
 * Wraps array allocation, zero-copy views and float copying for ML multi-arrays, turning failures
 * from ANEMemoryUtils into DiarizerError cases. It also keeps a keyed pool of arrays guarded by
 * bufferLock_. getPooledBuffer hands back a pooled array only when its shape and type match and
 * ANEMemoryUtils::isUnshared accepts it; otherwise it replaces the entry with a fresh one.
 */
#include "engine/Shared/ANEMemoryOptimizer.hpp"

#include <algorithm>
#include <cstring>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace tessaro {

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createAlignedArray(const MLShape& shape,
                                                                     MLMultiArrayDataType dataType) {
    try {
        // Any std::exception from allocation becomes memoryAllocationFailed, and the original
        // message is lost.
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const std::exception&) {
        throw DiarizerError(DiarizerError::Case::memoryAllocationFailed);
    }
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, MLMultiArray& destination, std::int64_t offset,
                                       bool pad) {
    // Invalid input is ignored silently: a non-float32 destination or an offset outside 0 to count
    // copies nothing.
    if (destination.dataType() != MLMultiArrayDataType::float32) return;
    if (offset < 0 || offset > destination.count()) return;
    // Example: for a destination of 10, offset 8 and a source of 5, only 2 values are copied. An
    // offset of 10 copies none.
    const std::int64_t count = std::min<std::int64_t>(destination.count() - offset, static_cast<std::int64_t>(source.size()));
    std::span<float> storage = destination.storage<float>();
    if (destination.isDense()) {
        // Dense storage is contiguous, so one memmove does the copy; strided storage goes element
        // by element through storageOffset.
        std::memmove(storage.data() + offset, source.data(), static_cast<std::size_t>(count) * sizeof(float));
        if (pad) std::fill(storage.begin() + offset + count, storage.begin() + destination.count(), 0.0f);
        return;
    }
    for (std::int64_t index = 0; index < count; ++index) {
        storage[destination.storageOffset(offset + index)] = source[index];
    }
    if (!pad) return;
    for (std::int64_t index = offset + count; index < destination.count(); ++index) {
        storage[destination.storageOffset(index)] = 0.0f;
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createZeroCopyView(const std::shared_ptr<MLMultiArray>& source,
                                                                     const MLShape& shape, std::int64_t offset) {
    try {
        // Only ANEMemoryError maps to invalidArrayBounds; any other exception passes through
        // unchanged.
        return ANEMemoryUtils::createZeroCopyView(source, offset, shape);
    } catch (const ANEMemoryUtils::ANEMemoryError&) {
        throw DiarizerError(DiarizerError::Case::invalidArrayBounds);
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const MLShape& shape,
                                                                  MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    auto found = bufferPool_.find(key);
    // A pooled array is reused only if its shape and type match and isUnshared accepts it.
    if (found != bufferPool_.end() && found->second->shape() == shape && found->second->dataType() == dataType &&
        ANEMemoryUtils::isUnshared(found->second)) {
        return found->second;
    }
    // A busy array stays with its user; the pool forgets it.
    auto array = createAlignedArray(shape, dataType);
    // This overwrites any mismatched or shared entry, and the old array lives on only through its
    // other holders. A throw from createAlignedArray leaves the pool unchanged.
    bufferPool_[key] = array;
    return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const MLShape& shape,
                                                MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    // Always allocates and replaces, even when a matching entry already exists.
    auto array = createAlignedArray(shape, dataType);
    bufferPool_[key] = std::move(array);
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    // Arrays already handed out stay valid for their holders; the pool only drops its references.
    bufferPool_.clear();
}

}  // namespace tessaro
