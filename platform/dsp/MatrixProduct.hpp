#pragma once

#include <cstddef>

namespace platform::dsp {

// out (m x n) = a (m x k) * b (k x n), all row-major and dense, on OpenBLAS
// with its own threads off (callers run on their own threads).
void matrixProduct(const float* a, const float* b, float* out, std::size_t m, std::size_t k, std::size_t n);

}  // namespace platform::dsp
