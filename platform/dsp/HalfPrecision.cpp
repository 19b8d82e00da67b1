/*
 * Converts float arrays to and from half-precision bits. toHalf and toFloat convert one value with
 * integer bit work. They serve both as the portable loops and as the tail of the F16C loops, which
 * convert eight values per instruction. floatToHalf and halfToFloat take the F16C path whenever
 * hasF16c reports it, and the portable one otherwise.
 */
#include "platform/dsp/HalfPrecision.hpp"

#include <bit>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace platform::dsp::HalfPrecision {
namespace {

std::uint16_t toHalf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    // The sign moves from bit 31 to bit 15.
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    const std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFF) {
        // Infinity, or a NaN quieted with the top of its payload kept.
        return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u | (mantissa >> 13) : 0u));
    }
    // Rebiases the exponent from float's 127 to half's 15; for 1.0f, 127 gives 15.
    const int halfExponent = static_cast<int>(exponent) - 127 + 15;
    // Too large for a half, so it becomes infinity with the sign kept.
    if (halfExponent >= 0x1F) return static_cast<std::uint16_t>(sign | 0x7C00u);
    std::uint32_t significand;
    int shift;
    // Below 2^-25 (halfExponent < -10) every value rounds to zero. That includes all float
    // subnormals, whose halfExponent is -112.
    if (halfExponent <= 0) {
        // Subnormal half (or zero): shift the full significand further down.
        if (halfExponent < -10) return sign;
        significand = mantissa | 0x800000u;
        // Example: 2^-24 has halfExponent -9 and shift 23, so the implicit bit alone gives 1, the
        // smallest half subnormal.
        shift = 14 - halfExponent;
    } else {
        // Exponent and mantissa are shifted together, so a rounding carry can raise the exponent.
        // For 1.0f, (15 << 23) >> 13 gives 0x3C00.
        significand = (static_cast<std::uint32_t>(halfExponent) << 23) | mantissa;
        shift = 13;
    }
    std::uint32_t result = significand >> shift;
    const std::uint32_t remainder = significand & ((1u << shift) - 1u);
    const std::uint32_t halfway = 1u << (shift - 1);
    // Rounds half to even: a remainder above half the dropped bits rounds up, and exactly half
    // rounds up only when the kept low bit is odd.
    if (remainder > halfway || (remainder == halfway && (result & 1u))) ++result;
    // A carry out of the mantissa lands in the exponent, up to infinity, as it should.
    return static_cast<std::uint16_t>(sign | result);
}

float toFloat(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0x1F) {
        // Infinity stays infinity. A NaN gets the quiet bit set and its payload moved to the top
        // of the float mantissa.
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa ? 0x400000u | (mantissa << 13) : 0u));
    }
    // 112 is the bias difference, 127 - 15.
    if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
    if (mantissa == 0) return std::bit_cast<float>(sign);
    std::uint32_t floatExponent = 113;
    // Normalises a half subnormal by shifting until bit 0x400 is set, one exponent step per shift.
    // 0x0001 takes ten shifts, leaving 103, which is 2^-24.
    while ((mantissa & 0x400u) == 0) {
        mantissa <<= 1;
        --floatExponent;
    }
    return std::bit_cast<float>(sign | (floatExponent << 23) | ((mantissa & 0x3FFu) << 13));
}

#if defined(__x86_64__)
__attribute__((target("avx,f16c"))) void floatToHalfF16c(const float* in, std::uint16_t* out, std::size_t count) {
    std::size_t index = 0;
    // Eight floats per step; the scalar loop after it converts the last count % 8.
    for (; index + 8 <= count; index += 8) {
        const __m128i halves = _mm256_cvtps_ph(_mm256_loadu_ps(in + index), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + index), halves);
    }
    for (; index < count; ++index) out[index] = toHalf(in[index]);
}

__attribute__((target("avx,f16c"))) void halfToFloatF16c(const std::uint16_t* in, float* out, std::size_t count) {
    std::size_t index = 0;
    for (; index + 8 <= count; index += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + index));
        _mm256_storeu_ps(out + index, _mm256_cvtph_ps(halves));
    }
    for (; index < count; ++index) out[index] = toFloat(in[index]);
}
#endif

}  // namespace

bool hasF16c() {
#if defined(__x86_64__)
    // Clang's __builtin_cpu_supports does not know F16C: ask CPUID.
    static const bool supported = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // The F16C path is compiled for avx and uses 256-bit registers, so AVX is required as
        // well. The answer is computed once and cached.
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0 && __builtin_cpu_supports("avx");
    }();
    return supported;
#else
    return false;
#endif
}

void floatToHalfPortable(const float* in, std::uint16_t* out, std::size_t count) {
    for (std::size_t index = 0; index < count; ++index) out[index] = toHalf(in[index]);
}

void halfToFloatPortable(const std::uint16_t* in, float* out, std::size_t count) {
    for (std::size_t index = 0; index < count; ++index) out[index] = toFloat(in[index]);
}

void floatToHalf(const float* in, std::uint16_t* out, std::size_t count) {
#if defined(__x86_64__)
    if (hasF16c()) return floatToHalfF16c(in, out, count);
#endif
    floatToHalfPortable(in, out, count);
}

void halfToFloat(const std::uint16_t* in, float* out, std::size_t count) {
#if defined(__x86_64__)
    if (hasF16c()) return halfToFloatF16c(in, out, count);
#endif
    halfToFloatPortable(in, out, count);
}

}  // namespace platform::dsp::HalfPrecision
