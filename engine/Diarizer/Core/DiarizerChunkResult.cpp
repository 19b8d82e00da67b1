/*
 * Reads single values from a chunk's finalized and tentative blocks through one bounds-checked
 * lookup. Both blocks are laid out frame-major, with numSpeakers values per frame.
 */
#include "engine/Diarizer/Core/DiarizerChunkResult.hpp"

#include <utility>

namespace tessaro {
namespace {

// Returns 0 outside the speaker or frame range, and also when the list is shorter than the index.
// A short or empty list therefore reads as silence.
float valueAt(const DiarizerPredictions& predictions, std::int64_t frameCount, int speaker, std::int64_t frame,
              int numSpeakers) {
    if (speaker < 0 || speaker >= numSpeakers || frame < 0 || frame >= frameCount) {
        return 0.0F;
    }
    // Example: frame 2, speaker 1 with 3 speakers gives index 2 × 3 + 1 = 7.
    const auto index = static_cast<std::size_t>(frame) * static_cast<std::size_t>(numSpeakers) +
                       static_cast<std::size_t>(speaker);
    return index < predictions.size() ? predictions[index] : 0.0F;
}

}  // namespace

DiarizerChunkResult::DiarizerChunkResult(std::int64_t startFrame, DiarizerPredictions finalizedPredictions,
                                         std::int64_t finalizedFrameCount, DiarizerPredictions tentativePredictions,
                                         std::int64_t tentativeFrameCount)
    : finalizedPredictions(std::move(finalizedPredictions)),
      finalizedFrameCount(finalizedFrameCount),
      startFrame(startFrame),
      tentativePredictions(std::move(tentativePredictions)),
      tentativeFrameCount(tentativeFrameCount) {}

float DiarizerChunkResult::probability(int speaker, std::int64_t frame, int numSpeakers) const {
    return valueAt(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

// The frame indexes the tentative block itself, with 0 as its first frame, and is checked against
// tentativeFrameCount.
float DiarizerChunkResult::tentativeProbability(int speaker, std::int64_t frame, int numSpeakers) const {
    return valueAt(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

}  // namespace tessaro
