/*
 * Precomputes, for one pair of lengths, the two neighbouring input indices and blend weights
 * behind each output value. Positions are half-sample centred and clamped at both ends.
 * interpolate then applies the coefficients to any input with at least maxUpperIndex + 1 values.
 */
#include "engine/Diarizer/Offline/Extraction/WeightInterpolation.hpp"

#include <cmath>
#include <stdexcept>

namespace tessaro::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength)
    : outputLength(outputLength) {
    if (inputLength < 1 || outputLength < 1) throw std::invalid_argument("Interpolation lengths must be positive");
    const float scale = static_cast<float>(outputLength) / static_cast<float>(inputLength);
    const auto last = static_cast<float>(inputLength - 1);
    for (std::int64_t i = 0; i < outputLength; ++i) {
        // The output sample centre is mapped back to input coordinates. For input length 4 and
        // output length 8 (scale 2), i = 1 gives 0.25 (0.75 of input 0 plus 0.25 of input 1), and
        // i = 0 gives -0.25, which is clamped to 0.
        const float unclamped = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
        float position = unclamped > last ? last : unclamped;
        if (unclamped <= 0) position = 0;
        const auto lower = static_cast<std::int64_t>(std::floor(position));
        // At the top end, lower and upper coincide. In the 4-to-8 example, i = 7 gives 3.25, which
        // is clamped to 3, so both indices are 3 and the fraction is 0.
        const std::int64_t upper = std::min(lower + 1, inputLength - 1);
        const float fraction = position - static_cast<float>(lower);
        lowerIndices.push_back(lower);
        upperIndices.push_back(upper);
        lowerWeights.push_back(1 - fraction);
        upperWeights.push_back(fraction);
        maxUpperIndex = std::max(maxUpperIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(std::span<const float> input) const {
    // An empty input returns before the length check, even though the coefficients expect values.
    if (input.empty()) return {};
    // Only the largest index is checked, so a longer input is accepted and only its leading values
    // are read.
    if (static_cast<std::int64_t>(input.size()) <= maxUpperIndex) {
        throw std::invalid_argument("Interpolation input is shorter than its coefficients");
    }
    std::vector<float> output(static_cast<std::size_t>(outputLength));
    for (std::size_t i = 0; i < output.size(); ++i) {
        output[i] = input[static_cast<std::size_t>(lowerIndices[i])] * lowerWeights[i] +
                    input[static_cast<std::size_t>(upperIndices[i])] * upperWeights[i];
    }
    return output;
}

}  // namespace tessaro::WeightInterpolation
