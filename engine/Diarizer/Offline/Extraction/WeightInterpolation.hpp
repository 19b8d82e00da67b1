#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Linear resampling of a frame-weight mask to another frame count.
namespace tessaro::WeightInterpolation {

// Where every output value comes from, for one pair of lengths.
struct InterpolationCoefficients {
    std::vector<std::int64_t> lowerIndices;
    std::vector<std::int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    std::int64_t maxUpperIndex = 0;
    std::int64_t outputLength = 0;

    // Both lengths at least 1, else std::invalid_argument.
    InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);

    // An empty input gives an empty output; one shorter than maxUpperIndex + 1
    // is std::invalid_argument.
    std::vector<float> interpolate(std::span<const float> input) const;
};

}  // namespace tessaro::WeightInterpolation
