// Convolution and pooling over 1 to 3 spatial dims, as plain loops.
#include "platform/ml/mil/ops/ConvolutionGeometry.hpp"
#include "platform/ml/mil/ops/KernelSupport.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::ml::mil {

namespace {

// Visits every output position as (linear index, start coordinates in padded space).
template <class Fn>
void forEachOutput(const Window& window, Fn fn) {
    const std::size_t dims = window.output.size();
    std::vector<std::int64_t> at(dims, 0);
    const std::int64_t count = sizeOf(window.output);
    std::vector<std::int64_t> start(dims);
    for (std::int64_t index = 0; index < count; ++index) {
        for (std::size_t d = 0; d < dims; ++d) start[d] = at[d] * window.strides[d] - window.padBegin[d];
        fn(index, start);
        for (std::size_t d = dims; d-- > 0;) {
            if (++at[d] < window.output[d]) break;
            at[d] = 0;
        }
    }
}

void conv(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& weight = call.tensor("weight");
    const ConvGeometry geometry = convGeometry(call, x, weight);
    const Window& window = geometry.window;
    const std::vector<std::int64_t>& kernel = geometry.kernel;
    const std::size_t dims = kernel.size();
    const std::int64_t batch = x.shape()[0];
    const std::int64_t inChannels = x.shape()[1];
    const std::int64_t outChannels = weight.shape()[0];
    const std::int64_t groups = geometry.groups;
    const Tensor* biasTensor = call.find("bias");
    if (biasTensor != nullptr && biasTensor->count() != outChannels) call.fail("needs one bias per output channel");
    const FloatValues in(x);
    const FloatValues w(weight);
    std::optional<FloatValues> bias;
    if (biasTensor != nullptr) bias.emplace(*biasTensor);
    const std::int64_t inSpatial = sizeOf(window.input);
    const std::int64_t outSpatial = sizeOf(window.output);
    const std::int64_t kernelSize = sizeOf(kernel);
    const std::int64_t groupIn = inChannels / groups;
    const std::int64_t groupOut = outChannels / groups;
    const Shape inStrides = stridesOf(Shape(window.input.begin(), window.input.end()));
    const Shape kernelStrides = stridesOf(Shape(kernel.begin(), kernel.end()));
    std::vector<float> result(static_cast<std::size_t>(batch * outChannels * outSpatial));
    std::vector<std::int64_t> offset(dims);
    for (std::int64_t n = 0; n < batch; ++n) {
        for (std::int64_t oc = 0; oc < outChannels; ++oc) {
            const std::int64_t g = oc / groupOut;
            forEachOutput(window, [&](std::int64_t o, const std::vector<std::int64_t>& start) {
                double sum = bias ? (*bias)[oc] : 0.0;
                for (std::int64_t k = 0; k < kernelSize; ++k) {
                    std::int64_t source = 0;
                    bool inside = true;
                    for (std::size_t d = 0; d < dims && inside; ++d) {
                        const std::int64_t pos = start[d] + ((k / kernelStrides[d]) % kernel[d]) * window.dilations[d];
                        inside = pos >= 0 && pos < window.input[d];
                        source += pos * inStrides[d];
                    }
                    if (!inside) continue;
                    for (std::int64_t ic = 0; ic < groupIn; ++ic) {
                        const std::int64_t channel = g * groupIn + ic;
                        sum += static_cast<double>(in[(n * inChannels + channel) * inSpatial + source]) *
                               w[(oc * groupIn + ic) * kernelSize + k];
                    }
                }
                result[static_cast<std::size_t>((n * outChannels + oc) * outSpatial + o)] = static_cast<float>(sum);
            });
        }
    }
    call.setOutput(0, fromFloats(call.outputDType(), geometry.outputShape, result));
}

// Each input element adds its kernel-weighted copy at p * stride + k * dilation
// of the full output, which is then cropped by the pads (or to output_shape).
void convTranspose(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& weight = call.tensor("weight");
    if (x.rank() < 3 || x.rank() > 5 || weight.rank() != x.rank()) call.fail("needs x and weight of rank 3 to 5");
    const std::size_t dims = x.rank() - 2;
    const std::int64_t batch = x.shape()[0];
    const std::int64_t inChannels = x.shape()[1];
    const std::int64_t groups = call.integer("groups", 1);
    if (groups < 1 || inChannels % groups != 0 || weight.shape()[0] != inChannels) {
        call.fail("has groups = " + std::to_string(groups) + " that do not fit the weight " + shapeString(weight.shape()));
    }
    const std::int64_t groupOut = weight.shape()[1];
    const std::int64_t outChannels = groupOut * groups;
    const std::int64_t groupIn = inChannels / groups;
    const auto strides = perDim(call, "strides", dims, 1);
    const auto dilations = perDim(call, "dilations", dims, 1);
    const std::string padType = call.text("pad_type", "valid");
    std::vector<std::int64_t> input(dims), kernel(dims), full(dims), cropBegin(dims, 0), output(dims);
    const auto pad = call.integers("pad", std::vector<std::int64_t>(2 * dims, 0));
    if (pad.size() != 2 * dims) call.fail("needs two pads per spatial dim");
    const Tensor* outputShape = call.find("output_shape");
    for (std::size_t d = 0; d < dims; ++d) {
        input[d] = x.shape()[2 + d];
        kernel[d] = weight.shape()[2 + d];
        full[d] = (input[d] - 1) * strides[d] + (kernel[d] - 1) * dilations[d] + 1;
        if (padType == "valid") {
            output[d] = full[d];
        } else if (padType == "custom") {
            cropBegin[d] = pad[2 * d];
            output[d] = full[d] - pad[2 * d] - pad[2 * d + 1];
        } else if (padType == "same" || padType == "same_lower") {
            output[d] = input[d] * strides[d];
            const std::int64_t total = std::max<std::int64_t>(0, full[d] - output[d]);
            cropBegin[d] = padType == "same" ? total / 2 : total - total / 2;
        } else {
            call.fail("unknown pad_type '" + padType + "'");
        }
        if (outputShape != nullptr) {
            if (outputShape->count() != static_cast<std::int64_t>(dims) + 2) call.fail("needs an output_shape of the input's rank");
            output[d] = outputShape->integer(static_cast<std::int64_t>(2 + d));
        }
        if (output[d] < 0) call.fail("crops more than the output holds");
    }
    const Tensor* biasTensor = call.find("bias");
    if (biasTensor != nullptr && biasTensor->count() != outChannels) call.fail("needs one bias per output channel");
    const FloatValues in(x);
    const FloatValues w(weight);
    const std::int64_t inSpatial = sizeOf(input);
    const std::int64_t outSpatial = sizeOf(output);
    const std::int64_t kernelSize = sizeOf(kernel);
    const Shape inStrides = stridesOf(Shape(input.begin(), input.end()));
    const Shape kernelStrides = stridesOf(Shape(kernel.begin(), kernel.end()));
    const Shape outStrides = stridesOf(Shape(output.begin(), output.end()));
    std::vector<double> acc(static_cast<std::size_t>(batch * outChannels * outSpatial), 0.0);
    for (std::int64_t n = 0; n < batch; ++n) {
        for (std::int64_t ic = 0; ic < inChannels; ++ic) {
            const std::int64_t g = ic / groupIn;
            for (std::int64_t p = 0; p < inSpatial; ++p) {
                const double v = in[(n * inChannels + ic) * inSpatial + p];
                for (std::int64_t k = 0; k < kernelSize; ++k) {
                    std::int64_t target = 0;
                    bool inside = true;
                    for (std::size_t d = 0; d < dims && inside; ++d) {
                        const std::int64_t pos = ((p / inStrides[d]) % input[d]) * strides[d] + ((k / kernelStrides[d]) % kernel[d]) * dilations[d] - cropBegin[d];
                        inside = pos >= 0 && pos < output[d];
                        target += pos * outStrides[d];
                    }
                    if (!inside) continue;
                    for (std::int64_t ocg = 0; ocg < groupOut; ++ocg) {
                        const std::int64_t oc = g * groupOut + ocg;
                        acc[static_cast<std::size_t>((n * outChannels + oc) * outSpatial + target)] += v * w[(ic * groupOut + ocg) * kernelSize + k];
                    }
                }
            }
        }
    }
    std::vector<float> result(acc.size());
    for (std::size_t i = 0; i < acc.size(); ++i) {
        const std::int64_t oc = (static_cast<std::int64_t>(i) / std::max<std::int64_t>(outSpatial, 1)) % outChannels;
        result[i] = static_cast<float>(acc[i] + (biasTensor != nullptr ? biasTensor->number(oc) : 0.0));
    }
    Shape shape{batch, outChannels};
    shape.insert(shape.end(), output.begin(), output.end());
    call.setOutput(0, fromFloats(call.outputDType(), shape, result));
}

enum class Pool { max, average, l2 };

// Ceil mode drops a last window that would start beyond the input and its
// leading pad, as PyTorch does.
void pool(OpCall& call, Pool kind) {
    const Tensor& x = call.tensor("x");
    if (x.rank() < 3 || x.rank() > 5) call.fail("needs an input of rank 3 to 5");
    const std::size_t dims = x.rank() - 2;
    Window window;
    window.kernel = perDim(call, "kernel_sizes", dims, 1);
    window.strides = perDim(call, "strides", dims, 1);
    for (std::size_t d = 0; d < dims; ++d) window.input.push_back(x.shape()[2 + d]);
    pads(call, window);
    const bool ceilMode = call.flag("ceil_mode", false);
    for (std::size_t d = 0; d < dims; ++d) {
        const std::int64_t s = window.strides[d];
        const std::int64_t span = window.input[d] + window.padBegin[d] + window.padEnd[d] - window.kernel[d];
        if (span < 0) call.fail("has a kernel larger than its padded input");
        std::int64_t out = (ceilMode ? span + s - 1 : span) / s + 1;
        if (ceilMode && (out - 1) * s >= window.input[d] + window.padBegin[d]) --out;
        window.output.push_back(out);
    }
    const bool excludePadding = call.flag("exclude_padding_from_average", false);
    const FloatValues in(x);
    const std::int64_t planes = x.shape()[0] * x.shape()[1];
    const std::int64_t inSpatial = sizeOf(window.input);
    const std::int64_t outSpatial = sizeOf(window.output);
    const std::int64_t kernelSize = sizeOf(window.kernel);
    const Shape inStrides = stridesOf(Shape(window.input.begin(), window.input.end()));
    const Shape kernelStrides = stridesOf(Shape(window.kernel.begin(), window.kernel.end()));
    std::vector<float> result(static_cast<std::size_t>(planes * outSpatial));
    for (std::int64_t plane = 0; plane < planes; ++plane) {
        forEachOutput(window, [&](std::int64_t o, const std::vector<std::int64_t>& start) {
            double acc = kind == Pool::max ? -std::numeric_limits<double>::infinity() : 0.0;
            std::int64_t real = 0;
            std::int64_t padded = 1;
            for (std::size_t d = 0; d < dims; ++d) {
                const std::int64_t end = std::min(start[d] + window.kernel[d], window.input[d] + window.padEnd[d]);
                padded *= end - start[d];
            }
            for (std::int64_t k = 0; k < kernelSize; ++k) {
                std::int64_t source = 0;
                bool inside = true;
                for (std::size_t d = 0; d < dims && inside; ++d) {
                    const std::int64_t pos = start[d] + (k / kernelStrides[d]) % window.kernel[d];
                    inside = pos >= 0 && pos < window.input[d];
                    source += pos * inStrides[d];
                }
                if (!inside) continue;
                const double v = in[plane * inSpatial + source];
                ++real;
                if (kind == Pool::max) acc = std::isnan(v) ? v : std::max(acc, v);
                if (kind == Pool::average) acc += v;
                if (kind == Pool::l2) acc += v * v;
            }
            if (kind == Pool::average) acc /= static_cast<double>(excludePadding ? std::max<std::int64_t>(real, 1) : padded);
            if (kind == Pool::l2) acc = std::sqrt(acc);
            result[static_cast<std::size_t>(plane * outSpatial + o)] = static_cast<float>(acc);
        });
    }
    Shape shape{x.shape()[0], x.shape()[1]};
    shape.insert(shape.end(), window.output.begin(), window.output.end());
    call.setOutput(0, fromFloats(call.outputDType(), shape, result));
}

}  // namespace

void addConvolutionOps(OpTable& table) {
    table["conv"] = {conv};
    table["conv_transpose"] = {convTranspose};
    table["max_pool"] = {[](OpCall& c) { pool(c, Pool::max); }};
    table["avg_pool"] = {[](OpCall& c) { pool(c, Pool::average); }};
    table["l2_pool"] = {[](OpCall& c) { pool(c, Pool::l2); }};
}

}  // namespace platform::ml::mil
