/*
 * Copies every element of an N-dimensional shape between two strided layouts and splits the work
 * over the backend's threads. collapseDims first drops unit dims and merges neighbours that run on
 * together in both layouts, so the last collapsed dim becomes the line that copyLine walks.
 * offsetsOf turns a flat index over the remaining outer dims into element offsets on both sides.
 * When the target is contiguous along the inner dim but the source is contiguous along another
 * dim, the copy goes in 32-square tiles. Otherwise it goes line by line.
 */
#include "platform/ml/mil/fast/StridedCopy.hpp"

#include "platform/ml/mil/Parallel.hpp"

#include <algorithm>
#include <cstring>

namespace platform::ml::mil {

namespace {

// Elements per parallel task in the line path: short lines are batched up to this count, and
// longer lines are cut into pieces of it.
constexpr std::int64_t kElementsPerTask = 32768;
// Edge of a transpose tile: up to 32 rows of the source-contiguous dim by 32 columns of the inner
// dim.
constexpr std::int64_t kTile = 32;

// Element sizes and offsets are signed: negative strides walk backwards, and
// an unsigned offset would move a pointer out of its array and back.
template <std::int64_t Size>
void copyLine(const unsigned char* source, std::int64_t fromStride, unsigned char* target, std::int64_t toStride, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) std::memcpy(target + i * toStride * Size, source + i * fromStride * Size, Size);
}

void copyLine(const unsigned char* source, std::int64_t fromStride, unsigned char* target, std::int64_t toStride, std::int64_t count,
              std::int64_t size) {
    // Unit strides on both sides make the whole line one contiguous byte run.
    if (fromStride == 1 && toStride == 1) {
        std::memcpy(target, source, static_cast<std::size_t>(count * size));
        return;
    }
    // Element sizes 1, 2, 4 and 8 get a fixed-size copy per element; any other size copies `size`
    // bytes per element at run time.
    switch (size) {
    case 1: return copyLine<1>(source, fromStride, target, toStride, count);
    case 2: return copyLine<2>(source, fromStride, target, toStride, count);
    case 4: return copyLine<4>(source, fromStride, target, toStride, count);
    case 8: return copyLine<8>(source, fromStride, target, toStride, count);
    default:
        for (std::int64_t i = 0; i < count; ++i) {
            std::memcpy(target + i * toStride * size, source + i * fromStride * size, static_cast<std::size_t>(size));
        }
    }
}

// A transpose of two dims: `rows` is contiguous in the source, `columns` in
// the target; tiles keep both sides in cache.
void copyTiles(const unsigned char* source, unsigned char* target, const StridedDim& rows, std::int64_t rowBegin, std::int64_t rowEnd,
               const StridedDim& columns, std::int64_t size) {
    // For each block of up to 32 inner columns, every row in [rowBegin, rowEnd) copies its
    // stretch. The source reads stride through columns.from and the target writes run
    // contiguously.
    for (std::int64_t c0 = 0; c0 < columns.size; c0 += kTile) {
        const std::int64_t c1 = std::min(columns.size, c0 + kTile);
        for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
            copyLine(source + (r * rows.from + c0 * columns.from) * size, columns.from, target + (r * rows.to + c0 * columns.to) * size,
                     columns.to, c1 - c0, size);
        }
    }
}

}  // namespace

std::vector<StridedDim> collapseDims(const Shape& shape, const Shape& from, const Shape& to) {
    std::vector<StridedDim> dims;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (shape[d] == 1) continue;
        // A dim joins its outer neighbour when the neighbour's stride equals this dim's stride
        // times its size on both sides. For example, shape [2,3,4] with strides [12,4,1] on both
        // sides collapses to a single dim {24,1,1}.
        if (!dims.empty() && dims.back().from == from[d] * shape[d] && dims.back().to == to[d] * shape[d]) {
            dims.back() = {dims.back().size * shape[d], from[d], to[d]};
        } else {
            dims.push_back({shape[d], from[d], to[d]});
        }
    }
    // A scalar, or a shape of all ones, still yields one dim of size 1, so callers always have an
    // inner dim.
    if (dims.empty()) dims.push_back({1, 1, 1});
    return dims;
}

void offsetsOf(std::int64_t index, const std::vector<StridedDim>& dims, std::int64_t& from, std::int64_t& to) {
    from = 0;
    to = 0;
    // Mixed-radix digits, last dim fastest. Over sizes [2,3] with `from` strides [5,1] and `to`
    // strides [1,2], index 4 gives digits (1,1), so from = 6 and to = 3.
    for (std::size_t d = dims.size(); d-- > 0;) {
        const std::int64_t digit = index % dims[d].size;
        index /= dims[d].size;
        from += digit * dims[d].from;
        to += digit * dims[d].to;
    }
}

void stridedCopy(const void* source, const StridedView& from, void* target, const StridedView& to, const Shape& shape,
                 std::size_t elementSize) {
    // A zero-sized dim means nothing to copy. Returning here also keeps every collapsed size
    // positive, which offsetsOf and the task counts below divide by.
    for (std::int64_t size : shape) {
        if (size == 0) return;
    }
    std::vector<StridedDim> dims = collapseDims(shape, from.strides, to.strides);
    const auto size = static_cast<std::int64_t>(elementSize);
    // View offsets count elements, so they are scaled to bytes with the element size.
    const auto* in = static_cast<const unsigned char*>(source) + from.offset * size;
    auto* out = static_cast<unsigned char*>(target) + to.offset * size;
    const StridedDim inner = dims.back();
    dims.pop_back();
    // A source-contiguous dim other than the inner one makes a transpose.
    auto rows = std::find_if(dims.begin(), dims.end(), [](const StridedDim& d) { return d.from == 1; });
    // The tiled dim leaves the outer dims. Tasks enumerate (outer index, 32-row block) pairs, and
    // each task covers the full inner length.
    if (inner.to == 1 && inner.from != 1 && rows != dims.end()) {
        const StridedDim tiled = *rows;
        dims.erase(rows);
        std::int64_t outer = 1;
        for (const StridedDim& d : dims) outer *= d.size;
        // For example, 100 rows give 4 blocks, and the last block covers rows 96 to 99.
        const std::int64_t blocks = (tiled.size + kTile - 1) / kTile;
        parallelFor(static_cast<std::size_t>(outer * blocks), static_cast<std::size_t>(outer * tiled.size * inner.size), [&](std::size_t task) {
            std::int64_t f = 0;
            std::int64_t t = 0;
            offsetsOf(static_cast<std::int64_t>(task) / blocks, dims, f, t);
            const std::int64_t begin = static_cast<std::int64_t>(task) % blocks * kTile;
            copyTiles(in + f * size, out + t * size, tiled, begin, std::min(tiled.size, begin + kTile), inner, size);
        });
        return;
    }
    std::int64_t outer = 1;
    for (const StridedDim& d : dims) outer *= d.size;
    // Short lines go several to a task, long ones (a split's contiguous
    // halves) in pieces.
    const std::int64_t linesPerTask = std::max<std::int64_t>(1, kElementsPerTask / inner.size);
    const std::int64_t pieces = (inner.size + kElementsPerTask - 1) / kElementsPerTask;
    const std::int64_t groups = (outer + linesPerTask - 1) / linesPerTask;
    parallelFor(static_cast<std::size_t>(groups * pieces), static_cast<std::size_t>(outer * inner.size), [&](std::size_t task) {
        // The task index splits into a group of lines and a piece within each line. `count` clips
        // the last piece.
        const std::int64_t first = static_cast<std::int64_t>(task) / pieces * linesPerTask;
        const std::int64_t begin = static_cast<std::int64_t>(task) % pieces * kElementsPerTask;
        const std::int64_t count = std::min(inner.size, begin + kElementsPerTask) - begin;
        for (std::int64_t line = first; line < std::min(outer, first + linesPerTask); ++line) {
            std::int64_t f = 0;
            std::int64_t t = 0;
            offsetsOf(line, dims, f, t);
            // `begin` moves along the inner dim by each side's own stride before the line copy.
            copyLine(in + (f + begin * inner.from) * size, inner.from, out + (t + begin * inner.to) * size, inner.to, count, size);
        }
    });
}

}  // namespace platform::ml::mil
