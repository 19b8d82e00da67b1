// fp32 elementwise kernels over any NumPy broadcast, built for the baseline
// and AVX2 and chosen once by CPU check.
#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/fast/FastKernels.hpp"
#include "platform/ml/mil/fast/FastMath.hpp"
#include "platform/ml/mil/fast/StridedCopy.hpp"

#include <algorithm>
#include <cmath>

namespace platform::ml::mil {

namespace {

// Elements per parallel task in both the binary and the unary kernels.
constexpr std::int64_t kChunk = 16384;

enum class Binary { add, sub, mul, div };

template <Binary op> float apply(float a, float b) {
    if constexpr (op == Binary::add) return a + b;
    if constexpr (op == Binary::sub) return a - b;
    if constexpr (op == Binary::mul) return a * b;
    return a / b;
}

// out[i] = a[i * aStep] op b[i * bStep] with steps 0 or 1, one loop each so
// that every case vectorises.
template <Binary op>
KERNEL_CLONES void line(const float* a, std::int64_t aStep, const float* b, std::int64_t bStep, float* out, std::int64_t count) {
    // Each step is 0 (the value repeats) or 1 (it advances), giving four loops.
    if (aStep == 1 && bStep == 1) {
        for (std::int64_t i = 0; i < count; ++i) out[i] = apply<op>(a[i], b[i]);
    } else if (aStep == 1) {
        const float bv = *b;
        for (std::int64_t i = 0; i < count; ++i) out[i] = apply<op>(a[i], bv);
    } else if (bStep == 1) {
        const float av = *a;
        for (std::int64_t i = 0; i < count; ++i) out[i] = apply<op>(av, b[i]);
    } else {
        // When both inputs repeat, the result is computed once and filled.
        const float v = apply<op>(*a, *b);
        for (std::int64_t i = 0; i < count; ++i) out[i] = v;
    }
}

// The output's dims with x's strides as `from` and y's as `to` (0 where one
// repeats), unit dims dropped and neighbours merged where both run on together.
std::vector<StridedDim> broadcastDims(const Shape& shape, const Shape& as, const Shape& bs) {
    // Strides are aligned from the trailing dimension. Size-1 dimensions and dimensions missing
    // from the input keep stride 0; e.g. shape [2, 3, 4] with input [3, 1] gives [0, 1, 0].
    auto strides = [&](const Shape& in) {
        Shape result(shape.size(), 0);
        std::int64_t stride = 1;
        for (std::size_t k = 0; k < in.size(); ++k) {
            const std::size_t d = shape.size() - 1 - k;
            const std::int64_t size = in[in.size() - 1 - k];
            result[d] = size == 1 ? 0 : stride;
            stride *= size;
        }
        return result;
    };
    return collapseDims(shape, strides(as), strides(bs));
}

template <Binary op>
void binary(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& y = call.tensor("y");
    // Any non-fp32 input or output goes to the reference kernel.
    if (x.dtype() != DType::fp32 || y.dtype() != DType::fp32 || call.outputDType() != DType::fp32) return referenceKernel(call);
    const Shape shape = broadcastShapes(call, x.shape(), y.shape());
    std::vector<StridedDim> dims = broadcastDims(shape, x.shape(), y.shape());
    // The innermost merged dimension is the run that line() handles; the remaining dimensions
    // enumerate the lines.
    const StridedDim inner = dims.back();
    dims.pop_back();
    std::int64_t lines = 1;
    for (const StridedDim& d : dims) lines *= d.size;
    Tensor out = Tensor::uninitialized(DType::fp32, shape);
    // An empty output returns here, before the division by inner.size below.
    if (out.count() == 0) return call.setOutput(0, std::move(out));
    const float* a = x.as<float>();
    const float* b = y.as<float>();
    float* o = out.mutableAs<float>();
    // Short lines are grouped and long lines are cut into kChunk pieces. E.g. inner 100 and 1000
    // lines give 163 lines per task, 1 piece and 7 groups; inner 40000 gives 1 line per task and 3
    // pieces.
    const std::int64_t linesPerTask = std::max<std::int64_t>(1, kChunk / inner.size);
    const std::int64_t pieces = (inner.size + kChunk - 1) / kChunk;
    const std::int64_t groups = (lines + linesPerTask - 1) / linesPerTask;
    parallelFor(static_cast<std::size_t>(groups * pieces), static_cast<std::size_t>(lines * inner.size), [&](std::size_t task) {
        // A task number splits into a line group and a piece start within each line.
        const std::int64_t group = static_cast<std::int64_t>(task) / pieces;
        const std::int64_t begin = static_cast<std::int64_t>(task) % pieces * kChunk;
        const std::int64_t count = std::min(inner.size, begin + kChunk) - begin;
        for (std::int64_t l = group * linesPerTask; l < std::min(lines, (group + 1) * linesPerTask); ++l) {
            std::int64_t ai = 0;
            std::int64_t bi = 0;
            // Gives the starting offsets of line l in x and y from the outer dimensions.
            offsetsOf(l, dims, ai, bi);
            // The output is contiguous, so line l starts at l * inner.size; the inputs advance
            // begin * step, which is 0 when they repeat.
            line<op>(a + ai + begin * inner.from, inner.from, b + bi + begin * inner.to, inner.to, o + l * inner.size + begin, count);
        }
    });
    call.setOutput(0, std::move(out));
}

template <class Fn>
KERNEL_CLONES void map(const float* a, float* out, std::int64_t begin, std::int64_t end, Fn fn) {
    for (std::int64_t i = begin; i < end; ++i) out[i] = fn(a[i]);
}

template <class Fn>
void unary(OpCall& call, Fn fn) {
    const Tensor& x = call.tensor("x");
    if (x.dtype() != DType::fp32 || call.outputDType() != DType::fp32) return referenceKernel(call);
    Tensor out = Tensor::uninitialized(DType::fp32, x.shape());
    const float* a = x.as<float>();
    float* o = out.mutableAs<float>();
    const std::int64_t count = x.count();
    // Runs one task per kChunk elements, with the last task taking the remainder.
    parallelFor(static_cast<std::size_t>((count + kChunk - 1) / kChunk), static_cast<std::size_t>(count), [&](std::size_t chunk) {
        const std::int64_t begin = static_cast<std::int64_t>(chunk) * kChunk;
        map(a, o, begin, std::min(count, begin + kChunk), fn);
    });
    call.setOutput(0, std::move(out));
}

}  // namespace

void addFastElementwiseKernels(OpTable& table) {
    table["add"].fast = binary<Binary::add>;
    table["sub"].fast = binary<Binary::sub>;
    table["mul"].fast = binary<Binary::mul>;
    table["real_div"].fast = binary<Binary::div>;
    table["square"].fast = [](OpCall& c) { unary(c, [](float x) { return x * x; }); };
    table["relu"].fast = [](OpCall& c) { unary(c, [](float x) { return x > 0 ? x : 0.0f; }); };
    table["sigmoid"].fast = [](OpCall& c) { unary(c, [](float x) { return fastSigmoid(x); }); };
    table["silu"].fast = [](OpCall& c) { unary(c, [](float x) { return x * fastSigmoid(x); }); };
    table["tanh"].fast = [](OpCall& c) { unary(c, [](float x) { return std::tanh(x); }); };
    table["exp"].fast = [](OpCall& c) { unary(c, [](float x) { return fastExp(x); }); };
    table["gelu"].fast = [](OpCall& c) {
        // Only the exact mode runs here; other modes use the reference kernel.
        if (c.text("mode", "EXACT") != "EXACT") return referenceKernel(c);
        unary(c, [](float x) { return 0.5f * x * (1.0f + std::erf(x / std::sqrt(2.0f))); });
    };
}

}  // namespace platform::ml::mil
