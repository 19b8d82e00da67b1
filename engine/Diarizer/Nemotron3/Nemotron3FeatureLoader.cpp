/*
 * Splits a recording's mel frames into model inputs of a fixed capacity: each call to next() takes
 * the next core of up to coreMel_ frames, adds up to lcMel_ frames before it and up to rcMel_
 * after it, and copies them into a zero-filled buffer. Cores tile the valid frames without overlap
 * because startFeat_ moves to each core's end.
 */
#include "engine/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"

#include "engine/Diarizer/Nemotron3/Nemotron3Error.hpp"

#include <algorithm>
#include <string>

namespace tessaro {
namespace {

constexpr std::int64_t bins = Nemotron3Config::melFeatures;

}  // namespace

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq,
                                               std::int64_t featLength, std::int64_t featSeqLength)
    : lcMel_(Nemotron3Config::subsamplingFactor * config.chunkLeftContext),
      rcMel_(Nemotron3Config::subsamplingFactor * config.chunkRightContext),
      coreMel_(Nemotron3Config::subsamplingFactor * config.chunkLen),
      capacityMel_(config.chunkMelFrames()),
      featSeq_(std::move(featSeq)),
      featLength_(featLength),
      featSeqLength_(featSeqLength) {
    // Checked once here so that the copies in next(), which read no further than featLength
    // frames, stay inside featSeq_.
    if (featLength < 0 || featSeqLength < featLength ||
        static_cast<std::int64_t>(featSeq_.size()) < featSeqLength * bins) {
        throw Nemotron3Error::invalidState("features of " + std::to_string(featSeq_.size()) + " values cannot hold " +
                                           std::to_string(featSeqLength) + " frames with " +
                                           std::to_string(featLength) + " valid");
    }
}

std::optional<Nemotron3FeatureChunk> Nemotron3FeatureLoader::next() {
    // A recording with no valid frames yields no chunk at all.
    if (startFeat_ >= featLength_) return std::nullopt;
    const std::int64_t coreEnd = std::min(startFeat_ + coreMel_, featLength_);
    // Example with lcMel_ 10, coreMel_ 40, rcMel_ 20 and 100 valid frames: at startFeat_ 80 the
    // core spans 80 to 100, left is 10 and right is 0, so the copy starts at frame 70 and length
    // is 30.
    const std::int64_t left = std::min(lcMel_, startFeat_);
    const std::int64_t right = std::min(featLength_ - coreEnd, rcMel_);
    const std::int64_t first = startFeat_ - left;
    Nemotron3FeatureChunk chunk;
    chunk.features.assign(static_cast<std::size_t>(capacityMel_ * bins), 0.0F);
    std::copy(featSeq_.begin() + first * bins, featSeq_.begin() + (coreEnd + right) * bins, chunk.features.begin());
    chunk.length = std::max<std::int64_t>(0, std::min(coreEnd + right - first, featSeqLength_ - startFeat_ + left));
    chunk.leftOffset = left;
    chunk.rightOffset = right;
    startFeat_ = coreEnd;
    return chunk;
}

}  // namespace tessaro
