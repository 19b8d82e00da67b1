// reduce_sum and reduce_mean of fp32 over one run of neighbouring axes, in
// double like the reference, split over the kept elements.
#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/fast/FastKernels.hpp"

#include <algorithm>

namespace platform::ml::mil {

namespace {

// Inner positions per task, which is also the length of each task's stack buffer of double sums.
constexpr std::int64_t kInnerPerTask = 256;

template <bool mean>
void reduce(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor* axes = call.find("axes");
    // Anything but fp32 in and out, a missing axes list or an empty input goes to the reference
    // kernel.
    if (x.dtype() != DType::fp32 || call.outputDType() != DType::fp32 || axes == nullptr || x.count() == 0) return referenceKernel(call);
    const auto rank = static_cast<std::int64_t>(x.rank());
    std::vector<bool> reduced(x.rank(), false);
    // Negative axes count from the end. A duplicate axis only marks the same flag again.
    for (std::int64_t axis : integers(*axes)) {
        if (axis < -rank || axis >= rank) return referenceKernel(call);
        reduced[static_cast<std::size_t>(axis < 0 ? axis + rank : axis)] = true;
    }
    // The reduced axes must form one run [first, last). For example, rank 4 with axes {1, 2} is
    // taken, but {1, 3} goes to the reference.
    const auto first = static_cast<std::size_t>(std::find(reduced.begin(), reduced.end(), true) - reduced.begin());
    std::size_t last = first;
    while (last < x.rank() && reduced[last]) ++last;
    if (first == x.rank() || std::find(reduced.begin() + static_cast<std::ptrdiff_t>(last), reduced.end(), true) != reduced.end()) {
        return referenceKernel(call);
    }
    Shape shape;
    const bool keepDims = call.flag("keep_dims", false);
    for (std::size_t axis = 0; axis < x.rank(); ++axis) {
        if (!reduced[axis]) shape.push_back(x.shape()[axis]);
        else if (keepDims) shape.push_back(1);
    }
    // The input is viewed as [outer, size, inner]. For example, [2, 3, 4, 5] with axes {1, 2}
    // gives outer 2, size 12 and inner 5.
    const std::int64_t outer = product(x.shape(), 0, first);
    const std::int64_t size = product(x.shape(), first, last);
    const std::int64_t inner = product(x.shape(), last, x.rank());
    Tensor out = Tensor::uninitialized(DType::fp32, shape);
    const float* in = x.as<float>();
    float* y = out.mutableAs<float>();
    // Each task is one outer index and a chunk of up to 256 inner positions; task / chunks and
    // task % chunks recover the two.
    const std::int64_t chunks = (inner + kInnerPerTask - 1) / kInnerPerTask;
    parallelFor(static_cast<std::size_t>(outer * chunks), static_cast<std::size_t>(x.count()), [&](std::size_t task) {
        const std::int64_t o = static_cast<std::int64_t>(task) / chunks;
        const std::int64_t begin = static_cast<std::int64_t>(task) % chunks * kInnerPerTask;
        const std::int64_t end = std::min(inner, begin + kInnerPerTask);
        double sums[kInnerPerTask] = {};
        // Rows are added in order of r for each output, so the summation order does not depend on
        // how tasks are split over threads.
        for (std::int64_t r = 0; r < size; ++r) {
            const float* row = in + (o * size + r) * inner;
            for (std::int64_t i = begin; i < end; ++i) sums[i - begin] += row[i];
        }
        for (std::int64_t i = begin; i < end; ++i) {
            const double sum = sums[i - begin];
            y[o * inner + i] = static_cast<float>(mean ? sum / static_cast<double>(size) : sum);
        }
    });
    call.setOutput(0, std::move(out));
}

}  // namespace

void addFastReductionKernels(OpTable& table) {
    table["reduce_sum"].fast = reduce<false>;
    table["reduce_mean"].fast = reduce<true>;
}

}  // namespace platform::ml::mil
