/*
 * Runs single ops of the program interpreter against hand-worked results. Each runCases entry
 * gives a case name, the parameter list of main, a body that defines y, the input tensors, and the
 * expected shape and flat data of y. The groups cover elementwise maths and broadcasting, casts,
 * softmax and reductions, shape ops, and gather and scatter. Two further tests expect a
 * ProgramError with exact message text: one for contradictions found while running, the other for
 * sizes taken from the program text, checked under both kernel sets. setReferenceKernels is
 * global, so the last test sets it back to fast kernels.
 */
#include "ProgramTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform::ml::mil;
using programtest::tensor;

namespace {

using programtest::OpCase;
using programtest::runCases;
// Used below as the fp16 overflow result and as the mask value that empties a softmax row.
constexpr double kInf = INFINITY;

TEST(ProgramOpsTest, ElementwiseBroadcastingAndNumerics) {
    const Tensor row = tensor(DType::fp32, {3}, {1, 2, 3});
    const Tensor column = tensor(DType::fp32, {2, 1}, {10, 20});
    // Worked values: [3] plus [2, 1] gives y[i][j] = a[j] + b[i], so row 1 is 20 + {1, 2, 3}.
    // floor_div(7, -3) = floor(-2.33) = -3 and mod = 7 - (-3)(-3) = -2; for -7, q = 2 and r = -7 -
    // 2(-3) = -1, so r takes the divisor's sign. Rounding sends 0.5 to 0 and 2.5 to 2. rsqrt(0)
    // with epsilon 0x1p-2 = 0.25 is 1/sqrt(0.25) = 2. Exact gelu is x times the standard normal
    // CDF, which is 0.8413 at 1.
    runCases({
        {"broadcast across ranks", "tensor<fp32, [3]> a, tensor<fp32, [2, 1]> b", "tensor<fp32, [2, 3]> y = add(x = a, y = b);",
         {row, column}, {2, 3}, {11, 12, 13, 21, 22, 23}},
        {"scalar with an empty dim", "tensor<fp32, [0, 3]> a", "tensor<fp32, [0, 3]> y = mul(x = a, y = fp32(2));",
         {Tensor::make(DType::fp32, {0, 3})}, {0, 3}, {}},
        {"softmax of nothing", "tensor<fp32, [0, 3]> a", "tensor<fp32, [0, 3]> y = softmax(x = a, axis = int32(-1));",
         {Tensor::make(DType::fp32, {0, 3})}, {0, 3}, {}},
        {"pow with a negative base", "tensor<fp32, [3]> a", "tensor<fp32, [3]> y = pow(x = a, y = fp32(2));",
         {tensor(DType::fp32, {3}, {-3, 2, -0.5})}, {3}, {9, 4, 0.25}},
        {"floor_div and mod follow the divisor's sign", "tensor<int32, [4]> a",
         "tensor<int32, [4]> q = floor_div(x = a, y = int32(-3));\ntensor<int32, [4]> r = mod(x = a, y = int32(-3));\n"
         "tensor<int32, [8]> y = concat(values = (q, r), axis = int32(0));",
         {tensor(DType::int32, {4}, {7, -7, 6, 0})}, {8}, {-3, 2, -2, 0, -2, -1, 0, 0}},
        {"integer division by zero gives 0", "tensor<int32, [2]> a", "tensor<int32, [2]> y = floor_div(x = a, y = int32(0));",
         {tensor(DType::int32, {2}, {5, -5})}, {2}, {0, 0}},
        {"round is half to even", "tensor<fp32, [5]> a", "tensor<fp32, [5]> y = round(x = a);",
         {tensor(DType::fp32, {5}, {0.5, 1.5, 2.5, -0.5, -1.5})}, {5}, {0, 2, 2, -0, -2}},
        {"log adds its epsilon", "tensor<fp32, [1]> a", "tensor<fp32, [1]> y = log(x = a);",
         {tensor(DType::fp32, {1}, {0})}, {1}, {std::log(1e-45f)}},
        {"rsqrt and inverse add theirs", "tensor<fp32, [1]> a",
         "tensor<fp32, [1]> r = rsqrt(x = a, epsilon = fp32(0x1p-2));\ntensor<fp32, [1]> i = inverse(x = a);\n"
         "tensor<fp32, [2]> y = concat(values = (r, i), axis = int32(0));",
         {tensor(DType::fp32, {1}, {0})}, {2}, {2, 1 / 1e-4f}},
        {"gelu default is exact", "tensor<fp32, [2]> a", "tensor<fp32, [2]> y = gelu(x = a);",
         {tensor(DType::fp32, {2}, {1, -1})}, {2}, {0.8413447460685429, -0.15865525393145707}},
        {"select broadcasts its three inputs", "tensor<bool, [2, 1]> c", "tensor<fp32, [2, 2]> y = select(cond = c, a = tensor<fp32, [2]>([1, 2]), b = fp32(-1));",
         {tensor(DType::boolean, {2, 1}, {1, 0})}, {2, 2}, {1, 2, -1, -1}},
    });
}

// Casts from float truncate toward zero, so 2.7 becomes 2 and -2.7 becomes -2. 1e20 saturates at
// the int32 maximum. 70000 is larger than fp16's largest finite value of 65504 and becomes
// infinity. 1 + 1/4096 is a quarter of fp16's 1/1024 step above 1, so it rounds back to 1.
TEST(ProgramOpsTest, CastRules) {
    // Any non-zero value, including -0.5, becomes true, and true casts back to 1; int8 clamps 300
    // to 127 and -300 to -128.
    runCases({
        {"float to int truncates and saturates; NaN gives 0", "tensor<fp32, [5]> a", "tensor<int32, [5]> y = cast(x = a, dtype = string(\"int32\"));",
         {tensor(DType::fp32, {5}, {2.7, -2.7, 1e20, -1e20, NAN})}, {5}, {2, -2, 2147483647, -2147483648.0, 0}},
        {"fp32 to fp16 rounds to nearest even and overflows", "tensor<fp32, [3]> a", "tensor<fp16, [3]> y = cast(x = a, dtype = string(\"fp16\"));",
         {tensor(DType::fp32, {3}, {1.0 + 1.0 / 4096, 70000, 0.1})}, {3}, {1.0, kInf, 0.0999755859375}},
        {"to bool is non-zero, back is 0 or 1", "tensor<fp32, [3]> a",
         "tensor<bool, [3]> b = cast(x = a, dtype = string(\"bool\"));\ntensor<fp32, [3]> y = cast(x = b, dtype = string(\"fp32\"));",
         {tensor(DType::fp32, {3}, {0, -0.5, 3})}, {3}, {0, 1, 1}},
        {"int8 saturates", "tensor<int32, [2]> a", "tensor<int8, [2]> y = cast(x = a, dtype = string(\"int8\"));",
         {tensor(DType::int32, {2}, {300, -300})}, {2}, {127, -128}},
    });
}

// Worked values: softmax over axis -2 of [[0, 1], [0, 1]] normalises each column, and both entries
// of a column are equal, so every entry is 0.5. reduce_mean of {1, 2, 3, 6} is 12 / 4 = 3, with
// shape {}. reduce_max over axis 0 of [[1, 5], [3, 2]] keeps shape [1, 2] and gives {3, 5}.
// log_sum_exp of {1000, 1000} is 1000 + log 2, while a naive exp(1000) would overflow fp32.
TEST(ProgramOpsTest, SoftmaxAndReductions) {
    // Ties keep the lower index: argmax and topk on {1, 3, 3, 0} give 1 and {1, 2}. Descending
    // argsort of {1, 3, 2, 3} gives {1, 3, 2, 0}. Exclusive reversed cumsum of {1, 2, 3} is {2+3,
    // 3, 0}. The vector {1, 0, 1} dotted with rows {1, 2, 3} and {4, 5, 6} gives 4 and 10.
    runCases({
        {"softmax on a negative axis", "tensor<fp32, [2, 2]> a", "tensor<fp32, [2, 2]> y = softmax(x = a, axis = int32(-2));",
         {tensor(DType::fp32, {2, 2}, {0, 1, 0, 1})}, {2, 2}, {0.5, 0.5, 0.5, 0.5}},
        {"a fully masked softmax row is NaN", "tensor<fp32, [2, 2]> a", "tensor<fp32, [2, 2]> y = softmax(x = a);",
         {tensor(DType::fp32, {2, 2}, {-kInf, -kInf, 0, 0})}, {2, 2}, {NAN, NAN, 0.5, 0.5}},
        {"reduce over every axis gives a scalar", "tensor<fp32, [2, 2]> a", "fp32 y = reduce_mean(x = a);",
         {tensor(DType::fp32, {2, 2}, {1, 2, 3, 6})}, {}, {3}},
        {"reduce keeping dims", "tensor<fp32, [2, 2]> a", "tensor<fp32, [1, 2]> y = reduce_max(x = a, axes = tensor<int32, [1]>([0]), keep_dims = bool(true));",
         {tensor(DType::fp32, {2, 2}, {1, 5, 3, 2})}, {1, 2}, {3, 5}},
        {"log_sum_exp stays stable", "tensor<fp32, [2]> a", "fp32 y = reduce_log_sum_exp(x = a, axes = tensor<int32, [1]>([0]));",
         {tensor(DType::fp32, {2}, {1000, 1000})}, {}, {1000 + std::log(2.0)}},
        {"argmax ties take the first", "tensor<fp32, [4]> a", "tensor<int32, []> y = reduce_argmax(x = a);",
         {tensor(DType::fp32, {4}, {1, 3, 3, 0})}, {}, {1}},
        {"topk ties keep the lower index first", "tensor<fp32, [4]> a",
         "tensor<fp32, [2]> v, tensor<int32, [2]> y = topk(x = a, k = int32(2));",
         {tensor(DType::fp32, {4}, {1, 3, 3, 0})}, {2}, {1, 2}},
        {"topk of all, ascending", "tensor<fp32, [3]> a",
         "tensor<fp32, [3]> y, tensor<int32, [3]> i = topk(x = a, k = int32(-1), ascending = bool(true));",
         {tensor(DType::fp32, {3}, {2, 1, 3})}, {3}, {1, 2, 3}},
        {"argsort defaults to descending", "tensor<fp32, [4]> a", "tensor<int32, [4]> y = argsort(x = a);",
         {tensor(DType::fp32, {4}, {1, 3, 2, 3})}, {4}, {1, 3, 2, 0}},
        {"cumsum exclusive and reversed", "tensor<fp32, [3]> a", "tensor<fp32, [3]> y = cumsum(x = a, exclusive = bool(true), reverse = bool(true));",
         {tensor(DType::fp32, {3}, {1, 2, 3})}, {3}, {5, 3, 0}},
        {"matmul with a vector and transposes", "tensor<fp32, [2, 3]> a",
         "tensor<fp32, [2]> y = matmul(x = tensor<fp32, [3]>([1, 0, 1]), y = a, transpose_y = bool(true));",
         {tensor(DType::fp32, {2, 3}, {1, 2, 3, 4, 5, 6})}, {2}, {4, 10}},
        {"matmul broadcasts batches", "tensor<fp32, [2, 1, 2]> a",
         "tensor<fp32, [2, 1, 1]> y = matmul(x = a, y = tensor<fp32, [2, 1]>([1, 1]));",
         {tensor(DType::fp32, {2, 1, 2}, {1, 2, 3, 4})}, {2, 1, 1}, {3, 7}},
    });
}

TEST(ProgramOpsTest, ShapeOps) {
    // x is [[1, 2, 3], [4, 5, 6]]. For reshape to [1, 0, -1], the 0 is matched right-aligned with
    // the input's dims and so copies 2; then -1 = 6 / (1 * 2) = 3. With begin_mask set, axis 0
    // ignores the begin of 5 and starts at 0. End values of -3 and -4 lie before index 0, so
    // stride -1 reverses both axes completely.
    const Tensor x = tensor(DType::fp32, {2, 3}, {1, 2, 3, 4, 5, 6});
    // Every case that uses x declares it with this parameter list.
    const std::string p = "tensor<fp32, [2, 3]> x";
    // Worked values: reflect padding of {1, 2, 3} by 2 mirrors around the edge without repeating
    // it, giving {3, 2, 1, 2, 3, 2, 1}. Pad {0, 1, 1, 0} adds one row after (a copy of {4, 5, 6})
    // and one column before. The squeeze only drops listed axes of size 1, so axis 1 (size 2)
    // stays and [1, 2, 1] becomes [2, 1]. Windows of 3 with stride 2 over 5 elements start at 0
    // and 2. reverse_sequence reverses the first 2 of row 0 and all 3 of row 1. one_hot on axis 0
    // makes column j the one-hot of a[j].
    runCases({
        {"reshape copies 0 from the right and infers -1", p, "tensor<fp32, [1, 2, 3]> y = reshape(x = x, shape = tensor<int32, [3]>([1, 0, -1]));",
         {x}, {1, 2, 3}, {1, 2, 3, 4, 5, 6}},
        {"slice with masks", p,
         "tensor<fp32, [2, 2]> y = slice_by_index(x = x, begin = tensor<int32, [2]>([5, 1]), end = tensor<int32, [2]>([0, 0]), "
         "begin_mask = tensor<bool, [2]>([true, false]), end_mask = tensor<bool, [2]>([true, true]));",
         {x}, {2, 2}, {2, 3, 5, 6}},
        {"slice with a negative stride", p,
         "tensor<fp32, [2, 3]> y = slice_by_index(x = x, begin = tensor<int32, [2]>([-1, -1]), end = tensor<int32, [2]>([-3, -4]), "
         "stride = tensor<int32, [2]>([-1, -1]));",
         {x}, {2, 3}, {6, 5, 4, 3, 2, 1}},
        {"squeeze mask takes one index", p,
         "tensor<fp32, [3]> y = slice_by_index(x = x, begin = tensor<int32, [2]>([1, 0]), end = tensor<int32, [2]>([2, 3]), "
         "squeeze_mask = tensor<bool, [2]>([true, false]));",
         {x}, {3}, {4, 5, 6}},
        {"slice_by_size to the end", p, "tensor<fp32, [1, 2]> y = slice_by_size(x = x, begin = tensor<int32, [2]>([1, 1]), size = tensor<int32, [2]>([1, -1]));",
         {x}, {1, 2}, {5, 6}},
        {"slice_update", p,
         "tensor<fp32, [2, 3]> y = slice_update(x = x, update = tensor<fp32, [2]>([9, 8]), begin = tensor<int32, [2]>([0, 1]), "
         "end = tensor<int32, [2]>([1, 3]), squeeze_mask = tensor<bool, [2]>([true, false]));",
         {x}, {2, 3}, {1, 9, 8, 4, 5, 6}},
        {"pad constant on the last axis", p, "tensor<fp32, [2, 5]> y = pad(x = x, pad = tensor<int32, [2]>([1, 1]), constant_val = fp32(-1));",
         {x}, {2, 5}, {-1, 1, 2, 3, -1, -1, 4, 5, 6, -1}},
        {"pad reflect leaves the edge out", p, "tensor<fp32, [2, 7]> y = pad(x = x, pad = tensor<int32, [2]>([2, 2]), mode = string(\"reflect\"));",
         {x}, {2, 7}, {3, 2, 1, 2, 3, 2, 1, 6, 5, 4, 5, 6, 5, 4}},
        {"pad replicate repeats the edge", p,
         "tensor<fp32, [3, 4]> y = pad(x = x, pad = tensor<int32, [4]>([0, 1, 1, 0]), mode = string(\"replicate\"));",
         {x}, {3, 4}, {1, 1, 2, 3, 4, 4, 5, 6, 4, 4, 5, 6}},
        {"transpose", p, "tensor<fp32, [3, 2]> y = transpose(x = x, perm = tensor<int32, [2]>([-1, 0]));", {x}, {3, 2}, {1, 4, 2, 5, 3, 6}},
        {"concat interleaved", p, "tensor<fp32, [2, 6]> y = concat(values = (x, x), axis = int32(-1), interleave = bool(true));",
         {x}, {2, 6}, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}},
        {"split by sizes", p, "tensor<fp32, [2, 1]> y, tensor<fp32, [2, 2]> z = split(x = x, axis = int32(1), split_sizes = tensor<int32, [2]>([1, 2]));",
         {x}, {2, 1}, {1, 4}},
        {"stack on a new last axis", p, "tensor<fp32, [2, 3, 2]> y = stack(values = (x, x), axis = int32(-1));",
         {x}, {2, 3, 2}, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}},
        {"squeeze keeps listed dims that are not 1", "tensor<fp32, [1, 2, 1]> a",
         "tensor<fp32, [2, 1]> y = squeeze(x = a, axes = tensor<int32, [2]>([0, 1]));", {tensor(DType::fp32, {1, 2, 1}, {7, 8})}, {2, 1}, {7, 8}},
        {"expand_dims with negative axes", "tensor<fp32, [2]> a", "tensor<fp32, [1, 2, 1]> y = expand_dims(x = a, axes = tensor<int32, [2]>([0, -1]));",
         {tensor(DType::fp32, {2}, {7, 8})}, {1, 2, 1}, {7, 8}},
        {"tile", "tensor<fp32, [2]> a", "tensor<fp32, [4]> y = tile(x = a, reps = tensor<int32, [1]>([2]));",
         {tensor(DType::fp32, {2}, {7, 8})}, {4}, {7, 8, 7, 8}},
        {"sliding windows", "tensor<fp32, [5]> a", "tensor<fp32, [2, 3]> y = sliding_windows(x = a, axis = int32(0), size = int32(3), stride = int32(2));",
         {tensor(DType::fp32, {5}, {1, 2, 3, 4, 5})}, {2, 3}, {1, 2, 3, 3, 4, 5}},
        {"reverse_sequence", p, "tensor<fp32, [2, 3]> y = reverse_sequence(x = x, lengths = tensor<int32, [2]>([2, 3]), seq_axis = int32(1), batch_axis = int32(0));",
         {x}, {2, 3}, {2, 1, 3, 6, 5, 4}},
        {"band_part keeps the lower band", "tensor<fp32, [3, 3]> a", "tensor<fp32, [3, 3]> y = band_part(x = a, lower = int32(-1), upper = int32(0));",
         {tensor(DType::fp32, {3, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 1})}, {3, 3}, {1, 0, 0, 1, 1, 0, 1, 1, 1}},
        {"non_zero lists coordinates", "tensor<fp32, [2, 2]> a", "tensor<int32, [?, 2]> y = non_zero(x = a);",
         {tensor(DType::fp32, {2, 2}, {0, 1, 1, 0})}, {2, 2}, {0, 1, 1, 0}},
        {"one_hot on the first axis", "tensor<int32, [2]> a", "tensor<fp32, [3, 2]> y = one_hot(indices = a, one_hot_vector_size = int32(3), axis = int32(0));",
         {tensor(DType::int32, {2}, {2, 0})}, {3, 2}, {0, 1, 0, 0, 1, 0}},
        {"range_1d counts up to end", "", "tensor<fp32, [?]> y = range_1d(end = fp32(2), start = fp32(0), step = fp32(0x1p-1));", {}, {4}, {0, 0.5, 1, 1.5}},
    });
}

TEST(ProgramOpsTest, GatherAndScatter) {
    // x is [[1, 2], [3, 4], [5, 6]]. Index -1 wraps to row 2, 7 clamps to row 2 and -9 clamps to
    // row 0. With batch_dims 1, row i takes column indices[i], giving 2, 3 and 6. gather_nd reads
    // (2, 1) = 6 and (0, 1) = 2.
    const Tensor x = tensor(DType::fp32, {3, 2}, {1, 2, 3, 4, 5, 6});
    const std::string p = "tensor<fp32, [3, 2]> x";
    // Worked values: added duplicates give row 1 = {3, 4} + {10, 10} + {1, 1} = {14, 15}. In
    // update mode the second write to row 0, {9, 9}, wins. max mode keeps max(5, 0) = 5 and max(6,
    // 9) = 9 in row 2. sub mode gives row 0 = {1, 2} - {1, 1} = {0, 1}.
    runCases({
        {"gather wraps negative indices and clamps the rest", p,
         "tensor<fp32, [3, 2]> y = gather(x = x, indices = tensor<int32, [3]>([-1, 7, -9]), axis = int32(0));",
         {x}, {3, 2}, {5, 6, 5, 6, 1, 2}},
        {"gather with batch dims", p,
         "tensor<fp32, [3, 1]> y = gather(x = x, indices = tensor<int32, [3, 1]>([1, 0, 1]), axis = int32(1), batch_dims = int32(1));",
         {x}, {3, 1}, {2, 3, 6}},
        {"gather_along_axis", p, "tensor<fp32, [1, 2]> y = gather_along_axis(x = x, indices = tensor<int32, [1, 2]>([2, 0]), axis = int32(0));",
         {x}, {1, 2}, {5, 2}},
        {"gather_nd", p, "tensor<fp32, [2]> y = gather_nd(x = x, indices = tensor<int32, [2, 2]>([2, 1, 0, 1]));", {x}, {2}, {6, 2}},
        {"scatter adds duplicates by default", p,
         "tensor<fp32, [3, 2]> y = scatter(data = x, indices = tensor<int32, [2]>([1, 1]), updates = tensor<fp32, [2, 2]>([10, 10, 1, 1]));",
         {x}, {3, 2}, {1, 2, 14, 15, 5, 6}},
        {"scatter update keeps the last in index order", p,
         "tensor<fp32, [3, 2]> y = scatter(data = x, indices = tensor<int32, [2]>([0, 0]), updates = tensor<fp32, [2, 2]>([7, 7, 9, 9]), mode = string(\"update\"));",
         {x}, {3, 2}, {9, 9, 3, 4, 5, 6}},
        {"scatter_along_axis max", p,
         "tensor<fp32, [3, 2]> y = scatter_along_axis(data = x, indices = tensor<int32, [1, 2]>([2, 2]), updates = tensor<fp32, [1, 2]>([0, 9]), axis = int32(0), mode = string(\"max\"));",
         {x}, {3, 2}, {1, 2, 3, 4, 5, 9}},
        {"scatter_nd sub", p,
         "tensor<fp32, [3, 2]> y = scatter_nd(data = x, indices = tensor<int32, [1, 1]>([0]), updates = tensor<fp32, [1, 2]>([1, 1]), mode = string(\"sub\"));",
         {x}, {3, 2}, {0, 1, 3, 4, 5, 6}},
    });
}

TEST(ProgramOpsTest, RunTimeContradictionsFailTheStepByName) {
    // Each message carries a file position, the op's name (the name attribute 'g' where one is
    // given, otherwise the output 'y'), and the op type in parentheses.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tensor<fp32, [1]> y = gather(x = tensor<fp32, [2]>([1, 2]), indices = tensor<int32, [1]>([5]), validate_indices = bool(true))[name = string(\"g\")];",
         "model.mil:4:23: 'g' (gather): index 5 is outside an axis of 2"},
        {"tensor<fp32, [3]> y = add(x = tensor<fp32, [2]>([1, 2]), y = tensor<fp32, [3]>([1, 2, 3]));",
         "model.mil:4:23: 'y' (add): the shapes [2] and [3] do not broadcast"},
        {"tensor<fp32, [5]> y = add(x = tensor<fp32, [2]>([1, 2]), y = fp32(1));",
         "model.mil:4:23: 'y' (add): output 0 is fp32 [2] but is declared tensor<fp32, [5]>"},
        {"tensor<fp32, [?]> y = reshape(x = tensor<fp32, [2]>([1, 2]), shape = tensor<int32, [2]>([-1, -1]));",
         "model.mil:4:23: 'y' (reshape): has more than one -1 in its shape"},
    };
    for (const auto& [body, message] : cases) {
        try {
            // main takes no parameters and returns y, so each body must define y from constants
            // alone.
            programtest::run("func main<ios18>() {\n" + body + "\n} -> (y);", {});
            // Reaching this line means the program ran without throwing.
            ADD_FAILURE() << body;
        } catch (const ProgramError& error) {
            // The whole message is compared, position included.
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

// Pads, repetitions, split counts, strides and dilations come from the file:
// sizes made from them fail cleanly, by either set of kernels, before
// anything is sized from them.
TEST(ProgramOpsTest, FileGivenSizesFailBeforeAnythingIsSizedFromThem) {
    // Two pads of 2^62 add up to 2^63, past the int64 maximum; tiling an axis of 8 by 2^62 needs
    // 2^65 elements.
    const std::string big = "4611686018427387904";  // 2^62
    // A [1, 2, 3] weight of ones matches x's 2 channels with a kernel of 3 and gives one output
    // channel.
    const std::string weight = "tensor<fp32, [1, 2, 3]> w = fill(shape = tensor<int32, [3]>([1, 2, 3]), value = fp32(1));\n";
    // Worked value: custom padding of 2^62 at the end gives an output length of
    // 4611686018427387904 + 8 - 3 + 1 = 4611686018427387910. That length still fits in int64, so
    // the error reports the 4 GiB limit instead of an overflow.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tensor<fp32, [1, 2, ?]> y = pad(x = x, pad = tensor<int64, [2]>([" + big + ", " + big + "]));",
         "'y' (pad): pads an axis of 8 by more than any size"},
        {"tensor<fp32, [1, 2, ?]> y = tile(x = x, reps = tensor<int64, [3]>([1, 1, " + big + "]));",
         "'y' (tile): repeats an axis past any size"},
        {"tensor<fp32, [0, 2]> e = fill(shape = tensor<int32, [2]>([0, 2]), value = fp32(0));\n"
         "tensor<fp32, [0, 2]> y = split(x = e, axis = int32(0), num_splits = int64(" + big + "));",
         "'y' (split): split sizes do not match the axis or the outputs"},
        {weight + "tensor<fp32, [1, 1, ?]> y = conv(x = x, weight = w, dilations = tensor<int64, [1]>([" + big + "]));",
         "'y' (conv): has sizes past any tensor"},
        {weight + "tensor<fp32, [1, 1, ?]> y = conv(x = x, weight = w, pad_type = string(\"custom\"), pad = tensor<int64, [2]>([0, " + big + "]));",
         "'y' (conv): a tensor of shape [1, 1, 4611686018427387910] would exceed 4 GiB"},
        {"tensor<fp32, [1, 2, ?]> y = max_pool(x = x, kernel_sizes = tensor<int32, [1]>([1]), pad_type = string(\"custom\"), "
         "pad = tensor<int64, [2]>([" + big + ", " + big + "]));",
         "'y' (max_pool): has sizes past any tensor"},
        {"tensor<fp32, [2, 1, 3]> v = fill(shape = tensor<int32, [3]>([2, 1, 3]), value = fp32(1));\n"
         "tensor<fp32, [1, 1, ?]> y = conv_transpose(x = x, weight = v, strides = tensor<int64, [1]>([" + big + "]));",
         "'y' (conv_transpose): has sizes past any tensor"},
        // A negative crop would widen the output past the input's reach.
        {"tensor<fp32, [2, 1, 3]> v = fill(shape = tensor<int32, [3]>([2, 1, 3]), value = fp32(1));\n"
         "tensor<fp32, [1, 1, ?]> y = conv_transpose(x = x, weight = v, pad_type = string(\"custom\"), pad = tensor<int32, [2]>([-1000, 0]));",
         "'y' (conv_transpose): has a negative pad"},
        // Strings have no element size, yet a grown string tensor is held to the same limit.
        {"tensor<string, [?]> y = tile(x = tensor<string, [1]>([\"ab\"]), reps = tensor<int32, [1]>([200000000]));",
         "'y' (tile): a tensor of shape [200000000] would exceed 4 GiB"},
    };
    // The same cases run under the fast kernels first and then under the reference kernels, and
    // each set must give the same messages.
    for (bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "reference kernels" : "fast kernels");
        setReferenceKernels(reference);
        // Every program takes one x of shape [1, 2, 8], which is the axis of 8 that the pad
        // message names.
        programtest::expectProgramErrors(cases, "tensor<fp32, [1, 2, 8]> x", {Tensor::make(DType::fp32, {1, 2, 8})});
    }
    // The loop leaves reference kernels on, so this resets them for the tests that follow.
    setReferenceKernels(false);
}

}  // namespace
