// The fast kernels against the reference kernels on odd sizes large enough to
// be split over threads, and bit-identical at one, two and three threads;
// the cases with fp16 or int8 weights at every tiled kernel the CPU can run.
#include "ProgramTestSupport.hpp"

#include "platform/ml/mil/fast/TiledGemm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

using namespace platform::ml::mil;

namespace {

// A named program parameter; runCase turns each into an fp32 tensor argument of the generated
// function, and inputsFor fills it with random values.
struct Input {
    const char* name;
    Shape shape;
};

// One program to check: `what` labels the case in failure traces, `inputs` become the function's
// parameters in their listed order, and `body` is statement text whose value `y` is the one output
// returned. `sumScale` only widens the tolerance in expectClose; it has no effect on the
// bit-identity test.
struct KernelCase {
    const char* what;
    std::vector<Input> inputs;
    std::string body;  // defines y
    // Sums of products round by up to their terms' size, not the result's.
    double sumScale = 1.0;
};

// Writes the fp32 tensor type for a parameter; {3, 37, 301} gives "tensor<fp32, [3, 37, 301]>",
// and an empty shape gives "tensor<fp32, []>".
std::string typeOf(const Shape& shape) {
    std::string text = "tensor<fp32, [";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]>";
}

// Draws each input's elements in turn, first input first, from a normal distribution with mean 0
// and standard deviation 2.
std::vector<Tensor> inputsFor(const KernelCase& c) {
    // The generator is seeded afresh on every call, so the reference run and the fast runs of one
    // case see exactly the same inputs; without that, the comparisons below would mean nothing.
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 2.0f);
    std::vector<Tensor> inputs;
    for (const Input& input : c.inputs) {
        Tensor t = Tensor::make(DType::fp32, input.shape);
        for (std::int64_t i = 0; i < t.count(); ++i) t.mutableAs<float>()[i] = normal(random);
        inputs.push_back(t);
    }
    return inputs;
}

// Switches the global kernel settings, builds and runs the case once, and puts the settings back.
// The reference flag, the tiled kernel and the thread count all stay in force until the next call
// changes them.
Tensor runCase(const KernelCase& c, bool reference, std::size_t threads, TiledKernel tiled) {
    setReferenceKernels(reference);
    setTiledKernel(tiled);
    setThreadCount(threads);
    std::string params;
    // Joins the parameters in the case's order; inputs a {3, 37, 301} and b {301} give
    // "tensor<fp32, [3, 37, 301]> a, tensor<fp32, [301]> b", which must match the order of the
    // tensors inputsFor returns.
    for (const Input& input : c.inputs) params += (params.empty() ? "" : ", ") + typeOf(input.shape) + " " + input.name;
    // The function always returns just `y`, so each body must bind a value of that name and may
    // use any other names along the way.
    const auto results = programtest::run("func main<ios18>(" + params + ") {\n" + c.body + "\n} -> (y);", inputsFor(c));
    // Restores the fast kernels, the first available tiled kernel and the default thread count, so
    // that later tests that never call runCase run with the usual settings.
    setReferenceKernels(false);
    setTiledKernel(availableTiledKernels().front());
    setThreadCount(defaultThreadCount());
    return results.front();
}

// Compares raw bytes rather than values, so NaNs with equal bits match while +0 and -0 differ.
// Shape and dtype are checked first, and && stops there on a mismatch, so memcmp only runs when
// both buffers have a's byte count.
bool sameBits(const Tensor& a, const Tensor& b) {
    return a.shape() == b.shape() && a.dtype() == b.dtype() && std::memcmp(a.data(), b.data(), a.byteCount()) == 0;
}

// Joins item(0) through item(count - 1) with ", "; a count of 0 gives an empty string.
std::string list(std::int64_t count, const std::function<std::string(std::int64_t)>& item) {
    std::string text;
    for (std::int64_t i = 0; i < count; ++i) text += (i > 0 ? ", " : "") + item(i);
    return text;
}

// uint8 is the only unsigned form; blockwise uses signed int8 data but writes the
// constexpr_blockwise_shift_scale op instead of constexpr_affine_dequantize.
enum class Quantized { int8, uint8, blockwise };

// `w`, fp32 of `shape`, as int8 (or uint8) values with a scale and a zero
// point per output channel.
std::string quantizedWeight(const Shape& shape, Quantized form) {
    // Block-wise weights count as signed, so they get int8 values and int8 offsets.
    const bool isSigned = form != Quantized::uint8;
    const std::string type = isSigned ? "int8" : "uint8";
    const std::string dims = list(static_cast<std::int64_t>(shape.size()), [&](std::int64_t d) { return std::to_string(shape[d]); });
    const std::int64_t rows = shape[0];
    // A fixed pattern rather than random values, so every run sees the same weights. (i * 37 + i /
    // 7) % 255 lies in 0..254, and the signed forms subtract 127 to land in -127..127. For
    // example, i = 10 gives 371 % 255 = 116, which is -11 when signed.
    const std::string values = list(elementCount(shape), [&](std::int64_t i) { return std::to_string((i * 37 + i / 7) % 255 - (isSigned ? 127 : 0)); });
    // One scale per output row, cycling through 1e-2 to 5e-2; row 7 gets "3e-2".
    const std::string scales = list(rows, [](std::int64_t r) { return std::to_string(1 + r % 5) + "e-2"; });
    // r % 9 lies in 0..8, so signed zero points are -4..4 and unsigned ones are 120..128; row 10
    // gives -3 signed and 121 unsigned.
    const std::string zeros = list(rows, [&](std::int64_t r) { return std::to_string(r % 9 - (isSigned ? 4 : -120)); });
    const std::string data = "tensor<" + type + ", [" + dims + "]>([" + values + "])";
    if (form == Quantized::blockwise) {
        // Keeps the first axis and sets every other axis to 1; {8, 3, 5} gives "8, 1, 1", so scale
        // and offset hold one entry per output row.
        const std::string rowDims = list(static_cast<std::int64_t>(shape.size()), [&](std::int64_t d) { return d == 0 ? std::to_string(rows) : "1"; });
        return "tensor<fp32, [" + dims + "]> w = constexpr_blockwise_shift_scale(data = " + data + ", scale = tensor<fp32, [" + rowDims + "]>([" +
               scales + "]), offset = tensor<int8, [" + rowDims + "]>([" + zeros + "]));\n";
    }
    // The affine form quantizes along axis 0 with one-dimensional scale and zero-point tensors of
    // `rows` entries, the zero point in the data's own type. Both forms bind `w` and end in a
    // newline, so a case can append its statement after the returned text.
    return "tensor<fp32, [" + dims + "]> w = constexpr_affine_dequantize()[axis = int32(0), quantized_data = " + data + ", scale = tensor<fp32, [" +
           std::to_string(rows) + "]>([" + scales + "]), zero_point = tensor<" + type + ", [" + std::to_string(rows) + "]>([" + zeros + "])];\n";
}

// Cases with fp32 weights only; every one runs with only the first available tiled kernel. A
// case's third value is its sumScale: reduce_sum's 301-term sums get 100, so any of its elements
// may be off by up to 1e-4.
const std::vector<KernelCase> kCases = {
    {"add, equal shapes", {{"a", {3, 37, 301}}, {"b", {3, 37, 301}}}, "tensor<fp32, [3, 37, 301]> y = add(x = a, y = b);"},
    {"sub, a row repeated", {{"a", {3, 37, 301}}, {"b", {301}}}, "tensor<fp32, [3, 37, 301]> y = sub(x = b, y = a);"},
    {"mul, a column repeated", {{"a", {3, 37, 301}}, {"b", {3, 37, 1}}}, "tensor<fp32, [3, 37, 301]> y = mul(x = a, y = b);"},
    {"real_div, both sides repeated", {{"a", {1, 37, 1}}, {"b", {3, 1, 301}}}, "tensor<fp32, [3, 37, 301]> y = real_div(x = a, y = b);"},
    {"mul, a scalar", {{"a", {3, 37, 301}}}, "tensor<fp32, [3, 37, 301]> y = mul(x = a, y = fp32(0x1.8p-1));"},
    {"sigmoid", {{"a", {3, 37, 301}}}, "tensor<fp32, [3, 37, 301]> y = sigmoid(x = a);"},
    {"silu", {{"a", {3, 37, 301}}}, "tensor<fp32, [3, 37, 301]> y = silu(x = a);"},
    {"exp", {{"a", {3, 37, 301}}}, "tensor<fp32, [3, 37, 301]> y = exp(x = a);"},
    {"relu", {{"a", {3, 37, 301}}}, "tensor<fp32, [3, 37, 301]> y = relu(x = a);"},
    {"square", {{"a", {3, 37, 301}}}, "tensor<fp32, [3, 37, 301]> y = square(x = a);"},
    {"reduce_sum over the last axis, dims kept", {{"a", {3, 37, 301}}},
     "tensor<fp32, [3, 37, 1]> y = reduce_sum(x = a, axes = tensor<int32, [1]>([-1]), keep_dims = bool(true));", 100},
    {"reduce_mean over the outer axes", {{"a", {3, 37, 301}}},
     "tensor<fp32, [301]> y = reduce_mean(x = a, axes = tensor<int32, [2]>([1, 0]));"},
    {"softmax", {{"a", {3, 37, 301}}}, "tensor<fp32, [3, 37, 301]> y = softmax(x = a, axis = int32(-1));"},
    {"softmax, long rows", {{"a", {2, 8203}}}, "tensor<fp32, [2, 8203]> y = softmax(x = a, axis = int32(-1));"},
    {"layer_norm over the last axis", {{"a", {3, 37, 301}}, {"g", {301}}, {"b", {301}}},
     "tensor<fp32, [3, 37, 301]> y = layer_norm(x = a, axes = tensor<int32, [1]>([-1]), gamma = g, beta = b, epsilon = fp32(0x1p-10));"},
    {"layer_norm over the last two axes, no gamma or beta", {{"a", {3, 37, 301}}},
     "tensor<fp32, [3, 37, 301]> y = layer_norm(x = a, axes = tensor<int32, [2]>([2, 1]));"},
    {"scaled_dot_product_attention with a float mask", {{"q", {2, 37, 19}}, {"k", {2, 41, 19}}, {"v", {2, 41, 23}}, {"m", {37, 41}}},
     "tensor<fp32, [2, 37, 23]> y = scaled_dot_product_attention(query = q, key = k, value = v, attn_mask = m);", 30},
    {"batch_norm", {{"a", {3, 37, 301}}, {"m", {37}}, {"v", {37}}, {"g", {37}}, {"b", {37}}},
     "tensor<fp32, [37]> v2 = mul(x = v, y = v);\n"
     "tensor<fp32, [3, 37, 301]> y = batch_norm(x = a, mean = m, variance = v2, gamma = g, beta = b, epsilon = fp32(0x1p-10));", 30},
    {"transpose, last axis to the front", {{"a", {3, 37, 301}}},
     "tensor<fp32, [301, 3, 37]> y = transpose(x = a, perm = tensor<int32, [3]>([2, 0, 1]));"},
    {"transpose, inner axes", {{"a", {3, 37, 301}}},
     "tensor<fp32, [3, 301, 37]> y = transpose(x = a, perm = tensor<int32, [3]>([0, -1, 1]));"},
    {"transpose, outer axes", {{"a", {3, 37, 301}}},
     "tensor<fp32, [37, 3, 301]> y = transpose(x = a, perm = tensor<int32, [3]>([1, 0, 2]));"},
    {"split and concat in swapped order", {{"a", {3, 37, 301}}},
     "tensor<fp32, [3, 10, 301]> p, tensor<fp32, [3, 27, 301]> q = split(x = a, axis = int32(1), split_sizes = tensor<int32, [2]>([10, 27]));\n"
     "tensor<fp32, [3, 37, 301]> y = concat(values = (q, p), axis = int32(-2));"},
    {"split and concat of lines long enough to be cut", {{"a", {2, 3, 40001}}},
     "tensor<fp32, [2, 1, 40001]> p, tensor<fp32, [2, 2, 40001]> q = split(x = a, axis = int32(1), split_sizes = tensor<int32, [2]>([1, 2]));\n"
     "tensor<fp32, [2, 3, 40001]> y = concat(values = (q, p), axis = int32(1));"},
    {"concat along the last axis", {{"a", {3, 37, 100}}, {"b", {3, 37, 201}}},
     "tensor<fp32, [3, 37, 301]> y = concat(values = (b, a), axis = int32(2));"},
    {"slice_by_size", {{"a", {3, 37, 301}}},
     "tensor<fp32, [2, 30, 300]> y = slice_by_size(x = a, begin = tensor<int32, [3]>([1, 5, -300]), size = tensor<int32, [3]>([-1, 30, 300]));"},
    {"slice_by_index, dropping a leading row", {{"a", {1, 3, 75, 301}}},
     "tensor<fp32, [1, 3, 74, 301]> y = slice_by_index(x = a, begin = tensor<int32, [4]>([0, 0, 1, 0]), end = tensor<int32, [4]>([1, 3, 75, 301]));"},
    {"slice_by_index, strides, masks and clamped ends", {{"a", {3, 37, 301}}},
     "tensor<fp32, [3, 12, 98]> y = slice_by_index(x = a, begin = tensor<int32, [3]>([2, -35, 7]), end = tensor<int32, [3]>([0, 99, -1]),\n"
     "    stride = tensor<int32, [3]>([1, 3, 3]), begin_mask = tensor<bool, [3]>([true, false, false]),\n"
     "    end_mask = tensor<bool, [3]>([true, false, false]));"},
    {"slice_by_index, squeezed axes", {{"a", {3, 37, 301}}},
     "tensor<fp32, [37]> y = slice_by_index(x = a, begin = tensor<int32, [3]>([-1, 0, 150]), end = tensor<int32, [3]>([0, 37, 0]),\n"
     "    squeeze_mask = tensor<bool, [3]>([true, false, true]));"},
    {"slice_by_index, negative stride", {{"a", {3, 37, 301}}},
     "tensor<fp32, [3, 37, 150]> y = slice_by_index(x = a, begin = tensor<int32, [3]>([0, 0, -2]), end = tensor<int32, [3]>([3, 37, 0]),\n"
     "    stride = tensor<int32, [3]>([1, 1, -2]));"},
    {"constant pad", {{"a", {3, 37, 301}}},
     "tensor<fp32, [3, 40, 309]> y = pad(x = a, pad = tensor<int32, [4]>([1, 2, 3, 5]), constant_val = fp32(0x1p-1));"},
    {"reflect pad", {{"a", {3, 37, 301}}},
     "tensor<fp32, [3, 40, 309]> y = pad(x = a, pad = tensor<int32, [4]>([1, 2, 3, 5]), mode = string(\"reflect\"));"},
    {"replicate pad of the last axis", {{"a", {3, 37, 301}}},
     "tensor<fp32, [3, 37, 340]> y = pad(x = a, pad = tensor<int32, [2]>([32, 7]), mode = string(\"replicate\"));"},
    {"strided dilated 1-D conv with custom pads", {{"a", {1, 6, 1201}}, {"w", {8, 6, 5}}, {"b", {8}}},
     "tensor<fp32, [1, 8, 598]> y = conv(x = a, weight = w, bias = b, strides = tensor<int32, [1]>([2]), pad_type = string(\"custom\"), "
     "pad = tensor<int32, [2]>([2, 1]), dilations = tensor<int32, [1]>([2]));", 100},
    {"depthwise 1-D conv, same pads", {{"a", {2, 16, 301}}, {"w", {16, 1, 9}}, {"b", {16}}},
     "tensor<fp32, [2, 16, 301]> y = conv(x = a, weight = w, bias = b, groups = int32(16), pad_type = string(\"same\"));", 30},
    {"depthwise 1-D conv, stride 3", {{"a", {1, 16, 301}}, {"w", {16, 1, 4}}},
     "tensor<fp32, [1, 16, 100]> y = conv(x = a, weight = w, groups = int32(16), strides = tensor<int32, [1]>([3]));", 30},
    {"1-D conv over one channel with a long stride", {{"a", {1, 1, 9001}}, {"w", {33, 1, 64}}},
     "tensor<fp32, [1, 33, 563]> y = conv(x = a, weight = w, strides = tensor<int32, [1]>([16]), pad_type = string(\"custom\"), "
     "pad = tensor<int32, [2]>([32, 32]));", 100},
    {"dilated 1-D conv whose first taps see only padding", {{"a", {1, 3, 5}}, {"w", {4, 3, 5}}},
     "tensor<fp32, [1, 4, 3]> y = conv(x = a, weight = w, pad_type = string(\"custom\"), pad = tensor<int32, [2]>([10, 0]), "
     "dilations = tensor<int32, [1]>([3]));"},
    {"linear", {{"a", {3, 37, 129}}, {"w", {267, 129}}, {"b", {267}}}, "tensor<fp32, [3, 37, 267]> y = linear(x = a, weight = w, bias = b);", 100},
    {"batched matmul over several heads, broadcast, both layouts", {{"a", {2, 5, 37, 19}}, {"k", {5, 150, 19}}, {"v", {5, 19, 150}}},
     "tensor<fp32, [2, 5, 37, 150]> p = matmul(x = a, y = k, transpose_y = bool(true));\n"
     "tensor<fp32, [2, 5, 37, 150]> q = matmul(x = a, y = v);\n"
     "tensor<fp32, [2, 5, 37, 150]> y = sub(x = p, y = q);", 30},
    {"linear, one row over several panels, with a bias", {{"a", {1, 645}}, {"w", {1031, 645}}, {"b", {1031}}},
     "tensor<fp32, [1, 1031]> y = linear(x = a, weight = w, bias = b);", 1000},
    {"one-row matmul in both layouts and by a row stored as a column", {{"a", {1, 129}}, {"c", {129, 1}}, {"k", {300, 129}}, {"v", {129, 300}}},
     "tensor<fp32, [1, 300]> p = matmul(x = a, y = k, transpose_y = bool(true));\n"
     "tensor<fp32, [1, 300]> q = matmul(x = a, y = v);\n"
     "tensor<fp32, [1, 300]> r = matmul(x = c, y = v, transpose_x = bool(true));\n"
     "tensor<fp32, [1, 300]> s = sub(x = p, y = q);\n"
     "tensor<fp32, [1, 300]> y = add(x = s, y = r);", 100},
};

// Products by fp16 or int8 weights: the tiled kernels' cases. Tiles take only
// products of at least 64 rows (a conv's rows are its output positions, a
// matmul's those of one head), so each case has that many, and rows, columns
// and depth that are not whole tiles; the row kernel's cases have one row. Matmul by int8 weights and depthwise
// convs never reach the tiles.
const std::vector<KernelCase> kWeightCases = {
    {"linear, fp16 weights", {{"a", {3, 37, 129}}, {"w", {267, 129}}, {"b", {267}}},
     "tensor<fp16, [267, 129]> h = cast(x = w, dtype = string(\"fp16\"));\n"
     "tensor<fp32, [3, 37, 267]> y = linear(x = a, weight = h, bias = b);", 100},
    {"linear, fp16 weights, more rows and depth than one block", {{"a", {400, 600}}, {"w", {50, 600}}},
     "tensor<fp16, [50, 600]> h = cast(x = w, dtype = string(\"fp16\"));\n"
     "tensor<fp32, [400, 50]> y = linear(x = a, weight = h);", 1000},
    {"linear, fp16 weights, one input feature", {{"a", {70, 1}}, {"w", {13, 1}}},
     "tensor<fp16, [13, 1]> h = cast(x = w, dtype = string(\"fp16\"));\n"
     "tensor<fp32, [70, 13]> y = linear(x = a, weight = h);"},
    {"pointwise conv, fp16 weights", {{"a", {2, 16, 301}}, {"w", {70, 16, 1}}},
     "tensor<fp16, [70, 16, 1]> h = cast(x = w, dtype = string(\"fp16\"));\n"
     "tensor<fp32, [2, 70, 301]> y = conv(x = a, weight = h);", 100},
    {"matmul by fp16 values in both layouts", {{"a", {75, 129}}, {"w", {129, 70}}, {"v", {70, 129}}},
     "tensor<fp16, [129, 70]> h = cast(x = w, dtype = string(\"fp16\"));\n"
     "tensor<fp16, [70, 129]> g = cast(x = v, dtype = string(\"fp16\"));\n"
     "tensor<fp32, [75, 70]> p = matmul(x = a, y = h);\n"
     "tensor<fp32, [75, 70]> q = matmul(x = a, y = g, transpose_y = bool(true));\n"
     "tensor<fp32, [75, 70]> y = add(x = p, y = q);", 1000},
    {"matmul, one row, by fp16 values stored [k, n]", {{"a", {1, 129}}, {"w", {129, 70}}},
     "tensor<fp16, [129, 70]> h = cast(x = w, dtype = string(\"fp16\"));\n"
     "tensor<fp32, [1, 70]> y = matmul(x = a, y = h);", 100},
    {"grouped strided 1-D conv, fp16 weights and a bias", {{"a", {1, 6, 1201}}, {"w", {14, 3, 5}}, {"b", {14}}},
     "tensor<fp16, [14, 3, 5]> h = cast(x = w, dtype = string(\"fp16\"));\n"
     "tensor<fp32, [1, 14, 598]> y = conv(x = a, weight = h, bias = b, groups = int32(2), strides = tensor<int32, [1]>([2]), "
     "pad_type = string(\"custom\"), pad = tensor<int32, [2]>([2, 1]), dilations = tensor<int32, [1]>([2]));", 100},
    {"linear, int8 weights", {{"a", {3, 37, 129}}},
     quantizedWeight({267, 129}, Quantized::int8) + "tensor<fp32, [3, 37, 267]> y = linear(x = a, weight = w);", 100},
    {"linear, int8 weights, more depth than one block", {{"a", {70, 600}}},
     quantizedWeight({25, 600}, Quantized::int8) + "tensor<fp32, [70, 25]> y = linear(x = a, weight = w);", 1000},
    {"linear, uint8 weights", {{"a", {2, 37, 129}}},
     quantizedWeight({267, 129}, Quantized::uint8) + "tensor<fp32, [2, 37, 267]> y = linear(x = a, weight = w);", 100},
    {"grouped 1-D conv, int8 weights", {{"a", {1, 6, 301}}},
     quantizedWeight({8, 3, 5}, Quantized::int8) + "tensor<fp32, [1, 8, 297]> y = conv(x = a, weight = w, groups = int32(2));", 100},
    {"pointwise conv, int8 weights", {{"a", {2, 16, 301}}},
     quantizedWeight({70, 16, 1}, Quantized::int8) + "tensor<fp32, [2, 70, 301]> y = conv(x = a, weight = w);", 100},
    {"depthwise conv, int8 weights", {{"a", {1, 16, 301}}},
     quantizedWeight({16, 1, 9}, Quantized::int8) + "tensor<fp32, [1, 16, 293]> y = conv(x = a, weight = w, groups = int32(16));", 100},
    {"linear, int8 weights by block-wise shift and scale", {{"a", {2, 37, 129}}},
     quantizedWeight({267, 129}, Quantized::blockwise) + "tensor<fp32, [2, 37, 267]> y = linear(x = a, weight = w);", 100},
    {"matmul by int8 weights", {{"a", {37, 129}}},
     quantizedWeight({129, 70}, Quantized::int8) + "tensor<fp32, [37, 70]> y = matmul(x = a, y = w);", 100},
    // One row: the row kernel, over depths with and without a tail.
    {"linear, one row, fp16 weights and a bias", {{"a", {1, 1, 645}}, {"w", {643, 645}}, {"b", {643}}},
     "tensor<fp16, [643, 645]> h = cast(x = w, dtype = string(\"fp16\"));\n"
     "tensor<fp32, [1, 1, 643]> y = linear(x = a, weight = h, bias = b);", 1000},
    {"linear, one row, fp16 weights, depth below one vector", {{"a", {1, 7}}, {"w", {9, 7}}},
     "tensor<fp16, [9, 7]> h = cast(x = w, dtype = string(\"fp16\"));\n"
     "tensor<fp32, [1, 9]> y = linear(x = a, weight = h);"},
    {"linear, one row, int8 weights", {{"a", {1, 129}}},
     quantizedWeight({267, 129}, Quantized::int8) + "tensor<fp32, [1, 267]> y = linear(x = a, weight = w);", 100},
    {"linear, one row, uint8 weights", {{"a", {1, 48}}},
     quantizedWeight({70, 48}, Quantized::uint8) + "tensor<fp32, [1, 70]> y = linear(x = a, weight = w);", 100},
    {"pointwise conv at one position, int8 weights", {{"a", {1, 16, 1}}},
     quantizedWeight({70, 16, 1}, Quantized::int8) + "tensor<fp32, [1, 70, 1]> y = conv(x = a, weight = w);", 100},
    {"matmul of one row by fp16 values stored [k, n], over several panels", {{"a", {1, 645}}, {"w", {645, 1031}}},
     "tensor<fp16, [645, 1031]> h = cast(x = w, dtype = string(\"fp16\"));\n"
     "tensor<fp32, [1, 1031]> y = matmul(x = a, y = h);", 1000},
    {"matmul of one column stored as a row by fp16 values stored [k, n]", {{"a", {129, 1}}, {"w", {129, 70}}},
     "tensor<fp16, [129, 70]> h = cast(x = w, dtype = string(\"fp16\"));\n"
     "tensor<fp32, [1, 70]> y = matmul(x = a, y = h, transpose_x = bool(true));", 100},
    {"matmul of one row by fp16 values stored transposed", {{"a", {1, 129}}, {"v", {70, 129}}},
     "tensor<fp16, [70, 129]> g = cast(x = v, dtype = string(\"fp16\"));\n"
     "tensor<fp32, [1, 70]> y = matmul(x = a, y = g, transpose_y = bool(true));", 100},
    {"lstm of one sequence, fp16 weights: its steps add one row onto the gates", {{"a", {5, 1, 24}}, {"h0", {1, 20}}, {"u", {80, 24}}, {"v", {80, 20}}},
     "tensor<fp16, [80, 24]> wi = cast(x = u, dtype = string(\"fp16\"));\n"
     "tensor<fp16, [80, 20]> wh = cast(x = v, dtype = string(\"fp16\"));\n"
     "tensor<fp32, [5, 1, 20]> y, tensor<fp32, [1, 20]> h, tensor<fp32, [1, 20]> c = lstm(x = a, initial_h = h0, initial_c = h0, "
     "weight_ih = wi, weight_hh = wh, output_sequence = bool(true));", 100},
};

// Labels the tiled kernel in traces; `none` is the path without tiles, and "?" appears only for a
// value outside the three listed ones.
const char* nameOf(TiledKernel kernel) {
    switch (kernel) {
    case TiledKernel::avx512: return "AVX-512 tiles";
    case TiledKernel::avx2: return "AVX2 tiles";
    case TiledKernel::none: return "OpenBLAS";
    }
    return "?";
}

// Holds a reference to its case, which stays valid because the cases are namespace-scope vectors
// that outlive every Run.
struct Run {
    const KernelCase& c;
    TiledKernel tiled;
};

// Every case with the best tiled kernel; the weight cases with each one.
std::vector<Run> runs() {
    // The first entry is the kernel runCase restores afterwards and the one the fp32 cases use.
    const std::vector<TiledKernel> kernels = availableTiledKernels();
    std::vector<Run> all;
    // All fp32 cases come first, then each kernel's full pass over the weight cases; with two
    // kernels, every weight case runs twice, once per kernel.
    for (const KernelCase& c : kCases) all.push_back({c, kernels.front()});
    for (TiledKernel kernel : kernels) {
        for (const KernelCase& c : kWeightCases) all.push_back({c, kernel});
    }
    return all;
}

// Reports the first element out of tolerance only, and goes on to the next case.
void expectClose(const Tensor& actual, const Tensor& expected, double sumScale) {
    // The shapes must match before the loop indexes actual by expected's element count.
    ASSERT_EQ(actual.shape(), expected.shape());
    for (std::int64_t i = 0; i < expected.count(); ++i) {
        const double e = expected.number(i);
        const double a = actual.number(i);
        // An infinite expectation must be matched exactly. ASSERT_NEAR cannot check it, because
        // inf - inf is NaN and would fail the test even when both values are the same infinity.
        if (std::isinf(e)) {
            ASSERT_EQ(a, e) << "element " << i;
        } else {
            // Tolerance is 1e-6 times the largest of 1, |e| and sumScale. Expected 0.5 with
            // sumScale 100 allows 1e-4; expected 3000 with sumScale 1 allows 3e-3; small values
            // get an absolute bound of 1e-6.
            ASSERT_NEAR(a, e, 1e-6 * std::max({1.0, std::fabs(e), sumScale})) << "element " << i;
        }
    }
}

// The reference kernels on one thread give the expected values, and the fast kernels on two
// threads must agree within tolerance. Both runs use the same tiled kernel setting and, through
// inputsFor's fixed seed, the same inputs.
TEST(FastKernelsTest, AgreeWithTheReferenceKernels) {
    for (const auto& [c, tiled] : runs()) {
        SCOPED_TRACE(std::string(c.what) + ", " + nameOf(tiled));
        const Tensor expected = runCase(c, true, 1, tiled);
        expectClose(runCase(c, false, 2, tiled), expected, c.sumScale);
    }
}

// Changing the thread count must not change a single bit, so splitting the work may not reorder
// any sum. Each run rebuilds the program and its inputs from scratch.
TEST(FastKernelsTest, GiveTheSameBitsAtOneTwoAndThreeThreads) {
    for (const auto& [c, tiled] : runs()) {
        SCOPED_TRACE(std::string(c.what) + ", " + nameOf(tiled));
        const Tensor one = runCase(c, false, 1, tiled);
        EXPECT_TRUE(sameBits(runCase(c, false, 2, tiled), one));
        EXPECT_TRUE(sameBits(runCase(c, false, 3, tiled), one));
    }
}

// Runs with whatever kernel settings are in force, which runCase leaves at the defaults. 89
// overflows fp32 exp to infinity, -104 underflows to 0, NaN must stay NaN and exp(0) must be
// exactly 1; the KernelCase is used only for its body text.
TEST(FastKernelsTest, ExpKeepsInfinitiesAndNaN) {
    const KernelCase c{"exp", {{"a", {6}}}, "tensor<fp32, [6]> y = exp(x = a);"};
    // The inputs are given explicitly rather than drawn from inputsFor, so the special values are
    // present.
    const Tensor x = programtest::tensor(DType::fp32, {6}, {INFINITY, -INFINITY, NAN, 89, -104, 0});
    const auto y = programtest::run("func main<ios18>(tensor<fp32, [6]> a) {\n" + c.body + "\n} -> (y);", {x});
    const auto v = programtest::values(y.front());
    EXPECT_EQ(v[0], INFINITY);
    EXPECT_EQ(v[1], 0.0);
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_EQ(v[3], INFINITY);
    EXPECT_EQ(v[4], 0.0);
    EXPECT_EQ(v[5], 1.0);
}

// Each pair is a body and the error text it is expected to produce; all three run on the one [2,
// 3] parameter `a`. The three cases are a zero stride, a squeezed begin of -3 on an axis of size
// 2, and an end with one entry for a rank-2 input.
TEST(FastKernelsTest, SliceByIndexKeepsTheReferenceErrors) {
    // A prefix shared by all three bodies; it stops inside begin's brackets, so each case writes
    // begin's values and the rest of the call.
    const std::string slice = "tensor<fp32, [3]> y = slice_by_index(x = a, begin = tensor<int32, [2]>([";
    programtest::expectProgramErrors({
        {slice + "1, 0]), end = tensor<int32, [2]>([2, 3]), stride = tensor<int32, [2]>([0, 1]),\n"
                 "    squeeze_mask = tensor<bool, [2]>([true, false]));", "has a stride of 0"},
        {slice + "-3, 0]), end = tensor<int32, [2]>([0, 3]), squeeze_mask = tensor<bool, [2]>([true, false]));", "takes index -3"},
        {slice + "0, 0]), end = tensor<int32, [1]>([3]));", "needs one begin, end and stride per axis"},
    }, "tensor<fp32, [2, 3]> a", {Tensor::make(DType::fp32, {2, 3})});
}

}  // namespace
