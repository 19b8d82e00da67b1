/*
 * Implements the TileKernel steps with AVX2, FMA and F16C instructions, so only CPUs where
 * cpuRunsAvx2Tiles holds can run them. For the tiled product, packRows lays A out 16 rows deep and
 * the widen functions turn fp16 or 8-bit weights into fp32. multiplyTile then adds a 16x6 block of
 * C into 12 vector registers over a stretch of k, and writeTiles moves finished tiles into C. For
 * a single row of A, dotRows takes weight rows four at a time, and dotHalfColumns adds fp16
 * weights stored [k, n] row by row onto the output. avx2TileKernel gathers all of these into one
 * static table.
 */
#include "platform/ml/mil/fast/TileKernel.hpp"

#include <algorithm>
#include <cpuid.h>
#include <immintrin.h>
#include <type_traits>

namespace platform::ml::mil {

namespace {

// A tile is 16 rows (two vectors) by 6 columns: 12 accumulators, two rows of
// A and one broadcast of B in 16 registers.
constexpr std::int64_t kTileRows = 16;
// 96 floats per tile, stored column after column with 16 rows each.
constexpr std::int64_t kTileColumns = 6;
constexpr std::int64_t kTileSize = kTileRows * kTileColumns;
// Columns of A transposed at a time: their packed rows stay in L1.
constexpr std::int64_t kPackDepth = 64;

// Each packed step q holds 16 lanes, but only the first `count` are written here. For example, k =
// 100 is packed as columns [0, 64) and then [64, 100).
void packRows(const float* a, std::int64_t lda, std::int64_t count, std::int64_t k, float* out) {
    for (std::int64_t q0 = 0; q0 < k; q0 += kPackDepth) {
        const std::int64_t q1 = std::min(k, q0 + kPackDepth);
        for (std::int64_t r = 0; r < count; ++r) {
            const float* row = a + r * lda;
            for (std::int64_t q = q0; q < q1; ++q) out[q * kTileRows + r] = row[q];
        }
    }
}

// Eight stored elements from `in` (fewer at the end of a row) as fp32.
template <class T> __attribute__((target("avx2,f16c"))) __m256 eight(const T* in, std::int64_t count) {
    // A short tail is copied into a zero-filled buffer so that the full 8-wide load below never
    // reads past the row. Missing lanes come out as 0.
    T rest[8] = {};
    if (count < 8) {
        std::copy(in, in + count, rest);
        in = rest;
    }
    if constexpr (std::is_same_v<T, std::uint16_t>) {
        // Eight fp16 values are 16 bytes, converted in one step.
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    } else {
        // Eight bytes are sign- or zero-extended to 32-bit integers and then converted to float.
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
        return _mm256_cvtepi32_ps(std::is_signed_v<T> ? _mm256_cvtepi8_epi32(bytes) : _mm256_cvtepu8_epi32(bytes));
    }
}

// The first `count` lanes of `v` to `out`.
__attribute__((target("avx2"))) void storeFirst(float* out, __m256 v, std::int64_t count) {
    // A partial vector goes through an aligned scratch array so that nothing past out + count is
    // written.
    if (count == 8) return _mm256_storeu_ps(out, v);
    alignas(32) float rest[8];
    _mm256_store_ps(rest, v);
    std::copy(rest, rest + count, out);
}

template <class T>
__attribute__((target("avx2,f16c"))) void widenRow(const T* in, float* out, std::int64_t count, float scale, float zero) {
    const __m256 s = _mm256_set1_ps(scale);
    const __m256 z = _mm256_set1_ps(zero);
    for (std::int64_t i = 0; i < count; i += 8) {
        const std::int64_t left = std::min<std::int64_t>(8, count - i);
        __m256 v = eight(in + i, left);
        // fp16 values pass through as they are, since widenHalf's scale and zero are unused. 8-bit
        // values become scale * (q - zero): for example, q = 10, zero = 2 and scale = 0.5 give 4.
        if constexpr (!std::is_same_v<T, std::uint16_t>) v = _mm256_mul_ps(s, _mm256_sub_ps(v, z));
        storeFirst(out + i, v, left);
    }
}

void widenHalf(const std::uint16_t* in, float* out, std::int64_t count) { widenRow(in, out, count, 1.0f, 0.0f); }

// Each k step loads 16 packed rows of A, broadcasts one weight per column and does 12 FMAs. Each
// element of C therefore sums in k order, starting from zero or from the tile's stored value.
__attribute__((target("avx2,fma"))) void multiplyTile(const float* a, const float* b, std::int64_t ldb, std::int64_t depth, float* tile,
                                                      bool fresh) {
    __m256 c[kTileColumns][2];
    for (std::int64_t j = 0; j < kTileColumns; ++j) {
        c[j][0] = fresh ? _mm256_setzero_ps() : _mm256_loadu_ps(tile + j * kTileRows);
        c[j][1] = fresh ? _mm256_setzero_ps() : _mm256_loadu_ps(tile + j * kTileRows + 8);
    }
    // Packed A comes from L2; fetching it a few steps ahead keeps the FMAs
    // fed (measured: about a tenth faster).
#pragma GCC unroll 4
    for (std::int64_t q = 0; q < depth; ++q) {
        _mm_prefetch(reinterpret_cast<const char*>(a + (q + 8) * kTileRows), _MM_HINT_T0);
        const __m256 a0 = _mm256_loadu_ps(a + q * kTileRows);
        const __m256 a1 = _mm256_loadu_ps(a + q * kTileRows + 8);
        for (std::int64_t j = 0; j < kTileColumns; ++j) {
            // Weight row j, read at ldb stride, supplies column j of the tile.
            const __m256 bj = _mm256_set1_ps(b[j * ldb + q]);
            c[j][0] = _mm256_fmadd_ps(a0, bj, c[j][0]);
            c[j][1] = _mm256_fmadd_ps(a1, bj, c[j][1]);
        }
    }
    for (std::int64_t j = 0; j < kTileColumns; ++j) {
        _mm256_storeu_ps(tile + j * kTileRows, c[j][0]);
        _mm256_storeu_ps(tile + j * kTileRows + 8, c[j][1]);
    }
}

// Tiles are laid out chunk by chunk of 6 columns, with `blocks` tiles of 16 rows in each chunk.
// For example, with blocks = 2, row 20 is lane 4 of the second tile (offset 96 + 4), and chunk 1
// adds 192. A width of 14 gives chunks of 6, 6 and 2 columns.
void writeTiles(const float* tiles, std::int64_t blocks, std::int64_t rows, std::int64_t width, float* c, std::int64_t ldc, bool accumulate) {
    for (std::int64_t r = 0; r < rows; ++r) {
        float* out = c + r * ldc;
        const float* row = tiles + (r / kTileRows) * kTileSize + r % kTileRows;
        for (std::int64_t chunk = 0; chunk * kTileColumns < width; ++chunk) {
            const float* tile = row + chunk * blocks * kTileSize;
            const std::int64_t columns = std::min(kTileColumns, width - chunk * kTileColumns);
            for (std::int64_t j = 0; j < columns; ++j) {
                const float value = tile[j * kTileRows];
                out[chunk * kTileColumns + j] = accumulate ? out[chunk * kTileColumns + j] + value : value;
            }
        }
    }
}

// Rows of a single-row product go four at a time, each with two sums over
// alternate eights of k (eight FMA chains in flight).
constexpr int kDotRows = 4;

// Zero-padded lanes add nothing when they meet the weights in an FMA.
__attribute__((target("avx2"))) __m256 firstFloats(const float* in, std::int64_t count) {
    float rest[8] = {};
    std::copy(in, in + count, rest);
    return _mm256_loadu_ps(rest);
}

// Reduces the vector in a fixed order: high half onto low half, then the upper pair onto the lower
// pair, then lane 1 onto lane 0.
__attribute__((target("avx2"))) float sum(__m256 v) {
    const __m128 four = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 two = _mm_add_ps(four, _mm_movehl_ps(four, four));
    return _mm_cvtss_f32(_mm_add_ss(two, _mm_movehdup_ps(two)));
}

// `count` stored weights (fewer than a vector at the end of a row), less the
// zero point when quantized.
template <class T> __attribute__((target("avx2,f16c"))) __m256 weights(const T* in, std::int64_t count, __m256 zero) {
    const __m256 w = eight(in, count);
    if constexpr (std::is_same_v<T, std::uint16_t>) return w;
    return _mm256_sub_ps(w, zero);
}

template <class T, int R>
__attribute__((target("avx2,fma,f16c"))) void dotGroup(const float* a, const T* rows, std::int64_t ld, std::int64_t k, const float* scale,
                                                       const float* zero, float* out) {
    constexpr bool quantized = !std::is_same_v<T, std::uint16_t>;
    // Each row keeps its own two accumulators, so a row gets the same bits whether it runs in a
    // group of four or alone.
    __m256 c[R][2];
    __m256 z[R] = {};
    for (int r = 0; r < R; ++r) {
        c[r][0] = c[r][1] = _mm256_setzero_ps();
        if constexpr (quantized) z[r] = _mm256_set1_ps(zero[r]);
    }
    std::int64_t q = 0;
    for (; q + 16 <= k; q += 16) {
        const __m256 a0 = _mm256_loadu_ps(a + q);
        const __m256 a1 = _mm256_loadu_ps(a + q + 8);
        for (int r = 0; r < R; ++r) {
            c[r][0] = _mm256_fmadd_ps(a0, weights(rows + r * ld + q, 8, z[r]), c[r][0]);
            c[r][1] = _mm256_fmadd_ps(a1, weights(rows + r * ld + q + 8, 8, z[r]), c[r][1]);
        }
    }
    // Fewer than 16 values remain here, so there are at most two passes, and `half` stays 0 or 1.
    // For example, k = 30 adds q 16 to 23 into accumulator 0 and q 24 to 29 into accumulator 1.
    // With k = 21 only accumulator 0 gets a tail.
    for (int half = 0; q < k; q += 8, ++half) {
        const std::int64_t count = std::min<std::int64_t>(8, k - q);
        const __m256 a0 = firstFloats(a + q, count);
        for (int r = 0; r < R; ++r) c[r][half] = _mm256_fmadd_ps(a0, weights(rows + r * ld + q, count, z[r]), c[r][half]);
    }
    for (int r = 0; r < R; ++r) {
        const float total = sum(_mm256_add_ps(c[r][0], c[r][1]));
        if constexpr (quantized) {
            out[r] += scale[r] * total;
        } else {
            out[r] += total;
        }
    }
}

template <class T>
void dotRows(const float* a, const T* rows, std::int64_t ld, std::int64_t count, std::int64_t k, const float* scale, const float* zero,
             float* out) {
    // dotHalf passes null scale and zero; this keeps them null rather than offsetting a null
    // pointer.
    const auto from = [](const float* values, std::int64_t j) { return values == nullptr ? nullptr : values + j; };
    std::int64_t j = 0;
    // Rows go in groups of four, then one at a time. For example, count 10 gives rows 0 to 7 in
    // two groups, then rows 8 and 9.
    for (; j + kDotRows <= count; j += kDotRows) dotGroup<T, kDotRows>(a, rows + j * ld, ld, k, from(scale, j), from(zero, j), out + j);
    for (; j < count; ++j) dotGroup<T, 1>(a, rows + j * ld, ld, k, from(scale, j), from(zero, j), out + j);
}

void dotHalf(const float* a, const std::uint16_t* rows, std::int64_t ld, std::int64_t count, std::int64_t k, float* out) {
    dotRows(a, rows, ld, count, k, nullptr, nullptr, out);
}

// Weights stored [k, n] are read a stored row at a time, four rows per pass
// over the columns, the sums held in `out`.
constexpr int kColumnPassRows = 4;

template <int R>
__attribute__((target("avx2,fma,f16c"))) void addHalfRows(const float* a, const std::uint16_t* rows, std::int64_t ld, std::int64_t count,
                                                          float* out) {
    __m256 factor[R];
    for (int r = 0; r < R; ++r) factor[r] = _mm256_set1_ps(a[r]);
    for (std::int64_t j = 0; j < count; j += 8) {
        const std::int64_t left = std::min<std::int64_t>(8, count - j);
        // The running sums live in `out`: they are loaded, the R weighted rows are added in row
        // order, and the result is stored back. A partial vector at the end touches only `count`
        // columns.
        __m256 total = left == 8 ? _mm256_loadu_ps(out + j) : firstFloats(out + j, left);
        for (int r = 0; r < R; ++r) total = _mm256_fmadd_ps(factor[r], eight(rows + r * ld + j, left), total);
        storeFirst(out + j, total, left);
    }
}

// Stored rows are added in ascending k. For example, k = 10 takes rows 0 to 3 and 4 to 7 in passes
// of four, then rows 8 and 9 singly.
void dotHalfColumns(const float* a, const std::uint16_t* rows, std::int64_t ld, std::int64_t count, std::int64_t k, float* out) {
    std::int64_t q = 0;
    for (; q + kColumnPassRows <= k; q += kColumnPassRows) addHalfRows<kColumnPassRows>(a + q, rows + q * ld, ld, count, out);
    for (; q < k; ++q) addHalfRows<1>(a + q, rows + q * ld, ld, count, out);
}

}  // namespace

bool cpuRunsAvx2Tiles() {
    // Clang's __builtin_cpu_supports does not know F16C: ask CPUID.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // F16C is a bit in ECX of CPUID leaf 1. __get_cpuid returns 0 when that leaf is not available,
    // which counts as no F16C.
    const bool f16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
    return f16c && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

const TileKernel& avx2TileKernel() {
    // Built once. The initializers follow TileKernel's field order: tile rows and columns, pack,
    // the three widen functions, multiply, write, then the three row dot products and the column
    // form.
    static const TileKernel kernel{kTileRows,      kTileColumns,           packRows,     widenHalf, widenRow<std::int8_t>,
                                   widenRow<std::uint8_t>, multiplyTile, writeTiles, dotHalf,
                                   dotRows<std::int8_t>,   dotRows<std::uint8_t>, dotHalfColumns};
    return kernel;
}

}  // namespace platform::ml::mil
