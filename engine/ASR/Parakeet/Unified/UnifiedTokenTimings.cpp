/*
 * Turns decoded pieces into display text and keeps appended token timings from overlapping.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedTokenTimings.hpp"

#include "engine/Shared/ASRConstants.hpp"

#include <algorithm>

namespace tessaro::UnifiedTokenTimings {

std::string spacedPiece(std::string piece) {
    constexpr std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    // The next search starts just after the inserted space, so each mark is replaced once.
    for (std::size_t at = piece.find(mark); at != std::string::npos; at = piece.find(mark, at + 1)) {
        piece.replace(at, mark.size(), " ");
    }
    return piece;
}

void realignAndAppend(std::vector<TokenTiming>& timings, TokenTiming timing) {
    // Example: previous 1.0 to 1.6 and a new start of 1.4 makes the previous end at 1.4; a new
    // start of 0.8 makes it end at 1.0, a zero-length span.
    if (!timings.empty() && timing.startTime < timings.back().endTime) {
        timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
    }
    timings.push_back(std::move(timing));
}

}  // namespace tessaro::UnifiedTokenTimings
