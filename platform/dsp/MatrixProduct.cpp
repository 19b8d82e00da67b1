/*
 * Wraps a single-precision OpenBLAS matrix multiply for dense row-major matrices.
 */
#include "platform/dsp/MatrixProduct.hpp"

#include <cblas.h>
#include <mutex>

namespace platform::dsp {

void matrixProduct(const float* a, const float* b, float* out, std::size_t m, std::size_t k, std::size_t n) {
    static std::once_flag once;
    // OpenBLAS threading is process-wide, so it is turned off once, on the first call.
    std::call_once(once, [] { openblas_set_num_threads(1); });
    const auto rows = static_cast<blasint>(m);
    const auto inner = static_cast<blasint>(k);
    const auto columns = static_cast<blasint>(n);
    // The leading dimensions equal the row lengths of dense row-major matrices; beta 0 overwrites
    // out instead of adding to it.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, columns, inner, 1.0f, a, inner, b, columns, 0.0f,
                out, columns);
}

}  // namespace platform::dsp
