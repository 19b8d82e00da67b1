/*
 * Builds typed arrays for the v3 models from spans or from other arrays, checking the element
 * count against the shape before each array is made. Converting an array takes a bulk path when
 * the source is contiguous: a plain copy for the same type, the half-precision routines between
 * float32 and float16, and an element-by-element copy for any other pair. A non-contiguous source
 * is first read out as floats.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Arrays.hpp"

#include "engine/TTS/DudevaRer/Pipeline/DudevaRerArrays.hpp"
#include "platform/dsp/HalfPrecision.hpp"

#include <cstring>

namespace tessaro::DudevaRerV3Arrays {
namespace {

using platform::ml::MLMultiArrayDataType;
namespace half = platform::dsp::HalfPrecision;

std::shared_ptr<MLMultiArray> filled(const MLShape& shape, std::size_t count, MLMultiArrayDataType type) {
    // The count is checked against the shape before the array is allocated.
    DudevaRerArrays::matchingCount(shape, count);
    return MLMultiArray::make(shape, type);
}

std::shared_ptr<MLMultiArray> fromValues(const MLShape& shape, std::span<const float> values,
                                         MLMultiArrayDataType type) {
    // Any type other than float16 becomes float32.
    return type == MLMultiArrayDataType::float16 ? float16Array(shape, values) : float32Array(shape, values);
}

std::shared_ptr<MLMultiArray> convertedCopy(const MLShape& shape, const MLMultiArray& source,
                                            MLMultiArrayDataType type) {
    // Strided data is gathered through readFloats and rebuilt from those values.
    if (!DudevaRerArrays::isContiguous(source)) return fromValues(shape, readFloats(source), type);
    const auto count = static_cast<std::size_t>(source.count());
    auto result = filled(shape, count, type);
    if (source.dataType() == type) {
        // An empty source copies nothing.
        if (count > 0) std::memcpy(result->dataPointer(), source.dataPointer(), count * platform::ml::elementSize(type));
    } else if (source.dataType() == MLMultiArrayDataType::float32 && type == MLMultiArrayDataType::float16) {
        half::floatToHalf(static_cast<const float*>(source.dataPointer()),
                          static_cast<std::uint16_t*>(result->dataPointer()), count);
    } else if (source.dataType() == MLMultiArrayDataType::float16 && type == MLMultiArrayDataType::float32) {
        half::halfToFloat(static_cast<const std::uint16_t*>(source.dataPointer()),
                          static_cast<float*>(result->dataPointer()), count);
    } else {
        // Other pairs, such as an int32 source, go value by value through float.
        for (std::size_t index = 0; index < count; ++index) {
            const auto at = static_cast<std::int64_t>(index);
            result->setValue(at, static_cast<float>(source.value(at)));
        }
    }
    return result;
}

}  // namespace

std::shared_ptr<MLMultiArray> int32Array(const MLShape& shape, std::span<const std::int32_t> values) {
    auto result = filled(shape, values.size(), MLMultiArrayDataType::int32);
    // An empty span skips the copy, since its data pointer need not be valid.
    if (!values.empty()) std::memcpy(result->dataPointer(), values.data(), values.size_bytes());
    return result;
}

std::shared_ptr<MLMultiArray> float16Array(const MLShape& shape, std::span<const float> values) {
    auto result = filled(shape, values.size(), MLMultiArrayDataType::float16);
    // Each float is converted to half precision straight into the new buffer.
    half::floatToHalf(values.data(), static_cast<std::uint16_t*>(result->dataPointer()), values.size());
    return result;
}

std::shared_ptr<MLMultiArray> float32Array(const MLShape& shape, std::span<const float> values) {
    auto result = filled(shape, values.size(), MLMultiArrayDataType::float32);
    if (!values.empty()) std::memcpy(result->dataPointer(), values.data(), values.size_bytes());
    return result;
}

std::shared_ptr<MLMultiArray> float16Array(const MLShape& shape, const MLMultiArray& source) {
    return convertedCopy(shape, source, MLMultiArrayDataType::float16);
}

std::shared_ptr<MLMultiArray> float32Array(const MLShape& shape, const MLMultiArray& source) {
    return convertedCopy(shape, source, MLMultiArrayDataType::float32);
}

// Uses the same reader as the legacy arrays.
std::vector<float> readFloats(const MLMultiArray& array) { return DudevaRerArrays::readFloats(array); }

}  // namespace tessaro::DudevaRerV3Arrays
