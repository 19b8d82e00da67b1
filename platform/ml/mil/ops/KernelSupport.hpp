#pragma once

#include "platform/ml/mil/OpCall.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ml::mil {

// An axis in [-rank, rank) as a position; throws for others.
std::size_t normalizeAxis(const OpCall& call, std::int64_t axis, std::size_t rank);
// The NumPy broadcast of two shapes; throws when they do not broadcast.
Shape broadcastShapes(const OpCall& call, const Shape& a, const Shape& b);
// Row-major strides of `shape`.
Shape stridesOf(const Shape& shape);

// For each element of `outShape` (row-major), the element index into an input
// of `inShape` broadcast to it.
std::vector<std::int64_t> broadcastIndices(const Shape& inShape, const Shape& outShape);

// A new tensor of output `index`'s declared type and the given shape, zeroed
// or for kernels that write every element; both fail before allocating when
// the shape cannot be that output's.
Tensor makeOutput(const OpCall& call, std::size_t index, Shape shape);
Tensor uninitializedOutput(const OpCall& call, std::size_t index, Shape shape);

// The shape `pad` gives an input of shape `x`: a pair of `amounts` for each of
// its last axes, in `mode` ("constant", "reflect" or "replicate"). Fails on
// amounts that do not fit the input or overflow a size.
Shape paddedShape(const OpCall& call, const Shape& x, const std::vector<std::int64_t>& amounts, const std::string& mode);

// Product of dims [begin, end).
std::int64_t product(const Shape& shape, std::size_t begin, std::size_t end);

// Splits a shape around `axis` into (outer, size at axis, inner) counts.
struct AxisSplit {
    std::int64_t outer = 1;
    std::int64_t size = 1;
    std::int64_t inner = 1;
};
AxisSplit splitAt(const Shape& shape, std::size_t axis);

// One axis of a begin/end/stride slice: `count` elements from `start`, `step` apart.
struct SliceRange {
    std::int64_t start = 0;
    std::int64_t step = 1;
    std::int64_t count = 0;
    bool squeezed = false;
};
// The ranges of `slice_by_index` with its masks; fails on arguments that do not fit `shape`.
std::vector<SliceRange> sliceRanges(OpCall& call, const Shape& shape);

// Copies element `from` of `source` to element `to` of `target` (same dtype).
void copyElement(const Tensor& source, std::int64_t from, Tensor& target, std::int64_t to);

}  // namespace platform::ml::mil
