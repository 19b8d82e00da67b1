/*
 * Computes C = A * B (+ C) for fp32 A against weights B stored as rows of fp16 or of quantized
 * 8-bit values, using the TileKernel picked for this CPU. tiledGemm first packs every block of A
 * in parallel into one buffer, then splits the columns of C into at most 24 panels of whole tiles.
 * Each panel walks rows of C 384 at a time and k 512 at a time. For each slice it widens one chunk
 * of B rows into a thread-local buffer, reuses it for every row block, and writes C only after the
 * last slice. The kernel in use is a process-wide atomic that setTiledKernel can change.
 */
#include "platform/ml/mil/fast/TiledGemm.hpp"

#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/Tensor.hpp"

#include "platform/ml/mil/fast/TileKernel.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace platform::ml::mil {

namespace {

// A's packed rows of one slice of depth stay in L2, the B rows of a tile in L1.
constexpr std::int64_t kSliceDepth = 512;
// i0 steps by 384, and multiplyPanel takes i0 / kernel.rows as its first block. That lands on a
// block boundary for tile heights that divide 384, such as 32.
constexpr std::int64_t kBlockRows = 384;
// Tasks per product, each of whole tiles: they share evenly over 2, 3, 4, 6
// or 8 threads.
constexpr std::int64_t kPanels = 24;
// Below this many rows most of a tile would be padding.
constexpr std::int64_t kMinimumRows = 64;

// Where stored row r of B starts, and its element size.
const unsigned char* storedRow(const GemmOperand& b, std::int64_t r, std::size_t& size) {
    if (b.quantized != nullptr) {
        size = 1;
        // Quantized rows are one byte per element, spaced by the tensor's column count and offset
        // by firstRow. fp16 rows are two bytes per element and ld elements apart.
        return static_cast<const unsigned char*>(b.quantized->values.data()) + (b.firstRow + r) * b.quantized->columns();
    }
    size = 2;
    return static_cast<const unsigned char*>(b.data) + r * b.ld * 2;
}

void widenStoredRow(const TileKernel& kernel, const GemmOperand& b, std::int64_t r, std::int64_t q0, std::int64_t depth, float* out) {
    std::size_t size = 0;
    const unsigned char* row = storedRow(b, r, size) + q0 * static_cast<std::int64_t>(size);
    if (b.quantized == nullptr) return kernel.widenHalf(reinterpret_cast<const std::uint16_t*>(row), out, depth);
    const auto at = static_cast<std::size_t>(b.firstRow + r);
    // Scale and zero point are per stored row, indexed from firstRow like the values.
    const float scale = b.quantized->scale[at];
    const float zero = b.quantized->zero[at];
    if (b.quantized->values.dtype() == DType::int8) return kernel.widenInt8(reinterpret_cast<const std::int8_t*>(row), out, depth, scale, zero);
    kernel.widenUint8(row, out, depth, scale, zero);
}

// Rows [rows * block, rows * block + rows) of A as [k][rows], zero past m.
void packRows(const TileKernel& kernel, const float* a, std::int64_t lda, bool transposeA, std::int64_t m, std::int64_t k, std::int64_t block,
              float* out) {
    const std::int64_t i0 = block * kernel.rows;
    // m 70 with 32-row blocks puts block 2 at row 64 with 6 rows. A partial block is zeroed first
    // because neither path below writes the rows past count.
    const std::int64_t count = std::min(kernel.rows, m - i0);
    if (count < kernel.rows) std::fill(out, out + k * kernel.rows, 0.0f);
    if (!transposeA) return kernel.pack(a + i0 * lda, lda, count, k, out);
    // With transposeA, A is stored [k][m], so each stored row already has the packed layout and is
    // copied straight.
    for (std::int64_t q = 0; q < k; ++q) std::copy(a + q * lda + i0, a + q * lda + i0 + count, out + q * kernel.rows);
}

// Everything the panels share for one product. kernel and b are references and packed points into
// tiledGemm's buffer, so a Product must not outlive that call.
struct Product {
    const TileKernel& kernel;
    std::int64_t m, n, k;
    const float* packed;
    const GemmOperand& b;
    float* c;
    std::int64_t ldc;
    bool accumulate;
};

// Stored rows [j, j + columns) of B, columns [q0, q0 + depth), widened to
// fp32 rows `ld` apart in `buffer`, zero past n. The padding keeps the rows
// out of one cache set. The next rows are fetched meanwhile: each row is too
// short a stream for the hardware to foresee.
const float* weightRows(const Product& p, std::int64_t j, std::int64_t q0, std::int64_t depth, std::vector<float>& buffer, std::int64_t& ld) {
    const std::int64_t columns = p.kernel.columns;
    const std::int64_t rows = std::min(columns, p.n - j);
    // depth 512 gives ld 528.
    ld = depth + 16;
    buffer.resize(static_cast<std::size_t>(columns * ld));
    float* out = buffer.data();
    for (std::int64_t r = 0; r < rows; ++r) widenStoredRow(p.kernel, p.b, j + r, q0, depth, out + r * ld);
    // Rows past n are zeroed, so the tile columns they feed hold zero sums rather than stale
    // values from an earlier chunk.
    std::fill(out + rows * ld, out + columns * ld, 0.0f);
    // The prefetch covers the next chunk's rows, capped at n, one 64-byte line at a time over this
    // slice's bytes.
    for (std::int64_t r = j + columns; r < std::min(p.n, j + 2 * columns); ++r) {
        std::size_t size = 0;
        const unsigned char* row = storedRow(p.b, r, size) + q0 * static_cast<std::int64_t>(size);
        for (std::int64_t byte = 0; byte < depth * static_cast<std::int64_t>(size); byte += 64) __builtin_prefetch(row + byte, 0, 2);
    }
    return out;
}

// Columns [j0, j0 + width) of C, a block of rows at a time.
void multiplyPanel(const Product& p, std::int64_t j0, std::int64_t width) {
    // Thread-local, so each worker keeps its buffers across panels and products instead of
    // allocating them each time.
    thread_local std::vector<float> tiles;
    thread_local std::vector<float> buffer;
    const TileKernel& kernel = p.kernel;
    const std::int64_t tileSize = kernel.rows * kernel.columns;
    const std::int64_t chunks = (width + kernel.columns - 1) / kernel.columns;
    for (std::int64_t i0 = 0; i0 < p.m; i0 += kBlockRows) {
        const std::int64_t firstBlock = i0 / kernel.rows;
        const std::int64_t rows = std::min(kBlockRows, p.m - i0);
        const std::int64_t blocks = (rows + kernel.rows - 1) / kernel.rows;
        tiles.resize(static_cast<std::size_t>(chunks * blocks * tileSize));
        for (std::int64_t q0 = 0; q0 < p.k; q0 += kSliceDepth) {
            const std::int64_t depth = std::min(kSliceDepth, p.k - q0);
            // Within a slice each chunk of B is widened once and used by every row block, so B is
            // widened once per 384 rows of C.
            for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
                std::int64_t ldb = 0;
                const float* weights = weightRows(p, j0 + chunk * kernel.columns, q0, depth, buffer, ldb);
                for (std::int64_t block = 0; block < blocks; ++block) {
                    // Block firstBlock + block of packed A is laid out [k][rows], so adding q0 *
                    // rows starts it at this slice; q0 == 0 starts the tile from zero.
                    kernel.multiply(p.packed + (firstBlock + block) * p.k * kernel.rows + q0 * kernel.rows, weights, ldb, depth,
                                    tiles.data() + (chunk * blocks + block) * tileSize, q0 == 0);
                }
            }
        }
        // Written once, after all slices, so each element's k sum is complete and accumulate adds
        // the old C only once.
        kernel.write(tiles.data(), blocks, rows, width, p.c + i0 * p.ldc + j0, p.ldc, p.accumulate);
    }
}

bool supports(TiledKernel kernel) {
    switch (kernel) {
    // none needs no instructions and is always supported. A value outside the enum falls through
    // to false.
    case TiledKernel::avx512: return __builtin_cpu_supports("avx512f");
    case TiledKernel::avx2: return cpuRunsAvx2Tiles();
    case TiledKernel::none: return true;
    }
    return false;
}

std::atomic<TiledKernel>& chosen() {
    // availableTiledKernels always ends with none, so front() exists; it is the best kernel the
    // CPU runs.
    static std::atomic<TiledKernel> kernel{availableTiledKernels().front()};
    return kernel;
}

}  // namespace

const TileKernel* chosenTileKernel() {
    switch (tiledKernel()) {
    case TiledKernel::avx512: return &avx512TileKernel();
    case TiledKernel::avx2: return &avx2TileKernel();
    case TiledKernel::none: return nullptr;
    }
    return nullptr;
}

std::vector<TiledKernel> availableTiledKernels() {
    std::vector<TiledKernel> kernels;
    for (TiledKernel kernel : {TiledKernel::avx512, TiledKernel::avx2, TiledKernel::none}) {
        if (supports(kernel)) kernels.push_back(kernel);
    }
    return kernels;
}

void setTiledKernel(TiledKernel kernel) {
    // Throws std::invalid_argument and leaves the current choice unchanged.
    if (!supports(kernel)) throw std::invalid_argument("this CPU cannot run the chosen tiled kernel");
    chosen() = kernel;
}

TiledKernel tiledKernel() { return chosen(); }

bool tiledGemmApplies(std::int64_t m, const GemmOperand& b) {
    // Needs transposed B, fp16 or quantized, at least 64 rows of A, and a kernel other than none.
    return b.transposed && (b.half || b.quantized != nullptr) && m >= kMinimumRows && chosenTileKernel() != nullptr;
}

void tiledGemm(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, bool transposeA,
               const GemmOperand& b, float* c, std::int64_t ldc, bool accumulate) {
    // The kernel is dereferenced unchecked, so tiledGemmApplies must hold before this is called.
    const TileKernel* kernel = chosenTileKernel();
    const std::int64_t blocks = (m + kernel->rows - 1) / kernel->rows;
    thread_local std::vector<float> packed;
    packed.resize(static_cast<std::size_t>(blocks * k * kernel->rows));
    float* const rows = packed.data();  // the workers' own `packed` are other vectors
    // One task per block of A, with m * k passed as the amount of work.
    parallelFor(static_cast<std::size_t>(blocks), static_cast<std::size_t>(m * k), [&](std::size_t block) {
        packRows(*kernel, a, lda, transposeA, m, k, static_cast<std::int64_t>(block), rows + static_cast<std::int64_t>(block) * k * kernel->rows);
    });
    const Product product{*kernel, m, n, k, rows, b, c, ldc, accumulate};
    const std::int64_t tiles = (n + kernel->columns - 1) / kernel->columns;
    const std::int64_t panels = std::min(tiles, kPanels);
    parallelFor(static_cast<std::size_t>(panels), productWork(m, n, k), [&](std::size_t index) {
        const auto panel = static_cast<std::int64_t>(index);
        // Tiles are split as evenly as integer division allows: 50 tiles over 24 panels gives
        // panels of 2 or 3 tiles. The last panel's end is cut to n.
        const std::int64_t j0 = panel * tiles / panels * kernel->columns;
        const std::int64_t j1 = std::min(n, (panel + 1) * tiles / panels * kernel->columns);
        multiplyPanel(product, j0, j1 - j0);
    });
}

}  // namespace platform::ml::mil
