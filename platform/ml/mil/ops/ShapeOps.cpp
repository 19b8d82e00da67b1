// Shape and layout ops. Most are a remapping: each output element names the
// input element it copies.
#include "platform/ml/mil/ops/KernelSupport.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

#include <algorithm>

namespace platform::ml::mil {

namespace {

// Output element at multi-index `at` copies input element `source(at)`.
template <class Fn>
Tensor remap(const Tensor& input, const Shape& shape, Fn source) {
    if (input.dtype() == DType::string) requireStringsFit(shape, input.stringValues());
    // A string output is built from a vector after the loop, so the preallocated tensor is made
    // only for other dtypes, which copyElement fills in place by flat index.
    Tensor out = input.dtype() == DType::string ? Tensor() : Tensor::make(input.dtype(), shape);
    const std::int64_t count = elementCount(shape);
    // `at` is the multi-index of output element `index`; it starts at all zeros and is advanced
    // after each copy, so `source` never has to decode a flat index.
    Shape at(shape.size(), 0);
    std::vector<std::string> strings;
    for (std::int64_t index = 0; index < count; ++index) {
        const std::int64_t from = source(at);
        if (input.dtype() == DType::string) {
            strings.push_back(input.stringValues()[static_cast<std::size_t>(from)]);
        } else {
            copyElement(input, from, out, index);
        }
        // Odometer step: the last axis moves fastest and carries into the one before, so `at`
        // walks the output in row-major order in step with `index`; for shape {2,3} it goes
        // {0,0},{0,1},{0,2},{1,0}.
        for (std::size_t axis = shape.size(); axis-- > 0;) {
            if (++at[axis] < shape[axis]) break;
            at[axis] = 0;
        }
    }
    return input.dtype() == DType::string ? Tensor::strings(shape, std::move(strings)) : out;
}

// Flat offset as a dot product of index and strides; with strides {3,1}, index {1,2} gives 1*3 +
// 2*1 = 5.
std::int64_t linearIndex(const Shape& at, const Shape& strides) {
    std::int64_t index = 0;
    for (std::size_t axis = 0; axis < at.size(); ++axis) index += at[axis] * strides[axis];
    return index;
}

void reshape(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto requested = call.integers("shape");
    Shape shape(requested.size());
    std::int64_t inferred = -1;
    std::int64_t known = 1;
    for (std::size_t i = 0; i < requested.size(); ++i) {
        const std::int64_t value = requested[i];
        if (value == 0) {
            // Matched from the right against the input's dims; 1 where none.
            const auto j = static_cast<std::int64_t>(x.rank()) - static_cast<std::int64_t>(requested.size() - i);
            shape[i] = j >= 0 ? x.shape()[static_cast<std::size_t>(j)] : 1;
        } else if (value == -1) {
            if (inferred >= 0) call.fail("has more than one -1 in its shape");
            inferred = static_cast<std::int64_t>(i);
            // The -1 slot is still 0 here, so it is skipped rather than multiplied into `known`.
            continue;
        } else if (value < 0) {
            call.fail("has the negative size " + std::to_string(value));
        } else {
            shape[i] = value;
        }
        known *= shape[i];
    }
    // For x of {2,3,4} and shape {0,-1}, entry 0 matches input dim 1 and takes 3, so known is 3
    // and the -1 becomes 24 / 3 = 8, giving {3,8}.
    if (inferred >= 0) {
        // known is 0 only when a copied input dim is 0; that case fails here rather than dividing
        // by zero.
        if (known == 0 || x.count() % known != 0) call.fail("cannot infer a size from " + shapeString(x.shape()));
        shape[static_cast<std::size_t>(inferred)] = x.count() / known;
    }
    // Without a -1 this is the only check that the new dims hold exactly the input's element
    // count.
    if (elementCount(shape) != x.count()) call.fail("cannot reshape " + shapeString(x.shape()) + " to " + shapeString(shape));
    call.setOutput(0, x.reshaped(shape));
}

void reshapeLike(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto refs = call.list("ref_tensors");
    const auto begins = call.integers("begins");
    const auto ends = call.integers("ends");
    const auto masks = call.flags("end_masks", refs.size());
    if (begins.size() != refs.size() || ends.size() != refs.size()) call.fail("needs one begin and end per reference");
    Shape shape;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const Shape& ref = refs[i]->shape();
        const auto rank = static_cast<std::int64_t>(ref.size());
        // Each reference contributes its dims from begin up to end; negatives count from that
        // reference's rank, and a set end mask takes the dims through the last.
        std::int64_t begin = begins[i] < 0 ? begins[i] + rank : begins[i];
        std::int64_t end = masks[i] ? rank : (ends[i] < 0 ? ends[i] + rank : ends[i]);
        begin = std::clamp<std::int64_t>(begin, 0, rank);
        // Clamping end to at least begin turns a reversed range into no dims; ref {2,5,7} with
        // begin 1 and end -1 contributes {5}.
        end = std::clamp<std::int64_t>(end, begin, rank);
        shape.insert(shape.end(), ref.begin() + begin, ref.begin() + end);
    }
    if (elementCount(shape) != x.count()) call.fail("cannot reshape " + shapeString(x.shape()) + " to " + shapeString(shape));
    call.setOutput(0, x.reshaped(shape));
}

void expandDims(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto axes = call.integers("axes");
    // Axes are numbered in the output, whose rank counts the new axes too.
    const std::size_t rank = x.rank() + axes.size();
    std::vector<bool> inserted(rank, false);
    for (std::int64_t axis : axes) {
        const std::size_t at = normalizeAxis(call, axis, rank);
        if (inserted[at]) call.fail("names an axis twice");
        inserted[at] = true;
    }
    Shape shape;
    std::size_t next = 0;
    // Unmarked positions take the input's dims in order; x {3,4} with axes {0,2} gives {1,3,1,4}.
    for (std::size_t axis = 0; axis < rank; ++axis) shape.push_back(inserted[axis] ? 1 : x.shape()[next++]);
    call.setOutput(0, x.reshaped(shape));
}

// Listed axes whose size is not 1 are kept, as PyTorch does.
void squeeze(OpCall& call) {
    const Tensor& x = call.tensor("x");
    std::vector<bool> drop(x.rank(), false);
    if (const Tensor* axes = call.find("axes"); axes != nullptr) {
        for (std::int64_t axis : integers(*axes)) {
            const std::size_t at = normalizeAxis(call, axis, x.rank());
            // A listed axis is dropped only if its size is 1; naming an axis twice just sets the
            // same flag again.
            drop[at] = x.shape()[at] == 1;
        }
    } else {
        // With no axes given, every axis of size 1 is dropped.
        for (std::size_t axis = 0; axis < x.rank(); ++axis) drop[axis] = x.shape()[axis] == 1;
    }
    Shape shape;
    for (std::size_t axis = 0; axis < x.rank(); ++axis) {
        if (!drop[axis]) shape.push_back(x.shape()[axis]);
    }
    call.setOutput(0, x.reshaped(shape));
}

void transpose(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto perm = call.integers("perm");
    if (perm.size() != x.rank()) call.fail("needs one permutation entry per axis");
    std::vector<std::size_t> order;
    std::vector<bool> seen(x.rank(), false);
    for (std::int64_t axis : perm) {
        const std::size_t at = normalizeAxis(call, axis, x.rank());
        if (seen[at]) call.fail("names an axis twice");
        seen[at] = true;
        // order[a] is the input axis that output axis a comes from.
        order.push_back(at);
    }
    Shape shape;
    for (std::size_t at : order) shape.push_back(x.shape()[at]);
    const Shape strides = stridesOf(x.shape());
    call.setOutput(0, remap(x, shape, [&](const Shape& at) {
        std::int64_t index = 0;
        // Output axis a steps through input axis order[a]; for x {2,3} with strides {3,1} and perm
        // {1,0}, output {2,1} reads 2*1 + 1*3 = 5, input element (1,2).
        for (std::size_t axis = 0; axis < at.size(); ++axis) index += at[axis] * strides[order[axis]];
        return index;
    }));
}

void flatten2d(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    std::int64_t axis = call.integer("axis", 1);
    // The axis may equal the rank, so the split can fall after the last dim.
    if (axis < -rank || axis > rank) call.fail("the axis is outside the input's rank");
    if (axis < 0) axis += rank;
    const auto split = static_cast<std::size_t>(axis);
    // Dims before the axis collapse into the first size and the rest into the second; {2,3,4} at
    // axis 1 becomes {2,12}.
    call.setOutput(0, x.reshaped({product(x.shape(), 0, split), product(x.shape(), split, x.rank())}));
}

void sliceByIndex(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto ranges = sliceRanges(call, x.shape());
    Shape full;
    // Squeezed axes keep their count while copying so every range has an index position; they are
    // removed only by the reshape below.
    for (const SliceRange& r : ranges) full.push_back(r.count);
    const Shape strides = stridesOf(x.shape());
    Tensor sliced = remap(x, full, [&](const Shape& at) {
        std::int64_t index = 0;
        // Position k on an axis reads input position start + k * step.
        for (std::size_t axis = 0; axis < at.size(); ++axis) index += (ranges[axis].start + at[axis] * ranges[axis].step) * strides[axis];
        return index;
    });
    Shape shape;
    for (const SliceRange& r : ranges) {
        if (!r.squeezed) shape.push_back(r.count);
    }
    // Dropping squeezed axes changes only the shape, not the order of elements.
    call.setOutput(0, sliced.reshaped(shape));
}

void sliceBySize(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto begin = call.integers("begin");
    const auto size = call.integers("size");
    if (begin.size() != x.rank() || size.size() != x.rank()) call.fail("needs one begin and size per axis");
    Shape start(x.rank());
    Shape shape(x.rank());
    for (std::size_t axis = 0; axis < x.rank(); ++axis) {
        const std::int64_t d = x.shape()[axis];
        // A negative begin wraps once by the axis size, and size -1 takes everything from begin to
        // the end; with d = 10, begin -3 and size -1 give start 7 and size 3.
        start[axis] = begin[axis] < 0 ? begin[axis] + d : begin[axis];
        shape[axis] = size[axis] == -1 ? d - start[axis] : size[axis];
        // Any start or extent beyond the axis fails before anything is copied.
        if (start[axis] < 0 || shape[axis] < 0 || start[axis] + shape[axis] > d) {
            call.fail("reaches outside " + shapeString(x.shape()));
        }
    }
    const Shape strides = stridesOf(x.shape());
    call.setOutput(0, remap(x, shape, [&](const Shape& at) {
        std::int64_t index = 0;
        for (std::size_t axis = 0; axis < at.size(); ++axis) index += (start[axis] + at[axis]) * strides[axis];
        return index;
    }));
}

void sliceUpdate(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& update = call.tensor("update");
    if (update.dtype() != x.dtype()) call.fail("needs an update of the input's type");
    const auto ranges = sliceRanges(call, x.shape());
    Shape full;
    Shape squeezed;
    for (const SliceRange& r : ranges) {
        full.push_back(r.count);
        if (!r.squeezed) squeezed.push_back(r.count);
    }
    // The update may have the slice shape with or without its squeezed axes; both hold the same
    // elements in the same order, so it is walked with the full odometer either way.
    if (update.shape() != squeezed && update.shape() != full) {
        call.fail("has an update of " + shapeString(update.shape()) + " for a slice of " + shapeString(squeezed));
    }
    Tensor out = Tensor::make(x.dtype(), x.shape());
    // The output starts as a copy of x, and only the sliced positions are overwritten below.
    for (std::int64_t i = 0; i < x.count(); ++i) copyElement(x, i, out, i);
    const Shape strides = stridesOf(x.shape());
    Shape at(full.size(), 0);
    for (std::int64_t index = 0; index < update.count(); ++index) {
        std::int64_t target = 0;
        // The slice_by_index mapping run the other way: update element `index` lands at the input
        // offset its slice position names.
        for (std::size_t axis = 0; axis < at.size(); ++axis) target += (ranges[axis].start + at[axis] * ranges[axis].step) * strides[axis];
        copyElement(update, index, out, target);
        for (std::size_t axis = full.size(); axis-- > 0;) {
            if (++at[axis] < full[axis]) break;
            at[axis] = 0;
        }
    }
    call.setOutput(0, std::move(out));
}

void concat(OpCall& call) {
    const auto values = call.list("values");
    if (values.empty()) call.fail("needs at least one value");
    const Tensor& first = *values.front();
    const std::size_t axis = normalizeAxis(call, call.integer("axis"), first.rank());
    const bool interleave = call.flag("interleave", false);
    Shape shape = first.shape();
    // The axis size is zeroed here and summed over the values below.
    shape[axis] = 0;
    for (const Tensor* value : values) {
        Shape other = value->shape();
        if (other.size() != shape.size() || value->dtype() != first.dtype()) call.fail("joins values of different ranks or types");
        const std::int64_t size = other[axis];
        // Overwriting the value's axis size with the running one makes the comparison ignore that
        // axis, so only the other dims must agree.
        other[axis] = shape[axis];
        if (other != shape) call.fail("joins " + shapeString(first.shape()) + " and " + shapeString(value->shape()));
        // Interleaving needs equal sizes so each value fills every values.size()-th slot along the
        // axis.
        if (interleave && size != first.shape()[axis]) call.fail("interleaves values of different sizes");
        shape[axis] += size;
    }
    Tensor out = makeOutput(call, 0, shape);
    if (out.dtype() != first.dtype()) call.fail("declares another type than its values");
    const AxisSplit split = splitAt(shape, axis);
    std::int64_t offset = 0;
    for (std::size_t v = 0; v < values.size(); ++v) {
        const Tensor& value = *values[v];
        const AxisSplit part = splitAt(value.shape(), axis);
        for (std::int64_t o = 0; o < part.outer; ++o) {
            for (std::int64_t k = 0; k < part.size; ++k) {
                // Each tensor is walked as outer × size × inner blocks around the axis; slice k of
                // value v goes after the earlier values' slices, or with interleave to k * N + v,
                // so two values of size 2 fill positions 0,2 and 1,3.
                const std::int64_t position = interleave ? k * static_cast<std::int64_t>(values.size()) + static_cast<std::int64_t>(v) : offset + k;
                for (std::int64_t i = 0; i < part.inner; ++i) {
                    copyElement(value, (o * part.size + k) * part.inner + i, out, (o * split.size + position) * split.inner + i);
                }
            }
        }
        offset += part.size;
    }
    call.setOutput(0, std::move(out));
}

void split(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const std::size_t axis = normalizeAxis(call, call.integer("axis"), x.rank());
    const std::int64_t size = x.shape()[axis];
    std::vector<std::int64_t> sizes;
    if (call.has("split_sizes")) {
        sizes = call.integers("split_sizes");
    } else {
        const std::int64_t parts = call.integer("num_splits");
        if (parts <= 0 || size % parts != 0) call.fail("cannot split " + std::to_string(size) + " into " + std::to_string(parts) + " equal parts");
        if (static_cast<std::uint64_t>(parts) != call.outputCount()) call.fail("split sizes do not match the axis or the outputs");
        sizes.assign(static_cast<std::size_t>(parts), size / parts);
    }
    std::int64_t total = 0;
    for (std::int64_t part : sizes) {
        if (part < 0) call.fail("has a negative split size");
        total += part;
    }
    // Explicit sizes must be non-negative, sum to the axis size and match the number of outputs.
    if (total != size || sizes.size() != call.outputCount()) call.fail("split sizes do not match the axis or the outputs");
    const Shape strides = stridesOf(x.shape());
    std::int64_t offset = 0;
    for (std::size_t part = 0; part < sizes.size(); ++part) {
        Shape shape = x.shape();
        shape[axis] = sizes[part];
        // The lambda reads `offset` by reference, which holds because remap finishes before offset
        // moves on to the next part.
        call.setOutput(part, remap(x, shape, [&](const Shape& at) {
            Shape source = at;
            // Each part reads the input shifted along the axis by the sizes of the parts before
            // it.
            source[axis] += offset;
            return linearIndex(source, strides);
        }));
        offset += sizes[part];
    }
}

void stack(OpCall& call) {
    const auto values = call.list("values");
    if (values.empty()) call.fail("needs at least one value");
    const Shape& inner = values.front()->shape();
    // The new axis has rank+1 possible positions, so it can go after the last dim.
    const std::size_t axis = normalizeAxis(call, call.integer("axis"), inner.size() + 1);
    for (const Tensor* value : values) {
        if (value->shape() != inner || value->dtype() != values.front()->dtype()) call.fail("stacks values of different shapes");
    }
    Shape shape = inner;
    shape.insert(shape.begin() + static_cast<std::ptrdiff_t>(axis), static_cast<std::int64_t>(values.size()));
    Tensor out = Tensor::make(values.front()->dtype(), shape);
    const AxisSplit split = splitAt(shape, axis);
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t v = 0; v < split.size; ++v) {
            for (std::int64_t i = 0; i < split.inner; ++i) {
                // Values lack the stacked axis, so their element is o * inner + i; two {3} values
                // stacked at axis 1 give {3,2} with out[o][v] = values[v][o].
                copyElement(*values[static_cast<std::size_t>(v)], o * split.inner + i, out, (o * split.size + v) * split.inner + i);
            }
        }
    }
    call.setOutput(0, std::move(out));
}

void tile(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto reps = call.integers("reps");
    if (reps.size() != x.rank()) call.fail("needs one repetition per axis");
    Shape shape = x.shape();
    for (std::size_t axis = 0; axis < shape.size(); ++axis) {
        if (reps[axis] < 0) call.fail("has a negative repetition");
        // Checked multiply, so an overflowing size fails instead of wrapping; a repetition of 0
        // empties the axis.
        if (__builtin_mul_overflow(shape[axis], reps[axis], &shape[axis])) call.fail("repeats an axis past any size");
    }
    const Shape strides = stridesOf(x.shape());
    call.setOutput(0, remap(x, shape, [&](const Shape& at) {
        std::int64_t index = 0;
        // Each output index wraps modulo the input dim; a dim of 3 tiled twice reads 0,1,2,0,1,2.
        for (std::size_t axis = 0; axis < at.size(); ++axis) index += (at[axis] % x.shape()[axis]) * strides[axis];
        return index;
    }));
}

void pad(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto amounts = call.integers("pad");
    const std::string mode = call.text("mode", "constant");
    const Shape shape = paddedShape(call, x.shape(), amounts, mode);
    // Amounts come in before/after pairs for the trailing amounts.size()/2 axes and leading axes
    // get none; rank 3 with {1,2} pads only axis 2, one before and two after.
    const std::size_t first = x.rank() - amounts.size() / 2;
    Shape before(x.rank(), 0);
    for (std::size_t axis = first; axis < x.rank(); ++axis) before[axis] = amounts[2 * (axis - first)];
    const Shape strides = stridesOf(x.shape());
    Tensor out = makeOutput(call, 0, shape);
    const double fill = call.number("constant_val", 0.0);
    Shape at(shape.size(), 0);
    for (std::int64_t index = 0; index < out.count(); ++index) {
        std::int64_t source = 0;
        bool inside = true;
        for (std::size_t axis = 0; axis < shape.size(); ++axis) {
            const std::int64_t d = x.shape()[axis];
            // i is the input position before any mode adjustment; it falls outside [0, d) in the
            // padding.
            std::int64_t i = at[axis] - before[axis];
            if (i < 0 || i >= d) {
                if (mode == "constant") inside = false;
                // Reflect mirrors about the edge without repeating it: with d = 4, i = -1 reads 1
                // and i = 5 reads 2*3 - 5 = 1; replicate repeats the edge element instead.
                if (mode == "reflect") i = i < 0 ? -i : 2 * (d - 1) - i;
                if (mode == "replicate") i = std::clamp<std::int64_t>(i, 0, d - 1);
            }
            source += i * strides[axis];
        }
        if (inside) {
            copyElement(x, source, out, index);
        } else {
            // In constant mode any axis outside the input makes the element the fill value, and
            // the computed source is left unused.
            out.setNumber(index, fill);
        }
        for (std::size_t axis = shape.size(); axis-- > 0;) {
            if (++at[axis] < shape[axis]) break;
            at[axis] = 0;
        }
    }
    call.setOutput(0, std::move(out));
}

void reverse(OpCall& call) {
    const Tensor& x = call.tensor("x");
    // With no axes every axis is flipped; otherwise only the listed ones.
    std::vector<bool> flipped(x.rank(), call.find("axes") == nullptr);
    if (const Tensor* axes = call.find("axes"); axes != nullptr) {
        for (std::int64_t axis : integers(*axes)) flipped[normalizeAxis(call, axis, x.rank())] = true;
    }
    const Shape strides = stridesOf(x.shape());
    call.setOutput(0, remap(x, x.shape(), [&](const Shape& at) {
        std::int64_t index = 0;
        for (std::size_t axis = 0; axis < at.size(); ++axis) {
            // A flipped axis reads its mirror position d - 1 - at.
            index += (flipped[axis] ? x.shape()[axis] - 1 - at[axis] : at[axis]) * strides[axis];
        }
        return index;
    }));
}

void reverseSequence(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto lengths = integers(call.tensor("lengths"));
    const std::size_t seqAxis = normalizeAxis(call, call.integer("seq_axis", 0), x.rank());
    const std::size_t batchAxis = normalizeAxis(call, call.integer("batch_axis", 0), x.rank());
    if (static_cast<std::int64_t>(lengths.size()) != x.shape()[batchAxis]) call.fail("needs one length per batch entry");
    const Shape strides = stridesOf(x.shape());
    call.setOutput(0, remap(x, x.shape(), [&](const Shape& at) {
        Shape source = at;
        // Each batch entry reverses only its first `length` positions along the sequence axis,
        // clamped to [0, d]; with length 3, positions 0,1,2 read 2,1,0 and later positions read
        // themselves.
        const std::int64_t length = std::clamp<std::int64_t>(lengths[static_cast<std::size_t>(at[batchAxis])], 0, x.shape()[seqAxis]);
        if (at[seqAxis] < length) source[seqAxis] = length - 1 - at[seqAxis];
        return linearIndex(source, strides);
    }));
}

void slidingWindows(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const std::size_t axis = normalizeAxis(call, call.integer("axis"), x.rank());
    const std::int64_t size = call.integer("size");
    const std::int64_t stride = call.integer("stride", 1);
    const std::int64_t d = x.shape()[axis];
    if (size <= 0 || stride <= 0 || size > d) call.fail("has a window that does not fit the axis");
    Shape shape = x.shape();
    // Window count: with d = 10, size 4 and stride 3 there are (10 - 4) / 3 + 1 = 3 windows
    // starting at 0, 3 and 6.
    shape[axis] = (d - size) / stride + 1;
    // Each window's own axis goes right after the window-count axis.
    shape.insert(shape.begin() + static_cast<std::ptrdiff_t>(axis) + 1, size);
    const Shape strides = stridesOf(x.shape());
    call.setOutput(0, remap(x, shape, [&](const Shape& at) {
        Shape source;
        for (std::size_t a = 0; a < at.size(); ++a) {
            if (a == axis + 1) continue;
            // The two output axes fold back into one input axis at window * stride + offset; the
            // offset axis adds no entry of its own.
            source.push_back(a == axis ? at[axis] * stride + at[axis + 1] : at[a]);
        }
        return linearIndex(source, strides);
    }));
}

void shape(OpCall& call) {
    const Tensor& x = call.tensor("x");
    // One-dimensional output with one entry per input axis holding that axis's size.
    Tensor out = makeOutput(call, 0, {static_cast<std::int64_t>(x.rank())});
    for (std::size_t axis = 0; axis < x.rank(); ++axis) out.setInteger(static_cast<std::int64_t>(axis), x.shape()[axis]);
    call.setOutput(0, std::move(out));
}

}  // namespace

void addShapeOps(OpTable& table) {
    table["reshape"] = {reshape};
    table["reshape_like"] = {reshapeLike};
    table["expand_dims"] = {expandDims};
    table["squeeze"] = {squeeze};
    table["transpose"] = {transpose};
    table["flatten2d"] = {flatten2d};
    table["slice_by_index"] = {sliceByIndex};
    table["slice_by_size"] = {sliceBySize};
    table["slice_update"] = {sliceUpdate};
    table["concat"] = {concat};
    table["split"] = {split};
    table["stack"] = {stack};
    table["tile"] = {tile};
    table["pad"] = {pad};
    table["reverse"] = {reverse};
    table["reverse_sequence"] = {reverseSequence};
    table["sliding_windows"] = {slidingWindows};
    // identity passes the input tensor through as output 0.
    table["identity"] = {[](OpCall& c) { c.setOutput(0, c.tensor("x")); }};
    table["shape"] = {shape};
}

}  // namespace platform::ml::mil
