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

// Groups 16 rows into each parallel task. For example, 40 rows make three tasks of 16, 16 and 8
// rows.
template <class Fn>
void forRows(std::int64_t rows, std::int64_t width, Fn fn) {
    const auto work = static_cast<std::size_t>(rows * width * 4);
    parallelFor(static_cast<std::size_t>((rows + kRowsPerTask - 1) / kRowsPerTask), work, [&](std::size_t block) {
        const std::int64_t first = static_cast<std::int64_t>(block) * kRowsPerTask;
        for (std::int64_t row = first; row < std::min(rows, first + kRowsPerTask); ++row) fn(row);
    });
}

// Reductions keep one partial per lane so that the loops vectorise; the lane
// count is fixed, so the result does not depend on the machine or threads.
constexpr std::int64_t kLanes = 8;

}  // namespace

// Three passes: the maximum, the exponentials written into b, then one scale by the reciprocal of
// their double-precision sum.
KERNEL_CLONES void softmaxRow(const float* a, float* b, std::int64_t width) {
    float tops[kLanes];
    std::fill(tops, tops + kLanes, -std::numeric_limits<float>::infinity());
    std::int64_t i = 0;
    for (; i + kLanes <= width; i += kLanes) {
        for (std::int64_t j = 0; j < kLanes; ++j) tops[j] = a[i + j] > tops[j] ? a[i + j] : tops[j];
    }
    // The tail that does not fill a whole group of lanes folds into lane 0.
    for (; i < width; ++i) tops[0] = a[i] > tops[0] ? a[i] : tops[0];
    const float top = *std::max_element(tops, tops + kLanes);
    // Subtracting the maximum keeps every argument at most 0, so fastExp cannot overflow and each
    // value is at most 1.
    for (i = 0; i < width; ++i) b[i] = fastExp(a[i] - top);
    double sums[kLanes] = {};
    for (i = 0; i + kLanes <= width; i += kLanes) {
        for (std::int64_t j = 0; j < kLanes; ++j) sums[j] += b[i + j];
    }
    for (; i < width; ++i) sums[0] += b[i];
    double sum = 0;
    for (double part : sums) sum += part;
    const auto scale = static_cast<float>(1.0 / sum);
    for (i = 0; i < width; ++i) b[i] *= scale;
}

namespace {

void softmax(OpCall& call) {
    const Tensor& x = call.tensor("x");
    // Only a softmax over the last axis, whose rows are contiguous, is done here.
    if (x.rank() == 0 || normalizeAxis(call, call.integer("axis", -1), x.rank()) != x.rank() - 1) return referenceKernel(call);
    const std::int64_t width = x.shape().back();
    // A zero width gives zero rows and avoids a division by zero.
    const std::int64_t rows = width == 0 ? 0 : x.count() / width;
    const FloatValues in(x);
    FloatOutput out(call, 0, x.shape(), false);
    float* y = out.data();
    forRows(rows, width, [&](std::int64_t row) { softmaxRow(in.data() + row * width, y + row * width, width); });
    call.setOutput(0, out.finish());
}

// Mean and variance in double as the reference kernel has them, the
// normalised values in float.
KERNEL_CLONES void normalizeRow(const float* a, float* b, std::int64_t width, const float* gamma, const float* beta, double epsilon) {
    // The variance is a second pass over the deviations from the finished mean, not a sum of
    // squares taken in the same pass as the mean.
    double sums[kLanes] = {};
    std::int64_t i = 0;
    for (; i + kLanes <= width; i += kLanes) {
        for (std::int64_t j = 0; j < kLanes; ++j) sums[j] += a[i + j];
    }
    for (; i < width; ++i) sums[0] += a[i];
    double mean = 0;
    for (double part : sums) mean += part;
    mean /= static_cast<double>(width);
    std::fill(sums, sums + kLanes, 0.0);
    for (i = 0; i + kLanes <= width; i += kLanes) {
        for (std::int64_t j = 0; j < kLanes; ++j) sums[j] += (a[i + j] - mean) * (a[i + j] - mean);
    }
    for (; i < width; ++i) sums[0] += (a[i] - mean) * (a[i] - mean);
    double variance = 0;
    for (double part : sums) variance += part;
    // For example, the row [1, 3] has mean 2 and variance 1; with epsilon 1e-5 the scale is about
    // 0.999995 and the values come out near -1 and 1 before gamma and beta.
    const auto inverse = static_cast<float>(1.0 / std::sqrt(variance / static_cast<double>(width) + epsilon));
    const auto center = static_cast<float>(mean);
    for (i = 0; i < width; ++i) b[i] = (a[i] - center) * inverse * gamma[i] + beta[i];
}

// Over the trailing axes only (the usual case); others go to the reference.
void layerNorm(OpCall& call) {
    const Tensor& x = call.tensor("x");
    // Without an axes list every axis is reduced; with one, only the listed axes are.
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
    // A zero width would make the row count below divide by zero.
    if (width == 0) return referenceKernel(call);
    const double epsilon = call.number("epsilon", 1e-5);
    const std::int64_t rows = x.count() / width;
    const FloatValues in(x);
    // Replaces a missing gamma or beta; the vector is empty when the tensor is given.
    const std::vector<float> ones(gammaTensor == nullptr ? static_cast<std::size_t>(width) : 0, 1.0f);
    const std::vector<float> zeros(betaTensor == nullptr ? static_cast<std::size_t>(width) : 0, 0.0f);
    std::optional<FloatValues> gamma;
    std::optional<FloatValues> beta;
    if (gammaTensor != nullptr) gamma.emplace(*gammaTensor);
    if (betaTensor != nullptr) beta.emplace(*betaTensor);
    const float* g = gamma ? gamma->data() : ones.data();
    const float* b = beta ? beta->data() : zeros.data();
    FloatOutput out(call, 0, x.shape(), false);
    float* y = out.data();
    forRows(rows, width, [&](std::int64_t row) { normalizeRow(in.data() + row * width, y + row * width, width, g, b, epsilon); });
    call.setOutput(0, out.finish());
}

// Each channel as one scale and shift: rows are the channel planes.
void batchNorm(OpCall& call) {
    const Tensor& x = call.tensor("x");
    if (x.rank() < 2) return referenceKernel(call);
    // Axis 1 is the channel axis. Rows are outer * size channel planes of inner values, so row %
    // size is the channel.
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
        // Folds the normalisation into y = x * scale + shift. For example, gamma 2, variance 3 and
        // epsilon 1 give scale 1; mean 5 and beta 0 then give shift -5.
        const double s = (gamma != nullptr ? gamma->number(c) : 1.0) / std::sqrt(variance.number(c) + epsilon);
        scale[static_cast<std::size_t>(c)] = static_cast<float>(s);
        shift[static_cast<std::size_t>(c)] = static_cast<float>((beta != nullptr ? beta->number(c) : 0.0) - mean.number(c) * s);
    }
    const FloatValues in(x);
    FloatOutput out(call, 0, x.shape(), false);
    float* y = out.data();
    forRows(split.outer * split.size, split.inner, [&](std::int64_t row) {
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
