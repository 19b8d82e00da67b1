#pragma once

#include "platform/ml/mil/Tensor.hpp"

#include <cstddef>

namespace platform::ml::mil {

// Where the elements of one copy live: strides count elements, `offset` is
// the element index of multi-index zero.
struct StridedView {
    Shape strides;
    std::int64_t offset = 0;
};

// target[at] = source[at] for every multi-index `at` of `shape`, split over
// the backend's threads. Transposes, slices, splits, concatenations and pads
// are all such copies.
void stridedCopy(const void* source, const StridedView& from, void* target, const StridedView& to, const Shape& shape,
                 std::size_t elementSize);

}  // namespace platform::ml::mil
