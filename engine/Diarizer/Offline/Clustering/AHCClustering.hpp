#pragma once

#include "engine/Shared/AppLogger.hpp"

#include <cstdint>
#include <vector>

namespace tessaro {

// The offline pipeline's coarse clustering: unit-length rows, the full
// centroid-linkage dendrogram, cut at a distance threshold.
class AHCClustering {
public:
    AHCClustering();

    // One label per row, 0 … k − 1 by first appearance. A failed linkage (a
    // NaN in a row, for instance) makes every row its own cluster. Rows of
    // another length than the first are std::invalid_argument.
    std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                      double threshold) const;

private:
    double clampDistanceThreshold(double threshold) const;

    AppLogger logger_;
};

}  // namespace tessaro
