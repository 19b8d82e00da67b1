#include "ProgramTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform::ml::mil;
using programtest::OpCase;
using programtest::runCases;
using programtest::tensor;

namespace {

TEST(ProgramRemainingOpsTest, ConvolutionTranspose) {
    const Tensor x = tensor(DType::fp32, {1, 1, 2}, {1, 2});
    const std::string p = "tensor<fp32, [1, 1, 2]> x";
    const std::string w = "weight = tensor<fp32, [1, 1, 2]>([1, 10])";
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
    });
}

double sigmoid(double v) { return 1 / (1 + std::exp(-v)); }

TEST(ProgramRemainingOpsTest, GruAndRnn) {
    // One unit: W = [r, o, z] = [0.5, -1, 0.25], R = [1, 2, -0.5], bias = [0.125, 0.25, -0.25], input bias = [0.5, 1, 0].
    const double wr = 0.5, wo = -1, wz = 0.25, ur = 1, uo = 2, uz = -0.5, br = 0.125, bo = 0.25, bz = -0.25, ir = 0.5, io = 1, iz = 0;
    auto step = [&](double x, double h, bool after) {
        const double r = sigmoid(wr * x + ur * h + br + (after ? ir : 0));
        const double z = sigmoid(wz * x + uz * h + bz + (after ? iz : 0));
        const double o = after ? std::tanh(wo * x + io + r * (uo * h + bo)) : std::tanh(wo * x + bo + r * (uo * h));
        return (1 - z) * o + z * h;
    };
    const double before1 = step(1, 0.5, false), before2 = step(-2, before1, false);
    const double after1 = step(1, 0.5, true), after2 = step(-2, after1, true);
    const std::string weights =
        "weight_ih = tensor<fp32, [3, 1]>([0x1p-1, -1, 0x1p-2]), weight_hh = tensor<fp32, [3, 1]>([1, 2, -0x1p-1]), "
        "bias = tensor<fp32, [3]>([0x1p-3, 0x1p-2, -0x1p-2])";
    const std::string p = "tensor<fp32, [2, 1, 1]> x, tensor<fp32, [1, 1]> h0";
    const std::vector<Tensor> inputs = {tensor(DType::fp32, {2, 1, 1}, {1, -2}), tensor(DType::fp32, {1, 1}, {0.5})};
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

}  // namespace
