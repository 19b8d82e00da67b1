#pragma once

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaro {

// One phoneme chunk through the two Duravuv models: the text model's durations
// and features, expanded to frames, plus seeded noise into the acoustic model,
// 600 samples per frame. Stateless; throws DuravuvError, or the array errors
// of the inputs unchanged.
class DuravuvSynthesizer {
public:
    // `inputIds` include both boundary tokens (3 to 512 of them); `speed` above 0.
    static std::vector<float> synthesize(std::span<const std::int32_t> inputIds, float speed, std::uint64_t noiseSeed,
                                         const platform::ml::MLModel& text, const platform::ml::MLModel& acoustic);

    // Each duration over the speed, rounded half to even, at least 1. A
    // quotient beyond 64 bits counts as INT64_MAX; a non-finite duration
    // throws predictionFailed.
    static std::vector<std::int64_t> frameCounts(std::span<const float> durations, float speed);

    // A channel-major block of `channels` over counts.size() tokens, each
    // token's value repeated counts[j] times.
    static std::vector<float> expand(std::span<const float> block, std::int64_t channels,
                                     std::span<const std::int64_t> counts);

    // The named float32 output as a channel-major block of `channels` over
    // `time`, read through its strides.
    static std::vector<float> readChannelsByTime(const platform::ml::MLFeatureProvider& outputs,
                                                 const std::string& name, std::int64_t channels, std::int64_t time);
};

}  // namespace tessaro
