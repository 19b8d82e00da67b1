/*
 * Checks computed results for transposed convolution, GRU and RNN, sparse compressed constant
 * weights and the resizing ops. Each OpCase gives a label, the main function's parameters, the
 * body, the input tensors, and the expected shape and flat values of y. runCases runs them all.
 * Each expected value is worked out by hand from small inputs, and the comments below trace them.
 * Inconsistent sparse weights and impossible resize arguments go through expectProgramErrors,
 * whose messages must name the op and its cause.
 */
#include "ProgramTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform::ml::mil;
using programtest::OpCase;
using programtest::runCases;
using programtest::tensor;

namespace {

// With x = [1, 2] and weight [1, 10], stride 2 puts x[i] * weight at position 2i, giving [1, 10,
// 2, 20]. A custom pad [1, 0] drops one value from the start, leaving [10, 2, 20]. At stride 1 the
// taps overlap, giving the full result [1, 10 + 2, 20] = [1, 12, 20]. "same" trims that to length
// 2 by dropping the end, giving [1, 12], while same_lower drops the start, giving [12, 20].
TEST(ProgramRemainingOpsTest, ConvolutionTranspose) {
    // One batch, one channel and two positions. The 2-D cases build their own inputs.
    const Tensor x = tensor(DType::fp32, {1, 1, 2}, {1, 2});
    const std::string p = "tensor<fp32, [1, 1, 2]> x";
    // Dilation 2 spreads the two taps two apart. x[0] lands at positions 0 and 2, and x[1] at 1
    // and 3, giving [1, 2, 10, 20]. output_shape 5 adds one zero after the four computed values.
    const std::string w = "weight = tensor<fp32, [1, 1, 2]>([1, 10])";
    // In the groups cases each input channel uses its own weight slice. 1 * 3 + 0.5 = 3.5 and 2 *
    // 4 = 8. With two output channels per group, 1 * [1, 2] and 2 * [3, 4] give [1, 2, 6, 8]. In
    // the 2-D overlap case, the all-ones kernel gives the 3x3 result [[1, 3, 2], [4, 10, 6], [3,
    // 7, 4]]. The pad takes begin and end pairs per dimension, so [1, 0, 0, 1] drops the first row
    // and the last column, leaving [[4, 10], [3, 7]].
    runCases({
        {"valid", p, "tensor<fp32, [1, 1, 4]> y = conv_transpose(x = x, " + w + ", strides = tensor<int32, [1]>([2]));", {x}, {1, 1, 4}, {1, 10, 2, 20}},
        {"custom pads crop", p,
         "tensor<fp32, [1, 1, 3]> y = conv_transpose(x = x, " + w + ", strides = tensor<int32, [1]>([2]), pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 0]));",
         {x}, {1, 1, 3}, {10, 2, 20}},
        {"same crops the smaller half first", p, "tensor<fp32, [1, 1, 2]> y = conv_transpose(x = x, " + w + ", pad_type = string(\"same\"));",
         {x}, {1, 1, 2}, {1, 12}},
        {"same_lower crops the larger half first", p, "tensor<fp32, [1, 1, 2]> y = conv_transpose(x = x, " + w + ", pad_type = string(\"same_lower\"));",
         {x}, {1, 1, 2}, {12, 20}},
        {"output_shape pads the end", p,
         "tensor<fp32, [1, 1, 5]> y = conv_transpose(x = x, " + w + ", strides = tensor<int32, [1]>([2]), output_shape = tensor<int32, [3]>([1, 1, 5]));",
         {x}, {1, 1, 5}, {1, 10, 2, 20, 0}},
        {"dilation", p, "tensor<fp32, [1, 1, 4]> y = conv_transpose(x = x, " + w + ", dilations = tensor<int32, [1]>([2]));", {x}, {1, 1, 4}, {1, 2, 10, 20}},
        {"groups and bias", "tensor<fp32, [1, 2, 1]> a",
         "tensor<fp32, [1, 2, 1]> y = conv_transpose(x = a, weight = tensor<fp32, [2, 1, 1]>([3, 4]), groups = int32(2), bias = tensor<fp32, [2]>([0x1p-1, 0]));",
         {tensor(DType::fp32, {1, 2, 1}, {1, 2})}, {1, 2, 1}, {3.5, 8}},
        {"groups of two output channels", "tensor<fp32, [1, 2, 1]> a",
         "tensor<fp32, [1, 4, 1]> y = conv_transpose(x = a, weight = tensor<fp32, [2, 2, 1]>([1, 2, 3, 4]), groups = int32(2));",
         {tensor(DType::fp32, {1, 2, 1}, {1, 2})}, {1, 4, 1}, {1, 2, 6, 8}},
        {"2-D, stride 2: blocks side by side", "tensor<fp32, [1, 1, 2, 2]> a",
         "tensor<fp32, [1, 1, 4, 4]> y = conv_transpose(x = a, weight = tensor<fp32, [1, 1, 2, 2]>([1, 10, 100, 1000]), strides = tensor<int32, [2]>([2, 2]));",
         {tensor(DType::fp32, {1, 1, 2, 2}, {1, 2, 3, 4})}, {1, 1, 4, 4},
         {1, 10, 2, 20, 100, 1000, 200, 2000, 3, 30, 4, 40, 300, 3000, 400, 4000}},
        {"2-D, overlapping and cropped per dim", "tensor<fp32, [1, 1, 2, 2]> a",
         "tensor<fp32, [1, 1, 2, 2]> y = conv_transpose(x = a, weight = tensor<fp32, [1, 1, 2, 2]>([1, 1, 1, 1]), pad_type = string(\"custom\"), "
         "pad = tensor<int32, [4]>([1, 0, 0, 1]));",
         {tensor(DType::fp32, {1, 1, 2, 2}, {1, 2, 3, 4})}, {1, 1, 2, 2}, {4, 10, 3, 7}},
    });
}

// Logistic function used by the hand-written GRU step below.
double sigmoid(double v) { return 1 / (1 + std::exp(-v)); }

TEST(ProgramRemainingOpsTest, GruAndRnn) {
    // One unit: W = [r, o, z] = [0.5, -1, 0.25], R = [1, 2, -0.5], bias = [0.125, 0.25, -0.25], input bias = [0.5, 1, 0].
    const double wr = 0.5, wo = -1, wz = 0.25, ur = 1, uo = 2, uz = -0.5, br = 0.125, bo = 0.25, bz = -0.25, ir = 0.5, io = 1, iz = 0;
    // One GRU update for a single unit from input x and previous state h. Without `after`, bo is
    // added outside the reset product and r scales only uo * h. With `after`, r scales uo * h +
    // bo, and the input biases ir, io and iz are added outside. In both forms the new state is (1
    // - z) * o + z * h.
    auto step = [&](double x, double h, bool after) {
        const double r = sigmoid(wr * x + ur * h + br + (after ? ir : 0));
        const double z = sigmoid(wz * x + uz * h + bz + (after ? iz : 0));
        const double o = after ? std::tanh(wo * x + io + r * (uo * h + bo)) : std::tanh(wo * x + bo + r * (uo * h));
        return (1 - z) * o + z * h;
    };
    // States after the two time steps, x = 1 then x = -2, starting from h0 = 0.5. The after values
    // use the reset_after form.
    const double before1 = step(1, 0.5, false), before2 = step(-2, before1, false);
    const double after1 = step(1, 0.5, true), after2 = step(-2, after1, true);
    // The same numbers as the constants above, written in hex: 0x1p-1 = 0.5, 0x1p-2 = 0.25 and
    // 0x1p-3 = 0.125. Each weight tensor lists its rows in the r, o, z order named in the comment
    // above.
    const std::string weights =
        "weight_ih = tensor<fp32, [3, 1]>([0x1p-1, -1, 0x1p-2]), weight_hh = tensor<fp32, [3, 1]>([1, 2, -0x1p-1]), "
        "bias = tensor<fp32, [3]>([0x1p-3, 0x1p-2, -0x1p-2])";
    const std::string p = "tensor<fp32, [2, 1, 1]> x, tensor<fp32, [1, 1]> h0";
    // x holds the two steps 1 and -2 along its first axis, which the sequence outputs of shape [2,
    // 1, 1] index by time step.
    const std::vector<Tensor> inputs = {tensor(DType::fp32, {2, 1, 1}, {1, -2}), tensor(DType::fp32, {1, 1}, {0.5})};
    // With output_sequence, y holds both steps. Without it, y holds only the last state, after2.
    // In reverse, x = -2 is consumed first and then x = 1, and y there is the final state output.
    // The rnn expectation is h1 = tanh(0.5 * 1 - 1 * 0.5 + 0.25) and h2 = tanh(0.5 * -2 - h1 +
    // 0.25).
    runCases({
        {"gru: the reset scales the recurrent term, the bias stays outside", p,
         "tensor<fp32, [2, 1, 1]> y, tensor<fp32, [1, 1]> h = gru(x = x, initial_h = h0, " + weights + ", output_sequence = bool(true));",
         inputs, {2, 1, 1}, {before1, before2}},
        {"gru with reset_after and input_bias", p,
         "tensor<fp32, [1, 1, 1]> y, tensor<fp32, [1, 1]> h = gru(x = x, initial_h = h0, " + weights +
             ", reset_after = bool(true), input_bias = tensor<fp32, [3]>([0x1p-1, 1, 0]));",
         inputs, {1, 1, 1}, {after2}},
        {"gru in reverse", p,
         "tensor<fp32, [1, 1, 1]> s, tensor<fp32, [1, 1]> y = gru(x = x, initial_h = h0, " + weights + ", direction = string(\"reverse\"));",
         inputs, {1, 1}, {step(1, step(-2, 0.5, false), false)}},
        {"rnn", p,
         "tensor<fp32, [2, 1, 1]> y, tensor<fp32, [1, 1]> h = rnn(x = x, initial_h = h0, weight_ih = tensor<fp32, [1, 1]>([0x1p-1]), "
         "weight_hh = tensor<fp32, [1, 1]>([-1]), bias = tensor<fp32, [1]>([0x1p-2]), output_sequence = bool(true));",
         inputs, {2, 1, 1}, {std::tanh(0.5 - 0.5 + 0.25), std::tanh(-1 - std::tanh(0.25) + 0.25)}},
    });
}

// Expected results, case by case. Case one has mask [1, 0, 1, 1] and a two-entry table per row.
// Row 0's single set bit takes index 1 from [1, 2], giving 2. Row 1 takes indices 0 and 1 from [3,
// 4]. So the dense result is [2, 0, 3, 4]. In case two, with vector_axis 0 the [1, 3] mask widens
// to two rows, and each index selects a two-value vector laid down that axis. Index 0 fills column
// 0 with 1 and 2, and index 1 fills column 2 with 3 and 4. In case three each value is (data -
// offset) * scale per row: (4 - 0) * 0.5 = 2, (6 - 1) * 2 = 10 and (-2 - 1) * 2 = -6. In case
// four, -8 and 7 times 0.25 give -2 and 1.75.
TEST(ProgramRemainingOpsTest, SparseCompressedWeights) {
    runCases({
        {"table lookup of the set entries, a table per row group", "",
         "tensor<uint1, [2, 2]> m, tensor<fp32, [3]> v = constexpr_lut_to_sparse(indices_mask = tensor<uint1, [2, 2]>([1, 0, 1, 1]), "
         "indices_nonzero_data = tensor<uint1, [3]>([1, 0, 1]), lut = tensor<fp32, [2, 1, 2, 1]>([1, 2, 3, 4]));\n"
         "tensor<fp32, [2, 2]> y = constexpr_sparse_to_dense(mask = m, nonzero_data = v);",
         {}, {2, 2}, {2, 0, 3, 4}},
        {"vectors along a leading axis keep the widened mask's order", "",
         "tensor<uint1, [2, 3]> m, tensor<fp32, [4]> v = constexpr_lut_to_sparse(indices_mask = tensor<uint1, [1, 3]>([1, 0, 1]), "
         "indices_nonzero_data = tensor<uint1, [2]>([0, 1]), lut = tensor<fp32, [1, 1, 2, 2]>([1, 2, 3, 4]), vector_axis = int32(0));\n"
         "tensor<fp32, [2, 3]> y = constexpr_sparse_to_dense(mask = m, nonzero_data = v);",
         {}, {2, 3}, {1, 0, 3, 2, 0, 4}},
        {"per-row scale and offset of the set entries", "",
         "tensor<uint1, [2, 2]> m, tensor<fp32, [3]> v = constexpr_sparse_blockwise_shift_scale(data_mask = tensor<uint1, [2, 2]>([0, 1, 1, 1]), "
         "nonzero_data = tensor<int8, [3]>([4, 6, -2]), scale = tensor<fp32, [2, 1]>([0x1p-1, 2]), offset = tensor<int8, [2, 1]>([0, 1]));\n"
         "tensor<fp32, [2, 2]> y = constexpr_sparse_to_dense(mask = m, nonzero_data = v);",
         {}, {2, 2}, {0, 2, 10, -6}},
        {"int4 values, one scale, no offset", "",
         "tensor<uint1, [3]> m, tensor<fp16, [2]> v = constexpr_sparse_blockwise_shift_scale(data_mask = tensor<uint1, [3]>([1, 1, 0]), "
         "nonzero_data = tensor<int4, [2]>([-8, 7]), scale = tensor<fp16, [1]>([0x1p-2]));\n"
         "tensor<fp16, [3]> y = constexpr_sparse_to_dense(mask = m, nonzero_data = v);",
         {}, {3}, {-2, 1.75, 0}},
    });
}

// Every message starts with the op's name and type. A mask with one set bit cannot take two
// values. uint2 indices need 2^2 = 4 table entries, but the table has 2. The mask must be uint1. A
// scale of [2] cannot split a length of 3 into equal blocks.
TEST(ProgramRemainingOpsTest, InconsistentSparseWeightsFailByName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tensor<uint1, [2]> m, tensor<fp32, [2]> y = constexpr_lut_to_sparse(indices_mask = tensor<uint1, [2]>([1, 0]), "
         "indices_nonzero_data = tensor<uint1, [2]>([0, 1]), lut = tensor<fp32, [1, 2, 1]>([1, 2]))[name = string(\"w\")];",
         "'w' (constexpr_lut_to_sparse): has a mask with 1 set bits for 2 values"},
        {"tensor<uint1, [2]> m, tensor<fp32, [1]> y = constexpr_lut_to_sparse(indices_mask = tensor<uint1, [2]>([1, 0]), "
         "indices_nonzero_data = tensor<uint2, [1]>([3]), lut = tensor<fp32, [1, 2, 1]>([1, 2]))[name = string(\"w\")];",
         "'w' (constexpr_lut_to_sparse): needs 4 table entries for uint2 indices, not 2"},
        {"tensor<uint1, [2]> m, tensor<fp32, [1]> y = constexpr_sparse_blockwise_shift_scale(data_mask = tensor<uint8, [2]>([1, 0]), "
         "nonzero_data = tensor<int8, [1]>([3]), scale = tensor<fp32, [1]>([1]))[name = string(\"w\")];",
         "'w' (constexpr_sparse_blockwise_shift_scale): needs a uint1 mask, not uint8"},
        {"tensor<uint1, [3]> m, tensor<fp32, [1]> y = constexpr_sparse_blockwise_shift_scale(data_mask = tensor<uint1, [3]>([1, 0, 0]), "
         "nonzero_data = tensor<int8, [1]>([3]), scale = tensor<fp32, [2]>([1, 2]))[name = string(\"w\")];",
         "'w' (constexpr_sparse_blockwise_shift_scale): has a scale of [2] whose blocks do not divide [3]"},
    };
    programtest::expectProgramErrors(cases);
}

// Most cases resample the row [1, 2, 4] along its width. With align_corners, x_in = i * (3 - 1) /
// (6 - 1), which runs 0, 0.4, 0.8, 1.2, 1.6, 2 and gives 1, 1.4, 1.8, 2.4, 3.2, 4. With half-pixel
// centres, x_in = (i + 0.5) * 0.5 - 0.5. The first value, -0.25, clamps to 0, and the last, 2.25,
// clamps to 2.
TEST(ProgramRemainingOpsTest, ResizingGrids) {
    // A one-row, three-column input, so only the width changes in the cases that use it.
    const std::string row = "tensor<fp32, [1, 1, 1, 3]> x";
    const std::vector<Tensor> ramp = {tensor(DType::fp32, {1, 1, 1, 3}, {1, 2, 4})};
    // Builds a statement whose output y has the given width, calling op on x with the extra
    // arguments.
    auto widen = [](const std::string& op, int width, const std::string& args) {
        return "tensor<fp32, [1, 1, 1, " + std::to_string(width) + "]> y = " + op + "(x = x, " + args + ");";
    };
    // resize_bilinear to width 5 under the named sampling_mode. DEFAULT samples at i * 3 / 5, that
    // is 0, 0.6, 1.2, 1.8, 2.4, and the last clamps to the final value 4. STRICT_ALIGN_CORNERS
    // samples at i * 2 / 4. UNALIGN_CORNERS samples at (i + 0.5) * 0.6 - 0.5, that is -0.2, 0.4,
    // 1.0, 1.6, 2.2.
    auto mode = [&](const char* sampling) {
        return widen("resize_bilinear", 5, "target_size_height = int32(1), target_size_width = int32(5), sampling_mode = string(\"" +
                                               std::string(sampling) + "\")");
    };
    // For nearest, floor(i * in / out) with 3 -> 4 gives sources 0, 0, 1, 2, and with 3 -> 5 gives
    // 0, 0, 1, 1, 2. The resize cases read only the last resized_dims entries of shape, so [7, 5]
    // with resized_dims 1 resizes to 5. A 0 in shape keeps that dimension as it is. Nearest on
    // half-pixel centres rounds -0.2, 0.4, 1.0, 1.6, 2.2 to sources 0, 0, 1, 2, 2. An empty batch
    // gives an empty result of the scaled shape.
    runCases({
        {"nearest upsampling repeats (width only, size found at run time)", "tensor<fp32, [1, 1, 1, ?]> x",
         "tensor<fp32, [1, 1, 1, ?]> y = upsample_nearest_neighbor(x = x, scale_factor_height = int32(1), scale_factor_width = int32(2));",
         ramp, {1, 1, 1, 6}, {1, 1, 2, 2, 4, 4}},
        {"nearest keeps infinities apart", row, widen("upsample_nearest_neighbor", 6, "scale_factor_width = int32(2)"),
         {tensor(DType::fp32, {1, 1, 1, 3}, {1, INFINITY, -INFINITY})}, {1, 1, 1, 6}, {1, 1, INFINITY, INFINITY, -INFINITY, -INFINITY}},
        {"nearest upsampling by 1.5 floors i * in / out", row, widen("upsample_nearest_neighbor", 4, "scale_factor_width = fp32(0x1.8p+0)"),
         ramp, {1, 1, 1, 4}, {1, 1, 2, 4}},
        {"bilinear, corners aligned (the default)", row, widen("upsample_bilinear", 6, "scale_factor_width = fp32(2)"),
         ramp, {1, 1, 1, 6}, {1, 1.4, 1.8, 2.4, 3.2, 4}},
        {"bilinear, half-pixel centres clamp at the edges", row,
         widen("upsample_bilinear", 6, "scale_factor_width = fp32(2), align_corners = bool(false)"), ramp, {1, 1, 1, 6},
         {1, 1.25, 1.75, 2.5, 3.5, 4}},
        {"bilinear, neither: x_in = x_out * in / out", row,
         widen("upsample_bilinear", 6, "scale_factor_width = fp32(2), align_corners = bool(false), half_pixel_centers = bool(false)"), ramp,
         {1, 1, 1, 6}, {1, 1.5, 2, 3, 4, 4}},
        {"bilinear by 1.5 samples at in / out steps", row,
         widen("upsample_bilinear", 4, "scale_factor_width = fp32(0x1.8p+0), align_corners = bool(false)"), ramp, {1, 1, 1, 4},
         {1, 1.625, 2.75, 4}},
        {"bilinear in two dims", "tensor<fp16, [1, 1, 2, 2]> x",
         "tensor<fp16, [1, 1, 4, 4]> y = upsample_bilinear(x = x, scale_factor_height = fp32(2), scale_factor_width = fp32(2), align_corners = bool(false));",
         {tensor(DType::fp16, {1, 1, 2, 2}, {1, 2, 3, 4})}, {1, 1, 4, 4},
         {1, 1.25, 1.75, 2, 1.5, 1.75, 2.25, 2.5, 2.5, 2.75, 3.25, 3.5, 3, 3.25, 3.75, 4}},
        {"DEFAULT: spacing in / out from 0", row, mode("DEFAULT"), ramp, {1, 1, 1, 5}, {1, 1.6, 2.4, 3.6, 4}},
        {"STRICT_ALIGN_CORNERS", row, mode("STRICT_ALIGN_CORNERS"), ramp, {1, 1, 1, 5}, {1, 1.5, 2, 3, 4}},
        {"UNALIGN_CORNERS (half-pixel)", row, mode("UNALIGN_CORNERS"), ramp, {1, 1, 1, 5}, {1, 1.4, 2, 3.2, 4}},
        {"OFFSET_CORNERS", row, mode("OFFSET_CORNERS"), ramp, {1, 1, 1, 5}, {1.2, 1.6, 2, 2.8, 3.6}},
        {"ALIGN_CORNERS to one sample takes the first", row,
         widen("resize_bilinear", 1, "target_size_width = int32(1), sampling_mode = string(\"ALIGN_CORNERS\")"), ramp, {1, 1, 1, 1}, {1}},
        {"STRICT_ALIGN_CORNERS to one sample takes the centre", row,
         widen("resize_bilinear", 1, "target_size_width = int32(1), sampling_mode = string(\"STRICT_ALIGN_CORNERS\")"), ramp, {1, 1, 1, 1}, {2}},
        {"nearest resize floors i * in / out", row,
         widen("resize_nearest_neighbor", 5, "target_size_height = int32(1), target_size_width = int32(5)"), ramp, {1, 1, 1, 5}, {1, 1, 2, 2, 4}},
        {"resize: only the last resized_dims entries of shape count", row,
         widen("resize", 5, "shape = tensor<int32, [2]>([7, 5]), resized_dims = uint32(1)"), ramp, {1, 1, 1, 5}, {1, 1.6, 2.4, 3.6, 4}},
        {"resize: nearest on half-pixel centres rounds", row,
         widen("resize", 5, "shape = tensor<int32, [1]>([5]), resized_dims = uint32(1), interpolation_mode = string(\"NEAREST_NEIGHBOR\"), "
                            "sampling_mode = string(\"UNALIGN_CORNERS\")"),
         ramp, {1, 1, 1, 5}, {1, 1, 2, 4, 4}},
        {"resize: 0 keeps the input's size", "tensor<fp32, [1, 2, 2]> x",
         "tensor<fp32, [1, 3, 2]> y = resize(x = x, shape = tensor<int32, [2]>([3, 0]), resized_dims = uint32(2), interpolation_mode = string(\"NEAREST_NEIGHBOR\"));",
         {tensor(DType::fp32, {1, 2, 2}, {1, 2, 3, 4})}, {1, 3, 2}, {1, 2, 1, 2, 3, 4}},
        {"empty batch", "tensor<fp32, [0, 1, 1, 3]> x",
         "tensor<fp32, [0, 1, 2, 6]> y = upsample_nearest_neighbor(x = x, scale_factor_height = int32(2), scale_factor_width = int32(2));",
         {Tensor::make(DType::fp32, {0, 1, 1, 3})}, {0, 1, 2, 6}, {}},
    });
}

// Each call is wrapped in a statement named "r" with a y of unknown height and width, then run on
// a [1, 1, 1, 3] input. align_corners and half_pixel_centers are mutually exclusive. A shape of
// size 1 cannot carry resized_dims 2. A 2e9 by 2e9 target is refused as too large.
TEST(ProgramRemainingOpsTest, ImpossibleResizingFailsByName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"upsample_bilinear(x = x, scale_factor_width = fp32(2), align_corners = bool(true), half_pixel_centers = bool(true))",
         "cannot align corners and use half-pixel centres at once"},
        {"resize_bilinear(x = x, target_size_width = int32(2), sampling_mode = string(\"CORNERS\"))", "has an unknown sampling_mode 'CORNERS'"},
        {"upsample_nearest_neighbor(x = x, scale_factor_width = fp32(-1))", "needs a positive 'scale_factor_width'"},
        {"resize(x = x, shape = tensor<int32, [1]>([2]), resized_dims = uint32(2))", "needs resized_dims <= size(shape) <= rank(x)"},
        {"resize_bilinear(x = x, target_size_width = int32(2000000000), target_size_height = int32(2000000000))", "resizes to a tensor too large"},
    };
    std::vector<std::pair<std::string, std::string>> bodies;
    // Wraps each call in a full statement so that its message can be checked.
    for (const auto& [call, message] : cases) {
        bodies.emplace_back("tensor<fp32, [1, 1, ?, ?]> y = " + call + "[name = string(\"r\")];", message);
    }
    programtest::expectProgramErrors(bodies, "tensor<fp32, [1, 1, 1, 3]> x", {Tensor::make(DType::fp32, {1, 1, 1, 3})});
}

}  // namespace
