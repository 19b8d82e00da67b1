#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <vector>

// Moving flat row-major lists into and out of the stages' multi-arrays.
namespace tessaro::StyleTTS2MultiArray {

// A new dense array of the shape holding the values. A value count other than
// the shape's product (1 for an empty shape) throws std::invalid_argument.
std::shared_ptr<platform::ml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                        const std::vector<int>& shape);
std::shared_ptr<platform::ml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                      const std::vector<int>& shape);

// Every element as a float in row-major logical order, read through the
// array's strides, so a padded model output reads as its logical values.
std::vector<float> extractFloats(const platform::ml::MLMultiArray& array);

std::vector<int> shape(const platform::ml::MLMultiArray& array);

}  // namespace tessaro::StyleTTS2MultiArray
