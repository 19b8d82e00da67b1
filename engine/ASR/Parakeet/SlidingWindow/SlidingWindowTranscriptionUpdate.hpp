#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaro {

// What the sliding-window recogniser publishes for each decoded window.
struct SlidingWindowTranscriptionUpdate {
    std::string text;  // the window's own text, after vocabulary rescoring
    bool isConfirmed = false;
    float confidence = 0;
    std::chrono::system_clock::time_point timestamp;
    std::vector<std::int64_t> tokenIds;
    std::vector<TokenTiming> tokenTimings;  // seconds from the stream's first sample
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    std::vector<std::string> tokens() const {
        std::vector<std::string> pieces;
        for (const auto& timing : tokenTimings) pieces.push_back(timing.token);
        return pieces;
    }
};

}  // namespace tessaro
