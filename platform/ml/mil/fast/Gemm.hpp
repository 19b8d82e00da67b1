#pragma once

#include <cstdint>

namespace platform::ml::mil {

struct QuantizedRows;

// A right-hand matrix as stored: fp32 or fp16 elements, or int8 rows (both
// widened a panel at a time). `transposed` means it is stored [n, k]; int8
// rows are always stored so, as rows [firstRow, firstRow + n) of `quantized`.
struct GemmOperand {
    const void* data = nullptr;
    bool half = false;
    bool transposed = false;
    std::int64_t ld = 0;
    const QuantizedRows* quantized = nullptr;
    std::int64_t firstRow = 0;
};

// C[m, n] = A[m, k] * B (+ C when `accumulate`), split over fixed column
// panels on the backend's threads: fp16 and int8 weights through the tiled
// kernel where it applies, the rest through OpenBLAS. A panel's size depends
// only on n, so results do not depend on the thread count.
void gemm(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, bool transposeA,
          const GemmOperand& b, float* c, std::int64_t ldc, bool accumulate = false);

}  // namespace platform::ml::mil
