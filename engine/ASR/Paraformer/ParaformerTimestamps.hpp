#pragma once

#include "engine/ASR/Paraformer/TimestampedSegment.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaro {

// Times the Paraformer's tokens from the CIF firing weights, then moves each
// onto the run of speech energy nearest its firing time.
struct ParaformerTimestamps {
    static constexpr double fireStep = 0.02;    // seconds per upsampled weight
    static constexpr double envelopeStep = 0.01;  // seconds per envelope frame

    // One segment per token or "@@"-joined word, in time order. `alphas` holds
    // one weight per encoder frame, `audio` the 16 kHz samples. Non-finite
    // weights give none.
    static std::vector<TimestampedSegment> segments(const std::vector<std::string>& tokens,
                                                    std::span<const float> alphas, std::span<const float> audio);

    // Each weight three times, then the tail weight 0.45.
    static std::vector<float> upsampledWeights(std::span<const float> alphas);
    // Indices where the running sum reaches 0.9999 (1 is then taken off);
    // rescaled once when their count is not `tokens` + 1.
    static std::vector<std::int64_t> fireIndices(std::vector<float> weights, std::size_t tokens);
    // RMS of each complete 160-sample window; none for 160 samples or fewer.
    static std::vector<float> energyEnvelope(std::span<const float> audio);
    // Each value averaged with the neighbours it has; 3 values or fewer stay.
    static std::vector<float> smoothed(const std::vector<float>& envelope);
    // 2.5 times the 10th percentile, at least 0.0001.
    static float speechThreshold(const std::vector<float>& smoothedEnvelope);
    // The element at index q·(n−1) of the ascending list, NaN sorted last; 0 for none.
    template <class T> static T percentile(std::vector<T> values, double q) {
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end(), [](T a, T b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
        const double position = q * static_cast<double>(values.size() - 1);
        const auto index = std::clamp<std::int64_t>(static_cast<std::int64_t>(position), 0,
                                                    static_cast<std::int64_t>(values.size()) - 1);
        return values[static_cast<std::size_t>(index)];
    }
    // Joins "@@" continuations and drops one leading "▁" of each word.
    static std::vector<TimestampedSegment> assembleWords(const std::vector<TimestampedSegment>& tokens);
};

}  // namespace tessaro
