// linear and matmul through GEMM.
#include "platform/ml/mil/fast/FastKernels.hpp"

#include <optional>
#include <vector>

namespace platform::ml::mil {

namespace {

// Computes x times the transpose of weight, plus bias, with every axis of x but the last flattened
// into rows. Weight is stored [out, in] and passed as a transposed operand with row stride `in`,
// so it is not copied.
void linear(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& weight = call.tensor("weight");
    GemmOperand w;
    // Any shape mismatch, a weight that gemmOperand cannot take (neither fp32 nor fp16), or an x
    // that is neither fp32 nor fp16 goes to the reference kernel.
    if (x.rank() < 1 || weight.rank() != 2 || weight.shape()[1] != x.shape().back() || !gemmOperand(weight, true, weight.shape()[1], w) ||
        (x.dtype() != DType::fp32 && x.dtype() != DType::fp16)) {
        return referenceKernel(call);
    }
    const std::int64_t in = weight.shape()[1];
    const std::int64_t outSize = weight.shape()[0];
    const Tensor* bias = call.find("bias");
    if (bias != nullptr && bias->count() != outSize) call.fail("needs a bias of " + std::to_string(outSize) + " values");
    Shape shape = x.shape();
    shape.back() = outSize;
    // For example, x of [2, 3, 8] and weight [16, 8] give rows 6, in 8, outSize 16 and an output
    // of [2, 3, 16].
    const std::int64_t rows = product(x.shape(), 0, x.rank() - 1);
    const FloatValues a(x);
    FloatOutput out(call, 0, shape, false);
    // Each panel starts from the bias and the product accumulates onto it: one pass.
    const std::optional<FloatValues> b = bias != nullptr ? std::optional<FloatValues>(std::in_place, *bias) : std::nullopt;
    // The output row stride is outSize, so the GEMM's rows land packed in the shape built above.
    gemm(GemmProduct{rows, outSize, in, a.data(), in, false, w, out.data(), outSize, false, b ? b->data() : nullptr});
    call.setOutput(0, out.finish());
}

// Batched product of the last two axes of x and y, with their leading batch axes broadcast against
// each other.
void matmul(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& y = call.tensor("y");
    if (x.rank() < 2 || y.rank() < 2 || (x.dtype() != DType::fp32 && x.dtype() != DType::fp16) ||
        (y.dtype() != DType::fp32 && y.dtype() != DType::fp16)) {
        return referenceKernel(call);
    }
    const bool tx = call.flag("transpose_x", false);
    const bool ty = call.flag("transpose_y", false);
    const Shape& xs = x.shape();
    const Shape& ys = y.shape();
    const std::size_t xr = xs.size();
    const std::size_t yr = ys.size();
    // With transpose_x the last two axes of x are read as [k, m] instead of [m, k]. For example, x
    // [4, 5, 3] with transpose_x gives m 3 and k 5.
    const std::int64_t m = tx ? xs[xr - 1] : xs[xr - 2];
    const std::int64_t k = tx ? xs[xr - 2] : xs[xr - 1];
    const std::int64_t n = ty ? ys[yr - 2] : ys[yr - 1];
    if (k != (ty ? ys[yr - 1] : ys[yr - 2])) call.fail("cannot multiply " + shapeString(xs) + " by " + shapeString(ys));
    const Shape xBatch(xs.begin(), xs.end() - 2);
    const Shape yBatch(ys.begin(), ys.end() - 2);
    const Shape batch = broadcastShapes(call, xBatch, yBatch);
    // xi[p] and yi[p] are the flat matrix indices in x and y that output batch p reads, which is
    // how a size-1 batch axis is reused.
    const auto xi = broadcastIndices(xBatch, batch);
    const auto yi = broadcastIndices(yBatch, batch);
    // Only x is converted to float; y is handed to the GEMM as its raw fp32 or fp16 bytes.
    const FloatValues a(x);
    Shape shape = batch;
    shape.push_back(m);
    shape.push_back(n);
    FloatOutput out(call, 0, shape, false);
    const std::int64_t batches = elementCount(batch);
    // All heads' panels in one loop: a head alone has too few to share.
    std::vector<GemmProduct> products(static_cast<std::size_t>(batches));
    for (std::int64_t p = 0; p < batches; ++p) {
        GemmOperand b;
        const std::size_t size = y.dtype() == DType::fp16 ? 2 : 4;
        b.half = y.dtype() == DType::fp16;
        b.transposed = ty;
        // Row stride of y's matrix as stored: k when stored as [n, k] (transpose_y), n when stored
        // as [k, n].
        b.ld = ty ? k : n;
        // Byte offset of this batch's matrix: yi[p] * k * n elements times 2 or 4 bytes.
        b.data = static_cast<const unsigned char*>(y.data()) + static_cast<std::size_t>(yi[p] * k * n) * size;
        // x's matrix starts at xi[p] * m * k with row stride m when stored transposed, else k;
        // output matrix p starts at p * m * n with row stride n.
        products[static_cast<std::size_t>(p)] = GemmProduct{m, n, k, a.data() + xi[p] * m * k, tx ? m : k, tx, b, out.data() + p * m * n, n};
    }
    gemmBatch(products);
    call.setOutput(0, out.finish());
}

}  // namespace

void addFastLinearKernels(OpTable& table) {
    table["linear"].fast = linear;
    table["matmul"].fast = matmul;
}

}  // namespace platform::ml::mil
