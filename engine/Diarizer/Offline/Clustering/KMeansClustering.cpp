/*
 * Implements seeded k-means. clusterWithCentroids first checks row lengths and handles the
 * degenerate sizes. It then normalizes the rows to unit length, picks k distinct starting rows by
 * a seeded shuffle, and alternates assignToCentroids and updateCentroids until the labels repeat
 * or the iteration cap is reached. A single SeededRNG, seeded from the optional seed (0 when
 * absent), is passed through initialization and the empty-cluster refills, so the same seed and
 * input always give the same labels and centroids. squaredDistance and normalizeEmbeddings are
 * public so VBx can score competing runs on the same unit rows.
 */
#include "engine/Diarizer/Offline/Clustering/KMeansClustering.hpp"

#include "engine/Shared/AppLogger.hpp"
#include "platform/log/TraceInterval.hpp"

#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace tessaro {

namespace {

// Function-local static, built on first use and shared by every call in this file.
const AppLogger& logger() {
    static const AppLogger instance("KMeansClustering");
    return instance;
}

using Rows = std::vector<std::vector<double>>;

// A partial Fisher–Yates shuffle of the row indices, after which the first k indices become
// centroids. Because they are distinct rows, no two starting centroids share an index. The caller
// guarantees k < n, so order[c] is always in range.
Rows initializeCentroids(const Rows& rows, std::int64_t k, KMeansClustering::SeededRNG& rng) {
    const std::size_t n = rows.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Position i swaps with a uniform pick from positions i … n − 1. For n = 4, step 0 draws from
    // 4 slots, step 1 from 3 and step 2 from 2, so three draws are consumed per call.
    for (std::size_t i = 0; i + 1 < n; ++i) std::swap(order[i], order[i + rng.below(n - i)]);
    Rows centroids;
    for (std::int64_t c = 0; c < k; ++c) centroids.push_back(rows[order[static_cast<std::size_t>(c)]]);
    return centroids;
}

// Nearest centroid by squared distance. The strict < sends ties to the lowest centroid index,
// which keeps labels deterministic.
std::vector<std::int64_t> assignToCentroids(const Rows& rows, const Rows& centroids) {
    std::vector<std::int64_t> labels(rows.size(), 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            const double distance = KMeansClustering::squaredDistance(rows[r], centroids[c]);
            if (distance < best) {
                best = distance;
                labels[r] = static_cast<std::int64_t>(c);
            }
        }
    }
    return labels;
}

// Labels must lie in [0, k), since they index sums and counts directly. The refill draws happen
// only for empty clusters, in ascending cluster order.
Rows updateCentroids(const Rows& rows, const std::vector<std::int64_t>& labels, std::int64_t k, std::size_t dimension,
                     KMeansClustering::SeededRNG& rng) {
    Rows sums(static_cast<std::size_t>(k), std::vector<double>(dimension, 0.0));
    std::vector<std::int64_t> counts(static_cast<std::size_t>(k), 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto& sum = sums[static_cast<std::size_t>(labels[r])];
        for (std::size_t l = 0; l < dimension; ++l) sum[l] += rows[r][l];
        ++counts[static_cast<std::size_t>(labels[r])];
    }
    for (std::size_t c = 0; c < sums.size(); ++c) {
        if (counts[c] == 0) {
            // Drawn in cluster order, so a seed always gives the same centroids.
            if (!rows.empty()) sums[c] = rows[rng.below(rows.size())];
            continue;
        }
        for (auto& value : sums[c]) value /= static_cast<double>(counts[c]);
    }
    return sums;
}

}  // namespace

// Unsigned multiplication wraps modulo 2^64, which gives the generator its modulus with no
// explicit reduction.
std::uint64_t KMeansClustering::SeededRNG::next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state;
}

std::uint64_t KMeansClustering::SeededRNG::below(std::uint64_t bound) {
    // The high 64 bits of next() × bound are uniform over [0, bound) once the biased low part is
    // rejected below.
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
        // Wrapping 0 − bound gives 2^64 − bound, and its remainder mod bound is how many low
        // values are overrepresented. For example, bound = 3 gives threshold 1, so only low == 0
        // is redrawn.
        const std::uint64_t threshold = (0 - bound) % bound;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(next()) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

double KMeansClustering::squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return std::numeric_limits<double>::max();
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

std::vector<std::vector<double>> KMeansClustering::normalizeEmbeddings(const Rows& embeddings) {
    Rows normalized = embeddings;
    for (auto& row : normalized) {
        double sumOfSquares = 0;
        for (const double value : row) sumOfSquares += value * value;
        const double norm = std::sqrt(sumOfSquares);
        // Rows with norm at or below 1e-10 are left as they are, so an all-zero row stays zero
        // rather than dividing by zero.
        if (norm > 1e-10) {
            for (auto& value : row) value /= norm;
        }
    }
    return normalized;
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const Rows& embeddings, std::int64_t numClusters,
                                                                std::int64_t maxIterations,
                                                                std::optional<std::uint64_t> seed) {
    PLATFORM_TRACE_INTERVAL(tessaro_diarization, kmeans_clustering, "KMeans Clustering");
    // Empty input returns empty clusters and centroids without touching the generator.
    if (embeddings.empty()) return {};
    const std::size_t dimension = embeddings.front().size();
    for (const auto& row : embeddings) {
        if (row.size() != dimension) throw std::invalid_argument("k-means rows differ in length");
    }
    const auto n = static_cast<std::int64_t>(embeddings.size());
    // A zero dimension or a non-positive k puts every row in cluster 0 with no centroids.
    if (dimension == 0 || std::min(n, numClusters) <= 0) return {std::vector<std::int64_t>(embeddings.size(), 0), {}};
    // With k at least the row count, each row becomes its own cluster and its centroid is the raw,
    // unnormalized row.
    if (numClusters >= n) {
        std::vector<std::int64_t> own(embeddings.size());
        std::iota(own.begin(), own.end(), 0);
        return {own, embeddings};
    }
    SeededRNG rng{seed.value_or(0)};
    const Rows rows = normalizeEmbeddings(embeddings);
    Rows centroids = initializeCentroids(rows, numClusters, rng);
    // Labels start at all zeros. If the first assignment also puts every row in cluster 0, the
    // loop stops at once and the initial centroids are returned unmoved.
    std::vector<std::int64_t> labels(rows.size(), 0);
    for (std::int64_t iteration = 0; iteration < maxIterations; ++iteration) {
        auto assigned = assignToCentroids(rows, centroids);
        if (assigned == labels) break;
        labels = std::move(assigned);
        centroids = updateCentroids(rows, labels, numClusters, dimension, rng);
        // Warns from the 82nd iteration on (iteration index 81 and up).
        if (iteration > 80) logger().warning("K-Means slow convergence at iteration " + std::to_string(iteration + 1));
    }
    return {labels, centroids};
}

}  // namespace tessaro
