/*
 * Turns the argument and shape checks for convolutions and transposed convolutions into checked
 * sizes. The size helpers fail the call when adding, subtracting or multiplying sizes would
 * overflow, and perDim reads one stride or dilation of at least 1 per spatial dim. convGeometry
 * fills a Window with input sizes, dilated kernel sizes and the pads from pads, then derives each
 * output size from paddedSpan. transposeGeometry instead computes the full spread output, then
 * crops it by the pad type or takes output_shape, and TransposeGeometry::target maps an input
 * position and kernel tap to an output offset. Both give the computed shape to requireOutput for
 * output 0 before returning it.
 */
#include "platform/ml/mil/ops/ConvolutionGeometry.hpp"

#include "platform/ml/mil/ops/KernelSupport.hpp"

#include <algorithm>

namespace platform::ml::mil {

std::int64_t sizeSum(const OpCall& call, std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    // The GCC and Clang builtin stores the wrapped result and returns true on overflow, which
    // turns into a failure of the call.
    if (__builtin_add_overflow(a, b, &result)) call.fail("has sizes past any tensor");
    return result;
}

std::int64_t sizeDifference(const OpCall& call, std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) call.fail("has sizes past any tensor");
    return result;
}

std::int64_t sizeProduct(const OpCall& call, std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) call.fail("has sizes past any tensor");
    return result;
}

std::vector<std::int64_t> perDim(const OpCall& call, std::string_view name, std::size_t dims, std::int64_t fallback) {
    // When the argument is absent each dim takes the fallback; the later checks keep every value
    // at least 1, so strides can be divided by safely.
    auto values = call.integers(name, std::vector<std::int64_t>(dims, fallback));
    if (values.size() != dims) call.fail("needs one '" + std::string(name) + "' value per spatial dim");
    for (std::int64_t value : values) {
        if (value < 1) call.fail("has a '" + std::string(name) + "' below 1");
    }
    return values;
}

void pads(const OpCall& call, Window& window) {
    const std::size_t dims = window.input.size();
    // An absent pad_type counts as "valid", which leaves every pad at 0.
    const std::string type = call.text("pad_type", "valid");
    window.padBegin.assign(dims, 0);
    window.padEnd.assign(dims, 0);
    if (type == "valid") return;
    if (type == "custom") {
        // Pads are laid out as begin and end per dim: [begin0, end0, begin1, end1, ...].
        const auto pad = call.integers("pad", std::vector<std::int64_t>(2 * dims, 0));
        if (pad.size() != 2 * dims) call.fail("needs two pads per spatial dim");
        for (std::size_t d = 0; d < dims; ++d) {
            if (pad[2 * d] < 0 || pad[2 * d + 1] < 0) call.fail("has a negative pad");
            window.padBegin[d] = pad[2 * d];
            window.padEnd[d] = pad[2 * d + 1];
        }
        return;
    }
    if (type != "same" && type != "same_lower") call.fail("unknown pad_type '" + type + "'");
    for (std::size_t d = 0; d < dims; ++d) {
        const std::int64_t i = window.input[d];
        const std::int64_t s = window.strides[d];
        // covered is the input rounded up to a multiple of the stride, e.g. input 7 and stride 2
        // give 8.
        const std::int64_t covered = sizeProduct(call, s, i / s + (i % s != 0 ? 1 : 0));
        // Total pad is covered - input + kernel - stride, at least 0; input 6, stride 2 and kernel
        // 3 give 1, which "same" puts at the end and "same_lower" at the start, for an output of
        // 3.
        const std::int64_t total = std::max<std::int64_t>(0, sizeSum(call, covered - i, sizeDifference(call, window.kernel[d], s)));
        const std::int64_t small = total / 2;
        window.padBegin[d] = type == "same" ? small : total - small;
        window.padEnd[d] = total - window.padBegin[d];
    }
}

std::int64_t paddedSpan(const OpCall& call, const Window& window, std::size_t d) {
    // Input plus both pads less the effective kernel; negative when the kernel does not fit.
    return sizeDifference(call, sizeSum(call, sizeSum(call, window.input[d], window.padBegin[d]), window.padEnd[d]), window.kernel[d]);
}

std::int64_t sizeOf(const std::vector<std::int64_t>& dims) { return product(Shape(dims.begin(), dims.end()), 0, dims.size()); }

ConvGeometry convGeometry(const OpCall& call, const Tensor& x, const Tensor& weight) {
    // Ranks 3 to 5 give batch, channel and 1 to 3 spatial dims.
    if (x.rank() < 3 || x.rank() > 5 || weight.rank() != x.rank()) call.fail("needs x and weight of rank 3 to 5");
    const std::size_t dims = x.rank() - 2;
    const std::int64_t batch = x.shape()[0];
    const std::int64_t inChannels = x.shape()[1];
    const std::int64_t outChannels = weight.shape()[0];
    const std::int64_t groups = call.integer("groups", 1);
    // Weight dim 1 holds the input channels of one group, e.g. 6 inputs and 2 groups need 3.
    if (groups < 1 || inChannels % groups != 0 || outChannels % groups != 0 || weight.shape()[1] != inChannels / groups) {
        call.fail("has groups = " + std::to_string(groups) + " that do not fit " + std::to_string(inChannels) + " input and " +
                  std::to_string(outChannels) + " output channels with the weight " + shapeString(weight.shape()));
    }
    Window window;
    window.strides = perDim(call, "strides", dims, 1);
    window.dilations = perDim(call, "dilations", dims, 1);
    std::vector<std::int64_t> kernel;
    for (std::size_t d = 0; d < dims; ++d) {
        window.input.push_back(x.shape()[2 + d]);
        kernel.push_back(weight.shape()[2 + d]);
        if (kernel[d] == 0) call.fail("has a kernel of size 0");
        // The dilated kernel spans (k - 1) * dilation + 1 inputs, e.g. k 3 with dilation 2 spans
        // 5; a size of 0 is rejected first because it would make this span 0 or less.
        window.kernel.push_back(sizeSum(call, sizeProduct(call, kernel[d] - 1, window.dilations[d]), 1));
    }
    pads(call, window);
    for (std::size_t d = 0; d < dims; ++d) {
        const std::int64_t span = paddedSpan(call, window, d);
        if (span < 0) call.fail("has a kernel larger than its padded input");
        // Counts the window starts, e.g. input 7, no pads, span 3 and stride 2 give span 4 and
        // output 3.
        window.output.push_back(span / window.strides[d] + 1);
    }
    Shape shape{batch, outChannels};
    shape.insert(shape.end(), window.output.begin(), window.output.end());
    call.requireOutput(0, call.outputDType(), shape);
    return {window, kernel, groups, shape};
}

TransposeGeometry transposeGeometry(const OpCall& call, const Tensor& x, const Tensor& weight) {
    if (x.rank() < 3 || x.rank() > 5 || weight.rank() != x.rank()) call.fail("needs x and weight of rank 3 to 5");
    const std::size_t dims = x.rank() - 2;
    const std::int64_t inChannels = x.shape()[1];
    TransposeGeometry g;
    g.groups = call.integer("groups", 1);
    // Weight dim 0 holds all input channels and dim 1 holds the output channels of one group.
    if (g.groups < 1 || inChannels % g.groups != 0 || weight.shape()[0] != inChannels) {
        call.fail("has groups = " + std::to_string(g.groups) + " that do not fit the weight " + shapeString(weight.shape()));
    }
    g.groupOut = weight.shape()[1];
    g.groupIn = inChannels / g.groups;
    g.strides = perDim(call, "strides", dims, 1);
    g.dilations = perDim(call, "dilations", dims, 1);
    const std::string padType = call.text("pad_type", "valid");
    g.input.resize(dims);
    g.kernel.resize(dims);
    g.cropBegin.assign(dims, 0);
    g.output.resize(dims);
    const auto pad = call.integers("pad", std::vector<std::int64_t>(2 * dims, 0));
    if (pad.size() != 2 * dims) call.fail("needs two pads per spatial dim");
    const Tensor* outputShape = call.find("output_shape");
    for (std::size_t d = 0; d < dims; ++d) {
        g.input[d] = x.shape()[2 + d];
        g.kernel[d] = weight.shape()[2 + d];
        if (g.input[d] == 0 || g.kernel[d] == 0) call.fail("has a spatial dim of size 0");
        // The uncropped output, (input - 1) * stride + (k - 1) * dilation + 1, e.g. input 3,
        // stride 2, k 3 and dilation 1 give 7.
        const std::int64_t full = sizeSum(call, sizeSum(call, sizeProduct(call, g.input[d] - 1, g.strides[d]), sizeProduct(call, g.kernel[d] - 1, g.dilations[d])), 1);
        if (padType == "valid") {
            g.output[d] = full;
        } else if (padType == "custom") {
            // A negative crop would widen the output past what the input reaches.
            if (pad[2 * d] < 0 || pad[2 * d + 1] < 0) call.fail("has a negative pad");
            g.cropBegin[d] = pad[2 * d];
            g.output[d] = sizeDifference(call, sizeDifference(call, full, pad[2 * d]), pad[2 * d + 1]);
        } else if (padType == "same" || padType == "same_lower") {
            // "same" makes the output input * stride; the rest of the full span is cropped, e.g. 7
            // - 6 = 1 cropped at the end for "same" and at the start for "same_lower".
            g.output[d] = sizeProduct(call, g.input[d], g.strides[d]);
            const std::int64_t total = std::max<std::int64_t>(0, full - g.output[d]);
            g.cropBegin[d] = padType == "same" ? total / 2 : total - total / 2;
        } else {
            call.fail("unknown pad_type '" + padType + "'");
        }
        if (outputShape != nullptr) {
            if (outputShape->count() != static_cast<std::int64_t>(dims) + 2) call.fail("needs an output_shape of the input's rank");
            // output_shape replaces the size from the pad type but leaves the crop in place;
            // spatial sizes are read from its entries after batch and channel.
            g.output[d] = outputShape->integer(static_cast<std::int64_t>(2 + d));
        }
        if (g.output[d] < 0) call.fail("crops more than the output holds");
    }
    // Output channels are the per-group count times the number of groups.
    g.outputShape = {x.shape()[0], g.groupOut * g.groups};
    g.outputShape.insert(g.outputShape.end(), g.output.begin(), g.output.end());
    call.requireOutput(0, call.outputDType(), g.outputShape);
    return g;
}

std::int64_t TransposeGeometry::target(std::int64_t p, std::int64_t k) const {
    std::int64_t at = 0;
    std::int64_t stride = 1;
    for (std::size_t d = input.size(); d-- > 0;) {
        // The coordinates of p and k are peeled off from the last dim, and each tap lands at p *
        // stride + k * dilation - crop; e.g. input 3, stride 2, k 3, crop 1 and output 6 send p 2,
        // k 0 to 3 and p 0, k 0 to -1.
        const std::int64_t pos = (p % input[d]) * strides[d] + (k % kernel[d]) * dilations[d] - cropBegin[d];
        if (pos < 0 || pos >= output[d]) return -1;
        // Offsets are built in row-major order over the output dims, with the stride growing by
        // each output size.
        at += pos * stride;
        stride *= output[d];
        p /= input[d];
        k /= kernel[d];
    }
    return at;
}

}  // namespace platform::ml::mil
