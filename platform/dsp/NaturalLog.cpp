#include "platform/dsp/NaturalLog.hpp"

#include "platform/dsp/InstructionSet.hpp"

#include <bit>
#include <cstdint>
#include <limits>

namespace platform::dsp {

namespace {

// x = 2^e * f with f in [sqrt(1/2), sqrt(2)); ln x = e ln 2 + ln f, with
// ln(1 + g) by a minimax polynomial in g and ln 2 split in two parts so that
// e ln 2 adds no rounding of its own.
[[gnu::always_inline]] inline float logOf(float x) {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const bool subnormal = x < 0x1p-126f;
    const float scaled = subnormal ? x * 0x1p23f : x;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(scaled);
    float e = static_cast<float>(static_cast<std::int32_t>(bits >> 23) - 126) - (subnormal ? 23.0f : 0.0f);
    float f = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f000000u);  // in [0.5, 1)
    const bool low = f < 0.70710677f;
    e = low ? e - 1.0f : e;
    f = low ? f + f - 1.0f : f - 1.0f;
    const float z = f * f;
    float y = 7.0376836292e-2f;
    y = y * f - 1.1514610310e-1f;
    y = y * f + 1.1676998740e-1f;
    y = y * f - 1.2420140846e-1f;
    y = y * f + 1.4249322787e-1f;
    y = y * f - 1.6668057665e-1f;
    y = y * f + 2.0000714765e-1f;
    y = y * f - 2.4999993993e-1f;
    y = y * f + 3.3333331174e-1f;
    y = y * f * z;
    y = y + -2.12194440e-4f * e;
    y = y + -0.5f * z;
    float result = f + y;
    result = result + 0.693359375f * e;
    result = x == 0.0f ? -infinity : result;
    result = x == infinity ? infinity : result;
    // NaN and negative inputs: the comparison fails for both.
    return x >= 0.0f ? result : std::numeric_limits<float>::quiet_NaN();
}

[[gnu::always_inline]] inline void logLoop(const float* in, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = logOf(in[i]);
}

PLATFORM_DSP_AVX512 void logAvx512(const float* in, float* out, std::size_t n) { logLoop(in, out, n); }

__attribute__((target("avx2"))) void logAvx2(const float* in, float* out, std::size_t n) { logLoop(in, out, n); }

void logBaseline(const float* in, float* out, std::size_t n) { logLoop(in, out, n); }

}  // namespace

void naturalLog(const float* in, float* out, std::size_t n) {
    switch (instructionSet()) {
    case InstructionSet::avx512: return logAvx512(in, out, n);
    case InstructionSet::avx2: return logAvx2(in, out, n);
    case InstructionSet::baseline: return logBaseline(in, out, n);
    }
}

}  // namespace platform::dsp
