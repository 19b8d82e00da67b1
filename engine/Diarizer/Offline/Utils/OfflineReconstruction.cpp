/*
 * Rebuilds a recording's speaker timeline from per-window segmentation weights and their cluster
 * labels. accumulate projects every window frame onto one global grid, and speakersPerFrame turns
 * the summed local activity into a speaker count per grid frame. buildSegments keeps that many
 * best-averaged clusters per frame and, when enabled, re-embeds stretches where one speaker is
 * counted but no cluster voted. It then scans the per-frame choices into segments. mergeSegments
 * joins same-speaker neighbours, and sanitize drops short segments and, when configured, clips
 * overlaps. buildSpeakerDatabase averages the embeddings those segments carry, which come from the
 * cluster centroids.
 */
#include "engine/Diarizer/Offline/Utils/OfflineReconstruction.hpp"

#include "engine/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "engine/Diarizer/Offline/Utils/ZeroVoteReembedder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>

namespace tessaro {

namespace {

// Renders one double through a printf pattern; snprintf cuts off any text longer than 63
// characters.
std::string format(const char* pattern, double value) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), pattern, value);
    return text.data();
}

// Quality scores are kept in [0, 1] and stored as float.
float clampedQuality(double quality) { return static_cast<float>(std::clamp(quality, 0.0, 1.0)); }

// Cluster indices are zero-based but speaker ids start at one: cluster 0 is "S1", cluster 4 is
// "S5".
std::string speakerId(std::int64_t cluster) { return "S" + std::to_string(cluster + 1); }

// An empty centroid list gives an empty embedding, and an index outside the list gives a zero
// vector sized like the first centroid. Otherwise the result is the centroid narrowed to float.
std::vector<float> clusterEmbedding(const std::vector<std::vector<double>>& centroids, std::int64_t cluster) {
    if (centroids.empty()) return {};
    if (cluster < 0 || cluster >= static_cast<std::int64_t>(centroids.size()))
        return std::vector<float>(centroids.front().size(), 0.0f);
    const auto& centroid = centroids[static_cast<std::size_t>(cluster)];
    return {centroid.begin(), centroid.end()};
}

// The sort is stable, so segments with equal starts keep their input order. That order decides
// which one becomes current in mergeSegments and which one excludeOverlaps clips.
void sortByStart(std::vector<TimedSpeakerSegment>& segments) {
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
}

// Running state of one open segment in scanSegments: its start, the end of the last frame it
// covered, and the sum and count of frame activations whose mean becomes its quality.
struct Accumulator {
    double start = 0;
    double end = 0;
    double scoreSum = 0;
    std::int64_t frameCount = 0;
};

}  // namespace

// Per-global-frame totals gathered across overlapping windows: activation sums and vote counts per
// cluster, the summed local speaker activity, and how many window frames landed on that frame.
struct OfflineReconstruction::Grid {
    std::int64_t frames = 0;
    std::vector<std::vector<double>> activationSums;  // [frame][cluster]
    std::vector<std::vector<std::int64_t>> voteCounts;
    std::vector<double> speakerCountSums;
    std::vector<std::int64_t> coverage;
};

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger)
    : config_(std::move(config)), logger_(std::move(logger)) {}

OfflineReconstruction::Grid OfflineReconstruction::accumulate(
    const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
    std::int64_t clusterCount) const {
    const double frameDuration = segmentation.frameDuration;
    // Window start in seconds. Without a recorded offset, windows are taken as back to back at the
    // configured window duration.
    const auto offset = [&](std::size_t window) {
        return window < segmentation.chunkOffsets.size()
                   ? segmentation.chunkOffsets[window]
                   : config_.segmentation.windowDurationSeconds * static_cast<double>(window);
    };
    // The grid reaches the end of the latest window. Example: 0.02 s frames, 500 frames per window
    // and offsets 0 s and 10 s give an end of 20 s and 1000 grid frames. The grid is never shorter
    // than one frame.
    double end = 0;
    for (std::int64_t window = 0; window < segmentation.numChunks; ++window)
        end = std::max(end, offset(static_cast<std::size_t>(window)) +
                                frameDuration * static_cast<double>(segmentation.numFrames));
    Grid grid;
    grid.frames = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(end / frameDuration)));
    const auto frames = static_cast<std::size_t>(grid.frames);
    const auto clusters = static_cast<std::size_t>(clusterCount);
    grid.activationSums.assign(frames, std::vector<double>(clusters, 0.0));
    grid.voteCounts.assign(frames, std::vector<std::int64_t>(clusters, 0));
    grid.speakerCountSums.assign(frames, 0.0);
    grid.coverage.assign(frames, 0);

    std::vector<double> windowValue(clusters);
    // Iterates the windows that have weights, which can differ from the numChunks used for sizing.
    // Windows without labels still add to coverage and to the speaker-count sums.
    for (std::size_t window = 0; window < segmentation.speakerWeights.size(); ++window) {
        const auto& weights = segmentation.speakerWeights[window];
        const std::vector<std::int64_t> noClusters;
        const auto& labels = window < hardClusters.size() ? hardClusters[window] : noClusters;
        for (std::size_t frame = 0; frame < weights.size(); ++frame) {
            const auto& row = weights[frame];
            // Global frame index of this window frame. Example: offset 10 s, frame 3 and 0.02 s
            // frames give 503. Rounding absorbs offsets that are not whole frames, and clamping
            // keeps stray positions on the grid.
            const double position = (offset(window) + frameDuration * static_cast<double>(frame)) / frameDuration;
            const auto g = static_cast<std::size_t>(
                std::clamp<double>(std::round(position), 0, static_cast<double>(grid.frames - 1)));
            std::fill(windowValue.begin(), windowValue.end(), 0.0);
            // When two local speakers of a window share a cluster, the cluster takes the larger
            // weight. It therefore gets one vote per window frame, not two.
            const std::size_t voters = std::min(row.size(), labels.size());
            for (std::size_t s = 0; s < voters; ++s) {
                const std::int64_t k = labels[s];
                if (k < 0 || k >= clusterCount) continue;
                auto& value = windowValue[static_cast<std::size_t>(k)];
                value = std::max(value, static_cast<double>(row[s]));
            }
            // Sums all local speakers, labelled or not, so the count reflects detected activity
            // even where clustering assigned a speaker no cluster.
            grid.speakerCountSums[g] += std::accumulate(row.begin(), row.end(), 0.0);
            grid.coverage[g] += 1;
            for (std::size_t k = 0; k < clusters; ++k) {
                // Only positive values vote; zero or NaN leaves both sums untouched, which is what
                // later marks a frame as zero-vote.
                if (!(windowValue[k] > 0)) continue;
                grid.activationSums[g][k] += windowValue[k];
                grid.voteCounts[g][k] += 1;
            }
        }
    }
    return grid;
}

std::vector<std::int64_t> OfflineReconstruction::speakersPerFrame(const Grid& grid, std::int64_t limit) const {
    std::vector<std::int64_t> counts(static_cast<std::size_t>(grid.frames), 0);
    std::map<std::int64_t, std::int64_t> histogram;
    for (std::size_t g = 0; g < counts.size(); ++g) {
        // Frames that no window reached keep a count of zero and stay out of the histogram.
        if (grid.coverage[g] <= 0) continue;
        // nearbyint rounds halves to even under the default rounding mode.
        const double mean = std::nearbyint(grid.speakerCountSums[g] / static_cast<double>(grid.coverage[g]));
        // NaN becomes 0 and the result is clamped to [0, limit]. Example: a mean of 2.5 gives 2,
        // while 3.5 rounds to 4 and limit 3 clamps it to 3.
        const double bounded = std::clamp(std::isnan(mean) ? 0.0 : mean, 0.0, static_cast<double>(std::max<std::int64_t>(limit, 0)));
        counts[g] = static_cast<std::int64_t>(bounded);
        histogram[counts[g]] += 1;
    }
    // Logged as count:frames pairs in ascending count, such as "0:12, 1:340, 2:25".
    std::string line = "Speaker-count histogram ";
    for (auto it = histogram.begin(); it != histogram.end(); ++it)
        line += (it == histogram.begin() ? "" : ", ") + std::to_string(it->first) + ":" + std::to_string(it->second);
    logger_.debug(line);
    return counts;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
    const double frameDuration = segmentation.frameDuration;
    // There is nothing to place without windows, frames or a positive frame length (NaN included),
    // so the result is empty.
    if (segmentation.numChunks < 1 || segmentation.numFrames < 1 || !(frameDuration > 0)) return {};
    // At least one cluster is used even without centroids, so the grid and the per-frame selection
    // still have a slot.
    const auto clusterCount = std::max<std::int64_t>(1, static_cast<std::int64_t>(centroids.size()));
    const Grid grid = accumulate(segmentation, hardClusters, clusterCount);

    // Mean activation per cluster over only the window frames that voted for it, not over every
    // covering frame; a cluster with no votes averages 0.
    std::vector<std::vector<double>> averages(grid.activationSums.size());
    for (std::size_t g = 0; g < averages.size(); ++g) {
        averages[g].resize(static_cast<std::size_t>(clusterCount));
        for (std::size_t k = 0; k < averages[g].size(); ++k)
            averages[g][k] = grid.voteCounts[g][k] > 0
                                 ? grid.activationSums[g][k] / static_cast<double>(grid.voteCounts[g][k])
                                 : 0.0;
    }
    // The count can never ask for more clusters than exist or than the segmentation allows.
    const auto speakerCounts = speakersPerFrame(grid, std::min(segmentation.numSpeakers, clusterCount));

    std::vector<std::vector<std::int64_t>> perFrameClusters(averages.size());
    std::vector<std::int64_t> order(static_cast<std::size_t>(clusterCount));
    for (std::size_t g = 0; g < averages.size(); ++g) {
        if (speakerCounts[g] <= 0) continue;
        std::iota(order.begin(), order.end(), 0);
        const auto& average = averages[g];
        // Stable, so equal (and inactive) clusters keep the lower index first.
        std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
            return average[static_cast<std::size_t>(a)] > average[static_cast<std::size_t>(b)];
        });
        // Takes the clusters with the best averages, as many as the count. If the count exceeds
        // the clusters that voted, zero-average clusters fill in by lowest index. A frame counted
        // as one speaker with no votes therefore gets cluster 0, which applyZeroVoteReembed may
        // replace.
        perFrameClusters[g].assign(order.begin(), order.begin() + std::min(speakerCounts[g], clusterCount));
    }
    // Re-embedding needs the feature enabled, an embedder and centroids to compare against;
    // otherwise the tie-break choice stands.
    if (config_.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty())
        applyZeroVoteReembed(perFrameClusters, speakerCounts, grid.activationSums, frameDuration, centroids,
                             spanEmbedder);

    auto segments = scanSegments(perFrameClusters, averages, frameDuration, centroids);
    // Segments of one speaker separated by no more than the larger of the two configured gaps are
    // joined.
    const double gap = std::max(config_.segmentation.minDurationOff, config_.postProcessing.minGapDurationSeconds);
    return sanitize(mergeSegments(std::move(segments), gap));
}

void OfflineReconstruction::applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                                                 const std::vector<std::int64_t>& speakerCountPerFrame,
                                                 const std::vector<std::vector<double>>& activationSums,
                                                 double frameDuration,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const {
    // Runs are half-open frame ranges [first, end) where exactly one speaker is counted yet no
    // cluster voted, each at least minDurationSeconds long.
    const auto runs = ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums, frameDuration,
                                                     config_.zeroVoteReembed.minDurationSeconds);
    for (const auto& [first, end] : runs) {
        // Example: a run of frames 100 to 150 at 0.02 s embeds 2.00 s to 3.00 s.
        const double startSeconds = static_cast<double>(first) * frameDuration;
        const double endSeconds = static_cast<double>(end) * frameDuration;
        const std::string span = "Zero-vote re-embed [" + format("%.2f", startSeconds) + "s\u2013" +
                                 format("%.2f", endSeconds) + "s]: ";
        std::optional<ZeroVoteReembedder::Assignment> chosen;
        // If the embedder returns nothing, or assignment rejects the embedding (length mismatch,
        // non-finite values), the run stays as it was and a warning is logged.
        if (const auto embedding = spanEmbedder(startSeconds, endSeconds))
            chosen = ZeroVoteReembedder::assignment({embedding->begin(), embedding->end()}, centroids);
        if (!chosen) {
            logger_.warning(span + "embedding failed; keeping tie-break assignment");
            continue;
        }
        // Every frame of the run gets the chosen cluster as its only speaker, which matches the
        // run's count of one.
        for (auto frame = first; frame < end; ++frame)
            perFrameClusters[static_cast<std::size_t>(frame)] = {chosen->clusterIndex};
        std::string cosines;
        for (std::size_t k = 0; k < chosen->similarities.size(); ++k)
            cosines += (k == 0 ? "" : ", ") + format("%.3f", chosen->similarities[k]);
        logger_.info(span + "assigned " + speakerId(chosen->clusterIndex) + " (cosines [" + cosines + "])");
    }
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::scanSegments(
    const std::vector<std::vector<std::int64_t>>& perFrameClusters, const std::vector<std::vector<double>>& averages,
    double frameDuration, const std::vector<std::vector<double>>& centroids) const {
    std::vector<TimedSpeakerSegment> segments;
    const auto emit = [&](std::int64_t cluster, const Accumulator& open, double end) {
        const double quality = open.frameCount > 0 ? open.scoreSum / static_cast<double>(open.frameCount) : 0.0;
        segments.emplace_back(speakerId(cluster), clusterEmbedding(centroids, cluster),
                              static_cast<float>(open.start), static_cast<float>(end), clampedQuality(quality));
    };
    std::map<std::int64_t, Accumulator> open;
    for (std::size_t g = 0; g < perFrameClusters.size(); ++g) {
        const double start = static_cast<double>(g) * frameDuration;
        const double end = start + frameDuration;
        const auto& chosen = perFrameClusters[g];
        for (auto it = open.begin(); it != open.end();) {
            if (std::find(chosen.begin(), chosen.end(), it->first) != chosen.end()) {
                ++it;
                continue;
            }
            // Ends the segment at this frame's start, which is the end of the last frame that
            // chose the cluster.
            if (it->second.start < start) emit(it->first, it->second, start);
            it = open.erase(it);
        }
        for (const std::int64_t cluster : chosen) {
            // A cluster outside the averages row scores 0 but still forms segments.
            const bool known = cluster >= 0 && cluster < static_cast<std::int64_t>(averages[g].size());
            const double activation = known ? averages[g][static_cast<std::size_t>(cluster)] : 0.0;
            auto [entry, opened] = open.try_emplace(cluster, Accumulator{start, end, activation, 1});
            if (opened) continue;
            entry->second.end = end;
            entry->second.scoreSum += activation;
            entry->second.frameCount += 1;
        }
    }
    // Clusters still open after the last frame end at the end of the last frame that chose them.
    for (const auto& [cluster, accumulator] : open)
        if (accumulator.start < accumulator.end) emit(cluster, accumulator, accumulator.end);
    return segments;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const {
    if (segments.empty()) return segments;
    sortByStart(segments);
    std::vector<TimedSpeakerSegment> merged;
    TimedSpeakerSegment current = segments.front();
    // Only neighbours in start order can join. Example: S1 [0, 1], S2 [0.5, 2] and S1 [1.1, 3]
    // stay three segments because S2 sits between the two S1 pieces.
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto& next = segments[i];
        const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
        // A different speaker or a gap above the threshold closes current. A negative gap
        // (overlap) merges, and a NaN gap never does.
        if (next.speakerId != current.speakerId || !(gap <= gapThreshold)) {
            merged.push_back(std::move(current));
            current = next;
            continue;
        }
        const double d1 = static_cast<double>(current.endTimeSeconds) - current.startTimeSeconds;
        const double d2 = static_cast<double>(next.endTimeSeconds) - next.startTimeSeconds;
        // Quality is weighted by duration: 2 s at 0.8 and 1 s at 0.5 give 0.7. Two zero-length
        // pieces take the plain mean.
        const double quality = d1 + d2 > 0 ? (d1 * current.qualityScore + d2 * next.qualityScore) / (d1 + d2)
                                           : (current.qualityScore + next.qualityScore) * 0.5;
        // The merged segment keeps current's start and embedding and reaches the later of the two
        // ends.
        current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                      std::max(current.endTimeSeconds, next.endTimeSeconds),
                                      clampedQuality(quality));
    }
    merged.push_back(std::move(current));
    return merged;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    sortByStart(segments);
    // The floor is the larger of the two configured minimum durations; the negated comparison also
    // removes segments whose duration is NaN.
    const auto minimum = static_cast<float>(
        std::max(config_.embedding.minSegmentDurationSeconds, config_.segmentation.minDurationOn));
    std::erase_if(segments, [&](const auto& segment) {
        return !(segment.endTimeSeconds - segment.startTimeSeconds >= minimum);
    });
    return config_.postProcessing.exclusiveSegments ? excludeOverlaps(segments) : segments;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
    std::vector<TimedSpeakerSegment> kept;
    for (const auto& segment : segments) {
        // Kept segments arrive in start order and each ends after its start, so the last kept one
        // has the latest end. Clipping against it removes every overlap.
        const float start =
            kept.empty() ? segment.startTimeSeconds : std::max(segment.startTimeSeconds, kept.back().endTimeSeconds);
        const float remaining = segment.endTimeSeconds - start;
        // A segment left with nothing, or with less than the minimum embedding duration, is
        // dropped whole.
        if (!(segment.endTimeSeconds > start) || remaining < config_.embedding.minSegmentDurationSeconds) continue;
        const float length = segment.durationSeconds();
        // Quality shrinks with the share that survives. Example: [4, 6] at 0.9 after a kept end of
        // 5 becomes [5, 6] at 0.45.
        const double share = length > 0 ? static_cast<double>(remaining) / length : 1.0;
        kept.emplace_back(segment.speakerId, segment.embedding, start, segment.endTimeSeconds,
                          clampedQuality(segment.qualityScore * share));
    }
    return kept;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) const {
    // Per speaker id, the running sum of embeddings and how many were added; the first segment's
    // embedding seeds the sum.
    std::map<std::string, std::pair<std::vector<float>, std::size_t>> sums;
    for (const auto& segment : segments) {
        auto [entry, added] = sums.try_emplace(segment.speakerId, segment.embedding, 1);
        if (added) continue;
        auto& [sum, count] = entry->second;
        if (sum.size() != segment.embedding.size())
            throw std::invalid_argument("Embeddings of speaker " + segment.speakerId + " differ in length");
        for (std::size_t d = 0; d < sum.size(); ++d) sum[d] += segment.embedding[d];
        count += 1;
    }
    std::map<std::string, std::vector<float>> database;
    for (auto& [speaker, entry] : sums) {
        auto& [sum, count] = entry;
        // Dividing by the count gives the mean; a speaker whose embeddings are empty maps to an
        // empty vector.
        const float scale = 1.0f / static_cast<float>(count);
        for (float& value : sum) value *= scale;
        database.emplace(speaker, std::move(sum));
    }
    return database;
}

}  // namespace tessaro
