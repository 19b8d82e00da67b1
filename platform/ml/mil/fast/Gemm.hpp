#pragma once

#include <cstdint>
#include <vector>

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

// Stored rows [first, ...) of `b`.
GemmOperand rowsFrom(const GemmOperand& b, std::int64_t first);

// C[m, n] = A[m, k] * B, plus C when `accumulate`, or plus `rowStart` (n
// values) on every row when given.
struct GemmProduct {
    std::int64_t m = 0;
    std::int64_t n = 0;
    std::int64_t k = 0;
    const float* a = nullptr;
    std::int64_t lda = 0;
    bool transposeA = false;
    GemmOperand b;
    float* c = nullptr;
    std::int64_t ldc = 0;
    bool accumulate = false;
    const float* rowStart = nullptr;
};

// Split over fixed column panels on the backend's threads: fp16 and int8
// weights through the row kernel (one row of A) or the tiled kernel where
// they apply, the rest through
// OpenBLAS. A panel's size depends only on n, so results do not depend on the
// thread count.
void gemm(const GemmProduct& product);
void gemm(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, bool transposeA,
          const GemmOperand& b, float* c, std::int64_t ldc, bool accumulate = false);
// Independent products with all their panels in one parallel loop (each
// product's bits as from gemm alone), so that many small ones keep every
// thread busy.
void gemmBatch(const std::vector<GemmProduct>& products);

}  // namespace platform::ml::mil
