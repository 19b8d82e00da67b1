#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <vector>

// Moving values between plain lists and the Supertonic-3 models' multi-arrays.
namespace tessaro::Supertonic3MultiArray {

// A dense row-major array of `shape` holding the values in order. Throws
// invalidTensorShape (stage "makeFloat32" / "makeInt32") when the value count
// differs from the shape's element count (1 for an empty shape); the runtime's
// errors of creating the array pass through.
std::shared_ptr<platform::ml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                        const platform::ml::MLShape& shape);
std::shared_ptr<platform::ml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                      const platform::ml::MLShape& shape);

// One float per element in row-major order, read through the array's strides.
std::vector<float> extractFloats(const platform::ml::MLMultiArray& array);

}  // namespace tessaro::Supertonic3MultiArray
