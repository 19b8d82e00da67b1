#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaro {

// One window's decode. The four emitted lists have one entry per emitted
// token; the suppressed lists one per token decided before the emission
// threshold. Timestamps are global encoder frames and never decrease.
struct TdtHypothesis {
    float score = 0;
    std::vector<std::int64_t> ySequence;
    std::optional<TdtDecoderState> decState;  // the decoder's working copy at the end of the call
    std::vector<std::int64_t> timestamps;
    std::vector<std::int64_t> tokenDurations;
    std::vector<float> tokenConfidences;
    std::vector<std::int64_t> suppressedTokens;
    std::vector<std::int64_t> suppressedTimestamps;
    std::optional<std::int64_t> lastToken;

    static TdtHypothesis empty(const TdtDecoderState& state) {
        TdtHypothesis hypothesis;
        hypothesis.decState = state;
        return hypothesis;
    }
};

}  // namespace tessaro
