// lstm with its gate order i, f, o, z. The reverse direction runs from the
// last step to the first and keeps each output at its own time step.
#include "platform/ml/mil/ops/KernelSupport.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace platform::ml::mil {

namespace {

using Activation = std::function<float(float)>;

// scaled_tanh's constants are not fixed by the format: 1 and 1 (plain tanh).
Activation activation(const OpCall& call, const std::string& name) {
    // Each name maps to a stateless lambda; lstm and gru fetch their activations once per op, not
    // once per element.
    if (name == "sigmoid") return [](float x) { return 1.0f / (1.0f + std::exp(-x)); };
    if (name == "tanh" || name == "scaled_tanh") return [](float x) { return std::tanh(x); };
    if (name == "relu") return [](float x) { return x > 0 ? x : 0.0f; };
    if (name == "linear") return [](float x) { return x; };
    // Clamped line: x = 3 gives 1.1, clamped to 1; x = -1 gives 0.3.
    if (name == "hard_sigmoid") return [](float x) { return std::min(std::max(0.2f * x + 0.5f, 0.0f), 1.0f); };
    call.fail("unknown activation '" + name + "'");
}

// One direction's parameters: wih and whh are always filled when direction returns, bias and
// peephole only when given.
struct Direction {
    std::optional<FloatValues> wih, whh, bias, peephole;
};

Direction direction(const OpCall& call, const std::string& suffix, std::int64_t hidden, std::int64_t input) {
    Direction d;
    const Tensor& wih = call.tensor("weight_ih" + suffix);
    const Tensor& whh = call.tensor("weight_hh" + suffix);
    // Rows come in four blocks of hidden, one per gate; with 8 hidden units and 16 inputs,
    // weight_ih must be [32, 16] and weight_hh [32, 8].
    if (wih.shape() != Shape{4 * hidden, input} || whh.shape() != Shape{4 * hidden, hidden}) {
        call.fail("has weights " + shapeString(wih.shape()) + " and " + shapeString(whh.shape()) + " for " +
                  std::to_string(hidden) + " hidden units and " + std::to_string(input) + " inputs");
    }
    d.wih.emplace(wih);
    d.whh.emplace(whh);
    // An absent bias counts as zero in the sum that starts each gate row.
    if (const Tensor* bias = call.find("bias" + suffix); bias != nullptr) {
        if (bias->count() != 4 * hidden) call.fail("needs a bias of 4 * hidden values");
        d.bias.emplace(*bias);
    }
    if (const Tensor* peephole = call.find("peephole" + suffix); peephole != nullptr) {
        // Three blocks, for the i, f and o gates; z has no peephole.
        if (peephole->count() != 3 * hidden) call.fail("needs a peephole of 3 * hidden values");
        d.peephole.emplace(*peephole);
    }
    return d;
}

// Runs each direction over each batch row on its own, carrying h and c through the steps; outputs
// 1 and 2 are the final h and c of every direction side by side.
void lstm(OpCall& call) {
    const Tensor& x = call.tensor("x");
    if (x.rank() != 3) call.fail("needs x of [T, B, I]");
    const std::int64_t steps = x.shape()[0];
    // Zero steps are rejected before any buffer is sized.
    if (steps == 0) call.fail("runs over no time steps");
    const std::int64_t batch = x.shape()[1];
    const std::int64_t input = x.shape()[2];
    const std::string mode = call.text("direction", "forward");
    if (mode != "forward" && mode != "reverse" && mode != "bidirectional") call.fail("unknown direction '" + mode + "'");
    const int directions = mode == "bidirectional" ? 2 : 1;
    const Tensor& h0 = call.tensor("initial_h");
    const Tensor& c0 = call.tensor("initial_c");
    // The second dim holds every direction's state: bidirectional with initial_h of [B, 20] gives
    // 10 hidden units per direction.
    if (h0.rank() != 2 || h0.shape()[0] != batch || h0.shape()[1] % directions != 0 || c0.shape() != h0.shape()) {
        call.fail("needs initial_h and initial_c of [B, D * H]");
    }
    const std::int64_t hidden = h0.shape()[1] / directions;
    const Activation gate = activation(call, call.text("recurrent_activation", "sigmoid"));
    const Activation cell = activation(call, call.text("cell_activation", "tanh"));
    const Activation out = activation(call, call.text("activation", "tanh"));
    const Tensor* clipTensor = call.find("clip");
    // Without a clip input the bound is infinite, so the clamp below changes nothing.
    const float clip = clipTensor ? static_cast<float>(clipTensor->number(0)) : INFINITY;
    const bool sequence = call.flag("output_sequence", false);
    const FloatValues xs(x);
    const FloatValues hInit(h0);
    const FloatValues cInit(c0);
    // Outputs keep directions apart along the last axis: forward in [0, H), backward in [H, 2H).
    const std::int64_t width = directions * hidden;
    std::vector<float> ys(static_cast<std::size_t>(steps * batch * width));
    std::vector<float> hFinal(static_cast<std::size_t>(batch * width));
    std::vector<float> cFinal(static_cast<std::size_t>(batch * width));
    for (int dir = 0; dir < directions; ++dir) {
        // The second direction exists only for bidirectional and always runs backward; in reverse
        // mode the single direction does.
        const bool reverse = mode == "reverse" || dir == 1;
        // The backward direction reads its own weights, bias and peephole under the _back suffix.
        const Direction d = direction(call, dir == 1 ? "_back" : "", hidden, input);
        for (std::int64_t b = 0; b < batch; ++b) {
            std::vector<float> h(static_cast<std::size_t>(hidden));
            std::vector<float> c(static_cast<std::size_t>(hidden));
            for (std::int64_t j = 0; j < hidden; ++j) {
                h[j] = hInit[b * width + dir * hidden + j];
                c[j] = cInit[b * width + dir * hidden + j];
            }
            // The 4H gate pre-activations, kept in double and reused across steps.
            std::vector<double> pre(static_cast<std::size_t>(4 * hidden));
            for (std::int64_t step = 0; step < steps; ++step) {
                // With 3 steps in reverse, steps 0, 1, 2 visit t = 2, 1, 0, and each output is
                // still written at its own t.
                const std::int64_t t = reverse ? steps - 1 - step : step;
                for (std::int64_t g = 0; g < 4 * hidden; ++g) {
                    double sum = d.bias ? (*d.bias)[g] : 0.0;
                    for (std::int64_t k = 0; k < input; ++k) sum += static_cast<double>((*d.wih)[g * input + k]) * xs[(t * batch + b) * input + k];
                    // Every pre-activation is finished with the old h before the loop below
                    // overwrites h; merging the two loops would feed later gates a half-updated
                    // state.
                    for (std::int64_t k = 0; k < hidden; ++k) sum += static_cast<double>((*d.whh)[g * hidden + k]) * h[k];
                    pre[g] = sum;
                }
                for (std::int64_t j = 0; j < hidden; ++j) {
                    const float pi = d.peephole ? (*d.peephole)[j] : 0.0f;
                    const float pf = d.peephole ? (*d.peephole)[hidden + j] : 0.0f;
                    const float po = d.peephole ? (*d.peephole)[2 * hidden + j] : 0.0f;
                    // The input and forget gates peep at the old cell state; the output gate below
                    // peeps at the clipped new one.
                    const float i = gate(static_cast<float>(pre[j]) + pi * c[j]);
                    const float f = gate(static_cast<float>(pre[hidden + j]) + pf * c[j]);
                    const float z = cell(static_cast<float>(pre[3 * hidden + j]));
                    float next = f * c[j] + i * z;
                    next = std::min(std::max(next, -clip), clip);
                    const float o = gate(static_cast<float>(pre[2 * hidden + j]) + po * next);
                    c[j] = next;
                    h[j] = o * out(next);
                    ys[static_cast<std::size_t>((t * batch + b) * width + dir * hidden + j)] = h[j];
                }
            }
            // h and c after the last step processed; for a backward direction that is the state
            // after t = 0.
            for (std::int64_t j = 0; j < hidden; ++j) {
                hFinal[static_cast<std::size_t>(b * width + dir * hidden + j)] = h[j];
                cFinal[static_cast<std::size_t>(b * width + dir * hidden + j)] = c[j];
            }
        }
    }
    // ys is filled either way but returned only when output_sequence is set.
    if (sequence) {
        call.setOutput(0, fromFloats(call.outputDType(0), {steps, batch, width}, ys));
    } else {
        // The last output of each direction: its final hidden state.
        call.setOutput(0, fromFloats(call.outputDType(0), {1, batch, width}, hFinal));
    }
    call.setOutput(1, fromFloats(call.outputDType(1), {batch, width}, hFinal));
    call.setOutput(2, fromFloats(call.outputDType(2), {batch, width}, cFinal));
}

// The simpler cells share one loop: `cell` turns (x_t, h) into the new h.
struct Sequence {
    // hidden comes from initial_h; reverse decides only the visiting order.
    std::int64_t steps, batch, input, hidden;
    bool reverse;
};

Sequence sequenceOf(const OpCall& call, const Tensor& x, const Tensor& h0) {
    // initial_h must have one row per batch entry of x; its second dim sets the hidden size.
    if (x.rank() != 3 || h0.rank() != 2 || h0.shape()[0] != x.shape()[1]) call.fail("needs x of [T, B, I] and initial_h of [B, H]");
    const std::string mode = call.text("direction", "forward");
    // gru and rnn run one direction only, so bidirectional is rejected here.
    if (mode != "forward" && mode != "reverse") call.fail("runs only forward or reverse, not '" + mode + "'");
    if (x.shape()[0] == 0) call.fail("runs over no time steps");
    return {x.shape()[0], x.shape()[1], x.shape()[2], h0.shape()[1], mode == "reverse"};
}

// For each batch row, starts from that row of initial_h and replaces h with cell's result at each
// step, writing it at time t; output 0 is built as in lstm, and output 1 is the final h.
template <class Cell>
void runSequence(OpCall& call, const Sequence& s, const FloatValues& x, const FloatValues& h0, Cell cell) {
    std::vector<float> ys(static_cast<std::size_t>(s.steps * s.batch * s.hidden));
    std::vector<float> hFinal(static_cast<std::size_t>(s.batch * s.hidden));
    for (std::int64_t b = 0; b < s.batch; ++b) {
        std::vector<float> h(h0.data() + b * s.hidden, h0.data() + (b + 1) * s.hidden);
        for (std::int64_t step = 0; step < s.steps; ++step) {
            const std::int64_t t = s.reverse ? s.steps - 1 - step : step;
            // cell gets a pointer to x at [t, b, 0] and the previous h, and returns a new vector,
            // so it never writes the h it reads.
            h = cell(x.data() + (t * s.batch + b) * s.input, h);
            std::copy(h.begin(), h.end(), ys.begin() + (t * s.batch + b) * s.hidden);
        }
        std::copy(h.begin(), h.end(), hFinal.begin() + b * s.hidden);
    }
    if (call.flag("output_sequence", false)) {
        call.setOutput(0, fromFloats(call.outputDType(0), {s.steps, s.batch, s.hidden}, ys));
    } else {
        call.setOutput(0, fromFloats(call.outputDType(0), {1, s.batch, s.hidden}, hFinal));
    }
    call.setOutput(1, fromFloats(call.outputDType(1), {s.batch, s.hidden}, hFinal));
}

// Zeros when the input is absent, so callers add the values unconditionally; a present input must
// hold exactly size values.
std::vector<float> optionalVector(const OpCall& call, std::string_view name, std::int64_t size) {
    std::vector<float> values(static_cast<std::size_t>(size), 0.0f);
    if (const Tensor* tensor = call.find(name); tensor != nullptr) {
        if (tensor->count() != size) call.fail("needs '" + std::string(name) + "' of " + std::to_string(size) + " values");
        const FloatValues v(*tensor);
        std::copy(v.data(), v.data() + size, values.begin());
    }
    return values;
}

// Gates r, o, z. Without reset_after the reset scales R_o h and the bias stays
// outside; with it the bias joins R_o h inside (as PyTorch), and input_bias
// is added to the input projections.
void gru(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& h0 = call.tensor("initial_h");
    const Sequence s = sequenceOf(call, x, h0);
    const Tensor& wihTensor = call.tensor("weight_ih");
    const Tensor& whhTensor = call.tensor("weight_hh");
    const std::int64_t h = s.hidden;
    // Rows come in three blocks of h: r at j, o at h + j, z at 2h + j.
    if (wihTensor.shape() != Shape{3 * h, s.input} || whhTensor.shape() != Shape{3 * h, h}) call.fail("has weights that do not fit");
    const FloatValues wih(wihTensor);
    const FloatValues whh(whhTensor);
    const std::vector<float> bias = optionalVector(call, "bias", 3 * h);
    const std::vector<float> inputBias = optionalVector(call, "input_bias", 3 * h);
    const bool resetAfter = call.flag("reset_after", false);
    const Activation gate = activation(call, call.text("recurrent_activation", "sigmoid"));
    const Activation act = activation(call, call.text("activation", "tanh"));
    runSequence(call, s, FloatValues(x), FloatValues(h0), [&](const float* xt, const std::vector<float>& prev) {
        // Row `row` of a matrix with n columns, summed in double and rounded to float once.
        auto dot = [&](const FloatValues& w, std::int64_t row, const float* v, std::int64_t n) {
            double sum = 0;
            for (std::int64_t k = 0; k < n; ++k) sum += static_cast<double>(w[row * n + k]) * v[k];
            return static_cast<float>(sum);
        };
        std::vector<float> next(static_cast<std::size_t>(h));
        for (std::int64_t j = 0; j < h; ++j) {
            const float r = gate(dot(wih, j, xt, s.input) + inputBias[j] + dot(whh, j, prev.data(), h) + bias[j]);
            const float z = gate(dot(wih, 2 * h + j, xt, s.input) + inputBias[2 * h + j] + dot(whh, 2 * h + j, prev.data(), h) + bias[2 * h + j]);
            const float recurrent = dot(whh, h + j, prev.data(), h);
            // Without reset_after, the middle block of input_bias is unused.
            const float o = resetAfter ? act(dot(wih, h + j, xt, s.input) + inputBias[h + j] + r * (recurrent + bias[h + j]))
                                       : act(dot(wih, h + j, xt, s.input) + bias[h + j] + r * recurrent);
            // z = 1 keeps the previous h; with z = 0.25, o = 0.8 and prev = 0.4 the new value is
            // 0.75 * 0.8 + 0.25 * 0.4 = 0.7.
            next[j] = (1.0f - z) * o + z * prev[j];
        }
        return next;
    });
}

// One gate: h = act(W_ih x_t + W_hh h + bias), summed in double.
void rnn(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const Tensor& h0 = call.tensor("initial_h");
    const Sequence s = sequenceOf(call, x, h0);
    const Tensor& wihTensor = call.tensor("weight_ih");
    const Tensor& whhTensor = call.tensor("weight_hh");
    // Weights of [H, I] and [H, H]: one row per hidden unit.
    if (wihTensor.shape() != Shape{s.hidden, s.input} || whhTensor.shape() != Shape{s.hidden, s.hidden}) call.fail("has weights that do not fit");
    const FloatValues wih(wihTensor);
    const FloatValues whh(whhTensor);
    const std::vector<float> bias = optionalVector(call, "bias", s.hidden);
    const Activation act = activation(call, call.text("activation", "tanh"));
    runSequence(call, s, FloatValues(x), FloatValues(h0), [&](const float* xt, const std::vector<float>& prev) {
        std::vector<float> next(static_cast<std::size_t>(s.hidden));
        for (std::int64_t j = 0; j < s.hidden; ++j) {
            double sum = bias[j];
            for (std::int64_t k = 0; k < s.input; ++k) sum += static_cast<double>(wih[j * s.input + k]) * xt[k];
            for (std::int64_t k = 0; k < s.hidden; ++k) sum += static_cast<double>(whh[j * s.hidden + k]) * prev[k];
            next[j] = act(static_cast<float>(sum));
        }
        return next;
    });
}

}  // namespace

void addRecurrentOps(OpTable& table) {
    table["lstm"] = {lstm};
    table["gru"] = {gru};
    table["rnn"] = {rnn};
}

}  // namespace platform::ml::mil
