#pragma once

#include <cstdint>
#include <vector>

// Per-window cluster assignment in which no two local speakers of one window
// share a cluster.
namespace tessaro::ConstrainedClusterAssignment {

inline constexpr std::int64_t unassigned = -2;

// For each embedding (a row of cluster scores, higher is better) the cluster
// maximising its window's total score without repeats, or `unassigned` when
// its window has more embeddings than clusters. Lists of unequal length, or
// ragged rows within a window, are std::invalid_argument.
std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                 const std::vector<std::int64_t>& chunkIndices);

}  // namespace tessaro::ConstrainedClusterAssignment
