// Layout ops as strided copies split over the backend's threads. Anything
// unusual (strings, bad arguments) goes to the reference kernel, which also
// gives the error messages.
#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/fast/FastKernels.hpp"
#include "platform/ml/mil/fast/StridedCopy.hpp"

#include <algorithm>

namespace platform::ml::mil {

namespace {

// Strings go to the reference kernel; every other type is copied as raw elements of storageSize
// bytes.
bool copyable(const Tensor& x) { return x.dtype() != DType::string; }

// A new output of `dtype`, refused before it is allocated when it cannot be output `index`.
Tensor newOutput(const OpCall& call, std::size_t index, DType dtype, const Shape& shape) {
    call.requireOutput(index, dtype, shape);
    return Tensor::uninitialized(dtype, shape);
}

void copy(const Tensor& x, const StridedView& from, Tensor& out, const StridedView& to, const Shape& shape) {
    stridedCopy(x.data(), from, out.mutableData(), to, shape, storageSize(x.dtype()));
}

// Output axis i reads input axis perm[i] with that axis's stride. For example, x [2, 3] with
// strides [3, 1] and perm [1, 0] gives shape [3, 2] read with strides [1, 3].
void transpose(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto perm = call.integers("perm");
    if (!copyable(x) || perm.size() != x.rank()) return referenceKernel(call);
    const Shape strides = stridesOf(x.shape());
    const auto rank = static_cast<std::int64_t>(x.rank());
    std::vector<bool> seen(x.rank(), false);
    Shape shape;
    Shape from;
    for (std::int64_t axis : perm) {
        if (axis < -rank || axis >= rank) return referenceKernel(call);
        const auto at = static_cast<std::size_t>(axis < 0 ? axis + rank : axis);
        // A repeated axis is not a permutation and goes to the reference.
        if (seen[at]) return referenceKernel(call);
        seen[at] = true;
        shape.push_back(x.shape()[at]);
        from.push_back(strides[at]);
    }
    Tensor out = newOutput(call, 0, x.dtype(), shape);
    copy(x, {from, 0}, out, {stridesOf(shape), 0}, shape);
    call.setOutput(0, std::move(out));
}

void split(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    const std::int64_t axisArgument = call.integer("axis");
    if (!copyable(x) || axisArgument < -rank || axisArgument >= rank) return referenceKernel(call);
    const auto axis = static_cast<std::size_t>(axisArgument < 0 ? axisArgument + rank : axisArgument);
    const std::int64_t size = x.shape()[axis];
    std::vector<std::int64_t> sizes;
    if (call.has("split_sizes")) {
        sizes = call.integers("split_sizes");
    } else {
        const std::int64_t parts = call.integer("num_splits");
        // For example, an axis of 10 with num_splits 5 gives five parts of 2. The count must also
        // equal the number of outputs.
        if (parts <= 0 || size % parts != 0 || static_cast<std::uint64_t>(parts) != call.outputCount()) return referenceKernel(call);
        sizes.assign(static_cast<std::size_t>(parts), size / parts);
    }
    std::int64_t total = 0;
    for (std::int64_t part : sizes) {
        if (part < 0) return referenceKernel(call);
        total += part;
    }
    // Negative sizes, sizes that do not add up to the axis, or a count other than the number of
    // outputs go to the reference.
    if (total != size || sizes.size() != call.outputCount()) return referenceKernel(call);
    const Shape strides = stridesOf(x.shape());
    std::int64_t offset = 0;
    for (std::size_t part = 0; part < sizes.size(); ++part) {
        Shape shape = x.shape();
        shape[axis] = sizes[part];
        Tensor out = newOutput(call, part, x.dtype(), shape);
        // Each part reads x with x's own strides from offset * strides[axis], so it copies a
        // sub-block in place.
        copy(x, {strides, offset * strides[axis]}, out, {stridesOf(shape), 0}, shape);
        call.setOutput(part, std::move(out));
        offset += sizes[part];
    }
}

void concat(OpCall& call) {
    const auto values = call.list("values");
    if (values.empty() || call.flag("interleave", false) || !copyable(*values.front())) return referenceKernel(call);
    const Tensor& first = *values.front();
    const auto rank = static_cast<std::int64_t>(first.rank());
    const std::int64_t axisArgument = call.integer("axis");
    if (axisArgument < -rank || axisArgument >= rank || call.outputDType() != first.dtype()) return referenceKernel(call);
    const auto axis = static_cast<std::size_t>(axisArgument < 0 ? axisArgument + rank : axisArgument);
    Shape shape = first.shape();
    // The axis length is summed over the inputs; every other dimension must match the first input.
    shape[axis] = 0;
    for (const Tensor* value : values) {
        Shape other = value->shape();
        if (other.size() != shape.size() || value->dtype() != first.dtype()) return referenceKernel(call);
        const std::int64_t size = other[axis];
        other[axis] = 0;
        Shape expected = shape;
        expected[axis] = 0;
        // Compared with the concat axis zeroed on both sides, so only that axis may differ.
        if (other != expected) return referenceKernel(call);
        shape[axis] += size;
    }
    Tensor out = newOutput(call, 0, first.dtype(), shape);
    const Shape strides = stridesOf(shape);
    std::int64_t offset = 0;
    for (const Tensor* value : values) {
        // Each input is written at its running offset along the axis using the output's strides.
        copy(*value, {stridesOf(value->shape()), 0}, out, {strides, offset * strides[axis]}, value->shape());
        offset += value->shape()[axis];
    }
    call.setOutput(0, std::move(out));
}

void sliceBySize(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto begin = call.integers("begin");
    const auto size = call.integers("size");
    if (!copyable(x) || begin.size() != x.rank() || size.size() != x.rank()) return referenceKernel(call);
    const Shape strides = stridesOf(x.shape());
    Shape shape(x.rank());
    std::int64_t offset = 0;
    for (std::size_t axis = 0; axis < x.rank(); ++axis) {
        const std::int64_t d = x.shape()[axis];
        // A negative begin counts from the end, and size -1 runs to the end. For example, d 10,
        // begin -3 and size -1 give start 7 and length 3.
        const std::int64_t start = begin[axis] < 0 ? begin[axis] + d : begin[axis];
        shape[axis] = size[axis] == -1 ? d - start : size[axis];
        if (start < 0 || shape[axis] < 0 || start + shape[axis] > d) return referenceKernel(call);
        offset += start * strides[axis];
    }
    Tensor out = newOutput(call, 0, x.dtype(), shape);
    copy(x, {strides, offset}, out, {stridesOf(shape), 0}, shape);
    call.setOutput(0, std::move(out));
}

// Begin/end/stride slices with their masks as one strided copy; bad arguments
// fail as in the reference kernel, negative strides go to it.
void sliceByIndex(OpCall& call) {
    const Tensor& x = call.tensor("x");
    if (!copyable(x)) return referenceKernel(call);
    // sliceRanges gives each axis a start, step, count and squeezed flag.
    const auto ranges = sliceRanges(call, x.shape());
    const Shape strides = stridesOf(x.shape());
    const std::size_t rank = x.rank();
    Shape full(rank);
    Shape from(rank);
    Shape shape;
    std::int64_t offset = 0;
    for (std::size_t axis = 0; axis < rank; ++axis) {
        const SliceRange& r = ranges[axis];
        if (r.step < 0) return referenceKernel(call);
        // full keeps every axis, squeezed ones included, so the copy walks x's rank. The output
        // shape omits squeezed axes, which does not change the order in which elements are
        // written.
        full[axis] = r.count;
        // The step scales the axis stride. For example, step 2 on an axis of stride 5 reads every
        // 10th element.
        from[axis] = r.step * strides[axis];
        offset += r.start * strides[axis];
        if (!r.squeezed) shape.push_back(r.count);
    }
    Tensor out = newOutput(call, 0, x.dtype(), shape);
    copy(x, {from, offset}, out, {stridesOf(full), 0}, full);
    call.setOutput(0, std::move(out));
}

enum class PadMode { constant, reflect, replicate };

// The input index that output index `o` of an axis of `d` elements, padded by
// `before`, copies; -1 for the constant.
std::int64_t padSource(std::int64_t o, std::int64_t before, std::int64_t d, PadMode mode) {
    const std::int64_t i = o - before;
    if (i >= 0 && i < d) return i;
    switch (mode) {
        case PadMode::constant: return -1;
        case PadMode::reflect: return i < 0 ? -i : 2 * (d - 1) - i;
        case PadMode::replicate: return std::clamp<std::int64_t>(i, 0, d - 1);
    }
    return -1;
}

// Padding of fp32 in any mode, rows split over the backend's threads. Source
// indices are computed as rows are written: the pads come from the file, so
// nothing is sized from them before the output has been allowed.
void pad(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto amounts = call.integers("pad");
    const std::string modeName = call.text("mode", "constant");
    if (x.dtype() != DType::fp32 || call.outputDType() != DType::fp32 || x.rank() == 0) return referenceKernel(call);
    const Shape shape = paddedShape(call, x.shape(), amounts, modeName);
    const PadMode mode = modeName == "reflect" ? PadMode::reflect : modeName == "replicate" ? PadMode::replicate : PadMode::constant;
    Tensor out = uninitializedOutput(call, 0, shape);
    // The pads cover the trailing amounts.size() / 2 axes as (before, after) pairs. For example,
    // rank 4 with four amounts pads the last two axes.
    const std::size_t first = x.rank() - amounts.size() / 2;
    Shape before(x.rank(), 0);
    for (std::size_t axis = first; axis < x.rank(); ++axis) before[axis] = amounts[2 * (axis - first)];
    const auto fill = static_cast<float>(call.number("constant_val", 0.0));
    const Shape inStrides = stridesOf(x.shape());
    const std::int64_t width = shape.back();
    const std::int64_t rows = width == 0 ? 0 : out.count() / width;
    // A row's inside is its source row as it is; only the padding is looked up.
    const std::int64_t inside = x.shape().back();
    const std::int64_t lead = before.back();
    const float* in = x.as<float>();
    float* y = out.mutableAs<float>();
    constexpr std::int64_t kRowsPerTask = 64;
    parallelFor(static_cast<std::size_t>((rows + kRowsPerTask - 1) / kRowsPerTask), static_cast<std::size_t>(out.count()), [&](std::size_t task) {
        const std::int64_t begin = static_cast<std::int64_t>(task) * kRowsPerTask;
        for (std::int64_t row = begin; row < std::min(rows, begin + kRowsPerTask); ++row) {
            // Decodes the row number into output indices from the second-last axis down to axis 0,
            // building the source row's offset along the way.
            std::int64_t at = row;
            std::int64_t offset = 0;
            for (std::size_t axis = x.rank() - 1; axis-- > 0;) {
                const std::int64_t i = padSource(at % shape[axis], before[axis], x.shape()[axis], mode);
                at /= shape[axis];
                // Once any axis falls in constant padding the offset stays -1, and the whole row
                // is filled with the constant.
                offset = i < 0 || offset < 0 ? -1 : offset + i * inStrides[axis];
            }
            float* target = y + row * width;
            auto padding = [&](std::int64_t from, std::int64_t to) {
                for (std::int64_t o = from; o < to; ++o) {
                    const std::int64_t i = padSource(o, lead, inside, mode);
                    // Reflect and replicate padding in the last axis is read from the same source
                    // row.
                    target[o] = offset < 0 || i < 0 ? fill : in[offset + i];
                }
            };
            // Writes [0, lead), then the inside [lead, lead + inside), then the rest up to width,
            // so every element of the unzeroed output is written.
            padding(0, lead);
            if (offset < 0) {
                std::fill(target + lead, target + lead + inside, fill);
            } else {
                std::copy(in + offset, in + offset + inside, target + lead);
            }
            padding(lead + inside, width);
        }
    });
    call.setOutput(0, std::move(out));
}

}  // namespace

// Puts each of these kernels in the fast slot of its op's table entry.
void addFastShapeKernels(OpTable& table) {
    table["transpose"].fast = transpose;
    table["split"].fast = split;
    table["concat"].fast = concat;
    table["slice_by_index"].fast = sliceByIndex;
    table["slice_by_size"].fast = sliceBySize;
    table["pad"].fast = pad;
}

}  // namespace platform::ml::mil
