/*
 * Builds and reads the multi-arrays the legacy stages exchange. Every builder goes through
 * makeArray, which checks the element count, allocates an aligned, zero-filled buffer with a
 * reserve, and hands ownership to the array along with dense row-major strides. The list-based
 * builders check the count with matchingCount before allocating, then copy bytes or convert to
 * half precision. The array-based builders go through convertedCopy, which takes a bulk path when
 * both sides are contiguous and falls back to element-by-element access otherwise; readFloats
 * makes the same choice in the other direction.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerArrays.hpp"

#include "platform/dsp/HalfPrecision.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

namespace tessaro::DudevaRerArrays {
namespace {

using platform::ml::MLError;
namespace half = platform::dsp::HalfPrecision;

// Both the alignment and the allocation size are multiples of this, since std::aligned_alloc
// requires the size to be a multiple of the alignment.
constexpr std::size_t alignment = 64;
// Added before rounding, so even a shape with zero elements gets a non-empty buffer of 16384
// bytes.
constexpr std::size_t reserveBytes = 16384;

// Product of the dimensions: an empty shape gives 1 and any zero dimension gives 0. Every
// dimension is still checked, so a negative one throws invalidShape even after a zero, and
// overflow throws shapeMismatch.
std::int64_t elementCount(const MLShape& shape) {
    std::int64_t count = 1;
    for (std::int64_t dimension : shape) {
        if (dimension < 0) {
            throw MLError(MLError::Code::invalidShape,
                          "The shape " + platform::ml::shapeText(shape) + " has a negative dimension.");
        }
        if (__builtin_mul_overflow(count, dimension, &count)) {
            throw MLError(MLError::Code::shapeMismatch,
                          "The shape " + platform::ml::shapeText(shape) + " holds more elements than can be counted.");
        }
    }
    return count;
}

MLShape rowMajorStrides(const MLShape& shape) {
    MLShape strides(shape.size(), 1);
    // Walks the axes from the last to the second. For shape {2,3,4} the strides start as {1,1,1},
    // then strides[1] = 1*4 = 4 and strides[0] = 4*3 = 12, giving {12,4,1}.
    for (std::size_t axis = shape.size(); axis-- > 1;) strides[axis - 1] = strides[axis] * shape[axis];
    return strides;
}

// Fallback when no bulk path applies: copies one linear index at a time through value and
// setValue, converting through float.
void genericCopy(const MLMultiArray& source, MLMultiArray& destination, std::int64_t count) {
    for (std::int64_t index = 0; index < count; ++index) {
        destination.setValue(index, static_cast<float>(source.value(index)));
    }
}

std::uint16_t* halves(MLMultiArray& array) { return static_cast<std::uint16_t*>(array.dataPointer()); }
const std::uint16_t* halves(const MLMultiArray& array) {
    return static_cast<const std::uint16_t*>(array.dataPointer());
}
float* floats(MLMultiArray& array) { return static_cast<float*>(array.dataPointer()); }
const float* floats(const MLMultiArray& array) { return static_cast<const float*>(array.dataPointer()); }

std::shared_ptr<MLMultiArray> convertedCopy(const MLShape& shape, const MLMultiArray& source,
                                            MLMultiArrayDataType type) {
    // Checked against the source's count, so a reshape is allowed but a resize is not: a {2,3}
    // source may fill a {6} or a {3,2} result.
    const std::int64_t count = matchingCount(shape, static_cast<std::size_t>(source.count()));
    auto result = makeArray(shape, type);
    const auto n = static_cast<std::size_t>(count);
    // A strided buffer cannot be byte-copied, because its memory order differs from linear order.
    if (!isContiguous(source) || !isContiguous(*result)) {
        genericCopy(source, *result, count);
    } else if (source.dataType() == type) {
        // Same type on both sides: a raw byte copy of count elements, skipped when there are none.
        if (n > 0) std::memcpy(result->dataPointer(), source.dataPointer(), n * platform::ml::elementSize(type));
    } else if (source.dataType() == MLMultiArrayDataType::float32 && type == MLMultiArrayDataType::float16) {
        half::floatToHalf(floats(source), halves(*result), n);
    } else if (source.dataType() == MLMultiArrayDataType::float16 && type == MLMultiArrayDataType::float32) {
        half::halfToFloat(halves(source), floats(*result), n);
    } else {
        // Any other pairing, such as int32 to float32, goes element by element.
        genericCopy(source, *result, count);
    }
    return result;
}

}  // namespace

std::int64_t matchingCount(const MLShape& shape, std::size_t have) {
    const std::int64_t count = elementCount(shape);
    // elementCount never returns a negative value, so the unsigned comparison loses nothing.
    if (static_cast<std::uint64_t>(count) != have) {
        throw MLError(MLError::Code::shapeMismatch, "The shape " + platform::ml::shapeText(shape) + " holds " +
                                                        std::to_string(count) + " elements but " +
                                                        std::to_string(have) + " were given.");
    }
    return count;
}

// Walks the axes from last to first and expects each stride to equal the product of the later
// sizes; axes of size 0 or 1 are skipped without advancing that product. For example, shape
// {1,3,4} with strides {99,4,1} passes, because axis 0 is ignored.
bool isContiguous(const MLMultiArray& array) {
    const MLShape& shape = array.shape();
    const MLShape& strides = array.strides();
    if (strides.size() != shape.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t axis = shape.size(); axis-- > 0;) {
        if (shape[axis] < 2) continue;
        if (strides[axis] != expected) return false;
        expected *= shape[axis];
    }
    return true;
}

std::shared_ptr<MLMultiArray> makeArray(const MLShape& shape, MLMultiArrayDataType dataType) {
    const std::size_t elementSize = platform::ml::elementSize(dataType);
    std::size_t bytes = 0;
    // Overflow in count times element size, or in adding the reserve, throws before anything is
    // allocated.
    if (__builtin_mul_overflow(static_cast<std::size_t>(elementCount(shape)), elementSize, &bytes) ||
        __builtin_add_overflow(bytes, reserveBytes, &bytes)) {
        throw MLError(MLError::Code::shapeMismatch,
                      "The shape " + platform::ml::shapeText(shape) + " needs more bytes than can be counted.");
    }
    // Rounded up to a multiple of 64. For 100 float32 elements, 400 + 16384 = 16784 bytes, which
    // becomes 16832.
    bytes = (bytes + alignment - 1) / alignment * alignment;
    void* data = std::aligned_alloc(alignment, bytes);
    if (data == nullptr) {
        throw MLError(MLError::Code::allocationFailed,
                      "Could not allocate " + std::to_string(bytes) + " bytes for an array.");
    }
    // The whole buffer, reserve included, starts zeroed.
    std::memset(data, 0, bytes);
    // The deleter frees with std::free, which matches aligned_alloc. From here on, the array owns
    // the buffer.
    return MLMultiArray::wrap(data, bytes, shape, dataType, rowMajorStrides(shape), [](void* p) { std::free(p); });
}

std::shared_ptr<MLMultiArray> int32Array(const MLShape& shape, std::span<const std::int32_t> values) {
    matchingCount(shape, values.size());
    auto result = makeArray(shape, MLMultiArrayDataType::int32);
    if (!values.empty()) std::memcpy(result->dataPointer(), values.data(), values.size_bytes());
    return result;
}

std::shared_ptr<MLMultiArray> float16Array(const MLShape& shape, std::span<const float> values) {
    matchingCount(shape, values.size());
    auto result = makeArray(shape, MLMultiArrayDataType::float16);
    half::floatToHalf(values.data(), halves(*result), values.size());
    return result;
}

std::shared_ptr<MLMultiArray> float32Array(const MLShape& shape, std::span<const float> values) {
    matchingCount(shape, values.size());
    auto result = makeArray(shape, MLMultiArrayDataType::float32);
    if (!values.empty()) std::memcpy(result->dataPointer(), values.data(), values.size_bytes());
    return result;
}

std::shared_ptr<MLMultiArray> float16Array(const MLShape& shape, const MLMultiArray& source) {
    return convertedCopy(shape, source, MLMultiArrayDataType::float16);
}

std::shared_ptr<MLMultiArray> float32Array(const MLShape& shape, const MLMultiArray& source) {
    return convertedCopy(shape, source, MLMultiArrayDataType::float32);
}

std::vector<float> readFloats(const MLMultiArray& array) {
    // Sized from the array's own count, so the span overload receives exactly the count it
    // expects.
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    readFloats(array, values);
    return values;
}

void readFloats(const MLMultiArray& array, std::span<float> values) {
    if (values.empty()) return;
    // Both bulk paths need a contiguous buffer; otherwise each element is fetched by linear index
    // through value.
    if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float16) {
        half::halfToFloat(halves(array), values.data(), values.size());
    } else {
        for (std::size_t index = 0; index < values.size(); ++index) {
            values[index] = static_cast<float>(array.value(static_cast<std::int64_t>(index)));
        }
    }
}

}  // namespace tessaro::DudevaRerArrays
