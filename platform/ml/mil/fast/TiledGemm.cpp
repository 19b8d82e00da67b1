#include "platform/ml/mil/fast/TiledGemm.hpp"

#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/Tensor.hpp"

#include <algorithm>
#include <immintrin.h>
#include <vector>

namespace platform::ml::mil {

namespace {

// A tile is 32 rows (two vectors) by 12 columns: 24 accumulators, two rows of
// A and one broadcast of B in 32 registers.
constexpr std::int64_t kTileRows = 32;
constexpr std::int64_t kTileColumns = 12;
constexpr std::int64_t kTileSize = kTileRows * kTileColumns;
// A's packed rows of one slice of depth stay in L2, the B rows of a tile in L1.
constexpr std::int64_t kSliceDepth = 512;
constexpr std::int64_t kBlockRows = 384;
// Columns per task: small enough to share evenly over a few threads.
constexpr std::int64_t kPanelColumns = 16 * kTileColumns;
// Below this many rows most of a tile would be padding.
constexpr std::int64_t kMinimumRows = 64;

// Rows [32 * block, 32 * block + 32) of A as [k][32], zero past m.
void packRows(const float* a, std::int64_t lda, bool transposeA, std::int64_t m, std::int64_t k, std::int64_t block, float* out) {
    const std::int64_t i0 = block * kTileRows;
    const std::int64_t rows = std::min(kTileRows, m - i0);
    if (rows < kTileRows) std::fill(out, out + k * kTileRows, 0.0f);
    if (transposeA) {
        for (std::int64_t q = 0; q < k; ++q) std::copy(a + q * lda + i0, a + q * lda + i0 + rows, out + q * kTileRows);
        return;
    }
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* row = a + (i0 + r) * lda;
        for (std::int64_t q = 0; q < k; ++q) out[q * kTileRows + r] = row[q];
    }
}

// The masked conversion: GCC 12 warns that the plain one reads an undefined vector.
__attribute__((target("avx512f"))) __m512 halvesToFloats(__m256i halves) { return _mm512_maskz_cvtph_ps(0xFFFF, halves); }

__attribute__((target("avx512f"))) void widenHalves(const std::uint16_t* in, float* out, std::int64_t count) {
    std::int64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        _mm512_storeu_ps(out + i, halvesToFloats(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i))));
    }
    if (i < count) {
        std::uint16_t rest[16] = {};
        std::copy(in + i, in + count, rest);
        const auto mask = static_cast<__mmask16>((1u << (count - i)) - 1);
        _mm512_mask_storeu_ps(out + i, mask, halvesToFloats(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rest))));
    }
}

// Stored rows [j, j + 12) of B, columns [q0, q0 + depth), widened to fp32
// rows `ld` apart in `buffer`, zero past n. The padding keeps the rows out
// of one cache set.
__attribute__((target("avx512f"))) const float* weightRows(const GemmOperand& b, std::int64_t n, std::int64_t j, std::int64_t q0,
                                                           std::int64_t depth, std::vector<float>& buffer, std::int64_t& ld) {
    const std::int64_t rows = std::min(kTileColumns, n - j);
    ld = depth + 16;
    buffer.resize(static_cast<std::size_t>(kTileColumns * ld));
    float* out = buffer.data();
    for (std::int64_t r = 0; r < rows; ++r) {
        if (b.quantized != nullptr) {
            b.quantized->widen(b.firstRow + j + r, 1, out + r * ld, q0, depth);
        } else {
            widenHalves(static_cast<const std::uint16_t*>(b.data) + (j + r) * b.ld + q0, out + r * ld, depth);
        }
    }
    std::fill(out + rows * ld, out + kTileColumns * ld, 0.0f);
    return out;
}

// tile[12][32] (+)= B rows times packed A over `depth`, in k order.
__attribute__((target("avx512f"))) void multiplyTile(const float* a, const float* b, std::int64_t ldb, std::int64_t depth, float* tile,
                                                     bool fresh) {
    __m512 c[kTileColumns][2];
    for (std::int64_t j = 0; j < kTileColumns; ++j) {
        c[j][0] = fresh ? _mm512_setzero_ps() : _mm512_loadu_ps(tile + j * kTileRows);
        c[j][1] = fresh ? _mm512_setzero_ps() : _mm512_loadu_ps(tile + j * kTileRows + 16);
    }
    for (std::int64_t q = 0; q < depth; ++q) {
        const __m512 a0 = _mm512_loadu_ps(a + q * kTileRows);
        const __m512 a1 = _mm512_loadu_ps(a + q * kTileRows + 16);
        for (std::int64_t j = 0; j < kTileColumns; ++j) {
            const __m512 bj = _mm512_set1_ps(b[j * ldb + q]);
            c[j][0] = _mm512_fmadd_ps(a0, bj, c[j][0]);
            c[j][1] = _mm512_fmadd_ps(a1, bj, c[j][1]);
        }
    }
    for (std::int64_t j = 0; j < kTileColumns; ++j) {
        _mm512_storeu_ps(tile + j * kTileRows, c[j][0]);
        _mm512_storeu_ps(tile + j * kTileRows + 16, c[j][1]);
    }
}

struct Product {
    std::int64_t m, n, k;
    const float* packed;
    const GemmOperand& b;
    float* c;
    std::int64_t ldc;
    bool accumulate;
};

// Columns [j0, j0 + width) of C, a block of rows at a time.
void multiplyPanel(const Product& p, std::int64_t j0, std::int64_t width) {
    thread_local std::vector<float> tiles;
    thread_local std::vector<float> buffer;
    const std::int64_t chunks = (width + kTileColumns - 1) / kTileColumns;
    for (std::int64_t i0 = 0; i0 < p.m; i0 += kBlockRows) {
        const std::int64_t firstBlock = i0 / kTileRows;
        const std::int64_t blocks = (std::min(kBlockRows, p.m - i0) + kTileRows - 1) / kTileRows;
        tiles.resize(static_cast<std::size_t>(chunks * blocks * kTileSize));
        for (std::int64_t q0 = 0; q0 < p.k; q0 += kSliceDepth) {
            const std::int64_t depth = std::min(kSliceDepth, p.k - q0);
            for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
                std::int64_t ldb = 0;
                const float* rows = weightRows(p.b, p.n, j0 + chunk * kTileColumns, q0, depth, buffer, ldb);
                for (std::int64_t block = 0; block < blocks; ++block) {
                    multiplyTile(p.packed + (firstBlock + block) * p.k * kTileRows + q0 * kTileRows, rows, ldb, depth,
                                 tiles.data() + (chunk * blocks + block) * kTileSize, q0 == 0);
                }
            }
        }
        const std::int64_t rowCount = std::min(kBlockRows, p.m - i0);
        for (std::int64_t r = 0; r < rowCount; ++r) {
            float* row = p.c + (i0 + r) * p.ldc + j0;
            const float* tileRow = tiles.data() + (r / kTileRows) * kTileSize + r % kTileRows;
            for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
                const float* tile = tileRow + chunk * blocks * kTileSize;
                float* out = row + chunk * kTileColumns;
                const std::int64_t columns = std::min(kTileColumns, width - chunk * kTileColumns);
                for (std::int64_t j = 0; j < columns; ++j) out[j] = p.accumulate ? out[j] + tile[j * kTileRows] : tile[j * kTileRows];
            }
        }
    }
}

bool available() {
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    return avx512;
}

}  // namespace

bool tiledGemm(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, bool transposeA,
               const GemmOperand& b, float* c, std::int64_t ldc, bool accumulate) {
    if (!b.transposed || (!b.half && b.quantized == nullptr) || m < kMinimumRows || !available()) return false;
    const std::int64_t blocks = (m + kTileRows - 1) / kTileRows;
    thread_local std::vector<float> packed;
    packed.resize(static_cast<std::size_t>(blocks * k * kTileRows));
    float* const rows = packed.data();  // the workers' own `packed` are other vectors
    parallelFor(static_cast<std::size_t>(blocks), [&](std::size_t block) {
        packRows(a, lda, transposeA, m, k, static_cast<std::int64_t>(block), rows + static_cast<std::int64_t>(block) * k * kTileRows);
    });
    const Product product{m, n, k, rows, b, c, ldc, accumulate};
    const auto panels = static_cast<std::size_t>((n + kPanelColumns - 1) / kPanelColumns);
    parallelFor(panels, [&](std::size_t index) {
        const std::int64_t j0 = static_cast<std::int64_t>(index) * kPanelColumns;
        multiplyPanel(product, j0, std::min(kPanelColumns, n - j0));
    });
    return true;
}

}  // namespace platform::ml::mil
