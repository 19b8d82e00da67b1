/*
 * AVX-512 kernels multiply fp32 activations by weights stored as fp16, or as 8-bit values with a
 * per-row scale and zero point. For a matrix product, packRows lays 32 rows of A out as [k][32],
 * and widenRow or widenHalf turns one weight row into fp32. multiplyTile then accumulates a 32 by
 * 12 tile, held column-major with column j at tile + j * 32, over one run of depth, and writeTiles
 * transposes finished tiles into row-major C. For a single row of A, dotRows and dotHalf take
 * weights stored [n, k] four rows at a time, and dotHalfColumns takes fp16 weights stored [k, n].
 * avx512TileKernel hands all of these out as one TileKernel table.
 */
#include "platform/ml/mil/fast/TileKernel.hpp"

#include <algorithm>
#include <immintrin.h>
#include <type_traits>

namespace platform::ml::mil {

namespace {

// A tile is 32 rows (two vectors) by 12 columns: 24 accumulators, two rows of
// A and one broadcast of B in 32 registers.
constexpr std::int64_t kTileRows = 32;
constexpr std::int64_t kTileColumns = 12;
// 384 floats, the spacing between consecutive tiles in the buffer writeTiles reads.
constexpr std::int64_t kTileSize = kTileRows * kTileColumns;

// Shuffles and conversions are written masked: GCC 12 warns that the plain
// ones read an undefined vector.
constexpr __mmask16 kAll = 0xFFFF;

// v[i] (16 rows of 16) becomes column i, in four rounds of shuffles.
__attribute__((target("avx512f"))) void transpose16(__m512 v[16]) {
    // Round one interleaves 32-bit elements of neighbouring rows. Round two pairs 64-bit halves of
    // rows two apart: 0x44 takes the low half of each 128-bit lane and 0xEE the high half. Rounds
    // three and four swap 128-bit lanes between rows four and then eight apart: 0x88 takes lanes 0
    // and 2 of each source, and 0xDD takes lanes 1 and 3.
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

// Mask of the low min(count, 16) lanes: count 5 gives 0x1F, and any count of 16 or more gives
// 0xFFFF, since 1u << 16 still fits in an unsigned before the cast.
__mmask16 firstLanes(std::int64_t count) { return static_cast<__mmask16>((1u << std::min<std::int64_t>(count, 16)) - 1); }

// Sixteen rows by sixteen columns at a time, each block transposed.
__attribute__((target("avx512f"))) void packRows(const float* a, std::int64_t lda, std::int64_t count, std::int64_t k, float* out) {
    // Element (row, q) of A goes to out[q * 32 + row]. With count 16 or fewer only the first half
    // runs, so rows 16 to 31 of out keep whatever the caller left there. Rows past count within a
    // half load as zero, columns past k are masked to zero, and the store loop stops at k, so
    // nothing lands past out's k rows.
    for (std::int64_t half = 0; half * 16 < count; ++half) {
        const std::int64_t first = half * 16;
        for (std::int64_t q = 0; q < k; q += 16) {
            const __mmask16 columns = firstLanes(k - q);
            __m512 v[16];
            for (std::int64_t r = 0; r < 16; ++r) {
                v[r] = first + r < count ? _mm512_maskz_loadu_ps(columns, a + (first + r) * lda + q) : _mm512_setzero_ps();
            }
            transpose16(v);
            for (std::int64_t c = 0; c < std::min<std::int64_t>(16, k - q); ++c) _mm512_storeu_ps(out + (q + c) * kTileRows + first, v[c]);
        }
    }
}

// Sixteen stored elements from `in` (fewer at the end of a row) as fp32.
template <class T> __attribute__((target("avx512f"))) __m512 sixteen(const T* in, std::int64_t count) {
    // A short tail is copied into a zeroed local array, so the full 32-byte (fp16) or 16-byte
    // (8-bit) load below never reads past the end of the row; the padding lanes come out as 0.
    T rest[16] = {};
    if (count < 16) {
        std::copy(in, in + count, rest);
        in = rest;
    }
    if constexpr (std::is_same_v<T, std::uint16_t>) {
        // uint16 elements are taken as fp16 bit patterns. Any other T is read as 16 bytes,
        // sign-extended when T is signed and zero-extended otherwise, then converted to float.
        return _mm512_maskz_cvtph_ps(kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
    } else {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        return _mm512_maskz_cvtepi32_ps(kAll, std::is_signed_v<T> ? _mm512_maskz_cvtepi8_epi32(kAll, bytes) : _mm512_maskz_cvtepu8_epi32(kAll, bytes));
    }
}

template <class T>
__attribute__((target("avx512f"))) void widenRow(const T* in, float* out, std::int64_t count, float scale, float zero) {
    const __m512 s = _mm512_set1_ps(scale);
    const __m512 z = _mm512_set1_ps(zero);
    for (std::int64_t i = 0; i < count; i += 16) {
        const std::int64_t left = std::min<std::int64_t>(16, count - i);
        __m512 v = sixteen(in + i, left);
        // Quantized rows become scale * (stored - zero): int8 10 with zero 2 and scale 0.5 gives
        // 4. fp16 rows ignore scale and zero.
        if constexpr (!std::is_same_v<T, std::uint16_t>) v = _mm512_mul_ps(s, _mm512_sub_ps(v, z));
        // Only the valid lanes are stored: left 5 gives mask 0x1F, and left 16 gives 0xFFFF.
        _mm512_mask_storeu_ps(out + i, static_cast<__mmask16>((1u << left) - 1), v);
    }
}

void widenHalf(const std::uint16_t* in, float* out, std::int64_t count) { widenRow(in, out, count, 1.0f, 0.0f); }

// Tile element (i, j) accumulates the sum over q of a[q * 32 + i] * b[j * ldb + q], where a is one
// packed block of A and b holds twelve weight rows ldb apart.
__attribute__((target("avx512f"))) void multiplyTile(const float* a, const float* b, std::int64_t ldb, std::int64_t depth, float* tile,
                                                     bool fresh) {
    __m512 c[kTileColumns][2];
    for (std::int64_t j = 0; j < kTileColumns; ++j) {
        // fresh starts from zero for the first depth slice. Later slices load the tile's partial
        // sums, so a long k can be split into slices without losing them.
        c[j][0] = fresh ? _mm512_setzero_ps() : _mm512_loadu_ps(tile + j * kTileRows);
        c[j][1] = fresh ? _mm512_setzero_ps() : _mm512_loadu_ps(tile + j * kTileRows + 16);
    }
    for (std::int64_t q = 0; q < depth; ++q) {
        const __m512 a0 = _mm512_loadu_ps(a + q * kTileRows);
        const __m512 a1 = _mm512_loadu_ps(a + q * kTileRows + 16);
        for (std::int64_t j = 0; j < kTileColumns; ++j) {
            // Each depth step costs two vector loads, twelve broadcasts and 24 FMAs, each on its
            // own accumulator chain.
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

// Sixteen rows at a time from left to right, each group of tiles transposed.
__attribute__((target("avx512f"))) void writeTiles(const float* tiles, std::int64_t blocks, std::int64_t rows, std::int64_t width, float* c,
                                                   std::int64_t ldc, bool accumulate) {
    for (std::int64_t first = 0; first < rows; first += 16) {
        for (std::int64_t chunk = 0; chunk * kTileColumns < width; ++chunk) {
            // The last chunk can be narrower: width 30 leaves 6 columns in chunk 2, mask 0x3F, so
            // C past width is never read or written.
            const __mmask16 columns = firstLanes(std::min(kTileColumns, width - chunk * kTileColumns));
            // Tile (chunk, block) starts at (chunk * blocks + block) * 384 floats, and first % 32
            // picks the upper or lower sixteen rows of it: first 48 reads rows 16 to 31 of block
            // 1.
            const float* tile = tiles + (chunk * blocks + first / kTileRows) * kTileSize + first % kTileRows;
            __m512 v[16];
            // Twelve columns of sixteen rows are padded with four zero vectors to make a square.
            // After the transpose, v[r] is row first + r, with its twelve values in lanes 0 to 11.
            for (std::int64_t j = 0; j < 16; ++j) v[j] = j < kTileColumns ? _mm512_loadu_ps(tile + j * kTileRows) : _mm512_setzero_ps();
            transpose16(v);
            for (std::int64_t r = 0; r < std::min<std::int64_t>(16, rows - first); ++r) {
                float* out = c + (first + r) * ldc + chunk * kTileColumns;
                // With accumulate, the existing C value is added once, after every slice of k is
                // already summed in the tile.
                const __m512 value = accumulate ? _mm512_add_ps(_mm512_maskz_loadu_ps(columns, out), v[r]) : v[r];
                _mm512_mask_storeu_ps(out, columns, value);
            }
        }
    }
}

// Rows of a single-row product go four at a time, each with two sums over
// alternate sixteens of k (eight FMA chains in flight).
constexpr int kDotRows = 4;

__attribute__((target("avx512f"))) float sum(__m512 v) {
    // 0x4E swaps the 256-bit halves and 0xB1 swaps neighbouring 128-bit lanes, so after two adds
    // every lane holds the sum of four. The last two steps reduce lane 0's four floats to one.
    v = _mm512_maskz_add_ps(kAll, v, _mm512_maskz_shuffle_f32x4(kAll, v, v, 0x4E));
    v = _mm512_maskz_add_ps(kAll, v, _mm512_maskz_shuffle_f32x4(kAll, v, v, 0xB1));
    const __m128 four = _mm512_maskz_extractf32x4_ps(0xF, v, 0);
    const __m128 two = _mm_add_ps(four, _mm_movehl_ps(four, four));
    return _mm_cvtss_f32(_mm_add_ss(two, _mm_movehdup_ps(two)));
}

// `count` stored weights (fewer than a vector at the end of a row), less the
// zero point when quantized.
template <class T> __attribute__((target("avx512f"))) __m512 weights(const T* in, std::int64_t count, __m512 zero) {
    // Padded lanes of a tail come out as -zero after the subtraction. dotGroup's masked load of a
    // puts zero in those same lanes, so they add nothing.
    const __m512 w = sixteen(in, count);
    if constexpr (std::is_same_v<T, std::uint16_t>) return w;
    return _mm512_maskz_sub_ps(kAll, w, zero);
}

template <class T, int R>
__attribute__((target("avx512f"))) void dotGroup(const float* a, const T* rows, std::int64_t ld, std::int64_t k, const float* scale,
                                                 const float* zero, float* out) {
    constexpr bool quantized = !std::is_same_v<T, std::uint16_t>;
    __m512 c[R][2];
    __m512 z[R] = {};
    for (int r = 0; r < R; ++r) {
        c[r][0] = c[r][1] = _mm512_setzero_ps();
        if constexpr (quantized) z[r] = _mm512_set1_ps(zero[r]);
    }
    std::int64_t q = 0;
    // Each row keeps two accumulators over alternate sixteens of k. The tail continues the
    // alternation and takes at most two steps, since fewer than 32 remain. For k 60 there is one
    // full step at q 0, then 16 lanes go into c[r][0] at q 32 and 12 lanes into c[r][1] at q 48.
    for (; q + 32 <= k; q += 32) {
        const __m512 a0 = _mm512_loadu_ps(a + q);
        const __m512 a1 = _mm512_loadu_ps(a + q + 16);
        for (int r = 0; r < R; ++r) {
            c[r][0] = _mm512_fmadd_ps(a0, weights(rows + r * ld + q, 16, z[r]), c[r][0]);
            c[r][1] = _mm512_fmadd_ps(a1, weights(rows + r * ld + q + 16, 16, z[r]), c[r][1]);
        }
    }
    for (int half = 0; q < k; q += 16, ++half) {
        const std::int64_t count = std::min<std::int64_t>(16, k - q);
        const __m512 a0 = _mm512_maskz_loadu_ps(firstLanes(count), a + q);
        for (int r = 0; r < R; ++r) c[r][half] = _mm512_fmadd_ps(a0, weights(rows + r * ld + q, count, z[r]), c[r][half]);
    }
    for (int r = 0; r < R; ++r) {
        const float total = sum(_mm512_maskz_add_ps(kAll, c[r][0], c[r][1]));
        if constexpr (quantized) {
            // scale is constant over a row, so it multiplies the finished sum once. out is added
            // to, not overwritten, so the caller sets its starting values.
            out[r] += scale[r] * total;
        } else {
            out[r] += total;
        }
    }
}

template <class T>
void dotRows(const float* a, const T* rows, std::int64_t ld, std::int64_t count, std::int64_t k, const float* scale, const float* zero,
             float* out) {
    // scale and zero are null for fp16 weights and are offset only when present. count 6 gives one
    // group of four rows, then two single rows.
    const auto from = [](const float* values, std::int64_t j) { return values == nullptr ? nullptr : values + j; };
    std::int64_t j = 0;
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
__attribute__((target("avx512f"))) void addHalfRows(const float* a, const std::uint16_t* rows, std::int64_t ld, std::int64_t count,
                                                    float* out) {
    __m512 factor[R];
    for (int r = 0; r < R; ++r) factor[r] = _mm512_set1_ps(a[r]);
    // out[j] gains the sum over the R stored rows of a[r] * row r at column j, so out is read and
    // written once per R rows rather than once per row.
    for (std::int64_t j = 0; j < count; j += 16) {
        const std::int64_t left = std::min<std::int64_t>(16, count - j);
        const __mmask16 lanes = firstLanes(left);
        __m512 total = _mm512_maskz_loadu_ps(lanes, out + j);
        for (int r = 0; r < R; ++r) total = _mm512_fmadd_ps(factor[r], sixteen(rows + r * ld + j, left), total);
        _mm512_mask_storeu_ps(out + j, lanes, total);
    }
}

void dotHalfColumns(const float* a, const std::uint16_t* rows, std::int64_t ld, std::int64_t count, std::int64_t k, float* out) {
    std::int64_t q = 0;
    // Stored row q of the weights pairs with a[q]; k 10 gives two passes of four rows and two
    // passes of one.
    for (; q + kColumnPassRows <= k; q += kColumnPassRows) addHalfRows<kColumnPassRows>(a + q, rows + q * ld, ld, count, out);
    for (; q < k; ++q) addHalfRows<1>(a + q, rows + q * ld, ld, count, out);
}

}  // namespace

const TileKernel& avx512TileKernel() {
    // A function-local static, built on the first call and shared by every caller afterward.
    static const TileKernel kernel{kTileRows,      kTileColumns,           packRows,     widenHalf, widenRow<std::int8_t>,
                                   widenRow<std::uint8_t>, multiplyTile, writeTiles, dotHalf,
                                   dotRows<std::int8_t>,   dotRows<std::uint8_t>, dotHalfColumns};
    return kernel;
}

}  // namespace platform::ml::mil
