// Elementwise arithmetic, comparisons, activations, cast, select and softmax.
// Floats compute in fp32; integers in int64 and saturate on store.
#include "platform/ml/mil/ops/KernelSupport.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

#include <cmath>
#include <limits>

namespace platform::ml::mil {

namespace {

constexpr float kPi = 3.14159265358979323846f;

// With an fp32 output the pointer writes directly; otherwise setNumber converts the value to the
// output type.
void store(Tensor& out, float* direct, std::int64_t index, double value) {
    if (direct != nullptr) {
        direct[index] = static_cast<float>(value);
    } else {
        out.setNumber(index, value);
    }
}

template <class FloatFn, class IntFn>
void binary(OpCall& call, FloatFn floatFn, IntFn intFn) {
    const Tensor& x = call.tensor("x");
    const Tensor& y = call.tensor("y");
    // The shapes broadcast, and ix and iy map each output flat index to the flat index of the
    // element it reads in x and y.
    const Shape shape = broadcastShapes(call, x.shape(), y.shape());
    Tensor out = makeOutput(call, 0, shape);
    const auto ix = broadcastIndices(x.shape(), shape);
    const auto iy = broadcastIndices(y.shape(), shape);
    // If either input is a float, both go through the float function with values read as float;
    // the int64 function runs only when both inputs are integers.
    if (isFloat(x.dtype()) || isFloat(y.dtype())) {
        const FloatValues a(x);
        const FloatValues b(y);
        // Direct writes are used only for fp32 outputs; comparison results such as true are stored
        // as 1.
        float* direct = out.dtype() == DType::fp32 ? out.mutableAs<float>() : nullptr;
        for (std::int64_t i = 0; i < out.count(); ++i) store(out, direct, i, floatFn(a[ix[i]], b[iy[i]]));
    } else {
        const auto a = integers(x);
        const auto b = integers(y);
        for (std::int64_t i = 0; i < out.count(); ++i) out.setInteger(i, intFn(a[ix[i]], b[iy[i]]));
    }
    call.setOutput(0, std::move(out));
}

template <class Fn>
void unary(OpCall& call, Fn fn) {
    // Every unary op reads its input as float, integer inputs included, and computes in float.
    const Tensor& x = call.tensor("x");
    Tensor out = makeOutput(call, 0, x.shape());
    const FloatValues a(x);
    float* direct = out.dtype() == DType::fp32 ? out.mutableAs<float>() : nullptr;
    for (std::int64_t i = 0; i < out.count(); ++i) store(out, direct, i, fn(a[i]));
    call.setOutput(0, std::move(out));
}

// Integer division by zero gives 0 (the format leaves it undefined).
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
    if (b == 0) return 0;
    // Dividing by -1 is negation, handled apart so that INT64_MIN / -1 is never evaluated;
    // INT64_MIN comes back unchanged.
    if (b == -1) return a == std::numeric_limits<std::int64_t>::min() ? a : -a;
    std::int64_t q = a / b;
    // C++ division truncates toward zero, so an inexact quotient of operands with opposite signs
    // steps down by one: for -7 / 2, -3 becomes -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t floorModulo(std::int64_t a, std::int64_t b) {
    // Any value modulo -1 is 0, and returning early also avoids evaluating INT64_MIN % -1; a zero
    // divisor gives 0.
    if (b == 0 || b == -1) return 0;
    std::int64_t r = a % b;
    // A non-zero remainder takes the divisor's sign, so -7 mod 3 moves from -1 to 2.
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

std::int64_t integerPower(std::int64_t base, std::int64_t exponent) {
    // With a negative exponent the exact result is fractional except for bases 1 and -1, and
    // truncation gives 0; base -1 gives 1 for even exponents and -1 for odd ones.
    if (exponent < 0) return base == 1 ? 1 : (base == -1 ? (exponent % 2 == 0 ? 1 : -1) : 0);
    std::int64_t result = 1;
    for (std::int64_t i = 0; i < exponent && i < 64; ++i) {
        // On overflow the loop stops with the wrapped product that __builtin_mul_overflow left in
        // result.
        if (__builtin_mul_overflow(result, base, &result)) return result;
    }
    return result;
}

// For large negative x the exponential overflows to infinity and the result is 0.
float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

void addBinary(OpTable& table) {
    table["add"] = {[](OpCall& c) { binary(c, [](float a, float b) { return a + b; }, [](std::int64_t a, std::int64_t b) { return a + b; }); }};
    table["sub"] = {[](OpCall& c) { binary(c, [](float a, float b) { return a - b; }, [](std::int64_t a, std::int64_t b) { return a - b; }); }};
    table["mul"] = {[](OpCall& c) { binary(c, [](float a, float b) { return a * b; }, [](std::int64_t a, std::int64_t b) { return a * b; }); }};
    table["real_div"] = {[](OpCall& c) {
        // Integer division here truncates toward zero, unlike floor_div, and a zero divisor gives
        // 0.
        binary(c, [](float a, float b) { return a / b; }, [](std::int64_t a, std::int64_t b) { return b == 0 ? 0 : a / b; });
    }};
    table["pow"] = {[](OpCall& c) { binary(c, [](float a, float b) { return std::pow(a, b); }, integerPower); }};
    table["maximum"] = {[](OpCall& c) {
        // When one operand is NaN, std::max alone returns either operand depending on argument
        // order, so NaN is checked first and propagated.
        binary(c, [](float a, float b) { return std::isnan(a) || std::isnan(b) ? NAN : std::max(a, b); },
               [](std::int64_t a, std::int64_t b) { return std::max(a, b); });
    }};
    table["minimum"] = {[](OpCall& c) {
        binary(c, [](float a, float b) { return std::isnan(a) || std::isnan(b) ? NAN : std::min(a, b); },
               [](std::int64_t a, std::int64_t b) { return std::min(a, b); });
    }};
    table["floor_div"] = {[](OpCall& c) { binary(c, [](float a, float b) { return std::floor(a / b); }, floorDivide); }};
    table["mod"] = {[](OpCall& c) {
        binary(c, [](float a, float b) {
            // fmod keeps the dividend's sign. Adding the divisor when the signs differ gives a
            // floor modulo, so fmod(-7, 3) = -1 becomes 2.
            const float r = std::fmod(a, b);
            return (r != 0.0f && ((r < 0.0f) != (b < 0.0f))) ? r + b : r;
        }, floorModulo);
    }};
    // Comparisons and logical ops return bool, which is stored as 1 or 0 in the output type.
    table["equal"] = {[](OpCall& c) { binary(c, [](float a, float b) { return a == b; }, [](std::int64_t a, std::int64_t b) { return a == b; }); }};
    table["not_equal"] = {[](OpCall& c) { binary(c, [](float a, float b) { return a != b; }, [](std::int64_t a, std::int64_t b) { return a != b; }); }};
    table["less"] = {[](OpCall& c) { binary(c, [](float a, float b) { return a < b; }, [](std::int64_t a, std::int64_t b) { return a < b; }); }};
    table["less_equal"] = {[](OpCall& c) { binary(c, [](float a, float b) { return a <= b; }, [](std::int64_t a, std::int64_t b) { return a <= b; }); }};
    table["greater"] = {[](OpCall& c) { binary(c, [](float a, float b) { return a > b; }, [](std::int64_t a, std::int64_t b) { return a > b; }); }};
    table["greater_equal"] = {[](OpCall& c) { binary(c, [](float a, float b) { return a >= b; }, [](std::int64_t a, std::int64_t b) { return a >= b; }); }};
    // Any non-zero value, NaN included, counts as true.
    table["logical_and"] = {[](OpCall& c) { binary(c, [](float a, float b) { return a != 0 && b != 0; }, [](std::int64_t a, std::int64_t b) { return a != 0 && b != 0; }); }};
    table["logical_or"] = {[](OpCall& c) { binary(c, [](float a, float b) { return a != 0 || b != 0; }, [](std::int64_t a, std::int64_t b) { return a != 0 || b != 0; }); }};
    table["logical_xor"] = {[](OpCall& c) { binary(c, [](float a, float b) { return (a != 0) != (b != 0); }, [](std::int64_t a, std::int64_t b) { return (a != 0) != (b != 0); }); }};
}

void addUnary(OpTable& table) {
    table["abs"] = {[](OpCall& c) { unary(c, [](float x) { return std::fabs(x); }); }};
    table["acos"] = {[](OpCall& c) { unary(c, [](float x) { return std::acos(x); }); }};
    table["asin"] = {[](OpCall& c) { unary(c, [](float x) { return std::asin(x); }); }};
    table["atan"] = {[](OpCall& c) { unary(c, [](float x) { return std::atan(x); }); }};
    table["atanh"] = {[](OpCall& c) { unary(c, [](float x) { return std::atanh(x); }); }};
    table["ceil"] = {[](OpCall& c) { unary(c, [](float x) { return std::ceil(x); }); }};
    table["cos"] = {[](OpCall& c) { unary(c, [](float x) { return std::cos(x); }); }};
    table["cosh"] = {[](OpCall& c) { unary(c, [](float x) { return std::cosh(x); }); }};
    table["erf"] = {[](OpCall& c) { unary(c, [](float x) { return std::erf(x); }); }};
    table["exp"] = {[](OpCall& c) { unary(c, [](float x) { return std::exp(x); }); }};
    table["exp2"] = {[](OpCall& c) { unary(c, [](float x) { return std::exp2(x); }); }};
    table["floor"] = {[](OpCall& c) { unary(c, [](float x) { return std::floor(x); }); }};
    // Half to even, the default rounding mode.
    table["round"] = {[](OpCall& c) { unary(c, [](float x) { return std::nearbyint(x); }); }};
    // NaN fails both comparisons and gives 0.
    table["sign"] = {[](OpCall& c) { unary(c, [](float x) { return x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f); }); }};
    table["sin"] = {[](OpCall& c) { unary(c, [](float x) { return std::sin(x); }); }};
    table["sinh"] = {[](OpCall& c) { unary(c, [](float x) { return std::sinh(x); }); }};
    table["sqrt"] = {[](OpCall& c) { unary(c, [](float x) { return std::sqrt(x); }); }};
    table["square"] = {[](OpCall& c) { unary(c, [](float x) { return x * x; }); }};
    table["tan"] = {[](OpCall& c) { unary(c, [](float x) { return std::tan(x); }); }};
    table["tanh"] = {[](OpCall& c) { unary(c, [](float x) { return std::tanh(x); }); }};
    table["logical_not"] = {[](OpCall& c) { unary(c, [](float x) { return x == 0 ? 1.0f : 0.0f; }); }};
    // The epsilon is always added, as the format defines.
    table["log"] = {[](OpCall& c) {
        // log(0) gives log(eps) instead of -infinity whenever eps is non-zero.
        const auto eps = static_cast<float>(c.number("epsilon", 1e-45));
        unary(c, [eps](float x) { return std::log(x + eps); });
    }};
    table["rsqrt"] = {[](OpCall& c) {
        const auto eps = static_cast<float>(c.number("epsilon", 1e-12));
        unary(c, [eps](float x) { return 1.0f / std::sqrt(x + eps); });
    }};
    table["inverse"] = {[](OpCall& c) {
        // Like log, rsqrt and inverse add eps to every input, which shifts non-zero inputs as
        // well; with the default 1e-4, inverse(1) is about 0.9999.
        const auto eps = static_cast<float>(c.number("epsilon", 1e-4));
        unary(c, [eps](float x) { return 1.0f / (x + eps); });
    }};
    table["clip"] = {[](OpCall& c) {
        const auto alpha = static_cast<float>(c.number("alpha"));
        const auto beta = static_cast<float>(c.number("beta"));
        // The lower bound is applied first, so when alpha exceeds beta every value becomes beta.
        unary(c, [alpha, beta](float x) { return std::min(std::max(x, alpha), beta); });
    }};
    table["threshold"] = {[](OpCall& c) {
        const auto alpha = static_cast<float>(c.number("alpha"));
        // Values below alpha are raised to alpha, and there is no upper bound.
        unary(c, [alpha](float x) { return std::max(x, alpha); });
    }};
}

float gelu(float x, const std::string& mode) {
    if (mode == "TANH_APPROXIMATION") {
        const float inner = std::sqrt(2.0f / kPi) * (x + 0.044715f * x * x * x);
        return 0.5f * x * (1.0f + std::tanh(inner));
    }
    if (mode == "SIGMOID_APPROXIMATION") return x * sigmoid(1.702f * x);
    // Any mode other than the two approximations takes the exact erf form; the gelu entry rejects
    // unknown modes before this runs.
    return 0.5f * x * (1.0f + std::erf(x / std::sqrt(2.0f)));
}

// Per-channel parameters run along dim 1.
template <class Fn>
void perChannel(OpCall& call, Fn fn) {
    const Tensor& x = call.tensor("x");
    if (x.rank() < 2) call.fail("needs an input of rank 2 or more");
    const FloatValues alpha(call.tensor("alpha"));
    const Tensor* betaTensor = call.find("beta");
    std::optional<FloatValues> beta;
    if (betaTensor != nullptr) beta.emplace(*betaTensor);
    const AxisSplit split = splitAt(x.shape(), 1);
    // alpha and beta each hold either one value per channel or a single value shared by all
    // channels.
    auto fits = [&](const Tensor& p) { return p.count() == split.size || p.count() == 1; };
    if (!fits(call.tensor("alpha")) || (betaTensor != nullptr && !fits(*betaTensor))) {
        call.fail("needs one parameter per channel");
    }
    const bool alphaOne = call.tensor("alpha").count() == 1;
    const bool betaOne = betaTensor == nullptr || betaTensor->count() == 1;
    const FloatValues in(x);
    Tensor out = makeOutput(call, 0, x.shape());
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t ch = 0; ch < split.size; ++ch) {
            const float a = alpha[alphaOne ? 0 : ch];
            const float b = beta ? (*beta)[betaOne ? 0 : ch] : 0.0f;
            for (std::int64_t i = 0; i < split.inner; ++i) {
                // Element (o, ch, i) of the [outer, channels, inner] view sits at (o * channels +
                // ch) * inner + i.
                const std::int64_t at = (o * split.size + ch) * split.inner + i;
                out.setNumber(at, fn(in[at], a, b));
            }
        }
    }
    call.setOutput(0, std::move(out));
}

void addActivations(OpTable& table) {
    table["relu"] = {[](OpCall& c) { unary(c, [](float x) { return x > 0 ? x : 0.0f; }); }};
    table["relu6"] = {[](OpCall& c) { unary(c, [](float x) { return std::min(std::max(x, 0.0f), 6.0f); }); }};
    table["sigmoid"] = {[](OpCall& c) { unary(c, sigmoid); }};
    table["silu"] = {[](OpCall& c) { unary(c, [](float x) { return x * sigmoid(x); }); }};
    // log1p(exp(-|x|)) + max(x, 0) equals log(1 + exp(x)) without overflowing exp: for x = 100 it
    // gives about 100 instead of infinity.
    table["softplus"] = {[](OpCall& c) { unary(c, [](float x) { return std::log1p(std::exp(-std::fabs(x))) + std::max(x, 0.0f); }); }};
    table["softsign"] = {[](OpCall& c) { unary(c, [](float x) { return x / (1.0f + std::fabs(x)); }); }};
    table["gelu"] = {[](OpCall& c) {
        const std::string mode = c.text("mode", "EXACT");
        if (mode != "EXACT" && mode != "TANH_APPROXIMATION" && mode != "SIGMOID_APPROXIMATION") c.fail("unknown mode '" + mode + "'");
        // mode is captured by reference; unary finishes before this lambda returns, so mode is
        // still alive while it is used.
        unary(c, [&mode](float x) { return gelu(x, mode); });
    }};
    table["leaky_relu"] = {[](OpCall& c) {
        const auto a = static_cast<float>(c.number("alpha", 0.01));
        unary(c, [a](float x) { return x >= 0 ? x : a * x; });
    }};
    table["elu"] = {[](OpCall& c) {
        const auto a = static_cast<float>(c.number("alpha", 1.0));
        unary(c, [a](float x) { return x > 0 ? x : a * (std::exp(x) - 1.0f); });
    }};
    table["thresholded_relu"] = {[](OpCall& c) {
        const auto a = static_cast<float>(c.number("alpha", 1.0));
        unary(c, [a](float x) { return x >= a ? x : 0.0f; });
    }};
    table["clamped_relu"] = {[](OpCall& c) {
        const auto a = static_cast<float>(c.number("alpha"));
        const auto b = static_cast<float>(c.number("beta"));
        // Negative inputs are scaled by alpha, and every result is capped from above at beta.
        unary(c, [a, b](float x) { return std::min(b, x >= 0 ? x : a * x); });
    }};
    table["linear_activation"] = {[](OpCall& c) {
        const auto a = static_cast<float>(c.number("alpha"));
        const auto b = static_cast<float>(c.number("beta", 0.0));
        unary(c, [a, b](float x) { return a * x + b; });
    }};
    table["scaled_tanh"] = {[](OpCall& c) {
        const auto a = static_cast<float>(c.number("alpha", 1.0));
        const auto b = static_cast<float>(c.number("beta", 1.0));
        unary(c, [a, b](float x) { return a * std::tanh(b * x); });
    }};
    table["sigmoid_hard"] = {[](OpCall& c) {
        const auto a = static_cast<float>(c.number("alpha", 0.2));
        const auto b = static_cast<float>(c.number("beta", 0.5));
        unary(c, [a, b](float x) { return std::min(std::max(a * x + b, 0.0f), 1.0f); });
    }};
    // prelu uses only alpha; a beta, if passed, is checked for size but ignored.
    table["prelu"] = {[](OpCall& c) { perChannel(c, [](float x, float a, float) { return x >= 0 ? x : a * x; }); }};
    table["softplus_parametric"] = {[](OpCall& c) {
        // exp(b * x) is computed directly here, without the stable form that softplus uses.
        perChannel(c, [](float x, float a, float b) { return a * std::log1p(std::exp(b * x)); });
    }};
}

// Max-subtracted softmax; a row that is all -inf gives NaN, as PyTorch does.
void softmax(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const std::size_t axis = normalizeAxis(call, call.integer("axis", -1), x.rank());
    const AxisSplit split = splitAt(x.shape(), axis);
    const FloatValues in(x);
    std::vector<float> result(static_cast<std::size_t>(x.count()));
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t i = 0; i < split.inner; ++i) {
            // The axis is viewed as [outer, size, inner], and the elements of one softmax run
            // start at base and step by inner. For shape [2, 3, 4] and axis 1, o = 1 and i = 2
            // give indices 14, 18 and 22.
            const std::int64_t base = o * split.size * split.inner + i;
            float top = -std::numeric_limits<float>::infinity();
            // Subtracting the maximum keeps every exponent at or below 0, so exp cannot overflow.
            for (std::int64_t k = 0; k < split.size; ++k) top = std::max(top, in[base + k * split.inner]);
            // The sum accumulates in double before each value is divided by it.
            double sum = 0;
            for (std::int64_t k = 0; k < split.size; ++k) {
                const float e = std::exp(in[base + k * split.inner] - top);
                result[base + k * split.inner] = e;
                sum += e;
            }
            for (std::int64_t k = 0; k < split.size; ++k) {
                result[base + k * split.inner] = static_cast<float>(result[base + k * split.inner] / sum);
            }
        }
    }
    call.setOutput(0, fromFloats(call.outputDType(), x.shape(), result));
}

void select(OpCall& call) {
    const Tensor& cond = call.tensor("cond");
    const Tensor& a = call.tensor("a");
    const Tensor& b = call.tensor("b");
    // cond, a and b broadcast together in two pairwise steps to one output shape.
    const Shape shape = broadcastShapes(call, broadcastShapes(call, cond.shape(), a.shape()), b.shape());
    Tensor out = makeOutput(call, 0, shape);
    // Elements are copied without conversion, so both branches must already have the output's
    // type.
    if (a.dtype() != out.dtype() || b.dtype() != out.dtype()) call.fail("'a' and 'b' must have the output's type");
    const auto ic = broadcastIndices(cond.shape(), shape);
    const auto ia = broadcastIndices(a.shape(), shape);
    const auto ib = broadcastIndices(b.shape(), shape);
    for (std::int64_t i = 0; i < out.count(); ++i) {
        // Any non-zero condition, NaN included, picks a.
        if (cond.number(ic[i]) != 0.0) {
            copyElement(a, ia[i], out, i);
        } else {
            copyElement(b, ib[i], out, i);
        }
    }
    call.setOutput(0, std::move(out));
}

// Floats to integers truncate toward zero and saturate; NaN gives 0.
void cast(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const std::string target = call.text("dtype");
    // The dtype attribute must name the declared output type; the conversion itself happens as
    // each element is stored into the output.
    if (target != dtypeName(call.outputDType())) call.fail("casts to " + target + " but declares " + std::string(dtypeName(call.outputDType())));
    Tensor out = makeOutput(call, 0, x.shape());
    for (std::int64_t i = 0; i < x.count(); ++i) {
        // Float sources go through setNumber and integer sources through setInteger, so int64
        // values are never routed through a double.
        if (isFloat(x.dtype())) {
            out.setNumber(i, x.number(i));
        } else {
            out.setInteger(i, x.integer(i));
        }
    }
    call.setOutput(0, std::move(out));
}

}  // namespace

void addElementwiseOps(OpTable& table) {
    addBinary(table);
    addUnary(table);
    addActivations(table);
    table["softmax"] = {softmax};
    table["select"] = {select};
    table["cast"] = {cast};
}

}  // namespace platform::ml::mil
