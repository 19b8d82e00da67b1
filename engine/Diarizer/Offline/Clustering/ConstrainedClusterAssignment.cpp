/*
 * Assigns each embedding a cluster one window at a time, so that two embeddings from the same
 * window never share a cluster. Embeddings are grouped by window index, and each group's score
 * rows are solved together as one assignment problem.
 */
#include "engine/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"

#include "engine/Diarizer/HungarianAssignment.hpp"

#include <map>
#include <stdexcept>

namespace tessaro::ConstrainedClusterAssignment {

std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                 const std::vector<std::int64_t>& chunkIndices) {
    if (scores.size() != chunkIndices.size()) {
        throw std::invalid_argument("Constrained assignment needs one window index per embedding");
    }
    // std::map visits windows in ascending index order, and each member list keeps input order;
    // row r of a window's problem therefore maps back to members[r].
    std::map<std::int64_t, std::vector<std::size_t>> windows;
    for (std::size_t i = 0; i < chunkIndices.size(); ++i) windows[chunkIndices[i]].push_back(i);

    std::vector<std::int64_t> clusters(scores.size(), unassigned);
    for (const auto& [window, members] : windows) {
        std::vector<std::vector<double>> rows;
        rows.reserve(members.size());
        for (const auto i : members) rows.push_back(scores[i]);
        const auto columns = HungarianAssignment::maxScoreAssignment(rows);
        for (std::size_t r = 0; r < members.size(); ++r) {
            // A negative column from the solver means the row got no cluster, so it is stored as
            // `unassigned` (-2) rather than as the solver's own value.
            clusters[members[r]] = columns[r] < 0 ? unassigned : columns[r];
        }
    }
    return clusters;
}

}  // namespace tessaro::ConstrainedClusterAssignment
