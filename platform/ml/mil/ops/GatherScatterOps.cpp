// Gather and scatter. Negative indices wrap once; indices still outside the
// axis clamp to it (memory safe), or fail the prediction with validate_indices.
#include "platform/ml/mil/ops/KernelSupport.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

#include <algorithm>

namespace platform::ml::mil {

namespace {

// Worked cases for an axis of 5: -2 wraps to 3, -7 wraps to -2 and clamps to 0, and 6 clamps to 4;
// with validate, the last two fail instead. An empty axis fails even without validate, since there
// is no position to clamp to.
std::int64_t resolveIndex(const OpCall& call, std::int64_t index, std::int64_t size, bool validate) {
    if (size == 0) call.fail("indexes an empty axis");
    std::int64_t resolved = index < 0 ? index + size : index;
    if (resolved < 0 || resolved >= size) {
        if (validate) call.fail("index " + std::to_string(index) + " is outside an axis of " + std::to_string(size));
        resolved = std::clamp<std::int64_t>(resolved, 0, size - 1);
    }
    return resolved;
}

void gather(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& indices = call.tensor("indices");
    const std::size_t axis = normalizeAxis(call, call.integer("axis", 0), x.rank());
    // A negative batch_dims is treated as 0.
    const auto batchDims = static_cast<std::size_t>(std::max<std::int64_t>(0, call.integer("batch_dims", 0)));
    const bool validate = call.flag("validate_indices", false);
    if (batchDims > axis || batchDims > indices.rank()) call.fail("has more batch dims than the axis allows");
    for (std::size_t d = 0; d < batchDims; ++d) {
        if (x.shape()[d] != indices.shape()[d]) call.fail("batch dims of x and indices differ");
    }
    // The output shape is x's dims before axis, then the indices' dims after the batch dims, then
    // x's dims after axis. For x [2, 5, 3], indices [4] and axis 1, this is [2, 4, 3].
    Shape shape(x.shape().begin(), x.shape().begin() + static_cast<std::ptrdiff_t>(axis));
    shape.insert(shape.end(), indices.shape().begin() + static_cast<std::ptrdiff_t>(batchDims), indices.shape().end());
    shape.insert(shape.end(), x.shape().begin() + static_cast<std::ptrdiff_t>(axis) + 1, x.shape().end());
    const AxisSplit split = splitAt(x.shape(), axis);
    // perBatchOuter counts outer rows per batch entry, so o / perBatchOuter selects the row of
    // indices to use. For x [2, 3, 5, 4], batch_dims 1, axis 2 and indices [2, 6], outer is 6 and
    // perBatchOuter is 3, so row o = 4 uses indices row 1.
    const std::int64_t perBatchOuter = product(x.shape(), batchDims, axis);
    const std::int64_t perBatchIndices = product(indices.shape(), batchDims, indices.rank());
    const auto idx = integers(indices);
    Tensor out = makeOutput(call, 0, shape);
    // copyElement copies raw elements, so the declared type must equal x's type.
    if (out.dtype() != x.dtype()) call.fail("declares another type than its input");
    std::int64_t at = 0;
    for (std::int64_t o = 0; o < split.outer; ++o) {
        const std::int64_t batch = perBatchOuter == 0 ? 0 : o / perBatchOuter;
        for (std::int64_t j = 0; j < perBatchIndices; ++j) {
            const std::int64_t k = resolveIndex(call, idx[static_cast<std::size_t>(batch * perBatchIndices + j)], split.size, validate);
            // at advances through the output in row-major order, matching the loop nest of outer
            // rows, index entries and inner elements.
            for (std::int64_t i = 0; i < split.inner; ++i) copyElement(x, (o * split.size + k) * split.inner + i, out, at++);
        }
    }
    call.setOutput(0, std::move(out));
}

void gatherAlongAxis(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& indices = call.tensor("indices");
    if (indices.rank() != x.rank()) call.fail("needs indices of the input's rank");
    const std::size_t axis = normalizeAxis(call, call.integer("axis", 0), x.rank());
    const bool validate = call.flag("validate_indices", false);
    for (std::size_t d = 0; d < x.rank(); ++d) {
        // Along the other dims the indices may be narrower than x but not wider, so every non-axis
        // coordinate is a valid position in x.
        if (d != axis && indices.shape()[d] > x.shape()[d]) call.fail("has indices wider than the input");
    }
    Tensor out = makeOutput(call, 0, indices.shape());
    const Shape strides = stridesOf(x.shape());
    Shape at(indices.rank(), 0);
    for (std::int64_t n = 0; n < indices.count(); ++n) {
        std::int64_t source = 0;
        for (std::size_t d = 0; d < at.size(); ++d) {
            // The output element at coordinate at reads x at the same coordinate, with the axis
            // coordinate replaced by its resolved index.
            const std::int64_t coordinate = d == axis ? resolveIndex(call, indices.integer(n), x.shape()[axis], validate) : at[d];
            source += coordinate * strides[d];
        }
        copyElement(x, source, out, n);
        for (std::size_t d = at.size(); d-- > 0;) {
            if (++at[d] < indices.shape()[d]) break;
            at[d] = 0;
        }
    }
    call.setOutput(0, std::move(out));
}

void gatherNd(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& indices = call.tensor("indices");
    const auto batchDims = static_cast<std::size_t>(std::max<std::int64_t>(0, call.integer("batch_dims", 0)));
    const bool validate = call.flag("validate_indices", false);
    if (indices.rank() < 1 || batchDims >= indices.rank()) call.fail("needs indices of rank above the batch dims");
    // The last indices dim, k, is the length of each coordinate tuple, which addresses x dims
    // batchDims through batchDims + k - 1.
    const auto k = static_cast<std::size_t>(indices.shape().back());
    if (batchDims + k > x.rank()) call.fail("indexes more dims than the input has");
    for (std::size_t d = 0; d < batchDims; ++d) {
        if (x.shape()[d] != indices.shape()[d]) call.fail("batch dims of x and indices differ");
    }
    // The output shape is the indices shape without its last dim, followed by the x dims not
    // addressed. For x [4, 5, 6], indices [3, 2] and no batch dims, each of the 3 lookups copies a
    // row of 6, giving [3, 6].
    Shape shape(indices.shape().begin(), indices.shape().end() - 1);
    shape.insert(shape.end(), x.shape().begin() + static_cast<std::ptrdiff_t>(batchDims + k), x.shape().end());
    const std::int64_t inner = product(x.shape(), batchDims + k, x.rank());
    const std::int64_t perBatch = product(x.shape(), batchDims, x.rank());
    const std::int64_t lookups = product(indices.shape(), 0, indices.rank() - 1);
    const std::int64_t lookupsPerBatch = product(indices.shape(), batchDims, indices.rank() - 1);
    // Strides cover x from the batch dims on, so strides[c] steps dim batchDims + c, and the
    // copied slice is contiguous with length inner.
    const Shape strides = stridesOf(Shape(x.shape().begin() + static_cast<std::ptrdiff_t>(batchDims), x.shape().end()));
    Tensor out = makeOutput(call, 0, shape);
    for (std::int64_t q = 0; q < lookups; ++q) {
        // Lookup q belongs to batch q / lookupsPerBatch, and that batch's slice of x begins at
        // batch * perBatch.
        const std::int64_t batch = lookupsPerBatch == 0 ? 0 : q / lookupsPerBatch;
        std::int64_t base = batch * perBatch;
        for (std::size_t c = 0; c < k; ++c) {
            const std::int64_t index = indices.integer(q * static_cast<std::int64_t>(k) + static_cast<std::int64_t>(c));
            base += resolveIndex(call, index, x.shape()[batchDims + c], validate) * strides[c];
        }
        for (std::int64_t i = 0; i < inner; ++i) copyElement(x, base + i, out, q * inner + i);
    }
    call.setOutput(0, std::move(out));
}

// Duplicate indices: "update" keeps the last in index order; the others accumulate.
void combine(const OpCall& call, const std::string& mode, const Tensor& updates, std::int64_t from, Tensor& out, std::int64_t to) {
    // Update copies the raw element, so of several writes to one position, the last in iteration
    // order is kept.
    if (mode == "update") {
        copyElement(updates, from, out, to);
        return;
    }
    // The other modes compute in double from the current output value and the update.
    const double current = out.number(to);
    const double value = updates.number(from);
    double result = 0;
    if (mode == "add") result = current + value;
    else if (mode == "sub") result = current - value;
    else if (mode == "mul") result = current * value;
    else if (mode == "div") result = isFloat(out.dtype()) || value != 0 ? current / value : 0;
    else if (mode == "max") result = std::max(current, value);
    else if (mode == "min") result = std::min(current, value);
    else call.fail("unknown mode '" + mode + "'");
    if (isFloat(out.dtype())) {
        out.setNumber(to, result);
    } else {
        // For integer outputs the double result is cast to int64, which truncates toward zero.
        out.setInteger(to, static_cast<std::int64_t>(result));
    }
}

// Scatter writes onto a copy of data, so positions that no index reaches keep their data values.
Tensor copyOf(const OpCall& call, const Tensor& data) {
    Tensor out = makeOutput(call, 0, data.shape());
    if (out.dtype() != data.dtype()) call.fail("declares another type than its data");
    for (std::int64_t i = 0; i < data.count(); ++i) copyElement(data, i, out, i);
    return out;
}

void scatter(OpCall& call) {
    const Tensor& data = call.tensor("data");
    const Tensor& indices = call.tensor("indices");
    const Tensor& updates = call.tensor("updates");
    const std::size_t axis = normalizeAxis(call, call.integer("axis", 0), data.rank());
    const std::string mode = call.text("mode", "add");
    const bool validate = call.flag("validate_indices", false);
    Shape expected(data.shape().begin(), data.shape().begin() + static_cast<std::ptrdiff_t>(axis));
    expected.insert(expected.end(), indices.shape().begin(), indices.shape().end());
    expected.insert(expected.end(), data.shape().begin() + static_cast<std::ptrdiff_t>(axis) + 1, data.shape().end());
    // updates must have data's dims before axis, then the full indices shape, then data's dims
    // after axis; for data [4, 5], indices [2, 3] and axis 1, that is [4, 2, 3].
    if (updates.shape() != expected) call.fail("needs updates of " + shapeString(expected));
    Tensor out = copyOf(call, data);
    const AxisSplit split = splitAt(data.shape(), axis);
    const auto idx = integers(indices);
    std::int64_t from = 0;
    for (std::int64_t o = 0; o < split.outer; ++o) {
        // Indices are read in flat order for every outer row, and from walks through updates in
        // the same row-major order as the expected shape.
        for (std::int64_t index : idx) {
            const std::int64_t k = resolveIndex(call, index, split.size, validate);
            for (std::int64_t i = 0; i < split.inner; ++i) combine(call, mode, updates, from++, out, (o * split.size + k) * split.inner + i);
        }
    }
    call.setOutput(0, std::move(out));
}

void scatterAlongAxis(OpCall& call) {
    const Tensor& data = call.tensor("data");
    const Tensor& indices = call.tensor("indices");
    const Tensor& updates = call.tensor("updates");
    const std::size_t axis = normalizeAxis(call, call.integer("axis", 0), data.rank());
    const std::string mode = call.text("mode", "add");
    const bool validate = call.flag("validate_indices", false);
    // indices and updates share one shape, and updates element n goes to the position from which
    // gather_along_axis would read for indices element n.
    if (indices.shape() != updates.shape() || indices.rank() != data.rank()) call.fail("needs indices and updates of one shape and the data's rank");
    for (std::size_t d = 0; d < data.rank(); ++d) {
        if (d != axis && indices.shape()[d] > data.shape()[d]) call.fail("has indices wider than the data");
    }
    Tensor out = copyOf(call, data);
    const Shape strides = stridesOf(data.shape());
    Shape at(indices.rank(), 0);
    for (std::int64_t n = 0; n < indices.count(); ++n) {
        std::int64_t target = 0;
        for (std::size_t d = 0; d < at.size(); ++d) {
            target += (d == axis ? resolveIndex(call, indices.integer(n), data.shape()[axis], validate) : at[d]) * strides[d];
        }
        combine(call, mode, updates, n, out, target);
        for (std::size_t d = at.size(); d-- > 0;) {
            if (++at[d] < indices.shape()[d]) break;
            at[d] = 0;
        }
    }
    call.setOutput(0, std::move(out));
}

void scatterNd(OpCall& call) {
    const Tensor& data = call.tensor("data");
    const Tensor& indices = call.tensor("indices");
    const Tensor& updates = call.tensor("updates");
    const std::string mode = call.text("mode", "add");
    const bool validate = call.flag("validate_indices", false);
    if (indices.rank() < 1) call.fail("needs indices of rank 1 or more");
    const auto k = static_cast<std::size_t>(indices.shape().back());
    // Each coordinate tuple addresses the first k data dims, and scatter_nd takes no batch dims.
    if (k > data.rank()) call.fail("indexes more dims than the data has");
    Shape expected(indices.shape().begin(), indices.shape().end() - 1);
    // updates must be the indices shape without its last dim, followed by data's dims from k on;
    // data [4, 5, 6] with indices [3, 2] needs updates of shape [3, 6].
    expected.insert(expected.end(), data.shape().begin() + static_cast<std::ptrdiff_t>(k), data.shape().end());
    if (updates.shape() != expected) call.fail("needs updates of " + shapeString(expected));
    Tensor out = copyOf(call, data);
    const std::int64_t inner = product(data.shape(), k, data.rank());
    const Shape strides = stridesOf(data.shape());
    const std::int64_t lookups = product(indices.shape(), 0, indices.rank() - 1);
    for (std::int64_t q = 0; q < lookups; ++q) {
        std::int64_t base = 0;
        for (std::size_t c = 0; c < k; ++c) {
            base += resolveIndex(call, indices.integer(q * static_cast<std::int64_t>(k) + static_cast<std::int64_t>(c)), data.shape()[c], validate) * strides[c];
        }
        // Each lookup combines a contiguous run of inner updates into data, starting at its
        // resolved base offset.
        for (std::int64_t i = 0; i < inner; ++i) combine(call, mode, updates, q * inner + i, out, base + i);
    }
    call.setOutput(0, std::move(out));
}

}  // namespace

// Registers the six gather and scatter kernels under their op names.
void addGatherScatterOps(OpTable& table) {
    table["gather"] = {gather};
    table["gather_along_axis"] = {gatherAlongAxis};
    table["gather_nd"] = {gatherNd};
    table["scatter"] = {scatter};
    table["scatter_along_axis"] = {scatterAlongAxis};
    table["scatter_nd"] = {scatterNd};
}

}  // namespace platform::ml::mil
