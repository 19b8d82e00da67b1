/*
 * Builds, zeroes and duplicates the six recurrent arrays of an LS-EEND state. New arrays always
 * come from the aligned allocator, and copies go through the stride-aware copy so padded rows are
 * handled.
 */
#include "engine/Diarizer/LS-EEND/LSEENDState.hpp"

#include "engine/Shared/ANEMemoryUtils.hpp"

#include <cstring>

using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace tessaro {
namespace {

// The one allocation path, shared by the metadata constructor and copy().
LSEENDState::Array alignedZeros(const MLShape& shape, MLMultiArrayDataType type) {
    return ANEMemoryUtils::createAlignedArray(shape, type, true);
}

}  // namespace

LSEENDState::LSEENDState(const LSEENDMetadata& metadata) {
    const auto tensors = metadata.stateShapes();
    // Each shape fills the slot of the same index, in the order stateShapes() lists them.
    for (std::size_t i = 0; i < tensors.size(); ++i) {
        arrays_[i] = alignedZeros(tensors[i].second, MLMultiArrayDataType::float32);
    }
    // Clears every byte, row padding included, whatever the allocator left there.
    reset();
}

LSEENDState::LSEENDState(Array encRetKv, Array encRetScale, Array encConvCache, Array cnnWindow, Array decRetKv,
                         Array decRetScale)
    : arrays_{std::move(encRetKv),  std::move(encRetScale), std::move(encConvCache),
              std::move(cnnWindow), std::move(decRetKv),    std::move(decRetScale)} {}

// Const, yet it writes through the shared arrays, so every copy of this value and every binding of
// these arrays sees the zeros.
void LSEENDState::reset() const {
    for (const auto& array : arrays_) std::memset(array->dataPointer(), 0, array->bufferByteCount());
}

LSEENDState LSEENDState::copy() const {
    std::array<Array, 6> copies;
    for (std::size_t i = 0; i < arrays_.size(); ++i) {
        copies[i] = alignedZeros(arrays_[i]->shape(), arrays_[i]->dataType());
        ANEMemoryUtils::strideAwareCopy(*arrays_[i], *copies[i]);
    }
    return LSEENDState(std::move(copies));
}

// `other` keeps its array objects, so anything bound to them stays bound; its shapes must match
// this state's.
void LSEENDState::copyTo(const LSEENDState& other) const {
    for (std::size_t i = 0; i < arrays_.size(); ++i) ANEMemoryUtils::strideAwareCopy(*arrays_[i], *other.arrays_[i]);
}

}  // namespace tessaro
