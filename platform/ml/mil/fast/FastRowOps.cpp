// softmax, layer_norm and batch_norm over contiguous rows, one pass per row,
// rows split over the backend's threads.
#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/fast/FastKernels.hpp"
#include "platform/ml/mil/fast/FastMath.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::ml::mil {

namespace {

constexpr std::int64_t kRowsPerTask = 16;

template <class Fn>
void forRows(std::int64_t rows, Fn fn) {
    parallelFor(static_cast<std::size_t>((rows + kRowsPerTask - 1) / kRowsPerTask), [&](std::size_t block) {
        const std::int64_t first = static_cast<std::int64_t>(block) * kRowsPerTask;
        for (std::int64_t row = first; row < std::min(rows, first + kRowsPerTask); ++row) fn(row);
    });
}

// A row of -inf everywhere gives NaN, as PyTorch does.
void softmax(OpCall& call) {
    const Tensor& x = call.tensor("x");
    if (x.rank() == 0 || normalizeAxis(call, call.integer("axis", -1), x.rank()) != x.rank() - 1) return referenceKernel(call);
    const std::int64_t width = x.shape().back();
    const std::int64_t rows = width == 0 ? 0 : x.count() / width;
    const FloatValues in(x);
    FloatOutput out(call, 0, x.shape(), false);
    float* y = out.data();
    forRows(rows, [&](std::int64_t row) {
        const float* a = in.data() + row * width;
        float* b = y + row * width;
        float top = -std::numeric_limits<float>::infinity();
        for (std::int64_t i = 0; i < width; ++i) top = std::max(top, a[i]);
        for (std::int64_t i = 0; i < width; ++i) b[i] = fastExp(a[i] - top);
        double sum = 0;
        for (std::int64_t i = 0; i < width; ++i) sum += b[i];
        const auto scale = static_cast<float>(1.0 / sum);
        for (std::int64_t i = 0; i < width; ++i) b[i] *= scale;
    });
    call.setOutput(0, out.finish());
}

// Over the trailing axes only (the usual case); others go to the reference.
void layerNorm(OpCall& call) {
    const Tensor& x = call.tensor("x");
    std::vector<bool> reduced(x.rank(), call.find("axes") == nullptr);
    if (const Tensor* axes = call.find("axes"); axes != nullptr) {
        for (std::int64_t axis : integers(*axes)) reduced[normalizeAxis(call, axis, x.rank())] = true;
    }
    std::size_t first = x.rank();
    while (first > 0 && reduced[first - 1]) --first;
    for (std::size_t axis = 0; axis < first; ++axis) {
        if (reduced[axis]) return referenceKernel(call);
    }
    const std::int64_t width = product(x.shape(), first, x.rank());
    const Tensor* gammaTensor = call.find("gamma");
    const Tensor* betaTensor = call.find("beta");
    for (const Tensor* p : {gammaTensor, betaTensor}) {
        if (p != nullptr && p->count() != width) return referenceKernel(call);
    }
    if (width == 0) return referenceKernel(call);
    const double epsilon = call.number("epsilon", 1e-5);
    const std::int64_t rows = x.count() / width;
    const FloatValues in(x);
    std::optional<FloatValues> gamma;
    std::optional<FloatValues> beta;
    if (gammaTensor != nullptr) gamma.emplace(*gammaTensor);
    if (betaTensor != nullptr) beta.emplace(*betaTensor);
    FloatOutput out(call, 0, x.shape(), false);
    float* y = out.data();
    forRows(rows, [&](std::int64_t row) {
        const float* a = in.data() + row * width;
        float* b = y + row * width;
        double mean = 0;
        for (std::int64_t i = 0; i < width; ++i) mean += a[i];
        mean /= static_cast<double>(width);
        double variance = 0;
        for (std::int64_t i = 0; i < width; ++i) variance += (a[i] - mean) * (a[i] - mean);
        const double inverse = 1.0 / std::sqrt(variance / static_cast<double>(width) + epsilon);
        for (std::int64_t i = 0; i < width; ++i) {
            double v = (a[i] - mean) * inverse;
            if (gamma) v *= (*gamma)[i];
            if (beta) v += (*beta)[i];
            b[i] = static_cast<float>(v);
        }
    });
    call.setOutput(0, out.finish());
}

// Each channel as one scale and shift: rows are the channel planes.
void batchNorm(OpCall& call) {
    const Tensor& x = call.tensor("x");
    if (x.rank() < 2) return referenceKernel(call);
    const AxisSplit split = splitAt(x.shape(), 1);
    const Tensor& mean = call.tensor("mean");
    const Tensor& variance = call.tensor("variance");
    const Tensor* gamma = call.find("gamma");
    const Tensor* beta = call.find("beta");
    for (const Tensor* p : {&mean, &variance, gamma, beta}) {
        if (p != nullptr && p->count() != split.size) return referenceKernel(call);
    }
    const double epsilon = call.number("epsilon", 1e-5);
    std::vector<float> scale(static_cast<std::size_t>(split.size));
    std::vector<float> shift(scale.size());
    for (std::int64_t c = 0; c < split.size; ++c) {
        const double s = (gamma != nullptr ? gamma->number(c) : 1.0) / std::sqrt(variance.number(c) + epsilon);
        scale[static_cast<std::size_t>(c)] = static_cast<float>(s);
        shift[static_cast<std::size_t>(c)] = static_cast<float>((beta != nullptr ? beta->number(c) : 0.0) - mean.number(c) * s);
    }
    const FloatValues in(x);
    FloatOutput out(call, 0, x.shape(), false);
    float* y = out.data();
    forRows(split.outer * split.size, [&](std::int64_t row) {
        const float s = scale[static_cast<std::size_t>(row % split.size)];
        const float t = shift[static_cast<std::size_t>(row % split.size)];
        const float* a = in.data() + row * split.inner;
        float* b = y + row * split.inner;
        for (std::int64_t i = 0; i < split.inner; ++i) b[i] = a[i] * s + t;
    });
    call.setOutput(0, out.finish());
}

}  // namespace

void addFastRowKernels(OpTable& table) {
    table["softmax"].fast = softmax;
    table["layer_norm"].fast = layerNorm;
    table["batch_norm"].fast = batchNorm;
}

}  // namespace platform::ml::mil
