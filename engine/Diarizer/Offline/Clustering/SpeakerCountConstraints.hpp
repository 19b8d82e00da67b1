#pragma once

#include <cstdint>
#include <optional>

namespace tessaro {

// The allowed speaker counts of one job, made consistent with the number of
// embeddings at hand.
struct SpeakerCountConstraints {
    std::optional<std::int64_t> numSpeakers;  // when the range is one value
    std::int64_t minSpeakers = 1;
    std::int64_t maxSpeakers = 1;

    // Bounds cut to [1, numEmbeddings] (at least 1); an exact count wins over
    // the bounds; a minimum above the maximum is lowered to it with a warning.
    static SpeakerCountConstraints resolve(std::int64_t numEmbeddings, std::optional<std::int64_t> numSpeakers,
                                           std::optional<std::int64_t> minSpeakers,
                                           std::optional<std::int64_t> maxSpeakers);
};

}  // namespace tessaro
