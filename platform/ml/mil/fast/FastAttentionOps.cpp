// scaled_dot_product_attention as two GEMMs per batch around a row softmax.
#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/fast/FastKernels.hpp"

#include <cmath>
#include <limits>

namespace platform::ml::mil {

namespace {

bool isFloat32Or16(const Tensor& t) { return t.dtype() == DType::fp32 || t.dtype() == DType::fp16; }

// Computes softmax(Q·K^T / sqrt(E) + mask)·V for query [..., L, E], key [..., S, E] and value
// [..., S, Ev], with the leading batch dimensions broadcast together; shapes or types it cannot
// handle go to the reference kernel.
void attention(OpCall& call) {
    const Tensor& q = call.tensor("query");
    const Tensor& k = call.tensor("key");
    const Tensor& v = call.tensor("value");
    const Tensor* mask = call.find("attn_mask");
    if (q.rank() < 2 || k.rank() != q.rank() || v.rank() != q.rank() || !isFloat32Or16(q) || !isFloat32Or16(k) || !isFloat32Or16(v)) {
        return referenceKernel(call);
    }
    const std::int64_t l = q.shape()[q.rank() - 2];
    const std::int64_t e = q.shape().back();
    const std::int64_t s = k.shape()[k.rank() - 2];
    const std::int64_t ev = v.shape().back();
    // The key depth must equal the query depth, and the value length must equal the key length S.
    if (k.shape().back() != e || v.shape()[v.rank() - 2] != s) return referenceKernel(call);
    const Shape qb(q.shape().begin(), q.shape().end() - 2);
    const Shape kb(k.shape().begin(), k.shape().end() - 2);
    const Shape vb(v.shape().begin(), v.shape().end() - 2);
    // The batch shape broadcasts all three leading shapes, e.g. qb [2, 1], kb [1, 4] and vb [4]
    // give [2, 4].
    const Shape batch = broadcastShapes(call, broadcastShapes(call, qb, kb), vb);
    Shape scoreShape = batch;
    scoreShape.push_back(l);
    scoreShape.push_back(s);
    // The mask may broadcast up to [batch..., L, S] but must not enlarge it.
    if (mask != nullptr && broadcastShapes(call, mask->shape(), scoreShape) != scoreShape) call.fail("has a mask that does not fit the scores");
    // qi[b] picks the query batch read by output batch b, so qi[b] * l * e is the offset of its
    // L×E matrix; ki and vi work the same way.
    const auto qi = broadcastIndices(qb, batch);
    const auto ki = broadcastIndices(kb, batch);
    const auto vi = broadcastIndices(vb, batch);
    // mi maps each flat score position to its element of the mask; it stays empty without a mask.
    const std::vector<std::int64_t> mi = mask != nullptr ? broadcastIndices(mask->shape(), scoreShape) : std::vector<std::int64_t>();
    const FloatValues qf(q);
    const FloatValues kf(k);
    const FloatValues vf(v);
    Shape shape = batch;
    shape.push_back(l);
    shape.push_back(ev);
    FloatOutput out(call, 0, shape);
    // For example, e = 64 gives a scale of 0.125.
    const auto scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(e)));
    const bool boolMask = mask != nullptr && mask->dtype() == DType::boolean;
    // One L×S buffer is reused for every batch: the first GEMM fills it, rows are softmaxed in
    // place, and the second GEMM reads it, so batches run one after another.
    std::vector<float> scores(static_cast<std::size_t>(l * s));
    const std::int64_t batches = elementCount(batch);
    for (std::int64_t b = 0; b < batches; ++b) {
        // scores = Q_b · K_b^T, with the key operand read transposed at leading dimension e.
        gemm(l, s, e, qf.data() + qi[b] * l * e, e, false, GemmOperand{kf.data() + ki[b] * s * e, false, true, e}, scores.data(), s);
        parallelFor(static_cast<std::size_t>(l), static_cast<std::size_t>(l * s * 4), [&](std::size_t rowIndex) {
            const auto row = static_cast<std::int64_t>(rowIndex);
            float* r = scores.data() + row * s;
            for (std::int64_t col = 0; col < s; ++col) {
                float value = r[col] * scale;
                if (mask != nullptr) {
                    // The flat score position (b * l + row) * s + col selects the mask element.
                    const std::int64_t at = mi[static_cast<std::size_t>((b * l + row) * s + col)];
                    // A boolean mask gives false entries -inf, so softmax weights them zero; any
                    // other mask is added to the scaled score.
                    value = boolMask ? (mask->number(at) != 0 ? value : -std::numeric_limits<float>::infinity())
                                     : value + static_cast<float>(mask->number(at));
                }
                r[col] = value;
            }
            softmaxRow(r, r, s);
        });
        // out_b = scores · V_b, written straight into the output at offset b * l * ev.
        gemm(l, ev, s, scores.data(), s, false, GemmOperand{vf.data() + vi[b] * s * ev, false, false, ev}, out.data() + b * l * ev, ev);
    }
    call.setOutput(0, out.finish());
}

}  // namespace

void addFastAttentionKernels(OpTable& table) { table["scaled_dot_product_attention"].fast = attention; }

}  // namespace platform::ml::mil
