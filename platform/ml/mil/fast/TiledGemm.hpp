#pragma once

#include "platform/ml/mil/fast/Gemm.hpp"

#include <vector>

namespace platform::ml::mil {

// Whether tiledGemm takes a product of `m` rows by `b`: fp16 or int8 weights
// stored [n, k], rows enough that tiles are not mostly padding, and a tiled
// kernel this CPU runs.
bool tiledGemmApplies(std::int64_t m, const GemmOperand& b);

// C[m, n] = A * B (+ C), where tiledGemmApplies, by a register-tiled kernel:
// A is packed once for all threads and B is widened a few rows at a time into
// the kernel's reach, never packed again. Each element sums k in a fixed
// order, whatever the thread count.
void tiledGemm(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, bool transposeA,
               const GemmOperand& b, float* c, std::int64_t ldc, bool accumulate);

// The tiled kernel's instruction sets; `none` leaves every product to OpenBLAS.
enum class TiledKernel { avx512, avx2, none };

// Those this CPU can run, best first (`none` last).
std::vector<TiledKernel> availableTiledKernels();
struct TileKernel;
// The kernel of tiledKernel(), or nothing for `none`.
const TileKernel* chosenTileKernel();

// Tests and benchmarks: use `kernel` (one of the available) instead of the best.
void setTiledKernel(TiledKernel kernel);
TiledKernel tiledKernel();

}  // namespace platform::ml::mil
