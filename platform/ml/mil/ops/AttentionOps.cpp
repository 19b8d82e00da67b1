// Scaled dot-product attention and the two einsum patterns converters emit.
#include "platform/ml/mil/ops/KernelSupport.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::ml::mil {

namespace {

// Every dimension but the last two; callers check that the rank is 2 or more first.
Shape batchOf(const Shape& shape) { return Shape(shape.begin(), shape.end() - 2); }

// softmax(Q K^T / sqrt(E) + M) V; a bool mask adds 0 where true and -inf where
// false. A row masked everywhere gives NaN, as PyTorch does.
void attention(OpCall& call) {
    const Tensor& q = call.tensor("query");
    const Tensor& k = call.tensor("key");
    const Tensor& v = call.tensor("value");
    if (q.rank() < 2 || k.rank() != q.rank() || v.rank() != q.rank()) call.fail("needs query, key and value of one rank, 2 or more");
    // l query rows, e query width, s key rows and ev value width. Key width must equal e, and
    // value rows must equal s.
    const std::int64_t l = q.shape()[q.rank() - 2];
    const std::int64_t e = q.shape().back();
    const std::int64_t s = k.shape()[k.rank() - 2];
    const std::int64_t ev = v.shape().back();
    if (k.shape().back() != e || v.shape()[v.rank() - 2] != s) {
        call.fail("has query " + shapeString(q.shape()) + ", key " + shapeString(k.shape()) + " and value " + shapeString(v.shape()));
    }
    // The three batch shapes broadcast together. The mask must broadcast to [batch..., l, s]
    // without widening it.
    Shape batch = broadcastShapes(call, broadcastShapes(call, batchOf(q.shape()), batchOf(k.shape())), batchOf(v.shape()));
    const Tensor* mask = call.find("attn_mask");
    Shape scoreShape = batch;
    scoreShape.push_back(l);
    scoreShape.push_back(s);
    if (mask != nullptr && broadcastShapes(call, mask->shape(), scoreShape) != scoreShape) call.fail("has a mask that does not fit the scores");
    Shape shape = batch;
    shape.push_back(l);
    shape.push_back(ev);
    call.requireOutput(0, call.outputDType(), shape);
    // For output batch b, qi[b] is the batch of q to read, and likewise for k and v. mi maps each
    // score element to its mask element.
    const auto qi = broadcastIndices(batchOf(q.shape()), batch);
    const auto ki = broadcastIndices(batchOf(k.shape()), batch);
    const auto vi = broadcastIndices(batchOf(v.shape()), batch);
    const std::vector<std::int64_t> mi = mask != nullptr ? broadcastIndices(mask->shape(), scoreShape) : std::vector<std::int64_t>();
    const bool boolMask = mask != nullptr && mask->dtype() == DType::boolean;
    const FloatValues qf(q);
    const FloatValues kf(k);
    const FloatValues vf(v);
    // e 64 gives a scale of 0.125.
    const double scale = 1.0 / std::sqrt(static_cast<double>(e));
    const std::int64_t batches = elementCount(batch);
    std::vector<float> result(static_cast<std::size_t>(batches * l * ev));
    std::vector<double> scores(static_cast<std::size_t>(s));
    for (std::int64_t b = 0; b < batches; ++b) {
        for (std::int64_t row = 0; row < l; ++row) {
            // top tracks the row's largest score, so exp(score - top) never exceeds 1 and cannot
            // overflow.
            double top = -std::numeric_limits<double>::infinity();
            for (std::int64_t col = 0; col < s; ++col) {
                double dot = 0;
                for (std::int64_t j = 0; j < e; ++j) dot += static_cast<double>(qf[(qi[b] * l + row) * e + j]) * kf[(ki[b] * s + col) * e + j];
                double score = dot * scale;
                if (mask != nullptr) {
                    const std::int64_t at = mi[static_cast<std::size_t>((b * l + row) * s + col)];
                    // A bool mask keeps the score where its element is non-zero and puts -inf
                    // elsewhere; a numeric mask is added to the score.
                    score = boolMask ? (mask->number(at) != 0 ? score : -std::numeric_limits<double>::infinity()) : score + mask->number(at);
                }
                scores[static_cast<std::size_t>(col)] = score;
                top = std::max(top, score);
            }
            // If every score of a row is -inf, top is -inf too, so score - top is NaN and the
            // whole row becomes NaN.
            double sum = 0;
            for (double& score : scores) {
                score = std::exp(score - top);
                sum += score;
            }
            for (std::int64_t j = 0; j < ev; ++j) {
                double acc = 0;
                // Each weight is divided by sum inside the loop. All sums run in double and are
                // rounded to float once per element.
                for (std::int64_t col = 0; col < s; ++col) acc += scores[static_cast<std::size_t>(col)] / sum * vf[(vi[b] * s + col) * ev + j];
                result[static_cast<std::size_t>((b * l + row) * ev + j)] = static_cast<float>(acc);
            }
        }
    }
    call.setOutput(0, fromFloats(call.outputDType(), shape, result));
}

// "nchw,nwhu->nchu" and "chw,whr->chr" (any letters): out[n,c,h,u] = sum_w a[n,c,h,w] b[n,w,h,u];
// n and h of size 1 broadcast.
void einsum(OpCall& call) {
    const auto values = call.list("values");
    if (values.size() != 2) call.fail("needs two values");
    std::string equation = call.text("equation");
    equation.erase(std::remove(equation.begin(), equation.end(), ' '), equation.end());
    const auto comma = equation.find(',');
    const auto arrow = equation.find("->");
    // The equation needs a comma and an arrow, with the comma first.
    if (comma == std::string::npos || arrow == std::string::npos || arrow < comma) call.fail("has a malformed equation");
    const std::string a = equation.substr(0, comma);
    const std::string b = equation.substr(comma + 1, arrow - comma - 1);
    const std::string out = equation.substr(arrow + 2);
    const bool rank4 = a.size() == 4;
    const bool fits = (a.size() == 3 || rank4) && b.size() == a.size() && out.size() == a.size() &&
                      (rank4 ? (b[0] == a[0] && out[0] == a[0]) : true);
    const std::size_t o = rank4 ? 1 : 0;  // where c, h, w start
    // For rank 3, with a = chw, b = whr and out = chr: b's first letter must be a's w and its
    // second a's h. out repeats c and h from a and u from b, and c, h, w and u must all differ.
    // Rank 4 adds n as the first letter of all three.
    if (!fits || b[o] != a[o + 2] || b[o + 1] != a[o + 1] || out[o] != a[o] || out[o + 1] != a[o + 1] || out[o + 2] != b[o + 2] ||
        a[o] == a[o + 1] || a[o] == a[o + 2] || a[o + 1] == a[o + 2] || b[o + 2] == a[o] || b[o + 2] == a[o + 1] || b[o + 2] == a[o + 2]) {
        call.fail("supports only the patterns nchw,nwhu->nchu and chw,whr->chr, not '" + equation + "'");
    }
    const Tensor& x = *values[0];
    const Tensor& y = *values[1];
    if (x.rank() != a.size() || y.rank() != a.size()) call.fail("has values of another rank than its equation");
    // A rank-3 operand is treated as rank 4 with n of size 1, so one loop serves both patterns.
    const Shape xs = rank4 ? x.shape() : Shape{1, x.shape()[0], x.shape()[1], x.shape()[2]};
    const Shape ys = rank4 ? y.shape() : Shape{1, y.shape()[0], y.shape()[1], y.shape()[2]};
    const std::int64_t w = xs[3];
    if (ys[1] != w) call.fail("has contracted dims of different sizes");
    auto joined = [&](std::int64_t p, std::int64_t q) {
        // Two sizes join if they are equal or if either is 1, and the larger becomes the output
        // size.
        if (p != q && p != 1 && q != 1) call.fail("has dims that do not broadcast");
        return std::max(p, q);
    };
    const std::int64_t n = joined(xs[0], ys[0]);
    // c comes only from x and u only from y, while w must match exactly.
    const std::int64_t c = xs[1];
    const std::int64_t h = joined(xs[2], ys[2]);
    const std::int64_t u = ys[3];
    const Shape shape = rank4 ? Shape{n, c, h, u} : Shape{c, h, u};
    call.requireOutput(0, call.outputDType(), shape);
    const FloatValues xf(x);
    const FloatValues yf(y);
    std::vector<float> result(static_cast<std::size_t>(n * c * h * u));
    for (std::int64_t in = 0; in < n; ++in) {
        for (std::int64_t ic = 0; ic < c; ++ic) {
            for (std::int64_t ih = 0; ih < h; ++ih) {
                for (std::int64_t iu = 0; iu < u; ++iu) {
                    double sum = 0;
                    for (std::int64_t iw = 0; iw < w; ++iw) {
                        // min(index, size - 1) reads index 0 of a size-1 dimension: h 5 against
                        // xs[2] 1 reads x at h 0 for every ih.
                        const std::int64_t xa = ((std::min(in, xs[0] - 1) * c + ic) * xs[2] + std::min(ih, xs[2] - 1)) * w + iw;
                        const std::int64_t ya = ((std::min(in, ys[0] - 1) * w + iw) * ys[2] + std::min(ih, ys[2] - 1)) * u + iu;
                        sum += static_cast<double>(xf[xa]) * yf[ya];
                    }
                    result[static_cast<std::size_t>(((in * c + ic) * h + ih) * u + iu)] = static_cast<float>(sum);
                }
            }
        }
    }
    call.setOutput(0, fromFloats(call.outputDType(), shape, result));
}

}  // namespace

// Registers both ops in the table under their op names.
void addAttentionOps(OpTable& table) {
    table["scaled_dot_product_attention"] = {attention};
    table["einsum"] = {einsum};
}

}  // namespace platform::ml::mil
