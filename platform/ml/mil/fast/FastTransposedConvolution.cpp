// Transposed convolution as one GEMM per group, every (output channel, tap)
// times every input position, then a scatter of the products into the
// cropped output.
#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/fast/FastKernels.hpp"
#include "platform/ml/mil/ops/ConvolutionGeometry.hpp"

namespace platform::ml::mil {

namespace {

bool floatType(DType type) { return type == DType::fp32 || type == DType::fp16; }

// Takes both operands as float only when each is fp32 or fp16; any other dtype pair goes to
// referenceKernel unchanged.
void convTranspose(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& weight = call.tensor("weight");
    if (!floatType(x.dtype()) || !floatType(weight.dtype())) return referenceKernel(call);
    const TransposeGeometry g = transposeGeometry(call, x, weight);
    const std::int64_t batch = x.shape()[0];
    const std::int64_t inChannels = x.shape()[1];
    const std::int64_t outChannels = g.outputShape[1];
    const std::int64_t inSpatial = sizeOf(g.input);
    const std::int64_t outSpatial = sizeOf(g.output);
    const std::int64_t kernelSize = sizeOf(g.kernel);
    const Tensor* biasTensor = call.find("bias");
    // Bias is optional, but when given it must hold exactly one value per output channel, counted
    // over the whole tensor.
    if (biasTensor != nullptr && biasTensor->count() != outChannels) call.fail("needs one bias per output channel");
    const FloatValues in(x);
    const FloatValues w(weight);
    // The scatter table depends only on geometry, so it is built once and reused by every batch
    // item and group. Entry [k, p] is where input position p lands through tap k in the flattened
    // output, and is negative where that position is cropped away.
    std::vector<std::int64_t> targets(static_cast<std::size_t>(kernelSize * inSpatial));
    for (std::int64_t k = 0; k < kernelSize; ++k) {
        for (std::int64_t p = 0; p < inSpatial; ++p) targets[static_cast<std::size_t>(k * inSpatial + p)] = g.target(p, k);
    }
    // Each row of `columns` is one (output channel of the group, tap) pair. For example, four
    // channels per group with a 3x3 kernel give 36 rows.
    const std::int64_t rows = g.groupOut * kernelSize;
    // One buffer serves every (batch, group) pass, because each gemm call overwrites it rather
    // than adding onto it.
    std::vector<float> columns(static_cast<std::size_t>(rows * inSpatial));
    FloatOutput out(call, 0, g.outputShape);
    for (std::int64_t n = 0; n < batch; ++n) {
        for (std::int64_t group = 0; group < g.groups; ++group) {
            // A group with no channels, taps or input positions has nothing to scatter. Its planes
            // get only the bias below.
            if (rows == 0 || inSpatial == 0 || g.groupIn == 0) continue;
            // columns[(c, k), p] = sum over ic of W[ic, c, k] * X[ic, p]; W's rows are the group's input channels.
            const GemmOperand source{in.data() + (n * inChannels + group * g.groupIn) * inSpatial, false, false, inSpatial};
            // The weights are stored [input channel, group output channel, tap]. The group's slice
            // is therefore A stored [groupIn, rows], and transposeA reads it as [rows, groupIn].
            // The input slice is B, stored [groupIn, inSpatial].
            gemm(rows, inSpatial, g.groupIn, w.data() + group * g.groupIn * rows, rows, true, source, columns.data(), inSpatial);
            float* y = out.data() + (n * outChannels + group * g.groupOut) * outSpatial;
            // One task per output channel: each task writes only its own plane, so taps that hit
            // the same output position never add at once. Within a plane the adds run tap by tap
            // and position by position, whatever the thread count.
            parallelFor(static_cast<std::size_t>(g.groupOut), static_cast<std::size_t>(rows * inSpatial), [&](std::size_t channel) {
                const auto c = static_cast<std::int64_t>(channel);
                float* plane = y + c * outSpatial;
                for (std::int64_t k = 0; k < kernelSize; ++k) {
                    const float* row = columns.data() + (c * kernelSize + k) * inSpatial;
                    const std::int64_t* target = targets.data() + k * inSpatial;
                    for (std::int64_t p = 0; p < inSpatial; ++p) {
                        if (target[p] >= 0) plane[target[p]] += row[p];
                    }
                }
            });
        }
    }
    // Bias goes on only after every group's scatter. Plane index modulo outChannels gives the
    // channel: with 8 channels, plane 11 is batch item 1, channel 3.
    if (biasTensor != nullptr) {
        const FloatValues bias(*biasTensor);
        parallelFor(static_cast<std::size_t>(batch * outChannels), static_cast<std::size_t>(batch * outChannels * outSpatial), [&](std::size_t plane) {
            const float b = bias[static_cast<std::int64_t>(plane) % outChannels];
            float* y = out.data() + static_cast<std::int64_t>(plane) * outSpatial;
            for (std::int64_t o = 0; o < outSpatial; ++o) y[o] += b;
        });
    }
    call.setOutput(0, out.finish());
}

}  // namespace

// Only the fast entry of "conv_transpose" is set; other fields of the table entry are left as they
// are.
void addFastTransposedConvolutionKernels(OpTable& table) { table["conv_transpose"].fast = convTranspose; }

}  // namespace platform::ml::mil
