/*
 * Shape helpers shared by the op kernels. They normalise axes, broadcast shapes, derive row-major
 * strides, map broadcast output elements back to input elements, and check and compute the shapes
 * of pad, slice and output tensors. Each bad argument is reported through the given OpCall's fail,
 * with a message naming the problem. broadcastIndices builds on stridesOf, and splitAt builds on
 * product. makeOutput and uninitializedOutput both check the shape against the call's declared
 * output before building the tensor.
 */
#include "platform/ml/mil/ops/KernelSupport.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace platform::ml::mil {

std::size_t normalizeAxis(const OpCall& call, std::int64_t axis, std::size_t rank) {
    const auto signedRank = static_cast<std::int64_t>(rank);
    // The accepted range is [-rank, rank), so for rank 3 axis -1 maps to 2 and axis 3 fails.
    if (axis < -signedRank || axis >= signedRank) {
        call.fail("the axis " + std::to_string(axis) + " is outside rank " + std::to_string(rank));
    }
    return static_cast<std::size_t>(axis < 0 ? axis + signedRank : axis);
}

Shape broadcastShapes(const OpCall& call, const Shape& a, const Shape& b) {
    // Shapes align at their last axes, with the shorter one padded with leading 1s: [3,1] with
    // [2,1,4] reads a as [1,3,1] and gives [2,3,4].
    const std::size_t rank = std::max(a.size(), b.size());
    Shape out(rank);
    for (std::size_t axis = 0; axis < rank; ++axis) {
        // The test is true only once the shorter shape's own axes begin; before that, the missing
        // axis counts as 1.
        const std::int64_t da = axis + a.size() >= rank ? a[axis + a.size() - rank] : 1;
        const std::int64_t db = axis + b.size() >= rank ? b[axis + b.size() - rank] : 1;
        // Sizes broadcast when they are equal or when either is 1, so a size of 0 pairs only with
        // 0 or 1.
        if (da != db && da != 1 && db != 1) {
            call.fail("the shapes " + shapeString(a) + " and " + shapeString(b) + " do not broadcast");
        }
        out[axis] = da == 1 ? db : da;
    }
    return out;
}

Shape stridesOf(const Shape& shape) {
    Shape strides(shape.size(), 1);
    // Walks back from the last axis, and each stride is the product of all later sizes: [2,3,4]
    // gives [12,4,1], and a rank-0 shape gives no strides.
    for (std::size_t axis = shape.size(); axis-- > 1;) strides[axis - 1] = strides[axis] * shape[axis];
    return strides;
}

std::vector<std::int64_t> broadcastIndices(const Shape& inShape, const Shape& outShape) {
    const std::int64_t count = elementCount(outShape);
    std::vector<std::int64_t> indices(static_cast<std::size_t>(count));
    const std::size_t rank = outShape.size();
    // Axes the input lacks keep stride 0, as do its size-1 axes, so those output axes never move
    // the input offset: inShape [3,1] into [2,3,4] gets strides [0,1,0], and output element
    // (i,j,l) maps to j.
    Shape inStrides(rank, 0);
    const Shape dense = stridesOf(inShape);
    for (std::size_t axis = 0; axis < inShape.size(); ++axis) {
        const std::size_t outAxis = axis + rank - inShape.size();
        inStrides[outAxis] = inShape[axis] == 1 ? 0 : dense[axis];
    }
    Shape counter(rank, 0);
    std::int64_t offset = 0;
    // An odometer over the output in row-major order keeps offset in step with counter instead of
    // recomputing it for each element.
    for (std::int64_t index = 0; index < count; ++index) {
        indices[static_cast<std::size_t>(index)] = offset;
        for (std::size_t axis = rank; axis-- > 0;) {
            offset += inStrides[axis];
            if (++counter[axis] < outShape[axis]) break;
            // When an axis wraps, counter equals that axis's size, so this removes the stride
            // added on each of its steps before the carry moves to the next axis out.
            offset -= inStrides[axis] * counter[axis];
            counter[axis] = 0;
        }
    }
    return indices;
}

Tensor makeOutput(const OpCall& call, std::size_t index, Shape shape) {
    call.requireOutput(index, call.outputDType(index), shape);
    return Tensor::make(call.outputDType(index), std::move(shape));
}

Tensor uninitializedOutput(const OpCall& call, std::size_t index, Shape shape) {
    call.requireOutput(index, call.outputDType(index), shape);
    return Tensor::uninitialized(call.outputDType(index), std::move(shape));
}

Shape paddedShape(const OpCall& call, const Shape& x, const std::vector<std::int64_t>& amounts, const std::string& mode) {
    if (mode != "constant" && mode != "reflect" && mode != "replicate") call.fail("unknown mode '" + mode + "'");
    if (amounts.size() % 2 != 0 || amounts.size() / 2 > x.size()) call.fail("needs a pair of pads per padded axis");
    // Pads pair with the last axes: amounts {1,2} on x [2,3,4] pad only axis 2, giving [2,3,7].
    const std::size_t first = x.size() - amounts.size() / 2;
    Shape shape = x;
    for (std::size_t axis = first; axis < x.size(); ++axis) {
        const std::int64_t b = amounts[2 * (axis - first)];
        const std::int64_t e = amounts[2 * (axis - first) + 1];
        const std::int64_t d = x[axis];
        if (b < 0 || e < 0) call.fail("has a negative pad");
        // Reflect mirrors without repeating the edge element, so each side needs fewer pads than
        // the axis holds.
        if (mode == "reflect" && (b >= d || e >= d)) call.fail("reflects more than the axis holds");
        if (mode == "replicate" && d == 0 && b + e > 0) call.fail("replicates an empty axis");
        // The overflow builtins stop a padded size from wrapping past the int64 range, and the
        // check covers each of the two additions.
        if (__builtin_add_overflow(d, b, &shape[axis]) || __builtin_add_overflow(shape[axis], e, &shape[axis])) {
            call.fail("pads an axis of " + std::to_string(d) + " by more than any size");
        }
    }
    return shape;
}

std::int64_t product(const Shape& shape, std::size_t begin, std::size_t end) {
    std::int64_t result = 1;
    // An empty range gives 1.
    for (std::size_t axis = begin; axis < end; ++axis) result *= shape[axis];
    return result;
}

AxisSplit splitAt(const Shape& shape, std::size_t axis) {
    // For [2,3,4,5] at axis 1 this gives {2, 3, 20}.
    return {product(shape, 0, axis), shape[axis], product(shape, axis + 1, shape.size())};
}

void copyElement(const Tensor& source, std::int64_t from, Tensor& target, std::int64_t to) {
    if (source.dtype() == DType::string) {
        target.setNumber(to, 0);  // strings never reach data kernels
        return;
    }
    // Copies the raw bytes of one element, storageSize bytes wide, so both tensors must share the
    // dtype's element layout.
    const std::size_t size = storageSize(source.dtype());
    std::memcpy(static_cast<unsigned char*>(target.mutableData()) + static_cast<std::size_t>(to) * size,
                static_cast<const unsigned char*>(source.data()) + static_cast<std::size_t>(from) * size, size);
}

std::vector<SliceRange> sliceRanges(OpCall& call, const Shape& shape) {
    const std::size_t rank = shape.size();
    const auto begin = call.integers("begin");
    const auto end = call.integers("end");
    // Stride defaults to 1 for each axis, and each mask comes back as one flag per axis.
    const auto stride = call.integers("stride", std::vector<std::int64_t>(rank, 1));
    const auto beginMask = call.flags("begin_mask", rank);
    const auto endMask = call.flags("end_mask", rank);
    const auto squeezeMask = call.flags("squeeze_mask", rank);
    if (begin.size() != rank || end.size() != rank || stride.size() != rank) call.fail("needs one begin, end and stride per axis");
    std::vector<SliceRange> ranges(rank);
    for (std::size_t axis = 0; axis < rank; ++axis) {
        const std::int64_t d = shape[axis];
        const std::int64_t s = stride[axis];
        if (s == 0) call.fail("has a stride of 0");
        SliceRange& r = ranges[axis];
        r.step = s;
        // A negative begin counts from the end; for a squeezed axis the result must then land
        // inside [0, d).
        std::int64_t b = begin[axis] < 0 ? begin[axis] + d : begin[axis];
        if (squeezeMask[axis]) {
            if (b < 0 || b >= d) call.fail("takes index " + std::to_string(begin[axis]) + " of an axis of " + std::to_string(d));
            // A squeezed axis takes exactly one element, and the flag lets the caller drop that
            // axis.
            r = {b, 1, 1, true};
            continue;
        }
        std::int64_t e = end[axis] < 0 ? end[axis] + d : end[axis];
        if (s > 0) {
            // Forward slices clamp to [0, d] and count ceil((e - b) / s): with d 5, begin 1, end
            // -1 and stride 2, e becomes 4 and the count is 2, giving elements 1 and 3.
            b = beginMask[axis] ? 0 : std::clamp<std::int64_t>(b, 0, d);
            e = endMask[axis] ? d : std::clamp<std::int64_t>(e, 0, d);
            r.count = e > b ? (e - b + s - 1) / s : 0;
        } else {
            // Backward slices clamp to [-1, d - 1], where -1 stands for just before element 0 so
            // that a masked end reaches it: d 5 with both masks and stride -1 gives start 4 and
            // count 5.
            b = beginMask[axis] ? d - 1 : std::clamp<std::int64_t>(b, -1, d - 1);
            e = endMask[axis] ? -1 : std::clamp<std::int64_t>(e, -1, d - 1);
            r.count = b > e ? (b - e + (-s) - 1) / (-s) : 0;
        }
        r.start = b;
    }
    return ranges;
}

}  // namespace platform::ml::mil
