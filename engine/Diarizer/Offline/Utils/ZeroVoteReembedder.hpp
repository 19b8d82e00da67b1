#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tessaro {

// Finds stretches that the windows said one speaker talks in but that no
// cluster voted for, and picks the centroid nearest to a fresh embedding.
namespace ZeroVoteReembedder {

struct Assignment {
    std::int64_t clusterIndex = 0;
    std::vector<double> similarities;  // cosine to every centroid, in order
};

// Half-open frame ranges [first, last + 1) of frames whose speaker count is
// exactly 1 and whose activation sums are all 0, over the shorter list; runs
// shorter than `minDurationSeconds` are dropped.
std::vector<std::pair<std::int64_t, std::int64_t>> detectRuns(
    const std::vector<std::int64_t>& speakerCountPerFrame, const std::vector<std::vector<double>>& activationSums,
    double frameDuration, double minDurationSeconds);

// The first centroid of highest cosine; none for an empty or non-finite
// embedding, no centroids, a length mismatch or a non-finite cosine.
std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids);

}  // namespace ZeroVoteReembedder

}  // namespace tessaro
