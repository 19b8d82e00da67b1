#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Linear assignment: one-to-one pairings of rows and columns.
namespace tessaro::HungarianAssignment {

// The minimum-cost perfect matching of an n x n row-major cost matrix, by row
// and column potentials in O(n^3): entry i is row i's column. Among equal
// choices the lowest column wins. Costs must keep their sums within 64 bits;
// a matrix of other than n x n costs is std::invalid_argument.
std::vector<std::int64_t> solve(std::span<const std::int64_t> costSquare, std::int64_t n);

// The maximum-score assignment of a rectangular matrix: per row its column, or
// -1 when it gets none. Scores are compared in micro-units (closer ones tie);
// a non-finite score is worse than every finite one. Ragged rows, or scores
// spread too far for integer costs, are std::invalid_argument.
std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores);

}  // namespace tessaro::HungarianAssignment
