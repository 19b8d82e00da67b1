#include "platform/ml/mil/ops/KernelSupport.hpp"

#include <cstring>

namespace platform::ml::mil {

std::size_t normalizeAxis(const OpCall& call, std::int64_t axis, std::size_t rank) {
    const auto signedRank = static_cast<std::int64_t>(rank);
    if (axis < -signedRank || axis >= signedRank) {
        call.fail("the axis " + std::to_string(axis) + " is outside rank " + std::to_string(rank));
    }
    return static_cast<std::size_t>(axis < 0 ? axis + signedRank : axis);
}

Shape broadcastShapes(const OpCall& call, const Shape& a, const Shape& b) {
    const std::size_t rank = std::max(a.size(), b.size());
    Shape out(rank);
    for (std::size_t axis = 0; axis < rank; ++axis) {
        const std::int64_t da = axis + a.size() >= rank ? a[axis + a.size() - rank] : 1;
        const std::int64_t db = axis + b.size() >= rank ? b[axis + b.size() - rank] : 1;
        if (da != db && da != 1 && db != 1) {
            call.fail("the shapes " + shapeString(a) + " and " + shapeString(b) + " do not broadcast");
        }
        out[axis] = da == 1 ? db : da;
    }
    return out;
}

Shape stridesOf(const Shape& shape) {
    Shape strides(shape.size(), 1);
    for (std::size_t axis = shape.size(); axis-- > 1;) strides[axis - 1] = strides[axis] * shape[axis];
    return strides;
}

std::vector<std::int64_t> broadcastIndices(const Shape& inShape, const Shape& outShape) {
    const std::int64_t count = elementCount(outShape);
    std::vector<std::int64_t> indices(static_cast<std::size_t>(count));
    const std::size_t rank = outShape.size();
    Shape inStrides(rank, 0);
    const Shape dense = stridesOf(inShape);
    for (std::size_t axis = 0; axis < inShape.size(); ++axis) {
        const std::size_t outAxis = axis + rank - inShape.size();
        inStrides[outAxis] = inShape[axis] == 1 ? 0 : dense[axis];
    }
    Shape counter(rank, 0);
    std::int64_t offset = 0;
    for (std::int64_t index = 0; index < count; ++index) {
        indices[static_cast<std::size_t>(index)] = offset;
        for (std::size_t axis = rank; axis-- > 0;) {
            offset += inStrides[axis];
            if (++counter[axis] < outShape[axis]) break;
            offset -= inStrides[axis] * counter[axis];
            counter[axis] = 0;
        }
    }
    return indices;
}

Tensor makeOutput(const OpCall& call, std::size_t index, Shape shape) {
    return Tensor::make(call.outputDType(index), std::move(shape));
}

std::int64_t product(const Shape& shape, std::size_t begin, std::size_t end) {
    std::int64_t result = 1;
    for (std::size_t axis = begin; axis < end; ++axis) result *= shape[axis];
    return result;
}

AxisSplit splitAt(const Shape& shape, std::size_t axis) {
    return {product(shape, 0, axis), shape[axis], product(shape, axis + 1, shape.size())};
}

void copyElement(const Tensor& source, std::int64_t from, Tensor& target, std::int64_t to) {
    if (source.dtype() == DType::string) {
        target.setNumber(to, 0);  // strings never reach data kernels
        return;
    }
    const std::size_t size = storageSize(source.dtype());
    std::memcpy(static_cast<unsigned char*>(target.mutableData()) + static_cast<std::size_t>(to) * size,
                static_cast<const unsigned char*>(source.data()) + static_cast<std::size_t>(from) * size, size);
}

}  // namespace platform::ml::mil
