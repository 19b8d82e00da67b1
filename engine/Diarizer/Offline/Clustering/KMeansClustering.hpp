#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaro {

// Seeded k-means over unit-length rows, used to re-cluster to an allowed
// speaker count.
class KMeansClustering {
public:
    // A 64-bit linear congruential generator with Lemire's bounded draw.
    struct SeededRNG {
        std::uint64_t state = 0;

        std::uint64_t next();
        // A value in [0, bound), bound > 0, without modulo bias.
        std::uint64_t below(std::uint64_t bound);
    };

    struct Result {
        std::vector<std::int64_t> clusters;
        std::vector<std::vector<double>> centroids;
    };

    // k ≥ rows gives each row its own cluster with the raw rows as
    // centroids. Otherwise centroids start at k shuffled unit rows and move
    // to their clusters' means (an empty cluster takes a drawn row) until the
    // labels stop changing or `maxIterations` pass. Rows of unequal length are
    // std::invalid_argument.
    static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                                       std::int64_t maxIterations, std::optional<std::uint64_t> seed = std::nullopt);

    // Each row divided by its norm when the norm exceeds 1e-10.
    static std::vector<std::vector<double>> normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings);

    // Squared Euclidean distance; rows of unequal length are the largest finite double.
    static double squaredDistance(const std::vector<double>& a, const std::vector<double>& b);
};

}  // namespace tessaro
