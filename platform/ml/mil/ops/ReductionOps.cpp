// Reductions, arg-reductions, sorting and scans. Sums accumulate in double;
// ties take the lower index.
#include "platform/ml/mil/ops/KernelSupport.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace platform::ml::mil {

namespace {

// mean, l2, logSum and logSumExp take a finishing step after accumulation; the rest are done once
// every input is added.
enum class Reduce { sum, mean, max, min, prod, sumSquare, l1, l2, logSum, logSumExp };

// Adds each input element into the accumulator of its output slot, then finishes each slot. Output
// indexing always uses `kept`, where reduced axes have size 1, whatever keep_dims says.
void reduce(OpCall& call, Reduce kind) {
    const Tensor& x = call.tensor("x");
    std::vector<bool> reduced(x.rank(), false);
    if (const Tensor* axes = call.find("axes"); axes != nullptr) {
        // Negative axes are normalized, and a repeated axis sets the same flag again. Without
        // axes, every axis is reduced.
        for (std::int64_t axis : integers(*axes)) reduced[normalizeAxis(call, axis, x.rank())] = true;
    } else {
        reduced.assign(x.rank(), true);
    }
    Shape kept = x.shape();
    Shape shape;
    const bool keepDims = call.flag("keep_dims", false);
    for (std::size_t axis = 0; axis < x.rank(); ++axis) {
        // For x of [2, 3, 4] over axis 1, kept is [2, 1, 4] and the output is [2, 4], or [2, 1, 4]
        // with keep_dims.
        if (reduced[axis]) kept[axis] = 1;
        if (!reduced[axis] || keepDims) shape.push_back(kept[axis]);
    }
    const std::int64_t outCount = elementCount(kept);
    // Outputs with elements over no input: an empty axis was reduced.
    if ((kind == Reduce::max || kind == Reduce::min) && x.count() == 0 && outCount > 0) {
        // x of [0, 3] reduced over axis 0 leaves 3 outputs with nothing to compare, where a sum
        // would just give 0.
        call.fail("has no " + std::string(kind == Reduce::max ? "maximum" : "minimum") + " of an empty axis");
    }
    // target[i] is the output slot that input element i adds into.
    const auto target = broadcastIndices(kept, x.shape());
    // Each kind starts from its identity, so an output with no inputs keeps it: 0 for a sum, 1 for
    // a product.
    const double start = kind == Reduce::max   ? -std::numeric_limits<double>::infinity()
                         : kind == Reduce::min ? std::numeric_limits<double>::infinity()
                         : kind == Reduce::prod ? 1.0
                                                : 0.0;
    std::vector<double> acc(static_cast<std::size_t>(outCount), start);
    // Per-output maximum, for logSumExp only. Subtracting it keeps each exp at most 1, so values
    // of 1000 and 1000 give log 2 + 1000 instead of an overflow.
    std::vector<double> top(static_cast<std::size_t>(outCount), -std::numeric_limits<double>::infinity());
    if (kind == Reduce::logSumExp) {
        for (std::int64_t i = 0; i < x.count(); ++i) top[target[i]] = std::max(top[target[i]], x.number(i));
    }
    for (std::int64_t i = 0; i < x.count(); ++i) {
        const double v = x.number(i);
        double& a = acc[target[i]];
        switch (kind) {
            case Reduce::sum:
            case Reduce::mean:
            case Reduce::logSum: a += v; break;
            // A NaN sticks once seen; std::max alone would keep or drop it depending on argument
            // order.
            case Reduce::max: a = std::isnan(v) || std::isnan(a) ? NAN : std::max(a, v); break;
            case Reduce::min: a = std::isnan(v) || std::isnan(a) ? NAN : std::min(a, v); break;
            case Reduce::prod: a *= v; break;
            case Reduce::sumSquare:
            case Reduce::l2: a += v * v; break;
            case Reduce::l1: a += std::fabs(v); break;
            case Reduce::logSumExp: a += std::exp(v - top[target[i]]); break;
        }
    }
    // Inputs per output: [2, 3, 4] over axis 1 gives 24 / 8 = 3. The zero check avoids dividing by
    // zero when there are no outputs.
    const double perOutput = outCount == 0 ? 0.0 : static_cast<double>(x.count()) / static_cast<double>(outCount);
    Tensor out = makeOutput(call, 0, shape);
    for (std::int64_t o = 0; o < outCount; ++o) {
        double v = acc[o];
        if (kind == Reduce::mean) v /= perOutput;
        if (kind == Reduce::l2) v = std::sqrt(v);
        if (kind == Reduce::logSum) v = std::log(v);
        // An infinite maximum is returned as is: all -inf inputs would make every term exp(NaN),
        // and a +inf input would turn its own term into NaN.
        if (kind == Reduce::logSumExp) v = std::isinf(top[o]) ? top[o] : std::log(v) + top[o];
        out.setNumber(o, v);
    }
    call.setOutput(0, std::move(out));
}

// Scans the axis with a strict comparison, so ties keep the lower index; a NaN compares false and
// is picked only when it comes first.
void argReduce(OpCall& call, bool largest) {
    const Tensor& x = call.tensor("x");
    if (x.rank() == 0) call.fail("needs an input of rank 1 or more");
    // The default axis -1 is the last one.
    const std::size_t axis = normalizeAxis(call, call.integer("axis", -1), x.rank());
    const AxisSplit split = splitAt(x.shape(), axis);
    // An empty axis has no first element to start from.
    if (split.size == 0) call.fail("cannot pick from an empty axis");
    Shape shape = x.shape();
    if (call.flag("keep_dims", false)) {
        shape[axis] = 1;
    } else {
        shape.erase(shape.begin() + static_cast<std::ptrdiff_t>(axis));
    }
    Tensor out = makeOutput(call, 0, shape);
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t i = 0; i < split.inner; ++i) {
            // Rows run outer × size × inner: element k of this row sits at base + k * inner.
            const std::int64_t base = o * split.size * split.inner + i;
            std::int64_t best = 0;
            double bestValue = x.number(base);
            for (std::int64_t k = 1; k < split.size; ++k) {
                const double v = x.number(base + k * split.inner);
                if (largest ? v > bestValue : v < bestValue) {
                    best = k;
                    bestValue = v;
                }
            }
            // o * inner + i is the same slot whether the axis is dropped or kept as 1.
            out.setInteger(o * split.inner + i, best);
        }
    }
    call.setOutput(0, std::move(out));
}

// Indices of one row in output order: stable, so equal values keep the lower index first.
std::vector<std::int64_t> order(const Tensor& x, std::int64_t base, const AxisSplit& split, bool ascending) {
    // Starts from 0..size-1 and stable-sorts by value, so in both orders equal values stay in
    // index order.
    std::vector<std::int64_t> indices(static_cast<std::size_t>(split.size));
    std::iota(indices.begin(), indices.end(), 0);
    std::stable_sort(indices.begin(), indices.end(), [&](std::int64_t a, std::int64_t b) {
        const double va = x.number(base + a * split.inner);
        const double vb = x.number(base + b * split.inner);
        return ascending ? va < vb : va > vb;
    });
    return indices;
}

// For each row, sorts the axis and copies the first k values and their indices; indices go to
// output 1 only when return_indices is set.
void topk(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const std::size_t axis = normalizeAxis(call, call.integer("axis", -1), x.rank());
    const AxisSplit split = splitAt(x.shape(), axis);
    std::int64_t k = call.integer("k", 1);
    // k = -1 takes the whole axis; k = 0 gives empty outputs.
    if (k == -1) k = split.size;
    if (k < 0 || k > split.size) call.fail("k = " + std::to_string(k) + " is outside the axis of " + std::to_string(split.size));
    const bool ascending = call.flag("ascending", false);
    const bool sorted = call.flag("sort", true);
    const bool withIndices = call.flag("return_indices", true);
    Shape shape = x.shape();
    shape[axis] = k;
    Tensor values = makeOutput(call, 0, shape);
    Tensor indices = withIndices ? makeOutput(call, 1, shape) : Tensor();
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t i = 0; i < split.inner; ++i) {
            const std::int64_t base = o * split.size * split.inner + i;
            std::vector<std::int64_t> picked = order(x, base, split, ascending);
            // Keeps the first k in value order; with sort off, they return to input order.
            picked.resize(static_cast<std::size_t>(k));
            if (!sorted) std::sort(picked.begin(), picked.end());
            for (std::int64_t j = 0; j < k; ++j) {
                // Output rows are k long instead of size.
                const std::int64_t at = (o * k + j) * split.inner + i;
                copyElement(x, base + picked[j] * split.inner, values, at);
                if (withIndices) indices.setInteger(at, picked[j]);
            }
        }
    }
    call.setOutput(0, std::move(values));
    if (withIndices) call.setOutput(1, std::move(indices));
}

// The default order is descending.
void argsort(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const std::size_t axis = normalizeAxis(call, call.integer("axis", -1), x.rank());
    const AxisSplit split = splitAt(x.shape(), axis);
    const bool ascending = call.flag("ascending", false);
    Tensor out = makeOutput(call, 0, x.shape());
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t i = 0; i < split.inner; ++i) {
            const std::int64_t base = o * split.size * split.inner + i;
            const auto picked = order(x, base, split, ascending);
            // The shape is unchanged, so each index lands at the position its rank takes along the
            // axis.
            for (std::int64_t j = 0; j < split.size; ++j) out.setInteger(base + j * split.inner, picked[j]);
        }
    }
    call.setOutput(0, std::move(out));
}

void cumsum(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const std::size_t axis = normalizeAxis(call, call.integer("axis", 0), x.rank());
    const bool exclusive = call.flag("exclusive", false);
    const bool reverse = call.flag("reverse", false);
    const AxisSplit split = splitAt(x.shape(), axis);
    Tensor out = makeOutput(call, 0, x.shape());
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t i = 0; i < split.inner; ++i) {
            const std::int64_t base = o * split.size * split.inner + i;
            // Exclusive mode writes the sum before adding the current value: [1, 2, 3] gives 1, 3,
            // 6 inclusive, 0, 1, 3 exclusive, and 6, 5, 3 reversed inclusive.
            double sum = 0;
            for (std::int64_t step = 0; step < split.size; ++step) {
                const std::int64_t k = reverse ? split.size - 1 - step : step;
                const double v = x.number(base + k * split.inner);
                if (!exclusive) sum += v;
                out.setNumber(base + k * split.inner, sum);
                if (exclusive) sum += v;
            }
        }
    }
    call.setOutput(0, std::move(out));
}

}  // namespace

// Each reduce_ name binds a lambda that fixes its kind; only the reference kernel is set here.
void addReductionOps(OpTable& table) {
    table["reduce_sum"] = {[](OpCall& c) { reduce(c, Reduce::sum); }};
    table["reduce_mean"] = {[](OpCall& c) { reduce(c, Reduce::mean); }};
    table["reduce_max"] = {[](OpCall& c) { reduce(c, Reduce::max); }};
    table["reduce_min"] = {[](OpCall& c) { reduce(c, Reduce::min); }};
    table["reduce_prod"] = {[](OpCall& c) { reduce(c, Reduce::prod); }};
    table["reduce_sum_square"] = {[](OpCall& c) { reduce(c, Reduce::sumSquare); }};
    table["reduce_l1_norm"] = {[](OpCall& c) { reduce(c, Reduce::l1); }};
    table["reduce_l2_norm"] = {[](OpCall& c) { reduce(c, Reduce::l2); }};
    table["reduce_log_sum"] = {[](OpCall& c) { reduce(c, Reduce::logSum); }};
    table["reduce_log_sum_exp"] = {[](OpCall& c) { reduce(c, Reduce::logSumExp); }};
    table["reduce_argmax"] = {[](OpCall& c) { argReduce(c, true); }};
    table["reduce_argmin"] = {[](OpCall& c) { argReduce(c, false); }};
    table["topk"] = {topk};
    table["argsort"] = {argsort};
    table["cumsum"] = {cumsum};
}

}  // namespace platform::ml::mil
