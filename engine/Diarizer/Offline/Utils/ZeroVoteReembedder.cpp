/*
 * Finds stretches where the speaker count is one but no cluster received any activation, and picks
 * a cluster for an embedding of such a stretch. The choice goes to the centroid with the highest
 * cosine similarity. detectRuns supplies frame ranges; the caller embeds them and passes each
 * embedding to assignment.
 */
#include "engine/Diarizer/Offline/Utils/ZeroVoteReembedder.hpp"

#include <algorithm>
#include <cmath>

namespace tessaro::ZeroVoteReembedder {

namespace {

// A frame is zero-vote when exactly one speaker is counted and every cluster's activation sum is
// zero.
bool isZeroVote(std::int64_t speakerCount, const std::vector<double>& sums) {
    return speakerCount == 1 && std::all_of(sums.begin(), sums.end(), [](double value) { return value == 0; });
}

}  // namespace

std::vector<std::pair<std::int64_t, std::int64_t>> detectRuns(
    const std::vector<std::int64_t>& speakerCountPerFrame, const std::vector<std::vector<double>>& activationSums,
    double frameDuration, double minDurationSeconds) {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    if (!(frameDuration > 0) || speakerCountPerFrame.empty() || activationSums.empty()) return runs;
    // Only frames present in both inputs are scanned.
    const auto frames = static_cast<std::int64_t>(std::min(speakerCountPerFrame.size(), activationSums.size()));
    const auto keep = [&](std::int64_t first, std::int64_t end) {
        // Example: at 0.02 s per frame, frames 10 to 60 last 1.0 s and are kept when the minimum
        // is at most 1.0 s.
        if (frameDuration * static_cast<double>(end - first) >= minDurationSeconds) runs.emplace_back(first, end);
    };
    constexpr std::int64_t noRun = -1;
    std::int64_t runStart = noRun;
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        const auto index = static_cast<std::size_t>(frame);
        if (isZeroVote(speakerCountPerFrame[index], activationSums[index])) {
            if (runStart == noRun) runStart = frame;
        } else if (runStart != noRun) {
            keep(runStart, frame);
            runStart = noRun;
        }
    }
    // A run still open at the last frame ends at the frame count.
    if (runStart != noRun) keep(runStart, frames);
    return runs;
}

std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids) {
    if (embedding.empty() || centroids.empty()) return std::nullopt;
    if (!std::all_of(embedding.begin(), embedding.end(), [](double value) { return std::isfinite(value); }))
        return std::nullopt;
    double embeddingNorm = 0;
    for (const double value : embedding) embeddingNorm += value * value;
    Assignment result;
    double best = 0;
    for (std::size_t k = 0; k < centroids.size(); ++k) {
        const auto& centroid = centroids[k];
        if (centroid.size() != embedding.size()) return std::nullopt;
        double dot = 0;
        double centroidNorm = 0;
        for (std::size_t d = 0; d < embedding.size(); ++d) {
            dot += embedding[d] * centroid[d];
            centroidNorm += centroid[d] * centroid[d];
        }
        // A zero-norm embedding or centroid gives 0/0. That non-finite similarity rejects the
        // whole assignment, as any length mismatch does.
        const double similarity = dot / std::sqrt(embeddingNorm * centroidNorm);
        if (!std::isfinite(similarity)) return std::nullopt;
        // The comparison is strict, so on ties the lower centroid index wins; similarities are
        // listed in centroid order.
        if (k == 0 || similarity > best) {
            best = similarity;
            result.clusterIndex = static_cast<std::int64_t>(k);
        }
        result.similarities.push_back(similarity);
    }
    return result;
}

}  // namespace tessaro::ZeroVoteReembedder
