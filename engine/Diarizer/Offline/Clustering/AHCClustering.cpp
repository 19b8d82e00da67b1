/*
 * Clusters embedding rows. Rows are scaled to unit length, fastcluster's centroid linkage builds a
 * dendrogram, and the tree is cut top-down at a distance threshold clamped to [0, 2]. Labels are
 * then renumbered 0, 1, 2… in order of first appearance. No rows, zero-width rows, one row and a
 * failed linkage call each return without clustering.
 */
#include "engine/Diarizer/Offline/Clustering/AHCClustering.hpp"

#include "FastClusterWrapper/CentroidLinkage.hpp"
#include "engine/Diarizer/Offline/Utils/DecimalText.hpp"
#include "platform/log/TraceInterval.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>

namespace tessaro {

namespace {

// Produces one flat row-major array. An all-zero row stays zero instead of being divided by zero,
// and invalid_argument is thrown if any row's length differs from the first row's.
std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& rows, std::size_t dimension) {
    std::vector<double> flat;
    flat.reserve(rows.size() * dimension);
    for (const auto& row : rows) {
        if (row.size() != dimension) throw std::invalid_argument("AHC rows differ in length");
        double sumOfSquares = 0;
        for (const double value : row) sumOfSquares += value * value;
        const double scale = sumOfSquares > 0 ? 1.0 / std::sqrt(sumOfSquares) : 0.0;
        for (const double value : row) flat.push_back(value * scale);
    }
    return flat;
}

// A row's cluster is the subtree of the first node on its path from the root
// whose own merge distance is within the threshold.
std::vector<std::int64_t> assignmentsFromDendrogram(const std::vector<double>& linkage, std::int64_t count,
                                                    double threshold) {
    if (count < 1) return {};
    if (count == 1) return {0};
    std::vector<std::int64_t> labels(static_cast<std::size_t>(count), -1);
    std::int64_t nextLabel = 0;
    // Linkage rows are four values wide. Merge node count + i is row i, with its two children in
    // the first two columns and its merge distance in the third.
    const auto first = [&](std::int64_t node) { return static_cast<std::int64_t>(linkage[4 * static_cast<std::size_t>(node - count)]); };
    const auto second = [&](std::int64_t node) { return static_cast<std::int64_t>(linkage[4 * static_cast<std::size_t>(node - count) + 1]); };
    const auto height = [&](std::int64_t node) { return linkage[4 * static_cast<std::size_t>(node - count) + 2]; };

    const auto labelSubtree = [&](std::int64_t root, std::int64_t label) {
        std::vector<std::int64_t> stack{root};
        while (!stack.empty()) {
            const std::int64_t node = stack.back();
            stack.pop_back();
            if (node < 0) continue;
            if (node < count) {
                labels[static_cast<std::size_t>(node)] = label;
            } else {
                stack.push_back(first(node));
                stack.push_back(second(node));
            }
        }
    };
    // Walks down from the root, node 2·count − 2. Centroid linkage heights need not grow toward
    // the root, so the first node within the threshold takes its whole subtree even if an inner
    // merge is higher. Example: a root (3, 2) above threshold 0.5 with node 3 = (0, 1) at 0.3.
    // Leaf 2 is popped first and gets label 0, then leaves 0 and 1 get label 1, giving [1, 1, 0].
    std::vector<std::int64_t> stack{2 * count - 2};
    while (!stack.empty()) {
        const std::int64_t node = stack.back();
        stack.pop_back();
        if (node < 0) continue;
        if (node < count) {
            if (labels[static_cast<std::size_t>(node)] < 0) labels[static_cast<std::size_t>(node)] = nextLabel++;
        } else if (height(node) <= threshold) {
            labelSubtree(node, nextLabel++);
        } else {
            stack.push_back(first(node));
            stack.push_back(second(node));
        }
    }
    // Any leaf the walk did not reach gets its own fresh label.
    for (auto& label : labels) {
        if (label < 0) label = nextLabel++;
    }
    return labels;
}

// Renumbers labels by first appearance, so [1, 1, 0] becomes [0, 0, 1].
std::vector<std::int64_t> remapClusterIds(const std::vector<std::int64_t>& labels) {
    std::map<std::int64_t, std::int64_t> ranks;
    std::vector<std::int64_t> remapped;
    remapped.reserve(labels.size());
    for (const auto label : labels) {
        remapped.push_back(ranks.try_emplace(label, static_cast<std::int64_t>(ranks.size())).first->second);
    }
    return remapped;
}

}  // namespace

AHCClustering::AHCClustering() : logger_("OfflineAHC") {}

std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                                 double threshold) const {
    const auto count = static_cast<std::int64_t>(embeddingFeatures.size());
    if (count == 0) return {};
    const std::size_t dimension = embeddingFeatures.front().size();
    // Only the first row's width is checked here. Zero-width features put every row in cluster 0.
    if (dimension == 0) return std::vector<std::int64_t>(static_cast<std::size_t>(count), 0);
    if (count == 1) return {0};

    PLATFORM_TRACE_INTERVAL(tessaro_diarization, agglomerative_hierarchical_clustering,
                            "Agglomerative Hierarchical Clustering");
    const auto flat = normalizeFeatures(embeddingFeatures, dimension);
    std::vector<double> linkage(4 * static_cast<std::size_t>(count - 1), 0.0);
    const auto status = fastcluster_compute_centroid_linkage(flat.data(), static_cast<std::size_t>(count), dimension,
                                                             linkage.data(), linkage.size());
    // On failure, every row becomes its own cluster.
    if (status != 0) {
        logger_.error("fastcluster failed with status " + std::to_string(status));
        std::vector<std::int64_t> own(static_cast<std::size_t>(count));
        std::iota(own.begin(), own.end(), 0);
        return own;
    }
    return remapClusterIds(assignmentsFromDendrogram(linkage, count, clampDistanceThreshold(threshold)));
}

double AHCClustering::clampDistanceThreshold(double threshold) const {
    // NaN disables merging, because a threshold of 0 joins only merges at distance 0.
    if (std::isnan(threshold)) {
        logger_.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0;
    }
    // Centroids of unit vectors lie in the unit ball, so no merge distance exceeds 2. Thresholds
    // outside [0, 2] are logged and then clamped.
    if (threshold < 0 || threshold > 2) {
        logger_.warning("Clustering threshold " + decimalText(threshold) + " outside [0, 2]; clamping");
    }
    return std::max(std::min(threshold, 2.0), 0.0);
}

}  // namespace tessaro
