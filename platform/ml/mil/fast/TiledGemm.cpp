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
// Tasks per product, each of whole tiles: they share evenly over 2, 3, 4, 6
// or 8 threads.
constexpr std::int64_t kPanels = 24;
// Below this many rows most of a tile would be padding.
constexpr std::int64_t kMinimumRows = 64;

// Shuffles and conversions are written masked: GCC 12 warns that the plain
// ones read an undefined vector.
constexpr __mmask16 kAll = 0xFFFF;

// v[i] (16 rows of 16) becomes column i, in four rounds of shuffles.
__attribute__((target("avx512f"))) void transpose16(__m512 v[16]) {
    __m512 t[16];
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_maskz_unpacklo_ps(kAll, v[i], v[i + 1]);
        t[i + 1] = _mm512_maskz_unpackhi_ps(kAll, v[i], v[i + 1]);
    }
    for (int i = 0; i < 16; i += 4) {
        v[i] = _mm512_maskz_shuffle_ps(kAll, t[i], t[i + 2], 0x44);
        v[i + 1] = _mm512_maskz_shuffle_ps(kAll, t[i], t[i + 2], 0xEE);
        v[i + 2] = _mm512_maskz_shuffle_ps(kAll, t[i + 1], t[i + 3], 0x44);
        v[i + 3] = _mm512_maskz_shuffle_ps(kAll, t[i + 1], t[i + 3], 0xEE);
    }
    for (int i = 0; i < 16; i += 8) {
        for (int j = 0; j < 4; ++j) {
            t[i + j] = _mm512_maskz_shuffle_f32x4(kAll, v[i + j], v[i + 4 + j], 0x88);
            t[i + 4 + j] = _mm512_maskz_shuffle_f32x4(kAll, v[i + j], v[i + 4 + j], 0xDD);
        }
    }
    for (int j = 0; j < 8; ++j) {
        v[j] = _mm512_maskz_shuffle_f32x4(kAll, t[j], t[j + 8], 0x88);
        v[j + 8] = _mm512_maskz_shuffle_f32x4(kAll, t[j], t[j + 8], 0xDD);
    }
}

__mmask16 firstLanes(std::int64_t count) { return static_cast<__mmask16>((1u << std::min<std::int64_t>(count, 16)) - 1); }

// Rows [32 * block, 32 * block + 32) of A as [k][32], zero past m.
__attribute__((target("avx512f"))) void packRows(const float* a, std::int64_t lda, bool transposeA, std::int64_t m, std::int64_t k,
                                                 std::int64_t block, float* out) {
    const std::int64_t i0 = block * kTileRows;
    const std::int64_t rows = std::min(kTileRows, m - i0);
    if (rows < kTileRows) std::fill(out, out + k * kTileRows, 0.0f);
    if (transposeA) {
        for (std::int64_t q = 0; q < k; ++q) std::copy(a + q * lda + i0, a + q * lda + i0 + rows, out + q * kTileRows);
        return;
    }
    for (std::int64_t half = 0; half * 16 < rows; ++half) {
        const std::int64_t first = half * 16;
        for (std::int64_t q = 0; q < k; q += 16) {
            const __mmask16 columns = firstLanes(k - q);
            __m512 v[16];
            for (std::int64_t r = 0; r < 16; ++r) {
                v[r] = first + r < rows ? _mm512_maskz_loadu_ps(columns, a + (i0 + first + r) * lda + q) : _mm512_setzero_ps();
            }
            transpose16(v);
            for (std::int64_t c = 0; c < std::min<std::int64_t>(16, k - q); ++c) _mm512_storeu_ps(out + (q + c) * kTileRows + first, v[c]);
        }
    }
}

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
        for (std::int64_t byte = 0; byte < depth * static_cast<std::int64_t>(size); byte += 64) __builtin_prefetch(row + byte, 0, 2);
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

// C's rows [i0, i0 + 32 * blocks) and columns [j0, j0 + width) from their
// tiles (+ C), sixteen rows at a time from left to right.
__attribute__((target("avx512f"))) void writeTiles(const Product& p, const float* tiles, std::int64_t i0, std::int64_t j0, std::int64_t width,
                                                   std::int64_t blocks) {
    const std::int64_t rows = std::min(blocks * kTileRows, p.m - i0);
    for (std::int64_t first = 0; first < rows; first += 16) {
        for (std::int64_t chunk = 0; chunk * kTileColumns < width; ++chunk) {
            const __mmask16 columns = firstLanes(std::min(kTileColumns, width - chunk * kTileColumns));
            const float* tile = tiles + (chunk * blocks + first / kTileRows) * kTileSize + first % kTileRows;
            __m512 v[16];
            for (std::int64_t j = 0; j < 16; ++j) v[j] = j < kTileColumns ? _mm512_loadu_ps(tile + j * kTileRows) : _mm512_setzero_ps();
            transpose16(v);
            for (std::int64_t r = 0; r < std::min<std::int64_t>(16, rows - first); ++r) {
                float* out = p.c + (i0 + first + r) * p.ldc + j0 + chunk * kTileColumns;
                const __m512 value = p.accumulate ? _mm512_add_ps(_mm512_maskz_loadu_ps(columns, out), v[r]) : v[r];
                _mm512_mask_storeu_ps(out, columns, value);
            }
        }
    }
}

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
        writeTiles(p, tiles.data(), i0, j0, width, blocks);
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
    const std::int64_t tiles = (n + kTileColumns - 1) / kTileColumns;
    const std::int64_t panels = std::min(tiles, kPanels);
    parallelFor(static_cast<std::size_t>(panels), [&](std::size_t index) {
        const auto panel = static_cast<std::int64_t>(index);
        const std::int64_t j0 = panel * tiles / panels * kTileColumns;
        const std::int64_t j1 = std::min(n, (panel + 1) * tiles / panels * kTileColumns);
        multiplyPanel(product, j0, j1 - j0);
    });
    return true;
}

}  // namespace platform::ml::mil
