#pragma once

#include "platform/ml/mil/fast/Gemm.hpp"

namespace platform::ml::mil {

// C[m, n] = A * B (+ C) for fp16 or int8 weights B stored [n, k], by an
// AVX-512 register-tiled kernel: A is packed once for all threads and B is
// widened a few rows at a time into the kernel's reach, never packed again.
// Each element sums k in a fixed order, whatever the thread count. False,
// having done nothing, where the CPU lacks AVX-512 or the product does not
// suit the kernel (fp32 weights, few rows).
bool tiledGemm(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, bool transposeA,
               const GemmOperand& b, float* c, std::int64_t ldc, bool accumulate);

}  // namespace platform::ml::mil
