// linear and matmul: plain loops with double accumulation.
#include "platform/ml/mil/ops/KernelSupport.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

namespace platform::ml::mil {

namespace {

void linear(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& weight = call.tensor("weight");
    // x's last axis must equal the weight's second axis, so the weight is laid out [out, in]: x
    // [2,5,3] with weight [4,3] gives an output of [2,5,4].
    if (x.rank() < 1 || weight.rank() != 2 || weight.shape()[1] != x.shape().back()) {
        call.fail("cannot multiply " + shapeString(x.shape()) + " by the weight " + shapeString(weight.shape()));
    }
    const std::int64_t in = weight.shape()[1];
    const std::int64_t outSize = weight.shape()[0];
    const Tensor* bias = call.find("bias");
    // The bias is checked only by its count, so any shape holding outSize values is accepted.
    if (bias != nullptr && bias->count() != outSize) call.fail("needs a bias of " + std::to_string(outSize) + " values");
    Shape shape = x.shape();
    shape.back() = outSize;
    call.requireOutput(0, call.outputDType(), shape);
    // Rows are all leading elements of x. When in is 0, dividing the count would divide by zero,
    // so the leading dims are multiplied instead.
    const std::int64_t rows = in == 0 ? product(x.shape(), 0, x.rank() - 1) : x.count() / in;
    const FloatValues a(x);
    const FloatValues w(weight);
    std::optional<FloatValues> b;
    if (bias != nullptr) b.emplace(*bias);
    std::vector<float> result(static_cast<std::size_t>(rows * outSize));
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t o = 0; o < outSize; ++o) {
            // Each sum starts from the bias and accumulates in double, then rounds to float once.
            double sum = b ? (*b)[o] : 0.0;
            for (std::int64_t k = 0; k < in; ++k) sum += static_cast<double>(a[r * in + k]) * w[o * in + k];
            result[static_cast<std::size_t>(r * outSize + o)] = static_cast<float>(sum);
        }
    }
    call.setOutput(0, fromFloats(call.outputDType(), shape, result));
}

void matmul(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& y = call.tensor("y");
    if (x.rank() == 0 || y.rank() == 0) call.fail("cannot multiply scalars");
    Shape xs = x.shape();
    Shape ys = y.shape();
    const bool xVector = xs.size() == 1;
    const bool yVector = ys.size() == 1;
    // A vector x reads as a one-row matrix and a vector y as a one-column matrix. The added axis
    // is left out of the output shape below, and the transpose flags are ignored for vectors.
    if (xVector) xs.insert(xs.begin(), 1);
    if (yVector) ys.push_back(1);
    const bool tx = call.flag("transpose_x", false) && !xVector;
    const bool ty = call.flag("transpose_y", false) && !yVector;
    const std::size_t xr = xs.size();
    const std::size_t yr = ys.size();
    const std::int64_t m = tx ? xs[xr - 1] : xs[xr - 2];
    const std::int64_t k = tx ? xs[xr - 2] : xs[xr - 1];
    const std::int64_t k2 = ty ? ys[yr - 1] : ys[yr - 2];
    const std::int64_t n = ty ? ys[yr - 2] : ys[yr - 1];
    if (k != k2) call.fail("cannot multiply " + shapeString(x.shape()) + " by " + shapeString(y.shape()));
    // Batch axes are all but the last two, and they broadcast: x [2,1,3,4] by y [5,4,6] gives
    // batch [2,5] and output [2,5,3,6].
    const Shape xBatch(xs.begin(), xs.end() - 2);
    const Shape yBatch(ys.begin(), ys.end() - 2);
    const Shape batch = broadcastShapes(call, xBatch, yBatch);
    Shape shape = batch;
    if (!xVector) shape.push_back(m);
    if (!yVector) shape.push_back(n);
    call.requireOutput(0, call.outputDType(), shape);
    // For each output batch, xi and yi give the index of the input matrix it reads.
    const auto xi = broadcastIndices(xBatch, batch);
    const auto yi = broadcastIndices(yBatch, batch);
    const FloatValues a(x);
    const FloatValues b(y);
    const std::int64_t batches = elementCount(batch);
    std::vector<float> result(static_cast<std::size_t>(batches * m * n));
    for (std::int64_t p = 0; p < batches; ++p) {
        // Each stored matrix holds m*k or k*n values whether or not it is transposed, so the batch
        // offset does not depend on the flags.
        const float* pa = a.data() + xi[p] * m * k;
        const float* pb = b.data() + yi[p] * k * n;
        for (std::int64_t i = 0; i < m; ++i) {
            for (std::int64_t j = 0; j < n; ++j) {
                double sum = 0;
                for (std::int64_t q = 0; q < k; ++q) {
                    // Transposed operands are read with the index order swapped rather than
                    // copied.
                    const float va = tx ? pa[q * m + i] : pa[i * k + q];
                    const float vb = ty ? pb[j * k + q] : pb[q * n + j];
                    sum += static_cast<double>(va) * vb;
                }
                result[static_cast<std::size_t>((p * m + i) * n + j)] = static_cast<float>(sum);
            }
        }
    }
    call.setOutput(0, fromFloats(call.outputDType(), shape, result));
}

}  // namespace

void addLinearOps(OpTable& table) {
    // Each entry maps an op name to its kernel.
    table["linear"] = {linear};
    table["matmul"] = {matmul};
}

}  // namespace platform::ml::mil
