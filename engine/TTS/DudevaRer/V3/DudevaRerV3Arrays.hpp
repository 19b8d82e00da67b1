#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Moving numbers between plain lists and the ANE-v3 models' multi-arrays.
// Arrays made here have the default dense row-major layout. Contiguous
// sources take one block copy or one half/single conversion; strided ones are
// read element by element. A value or element count that differs from the
// shape's product throws MLError shapeMismatch and copies nothing.
namespace tessaro::DudevaRerV3Arrays {

using platform::ml::MLMultiArray;
using platform::ml::MLShape;

std::shared_ptr<MLMultiArray> int32Array(const MLShape& shape, std::span<const std::int32_t> values);
std::shared_ptr<MLMultiArray> float16Array(const MLShape& shape, std::span<const float> values);
std::shared_ptr<MLMultiArray> float32Array(const MLShape& shape, std::span<const float> values);

// The source's elements in row-major order, in a new array of `shape`.
std::shared_ptr<MLMultiArray> float16Array(const MLShape& shape, const MLMultiArray& source);
std::shared_ptr<MLMultiArray> float32Array(const MLShape& shape, const MLMultiArray& source);

// The elements in row-major order of the array's shape.
std::vector<float> readFloats(const MLMultiArray& array);

}  // namespace tessaro::DudevaRerV3Arrays
