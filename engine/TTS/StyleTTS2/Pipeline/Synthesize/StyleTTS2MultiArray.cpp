/*
 * Wraps flat vectors as platform MLMultiArrays of a given shape and reads them back. Before
 * copying raw bytes into a new array, it checks that the shape's element count matches the vector.
 */
#include "engine/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"

#include "engine/TTS/DudevaRer/Pipeline/DudevaRerArrays.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace tessaro::StyleTTS2MultiArray {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

template <class T>
std::shared_ptr<MLMultiArray> make(const char* operation, const std::vector<T>& values, const std::vector<int>& shape,
                                   MLMultiArrayDataType type) {
    platform::ml::MLShape dimensions(shape.begin(), shape.end());
    std::int64_t count = 1;
    bool overflows = false;
    // The product is built with overflow detection, so a huge shape is rejected rather than
    // wrapped. An empty shape multiplies to 1 and needs one value, and {1, 512, 40} needs 20480.
    for (const auto dimension : dimensions) overflows |= __builtin_mul_overflow(count, dimension, &count);
    if (overflows || count != static_cast<std::int64_t>(values.size())) {
        throw std::invalid_argument(std::string(operation) + ": shape " + platform::ml::shapeText(dimensions) +
                                    " holds " + std::to_string(count) + " values, " + std::to_string(values.size()) +
                                    " given");
    }
    auto array = MLMultiArray::make(dimensions, type);
    // The byte copy assumes T matches the array's element type: float for float32 and int32 for
    // int32. An empty vector, from a shape with a zero dimension, skips the copy.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

}  // namespace

std::shared_ptr<MLMultiArray> makeFloat32(const std::vector<float>& values, const std::vector<int>& shape) {
    return make("makeFloat32", values, shape, MLMultiArrayDataType::float32);
}

std::shared_ptr<MLMultiArray> makeInt32(const std::vector<std::int32_t>& values, const std::vector<int>& shape) {
    return make("makeInt32", values, shape, MLMultiArrayDataType::int32);
}

std::vector<float> extractFloats(const MLMultiArray& array) { return DudevaRerArrays::readFloats(array); }

// Copies the array's shape into a plain int vector.
std::vector<int> shape(const MLMultiArray& array) { return {array.shape().begin(), array.shape().end()}; }

}  // namespace tessaro::StyleTTS2MultiArray
