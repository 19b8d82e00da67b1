#include "platform/ml/mil/fast/RowProduct.hpp"

#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/Tensor.hpp"
#include "platform/ml/mil/fast/TileKernel.hpp"
#include "platform/ml/mil/fast/TiledGemm.hpp"

#include <algorithm>
#include <vector>

namespace platform::ml::mil {

namespace {

// Enough rows per task to outweigh handing it to a thread, and up to eight
// tasks so that two or four threads share evenly.
std::int64_t panelRows(std::int64_t n) { return std::max<std::int64_t>(64, ((n + 7) / 8 + 3) / 4 * 4); }

// Weights stored [k, n] are read along their stored rows: a task's columns
// are one stretch of each row, so as wide as an even share of the threads
// allows, and at most as many sums as the first-level cache holds. A column's
// sum does not depend on which task takes it.
std::int64_t columnPanel(std::int64_t n) {
    const auto threads = std::max<std::int64_t>(1, static_cast<std::int64_t>(threadCount()));
    return std::min<std::int64_t>(4096, ((n + threads - 1) / threads + 15) / 16 * 16);
}

// out[j] += a . stored row (or column, for fp16 stored [k, n]) j0 + j, for `count` of them.
void dotStoredRows(const TileKernel& kernel, const GemmOperand& b, const float* a, std::int64_t j0, std::int64_t count, std::int64_t k,
                   float* out) {
    const QuantizedRows* quantized = b.quantized;
    if (quantized == nullptr) {
        const auto* half = static_cast<const std::uint16_t*>(b.data);
        if (!b.transposed) return kernel.dotHalfColumns(a, half + j0, b.ld, count, k, out);
        return kernel.dotHalf(a, half + j0 * b.ld, b.ld, count, k, out);
    }
    const std::int64_t first = b.firstRow + j0;
    const std::int64_t ld = quantized->columns();
    const float* scale = quantized->scale.data() + first;
    const float* zero = quantized->zero.data() + first;
    if (quantized->values.dtype() == DType::int8) {
        return kernel.dotInt8(a, quantized->values.as<std::int8_t>() + first * ld, ld, count, k, scale, zero, out);
    }
    kernel.dotUint8(a, quantized->values.as<std::uint8_t>() + first * ld, ld, count, k, scale, zero, out);
}

}  // namespace

bool rowProductApplies(const GemmProduct& product) {
    const GemmOperand& b = product.b;
    return product.m == 1 && (b.half || b.quantized != nullptr) && chosenTileKernel() != nullptr;
}

void rowProduct(const GemmProduct& p) {
    const TileKernel& kernel = *chosenTileKernel();
    // One row of A stored as a column: gather it once for every task.
    thread_local std::vector<float> gathered;
    const float* a = p.a;
    if (p.transposeA && p.lda != 1) {
        gathered.resize(static_cast<std::size_t>(p.k));
        for (std::int64_t q = 0; q < p.k; ++q) gathered[static_cast<std::size_t>(q)] = p.a[q * p.lda];
        a = gathered.data();
    }
    const std::int64_t perTask = p.b.transposed ? panelRows(p.n) : columnPanel(p.n);
    const auto panels = static_cast<std::size_t>((p.n + perTask - 1) / perTask);
    parallelFor(panels, productWork(1, p.n, p.k), [&](std::size_t index) {
        const std::int64_t j0 = static_cast<std::int64_t>(index) * perTask;
        const std::int64_t count = std::min(perTask, p.n - j0);
        float* out = p.c + j0;
        if (p.rowStart != nullptr) {
            std::copy(p.rowStart + j0, p.rowStart + j0 + count, out);
        } else if (!p.accumulate) {
            std::fill(out, out + count, 0.0f);
        }
        dotStoredRows(kernel, p.b, a, j0, count, p.k, out);
    });
}

}  // namespace platform::ml::mil
