/*
 * Solves linear assignment problems. solve runs the row and column potentials method on a square
 * matrix of integer costs. maxScoreAssignment turns a rectangular matrix of double scores into
 * that form: it pads the matrix to square with zero costs and measures each score in micro-units
 * below the highest finite score. A non-finite score becomes one below the lowest finite score.
 * After solving, pairings with padding columns are dropped.
 */
#include "engine/Diarizer/HungarianAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace tessaro::HungarianAssignment {

namespace {

// Kept well under the int64 limit of 2^63 - 1, so adding a potential or delta to a cost below it
// cannot overflow.
constexpr std::int64_t infinity = (std::int64_t{1} << 61) - 1;
constexpr double microUnits = 1'000'000.0;

// maxFinite is the score that costs 0. fill replaces non-finite scores. The defaults apply when no
// score is finite: every cell then costs 1000000 and all choices tie.
struct ScoreRange {
    double maxFinite = 0;
    double fill = -1;
};

ScoreRange finiteRange(const std::vector<std::vector<double>>& scores) {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (const auto& row : scores) {
        for (const double score : row) {
            if (!std::isfinite(score)) continue;
            lowest = std::min(lowest, score);
            highest = std::max(highest, score);
        }
    }
    // No finite score was seen, so the default range is returned.
    if (!std::isfinite(highest)) return {};
    return {highest, lowest - 1};
}

}  // namespace

std::vector<std::int64_t> solve(std::span<const std::int64_t> costSquare, std::int64_t n) {
    if (n <= 0) return {};
    const auto size = static_cast<std::size_t>(n);
    // Checks that the span holds exactly size * size entries without computing size * size, which
    // could overflow. With n = 3, 9 entries pass, but 10 entries fail because 10 % 3 = 1.
    if (costSquare.size() / size != size || costSquare.size() % size != 0) {
        throw std::invalid_argument("Assignment needs " + std::to_string(n) + " x " + std::to_string(n) +
                                    " costs, got " + std::to_string(costSquare.size()));
    }
    const auto cost = [&](std::size_t row, std::size_t column) { return costSquare[row * size + column]; };
    // The arrays are 1-based, with index 0 as a virtual column. p[j] is the row matched to column
    // j (0 means none), way[j] is the previous column on the current path, and u and v are the row
    // and column potentials.
    std::vector<std::int64_t> u(size + 1, 0), v(size + 1, 0);
    std::vector<std::size_t> p(size + 1, 0), way(size + 1, 0);
    for (std::size_t i = 1; i <= size; ++i) {
        // Each new row starts its search from the virtual column 0.
        p[0] = i;
        std::size_t j0 = 0;
        std::vector<std::int64_t> minv(size + 1, infinity);
        std::vector<bool> used(size + 1, false);
        do {
            used[j0] = true;
            const std::size_t i0 = p[j0];
            std::int64_t delta = infinity;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= size; ++j) {
                if (used[j]) continue;
                // The reduced cost stays non-negative for every row on the path, so minv only
                // falls.
                const std::int64_t current = cost(i0 - 1, j - 1) - u[i0] - v[j];
                if (current < minv[j]) {
                    minv[j] = current;
                    way[j] = j0;
                }
                // The strict < keeps the first, that is the lowest, column among equal slacks.
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Shifting the potentials by delta keeps the reduced costs of the matched pairs at
            // zero and lowers the slack of every unvisited column, so j1 becomes tight.
            for (std::size_t j = 0; j <= size; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Walks the path back to column 0, moving each row one column along it, which frees a
        // place for row i.
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<std::int64_t> assignment(size, -1);
    for (std::size_t j = 1; j <= size; ++j) {
        // After all n rows have been placed, every column holds a row.
        if (p[j] != 0) assignment[p[j] - 1] = static_cast<std::int64_t>(j - 1);
    }
    return assignment;
}

std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
    if (scores.empty()) return {};
    const std::size_t columns = scores.front().size();
    for (const auto& row : scores) {
        if (row.size() != columns) throw std::invalid_argument("Score rows differ in length");
    }
    // With no columns, no row can be paired.
    if (columns == 0) return std::vector<std::int64_t>(scores.size(), -1);
    const ScoreRange range = finiteRange(scores);
    // Padding cells cost 0, so the extra rows or columns pair off freely without changing which
    // real pairs win.
    const std::size_t n = std::max(scores.size(), columns);
    // The potentials add up to n costs; keeping them below the solver's
    // infinity keeps every intermediate sum inside 64 bits.
    const double largestCost = std::round((range.maxFinite - range.fill) * microUnits);
    // Uses n + 1 rather than n to leave headroom for rounding and for the per-step delta.
    if (!(largestCost * static_cast<double>(n + 1) < static_cast<double>(infinity))) {
        throw std::invalid_argument("Scores spread too far for integer costs");
    }
    std::vector<std::int64_t> costs(n * n, 0);
    for (std::size_t r = 0; r < scores.size(); ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            const double score = std::isfinite(scores[r][c]) ? scores[r][c] : range.fill;
            // The highest finite score costs 0. For example, with maxFinite = 0.9 a score of 0.4
            // costs 500000.
            costs[r * n + c] = std::llround((range.maxFinite - score) * microUnits);
        }
    }
    const auto solved = solve(costs, static_cast<std::int64_t>(n));
    std::vector<std::int64_t> assignment(scores.size(), -1);
    for (std::size_t r = 0; r < scores.size(); ++r) {
        // Rows paired with a padding column (when rows outnumber columns) stay -1.
        if (solved[r] >= 0 && static_cast<std::size_t>(solved[r]) < columns) assignment[r] = solved[r];
    }
    return assignment;
}

}  // namespace tessaro::HungarianAssignment
