#include "platform/ml/mil/fast/TiledGemm.hpp"

#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/Tensor.hpp"

#include <algorithm>
#include <immintrin.h>
#include <type_traits>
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

// Conversions are written masked: GCC 12 warns that the plain ones read an undefined vector.
constexpr __mmask16 kAll = 0xFFFF;

// Sixteen stored elements from `in` (fewer at the end of a row) as fp32.
template <class T> __attribute__((target("avx512f"))) __m512 sixteen(const T* in, std::int64_t count) {
    T rest[16] = {};
    if (count < 16) {
        std::copy(in, in + count, rest);
        in = rest;
    }
    if constexpr (std::is_same_v<T, std::uint16_t>) {
        return _mm512_maskz_cvtph_ps(kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
    } else {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        return _mm512_maskz_cvtepi32_ps(kAll, std::is_signed_v<T> ? _mm512_maskz_cvtepi8_epi32(kAll, bytes) : _mm512_maskz_cvtepu8_epi32(kAll, bytes));
    }
}

// `count` stored elements as fp32; quantized ones as scale * (q - zero).
template <class T>
__attribute__((target("avx512f"))) void widenRow(const T* in, float* out, std::int64_t count, float scale, float zero) {
    const __m512 s = _mm512_set1_ps(scale);
    const __m512 z = _mm512_set1_ps(zero);
    for (std::int64_t i = 0; i < count; i += 16) {
        const std::int64_t left = std::min<std::int64_t>(16, count - i);
        __m512 v = sixteen(in + i, left);
        if constexpr (!std::is_same_v<T, std::uint16_t>) v = _mm512_mul_ps(s, _mm512_sub_ps(v, z));
        _mm512_mask_storeu_ps(out + i, static_cast<__mmask16>((1u << left) - 1), v);
    }
}

// Where stored row r of B starts, and its element size.
const unsigned char* storedRow(const GemmOperand& b, std::int64_t r, std::size_t& size) {
    if (b.quantized != nullptr) {
        size = 1;
        return static_cast<const unsigned char*>(b.quantized->values.data()) + (b.firstRow + r) * b.quantized->columns();
    }
    size = 2;
    return static_cast<const unsigned char*>(b.data) + r * b.ld * 2;
}

void widenStoredRow(const GemmOperand& b, std::int64_t r, std::int64_t q0, std::int64_t depth, float* out) {
    std::size_t size = 0;
    const unsigned char* row = storedRow(b, r, size) + q0 * static_cast<std::int64_t>(size);
    if (b.quantized == nullptr) return widenRow(reinterpret_cast<const std::uint16_t*>(row), out, depth, 1.0f, 0.0f);
    const auto at = static_cast<std::size_t>(b.firstRow + r);
    const float scale = b.quantized->scale[at];
    const float zero = b.quantized->zero[at];
    if (b.quantized->values.dtype() == DType::int8) return widenRow(reinterpret_cast<const std::int8_t*>(row), out, depth, scale, zero);
    widenRow(row, out, depth, scale, zero);
}

// Stored rows [j, j + 12) of B, columns [q0, q0 + depth), widened to fp32
// rows `ld` apart in `buffer`, zero past n. The padding keeps the rows out
// of one cache set. The next twelve rows are fetched meanwhile: each row is
// too short a stream for the hardware to foresee.
const float* weightRows(const GemmOperand& b, std::int64_t n, std::int64_t j, std::int64_t q0, std::int64_t depth,
                        std::vector<float>& buffer, std::int64_t& ld) {
    const std::int64_t rows = std::min(kTileColumns, n - j);
    ld = depth + 16;
    buffer.resize(static_cast<std::size_t>(kTileColumns * ld));
    float* out = buffer.data();
    for (std::int64_t r = 0; r < rows; ++r) widenStoredRow(b, j + r, q0, depth, out + r * ld);
    std::fill(out + rows * ld, out + kTileColumns * ld, 0.0f);
    for (std::int64_t r = j + kTileColumns; r < std::min(n, j + 2 * kTileColumns); ++r) {
        std::size_t size = 0;
        const unsigned char* row = storedRow(b, r, size) + q0 * static_cast<std::int64_t>(size);
        for (std::int64_t byte = 0; byte < depth * static_cast<std::int64_t>(size); byte += 64) __builtin_prefetch(row + byte);
    }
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
