#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Moving numbers between plain lists and the legacy Kokoro stages' multi-arrays.
// Every array made here owns a 64-byte-aligned, zero-filled buffer with a
// 16384-byte reserve past its data. A value or element count that differs from
// the shape's product (or a product that overflows) throws MLError
// shapeMismatch and copies nothing.
namespace tessaro::DudevaRerArrays {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

std::shared_ptr<MLMultiArray> makeArray(const MLShape& shape, MLMultiArrayDataType dataType);

std::shared_ptr<MLMultiArray> int32Array(const MLShape& shape, std::span<const std::int32_t> values);
std::shared_ptr<MLMultiArray> float16Array(const MLShape& shape, std::span<const float> values);
std::shared_ptr<MLMultiArray> float32Array(const MLShape& shape, std::span<const float> values);

// The source's elements in linear order, in a new dense array of `shape`.
std::shared_ptr<MLMultiArray> float16Array(const MLShape& shape, const MLMultiArray& source);
std::shared_ptr<MLMultiArray> float32Array(const MLShape& shape, const MLMultiArray& source);

// The elements in linear order.
std::vector<float> readFloats(const MLMultiArray& array);
// The same into `values`, which holds exactly the array's count.
void readFloats(const MLMultiArray& array, std::span<float> values);

// The shape's element count, which must equal `have` (else shapeMismatch).
std::int64_t matchingCount(const MLShape& shape, std::size_t have);
// Dense row-major strides; dimensions of size 0 or 1 have no say, whatever their strides.
bool isContiguous(const MLMultiArray& array);

}  // namespace tessaro::DudevaRerArrays
