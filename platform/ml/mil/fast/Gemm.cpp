#include "platform/ml/mil/fast/Gemm.hpp"

#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/Tensor.hpp"
#include "platform/ml/mil/fast/TiledGemm.hpp"

#include <algorithm>
#include <cblas.h>
#include <cstring>
#include <immintrin.h>
#include <mutex>
#include <vector>

namespace platform::ml::mil {

namespace {

// OpenBLAS would start its own threads on top of ours.
void singleThreadedBlas() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

// Four panels keep two threads even and cost a single thread little (each
// panel repacks A); the cap keeps single-row products on OpenBLAS's fast
// small-matrix path.
std::int64_t panelWidth(std::int64_t n) {
    const std::int64_t wanted = (n / 4 + 63) / 64 * 64;
    return std::clamp<std::int64_t>(wanted, 64, 1024);
}

// Baseline x86-64 has no fp16 conversion instruction (a library call per
// element); CPUs with F16C convert eight at a time. The fuzz build (clang)
// keeps the baseline.
void widenBaseline(const _Float16* in, float* out, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]);
}

#if defined(__clang__)
void widen(const _Float16* in, float* out, std::int64_t count) { widenBaseline(in, out, count); }
#else
// Written with intrinsics: GCC converts _Float16 one element at a time.
__attribute__((target("avx2,f16c"))) void widenF16c(const _Float16* in, float* out, std::int64_t count) {
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(half));
    }
    for (; i < count; ++i) out[i] = static_cast<float>(in[i]);
}

void widen(const _Float16* in, float* out, std::int64_t count) {
    static const auto chosen = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx2") ? widenF16c : widenBaseline;
    chosen(in, out, count);
}
#endif

// The panel of B for columns [j0, j0 + width) as fp32 [k, width] or [width, k].
const float* panel(const GemmOperand& b, std::int64_t k, std::int64_t j0, std::int64_t width, std::vector<float>& buffer,
                   std::int64_t& ld) {
    if (b.quantized != nullptr) {
        buffer.resize(static_cast<std::size_t>(k * width));
        b.quantized->widen(b.firstRow + j0, width, buffer.data());
        ld = k;
        return buffer.data();
    }
    if (!b.half) {
        const auto* data = static_cast<const float*>(b.data);
        ld = b.ld;
        return b.transposed ? data + j0 * b.ld : data + j0;
    }
    const auto* data = static_cast<const _Float16*>(b.data);
    buffer.resize(static_cast<std::size_t>(k * width));
    if (b.transposed) {
        for (std::int64_t j = 0; j < width; ++j) widen(data + (j0 + j) * b.ld, buffer.data() + j * k, k);
        ld = k;
    } else {
        for (std::int64_t q = 0; q < k; ++q) widen(data + q * b.ld + j0, buffer.data() + q * width, width);
        ld = width;
    }
    return buffer.data();
}

}  // namespace

void gemm(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, bool transposeA,
          const GemmOperand& b, float* c, std::int64_t ldc, bool accumulate) {
    if (m == 0 || n == 0) return;
    if (k == 0) {
        if (!accumulate) {
            for (std::int64_t i = 0; i < m; ++i) std::fill(c + i * ldc, c + i * ldc + n, 0.0f);
        }
        return;
    }
    if (tiledGemm(m, n, k, a, lda, transposeA, b, c, ldc, accumulate)) return;
    singleThreadedBlas();
    const std::int64_t width = panelWidth(n);
    const auto panels = static_cast<std::size_t>((n + width - 1) / width);
    parallelFor(panels, [&](std::size_t index) {
        thread_local std::vector<float> buffer;
        const std::int64_t j0 = static_cast<std::int64_t>(index) * width;
        const std::int64_t w = std::min(width, n - j0);
        std::int64_t ldb = 0;
        const float* bp = panel(b, k, j0, w, buffer, ldb);
        cblas_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, b.transposed ? CblasTrans : CblasNoTrans,
                    static_cast<blasint>(m), static_cast<blasint>(w), static_cast<blasint>(k), 1.0f, a,
                    static_cast<blasint>(lda), bp, static_cast<blasint>(ldb), accumulate ? 1.0f : 0.0f, c + j0,
                    static_cast<blasint>(ldc));
    });
}

}  // namespace platform::ml::mil
