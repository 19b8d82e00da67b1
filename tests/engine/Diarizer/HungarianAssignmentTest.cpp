/*
 * Checks HungarianAssignment against exhaustive search on random square matrices, then pins down
 * edge cases: empty and one-cell input, ties, rectangular score tables, non-finite scores and
 * refused input. solve takes a flat row-major vector of n*n costs and minimises the total.
 * maxScoreAssignment takes rows of scores, maximises, and returns a column index or -1 for each
 * row. Against brute force the tests compare totals rather than exact assignments, because tied
 * costs allow several optimal permutations.
 */
#include "engine/Diarizer/HungarianAssignment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>

using namespace tessaro;

namespace {

// The best total over every permutation of the columns.
std::int64_t bruteForceMinimum(const std::vector<std::int64_t>& costs, std::size_t n) {
    // Starting from the sorted identity lets next_permutation visit all n! orders; n is at most 7
    // here, so at most 5040.
    std::vector<std::size_t> columns(n);
    std::iota(columns.begin(), columns.end(), 0);
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    do {
        std::int64_t total = 0;
        for (std::size_t row = 0; row < n; ++row) total += costs[row * n + columns[row]];
        best = std::min(best, total);
    } while (std::next_permutation(columns.begin(), columns.end()));
    return best;
}

std::int64_t totalOf(const std::vector<std::int64_t>& costs, std::size_t n, const std::vector<std::int64_t>& rows) {
    std::int64_t total = 0;
    // rows[row] is the column chosen for that row, used to index the row-major costs.
    for (std::size_t row = 0; row < n; ++row) total += costs[row * n + static_cast<std::size_t>(rows[row])];
    return total;
}

bool isPermutation(std::vector<std::int64_t> assignment) {
    // Sorting a copy and matching it to 0..n-1 rejects repeated columns, out-of-range ones and -1.
    std::sort(assignment.begin(), assignment.end());
    for (std::size_t i = 0; i < assignment.size(); ++i) {
        if (assignment[i] != static_cast<std::int64_t>(i)) return false;
    }
    return true;
}

}  // namespace

TEST(HungarianAssignmentTest, SolveAgreesWithBruteForceUpToSevenBySeven) {
    // Fixed seeds keep the random cases reproducible.
    std::mt19937_64 random(42);
    for (std::size_t n = 1; n <= 7; ++n) {
        for (int trial = 0; trial < 20; ++trial) {
            // Even trials draw costs from 0 to 5, which forces many ties; odd trials draw from 0
            // to 1000.
            std::uniform_int_distribution<std::int64_t> cost(0, trial % 2 == 0 ? 5 : 1000);
            std::vector<std::int64_t> costs(n * n);
            for (auto& value : costs) value = cost(random);
            const auto assignment = HungarianAssignment::solve(costs, static_cast<std::int64_t>(n));
            ASSERT_TRUE(isPermutation(assignment));
            EXPECT_EQ(totalOf(costs, n, assignment), bruteForceMinimum(costs, n)) << "n " << n << " trial " << trial;
        }
    }
}

TEST(HungarianAssignmentTest, MaxScoreAgreesWithBruteForceUpToSevenBySeven) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> score(-1.0, 1.0);
    for (std::size_t n = 1; n <= 7; ++n) {
        for (int trial = 0; trial < 10; ++trial) {
            std::vector<std::vector<double>> scores(n, std::vector<double>(n));
            std::vector<std::int64_t> negated(n * n);
            for (std::size_t r = 0; r < n; ++r) {
                for (std::size_t c = 0; c < n; ++c) {
                    // Scores are rounded to three decimals so that scaling by 1000 gives exact
                    // integers; 0.123 becomes a cost of -123. Minimising the negated costs equals
                    // maximising the scores.
                    scores[r][c] = std::round(score(random) * 1000) / 1000;
                    negated[r * n + c] = -std::llround(scores[r][c] * 1000);
                }
            }
            const auto assignment = HungarianAssignment::maxScoreAssignment(scores);
            ASSERT_TRUE(isPermutation(assignment));
            EXPECT_EQ(totalOf(negated, n, assignment), bruteForceMinimum(negated, n));
        }
    }
}

TEST(HungarianAssignmentTest, SmallCases) {
    EXPECT_EQ(HungarianAssignment::solve(std::vector<std::int64_t>{7}, 1), std::vector<std::int64_t>{0});
    EXPECT_TRUE(HungarianAssignment::solve({}, 0).empty());
    EXPECT_TRUE(HungarianAssignment::maxScoreAssignment({}).empty());
    // Rows with no columns can take nothing and get -1.
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{}, {}}), (std::vector<std::int64_t>{-1, -1}));
    // With all scores tied, rows take columns in order.
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{0.9, 0.9}, {0.9, 0.9}}), (std::vector<std::int64_t>{0, 1}));
}

TEST(HungarianAssignmentTest, RectangularScores) {
    const auto wide = HungarianAssignment::maxScoreAssignment({{0.1, 0.9, 0.3}, {0.8, 0.7, 0.2}});
    // Row 0 takes its 0.9 and row 1 its 0.8, for a total of 1.7.
    EXPECT_EQ(wide, (std::vector<std::int64_t>{1, 0}));
    const auto tall = HungarianAssignment::maxScoreAssignment({{0.9, 0.1}, {0.8, 0.2}, {0.1, 0.7}});
    // With three rows and two columns one row is left over. 0.9 + 0.7 = 1.6 beats every pairing
    // that uses row 1, so row 1 gets -1.
    EXPECT_EQ(tall, (std::vector<std::int64_t>{0, -1, 1}));
}

TEST(HungarianAssignmentTest, NonFiniteScoresComeLast) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The NaN cell is avoided: row 0 takes 0.5 and row 1 takes 0.4.
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{nan, 0.5}, {0.4, 0.3}}), (std::vector<std::int64_t>{1, 0}));
    // Row 1 is left only its NaN cell and still gets it.
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{0.9, 0.1}, {nan, inf}}).at(0), 0);
    // Row 1 ends up with column 1, whose value is infinity.
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{0.9, 0.1}, {nan, inf}}).at(1), 1);
    // With every cell NaN the rows still receive distinct columns in order.
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{nan, nan}, {nan, nan}}), (std::vector<std::int64_t>{0, 1}));
}

TEST(HungarianAssignmentTest, BadInputIsRefused) {
    // Ragged rows, scores as large as 1e13 and a cost vector whose length is not n*n each throw
    // std::invalid_argument.
    EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{0.1, 0.2}, {0.3}}), std::invalid_argument);
    EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{1e13, -1e13}, {0, 0}}), std::invalid_argument);
    EXPECT_THROW(HungarianAssignment::solve(std::vector<std::int64_t>{1, 2, 3}, 2), std::invalid_argument);
}
