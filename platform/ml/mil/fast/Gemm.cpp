#include "platform/ml/mil/fast/Gemm.hpp"

#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/Tensor.hpp"
#include "platform/ml/mil/fast/RowProduct.hpp"
#include "platform/ml/mil/fast/TileKernel.hpp"
#include "platform/ml/mil/fast/TiledGemm.hpp"

#include <algorithm>
#include <bit>
#include <cblas.h>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::ml::mil {

namespace {

// OpenBLAS would start its own threads on top of ours.
void singleThreadedBlas() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

// An even number of panels of about equal width keeps two threads even:
// two for narrow products, four from 512 columns (each panel repacks A, so
// more would cost a single thread), and widths of at most 1024.
std::int64_t panelWidth(std::int64_t n) {
    if (n < 64) return n;
    std::int64_t count = n < 512 ? 2 : std::max<std::int64_t>(4, (n + 1023) / 1024);
    count += count % 2;
    return ((n + count - 1) / count + 7) / 8 * 8;
}

// Baseline x86-64 has no fp16 conversion instruction (a library call per
// element); CPUs with F16C convert eight at a time, by the AVX2 tiles' widening.
void widenBaseline(const std::uint16_t* in, float* out, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(std::bit_cast<_Float16>(in[i]));
}

void widen(const std::uint16_t* in, float* out, std::int64_t count) {
    static const auto chosen = cpuRunsAvx2Tiles() ? avx2TileKernel().widenHalf : widenBaseline;
    chosen(in, out, count);
}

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
    const auto* data = static_cast<const std::uint16_t*>(b.data);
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

// Columns [j0, j0 + width) of one product, through OpenBLAS.
struct Panel {
    const GemmProduct* product = nullptr;
    std::int64_t j0 = 0;
    std::int64_t width = 0;
    bool withRowStart = false;
};

void writeRowStart(const GemmProduct& p, std::int64_t j0, std::int64_t width) {
    for (std::int64_t i = 0; i < p.m; ++i) std::copy(p.rowStart + j0, p.rowStart + j0 + width, p.c + i * p.ldc + j0);
}

// One row of A: OpenBLAS's GEMM would copy the whole panel into its packed
// layout first, where a matrix-vector product reads it once, in place.
void rowTimesPanel(const GemmProduct& p, const Panel& task, const float* bp, std::int64_t ldb, bool onto) {
    const blasint stride = static_cast<blasint>(p.transposeA ? p.lda : 1);
    const blasint rows = static_cast<blasint>(p.b.transposed ? task.width : p.k);
    const blasint columns = static_cast<blasint>(p.b.transposed ? p.k : task.width);
    cblas_sgemv(CblasRowMajor, p.b.transposed ? CblasNoTrans : CblasTrans, rows, columns, 1.0f, bp, static_cast<blasint>(ldb), p.a,
                stride, onto ? 1.0f : 0.0f, p.c + task.j0, 1);
}

void runPanel(const Panel& task) {
    thread_local std::vector<float> buffer;
    const GemmProduct& p = *task.product;
    // Written just before the product adds onto it, while still in cache.
    if (task.withRowStart) writeRowStart(p, task.j0, task.width);
    std::int64_t ldb = 0;
    const float* bp = panel(p.b, p.k, task.j0, task.width, buffer, ldb);
    const bool onto = p.accumulate || p.rowStart != nullptr;
    if (p.m == 1) return rowTimesPanel(p, task, bp, ldb, onto);
    cblas_sgemm(CblasRowMajor, p.transposeA ? CblasTrans : CblasNoTrans, p.b.transposed ? CblasTrans : CblasNoTrans,
                static_cast<blasint>(p.m), static_cast<blasint>(task.width), static_cast<blasint>(p.k), 1.0f, p.a,
                static_cast<blasint>(p.lda), bp, static_cast<blasint>(ldb), onto ? 1.0f : 0.0f, p.c + task.j0,
                static_cast<blasint>(p.ldc));
}

void appendPanels(const GemmProduct& p, bool writeStart, std::vector<Panel>& panels) {
    const std::int64_t width = panelWidth(p.n);
    for (std::int64_t j0 = 0; j0 < p.n; j0 += width) panels.push_back({&p, j0, std::min(width, p.n - j0), writeStart});
}

// Does a product that needs no OpenBLAS panels at once; appends the others'.
void plan(const GemmProduct& p, std::vector<Panel>& panels) {
    if (p.m == 0 || p.n == 0) return;
    if (p.k == 0) {
        if (p.rowStart != nullptr) {
            writeRowStart(p, 0, p.n);
        } else if (!p.accumulate) {
            for (std::int64_t i = 0; i < p.m; ++i) std::fill(p.c + i * p.ldc, p.c + i * p.ldc + p.n, 0.0f);
        }
        return;
    }
    if (rowProductApplies(p)) return rowProduct(p);
    if (!tiledGemmApplies(p.m, p.b)) return appendPanels(p, p.rowStart != nullptr, panels);
    // The tiled kernel adds onto C, so there the rows start first.
    if (p.rowStart != nullptr) {
        std::vector<Panel> starts;
        appendPanels(p, true, starts);
        parallelFor(starts.size(), static_cast<std::size_t>(p.m * p.n),
                    [&](std::size_t index) { writeRowStart(p, starts[index].j0, starts[index].width); });
    }
    tiledGemm(p.m, p.n, p.k, p.a, p.lda, p.transposeA, p.b, p.c, p.ldc, p.accumulate || p.rowStart != nullptr);
}

}  // namespace

GemmOperand rowsFrom(const GemmOperand& b, std::int64_t first) {
    GemmOperand rows = b;
    if (b.quantized != nullptr) {
        rows.firstRow += first;
    } else {
        rows.data = static_cast<const unsigned char*>(b.data) + first * b.ld * (b.half ? 2 : 4);
    }
    return rows;
}

void gemmBatch(const std::vector<GemmProduct>& products) {
    singleThreadedBlas();
    std::vector<Panel> panels;
    for (const GemmProduct& product : products) plan(product, panels);
    std::size_t work = 0;
    for (const Panel& panel : panels) work += productWork(panel.product->m, panel.width, panel.product->k);
    parallelFor(panels.size(), work, [&](std::size_t index) { runPanel(panels[index]); });
}

void gemm(const GemmProduct& product) { gemmBatch({product}); }

void gemm(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, std::int64_t lda, bool transposeA,
          const GemmOperand& b, float* c, std::int64_t ldc, bool accumulate) {
    gemm(GemmProduct{m, n, k, a, lda, transposeA, b, c, ldc, accumulate, nullptr});
}

}  // namespace platform::ml::mil
