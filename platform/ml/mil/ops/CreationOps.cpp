// Tensors made from sizes and values, and masks.
#include "platform/ml/mil/ops/KernelSupport.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

#include <cmath>

namespace platform::ml::mil {

namespace {

// makeOutput builds the output in the declared type, and setNumber stores the value converted to
// that type; the value defaults to 0.
Tensor filled(const OpCall& call, const Shape& shape) {
    Tensor out = makeOutput(call, 0, shape);
    const double value = call.number("value", 0.0);
    for (std::int64_t i = 0; i < out.count(); ++i) out.setNumber(i, value);
    return out;
}

// The shape comes from an integer list attribute, not from a tensor.
void fill(OpCall& call) {
    const auto shape = call.integers("shape");
    call.setOutput(0, filled(call, Shape(shape.begin(), shape.end())));
}

// Only the shape of ref_tensor is used; its values are never read, and the output type comes from
// the call.
void fillLike(OpCall& call) { call.setOutput(0, filled(call, call.tensor("ref_tensor").shape())); }

void range1d(OpCall& call) {
    const double start = call.number("start");
    const double end = call.number("end");
    const double step = call.number("step");
    if (step == 0.0 || !std::isfinite(start) || !std::isfinite(end) || !std::isfinite(step)) call.fail("needs a finite, non-zero step");
    // The element count is ceil((end - start) / step), taken as 0 when negative. Start 0, end 5
    // and step 2 give ceil(2.5) = 3 values: 0, 2, 4. A step pointing away from end gives none.
    const double span = std::ceil((end - start) / step);
    // The limit is checked while the count is still a double, before the cast to int64.
    if (span > static_cast<double>(kMaxTensorBytes)) call.fail("would make too many elements");
    const auto count = static_cast<std::int64_t>(std::max(0.0, span));
    Tensor out = makeOutput(call, 0, {count});
    // Each value is computed as start + i * step rather than as a running sum, so rounding does
    // not build up.
    for (std::int64_t i = 0; i < count; ++i) out.setNumber(i, start + static_cast<double>(i) * step);
    call.setOutput(0, std::move(out));
}

void oneHot(OpCall& call) {
    const Tensor& indices = call.tensor("indices");
    const std::int64_t depth = call.integer("one_hot_vector_size");
    if (depth < 0) call.fail("has a negative size");
    // The axis is normalized against rank + 1 because the output gains the new depth dim at that
    // position.
    const std::size_t axis = normalizeAxis(call, call.integer("axis", -1), indices.rank() + 1);
    const double on = call.number("on_value", 1.0);
    const double off = call.number("off_value", 0.0);
    Shape shape = indices.shape();
    shape.insert(shape.begin() + static_cast<std::ptrdiff_t>(axis), depth);
    Tensor out = makeOutput(call, 0, shape);
    const AxisSplit split = splitAt(shape, axis);
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t k = 0; k < depth; ++k) {
            for (std::int64_t i = 0; i < split.inner; ++i) {
                // An index outside 0 to depth - 1, negative ones included, matches no k and gives
                // a row of off values.
                const std::int64_t index = indices.integer(o * split.inner + i);
                out.setNumber((o * depth + k) * split.inner + i, index == k ? on : off);
            }
        }
    }
    call.setOutput(0, std::move(out));
}

void bandPart(OpCall& call) {
    const Tensor& x = call.tensor("x");
    if (x.rank() < 2) call.fail("needs an input of rank 2 or more");
    const std::int64_t lower = call.integer("lower", -1);
    const std::int64_t upper = call.integer("upper", -1);
    const std::int64_t rows = x.shape()[x.rank() - 2];
    const std::int64_t cols = x.shape()[x.rank() - 1];
    Tensor out = makeOutput(call, 0, x.shape());
    for (std::int64_t i = 0; i < x.count(); ++i) {
        // n and m are the column and row within the last two dims; in a 3x4 matrix, flat index 6
        // is row 1, column 2.
        const std::int64_t n = i % cols;
        const std::int64_t m = (i / cols) % rows;
        // A cell is kept if it lies at most lower below and at most upper above the diagonal; a
        // negative bound means no limit.
        const bool keep = (lower < 0 || m - n <= lower) && (upper < 0 || n - m <= upper);
        if (keep) {
            copyElement(x, i, out, i);
        }
    }
    call.setOutput(0, std::move(out));
}

void nonZero(OpCall& call) {
    const Tensor& x = call.tensor("x");
    std::vector<std::int64_t> found;
    for (std::int64_t i = 0; i < x.count(); ++i) {
        // Any value that compares unequal to 0.0, NaN included, counts as non-zero.
        if (x.number(i) != 0.0) found.push_back(i);
    }
    const auto rank = static_cast<std::int64_t>(x.rank());
    Tensor out = makeOutput(call, 0, {static_cast<std::int64_t>(found.size()), rank});
    const Shape strides = stridesOf(x.shape());
    for (std::size_t row = 0; row < found.size(); ++row) {
        std::int64_t rest = found[row];
        for (std::int64_t axis = 0; axis < rank; ++axis) {
            // The flat index is split into coordinates with row-major strides. In shape {2, 3} the
            // strides are {3, 1}, so index 4 is (1, 1).
            out.setInteger(static_cast<std::int64_t>(row) * rank + axis, rest / strides[axis]);
            rest %= strides[axis];
        }
    }
    call.setOutput(0, std::move(out));
}

}  // namespace

void addCreationOps(OpTable& table) {
    table["fill"] = {fill};
    table["fill_like"] = {fillLike};
    table["range_1d"] = {range1d};
    table["one_hot"] = {oneHot};
    table["band_part"] = {bandPart};
    table["non_zero"] = {nonZero};
}

}  // namespace platform::ml::mil
