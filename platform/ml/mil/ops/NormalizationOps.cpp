// Normalisations: population variance, epsilon inside the square root,
// two-pass mean and variance in double.
#include "platform/ml/mil/ops/KernelSupport.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

#include <algorithm>
#include <cmath>

namespace platform::ml::mil {

namespace {

// Normalises x over the axes marked in `reduced`; gamma and beta (shaped like
// x at those axes, or one value) scale and shift.
Tensor normalize(const OpCall& call, const Tensor& x, const std::vector<bool>& reduced, const Tensor* gamma,
                 const Tensor* beta, double epsilon) {
    // kept is x with each reduced axis collapsed to 1, giving one group per kept element.
    // parameterShape is the opposite, sized only at the reduced axes.
    Shape kept = x.shape();
    Shape parameterShape(x.rank(), 1);
    for (std::size_t axis = 0; axis < x.rank(); ++axis) {
        if (reduced[axis]) {
            kept[axis] = 1;
            parameterShape[axis] = x.shape()[axis];
        }
    }
    // group maps each element of x to its group: x [2,3,4] reduced on axis 2 has kept [2,3,1], so
    // element (i,j,l) falls in group 3i+j.
    const auto group = broadcastIndices(kept, x.shape());
    const std::int64_t groups = elementCount(kept);
    // All groups hold the same number of elements. An empty kept shape gives zero groups, and the
    // guard avoids dividing by zero.
    const std::int64_t perGroup = groups == 0 ? 0 : x.count() / groups;
    const FloatValues in(x);
    std::vector<double> mean(static_cast<std::size_t>(groups), 0.0);
    std::vector<double> variance(static_cast<std::size_t>(groups), 0.0);
    for (std::int64_t i = 0; i < x.count(); ++i) mean[group[i]] += in[i];
    // Dividing by at least 1 leaves the mean of an empty group at 0.
    for (double& m : mean) m /= static_cast<double>(std::max<std::int64_t>(perGroup, 1));
    // The variance needs the finished means, so it takes a separate pass over x.
    for (std::int64_t i = 0; i < x.count(); ++i) {
        const double d = in[i] - mean[group[i]];
        variance[group[i]] += d * d;
    }
    for (double& v : variance) v /= static_cast<double>(std::max<std::int64_t>(perGroup, 1));
    const std::int64_t parameters = elementCount(parameterShape);
    // Returns the parameter's values and, for each element of x, its index into them. A single
    // value is read at index 0 everywhere; otherwise the index broadcasts parameterShape, so for x
    // [2,3,4] reduced on axis 2, element (i,j,l) reads l.
    auto parameter = [&](const Tensor* p, const char* name) -> std::optional<std::pair<FloatValues, std::vector<std::int64_t>>> {
        if (p == nullptr) return std::nullopt;
        if (p->count() != parameters && p->count() != 1) call.fail("needs '" + std::string(name) + "' of " + shapeString(parameterShape));
        return std::make_pair(FloatValues(*p), p->count() == 1 ? std::vector<std::int64_t>(static_cast<std::size_t>(x.count()), 0)
                                                                 : broadcastIndices(parameterShape, x.shape()));
    };
    const auto g = parameter(gamma, "gamma");
    const auto b = parameter(beta, "beta");
    std::vector<float> result(static_cast<std::size_t>(x.count()));
    for (std::int64_t i = 0; i < x.count(); ++i) {
        // Epsilon keeps the divisor above zero when a group's values are all equal.
        double v = (in[i] - mean[group[i]]) / std::sqrt(variance[group[i]] + epsilon);
        if (g) v *= g->first[g->second[i]];
        if (b) v += b->first[b->second[i]];
        result[static_cast<std::size_t>(i)] = static_cast<float>(v);
    }
    return fromFloats(call.outputDType(), x.shape(), result);
}

void layerNorm(OpCall& call) {
    const Tensor& x = call.tensor("x");
    // Without axes, all axes are reduced. Listed axes may be negative, and repeating one just
    // marks it again.
    std::vector<bool> reduced(x.rank(), call.find("axes") == nullptr);
    if (const Tensor* axes = call.find("axes"); axes != nullptr) {
        for (std::int64_t axis : integers(*axes)) reduced[normalizeAxis(call, axis, x.rank())] = true;
    }
    call.setOutput(0, normalize(call, x, reduced, call.find("gamma"), call.find("beta"), call.number("epsilon", 1e-5)));
}

void instanceNorm(OpCall& call) {
    const Tensor& x = call.tensor("x");
    if (x.rank() < 3) call.fail("needs an input of rank 3 or more");
    // Reduces all axes after the channel axis, so there is one group per batch item and channel.
    std::vector<bool> reduced(x.rank(), true);
    reduced[0] = reduced[1] = false;
    // gamma and beta are per channel: spread them over dim 1.
    Tensor out = normalize(call, x, reduced, nullptr, nullptr, call.number("epsilon", 1e-5));
    const Tensor* gamma = call.find("gamma");
    const Tensor* beta = call.find("beta");
    if (gamma == nullptr && beta == nullptr) {
        call.setOutput(0, std::move(out));
        return;
    }
    // The channel of flat element i is (i / inner) % channels: x [2,3,4,4] has inner 16, so
    // element 40 is in channel 2.
    const AxisSplit split = splitAt(x.shape(), 1);
    for (const Tensor* p : {gamma, beta}) {
        if (p != nullptr && p->count() != split.size) call.fail("needs one gamma and beta per channel");
    }
    // Scaling runs on the finished output, one element at a time, through number and setNumber.
    for (std::int64_t i = 0; i < out.count(); ++i) {
        const std::int64_t channel = (i / split.inner) % split.size;
        double v = out.number(i);
        if (gamma != nullptr) v *= gamma->number(channel);
        if (beta != nullptr) v += beta->number(channel);
        out.setNumber(i, v);
    }
    call.setOutput(0, std::move(out));
}

void batchNorm(OpCall& call) {
    const Tensor& x = call.tensor("x");
    if (x.rank() < 2) call.fail("needs an input of rank 2 or more");
    // Unlike the other norms here, mean and variance come from inputs rather than from x, with one
    // value per channel on axis 1.
    const AxisSplit split = splitAt(x.shape(), 1);
    const Tensor& mean = call.tensor("mean");
    const Tensor& variance = call.tensor("variance");
    const Tensor* gamma = call.find("gamma");
    const Tensor* beta = call.find("beta");
    // A missing gamma or beta is null and is skipped; mean and variance must be present.
    for (const Tensor* p : {&mean, &variance, gamma, beta}) {
        if (p != nullptr && p->count() != split.size) call.fail("needs one value per channel");
    }
    const double epsilon = call.number("epsilon", 1e-5);
    const FloatValues in(x);
    std::vector<float> result(static_cast<std::size_t>(x.count()));
    for (std::int64_t i = 0; i < x.count(); ++i) {
        const std::int64_t c = (i / split.inner) % split.size;
        double v = (in[i] - mean.number(c)) / std::sqrt(variance.number(c) + epsilon);
        if (gamma != nullptr) v *= gamma->number(c);
        if (beta != nullptr) v += beta->number(c);
        result[static_cast<std::size_t>(i)] = static_cast<float>(v);
    }
    call.setOutput(0, fromFloats(call.outputDType(), x.shape(), result));
}

// x / sqrt(sum of squares over the last three dims + epsilon).
void l2Norm(OpCall& call) {
    const Tensor& x = call.tensor("x");
    if (x.rank() == 0) call.fail("needs an input of rank 1 or more");
    const double epsilon = call.number("epsilon", 1e-6);
    // Below rank 4, each norm covers all of x. Otherwise each slice over the last three axes gets
    // its own scale.
    const std::size_t first = x.rank() > 3 ? x.rank() - 3 : 0;
    const std::int64_t inner = product(x.shape(), first, x.rank());
    const FloatValues in(x);
    std::vector<float> result(static_cast<std::size_t>(x.count()));
    // Steps one slice at a time. An empty x has count 0, so the loop does not run even when inner
    // is 0.
    for (std::int64_t base = 0; base < x.count(); base += inner) {
        double sum = 0;
        for (std::int64_t i = 0; i < inner; ++i) sum += static_cast<double>(in[base + i]) * in[base + i];
        const double scale = 1.0 / std::sqrt(sum + epsilon);
        for (std::int64_t i = 0; i < inner; ++i) result[static_cast<std::size_t>(base + i)] = static_cast<float>(in[base + i] * scale);
    }
    call.setOutput(0, fromFloats(call.outputDType(), x.shape(), result));
}

// Across channels: x / (k + alpha/size * sum of squares in the window)^beta.
void localResponseNorm(OpCall& call) {
    const Tensor& x = call.tensor("x");
    if (x.rank() < 3) call.fail("needs an input of rank 3 or more");
    const std::int64_t size = call.integer("size");
    if (size < 1) call.fail("needs a size of 1 or more");
    const double alpha = call.number("alpha", 1e-4);
    const double beta = call.number("beta", 0.75);
    const double k = call.number("k", 1.0);
    const AxisSplit split = splitAt(x.shape(), 1);
    const FloatValues in(x);
    std::vector<float> result(static_cast<std::size_t>(x.count()));
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t c = 0; c < split.size; ++c) {
            // The window spans (size-1)/2 channels below and size/2 above, clipped at the edges:
            // size 5 covers c-2 to c+2, and size 4 covers c-1 to c+2.
            const std::int64_t low = std::max<std::int64_t>(0, c - (size - 1) / 2);
            const std::int64_t high = std::min<std::int64_t>(split.size - 1, c + size / 2);
            for (std::int64_t i = 0; i < split.inner; ++i) {
                double sum = 0;
                for (std::int64_t j = low; j <= high; ++j) {
                    const double v = in[(o * split.size + j) * split.inner + i];
                    sum += v * v;
                }
                const std::int64_t at = (o * split.size + c) * split.inner + i;
                // alpha is divided by size rather than by the clipped window length, so edge
                // channels use the same factor.
                result[static_cast<std::size_t>(at)] = static_cast<float>(in[at] / std::pow(k + alpha / static_cast<double>(size) * sum, beta));
            }
        }
    }
    call.setOutput(0, fromFloats(call.outputDType(), x.shape(), result));
}

}  // namespace

void addNormalizationOps(OpTable& table) {
    // Each entry maps an op name to its kernel.
    table["layer_norm"] = {layerNorm};
    table["batch_norm"] = {batchNorm};
    table["instance_norm"] = {instanceNorm};
    table["l2_norm"] = {l2Norm};
    table["local_response_norm"] = {localResponseNorm};
}

}  // namespace platform::ml::mil
