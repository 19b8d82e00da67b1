#pragma once

#include <cstdint>

namespace platform::ml::mil {

// The instruction-set-specific steps of the tiled product; the tiling itself
// (blocks, slices, tasks, weight buffers, packing A where it is stored
// transposed) is shared. A tile is `rows` rows of C by `columns` columns,
// kept as [columns][rows].
struct TileKernel {
    std::int64_t rows;
    std::int64_t columns;
    // `count` (at most `rows`) rows of row-major A, `lda` apart, into `out`
    // as [k][rows]; `out` is zero already where count < rows.
    void (*pack)(const float* a, std::int64_t lda, std::int64_t count, std::int64_t k, float* out);
    // `count` stored weights as fp32; quantized ones as scale * (q - zero).
    void (*widenHalf)(const std::uint16_t* in, float* out, std::int64_t count);
    void (*widenInt8)(const std::int8_t* in, float* out, std::int64_t count, float scale, float zero);
    void (*widenUint8)(const std::uint8_t* in, float* out, std::int64_t count, float scale, float zero);
    // tile (+)= `columns` widened weight rows, `ldb` apart, times packed A over
    // `depth`, summing in k order; `fresh` starts from zero.
    void (*multiply)(const float* a, const float* b, std::int64_t ldb, std::int64_t depth, float* tile, bool fresh);
    // C (+)= `blocks` tiles of rows by `width` columns (chunk after chunk of
    // `columns`, each chunk's tiles top to bottom), `rows` of them real.
    void (*write)(const float* tiles, std::int64_t blocks, std::int64_t rows, std::int64_t width, float* c, std::int64_t ldc,
                  bool accumulate);
    // out[j] += a . stored row j for `count` rows `ld` elements apart, k values
    // each, widened as they are read; quantized rows give scale[j] * (a . (q -
    // zero[j])). A row sums the same way whichever rows share its pass.
    void (*dotHalf)(const float* a, const std::uint16_t* rows, std::int64_t ld, std::int64_t count, std::int64_t k, float* out);
    void (*dotInt8)(const float* a, const std::int8_t* rows, std::int64_t ld, std::int64_t count, std::int64_t k, const float* scale,
                    const float* zero, float* out);
    void (*dotUint8)(const float* a, const std::uint8_t* rows, std::int64_t ld, std::int64_t count, std::int64_t k, const float* scale,
                     const float* zero, float* out);
    // out[j] += a . stored column j for `count` columns of `k` stored rows
    // `ld` elements apart, widened as they are read; each sum runs in k order
    // onto the value out[j] held, whichever columns share its pass.
    void (*dotHalfColumns)(const float* a, const std::uint16_t* rows, std::int64_t ld, std::int64_t count, std::int64_t k, float* out);
};

// For CPUs with AVX-512F: 32 x 12 tiles.
const TileKernel& avx512TileKernel();
// For CPUs with AVX2, FMA and F16C: 16 x 6 tiles in the 16 ymm registers.
const TileKernel& avx2TileKernel();
// Whether this CPU has AVX2, FMA and F16C.
bool cpuRunsAvx2Tiles();

}  // namespace platform::ml::mil
