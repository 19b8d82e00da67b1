#pragma once

#include <cstddef>

// Element-wise loops kept simple enough for the compiler to vectorise. The
// project builds without floating-point contraction, so each product and sum
// is rounded on its own, as the callers' formulas expect.
namespace platform::dsp {

// out[i] = a[i] * b[i]
inline void multiply(const float* a, const float* b, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

// out[i] = a[i] * scalar + c[i]
inline void multiplyScalarAdd(const float* a, float scalar, const float* c, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * scalar + c[i];
}

// out[i] = re[i]^2 + im[i]^2, the squares formed separately, then added.
inline void squaredMagnitude(const float* re, const float* im, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const float r2 = re[i] * re[i];
        const float i2 = im[i] * im[i];
        out[i] = r2 + i2;
    }
}

// sum of a[i] * b[i], accumulated in index order.
inline float dot(const float* a, const float* b, std::size_t n) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace platform::dsp
