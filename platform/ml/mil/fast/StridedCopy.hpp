#pragma once

#include "platform/ml/mil/Tensor.hpp"

#include <cstddef>
#include <vector>

namespace platform::ml::mil {

// Where the elements of one copy live: strides count elements, `offset` is
// the element index of multi-index zero.
struct StridedView {
    Shape strides;
    std::int64_t offset = 0;
};

// One dim of a walk over two strided arrays at once.
struct StridedDim {
    std::int64_t size;
    std::int64_t from;
    std::int64_t to;
};

// `shape` walked with strides `from` and `to`: unit dims dropped, neighbours
// merged where both sides run on together; at least one dim.
std::vector<StridedDim> collapseDims(const Shape& shape, const Shape& from, const Shape& to);
// Element offsets of index `index` over `dims` (row-major order).
void offsetsOf(std::int64_t index, const std::vector<StridedDim>& dims, std::int64_t& from, std::int64_t& to);

// target[at] = source[at] for every multi-index `at` of `shape`, split over
// the backend's threads. Transposes, slices, splits, concatenations and pads
// are all such copies.
void stridedCopy(const void* source, const StridedView& from, void* target, const StridedView& to, const Shape& shape,
                 std::size_t elementSize);

}  // namespace platform::ml::mil
