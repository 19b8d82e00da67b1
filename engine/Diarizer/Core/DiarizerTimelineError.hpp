/*
 * Declares the exception for a prediction list that does not split into whole frames; it carries
 * which list failed, its length and the speaker count.
 */
#pragma once

#include <cstddef>
#include <stdexcept>

namespace tessaro {

// A prediction list that is not a whole number of frames.
class DiarizerTimelineError : public std::runtime_error {
public:
    enum class Kind { misalignedFinalizedPredictions, misalignedTentativePredictions };

    static DiarizerTimelineError misalignedFinalizedPredictions(std::size_t count, int speakerCount);
    static DiarizerTimelineError misalignedTentativePredictions(std::size_t count, int speakerCount);

    Kind kind() const { return kind_; }
    std::size_t count() const { return count_; }
    int speakerCount() const { return speakerCount_; }

private:
    // Private, so only the two named factories create one, and the kind always matches the wording
    // of the message.
    DiarizerTimelineError(Kind kind, std::size_t count, int speakerCount);

    Kind kind_;
    std::size_t count_;
    int speakerCount_;
};

}  // namespace tessaro
