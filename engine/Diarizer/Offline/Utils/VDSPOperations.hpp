#pragma once

#include <span>
#include <vector>

// Vector helpers shared by the diarizers.
namespace tessaro::VDSPOperations {

// Every element divided by the larger of the Euclidean norm and 1e-12, so an
// all-zero vector stays zero; an empty vector is returned unchanged. A NaN
// norm gives NaN elements.
std::vector<float> l2Normalize(std::span<const float> values);
// The same for a caller that already holds the vector's sum of squares
// (its dot product with itself, accumulated in index order).
std::vector<float> l2Normalize(std::span<const float> values, float sumOfSquares);

// log(sum(exp(x))) computed around the largest element, so large inputs do
// not overflow; an empty input gives negative infinity.
float logSumExp(std::span<const float> values);

}  // namespace tessaro::VDSPOperations
