/*
 * Implements the strided multi-array: validation and overflow-checked layout arithmetic feed the
 * private constructor, which every factory ends in. allocate builds a dense, 64-byte aligned block
 * and hands it to wrap. wrap puts the memory into a shared Buffer whose deallocator runs when the
 * last array over it is gone. view reuses its source's Buffer at a byte offset, so views and their
 * source share memory and lifetime. Element reads and writes convert to and from double, after
 * linear or per-axis indices are turned into element offsets from the first element through the
 * strides.
 */
#include "platform/ml/MLMultiArray.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform::ml {

namespace {

// Allocated sizes are rounded up to a multiple of this, and data pointers are aligned to it.
constexpr std::size_t kAlignment = 64;

std::string number(std::int64_t value) { return std::to_string(value); }

// An empty shape holds one element; a dimension of 0 makes an array of none.
void validateShape(const MLShape& shape) {
    for (std::size_t axis = 0; axis < shape.size(); ++axis) {
        if (shape[axis] < 0) {
            throw MLError(MLError::Code::invalidShape,
                          "The shape " + shapeText(shape) + " has a dimension of " + number(shape[axis]) +
                              " at axis " + number(static_cast<std::int64_t>(axis)) +
                              "; no dimension may be negative.");
        }
    }
}

// One dimension of 0 empties the whole array, whatever the other dimensions are.
bool holdsNothing(const MLShape& shape) { return std::find(shape.begin(), shape.end(), 0) != shape.end(); }

// An array without elements never addresses memory, so any stride of 0 or
// more fits it (row-major strides outside a dimension of 0 are 0).
void validateStrides(const MLShape& shape, const MLShape& strides) {
    if (strides.size() != shape.size()) {
        throw MLError(MLError::Code::rankMismatch,
                      "The strides " + shapeText(strides) + " do not match the rank of the shape " +
                          shapeText(shape) + ".");
    }
    // A non-empty array needs strides of at least 1, so neither broadcasting by a stride of 0 nor
    // a negative stride is accepted.
    const std::int64_t lowest = holdsNothing(shape) ? 0 : 1;
    for (std::int64_t stride : strides) {
        if (stride < lowest) {
            throw MLError(MLError::Code::invalidStrides,
                          "The strides " + shapeText(strides) + " hold a stride below " + number(lowest) + ".");
        }
    }
}

// Uses the GCC/Clang overflow builtins, so a shape whose size would wrap an int64 throws
// invalidShape instead of giving a wrong count.
std::int64_t checkedProduct(std::int64_t a, std::int64_t b, const MLShape& shape) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        throw MLError(MLError::Code::invalidShape, "The shape " + shapeText(shape) + " is too large.");
    }
    return result;
}

std::int64_t checkedSum(std::int64_t a, std::int64_t b, const MLShape& shape) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        throw MLError(MLError::Code::invalidShape, "The shape " + shapeText(shape) + " is too large.");
    }
    return result;
}

// Elements from the first one that the layout may touch, padding of the outer
// dimension included (shape[0] * strides[0] for row-major layouts): none for an
// array without elements, one for an empty shape.
std::size_t spanOf(const MLShape& shape, const MLShape& strides) {
    // This return also keeps a dimension of 0 from making `shape[axis] - 1` negative below.
    if (holdsNothing(shape)) return 0;
    std::int64_t last = 0;
    std::int64_t widest = 0;
    for (std::size_t axis = 0; axis < shape.size(); ++axis) {
        // `last` ends as the offset of the highest element; shape [2, 3] with strides [4, 1] gives
        // 1*4 + 2*1 = 6.
        last = checkedSum(last, checkedProduct(shape[axis] - 1, strides[axis], shape), shape);
        // `widest` adds the outer padding: for the same layout 2*4 = 8, so the span is max(6 + 1,
        // 8) = 8 elements, and dense strides [3, 1] give max(6, 6) = 6.
        widest = std::max(widest, checkedProduct(shape[axis], strides[axis], shape));
    }
    return static_cast<std::size_t>(std::max(checkedSum(last, 1, shape), widest));
}

// A wrapped byte size would let a huge shape pass the buffer check.
std::size_t byteSize(std::size_t elements, MLMultiArrayDataType type, const MLShape& shape) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(elements, elementSize(type), &bytes)) {
        throw MLError(MLError::Code::invalidShape, "The shape " + shapeText(shape) + " is too large.");
    }
    return bytes;
}

MLShape denseStrides(const MLShape& shape) {
    MLShape strides(shape.size(), 1);
    // Walks from the innermost axis outwards, each stride being the next one times the next
    // dimension: shape [2, 3, 4] gives [12, 4, 1]. The innermost stride stays 1, and an empty
    // shape gets no strides.
    for (std::size_t axis = shape.size(); axis-- > 1;) {
        strides[axis - 1] = checkedProduct(strides[axis], shape[axis], shape);
    }
    return strides;
}

// NaN becomes 0 and out-of-range values clamp to the int32 limits, so the cast below never sees a
// value it cannot represent; the rest truncate toward zero (2.7 gives 2, -2.7 gives -2).
std::int32_t toInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::string dataTypeName(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::float16: return "Float16";
        case MLMultiArrayDataType::float32: return "Float32";
        case MLMultiArrayDataType::float64: return "Float64";
        case MLMultiArrayDataType::int32: return "Int32";
    }
    // Reached only for a value outside the four enumerators.
    return "Unknown";
}

std::size_t elementSize(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::float16: return 2;
        case MLMultiArrayDataType::float64: return 8;
        // Covers float32 and int32, both 4 bytes.
        default: return 4;
    }
}

std::string shapeText(const MLShape& shape) {
    std::string text = "[";
    for (std::size_t axis = 0; axis < shape.size(); ++axis) {
        if (axis > 0) text += ", ";
        text += number(shape[axis]);
    }
    return text + "]";
}

MLMultiArray::Buffer::~Buffer() {
    if (deallocator) deallocator(data);
}

std::shared_ptr<MLMultiArray> MLMultiArray::make(const MLShape& shape, MLMultiArrayDataType type) {
    return allocate(shape, type, true);
}

std::shared_ptr<MLMultiArray> MLMultiArray::makeForOverwrite(const MLShape& shape, MLMultiArrayDataType type) {
    return allocate(shape, type, false);
}

std::shared_ptr<MLMultiArray> MLMultiArray::allocate(const MLShape& shape, MLMultiArrayDataType type, bool zeroed) {
    validateShape(shape);
    MLShape strides = denseStrides(shape);
    std::size_t bytes = byteSize(spanOf(shape, strides), type, shape);
    // Leaves room for rounding up to kAlignment and for the extra kAlignment of slack, so neither
    // addition can wrap.
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * kAlignment) {
        throw MLError(MLError::Code::invalidShape, "The shape " + shapeText(shape) + " is too large.");
    }
    // Six float32 elements (24 bytes) round up to 64; an array without elements still gets 64
    // bytes, so the pointer handed on is never a zero-size allocation.
    bytes = std::max(kAlignment, (bytes + kAlignment - 1) / kAlignment * kAlignment);
    // calloc leaves pages fresh from the system untouched (they are zero already),
    // so a large array costs only the pages its writers touch; aligned by hand.
    void* block = zeroed ? std::calloc(1, bytes + kAlignment) : std::malloc(bytes + kAlignment);
    if (block == nullptr) {
        throw MLError(MLError::Code::allocationFailed,
                      "Could not allocate " + number(static_cast<std::int64_t>(bytes)) + " bytes for an array.");
    }
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    // Rounds the block's address up to the next multiple of 64; the extra kAlignment bytes
    // allocated make sure `bytes` still fit past that point.
    void* data = reinterpret_cast<void*>((address + kAlignment - 1) / kAlignment * kAlignment);
    // The deallocator frees `block`, not the aligned `data` it is given, since only the pointer
    // from calloc or malloc may be passed to free. The rounded size is recorded, so
    // bufferByteCount includes the rounding.
    return wrap(data, bytes, shape, type, strides, [block](void*) { std::free(block); });
}

std::shared_ptr<MLMultiArray> MLMultiArray::wrap(void* data, std::size_t byteCount, const MLShape& shape,
                                                 MLMultiArrayDataType type, const MLShape& strides,
                                                 Deallocator deallocator) {
    // The buffer is owned from here on, whatever the validation says.
    auto buffer = std::make_shared<Buffer>(data, byteCount, std::move(deallocator));
    // If the constructor throws, `buffer` is released as the exception leaves this function, and
    // the deallocator runs then.
    return std::shared_ptr<MLMultiArray>(new MLMultiArray(std::move(buffer), 0, shape, type, strides));
}

std::shared_ptr<MLMultiArray> MLMultiArray::view(const std::shared_ptr<MLMultiArray>& source,
                                                 std::int64_t elementOffset, const MLShape& shape,
                                                 const MLShape& strides) {
    validateShape(shape);
    validateStrides(shape, strides);
    const std::size_t size = elementSize(source->dataType_);
    const std::size_t span = spanOf(shape, strides);
    const std::size_t available = source->spanElements_;
    // The first test keeps `available - elementOffset` from wrapping below zero. The bound is the
    // source's span, not its whole buffer: a source of span 6 takes a [2, 2] view with strides [2,
    // 1] (span 4) at offset 2, but not at offset 3.
    if (elementOffset < 0 || static_cast<std::size_t>(elementOffset) > available ||
        span > available - static_cast<std::size_t>(elementOffset)) {
        throw MLError(MLError::Code::viewOutOfBounds,
                      "A view of shape " + shapeText(shape) + " at element offset " + number(elementOffset) +
                          " reaches past its source of " + number(static_cast<std::int64_t>(available)) +
                          " elements.");
    }
    return std::shared_ptr<MLMultiArray>(new MLMultiArray(
        source->buffer_, source->byteOffset_ + static_cast<std::size_t>(elementOffset) * size, shape,
        source->dataType_, strides));
}

MLMultiArray::MLMultiArray(std::shared_ptr<Buffer> buffer, std::size_t byteOffset, const MLShape& shape,
                           MLMultiArrayDataType type, const MLShape& strides)
    : buffer_(std::move(buffer)), byteOffset_(byteOffset), dataType_(type), shape_(shape), strides_(strides) {
    validateShape(shape_);
    validateStrides(shape_, strides_);
    // Tested after the stride checks, so a bad layout is reported first even for a null buffer.
    if (buffer_->data == nullptr) {
        throw MLError(MLError::Code::allocationFailed, "An array cannot wrap a null buffer.");
    }
    spanElements_ = spanOf(shape_, strides_);
    const std::size_t needed = byteSize(spanElements_, type, shape_);
    // Tests the offset first so the subtraction cannot wrap; then the layout's span in bytes must
    // fit in the buffer from the offset on.
    if (byteOffset_ > buffer_->byteCount || needed > buffer_->byteCount - byteOffset_) {
        throw MLError(MLError::Code::viewOutOfBounds,
                      "An array of shape " + shapeText(shape_) + " with strides " + shapeText(strides_) +
                          " needs " + number(static_cast<std::int64_t>(needed)) + " bytes but its buffer holds " +
                          number(static_cast<std::int64_t>(buffer_->byteCount - std::min(byteOffset_, buffer_->byteCount))) +
                          ".");
    }
    count_ = 1;
    // Zero when any dimension is 0, one for an empty shape.
    for (std::int64_t dimension : shape_) count_ = checkedProduct(count_, dimension, shape_);
    data_ = static_cast<std::byte*>(buffer_->data) + byteOffset_;
}

// Compared axis by axis, so that the check a prediction makes per input allocates nothing.
// An array without elements has no layout to differ.
bool MLMultiArray::isDense() const {
    // An array without elements counts as dense whatever its strides.
    if (count_ == 0) return true;
    std::int64_t expected = 1;
    for (std::size_t axis = shape_.size(); axis-- > 0;) {
        if (strides_[axis] != expected) return false;
        // The outermost dimension is never multiplied in, because no stride depends on it; shape
        // [2, 3] needs strides [3, 1], and a padded [4, 1] is not dense.
        if (axis > 0) expected = checkedProduct(expected, shape_[axis], shape_);
    }
    return true;
}

std::int64_t MLMultiArray::storageOffset(std::int64_t linearIndex) const {
    // An array without elements rejects every index here, so the modulo below never divides by a
    // dimension of 0.
    if (linearIndex < 0 || linearIndex >= count_) {
        throw MLError(MLError::Code::indexOutOfRange,
                      "The index " + number(linearIndex) + " lies outside an array of " + number(count_) +
                          " elements.");
    }
    std::int64_t offset = 0;
    // Peels the row-major index apart from the innermost axis: index 4 in shape [2, 3] with
    // strides [4, 1] gives 1*1 + 1*4 = 5.
    for (std::size_t axis = shape_.size(); axis-- > 0;) {
        offset += (linearIndex % shape_[axis]) * strides_[axis];
        linearIndex /= shape_[axis];
    }
    return offset;
}

std::int64_t MLMultiArray::storageOffsetAt(const MLShape& indices) const {
    if (indices.size() != shape_.size()) {
        throw MLError(MLError::Code::rankMismatch,
                      "The indices " + shapeText(indices) + " do not match the rank of the shape " +
                          shapeText(shape_) + ".");
    }
    std::int64_t offset = 0;
    for (std::size_t axis = 0; axis < shape_.size(); ++axis) {
        if (indices[axis] < 0 || indices[axis] >= shape_[axis]) {
            throw MLError(MLError::Code::indexOutOfRange,
                          "The indices " + shapeText(indices) + " lie outside the shape " + shapeText(shape_) + ".");
        }
        offset += indices[axis] * strides_[axis];
    }
    return offset;
}

double MLMultiArray::readAt(std::int64_t offset) const {
    switch (dataType_) {
        // The offset is in elements from data_, so indexing through the typed pointer scales it by
        // the element size.
        case MLMultiArrayDataType::float16: return static_cast<double>(static_cast<const _Float16*>(data_)[offset]);
        case MLMultiArrayDataType::float32: return static_cast<const float*>(data_)[offset];
        case MLMultiArrayDataType::float64: return static_cast<const double*>(data_)[offset];
        case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(data_)[offset];
    }
    return 0;
}

void MLMultiArray::writeAt(std::int64_t offset, double value) {
    switch (dataType_) {
        case MLMultiArrayDataType::float16: static_cast<_Float16*>(data_)[offset] = static_cast<_Float16>(value); break;
        case MLMultiArrayDataType::float32: static_cast<float*>(data_)[offset] = static_cast<float>(value); break;
        case MLMultiArrayDataType::float64: static_cast<double*>(data_)[offset] = value; break;
        // int32 storage goes through toInt32; floating types are narrowed by the cast alone.
        case MLMultiArrayDataType::int32: static_cast<std::int32_t*>(data_)[offset] = toInt32(value); break;
    }
}

double MLMultiArray::value(std::int64_t linearIndex) const { return readAt(storageOffset(linearIndex)); }
void MLMultiArray::setValue(std::int64_t linearIndex, double value) { writeAt(storageOffset(linearIndex), value); }
double MLMultiArray::valueAt(const MLShape& indices) const { return readAt(storageOffsetAt(indices)); }
void MLMultiArray::setValueAt(const MLShape& indices, double value) { writeAt(storageOffsetAt(indices), value); }

}  // namespace platform::ml
