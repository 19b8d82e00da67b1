// Compressed weights, expanded once while the program is planned (int8 rows
// with a scale per output channel are kept and widened where read), and the
// run-time quantize and dequantize of activations.
#include "platform/ml/mil/BlobFile.hpp"
#include "platform/ml/mil/ops/KernelSupport.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

#include <cmath>
#include <limits>

namespace platform::ml::mil {

namespace {

// A scalar, or one value per index along `axis`.
double perAxis(const OpCall& call, const Tensor* p, const Shape& shape, std::size_t axis, std::int64_t index, double fallback,
               const char* name) {
    // With no tensor the fallback is used, and a single value applies to every element; otherwise
    // there must be exactly one value per index along axis.
    if (p == nullptr) return fallback;
    if (p->count() == 1) return p->number(0);
    if (p->count() != shape[axis]) call.fail("needs '" + std::string(name) + "' of one value or " + std::to_string(shape[axis]));
    // Dividing the flat index by the product of the dims after axis, then taking it modulo the
    // axis length, gives the coordinate along axis; for shape [2,3,4], axis 1 and index 17 that is
    // 17 / 4 = 4, then 4 % 3 = 1.
    return p->number((index / product(shape, axis + 1, shape.size())) % shape[axis]);
}

// Per-row values of a scale or zero point that is a scalar or one value per row.
std::vector<float> rowValues(const Tensor* p, std::int64_t rows, float fallback) {
    // Without a tensor the loop never runs and every row keeps the fallback; a one-value tensor is
    // spread to all rows, otherwise row r takes entry r, so callers check the count with perRow
    // first.
    std::vector<float> values(static_cast<std::size_t>(rows), fallback);
    for (std::int64_t r = 0; p != nullptr && r < rows; ++r) values[static_cast<std::size_t>(r)] = static_cast<float>(p->number(p->count() == 1 ? 0 : r));
    return values;
}

// True for exactly the forms rowValues can spread over rows: absent, a single value, or one value
// per row.
bool perRow(const Tensor* p, std::int64_t rows) { return p == nullptr || p->count() == 1 || p->count() == rows; }

// int8 weights quantized per output channel stay int8 (usually in the weight
// mapping): GEMM kernels widen them a panel at a time, other readers once.
// Integer zero points keep the widened values identical to the expansions here.
bool keepsRows(const OpCall& call, const Tensor& q, const Tensor* scale, const Tensor* zero) {
    // Rows are dim 0 and the kept form stores one scale and zero point per row, so the data must
    // be at least rank 2 and the output fp32.
    return (q.dtype() == DType::int8 || q.dtype() == DType::uint8) && call.outputDType() == DType::fp32 && q.rank() >= 2 &&
           (zero == nullptr || isInteger(zero->dtype())) && perRow(scale, q.shape()[0]) && perRow(zero, q.shape()[0]);
}

void setQuantizedRows(OpCall& call, const Tensor& q, const Tensor* scale, const Tensor* zero) {
    // The output keeps the integer values together with per-row scale (1 when absent) and zero
    // point (0 when absent) under the data's shape, in place of an expanded fp32 tensor.
    auto rows = std::make_shared<QuantizedRows>();
    rows->values = q;
    rows->scale = rowValues(scale, q.shape()[0], 1.0f);
    rows->zero = rowValues(zero, q.shape()[0], 0.0f);
    call.setOutput(0, Tensor::quantized(q.shape(), std::move(rows)));
}

void affineDequantize(OpCall& call) {
    const Tensor& q = call.tensor("quantized_data");
    const Tensor* scale = &call.tensor("scale");
    const Tensor* zero = call.find("zero_point");
    // A rank-0 tensor has no axis to normalize, so it takes axis 0 without reading the argument.
    const std::size_t axis = q.rank() == 0 ? 0 : normalizeAxis(call, call.integer("axis", 0), q.rank());
    // The kept row form carries one scale per dim-0 row, so it only matches quantization along
    // axis 0; any other axis is expanded element by element below.
    if (axis == 0 && keepsRows(call, q, scale, zero)) return setQuantizedRows(call, q, scale, zero);
    Tensor out = makeOutput(call, 0, q.shape());
    for (std::int64_t i = 0; i < q.count(); ++i) {
        const double s = perAxis(call, scale, q.shape(), axis, i, 1.0, "scale");
        const double z = perAxis(call, zero, q.shape(), axis, i, 0.0, "zero_point");
        // The result is scale times (value minus zero point) in float, e.g. scale 0.5, zero point
        // 3 and value 7 give 2.
        out.setNumber(i, static_cast<float>(s) * static_cast<float>(q.number(i) - z));
    }
    call.setOutput(0, std::move(out));
}

void castConstant(OpCall& call) {
    const Tensor& source = call.tensor("source_val");
    const std::string target = call.text("output_dtype");
    // The output_dtype text must name the declared output type; each element is then copied as a
    // number into an output of that type.
    if (target != dtypeName(call.outputDType())) call.fail("casts to " + target + " but declares " + std::string(dtypeName(call.outputDType())));
    Tensor out = makeOutput(call, 0, source.shape());
    for (std::int64_t i = 0; i < source.count(); ++i) out.setNumber(i, source.number(i));
    call.setOutput(0, std::move(out));
}

// Returns n when value is exactly 2^n for n from 0 to 16 and -1 otherwise, e.g. 16 gives 4 and 12
// gives -1.
int log2Exact(std::int64_t value) {
    for (int bits = 0; bits <= 16; ++bits) {
        if ((std::int64_t{1} << bits) == value) return bits;
    }
    return -1;
}

Shape shapeArgument(const OpCall& call) {
    const auto dims = call.integers("shape");
    return Shape(dims.begin(), dims.end());
}

// Older form: packed n-bit indices in a byte array, a flat table, an output shape.
void lutToDenseFlat(OpCall& call) {
    const Tensor& indices = call.tensor("indices");
    const Tensor& lut = call.tensor("lut");
    const Shape shape = shapeArgument(call);
    const int bits = log2Exact(lut.count());
    // A table that is not a power of two gives -1 here; together the checks allow 1- to 8-bit
    // indices.
    if (lut.rank() != 1 || bits < 1 || bits > 8) call.fail("needs a table of 2, 4, 16, 64 or 256 entries, not " + std::to_string(lut.count()));
    const std::int64_t count = elementCount(shape);
    // bits is at most 8, so this bound keeps count * bits from overflowing on the next line.
    if (count > std::numeric_limits<std::int64_t>::max() / 8) call.fail("has too many indices");
    // The index bytes must hold exactly count * bits packed bits, e.g. 10 four-bit indices make 40
    // bits.
    const std::uint64_t needed = packedByteCount(count * bits, DType::uint1);
    if (indices.dtype() != DType::uint8 || static_cast<std::uint64_t>(indices.count()) != needed) {
        call.fail("has " + std::to_string(indices.count()) + " index bytes for " + std::to_string(count) + " " + std::to_string(bits) + "-bit indices");
    }
    std::vector<unsigned char> unpacked(static_cast<std::size_t>(count));
    // Each packed index is widened to one byte so the lookup below can address the table directly.
    unpackBits({indices.as<unsigned char>(), static_cast<std::size_t>(indices.count())}, count, bits, false, unpacked.data());
    Tensor out = makeOutput(call, 0, shape);
    if (out.dtype() != lut.dtype()) call.fail("declares another type than its table");
    // A bits-wide index is below 2^bits, the table's length, so each lookup stays inside the
    // table.
    for (std::int64_t i = 0; i < count; ++i) copyElement(lut, unpacked[static_cast<std::size_t>(i)], out, i);
    call.setOutput(0, std::move(out));
}

// Steps a row-major position through `shape`.
void advance(Shape& at, const Shape& shape) {
    // Increments the last dim and carries into earlier ones, e.g. for shape [2,3] position [0,2]
    // becomes [1,0]; the last position wraps to all zeros.
    for (std::size_t d = at.size(); d-- > 0;) {
        if (++at[d] < shape[d]) return;
        at[d] = 0;
    }
}

// The dot product of a position with strides, giving the flat offset of that position.
std::int64_t offsetOf(const Shape& at, const Shape& strides) {
    std::int64_t offset = 0;
    for (std::size_t d = 0; d < at.size(); ++d) offset += at[d] * strides[d];
    return offset;
}

// Tables per block, [G..., 2^n, V], for indices of `shape`; each index picks a V-vector.
struct BlockedTable {
    const Tensor* lut = nullptr;
    // The table length 2^n, checked against the index type's width.
    std::int64_t entries = 0;
    std::int64_t vector = 1;
    std::size_t vectorAxis = 0;
    // Index elements covered by one table group along each dim.
    std::vector<std::int64_t> blockSize;
    // Row-major strides over the group dims G only, so a block position maps to its group number.
    Shape groupStrides;

    // The first element of the vector that `index` picks at position `at`.
    std::int64_t entry(const Shape& at, std::int64_t index) const {
        std::int64_t group = 0;
        // Each coordinate divided by its block size gives the group coordinate, which the group
        // strides flatten.
        for (std::size_t d = 0; d < at.size(); ++d) group += (at[d] / blockSize[d]) * groupStrides[d];
        // Offset into the flat [G..., 2^n, V] table, e.g. groups [2], block [4], position [5], 4
        // entries, V 2 and index 3 give group 1 and (1 * 4 + 3) * 2 = 14.
        return (group * entries + index) * vector;
    }
    // The shape with the vector axis V times longer.
    Shape expanded(Shape shape) const {
        if (vector > 1) shape[vectorAxis] *= vector;
        return shape;
    }
};

BlockedTable blockedTable(const OpCall& call, const Tensor& lut, const Shape& shape, DType indexType) {
    const std::size_t rank = shape.size();
    if (lut.rank() != rank + 2) call.fail("needs a table of rank " + std::to_string(rank + 2));
    BlockedTable table;
    table.lut = &lut;
    table.entries = lut.shape()[rank];
    table.vector = lut.shape()[rank + 1];
    // Indices must be unsigned integers whose table has exactly 2 to the power of packedBits of
    // that type entries, so every index value has an entry.
    if (!isInteger(indexType) || isSigned(indexType) || table.entries != (std::int64_t{1} << packedBits(indexType))) {
        call.fail("needs " + std::to_string(std::int64_t{1} << packedBits(indexType)) + " table entries for " +
                  std::string(dtypeName(indexType)) + " indices, not " + std::to_string(table.entries));
    }
    table.blockSize.resize(rank);
    for (std::size_t d = 0; d < rank; ++d) {
        // Each group dim must be at least 1 and divide the matching index dim evenly, leaving
        // whole blocks.
        if (lut.shape()[d] < 1 || shape[d] % lut.shape()[d] != 0) call.fail("has table groups that do not divide the indices");
        table.blockSize[d] = shape[d] / lut.shape()[d];
    }
    // vector_axis is read only when entries are vectors of more than one element.
    if (table.vector > 1) table.vectorAxis = normalizeAxis(call, call.integer("vector_axis"), rank);
    // Strides come from the leading G dims of the table only, leaving out the entry and vector
    // dims.
    table.groupStrides = stridesOf(Shape(lut.shape().begin(), lut.shape().begin() + static_cast<std::ptrdiff_t>(rank)));
    return table;
}

// Newer form: index tensor, tables per block, vectors laid out along vector_axis.
void lutToDenseBlocked(OpCall& call) {
    const Tensor& indices = call.tensor("indices");
    const Tensor& lut = call.tensor("lut");
    const BlockedTable table = blockedTable(call, lut, indices.shape(), indices.dtype());
    const Shape shape = table.expanded(indices.shape());
    Tensor out = makeOutput(call, 0, shape);
    if (out.dtype() != lut.dtype()) call.fail("declares another type than its table");
    // Multiplying the vector axis's stride by V makes each index position land on the first
    // element of its run, and vectorStride steps through the run: for indices [2,3] with V 2 on
    // axis 1 the output is [2,6], strides [6,1] become [6,2], and position [1,2] writes offsets 10
    // and 11.
    Shape targetStrides = stridesOf(shape);
    const std::int64_t vectorStride = table.vector > 1 ? targetStrides[table.vectorAxis] : 0;
    if (table.vector > 1) targetStrides[table.vectorAxis] *= table.vector;
    Shape at(indices.rank(), 0);
    for (std::int64_t i = 0; i < indices.count(); ++i) {
        // An unsigned index of the checked width is below entries, so it picks a vector inside its
        // own group's table.
        const std::int64_t entry = table.entry(at, indices.integer(i));
        const std::int64_t target = offsetOf(at, targetStrides);
        for (std::int64_t v = 0; v < table.vector; ++v) copyElement(lut, entry + v, out, target + v * vectorStride);
        // Positions advance in the same row-major order as i, so at always matches element i.
        advance(at, indices.shape());
    }
    call.setOutput(0, std::move(out));
}

// For each element of a uint1 mask, its rank among the set bits (or -1 when clear);
// the set bits must number `expected`.
std::vector<std::int64_t> setBitRanks(const OpCall& call, const Tensor& mask, std::int64_t expected) {
    if (mask.dtype() != DType::uint1) call.fail("needs a uint1 mask, not " + std::string(dtypeName(mask.dtype())));
    // Every element starts at -1; each set bit takes the next rank, counted in row-major order.
    std::vector<std::int64_t> ranks(static_cast<std::size_t>(mask.count()), -1);
    std::int64_t set = 0;
    for (std::int64_t i = 0; i < mask.count(); ++i) {
        if (mask.integer(i) != 0) ranks[static_cast<std::size_t>(i)] = set++;
    }
    // The number of set bits must equal the number of values, so each rank indexes a real value.
    if (set != expected) call.fail("has a mask with " + std::to_string(set) + " set bits for " + std::to_string(expected) + " values");
    return ranks;
}

Tensor maskOutput(const OpCall& call, Shape shape) {
    Tensor mask = makeOutput(call, 0, std::move(shape));
    // Fails when the declared first output is not a uint1 mask.
    if (mask.dtype() != DType::uint1) call.fail("declares a mask of another type than uint1");
    return mask;
}

// The table lookup of the set mask entries only, as (mask, values) for a
// following sparse_to_dense. Vectors widen the mask along vector_axis, and the
// values follow the widened mask's row-major order.
void lutToSparse(OpCall& call) {
    const Tensor& mask = call.tensor("indices_mask");
    const Tensor& indices = call.tensor("indices_nonzero_data");
    const Tensor& lut = call.tensor("lut");
    // Each set mask bit is matched to its stored index in order; the ranks also check that the
    // counts agree.
    const auto ranks = setBitRanks(call, mask, indices.count());
    const BlockedTable table = blockedTable(call, lut, mask.shape(), indices.dtype());
    const Shape shape = table.expanded(mask.shape());
    Tensor outMask = maskOutput(call, shape);
    // Each set index expands to V values, so the values output holds count times V elements.
    Tensor values = makeOutput(call, 1, {indices.count() * table.vector});
    if (values.dtype() != lut.dtype()) call.fail("declares another type than its table");
    const Shape maskStrides = stridesOf(mask.shape());
    Shape at(shape.size(), 0);
    std::int64_t next = 0;
    // Walks the widened mask; its positions map back to the original mask and to the element
    // inside the vector.
    for (std::int64_t q = 0; q < outMask.count(); ++q) {
        Shape source = at;
        std::int64_t component = 0;
        if (table.vector > 1) {
            // Dividing the vector axis coordinate by V gives the source position and the remainder
            // the element, e.g. V 2 on axis 1 maps [0,5] to source [0,2] and element 1.
            source[table.vectorAxis] = at[table.vectorAxis] / table.vector;
            component = at[table.vectorAxis] % table.vector;
        }
        // All V widened positions of a set source bit are set too, so each set index yields V
        // values.
        const std::int64_t rank = ranks[static_cast<std::size_t>(offsetOf(source, maskStrides))];
        if (rank >= 0) {
            outMask.setInteger(q, 1);
            // Values are appended in the widened mask's row-major order, which is the order
            // sparse_to_dense reads them back.
            copyElement(lut, table.entry(source, indices.integer(rank)) + component, values, next++);
        }
        advance(at, shape);
    }
    call.setOutput(0, std::move(outMask));
    call.setOutput(1, std::move(values));
}

void lutToDense(OpCall& call) {
    // A shape argument marks the older flat form with packed indices; without it the blocked form
    // is used.
    if (call.has("shape")) {
        lutToDenseFlat(call);
    } else {
        lutToDenseBlocked(call);
    }
}

// Set mask bits take the next value in row-major order; clear bits are 0.
void sparseToDense(OpCall& call) {
    const Tensor& values = call.tensor("nonzero_data");
    const Tensor& mask = call.tensor("mask");
    Shape shape;
    std::vector<unsigned char> bits;
    // With a shape argument the mask is packed into uint8 bytes, one bit per output element;
    // otherwise each mask element counts as set when nonzero.
    if (call.has("shape")) {
        shape = shapeArgument(call);
        const std::int64_t count = elementCount(shape);
        if (mask.dtype() != DType::uint8 || static_cast<std::uint64_t>(mask.count()) != packedByteCount(count, DType::uint1)) {
            call.fail("needs a mask of " + std::to_string(packedByteCount(count, DType::uint1)) + " bytes");
        }
        bits.resize(static_cast<std::size_t>(count));
        unpackBits({mask.as<unsigned char>(), static_cast<std::size_t>(mask.count())}, count, 1, false, bits.data());
    } else {
        shape = mask.shape();
        for (std::int64_t i = 0; i < mask.count(); ++i) bits.push_back(mask.integer(i) != 0 ? 1 : 0);
    }
    std::int64_t set = 0;
    for (unsigned char bit : bits) set += bit;
    // The set bits must number exactly the values, so every value is placed and none is read past
    // the end.
    if (set != values.count()) call.fail("has a mask with " + std::to_string(set) + " set bits for " + std::to_string(values.count()) + " values");
    Tensor out = makeOutput(call, 0, shape);
    if (out.dtype() != values.dtype()) call.fail("declares another type than its values");
    std::int64_t next = 0;
    for (std::size_t i = 0; i < bits.size(); ++i) {
        // The n-th set bit, in row-major order, takes value n; every other element is left as
        // makeOutput created it.
        if (bits[i] != 0) copyElement(values, next++, out, static_cast<std::int64_t>(i));
    }
    call.setOutput(0, std::move(out));
}

// Block size per dim of per-block `scale` (and `offset`) over data of `shape`.
std::vector<std::int64_t> scaleBlocks(const OpCall& call, const Shape& shape, const Tensor& scale, const Tensor* offset) {
    // Scale must have the data's rank, and an offset must have the scale's exact shape.
    if (scale.rank() != shape.size() || (offset != nullptr && offset->shape() != scale.shape())) {
        call.fail("needs scale (and offset) of the data's rank and one shape");
    }
    std::vector<std::int64_t> block(shape.size());
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (scale.shape()[d] < 1 || shape[d] % scale.shape()[d] != 0) {
            call.fail("has a scale of " + shapeString(scale.shape()) + " whose blocks do not divide " + shapeString(shape));
        }
        // For data [8,6] and scale [8,2] the blocks are [1,3]: each row has its own scale, and
        // each scale covers three columns.
        block[d] = shape[d] / scale.shape()[d];
    }
    return block;
}

// scale[at / B] * (value - offset[at / B]) with `/` per dim.
double shiftScale(const Tensor& scale, const Tensor* offset, const std::vector<std::int64_t>& block, const Shape& scaleStrides,
                  const Shape& at, double value) {
    std::int64_t p = 0;
    // Dividing the position by the block sizes per dim gives the scale element, flattened with the
    // scale's strides; the offset shares that index because its shape equals the scale's.
    for (std::size_t d = 0; d < at.size(); ++d) p += (at[d] / block[d]) * scaleStrides[d];
    const double shift = offset != nullptr ? offset->number(p) : 0.0;
    // Computed in float, e.g. scale 2, offset 3 and value 5 give 4.
    return static_cast<float>(scale.number(p)) * static_cast<float>(value - shift);
}

void blockwiseShiftScale(OpCall& call) {
    const Tensor& data = call.tensor("data");
    const Tensor& scale = call.tensor("scale");
    const Tensor* offset = call.find("offset");
    const auto block = scaleBlocks(call, data.shape(), scale, offset);
    // A block size of 1 along dim 0 gives each row its own scale slice; keepsRows further needs a
    // single scale or one per row, so the whole row shares one scale and can stay int8.
    if (block.size() >= 2 && block[0] == 1 && keepsRows(call, data, &scale, offset)) return setQuantizedRows(call, data, &scale, offset);
    const Shape scaleStrides = stridesOf(scale.shape());
    Tensor out = makeOutput(call, 0, data.shape());
    Shape at(data.rank(), 0);
    for (std::int64_t i = 0; i < data.count(); ++i) {
        out.setNumber(i, shiftScale(scale, offset, block, scaleStrides, at, data.number(i)));
        advance(at, data.shape());
    }
    call.setOutput(0, std::move(out));
}

// The same for the set mask entries only, as (mask, values); each value's
// block comes from its position in the mask.
void sparseBlockwiseShiftScale(OpCall& call) {
    const Tensor& mask = call.tensor("data_mask");
    const Tensor& data = call.tensor("nonzero_data");
    const Tensor& scale = call.tensor("scale");
    const Tensor* offset = call.find("offset");
    // Ranks pair each set mask bit with its stored value in order, after checking that the counts
    // agree.
    const auto ranks = setBitRanks(call, mask, data.count());
    const auto block = scaleBlocks(call, mask.shape(), scale, offset);
    const Shape scaleStrides = stridesOf(scale.shape());
    Tensor outMask = maskOutput(call, mask.shape());
    Tensor values = makeOutput(call, 1, {data.count()});
    Shape at(mask.rank(), 0);
    for (std::int64_t i = 0; i < mask.count(); ++i) {
        const std::int64_t rank = ranks[static_cast<std::size_t>(i)];
        if (rank >= 0) {
            outMask.setInteger(i, 1);
            // A value keeps its rank as its index, but its scale block comes from its position in
            // the mask.
            values.setNumber(rank, shiftScale(scale, offset, block, scaleStrides, at, data.number(rank)));
        }
        advance(at, mask.shape());
    }
    call.setOutput(0, std::move(outMask));
    call.setOutput(1, std::move(values));
}

void quantize(OpCall& call) {
    const Tensor& x = call.tensor("input");
    const Tensor* scale = &call.tensor("scale");
    const Tensor* zero = call.find("zero_point");
    const std::size_t axis = x.rank() == 0 ? 0 : normalizeAxis(call, call.integer("axis", 0), x.rank());
    const std::string target = call.text("output_dtype");
    // Only int8 and uint8 outputs are allowed, and output_dtype must name the declared output
    // type.
    if (target != dtypeName(call.outputDType()) || (target != "int8" && target != "uint8")) call.fail("quantizes only to int8 or uint8");
    Tensor out = makeOutput(call, 0, x.shape());
    for (std::int64_t i = 0; i < x.count(); ++i) {
        const double s = perAxis(call, scale, x.shape(), axis, i, 1.0, "scale");
        const double z = perAxis(call, zero, x.shape(), axis, i, 0.0, "zero_point");
        // Each value is divided by the scale, rounded to an integer in the current rounding mode,
        // then shifted by the zero point; under the default mode 2.5 with scale 1 and zero point 0
        // gives 2.
        out.setNumber(i, std::nearbyint(static_cast<float>(x.number(i)) / static_cast<float>(s)) + z);
    }
    call.setOutput(0, std::move(out));
}

void dequantize(OpCall& call) {
    const Tensor& q = call.tensor("input");
    const Tensor* scale = &call.tensor("scale");
    const Tensor* zero = call.find("zero_point");
    const std::size_t axis = q.rank() == 0 ? 0 : normalizeAxis(call, call.integer("axis", 0), q.rank());
    Tensor out = makeOutput(call, 0, q.shape());
    for (std::int64_t i = 0; i < q.count(); ++i) {
        const double s = perAxis(call, scale, q.shape(), axis, i, 1.0, "scale");
        const double z = perAxis(call, zero, q.shape(), axis, i, 0.0, "zero_point");
        // Uses the same formula as constexpr_affine_dequantize but always writes expanded values,
        // with no kept row form.
        out.setNumber(i, static_cast<float>(s) * static_cast<float>(q.number(i) - z));
    }
    call.setOutput(0, std::move(out));
}

}  // namespace

void addCompressionOps(OpTable& table) {
    // The constexpr_ ops are registered with a second field of true; quantize and dequantize leave
    // it at its default.
    table["constexpr_affine_dequantize"] = {affineDequantize, true};
    table["constexpr_cast"] = {castConstant, true};
    table["constexpr_lut_to_dense"] = {lutToDense, true};
    table["constexpr_sparse_to_dense"] = {sparseToDense, true};
    table["constexpr_blockwise_shift_scale"] = {blockwiseShiftScale, true};
    table["constexpr_lut_to_sparse"] = {lutToSparse, true};
    table["constexpr_sparse_blockwise_shift_scale"] = {sparseBlockwiseShiftScale, true};
    table["quantize"] = {quantize};
    table["dequantize"] = {dequantize};
}

}  // namespace platform::ml::mil
