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
    // Output positions are visited in row-major order, with `at` holding the current output
    // coordinate like an odometer while the linear index counts alongside it. Each start is at *
    // stride - padBegin per dim, so it is negative while the window begins inside the leading pad;
    // with stride 2 and padBegin 1, output coordinate 3 starts at 5. An output with a zero-sized
    // dim has count 0, and fn is then never called.
    const std::size_t dims = window.output.size();
    std::vector<std::int64_t> at(dims, 0);
    const std::int64_t count = sizeOf(window.output);
    std::vector<std::int64_t> start(dims);
    for (std::int64_t index = 0; index < count; ++index) {
        for (std::size_t d = 0; d < dims; ++d) start[d] = at[d] * window.strides[d] - window.padBegin[d];
        fn(index, start);
        // Carry step: the last dim advances first, and when it reaches its output size it resets
        // to 0 and the next dim to the left advances, which keeps `at` in step with `index`.
        for (std::size_t d = dims; d-- > 0;) {
            if (++at[d] < window.output[d]) break;
            at[d] = 0;
        }
    }
}

void conv(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& weight = call.tensor("weight");
    // convGeometry supplies the output window, kernel sizes, group count and output shape; the
    // loops below read x as [batch, channels, spatial...] and weight as [outChannels, channels per
    // group, kernel...].
    const ConvGeometry geometry = convGeometry(call, x, weight);
    const Window& window = geometry.window;
    const std::vector<std::int64_t>& kernel = geometry.kernel;
    const std::size_t dims = kernel.size();
    const std::int64_t batch = x.shape()[0];
    const std::int64_t inChannels = x.shape()[1];
    const std::int64_t outChannels = weight.shape()[0];
    const std::int64_t groups = geometry.groups;
    const Tensor* biasTensor = call.find("bias");
    // A bias, when given, must hold exactly one value per output channel, whatever its shape.
    if (biasTensor != nullptr && biasTensor->count() != outChannels) call.fail("needs one bias per output channel");
    const FloatValues in(x);
    const FloatValues w(weight);
    std::optional<FloatValues> bias;
    if (biasTensor != nullptr) bias.emplace(*biasTensor);
    const std::int64_t inSpatial = sizeOf(window.input);
    const std::int64_t outSpatial = sizeOf(window.output);
    const std::int64_t kernelSize = sizeOf(kernel);
    // Channels split evenly into groups, and output channel oc reads only the groupIn input
    // channels of group oc / groupOut. With 8 input channels, 4 output channels and 2 groups,
    // groupIn is 4 and groupOut is 2, so output channel 3 reads input channels 4 to 7.
    const std::int64_t groupIn = inChannels / groups;
    const std::int64_t groupOut = outChannels / groups;
    // Row-major strides of the input spatial block and of the kernel turn a flat kernel index into
    // per-dim offsets, and per-dim positions back into a flat spatial offset.
    const Shape inStrides = stridesOf(Shape(window.input.begin(), window.input.end()));
    const Shape kernelStrides = stridesOf(Shape(kernel.begin(), kernel.end()));
    std::vector<float> result(static_cast<std::size_t>(batch * outChannels * outSpatial));
    std::vector<std::int64_t> offset(dims);
    for (std::int64_t n = 0; n < batch; ++n) {
        for (std::int64_t oc = 0; oc < outChannels; ++oc) {
            const std::int64_t g = oc / groupOut;
            forEachOutput(window, [&](std::int64_t o, const std::vector<std::int64_t>& start) {
                // Each sum runs in double, starting from the bias value or 0, and is rounded to
                // float once at the store.
                double sum = bias ? (*bias)[oc] : 0.0;
                for (std::int64_t k = 0; k < kernelSize; ++k) {
                    std::int64_t source = 0;
                    bool inside = true;
                    for (std::size_t d = 0; d < dims && inside; ++d) {
                        // The kernel offset along d is (k / kernelStrides[d]) % kernel[d], scaled
                        // by the dilation. For a 3x3 kernel the strides are {3, 1}, so k = 5 is
                        // offset (1, 2); with dilation 2 and start (-1, 0) the tap reads position
                        // (1, 4).
                        const std::int64_t pos = start[d] + ((k / kernelStrides[d]) % kernel[d]) * window.dilations[d];
                        inside = pos >= 0 && pos < window.input[d];
                        source += pos * inStrides[d];
                    }
                    // A tap outside the input lies in padding and adds nothing, which gives zero
                    // padding without building a padded copy.
                    if (!inside) continue;
                    for (std::int64_t ic = 0; ic < groupIn; ++ic) {
                        const std::int64_t channel = g * groupIn + ic;
                        // Input element (n, channel, source) sits at flat index (n * inChannels +
                        // channel) * inSpatial + source.
                        sum += static_cast<double>(in[(n * inChannels + channel) * inSpatial + source]) *
                               w[(oc * groupIn + ic) * kernelSize + k];
                    }
                }
                // Results are laid out as [batch, outChannels, spatial], with o the flat spatial
                // index that forEachOutput passes in.
                result[static_cast<std::size_t>((n * outChannels + oc) * outSpatial + o)] = static_cast<float>(sum);
            });
        }
    }
    // fromFloats writes the float results in the call's declared output type and the geometry's
    // output shape.
    call.setOutput(0, fromFloats(call.outputDType(), geometry.outputShape, result));
}

// Each input element adds its kernel-weighted copy at p * stride + k * dilation
// of the full output, which is then cropped by the pads (or to output_shape).
void convTranspose(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& weight = call.tensor("weight");
    // transposeGeometry supplies the spatial sizes, kernel, group sizes, output shape and the
    // target mapping from an input position and kernel tap to a flat output position.
    const TransposeGeometry g = transposeGeometry(call, x, weight);
    const std::int64_t batch = x.shape()[0];
    const std::int64_t inChannels = x.shape()[1];
    const std::int64_t outChannels = g.outputShape[1];
    const Tensor* biasTensor = call.find("bias");
    if (biasTensor != nullptr && biasTensor->count() != outChannels) call.fail("needs one bias per output channel");
    const FloatValues in(x);
    const FloatValues w(weight);
    const std::int64_t inSpatial = sizeOf(g.input);
    const std::int64_t outSpatial = sizeOf(g.output);
    const std::int64_t kernelSize = sizeOf(g.kernel);
    // Contributions scatter from input to output, so they are summed in a zeroed double buffer
    // covering the whole output before any value is stored.
    std::vector<double> acc(static_cast<std::size_t>(batch * outChannels * outSpatial), 0.0);
    for (std::int64_t n = 0; n < batch; ++n) {
        for (std::int64_t ic = 0; ic < inChannels; ++ic) {
            // Input channel ic belongs to group ic / groupIn and feeds the groupOut output
            // channels of that group; weight is read as [inChannels, groupOut, kernel...].
            const std::int64_t group = ic / g.groupIn;
            for (std::int64_t p = 0; p < inSpatial; ++p) {
                const double v = in[(n * inChannels + ic) * inSpatial + p];
                for (std::int64_t k = 0; k < kernelSize; ++k) {
                    const std::int64_t target = g.target(p, k);
                    // A negative target marks a contribution that lands outside the cropped
                    // output, and it is dropped.
                    if (target < 0) continue;
                    for (std::int64_t ocg = 0; ocg < g.groupOut; ++ocg) {
                        const std::int64_t oc = group * g.groupOut + ocg;
                        acc[static_cast<std::size_t>((n * outChannels + oc) * outSpatial + target)] += v * w[(ic * g.groupOut + ocg) * kernelSize + k];
                    }
                }
            }
        }
    }
    Tensor out = makeOutput(call, 0, g.outputShape);
    for (std::size_t i = 0; i < acc.size(); ++i) {
        // The output channel of flat index i is (i / outSpatial) % outChannels, with the max
        // keeping the divisor at least 1. With outSpatial 4 and outChannels 3, index 17 is channel
        // 1.
        const std::int64_t oc = (static_cast<std::int64_t>(i) / std::max<std::int64_t>(outSpatial, 1)) % outChannels;
        // The bias is added once per output element at store time rather than once per
        // contribution, so overlapping contributions do not repeat it.
        out.setNumber(static_cast<std::int64_t>(i), static_cast<float>(acc[i] + (biasTensor != nullptr ? biasTensor->number(oc) : 0.0)));
    }
    call.setOutput(0, std::move(out));
}

enum class Pool { max, average, l2 };

// Ceil mode drops a last window that would start beyond the input and its
// leading pad, as PyTorch does.
void pool(OpCall& call, Pool kind) {
    const Tensor& x = call.tensor("x");
    // Rank 3 to 5 means [N, C] followed by 1 to 3 spatial dims.
    if (x.rank() < 3 || x.rank() > 5) call.fail("needs an input of rank 3 to 5");
    const std::size_t dims = x.rank() - 2;
    Window window;
    // Kernel sizes and strides default to 1 per dim; pooling windows step through the kernel
    // without dilation.
    window.kernel = perDim(call, "kernel_sizes", dims, 1);
    window.strides = perDim(call, "strides", dims, 1);
    for (std::size_t d = 0; d < dims; ++d) window.input.push_back(x.shape()[2 + d]);
    pads(call, window);
    const bool ceilMode = call.flag("ceil_mode", false);
    for (std::size_t d = 0; d < dims; ++d) {
        const std::int64_t s = window.strides[d];
        const std::int64_t span = paddedSpan(call, window, d);
        if (span < 0) call.fail("has a kernel larger than its padded input");
        // Output size is span / stride + 1, with the division rounded up in ceil mode; for span 5
        // and stride 2 that is 3, or 4 in ceil mode.
        std::int64_t out = span / s + (ceilMode && span % s != 0 ? 1 : 0) + 1;
        // In ceil mode the extra window is dropped again if its start, (out - 1) * stride, reaches
        // input + padBegin. With span 4, stride 3, input 4 and padBegin 1, out falls from 3 to 2,
        // because the third window would start at 6, which is at least 5.
        if (ceilMode && sizeProduct(call, out - 1, s) >= window.input[d] + window.padBegin[d]) --out;
        window.output.push_back(out);
    }
    // The output shape is [N, C] followed by the computed spatial sizes.
    Shape shape{x.shape()[0], x.shape()[1]};
    shape.insert(shape.end(), window.output.begin(), window.output.end());
    call.requireOutput(0, call.outputDType(), shape);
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
            // Max starts at -infinity, so a window with no input cell yields -infinity; average
            // and L2 start from 0.
            double acc = kind == Pool::max ? -std::numeric_limits<double>::infinity() : 0.0;
            std::int64_t real = 0;
            // padded counts the window cells that lie in the input or its pads, clipped at the end
            // of the trailing pad so that a ceil-mode overhang is not counted. With kernel 3,
            // input 4 and padEnd 1, a window starting at -1 counts 3 and one starting at 3 counts
            // 2.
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
                // Cells in padding are skipped for every kind; padding matters only through the
                // average's divisor.
                if (!inside) continue;
                const double v = in[plane * inSpatial + source];
                ++real;
                // A NaN sample replaces acc, and std::max(acc, v) then keeps returning the NaN
                // acc, so one NaN makes the whole window NaN.
                if (kind == Pool::max) acc = std::isnan(v) ? v : std::max(acc, v);
                if (kind == Pool::average) acc += v;
                if (kind == Pool::l2) acc += v * v;
            }
            // With exclude_padding_from_average the divisor is the number of input cells (at least
            // 1), otherwise the padded count; a 3-cell window with 2 real cells summing to 6 gives
            // 3 or 2.
            if (kind == Pool::average) acc /= static_cast<double>(excludePadding ? std::max<std::int64_t>(real, 1) : padded);
            if (kind == Pool::l2) acc = std::sqrt(acc);
            result[static_cast<std::size_t>(plane * outSpatial + o)] = static_cast<float>(acc);
        });
    }
    call.setOutput(0, fromFloats(call.outputDType(), shape, result));
}

}  // namespace

// Registers each kernel under its op name; the three pooling ops share pool and differ only in
// kind.
void addConvolutionOps(OpTable& table) {
    table["conv"] = {conv};
    table["conv_transpose"] = {convTranspose};
    table["max_pool"] = {[](OpCall& c) { pool(c, Pool::max); }};
    table["avg_pool"] = {[](OpCall& c) { pool(c, Pool::average); }};
    table["l2_pool"] = {[](OpCall& c) { pool(c, Pool::l2); }};
}

}  // namespace platform::ml::mil
