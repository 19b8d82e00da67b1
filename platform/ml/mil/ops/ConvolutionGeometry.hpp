#pragma once

#include "platform/ml/mil/OpCall.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::ml::mil {

// Sizes of a sliding window over 1 to 3 spatial dims.
struct Window {
    std::vector<std::int64_t> input;    // spatial input sizes
    std::vector<std::int64_t> kernel;   // effective kernel sizes (dilation applied)
    std::vector<std::int64_t> strides;
    std::vector<std::int64_t> dilations;
    std::vector<std::int64_t> padBegin;
    std::vector<std::int64_t> padEnd;
    std::vector<std::int64_t> output;
};

// One value per spatial dim of argument `name` (each at least 1).
std::vector<std::int64_t> perDim(const OpCall& call, std::string_view name, std::size_t dims, std::int64_t fallback);
// Pads for "valid", "custom", "same" (smaller half first) and "same_lower".
void pads(const OpCall& call, Window& window);
// Arithmetic on sizes made from the file's strides, dilations and pads: fails
// instead of overflowing.
std::int64_t sizeSum(const OpCall& call, std::int64_t a, std::int64_t b);
std::int64_t sizeDifference(const OpCall& call, std::int64_t a, std::int64_t b);
std::int64_t sizeProduct(const OpCall& call, std::int64_t a, std::int64_t b);
// Input size plus pads less the kernel along spatial dim `d`.
std::int64_t paddedSpan(const OpCall& call, const Window& window, std::size_t d);
std::int64_t sizeOf(const std::vector<std::int64_t>& dims);

// A convolution's window, kernel, groups and output shape, checked.
struct ConvGeometry {
    Window window;
    std::vector<std::int64_t> kernel;  // weight's spatial sizes
    std::int64_t groups = 1;
    Shape outputShape;
};
ConvGeometry convGeometry(const OpCall& call, const Tensor& x, const Tensor& weight);

// A transposed convolution's sizes, checked: each input position spreads its
// kernel over the full output, which is then cropped by `cropBegin`.
struct TransposeGeometry {
    std::vector<std::int64_t> input, kernel, strides, dilations, cropBegin, output;
    std::int64_t groups = 1;
    std::int64_t groupIn = 1;
    std::int64_t groupOut = 1;
    Shape outputShape;  // [N, C_out, spatial...]

    // The output position that input position `p` reaches through kernel tap
    // `k` (both linear over the spatial dims), or -1 when it is cropped away.
    std::int64_t target(std::int64_t p, std::int64_t k) const;
};
TransposeGeometry transposeGeometry(const OpCall& call, const Tensor& x, const Tensor& weight);

}  // namespace platform::ml::mil
