// Resizing of the trailing dimensions: nearest and (bi)linear sampling on the
// grids the sampling modes define. Each resized dimension is one separable
// pass, so bilinear is linear along the width, then along the height.
#include "platform/ml/mil/ops/KernelSupport.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

#include <algorithm>
#include <cmath>

namespace platform::ml::mil {

namespace {

enum class Grid { strictAlignCorners, alignCorners, asymmetric, offsetCorners, halfPixel };

Grid gridFromMode(const OpCall& call, const std::string& mode) {
    if (mode == "STRICT_ALIGN_CORNERS") return Grid::strictAlignCorners;
    if (mode == "ALIGN_CORNERS") return Grid::alignCorners;
    if (mode == "DEFAULT") return Grid::asymmetric;
    if (mode == "OFFSET_CORNERS") return Grid::offsetCorners;
    if (mode == "UNALIGN_CORNERS") return Grid::halfPixel;
    call.fail("has an unknown sampling_mode '" + mode + "'");
}

// One resized dimension: its output size, its grid and the input step per
// output step of the asymmetric and half-pixel grids, as the fraction input
// size / output size (also for the upsampling ops, whose grids the op
// definitions give in sizes) so that whole steps stay exact.
struct Axis {
    std::size_t dim = 0;
    std::int64_t size = 0;
    Grid grid = Grid::asymmetric;
    double stepNumerator = 1;
    double stepDenominator = 1;
    bool nearest = false;
};

// Output element i reads (1 - weight) * x[low] + weight * x[high].
struct Sample {
    std::int64_t low = 0;
    std::int64_t high = 0;
    float weight = 0;
};

double gridPoint(const Axis& axis, std::int64_t in, std::int64_t i) {
    const auto out = static_cast<double>(axis.size);
    switch (axis.grid) {
        case Grid::strictAlignCorners:
            return axis.size == 1 ? (in - 1) / 2.0 : i * (in - 1) / (out - 1);
        case Grid::alignCorners:
            return axis.size == 1 ? 0.0 : i * (in - 1) / (out - 1);
        case Grid::asymmetric:
            return static_cast<double>(i) * axis.stepNumerator / axis.stepDenominator;
        case Grid::offsetCorners: {
            const double delta = std::max<double>(1, in - 1) / out;
            return delta / 2 + i * delta;
        }
        case Grid::halfPixel:
            return (static_cast<double>(i) + 0.5) * axis.stepNumerator / axis.stepDenominator - 0.5;
    }
    return 0;
}

// Nearest takes the floor on the asymmetric grid (the plain nearest upsampling)
// and rounds half up on the others; every point is clamped into the input.
std::vector<Sample> samples(const Axis& axis, std::int64_t in) {
    std::vector<Sample> result(static_cast<std::size_t>(axis.size));
    const double last = static_cast<double>(in - 1);
    for (std::int64_t i = 0; i < axis.size; ++i) {
        double point = gridPoint(axis, in, i);
        if (axis.nearest && axis.grid != Grid::asymmetric) point += 0.5;
        point = std::clamp(point, 0.0, last);
        Sample& s = result[static_cast<std::size_t>(i)];
        s.low = static_cast<std::int64_t>(std::floor(point));
        s.high = std::min(s.low + 1, in - 1);
        s.weight = axis.nearest ? 0.0f : static_cast<float>(point - static_cast<double>(s.low));
    }
    return result;
}

// An axis whose grid maps every output index onto the same input index.
bool isIdentity(const Axis& axis, std::int64_t in) { return axis.size == in && axis.grid != Grid::offsetCorners; }

// The last dim resized, the samples laid out apart so the loops stay tight.
void resampleRows(const float* source, const AxisSplit& split, const std::vector<Sample>& grid, bool nearest, float* target) {
    const std::size_t size = grid.size();
    std::vector<std::int64_t> low(size), high(size);
    std::vector<float> keep(size), take(size);
    for (std::size_t i = 0; i < size; ++i) {
        low[i] = grid[i].low;
        high[i] = grid[i].high;
        keep[i] = 1 - grid[i].weight;
        take[i] = grid[i].weight;
    }
    for (std::int64_t o = 0; o < split.outer; ++o) {
        const float* row = source + o * split.size;
        if (nearest) {
            for (std::size_t i = 0; i < size; ++i) target[i] = row[low[i]];
        } else {
            for (std::size_t i = 0; i < size; ++i) target[i] = keep[i] * row[low[i]] + take[i] * row[high[i]];
        }
        target += size;
    }
}

// One pass: dimension `axis.dim` of `source` (shaped `shape`) becomes axis.size long in `target`.
// Nearest copies its sample: weighing in a neighbour by 0 would turn an
// infinite neighbour into NaN.
void resampleAxis(const float* source, Shape& shape, const Axis& axis, float* target) {
    const AxisSplit split = splitAt(shape, axis.dim);
    const auto grid = samples(axis, split.size);
    shape[axis.dim] = axis.size;
    if (split.inner == 1) {
        resampleRows(source, split, grid, axis.nearest, target);
        return;
    }
    for (std::int64_t o = 0; o < split.outer; ++o) {
        const float* plane = source + o * split.size * split.inner;
        for (const Sample& s : grid) {
            const float* low = plane + s.low * split.inner;
            const float* high = plane + s.high * split.inner;
            if (axis.nearest) {
                target = std::copy_n(low, split.inner, target);
                continue;
            }
            for (std::int64_t k = 0; k < split.inner; ++k) *target++ = (1 - s.weight) * low[k] + s.weight * high[k];
        }
    }
}

// Resizes the given axes one pass each, from the last; passes that change
// nothing are skipped and the last one writes the fp32 output in place.
void resample(OpCall& call, const std::vector<Axis>& axes) {
    const Tensor& x = call.tensor("x");
    Shape shape = x.shape();
    std::vector<const Axis*> passes;
    for (auto axis = axes.rbegin(); axis != axes.rend(); ++axis) {
        if (axis->size < 0) call.fail("has a negative output size");
        if (shape[axis->dim] == 0 && axis->size > 0) call.fail("resizes an empty dimension");
        if (!isIdentity(*axis, shape[axis->dim])) passes.push_back(&*axis);
        shape[axis->dim] = axis->size;
        if (static_cast<std::uint64_t>(elementCount(shape)) > kMaxTensorBytes / sizeof(float)) call.fail("resizes to a tensor too large");
    }
    const Shape finalShape = shape;
    call.requireOutput(0, call.outputDType(), finalShape);
    const FloatValues input(x);
    if (passes.empty() || elementCount(finalShape) == 0 || x.count() == 0) {
        call.setOutput(0, elementCount(finalShape) == 0 ? makeOutput(call, 0, finalShape)
                                                         : fromFloats(call.outputDType(), finalShape, {input.data(), static_cast<std::size_t>(x.count())}));
        return;
    }
    const bool fp32 = call.outputDType() == DType::fp32;
    Tensor out = fp32 ? makeOutput(call, 0, finalShape) : Tensor();
    std::vector<float> buffers[2];
    const float* source = input.data();
    shape = x.shape();
    for (std::size_t index = 0; index < passes.size(); ++index) {
        Shape next = shape;
        next[passes[index]->dim] = passes[index]->size;
        float* target = nullptr;
        if (fp32 && index + 1 == passes.size()) {
            target = out.mutableAs<float>();
        } else {
            buffers[index % 2].resize(static_cast<std::size_t>(elementCount(next)));
            target = buffers[index % 2].data();
        }
        resampleAxis(source, shape, *passes[index], target);
        source = target;
    }
    call.setOutput(0, fp32 ? std::move(out) : fromFloats(call.outputDType(), finalShape, {source, static_cast<std::size_t>(elementCount(finalShape))}));
}

// The last two dims of x, which needs rank 3 or more.
std::pair<std::size_t, std::size_t> heightAndWidth(const OpCall& call) {
    const std::size_t rank = call.tensor("x").rank();
    if (rank < 3) call.fail("needs an input of rank 3 or more, not " + std::to_string(rank));
    return {rank - 2, rank - 1};
}

// floor(size * scale), for integer or float scales.
Axis scaled(const OpCall& call, std::size_t dim, const char* name) {
    const double scale = call.number(name, 1.0);
    if (!(scale > 0) || !std::isfinite(scale)) call.fail("needs a positive '" + std::string(name) + "'");
    const double size = std::floor(static_cast<double>(call.tensor("x").shape()[dim]) * scale);
    if (size > static_cast<double>(kMaxTensorBytes)) call.fail("resizes to a tensor too large");
    const auto in = static_cast<double>(call.tensor("x").shape()[dim]);
    return {dim, static_cast<std::int64_t>(size), Grid::asymmetric, in, std::max(size, 1.0)};
}

void upsampleNearest(OpCall& call) {
    const auto [h, w] = heightAndWidth(call);
    Axis height = scaled(call, h, "scale_factor_height");
    Axis width = scaled(call, w, "scale_factor_width");
    height.nearest = width.nearest = true;
    resample(call, {height, width});
}

void upsampleBilinear(OpCall& call) {
    const auto [h, w] = heightAndWidth(call);
    const bool alignCorners = call.flag("align_corners", true);
    const bool halfPixel = call.flag("half_pixel_centers", !alignCorners);
    if (alignCorners && halfPixel) call.fail("cannot align corners and use half-pixel centres at once");
    Axis height = scaled(call, h, "scale_factor_height");
    Axis width = scaled(call, w, "scale_factor_width");
    const Grid grid = alignCorners ? Grid::alignCorners : halfPixel ? Grid::halfPixel : Grid::asymmetric;
    height.grid = width.grid = grid;
    resample(call, {height, width});
}

Axis target(const OpCall& call, std::size_t dim, std::int64_t size, Grid grid, bool nearest) {
    const std::int64_t in = call.tensor("x").shape()[dim];
    return {dim, size, grid, static_cast<double>(in), static_cast<double>(std::max<std::int64_t>(size, 1)), nearest};
}

void resizeBilinear(OpCall& call) {
    const auto [h, w] = heightAndWidth(call);
    const Grid grid = gridFromMode(call, call.text("sampling_mode", "DEFAULT"));
    resample(call, {target(call, h, call.integer("target_size_height", 1), grid, false),
                    target(call, w, call.integer("target_size_width", 1), grid, false)});
}

void resizeNearest(OpCall& call) {
    const auto [h, w] = heightAndWidth(call);
    resample(call, {target(call, h, call.integer("target_size_height"), Grid::asymmetric, true),
                    target(call, w, call.integer("target_size_width"), Grid::asymmetric, true)});
}

// The last `resized_dims` entries of `shape` give the last dims of the output
// (0 keeps the input's size); the rest of the output keeps x's dims.
void resize(OpCall& call) {
    const Tensor& x = call.tensor("x");
    const auto shape = call.integers("shape");
    const std::int64_t resized = call.integer("resized_dims");
    if (resized < 0 || static_cast<std::size_t>(resized) > shape.size() || shape.size() > x.rank()) {
        call.fail("needs resized_dims <= size(shape) <= rank(x)");
    }
    const std::string mode = call.text("interpolation_mode", "LINEAR");
    if (mode != "LINEAR" && mode != "NEAREST_NEIGHBOR") call.fail("has an unknown interpolation_mode '" + mode + "'");
    const Grid grid = gridFromMode(call, call.text("sampling_mode", "DEFAULT"));
    std::vector<Axis> axes;
    for (std::int64_t k = resized; k > 0; --k) {
        const std::size_t dim = x.rank() - static_cast<std::size_t>(k);
        const std::int64_t size = shape[shape.size() - static_cast<std::size_t>(k)];
        axes.push_back(target(call, dim, size == 0 ? x.shape()[dim] : size, grid, mode == "NEAREST_NEIGHBOR"));
    }
    resample(call, axes);
}

}  // namespace

void addResizingOps(OpTable& table) {
    table["upsample_nearest_neighbor"] = {upsampleNearest};
    table["upsample_bilinear"] = {upsampleBilinear};
    table["resize_bilinear"] = {resizeBilinear};
    table["resize_nearest_neighbor"] = {resizeNearest};
    table["resize"] = {resize};
}

}  // namespace platform::ml::mil
