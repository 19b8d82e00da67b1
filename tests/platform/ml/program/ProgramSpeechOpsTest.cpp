/*
 * Checks the convolution, pooling, normalisation, attention, LSTM and compressed-weight ops of the
 * program runner against values worked out by hand. Each TEST builds a table of OpCase rows and
 * hands it to runCases, which runs the whole table once with the fast kernels and once with the
 * reference kernels. Each row is a function body over named parameters, with its inputs and the
 * shape and flat values expected in output y. The LSTM expectations come from lstmByHand instead
 * of literals, so the op and a plain loop must agree step by step. The last test checks that
 * inconsistent constant weights and a bad group count fail with errors naming the op.
 */
#include "ProgramTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform::ml::mil;
using programtest::OpCase;
using programtest::runCases;
using programtest::tensor;

namespace {

// Logistic function. A two-way softmax over scores s0 and s1 gives the second entry weight
// sigmoid(s1 - s0), and the attention expectations rely on that.
double sigmoid(double x) { return 1 / (1 + std::exp(-x)); }

// Weight [1, 10] is cross-correlated, not flipped, so y[i] = x[i] + 10·x[i+1], e.g. 1 + 20 = 21.
// Same padding has one element to place: same puts it on the right, so the last value is 5·1 = 5,
// and same_lower puts it on the left, so the first is 10·1 = 10. Custom pad [1, 0] with stride 2
// reads [0,1,2,3,4,5] at starts 0, 2 and 4, giving 10, 32 and 54 plus bias 0.5. Dilation 2 pairs
// x[i] with x[i+2], so 1 + 30 = 31.
TEST(ProgramSpeechOpsTest, Convolution) {
    const Tensor x = tensor(DType::fp32, {1, 1, 5}, {1, 2, 3, 4, 5});
    const std::string p = "tensor<fp32, [1, 1, 5]> x";
    const std::string w = "weight = tensor<fp32, [1, 1, 2]>([1, 10])";
    // With groups each channel has its own filter: [1,2,3] with [1,1] gives 3 and 5, and [1,4,9]
    // with [1,-1] gives -3 and -5. In the 2-D row the two filters pick the diagonal 1 + 4 and the
    // anti-diagonal 2 + 3 of [[1,2],[3,4]], both 5.
    runCases({
        {"valid, no bias", p, "tensor<fp32, [1, 1, 4]> y = conv(x = x, " + w + ");", {x}, {1, 1, 4}, {21, 32, 43, 54}},
        {"same puts the smaller half first", p, "tensor<fp32, [1, 1, 5]> y = conv(x = x, " + w + ", pad_type = string(\"same\"));",
         {x}, {1, 1, 5}, {21, 32, 43, 54, 5}},
        {"same_lower puts the larger half first", p, "tensor<fp32, [1, 1, 5]> y = conv(x = x, " + w + ", pad_type = string(\"same_lower\"));",
         {x}, {1, 1, 5}, {10, 21, 32, 43, 54}},
        {"custom pads, stride and bias", p,
         "tensor<fp32, [1, 1, 3]> y = conv(x = x, " + w + ", pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 0]), "
         "strides = tensor<int32, [1]>([2]), bias = tensor<fp32, [1]>([0x1p-1]));",
         {x}, {1, 1, 3}, {10.5, 32.5, 54.5}},
        {"dilation", p, "tensor<fp32, [1, 1, 3]> y = conv(x = x, " + w + ", dilations = tensor<int32, [1]>([2]));", {x}, {1, 1, 3}, {31, 42, 53}},
        {"depthwise groups", "tensor<fp32, [1, 2, 3]> a",
         "tensor<fp32, [1, 2, 2]> y = conv(x = a, weight = tensor<fp32, [2, 1, 2]>([1, 1, 1, -1]), groups = int32(2));",
         {tensor(DType::fp32, {1, 2, 3}, {1, 2, 3, 1, 4, 9})}, {1, 2, 2}, {3, 5, -3, -5}},
        {"2-D with two output channels", "tensor<fp32, [1, 1, 2, 2]> a",
         "tensor<fp32, [1, 2, 1, 1]> y = conv(x = a, weight = tensor<fp32, [2, 1, 2, 2]>([1, 0, 0, 1, 0, 1, 1, 0]));",
         {tensor(DType::fp32, {1, 1, 2, 2}, {1, 2, 3, 4})}, {1, 2, 1, 1}, {5, 5}},
    });
}

// On [1,5,2,8,3] with kernel 2 and stride 2, floor mode keeps [1,5] and [2,8], and ceil mode adds
// the partial window [3]. Padded [p,1,2,3,4,p] with stride 3 has windows at 0 and 3, with maxima 1
// and 4. A third window would start at 6, past the last input, so ceil mode drops it. With pad [1,
// 0], average pooling turns the first window [0,1] into 0.5 when padding counts and 1 when it is
// excluded. l2 of [3, 4] is 5.
TEST(ProgramSpeechOpsTest, Pooling) {
    const Tensor x = tensor(DType::fp32, {1, 1, 5}, {1, 5, 2, 8, 3});
    const std::string p = "tensor<fp32, [1, 1, 5]> x";
    runCases({
        {"max, floor mode", p, "tensor<fp32, [1, 1, 2]> y = max_pool(x = x, kernel_sizes = tensor<int32, [1]>([2]), strides = tensor<int32, [1]>([2]), pad_type = string(\"valid\"));",
         {x}, {1, 1, 2}, {5, 8}},
        {"max, ceil mode keeps a partial last window", p,
         "tensor<fp32, [1, 1, 3]> y = max_pool(x = x, kernel_sizes = tensor<int32, [1]>([2]), strides = tensor<int32, [1]>([2]), pad_type = string(\"valid\"), ceil_mode = bool(true));",
         {x}, {1, 1, 3}, {5, 8, 3}},
        {"ceil mode drops a window that would start in the padding", "tensor<fp32, [1, 1, 4]> a",
         "tensor<fp32, [1, 1, 2]> y = max_pool(x = a, kernel_sizes = tensor<int32, [1]>([2]), strides = tensor<int32, [1]>([3]), "
         "pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 1]), ceil_mode = bool(true));",
         {tensor(DType::fp32, {1, 1, 4}, {1, 2, 3, 4})}, {1, 1, 2}, {1, 4}},
        {"average counts padding", p,
         "tensor<fp32, [1, 1, 3]> y = avg_pool(x = x, kernel_sizes = tensor<int32, [1]>([2]), strides = tensor<int32, [1]>([2]), pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 0]));",
         {x}, {1, 1, 3}, {0.5, 3.5, 5.5}},
        {"average without padding", p,
         "tensor<fp32, [1, 1, 3]> y = avg_pool(x = x, kernel_sizes = tensor<int32, [1]>([2]), strides = tensor<int32, [1]>([2]), pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 0]), exclude_padding_from_average = bool(true));",
         {x}, {1, 1, 3}, {1, 3.5, 5.5}},
        {"l2", "tensor<fp32, [1, 1, 2]> a", "tensor<fp32, [1, 1, 1]> y = l2_pool(x = a, kernel_sizes = tensor<int32, [1]>([2]), pad_type = string(\"valid\"));",
         {tensor(DType::fp32, {1, 1, 2}, {3, 4})}, {1, 1, 1}, {5}},
    });
}

// x holds channel 0 as [1, 2] and channel 1 as [3, 6]. batch_norm with mean 1 and variance 4 maps
// channel 0 to (1-1)/2 = 0 and (2-1)/2 = 0.5. instance_norm uses channel 1's own mean 4.5 and
// deviation 1.5 to get ±1, which gamma then doubles. l2_norm divides each batch item by its norm,
// e.g. [3, 4] by 5.
TEST(ProgramSpeechOpsTest, Normalisation) {
    // Channels on axis 1, as Neural-Engine layouts put them.
    const Tensor x = tensor(DType::fp32, {1, 2, 1, 2}, {1, 2, 3, 6});
    // The layer_norm body passes no epsilon, so these expectations assume 1e-5 for it.
    const double e = 1e-5;
    // layer_norm over the channel axis sees [1, 3] at the first position (mean 2, variance 1) and
    // [2, 6] at the second (mean 4, variance 4). a and b are the deviations 1 and 2 divided by
    // sqrt(variance + e). Gamma [1, 2] and beta [0, 1] then turn channel 1 into 2a + 1 and 2b + 1.
    const double a = 1 / std::sqrt(1 + e);
    const double b = 2 / std::sqrt(4 + e);
    runCases({
        {"layer_norm over axes [1]", "tensor<fp32, [1, 2, 1, 2]> x",
         "tensor<fp32, [1, 2, 1, 2]> y = layer_norm(x = x, axes = tensor<int32, [1]>([1]), gamma = tensor<fp32, [2]>([1, 2]), beta = tensor<fp32, [2]>([0, 1]));",
         {x}, {1, 2, 1, 2}, {-a, -b, 2 * a + 1, 2 * b + 1}},
        {"batch_norm per channel", "tensor<fp32, [1, 2, 1, 2]> x",
         "tensor<fp32, [1, 2, 1, 2]> y = batch_norm(x = x, mean = tensor<fp32, [2]>([1, 3]), variance = tensor<fp32, [2]>([4, 1]), epsilon = fp32(0));",
         {x}, {1, 2, 1, 2}, {0, 0.5, 0, 3}},
        {"instance_norm with gamma", "tensor<fp32, [1, 2, 1, 2]> x",
         "tensor<fp32, [1, 2, 1, 2]> y = instance_norm(x = x, gamma = tensor<fp32, [2]>([1, 2]), epsilon = fp32(0));",
         {x}, {1, 2, 1, 2}, {-1, 1, -2, 2}},
        {"l2_norm over the last three dims", "tensor<fp32, [2, 1, 1, 2]> x",
         "tensor<fp32, [2, 1, 1, 2]> y = l2_norm(x = x, epsilon = fp32(0));",
         {tensor(DType::fp32, {2, 1, 1, 2}, {3, 4, 0, 2})}, {2, 1, 1, 2}, {0.6, 0.8, 0, 1}},
    });
}

// With size-1 query and key vectors the 1/sqrt(d) scale is 1. Query 1 scores the keys 0 and 2, so
// its row mixes v's rows [1,2] and [3,4] with weight w on the second, giving [1 + 2w, 2 + 2w].
// Query 0 scores both keys 0 and averages them to [2, 3].
TEST(ProgramSpeechOpsTest, Attention) {
    const Tensor q = tensor(DType::fp32, {1, 2, 1}, {1, 0});
    const Tensor k = tensor(DType::fp32, {1, 2, 1}, {0, 2});
    const Tensor v = tensor(DType::fp32, {1, 2, 2}, {1, 2, 3, 4});
    const std::string p = "tensor<fp32, [1, 2, 1]> q, tensor<fp32, [1, 2, 1]> k, tensor<fp32, [1, 2, 2]> v";
    const double w = sigmoid(2.0);  // weight of the second key in row 0
    // The bool mask [true, false, true, true] leaves row 0 only its first key, giving [1, 2]. The
    // float mask [0, -2] is added to every row: row 0 ties at [2, 3], and row 1 weights its second
    // key by sigmoid(-2). Masking both keys of row 0 leaves softmax no finite score, hence NaN.
    // The einsum sums over c, so [1,2] + [3,4] = [4, 6].
    runCases({
        {"no mask", p, "tensor<fp32, [1, 2, 2]> y = scaled_dot_product_attention(query = q, key = k, value = v);",
         {q, k, v}, {1, 2, 2}, {1 + 2 * w, 2 + 2 * w, 2, 3}},
        {"bool mask hides keys", p,
         "tensor<fp32, [1, 2, 2]> y = scaled_dot_product_attention(query = q, key = k, value = v, attn_mask = tensor<bool, [2, 2]>([true, false, true, true]));",
         {q, k, v}, {1, 2, 2}, {1, 2, 2, 3}},
        {"float mask adds and broadcasts", p,
         "tensor<fp32, [1, 2, 2]> y = scaled_dot_product_attention(query = q, key = k, value = v, attn_mask = tensor<fp32, [2]>([0, -2]));",
         {q, k, v}, {1, 2, 2}, {2, 3, 1 + 2 * sigmoid(-2.0), 2 + 2 * sigmoid(-2.0)}},
        {"a fully masked row is NaN", p,
         "tensor<fp32, [1, 2, 2]> y = scaled_dot_product_attention(query = q, key = k, value = v, attn_mask = tensor<bool, [2, 2]>([false, false, true, true]));",
         {q, k, v}, {1, 2, 2}, {NAN, NAN, 2, 3}},
        {"einsum chw,whr->chr", "tensor<fp32, [1, 1, 2]> a",
         "tensor<fp32, [1, 1, 2]> y = einsum(values = (a, tensor<fp32, [2, 1, 2]>([1, 2, 3, 4])), equation = string(\"abc,cbd->abd\"));",
         {tensor(DType::fp32, {1, 1, 2}, {1, 1})}, {1, 1, 2}, {4, 6}},
    });
}

// Four LSTM weights for a single unit with a single input, one each for the input, forget and
// output gates and one for the candidate value z.
struct Gates {
    double wi, wf, wo, wz;  // input weights, one hidden unit and one input
};

// One unit, one input, no recurrence weight: the gates see only x and c.
std::vector<double> lstmByHand(const Gates& g, const std::vector<double>& xs, double peepI, double peepF, double peepO, double clip) {
    // The state starts at zero, matching the zero h0 that every Lstm row passes as both initial_h
    // and initial_c.
    double c = 0;
    double h = 0;
    std::vector<double> hs;
    for (double x : xs) {
        // The input and forget gates look at the cell state from the previous step.
        const double i = sigmoid(g.wi * x + peepI * c);
        const double f = sigmoid(g.wf * x + peepF * c);
        const double z = std::tanh(g.wz * x);
        c = f * c + i * z;
        // Clipping applies to the new cell state before the output gate sees it. A clip of 1e9
        // never binds for these inputs.
        c = std::min(std::max(c, -clip), clip);
        // The output gate's peephole reads the updated c, not the one from the previous step.
        const double o = sigmoid(g.wo * x + peepO * c);
        h = o * std::tanh(c);
        hs.push_back(h);
    }
    return hs;
}

// weight_hh is all zero, so h never feeds back into the gates, and that is what lets lstmByHand
// ignore h. Rows without output_sequence return only the last step, forward[2].
TEST(ProgramSpeechOpsTest, Lstm) {
    const Gates g{0.5, -0.3, 0.8, 1.2};
    // The four rows are g's 0.5, -0.3, 0.8 and 1.2 written as hex floats, in the order wi, wf, wo,
    // wz. back repeats them, so both directions use the same weights.
    const std::string weights =
        "weight_ih = tensor<fp32, [4, 1]>([0x1p-1, -0x1.3333333333333p-2, 0x1.999999999999ap-1, 0x1.3333333333333p+0]), weight_hh = tensor<fp32, [4, 1]>([0, 0, 0, 0])";
    const std::string back =
        "weight_ih_back = tensor<fp32, [4, 1]>([0x1p-1, -0x1.3333333333333p-2, 0x1.999999999999ap-1, 0x1.3333333333333p+0]), weight_hh_back = tensor<fp32, [4, 1]>([0, 0, 0, 0])";
    const Tensor x = tensor(DType::fp32, {3, 1, 1}, {1, -2, 3});
    const Tensor zero1 = tensor(DType::fp32, {1, 1}, {0});
    const Tensor zero2 = tensor(DType::fp32, {1, 2}, {0, 0});
    const std::string p1 = "tensor<fp32, [3, 1, 1]> x, tensor<fp32, [1, 1]> h0";
    const std::string p2 = "tensor<fp32, [3, 1, 1]> x, tensor<fp32, [1, 2]> h0";
    const auto forward = lstmByHand(g, {1, -2, 3}, 0, 0, 0, 1e9);
    // The reverse direction reads x from the last step back. reversed[k] is its output after k + 1
    // steps, so in a bidirectional sequence it sits at step 2 - k, and reversed[2] is its final h.
    const auto reversed = lstmByHand(g, {3, -2, 1}, 0, 0, 0, 1e9);
    // The peephole tensor lists 0.1, 0.2 and 0.3 in the order peepI, peepF, peepO.
    const auto peephole = lstmByHand(g, {1, -2, 3}, 0.1, 0.2, 0.3, 1e9);
    // At the first step c would reach about sigmoid(0.5)·tanh(1.2) ≈ 0.62·0.83 ≈ 0.52, so a clip
    // of 0.25 binds at once. The clip attribute 0x1p-2 is the same 0.25.
    const auto clipped = lstmByHand(g, {1, -2, 3}, 0, 0, 0, 0.25);
    runCases({
        {"sequence output", p1,
         "tensor<fp32, [3, 1, 1]> y, tensor<fp32, [1, 1]> h, tensor<fp32, [1, 1]> c = lstm(x = x, initial_h = h0, initial_c = h0, " + weights +
             ", output_sequence = bool(true));",
         {x, zero1}, {3, 1, 1}, forward},
        {"last step only", p1,
         "tensor<fp32, [1, 1, 1]> y, tensor<fp32, [1, 1]> h, tensor<fp32, [1, 1]> c = lstm(x = x, initial_h = h0, initial_c = h0, " + weights + ");",
         {x, zero1}, {1, 1, 1}, {forward[2]}},
        {"peephole on the new c for the output gate", p1,
         "tensor<fp32, [3, 1, 1]> y, tensor<fp32, [1, 1]> h, tensor<fp32, [1, 1]> c = lstm(x = x, initial_h = h0, initial_c = h0, " + weights +
             ", peephole = tensor<fp32, [3]>([0x1.999999999999ap-4, 0x1.999999999999ap-3, 0x1.3333333333333p-2]), output_sequence = bool(true));",
         {x, zero1}, {3, 1, 1}, peephole},
        {"clip", p1,
         "tensor<fp32, [3, 1, 1]> y, tensor<fp32, [1, 1]> h, tensor<fp32, [1, 1]> c = lstm(x = x, initial_h = h0, initial_c = h0, " + weights +
             ", clip = fp32(0x1p-2), output_sequence = bool(true));",
         {x, zero1}, {3, 1, 1}, clipped},
        {"bidirectional keeps reverse outputs at their own steps", p2,
         "tensor<fp32, [3, 1, 2]> y, tensor<fp32, [1, 2]> h, tensor<fp32, [1, 2]> c = lstm(x = x, initial_h = h0, initial_c = h0, " + weights + ", " +
             back + ", direction = string(\"bidirectional\"), output_sequence = bool(true));",
         {x, zero2}, {3, 1, 2}, {forward[0], reversed[2], forward[1], reversed[1], forward[2], reversed[0]}},
        {"final h of both directions", p2,
         "tensor<fp32, [1, 1, 2]> s, tensor<fp32, [1, 2]> y, tensor<fp32, [1, 2]> c = lstm(x = x, initial_h = h0, initial_c = h0, " + weights + ", " +
             back + ", direction = string(\"bidirectional\"));",
         {x, zero2}, {1, 2}, {forward[2], reversed[2]}},
    });
}

// Affine dequantize computes (q - zero_point)·scale per row, so row 1, with scale 2 and zero point
// 1, maps 4 to 6 and 0 to -2. Packed 2-bit indices are read from the low bits: 228 is 0b11100100,
// giving 0, 1, 2, 3, and the byte 2 gives index 2, hence 10 to 13 then 12. The sparse mask 9 =
// 0b1001 places 5 and 6 at flat positions 0 and 3.
TEST(ProgramSpeechOpsTest, CompressedWeights) {
    // In the blocked tables each table row serves one row group: row 0 reads [1, 2] with indices
    // 0, 1, and row 1 reads [3, 4] with 1, 1. With vector_axis each index picks a pair, so indices
    // 1, 0 expand to [3, 4, 1, 2]. The int8 table first scales to [0.5, 1] and [1.5, 2]. In the
    // int4 row, block 1 takes (data - 1)·2, so 3 and 7 become 4 and 12. In quantize, 1.25/0.5 =
    // 2.5 rounds to 2 (ties to even) and then adds 1, and -199 clamps to -128, which dequantizes
    // to -64.5.
    runCases({
        {"affine dequantize per channel (attributes)", "",
         "tensor<fp32, [2, 2]> y = constexpr_affine_dequantize()[axis = int32(0), quantized_data = tensor<int8, [2, 2]>([1, -1, 4, 0]), "
         "scale = tensor<fp32, [2]>([0x1p-1, 0x1p+1]), zero_point = tensor<int8, [2]>([0, 1])];",
         {}, {2, 2}, {0.5, -0.5, 6, -2}},
        {"cast fp16 to fp32 (inputs)", "", "tensor<fp32, [2]> y = constexpr_cast(source_val = tensor<fp16, [2]>([0x1p-1, -0x1.8p+1]), output_dtype = string(\"fp32\"));",
         {}, {2}, {0.5, -3}},
        {"flat 2-bit table in packed bytes", "",
         "tensor<fp32, [5]> y = constexpr_lut_to_dense()[indices = tensor<uint8, [2]>([228, 2]), lut = tensor<fp32, [4]>([10, 11, 12, 13]), shape = tensor<uint32, [1]>([5])];",
         {}, {5}, {10, 11, 12, 13, 12}},
        {"blocked table per row group", "",
         "tensor<fp32, [2, 2]> y = constexpr_lut_to_dense(indices = tensor<uint1, [2, 2]>([0, 1, 1, 1]), lut = tensor<fp32, [2, 1, 2, 1]>([1, 2, 3, 4]));",
         {}, {2, 2}, {1, 2, 4, 4}},
        {"vectors along vector_axis", "",
         "tensor<fp32, [1, 4]> y = constexpr_lut_to_dense(indices = tensor<uint1, [1, 2]>([1, 0]), lut = tensor<fp32, [1, 1, 2, 2]>([1, 2, 3, 4]), vector_axis = int32(1));",
         {}, {1, 4}, {3, 4, 1, 2}},
        {"a table that is itself int8", "",
         "tensor<fp32, [2, 1, 2, 1]> t = constexpr_blockwise_shift_scale(data = tensor<int8, [2, 1, 2, 1]>([1, 2, 3, 4]), scale = tensor<fp32, [1, 1, 1, 1]>([0x1p-1]));\n"
         "tensor<fp32, [2, 2]> y = constexpr_lut_to_dense(indices = tensor<uint1, [2, 2]>([0, 1, 1, 0]), lut = t);",
         {}, {2, 2}, {0.5, 1, 2, 1.5}},
        {"sparse mask (packed bytes)", "",
         "tensor<fp32, [2, 2]> y = constexpr_sparse_to_dense()[mask = tensor<uint8, [1]>([9]), nonzero_data = tensor<fp32, [2]>([5, 6]), shape = tensor<uint32, [2]>([2, 2])];",
         {}, {2, 2}, {5, 0, 0, 6}},
        {"sparse mask (uint1 tensor)", "",
         "tensor<fp32, [3]> y = constexpr_sparse_to_dense(mask = tensor<uint1, [3]>([0, 1, 1]), nonzero_data = tensor<fp32, [2]>([5, 6]));",
         {}, {3}, {0, 5, 6}},
        {"int4 per-block scales and offsets", "",
         "tensor<fp32, [1, 4]> y = constexpr_blockwise_shift_scale(data = tensor<int4, [1, 4]>([1, -2, 3, 7]), scale = tensor<fp32, [1, 2]>([1, 2]), offset = tensor<int4, [1, 2]>([0, 1]));",
         {}, {1, 4}, {1, -2, 4, 12}},
        {"run-time quantize and dequantize", "tensor<fp32, [3]> x",
         "tensor<int8, [3]> q = quantize(input = x, scale = fp32(0x1p-1), zero_point = int8(1), output_dtype = string(\"int8\"));\n"
         "tensor<fp32, [3]> y = dequantize(input = q, scale = fp32(0x1p-1), zero_point = int8(1));",
         {tensor(DType::fp32, {3}, {0.76, -100, 1.25})}, {3}, {1, -64.5, 1}},
    });
}

// Each body is inconsistent in exactly one way and must fail with a message naming the op by its
// name attribute and its kind.
TEST(ProgramSpeechOpsTest, InconsistentCompressedWeightsAndGroupsFailByName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tensor<fp32, [1, 3]> y = constexpr_blockwise_shift_scale(data = tensor<int8, [1, 3]>([1, 2, 3]), scale = tensor<fp32, [1, 2]>([1, 2]))[name = string(\"w\")];",
         "'w' (constexpr_blockwise_shift_scale): has a scale of [1, 2] whose blocks do not divide [1, 3]"},
        {"tensor<fp32, [2]> y = constexpr_lut_to_dense(indices = tensor<uint2, [2]>([0, 1]), lut = tensor<fp32, [2, 1]>([1, 2]))[name = string(\"w\")];",
         "'w' (constexpr_lut_to_dense): needs a table of rank 3"},
        {"tensor<fp32, [3]> y = constexpr_sparse_to_dense(mask = tensor<uint1, [3]>([1, 1, 1]), nonzero_data = tensor<fp32, [2]>([5, 6]))[name = string(\"w\")];",
         "'w' (constexpr_sparse_to_dense): has a mask with 3 set bits for 2 values"},
    };
    programtest::expectProgramErrors(cases);
    // The conv case needs an input parameter x, so it is run directly. Reaching ADD_FAILURE means
    // run returned normally.
    try {
        programtest::run("func main<ios18>(tensor<fp32, [1, 3, 2]> x) {\n"
                         "tensor<fp32, [1, 3, 2]> y = conv(x = x, weight = tensor<fp32, [3, 1, 1]>([1, 1, 1]), groups = int32(2))[name = string(\"c\")];\n} -> (y);",
                         {Tensor::make(DType::fp32, {1, 3, 2})});
        ADD_FAILURE();
    } catch (const ProgramError& error) {
        // Three channels cannot be split into two equal groups.
        EXPECT_NE(std::string(error.what()).find("'c' (conv): has groups = 2 that do not fit 3 input and 3 output channels"), std::string::npos)
            << error.what();
    }
}

}  // namespace
