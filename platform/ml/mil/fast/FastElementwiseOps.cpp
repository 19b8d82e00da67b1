// fp32 elementwise kernels for the common layouts (equal shapes, a scalar, a
// broadcast row), built for the baseline and AVX2 and chosen once by CPU check.
#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/fast/FastKernels.hpp"

#include <algorithm>
#include <cmath>

namespace platform::ml::mil {

namespace {

constexpr std::int64_t kChunk = 16384;

enum class Binary { add, sub, mul, div };

template <Binary op> float apply(float a, float b) {
    if constexpr (op == Binary::add) return a + b;
    if constexpr (op == Binary::sub) return a - b;
    if constexpr (op == Binary::mul) return a * b;
    return a / b;
}

// out[i] = a[i] op b[i % period] (period 1 is a scalar, the count a plain zip).
template <Binary op>
__attribute__((target_clones("avx2", "default"))) void zip(const float* a, const float* b, std::int64_t period, float* out,
                                                             std::int64_t begin, std::int64_t end, bool swapped) {
    for (std::int64_t i = begin; i < end; ++i) {
        const float bv = b[i % period];
        out[i] = swapped ? apply<op>(bv, a[i]) : apply<op>(a[i], bv);
    }
}

template <Binary op>
void binary(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& y = call.tensor("y");
    if (x.dtype() != DType::fp32 || y.dtype() != DType::fp32 || call.outputDType() != DType::fp32) return referenceKernel(call);
    const bool swapped = y.count() > x.count() || (y.count() == x.count() && y.rank() > x.rank());
    const Tensor& big = swapped ? y : x;
    const Tensor& small = swapped ? x : y;
    // The small side must repeat along the big one's trailing dims.
    const Shape& bs = big.shape();
    const Shape& ss = small.shape();
    if (ss.size() > bs.size() || small.count() == 0) return referenceKernel(call);
    std::size_t lead = ss.size();
    while (lead > 0 && ss[lead - 1] == bs[bs.size() - ss.size() + lead - 1]) --lead;
    for (std::size_t d = 0; d < lead; ++d) {
        if (ss[d] != 1) return referenceKernel(call);
    }
    const Shape shape = broadcastShapes(call, x.shape(), y.shape());
    if (shape != bs) return referenceKernel(call);
    Tensor out = Tensor::make(DType::fp32, shape);
    const float* a = big.as<float>();
    const float* b = small.as<float>();
    float* o = out.mutableAs<float>();
    const std::int64_t count = out.count();
    const std::int64_t period = small.count();
    parallelFor(static_cast<std::size_t>((count + kChunk - 1) / kChunk), [&](std::size_t chunk) {
        const std::int64_t begin = static_cast<std::int64_t>(chunk) * kChunk;
        zip<op>(a, b, period, o, begin, std::min(count, begin + kChunk), swapped);
    });
    call.setOutput(0, std::move(out));
}

template <class Fn>
__attribute__((target_clones("avx2", "default"))) void map(const float* a, float* out, std::int64_t begin, std::int64_t end, Fn fn) {
    for (std::int64_t i = begin; i < end; ++i) out[i] = fn(a[i]);
}

template <class Fn>
void unary(OpCall& call, Fn fn) {
    const Tensor& x = call.tensor("x");
    if (x.dtype() != DType::fp32 || call.outputDType() != DType::fp32) return referenceKernel(call);
    Tensor out = Tensor::make(DType::fp32, x.shape());
    const float* a = x.as<float>();
    float* o = out.mutableAs<float>();
    const std::int64_t count = x.count();
    parallelFor(static_cast<std::size_t>((count + kChunk - 1) / kChunk), [&](std::size_t chunk) {
        const std::int64_t begin = static_cast<std::int64_t>(chunk) * kChunk;
        map(a, o, begin, std::min(count, begin + kChunk), fn);
    });
    call.setOutput(0, std::move(out));
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

void addFastElementwiseKernels(OpTable& table) {
    table["add"].fast = binary<Binary::add>;
    table["sub"].fast = binary<Binary::sub>;
    table["mul"].fast = binary<Binary::mul>;
    table["real_div"].fast = binary<Binary::div>;
    table["relu"].fast = [](OpCall& c) { unary(c, [](float x) { return x > 0 ? x : 0.0f; }); };
    table["sigmoid"].fast = [](OpCall& c) { unary(c, sigmoid); };
    table["silu"].fast = [](OpCall& c) { unary(c, [](float x) { return x * sigmoid(x); }); };
    table["tanh"].fast = [](OpCall& c) { unary(c, [](float x) { return std::tanh(x); }); };
    table["exp"].fast = [](OpCall& c) { unary(c, [](float x) { return std::exp(x); }); };
    table["gelu"].fast = [](OpCall& c) {
        if (c.text("mode", "EXACT") != "EXACT") return referenceKernel(c);
        unary(c, [](float x) { return 0.5f * x * (1.0f + std::erf(x / std::sqrt(2.0f))); });
    };
}

}  // namespace platform::ml::mil
