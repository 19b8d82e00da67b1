#pragma once

#include "engine/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "engine/Diarizer/TimedSpeakerSegment.hpp"
#include "engine/Shared/AppLogger.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaro {

struct SegmentationOutput;

// Turns the clustered windows of a recording into timed speaker segments on
// one global frame grid, and the segments into a per-speaker database.
class OfflineReconstruction {
public:
    // (startSeconds, endSeconds) → an embedding of that stretch, or none.
    using SpanEmbedder = std::function<std::optional<std::vector<float>>(double, double)>;

    OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger);

    // `hardClusters[window][localSpeaker]` is a centroid index; anything
    // outside the centroid range (and a missing window) means no cluster.
    // Sorted by start time.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<std::int64_t>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids,
                                                   const SpanEmbedder& spanEmbedder = {}) const;

    // The plain mean embedding of each speaker's segments. Embeddings of
    // different lengths under one speaker are std::invalid_argument.
    std::map<std::string, std::vector<float>> buildSpeakerDatabase(
        const std::vector<TimedSpeakerSegment>& segments) const;

private:
    struct Grid;

    Grid accumulate(const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
                    std::int64_t clusterCount) const;
    std::vector<std::int64_t> speakersPerFrame(const Grid& grid, std::int64_t localSpeakers) const;
    void applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                              const std::vector<std::int64_t>& speakerCountPerFrame,
                              const std::vector<std::vector<double>>& activationSums, double frameDuration,
                              const std::vector<std::vector<double>>& centroids,
                              const SpanEmbedder& spanEmbedder) const;
    std::vector<TimedSpeakerSegment> scanSegments(const std::vector<std::vector<std::int64_t>>& perFrameClusters,
                                                  const std::vector<std::vector<double>>& averages,
                                                  double frameDuration,
                                                  const std::vector<std::vector<double>>& centroids) const;
    std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                   double gapThreshold) const;
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

    OfflineDiarizerConfig config_;
    AppLogger logger_;
};

}  // namespace tessaro
