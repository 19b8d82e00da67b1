/*
 * Counts the clusters of a VBx result in two ways. One counts priors above an epsilon; the other
 * counts distinct arg-max winners over the responsibility rows. Each falls back to a coarser count
 * when its data is empty.
 */
#include "engine/Diarizer/Offline/Core/VBxOutput.hpp"

#include <algorithm>
#include <set>

namespace tessaro {

std::int64_t VBxOutput::activeClusterCount() const {
    if (pi.empty()) return numClusters;
    return std::count_if(pi.begin(), pi.end(), [](double weight) { return weight > activeClusterEpsilon; });
}

std::int64_t VBxOutput::assignedClusterCount() const {
    std::set<std::size_t> winners;
    for (const auto& row : gamma) {
        if (row.empty()) continue;
        std::size_t best = 0;
        for (std::size_t k = 1; k < row.size(); ++k) {
            // Strict comparison keeps the first maximum on ties; for example, row {0.4, 0.4, 0.2}
            // picks cluster 0.
            if (row[k] > row[best]) best = k;
        }
        winners.insert(best);
    }
    return winners.empty() ? activeClusterCount() : static_cast<std::int64_t>(winners.size());
}

}  // namespace tessaro
