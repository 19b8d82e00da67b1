/*
 * Default settings of the token-and-duration decoder. The defaulted == compares every member,
 * duration bins included, so two configs are equal only when all their limits and ids agree.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace tessaro {

// Settings of the token-and-duration decoder.
struct TdtConfig {
    bool includeTokenDuration = true;
    std::int64_t maxSymbolsPerStep = 10;
    std::vector<std::int64_t> durationBins{0, 1, 2, 3, 4};
    std::int64_t blankId = 8192;
    std::int64_t boundarySearchFrames = 20;
    std::int64_t maxTokensPerChunk = 150;
    std::int64_t consecutiveBlankLimit = 5;

    static const TdtConfig& defaultConfig();

    bool operator==(const TdtConfig&) const = default;
};

}  // namespace tessaro
