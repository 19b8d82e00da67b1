/*
 * Builds the error raised when a prediction list's length is not a multiple of the speaker count,
 * with a message made from the list's kind, its length and the count.
 */
#include "engine/Diarizer/Core/DiarizerTimelineError.hpp"

#include <string>

namespace tessaro {
namespace {

std::string describe(DiarizerTimelineError::Kind kind, std::size_t count, int speakerCount) {
    // Any kind other than the finalized one reads as tentative; for example, 7 finalized values
    // for 4 speakers give "The number of finalized predictions (7) isn't a multiple of the speaker
    // count (4)."
    const char* which = kind == DiarizerTimelineError::Kind::misalignedFinalizedPredictions ? "finalized" : "tentative";
    return std::string("The number of ") + which + " predictions (" + std::to_string(count) +
           ") isn't a multiple of the speaker count (" + std::to_string(speakerCount) + ").";
}

}  // namespace

DiarizerTimelineError::DiarizerTimelineError(Kind kind, std::size_t count, int speakerCount)
    : std::runtime_error(describe(kind, count, speakerCount)),
      kind_(kind),
      count_(count),
      speakerCount_(speakerCount) {}

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(std::size_t count, int speakerCount) {
    return DiarizerTimelineError(Kind::misalignedFinalizedPredictions, count, speakerCount);
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(std::size_t count, int speakerCount) {
    return DiarizerTimelineError(Kind::misalignedTentativePredictions, count, speakerCount);
}

}  // namespace tessaro
