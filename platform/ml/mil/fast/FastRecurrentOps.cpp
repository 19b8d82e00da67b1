// lstm: the input projection of every step in one GEMM, then per step one GEMM
// of the hidden state and fused gate arithmetic.
#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/fast/FastKernels.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace platform::ml::mil {

namespace {

using Activation = float (*)(float);

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }
float tanhActivation(float x) { return std::tanh(x); }
float relu(float x) { return x > 0 ? x : 0.0f; }
float identity(float x) { return x; }
float hardSigmoid(float x) { return std::min(std::max(0.2f * x + 0.5f, 0.0f), 1.0f); }

// Unknown names give nullopt, which sends lstm to the reference kernel.
std::optional<Activation> activation(const std::string& name) {
    if (name == "sigmoid") return sigmoid;
    if (name == "tanh" || name == "scaled_tanh") return tanhActivation;
    if (name == "relu") return relu;
    if (name == "linear") return identity;
    if (name == "hard_sigmoid") return hardSigmoid;
    return std::nullopt;
}

// x is [steps, batch, input]; each state is [batch, directions * hidden], and the forward and
// backward halves sit side by side in every row.
void lstm(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& h0 = call.tensor("initial_h");
    const Tensor& c0 = call.tensor("initial_c");
    const std::string mode = call.text("direction", "forward");
    const int directions = mode == "bidirectional" ? 2 : 1;
    const auto gate = activation(call.text("recurrent_activation", "sigmoid"));
    const auto cell = activation(call.text("cell_activation", "tanh"));
    const auto act = activation(call.text("activation", "tanh"));
    // Falls back when there are no steps, the shapes disagree, the hidden width does not split
    // evenly between directions, the direction is unknown or an activation name is unknown.
    if (x.rank() != 3 || x.shape()[0] == 0 || h0.rank() != 2 || c0.shape() != h0.shape() || h0.shape()[0] != x.shape()[1] || h0.shape()[1] % directions != 0 ||
        (mode != "forward" && mode != "reverse" && mode != "bidirectional") || !gate || !cell || !act) {
        return referenceKernel(call);
    }
    const std::int64_t steps = x.shape()[0];
    const std::int64_t batch = x.shape()[1];
    const std::int64_t input = x.shape()[2];
    // For example, initial_h of [2, 64] with bidirectional gives hidden 32 and width 64.
    const std::int64_t hidden = h0.shape()[1] / directions;
    const std::int64_t width = directions * hidden;
    const Tensor* clipTensor = call.find("clip");
    // Without a clip tensor the bound is infinite, so the clamp on the cell value in the step loop
    // changes nothing.
    const float clip = clipTensor ? static_cast<float>(clipTensor->number(0)) : INFINITY;
    const FloatValues xs(x);
    const FloatValues hInit(h0);
    const FloatValues cInit(c0);
    std::vector<float> ys(static_cast<std::size_t>(steps * batch * width));
    std::vector<float> hFinal(static_cast<std::size_t>(batch * width));
    std::vector<float> cFinal(static_cast<std::size_t>(batch * width));
    for (int dir = 0; dir < directions; ++dir) {
        const std::string suffix = dir == 1 ? "_back" : "";
        // The second direction reads the weights, bias and peephole named with "_back".
        const Tensor& wih = call.tensor("weight_ih" + suffix);
        const Tensor& whh = call.tensor("weight_hh" + suffix);
        GemmOperand wi;
        GemmOperand wh;
        if (wih.shape() != Shape{4 * hidden, input} || whh.shape() != Shape{4 * hidden, hidden} || !gemmOperand(wih, true, input, wi) ||
            !gemmOperand(whh, true, hidden, wh)) {
            return referenceKernel(call);
        }
        const Tensor* biasTensor = call.find("bias" + suffix);
        const Tensor* peepTensor = call.find("peephole" + suffix);
        if ((biasTensor && biasTensor->count() != 4 * hidden) || (peepTensor && peepTensor->count() != 3 * hidden)) return referenceKernel(call);
        // A missing bias or peephole becomes zeros, so the gate arithmetic needs no branches.
        std::vector<float> bias(static_cast<std::size_t>(4 * hidden), 0.0f);
        std::vector<float> peephole(static_cast<std::size_t>(3 * hidden), 0.0f);
        for (std::int64_t i = 0; biasTensor && i < 4 * hidden; ++i) bias[i] = static_cast<float>(biasTensor->number(i));
        for (std::int64_t i = 0; peepTensor && i < 3 * hidden; ++i) peephole[i] = static_cast<float>(peepTensor->number(i));
        std::vector<float> projected(static_cast<std::size_t>(steps * batch * 4 * hidden));
        // One GEMM projects the input of every step: steps * batch rows of 4 * hidden
        // pre-activations, with step t's block starting at t * batch * 4 * hidden.
        gemm(steps * batch, 4 * hidden, input, xs.data(), input, false, wi, projected.data(), 4 * hidden);
        std::vector<float> h(static_cast<std::size_t>(batch * hidden));
        std::vector<float> c(static_cast<std::size_t>(batch * hidden));
        for (std::int64_t b = 0; b < batch; ++b) {
            for (std::int64_t j = 0; j < hidden; ++j) {
                // Takes this direction's half of the initial state. For example, dir 1 with hidden
                // 32 reads columns 32 to 63 of each row.
                h[b * hidden + j] = hInit[b * width + dir * hidden + j];
                c[b * hidden + j] = cInit[b * width + dir * hidden + j];
            }
        }
        // A reverse walk runs t from the last step to the first, but ys is still indexed by t, so
        // each output lines up with its input step.
        const bool reverse = mode == "reverse" || dir == 1;
        for (std::int64_t step = 0; step < steps; ++step) {
            const std::int64_t t = reverse ? steps - 1 - step : step;
            float* pre = projected.data() + t * batch * 4 * hidden;
            // h is still the previous step's state here, because its elements are rewritten only
            // in the gate loop that follows this product.
            gemm(batch, 4 * hidden, hidden, h.data(), hidden, false, wh, pre, 4 * hidden, true);
            for (std::int64_t b = 0; b < batch; ++b) {
                // Gate blocks of p are i, f, o, z at offsets 0, hidden, 2 * hidden and 3 * hidden.
                // The peephole holds i, f, o in the same order.
                const float* p = pre + b * 4 * hidden;
                for (std::int64_t j = 0; j < hidden; ++j) {
                    float& cj = c[b * hidden + j];
                    const float i = (*gate)(p[j] + bias[j] + peephole[j] * cj);
                    const float f = (*gate)(p[hidden + j] + bias[hidden + j] + peephole[hidden + j] * cj);
                    const float z = (*cell)(p[3 * hidden + j] + bias[3 * hidden + j]);
                    const float next = std::min(std::max(f * cj + i * z, -clip), clip);
                    // The output gate's peephole uses the new cell value, while i and f use the
                    // old one; this is why cj is overwritten only after o is computed.
                    const float o = (*gate)(p[2 * hidden + j] + bias[2 * hidden + j] + peephole[2 * hidden + j] * next);
                    cj = next;
                    h[b * hidden + j] = o * (*act)(next);
                    ys[static_cast<std::size_t>((t * batch + b) * width + dir * hidden + j)] = h[b * hidden + j];
                }
            }
        }
        for (std::int64_t b = 0; b < batch; ++b) {
            for (std::int64_t j = 0; j < hidden; ++j) {
                hFinal[static_cast<std::size_t>(b * width + dir * hidden + j)] = h[b * hidden + j];
                cFinal[static_cast<std::size_t>(b * width + dir * hidden + j)] = c[b * hidden + j];
            }
        }
    }
    // Output 0 is either every step's hidden state or only the final one, shaped [1, batch,
    // width].
    if (call.flag("output_sequence", false)) {
        call.setOutput(0, fromFloats(call.outputDType(0), {steps, batch, width}, ys));
    } else {
        call.setOutput(0, fromFloats(call.outputDType(0), {1, batch, width}, hFinal));
    }
    call.setOutput(1, fromFloats(call.outputDType(1), {batch, width}, hFinal));
    call.setOutput(2, fromFloats(call.outputDType(2), {batch, width}, cFinal));
}

}  // namespace

void addFastRecurrentKernels(OpTable& table) { table["lstm"].fast = lstm; }

}  // namespace platform::ml::mil
