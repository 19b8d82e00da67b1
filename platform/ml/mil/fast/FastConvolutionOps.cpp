// conv through GEMM: im2col (pointwise convolutions use the input as it is),
// depthwise convolutions as a direct loop per channel.
#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/fast/FastKernels.hpp"
#include "platform/ml/mil/fast/StridedCopy.hpp"
#include "platform/ml/mil/ops/ConvolutionGeometry.hpp"

#include <algorithm>
#include <optional>

namespace platform::ml::mil {

namespace {

// Input element of output position `o` and kernel tap `tap`, or -1 in the padding.
struct Taps {
    // Held by reference, so the geometry must outlive this object.
    const ConvGeometry& g;
    Shape outStrides;
    Shape kernelStrides;
    Shape inStrides;

    // Row-major strides of the output, kernel and input spatial shapes, used to split flat indices
    // into per-dimension coordinates.
    explicit Taps(const ConvGeometry& geometry)
        : g(geometry),
          outStrides(stridesOf(Shape(geometry.window.output.begin(), geometry.window.output.end()))),
          kernelStrides(stridesOf(Shape(geometry.kernel.begin(), geometry.kernel.end()))),
          inStrides(stridesOf(Shape(geometry.window.input.begin(), geometry.window.input.end()))) {}

    // For each dimension, pos = out * stride - padBegin + k * dilation; e.g. out 3, stride 2,
    // padBegin 1, k 2, dilation 1 gives 7. If any dimension falls outside the input, the whole tap
    // is padding. Otherwise the result is an offset within one channel plane.
    std::int64_t source(std::int64_t o, std::int64_t tap) const {
        std::int64_t at = 0;
        for (std::size_t d = 0; d < g.kernel.size(); ++d) {
            const std::int64_t out = (o / outStrides[d]) % g.window.output[d];
            const std::int64_t k = (tap / kernelStrides[d]) % g.kernel[d];
            const std::int64_t pos = out * g.window.strides[d] - g.window.padBegin[d] + k * g.window.dilations[d];
            if (pos < 0 || pos >= g.window.input[d]) return -1;
            at += pos * inStrides[d];
        }
        return at;
    }
};

// For a 1-D window: the outputs [first, last) whose tap `tap` falls inside
// the input, and the input position of output 0 for that tap. A wide left
// pad can hide a tap from every output: then first == last == the count.
struct TapRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t base = 0;
};

TapRange tapRange(const ConvGeometry& g, std::int64_t tap) {
    const std::int64_t stride = g.window.strides[0];
    // base is the input position that output 0 reads through this tap. first is the smallest o
    // with o * stride + base >= 0, found by ceiling division.
    const std::int64_t base = tap * g.window.dilations[0] - g.window.padBegin[0];
    const std::int64_t first = std::min(g.window.output[0], base >= 0 ? 0 : (-base + stride - 1) / stride);
    // last is one past the largest o with o * stride + base <= input - 1. For example, tap 0,
    // dilation 1, padBegin 2, stride 2, input 5 and output 3 give base -2, first 1 and last 3, so
    // outputs 1 and 2 read positions 0 and 2.
    const std::int64_t reach = g.window.input[0] - 1 - base;
    const std::int64_t last = reach < 0 ? 0 : std::min(g.window.output[0], reach / stride + 1);
    // Raising last to first keeps the loops empty when no output sees the tap.
    return {first, std::max(first, last), base};
}

// One column row of a 1-D im2col: the input plane seen through one tap.
void columnRow(const ConvGeometry& g, const float* plane, std::int64_t tap, float* target) {
    const TapRange range = tapRange(g, tap);
    const std::int64_t stride = g.window.strides[0];
    // Outputs outside [first, last) read padding and become zero.
    std::fill(target, target + range.first, 0.0f);
    for (std::int64_t o = range.first; o < range.last; ++o) target[o] = plane[o * stride + range.base];
    std::fill(target + range.last, target + g.window.output[0], 0.0f);
}

// One depthwise output plane of a 1-D convolution, taps summed in order.
void depthwisePlane(const ConvGeometry& g, const float* x, const float* w, float b, float* y) {
    const std::int64_t stride = g.window.strides[0];
    const std::int64_t outSize = g.window.output[0];
    // Taps are accumulated into a zeroed plane, and the bias is added once at the end.
    std::fill(y, y + outSize, 0.0f);
    for (std::int64_t tap = 0; tap < g.kernel[0]; ++tap) {
        const TapRange range = tapRange(g, tap);
        const float weight = w[tap];
        // Indices, not a pointer moved by `base`: it is negative in the padding.
        if (stride == 1) {
            for (std::int64_t o = range.first; o < range.last; ++o) y[o] += x[o + range.base] * weight;
        } else {
            for (std::int64_t o = range.first; o < range.last; ++o) y[o] += x[o * stride + range.base] * weight;
        }
    }
    for (std::int64_t o = 0; o < outSize; ++o) y[o] += b;
}

// A pointwise convolution reads output position o from input position o in every dimension, so the
// input planes already form the column matrix. Dilation does not matter, because a kernel of 1
// makes k * dilation zero.
bool isPointwise(const ConvGeometry& g) {
    for (std::size_t d = 0; d < g.kernel.size(); ++d) {
        if (g.kernel[d] != 1 || g.window.strides[d] != 1 || g.window.padBegin[d] != 0 || g.window.padEnd[d] != 0) return false;
    }
    return true;
}

// Runs one task per (batch, output channel) plane. Output channel oc reads input channel oc /
// multiplier and kernel weights from oc * kernel; e.g. with multiplier 2, channel 5 reads input
// channel 2.
void depthwise(const ConvGeometry& g, const FloatValues& in, const FloatValues& w, const std::optional<FloatValues>& bias,
               std::int64_t batch, std::int64_t channels, std::int64_t multiplier, float* out) {
    const Taps taps(g);
    const std::int64_t inSpatial = sizeOf(g.window.input);
    const std::int64_t outSpatial = sizeOf(g.window.output);
    const std::int64_t kernel = sizeOf(g.kernel);
    const std::int64_t outChannels = channels * multiplier;
    parallelFor(static_cast<std::size_t>(batch * outChannels), static_cast<std::size_t>(batch * outChannels * outSpatial * kernel), [&](std::size_t index) {
        const auto plane = static_cast<std::int64_t>(index);
        const std::int64_t n = plane / outChannels;
        const std::int64_t oc = plane % outChannels;
        const float* x = in.data() + (n * channels + oc / multiplier) * inSpatial;
        const float* wk = w.data() + oc * kernel;
        float* y = out + plane * outSpatial;
        const float b = bias ? (*bias)[oc] : 0.0f;
        // 1-D convolutions take the per-tap range path; higher ranks decode every (output, tap)
        // pair through Taps.
        if (g.kernel.size() == 1) return depthwisePlane(g, x, wk, b, y);
        for (std::int64_t o = 0; o < outSpatial; ++o) {
            float sum = 0;
            for (std::int64_t tap = 0; tap < kernel; ++tap) {
                const std::int64_t at = taps.source(o, tap);
                if (at >= 0) sum += x[at] * wk[tap];
            }
            y[o] = sum + b;
        }
    });
}

void conv(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& weight = call.tensor("weight");
    if (x.dtype() != DType::fp32 && x.dtype() != DType::fp16) return referenceKernel(call);
    const ConvGeometry g = convGeometry(call, x, weight);
    const std::int64_t batch = x.shape()[0];
    const std::int64_t inChannels = x.shape()[1];
    const std::int64_t outChannels = weight.shape()[0];
    const std::int64_t groupIn = inChannels / g.groups;
    const std::int64_t groupOut = outChannels / g.groups;
    const std::int64_t inSpatial = sizeOf(g.window.input);
    const std::int64_t outSpatial = sizeOf(g.window.output);
    const std::int64_t kernel = sizeOf(g.kernel);
    // depth is the GEMM's inner size and the column matrix's row count: each group's input
    // channels times its kernel taps.
    const std::int64_t depth = groupIn * kernel;
    GemmOperand weights;
    // Weights that are neither fp32 nor fp16, nor quantized rows of matching layout, fall back to
    // the reference kernel.
    if (!gemmOperand(weight, true, depth, weights)) return referenceKernel(call);
    const Tensor* biasTensor = call.find("bias");
    if (biasTensor != nullptr && biasTensor->count() != outChannels) call.fail("needs one bias per output channel");
    std::optional<FloatValues> bias;
    if (biasTensor != nullptr) bias.emplace(*biasTensor);
    const FloatValues in(x);
    // The output is not zero-filled: both the depthwise and the GEMM paths write every element.
    FloatOutput out(call, 0, g.outputShape, false);
    // The depthwise path is taken when each of several groups has one input channel; groupOut then
    // acts as the channel multiplier.
    if (groupIn == 1 && g.groups == inChannels && g.groups > 1) {
        depthwise(g, in, FloatValues(weight), bias, batch, inChannels, groupOut, out.data());
        call.setOutput(0, out.finish());
        return;
    }
    const bool pointwise = isPointwise(g);
    const Taps taps(g);
    // Scratch as tensors, so that runs with fixed shapes take it from their arena.
    Tensor columnTensor = Tensor::uninitialized(DType::fp32, {pointwise ? 0 : depth, outSpatial});
    // Holds one group's GEMM result, laid out as [outSpatial, groupOut].
    Tensor transposedTensor = Tensor::uninitialized(DType::fp32, {outSpatial, groupOut});
    float* columns = columnTensor.mutableAs<float>();
    float* transposed = transposedTensor.mutableAs<float>();
    for (std::int64_t n = 0; n < batch; ++n) {
        for (std::int64_t group = 0; group < g.groups; ++group) {
            const float* source = in.data() + (n * inChannels + group * groupIn) * inSpatial;
            const float* cols = source;
            if (!pointwise) {
                // Column row r is channel r / kernel of the group seen through tap r % kernel. The
                // rows are independent, so they fill in parallel.
                parallelFor(static_cast<std::size_t>(depth), static_cast<std::size_t>(depth * outSpatial), [&](std::size_t row) {
                    const auto r = static_cast<std::int64_t>(row);
                    const float* plane = source + (r / kernel) * inSpatial;
                    float* target = columns + r * outSpatial;
                    if (g.kernel.size() == 1) return columnRow(g, plane, r % kernel, target);
                    for (std::int64_t o = 0; o < outSpatial; ++o) {
                        const std::int64_t at = taps.source(o, r % kernel);
                        target[o] = at >= 0 ? plane[at] : 0.0f;
                    }
                });
                cols = columns;
            }
            // Y^T [outSpatial, groupOut] = cols^T * W_g^T, split over output
            // channels, each panel starting from the group's biases.
            const float* starts = bias ? bias->data() + group * groupOut : nullptr;
            // rowsFrom picks this group's groupOut weight rows; starts is null when there is no
            // bias.
            gemm(GemmProduct{outSpatial, groupOut, depth, cols, outSpatial, true, rowsFrom(weights, group * groupOut), transposed, groupOut,
                             false, starts});
            float* y = out.data() + (n * outChannels + group * groupOut) * outSpatial;
            // Transposes the [outSpatial, groupOut] panel into groupOut output channel planes of
            // outSpatial elements each.
            stridedCopy(transposed, {{1, groupOut}, 0}, y, {{outSpatial, 1}, 0}, {groupOut, outSpatial}, sizeof(float));
        }
    }
    call.setOutput(0, out.finish());
}

}  // namespace

void addFastConvolutionKernels(OpTable& table) { table["conv"].fast = conv; }

}  // namespace platform::ml::mil
