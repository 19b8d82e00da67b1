#pragma once

#include <bit>
#include <cstdint>
#include <limits>

// GCC builds kernel loops marked so for the baseline and for AVX2 and picks
// one at load; clang (the fuzz build) cannot clone templates and gets the
// baseline only.
#if defined(__clang__)
#define KERNEL_CLONES
#else
#define KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace platform::ml::mil {

// exp in branch-free arithmetic so that loops over it vectorise: range
// reduction by ln 2 and a degree-6 polynomial, within a few ulp of std::exp.
// Results near or below the smallest normal flush to 0; NaN stays NaN.
inline float fastExp(float x) {
    constexpr float kHigh = 88.7228391116729996f;  // log of the largest float
    constexpr float kLow = -86.6f;
    const float c = x > kHigh ? kHigh : (x < kLow ? kLow : x);
    // Adding 1.5 * 2^23 rounds to the nearest integer in float arithmetic.
    constexpr float kRound = 12582912.0f;
    const float n = (c * 1.44269504088896341f + kRound) - kRound;
    const float r = (c - n * 0.693359375f) + n * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float y = p * r * r + r + 1.0f;
    // 2^(n - 1) then 2: n reaches 128 just below the top of the range.
    const float scale = std::bit_cast<float>((static_cast<std::int32_t>(n) + 126) << 23);
    const float result = x > kHigh ? std::numeric_limits<float>::infinity() : (x < kLow ? 0.0f : y * scale * 2.0f);
    return x != x ? x : result;
}

inline float fastSigmoid(float x) { return 1.0f / (1.0f + fastExp(-x)); }

}  // namespace platform::ml::mil
