#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/TDT/FrameToken.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tessaro {

// Chooses one of three window layouts from their decodes of the same probed
// windows: A (silence-aligned), B (silence-aligned with warm-up) and C
// (regular starts).
class DualDecodeArbiter {
public:
    enum class Role { a, b, c };

    struct Decision {
        Role role;
        std::string logLine;
    };

    static constexpr float bConfidenceMargin = 0.001f;
    static constexpr float bTokenRatioMin = 0.6f;
    static constexpr float bTokenRatioMax = 0.9f;
    static constexpr float cTokenRatioMin = 1.15f;
    static constexpr float cConfidenceTolerance = 0.03f;
    static constexpr float cAgreementMin = 0.75f;

    // One list per probed window and role, in window order. A token of A is
    // confirmed by C when C's list of that window holds its id within
    // `agreementToleranceFrames` frames.
    static Decision decide(const std::vector<std::vector<FrameToken>>& probesA,
                           const std::vector<std::vector<FrameToken>>& probesB,
                           const std::vector<std::vector<FrameToken>>& probesC,
                           std::int64_t agreementToleranceFrames);
};

}  // namespace tessaro
