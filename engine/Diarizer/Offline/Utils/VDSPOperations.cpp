/*
 * Implements L2 normalisation and log-sum-exp on float spans, taking the sum of squares from the
 * platform dot product.
 */
#include "engine/Diarizer/Offline/Utils/VDSPOperations.hpp"

#include "platform/dsp/VectorOps.hpp"

#include <cmath>
#include <limits>

namespace tessaro::VDSPOperations {

std::vector<float> l2Normalize(std::span<const float> values) {
    if (values.empty()) return {};
    // A vector's dot product with itself is its sum of squares.
    return l2Normalize(values, platform::dsp::dot(values.data(), values.data(), values.size()));
}

std::vector<float> l2Normalize(std::span<const float> values, float sumOfSquares) {
    std::vector<float> result(values.begin(), values.end());
    if (result.empty()) return result;
    const float norm = std::sqrt(sumOfSquares);
    // std::max would drop a NaN norm in favour of the floor.
    const float scale = 1.0f / (std::isnan(norm) || norm > 1e-12f ? norm : 1e-12f);
    for (float& value : result) value *= scale;
    return result;
}

float logSumExp(std::span<const float> values) {
    if (values.empty()) return -std::numeric_limits<float>::infinity();
    // Subtracting the largest element keeps every exponent at or below zero. Example: [1000, 1000]
    // gives 1000 + log 2 instead of overflowing.
    float largest = values.front();
    for (const float value : values) {
        if (value > largest) largest = value;
    }
    float sum = 0.0f;
    for (const float value : values) sum += std::exp(value - largest);
    return largest + std::log(sum);
}

}  // namespace tessaro::VDSPOperations
