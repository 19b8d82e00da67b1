// Compressed weights, expanded once while the program is planned, and the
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
    if (p == nullptr) return fallback;
    if (p->count() == 1) return p->number(0);
    if (p->count() != shape[axis]) call.fail("needs '" + std::string(name) + "' of one value or " + std::to_string(shape[axis]));
    return p->number((index / product(shape, axis + 1, shape.size())) % shape[axis]);
}

void affineDequantize(OpCall& call) {
    const Tensor& q = call.tensor("quantized_data");
    const Tensor* scale = &call.tensor("scale");
    const Tensor* zero = call.find("zero_point");
    const std::size_t axis = q.rank() == 0 ? 0 : normalizeAxis(call, call.integer("axis", 0), q.rank());
    Tensor out = makeOutput(call, 0, q.shape());
    for (std::int64_t i = 0; i < q.count(); ++i) {
        const double s = perAxis(call, scale, q.shape(), axis, i, 1.0, "scale");
        const double z = perAxis(call, zero, q.shape(), axis, i, 0.0, "zero_point");
        out.setNumber(i, static_cast<float>(s) * static_cast<float>(q.number(i) - z));
    }
    call.setOutput(0, std::move(out));
}

void castConstant(OpCall& call) {
    const Tensor& source = call.tensor("source_val");
    const std::string target = call.text("output_dtype");
    if (target != dtypeName(call.outputDType())) call.fail("casts to " + target + " but declares " + std::string(dtypeName(call.outputDType())));
    Tensor out = makeOutput(call, 0, source.shape());
    for (std::int64_t i = 0; i < source.count(); ++i) out.setNumber(i, source.number(i));
    call.setOutput(0, std::move(out));
}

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
    if (lut.rank() != 1 || bits < 1 || bits > 8) call.fail("needs a table of 2, 4, 16, 64 or 256 entries, not " + std::to_string(lut.count()));
    const std::int64_t count = elementCount(shape);
    if (count > std::numeric_limits<std::int64_t>::max() / 8) call.fail("has too many indices");
    const std::uint64_t needed = packedByteCount(count * bits, DType::uint1);
    if (indices.dtype() != DType::uint8 || static_cast<std::uint64_t>(indices.count()) != needed) {
        call.fail("has " + std::to_string(indices.count()) + " index bytes for " + std::to_string(count) + " " + std::to_string(bits) + "-bit indices");
    }
    std::vector<unsigned char> unpacked(static_cast<std::size_t>(count));
    unpackBits({indices.as<unsigned char>(), static_cast<std::size_t>(indices.count())}, count, bits, false, unpacked.data());
    Tensor out = makeOutput(call, 0, shape);
    if (out.dtype() != lut.dtype()) call.fail("declares another type than its table");
    for (std::int64_t i = 0; i < count; ++i) copyElement(lut, unpacked[static_cast<std::size_t>(i)], out, i);
    call.setOutput(0, std::move(out));
}

// Newer form: index tensor, tables per block [G..., 2^n, V], vectors along vector_axis.
void lutToDenseBlocked(OpCall& call) {
    const Tensor& indices = call.tensor("indices");
    const Tensor& lut = call.tensor("lut");
    const std::size_t rank = indices.rank();
    if (lut.rank() != rank + 2) call.fail("needs a table of rank " + std::to_string(rank + 2));
    const std::int64_t entries = lut.shape()[rank];
    const std::int64_t vector = lut.shape()[rank + 1];
    if (!isInteger(indices.dtype()) || isSigned(indices.dtype()) || entries != (std::int64_t{1} << packedBits(indices.dtype()))) {
        call.fail("needs " + std::to_string(std::int64_t{1} << packedBits(indices.dtype())) + " table entries for " +
                  std::string(dtypeName(indices.dtype())) + " indices, not " + std::to_string(entries));
    }
    std::vector<std::int64_t> blockSize(rank);
    for (std::size_t d = 0; d < rank; ++d) {
        if (lut.shape()[d] < 1 || indices.shape()[d] % lut.shape()[d] != 0) call.fail("has table groups that do not divide the indices");
        blockSize[d] = indices.shape()[d] / lut.shape()[d];
    }
    const std::size_t vectorAxis = vector > 1 ? normalizeAxis(call, call.integer("vector_axis"), rank) : 0;
    Shape shape = indices.shape();
    if (vector > 1) shape[vectorAxis] *= vector;
    Tensor out = makeOutput(call, 0, shape);
    if (out.dtype() != lut.dtype()) call.fail("declares another type than its table");
    const Shape outStrides = stridesOf(shape);
    const Shape groupStrides = stridesOf(Shape(lut.shape().begin(), lut.shape().begin() + static_cast<std::ptrdiff_t>(rank)));
    Shape at(rank, 0);
    for (std::int64_t i = 0; i < indices.count(); ++i) {
        std::int64_t group = 0;
        std::int64_t target = 0;
        for (std::size_t d = 0; d < rank; ++d) {
            group += (at[d] / blockSize[d]) * groupStrides[d];
            target += (vector > 1 && d == vectorAxis ? at[d] * vector : at[d]) * outStrides[d];
        }
        const std::int64_t entry = (group * entries + indices.integer(i)) * vector;
        for (std::int64_t v = 0; v < vector; ++v) copyElement(lut, entry + v, out, target + (vector > 1 ? v * outStrides[vectorAxis] : 0));
        for (std::size_t d = rank; d-- > 0;) {
            if (++at[d] < indices.shape()[d]) break;
            at[d] = 0;
        }
    }
    call.setOutput(0, std::move(out));
}

void lutToDense(OpCall& call) {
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
    if (set != values.count()) call.fail("has a mask with " + std::to_string(set) + " set bits for " + std::to_string(values.count()) + " values");
    Tensor out = makeOutput(call, 0, shape);
    if (out.dtype() != values.dtype()) call.fail("declares another type than its values");
    std::int64_t next = 0;
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] != 0) copyElement(values, next++, out, static_cast<std::int64_t>(i));
    }
    call.setOutput(0, std::move(out));
}

// out[i] = scale[i / B] * (data[i] - offset[i / B]) with a block size per dim.
void blockwiseShiftScale(OpCall& call) {
    const Tensor& data = call.tensor("data");
    const Tensor& scale = call.tensor("scale");
    const Tensor* offset = call.find("offset");
    if (scale.rank() != data.rank() || (offset != nullptr && offset->shape() != scale.shape())) {
        call.fail("needs scale (and offset) of the data's rank and one shape");
    }
    const std::size_t rank = data.rank();
    std::vector<std::int64_t> block(rank);
    for (std::size_t d = 0; d < rank; ++d) {
        if (scale.shape()[d] < 1 || data.shape()[d] % scale.shape()[d] != 0) {
            call.fail("has a scale of " + shapeString(scale.shape()) + " whose blocks do not divide " + shapeString(data.shape()));
        }
        block[d] = data.shape()[d] / scale.shape()[d];
    }
    const Shape scaleStrides = stridesOf(scale.shape());
    Tensor out = makeOutput(call, 0, data.shape());
    Shape at(rank, 0);
    for (std::int64_t i = 0; i < data.count(); ++i) {
        std::int64_t p = 0;
        for (std::size_t d = 0; d < rank; ++d) p += (at[d] / block[d]) * scaleStrides[d];
        const double shift = offset != nullptr ? offset->number(p) : 0.0;
        out.setNumber(i, static_cast<float>(scale.number(p)) * static_cast<float>(data.number(i) - shift));
        for (std::size_t d = rank; d-- > 0;) {
            if (++at[d] < data.shape()[d]) break;
            at[d] = 0;
        }
    }
    call.setOutput(0, std::move(out));
}

void quantize(OpCall& call) {
    const Tensor& x = call.tensor("input");
    const Tensor* scale = &call.tensor("scale");
    const Tensor* zero = call.find("zero_point");
    const std::size_t axis = x.rank() == 0 ? 0 : normalizeAxis(call, call.integer("axis", 0), x.rank());
    const std::string target = call.text("output_dtype");
    if (target != dtypeName(call.outputDType()) || (target != "int8" && target != "uint8")) call.fail("quantizes only to int8 or uint8");
    Tensor out = makeOutput(call, 0, x.shape());
    for (std::int64_t i = 0; i < x.count(); ++i) {
        const double s = perAxis(call, scale, x.shape(), axis, i, 1.0, "scale");
        const double z = perAxis(call, zero, x.shape(), axis, i, 0.0, "zero_point");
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
        out.setNumber(i, static_cast<float>(s) * static_cast<float>(q.number(i) - z));
    }
    call.setOutput(0, std::move(out));
}

}  // namespace

void addCompressionOps(OpTable& table) {
    table["constexpr_affine_dequantize"] = {affineDequantize, true};
    table["constexpr_cast"] = {castConstant, true};
    table["constexpr_lut_to_dense"] = {lutToDense, true};
    table["constexpr_sparse_to_dense"] = {sparseToDense, true};
    table["constexpr_blockwise_shift_scale"] = {blockwiseShiftScale, true};
    table["quantize"] = {quantize};
    table["dequantize"] = {dequantize};
}

}  // namespace platform::ml::mil
