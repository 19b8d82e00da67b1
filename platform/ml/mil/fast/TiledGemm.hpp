#pragma once

#include "platform/ml/mil/fast/Gemm.hpp"

namespace platform::ml::mil {

// C[m, n] = A * B (+ C) for a B stored [n, k] (weights of fp32, fp16 or int8
// rows), by an AVX-512 register-tiled kernel: A is packed once for all
// threads and B is read in place or widened a few rows at a time, so neither
// is packed per column panel. Each element sums k in a fixed order, whatever
// the thread count. False, having done nothing, where the CPU lacks AVX-512
// or the product does not suit the kernel.
bool tiledGemm(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, bool transposeA,
               const GemmOperand& b, float* c, std::int64_t ldc, bool accumulate);

}  // namespace platform::ml::mil
