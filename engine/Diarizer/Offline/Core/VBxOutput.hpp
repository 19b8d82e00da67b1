#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaro {

// The VBx refinement's clusters, possibly replaced by the speaker-count
// constraints.
struct VBxOutput {
    static constexpr double activeClusterEpsilon = 1e-7;

    std::vector<std::vector<double>> gamma;  // [embedding][cluster] responsibilities
    std::vector<double> pi;                  // cluster priors
    std::vector<std::vector<std::int64_t>> hardClusters;
    std::vector<std::vector<double>> centroids;  // only after a re-clustering
    std::int64_t numClusters = 0;
    std::vector<double> elbos;
    bool wasAdjusted = false;
    std::optional<std::int64_t> originalClusterCount;

    // Clusters whose prior exceeds the epsilon; numClusters without priors.
    std::int64_t activeClusterCount() const;
    // Distinct winning clusters over the non-empty rows of gamma (first
    // maximum wins); activeClusterCount when there are none.
    std::int64_t assignedClusterCount() const;
};

}  // namespace tessaro
