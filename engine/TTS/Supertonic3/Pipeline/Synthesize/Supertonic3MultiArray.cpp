/*
 * Builds dense float32 and int32 multi-arrays from flat value lists, and reads an array back into
 * floats through DudevaRerArrays. Both builders share one template. It counts the shape's elements
 * with overflow checks, compares that count with the value count, asks the runtime for the array
 * and then copies the raw bytes in.
 */
#include "engine/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"

#include "engine/TTS/DudevaRer/Pipeline/DudevaRerArrays.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"

#include <cstring>
#include <string>

namespace tessaro::Supertonic3MultiArray {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

template <class T>
std::shared_ptr<MLMultiArray> make(const char* stage, const std::vector<T>& values, const MLShape& shape,
                                   MLMultiArrayDataType type) {
    // Starts at 1, so an empty shape counts one element; shape {1, 24, 128} counts 3072 and needs
    // exactly 3072 values.
    std::int64_t count = 1;
    bool overflows = false;
    // Once a product overflows the flag stays set, so later wrapped products cannot make the count
    // look valid.
    for (const auto dimension : shape) overflows |= __builtin_mul_overflow(count, dimension, &count);
    if (overflows || count != static_cast<std::int64_t>(values.size())) {
        const std::string expected = overflows ? std::string("more than can be counted") : std::to_string(count);
        throw Supertonic3Error::invalidTensorShape(stage, expected + " (shape " + platform::ml::shapeText(shape) + ")",
                                                   std::to_string(values.size()));
    }
    auto array = MLMultiArray::make(shape, type);
    // Values can be empty only for a shape with a zero dimension, and then nothing is copied;
    // otherwise the bytes go in as one block in the given order.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

}  // namespace

std::shared_ptr<MLMultiArray> makeFloat32(const std::vector<float>& values, const MLShape& shape) {
    return make("makeFloat32", values, shape, MLMultiArrayDataType::float32);
}

std::shared_ptr<MLMultiArray> makeInt32(const std::vector<std::int32_t>& values, const MLShape& shape) {
    return make("makeInt32", values, shape, MLMultiArrayDataType::int32);
}

std::vector<float> extractFloats(const MLMultiArray& array) { return DudevaRerArrays::readFloats(array); }

}  // namespace tessaro::Supertonic3MultiArray
