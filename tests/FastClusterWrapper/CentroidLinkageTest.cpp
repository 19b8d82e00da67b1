/*
 * Tests fastcluster_compute_centroid_linkage, which takes n rows of dim doubles and writes n-1
 * merge records of four doubles each: smaller id, larger id, distance and new cluster size. It
 * returns a status code. The tests check its argument checks and their order, hand-traced small
 * inputs, NaN rejection, a distance bound for unit rows, bit-for-bit agreement with an exhaustive
 * reference, and allocation failures forced through the replaced operator new.
 */
#include "FastClusterWrapper/CentroidLinkage.hpp"

#include "tests/FastClusterWrapper/FailingAllocator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Fills output buffers, so any entry the routine did not write stays recognisable.
constexpr double sentinel = -12345.0;

std::vector<double> link(const std::vector<double>& rows, std::size_t n, std::size_t dim, std::uint32_t expected = 0) {
    // Four doubles per merge. n of 0 or 1 gets one element, so the pointer passed is never that of
    // an empty vector.
    std::vector<double> output(n > 1 ? 4 * (n - 1) : 1, sentinel);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(rows.data(), n, dim, output.data(), output.size()), expected);
    return output;
}

// The same linkage by exhaustive search: every step merges the closest active
// pair (the larger id's first nearest smaller id; the smallest larger id on
// ties), with the routine's sums, centroid formula and output layout.
std::vector<double> bruteForce(const std::vector<double>& rows, std::size_t n, std::size_t dim) {
    std::vector<std::vector<double>> vectors;
    std::vector<double> sizes;
    for (std::size_t i = 0; i < n; ++i) {
        vectors.emplace_back(rows.begin() + static_cast<std::ptrdiff_t>(i * dim),
                             rows.begin() + static_cast<std::ptrdiff_t>((i + 1) * dim));
        sizes.push_back(1);
    }
    std::vector<bool> active(n, true);
    // Sixteen partial sums over whole blocks of sixteen terms, the rest's blocks of
    // four into the first four, combined pairwise; the last terms one by one.
    const auto distance = [&](std::size_t a, std::size_t b) {
        double partial[16] = {};
        // For dim 37: blocks is 32 and quads is 36. Terms 0–31 go to partial[l % 16], terms 32–35
        // go to partial[0..3], and term 36 is added alone after the pairwise combination.
        const std::size_t blocks = dim / 16 * 16;
        const std::size_t quads = dim / 4 * 4;
        for (std::size_t l = 0; l < quads; ++l) {
            const double d = vectors[a][l] - vectors[b][l];
            double& sum = partial[l < blocks ? l % 16 : l % 4];
            sum = std::fma(d, d, sum);
        }
        double quarter[4];
        for (std::size_t k = 0; k < 4; ++k) quarter[k] = (partial[k] + partial[k + 4]) + (partial[k + 8] + partial[k + 12]);
        double sum = (quarter[0] + quarter[1]) + (quarter[2] + quarter[3]);
        for (std::size_t l = quads; l < dim; ++l) {
            const double d = vectors[a][l] - vectors[b][l];
            sum = std::fma(d, d, sum);
        }
        return sum;
    };
    std::vector<double> output;
    // n-1 merges. Each new cluster takes the next id, n, n+1 and so on, appended to vectors, sizes
    // and active.
    for (std::size_t t = 0; t + 1 < n; ++t) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t p = 0, q = 0;
        for (std::size_t i = 0; i < vectors.size(); ++i) {
            if (!active[i]) continue;
            for (std::size_t j = 0; j < i; ++j) {
                if (!active[j]) continue;
                const double d = distance(i, j);
                if (d < best) {
                    best = d;
                    p = i;
                    q = j;
                }
            }
        }
        active[p] = active[q] = false;
        std::vector<double> centroid(dim);
        for (std::size_t l = 0; l < dim; ++l) {
            // The weighted mean with the same fma rounding as the routine, so the later distances
            // agree to the bit.
            centroid[l] = std::fma(vectors[p][l], sizes[p], vectors[q][l] * sizes[q]) / (sizes[p] + sizes[q]);
        }
        vectors.push_back(centroid);
        sizes.push_back(sizes[p] + sizes[q]);
        active.push_back(true);
        // Distances are compared squared and output as a square root. For example, points (0,0)
        // and (3,4) give best 25 and a record of 5.
        output.insert(output.end(), {static_cast<double>(q), static_cast<double>(p), std::sqrt(best), sizes.back()});
    }
    return output;
}

std::vector<double> seededRows(std::mt19937_64& random, std::size_t n, std::size_t dim, bool unit, bool duplicate) {
    std::normal_distribution<double> gaussian(0, 1);
    std::vector<double> rows(n * dim);
    for (auto& value : rows) value = gaussian(random);
    if (unit) {
        for (std::size_t i = 0; i < n; ++i) {
            double norm = 0;
            for (std::size_t l = 0; l < dim; ++l) norm += rows[i * dim + l] * rows[i * dim + l];
            for (std::size_t l = 0; l < dim; ++l) rows[i * dim + l] /= std::sqrt(norm);
        }
    }
    if (duplicate && n > 2) {
        // One row repeated: a single zero distance, so no tie decides the order.
        const std::size_t from = random() % n, to = (from + 1 + random() % (n - 1)) % n;
        std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(from * dim), dim,
                    rows.begin() + static_cast<std::ptrdiff_t>(to * dim));
    }
    return rows;
}

}  // namespace

// Each bad call must return its status without allocating and without touching the output. Cases
// with too many rows or too much width pass a capacity too short for their sizes, which shows that
// status 2 is checked before status 3.
TEST(CentroidLinkage, StatusesInCheckOrder) {
    const std::vector<double> rows(8, 1.0);
    std::vector<double> output(16, sentinel);
    constexpr std::size_t huge = std::size_t{1} << 31;
    struct Case {
        const char* name;
        const double* input;
        std::size_t n, dim;
        double* out;
        std::size_t capacity;
        std::uint32_t status;
    };
    const std::vector<Case> cases{
        {"null input", nullptr, 0, 0, output.data(), 16, 1},
        {"null output", rows.data(), 0, 0, nullptr, 16, 1},
        {"no rows", rows.data(), 0, 0, output.data(), 0, 0},
        {"no dimension", rows.data(), 2, 0, output.data(), 16, 1},
        {"too many rows", rows.data(), huge, 1, output.data(), 16, 2},
        {"too wide", rows.data(), 2, huge, output.data(), 16, 2},
        {"short output", rows.data(), 4, 2, output.data(), 11, 3},
        {"short output for one merge", rows.data(), 2, 4, output.data(), 3, 3},
        {"one row", rows.data(), 1, 8, output.data(), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With 2, the first allocation brings the count to 1 without failing, so any allocation at
        // all leaves a value other than 2.
        failingallocator::remaining = 2;  // counts allocations down without failing the first
        EXPECT_EQ(fastcluster_compute_centroid_linkage(c.input, c.n, c.dim, c.out, c.capacity), c.status);
        EXPECT_EQ(failingallocator::remaining, 2) << "allocated";
        // Zero turns the countdown off again, so gtest's own allocations are never made to fail.
        failingallocator::remaining = 0;
        EXPECT_EQ(output, std::vector<double>(16, sentinel));
    }
}

TEST(CentroidLinkage, SmallCases) {
    EXPECT_EQ(link({0, 0, 3, 4}, 2, 2), (std::vector<double>{0, 1, 5, 2}));
    // Rows 0 and 1 merge at 1 into cluster 3, at 0.5. Row 2, at 3, is then 2.5 away, and the new
    // cluster has size 3.
    EXPECT_EQ(link({0, 1, 3}, 3, 1), (std::vector<double>{0, 1, 1, 2, 2, 3, 2.5, 3}));
    // Duplicates merge at 0; an inversion is kept in merge order.
    EXPECT_EQ(link({5, 5, 9}, 3, 1), (std::vector<double>{0, 1, 0, 2, 2, 3, 4, 3}));
    // The distance from (0,0) to (2,0) is 2, and both are about 2.06 from (1,1.8). They merge at 2
    // into (1,0), which is only 1.8 from the third point, so the later height is lower.
    const auto inverted = link({0, 0, 2, 0, 1, 1.8}, 3, 2);
    EXPECT_EQ(inverted[0], 0);
    EXPECT_EQ(inverted[1], 1);
    EXPECT_EQ(inverted[2], 2);
    EXPECT_LT(inverted[6], inverted[2]);
    EXPECT_EQ(inverted[7], 3);
}

TEST(CentroidLinkage, NanAnywhereIsStatusFive) {
    // A NaN at each of the five positions in turn must give status 5.
    for (std::size_t at = 0; at < 5; ++at) {
        std::vector<double> rows{0, 1, 2, 3, 100};
        rows[at] = std::numeric_limits<double>::quiet_NaN();
        link(rows, 5, 1, 5);
    }
}

// Centroids of unit vectors lie inside the unit ball, so no two clusters are ever more than 2
// apart. The last merge holds all 60 rows.
TEST(CentroidLinkage, UnitRowsStayWithinTwo) {
    std::mt19937_64 random(3);
    const auto rows = seededRows(random, 60, 8, true, false);
    const auto output = link(rows, 60, 8);
    for (std::size_t t = 0; t < 59; ++t) {
        EXPECT_GE(output[4 * t + 2], 0.0);
        EXPECT_LE(output[4 * t + 2], 2.0);
    }
    EXPECT_EQ(output[4 * 58 + 3], 60.0);
}

TEST(CentroidLinkage, MatchesExhaustiveSearchBitForBit) {
    std::mt19937_64 random(2026);
    for (int trial = 0; trial < 40; ++trial) {
        // n runs from 2 to 200 and dim from 1 to 40.
        const std::size_t n = 2 + random() % 199;
        const std::size_t dim = 1 + random() % 40;
        const bool unit = trial % 2 == 0 && dim > 1;  // unit rows of one value are all ±1: ties
        const bool duplicate = trial % 3 == 0;
        SCOPED_TRACE("n " + std::to_string(n) + " dim " + std::to_string(dim) + (unit ? " unit" : " raw") +
                     (duplicate ? " with a duplicate" : ""));
        const auto rows = seededRows(random, n, dim, unit, duplicate);
        const auto expected = bruteForce(rows, n, dim);
        const auto actual = link(rows, n, dim);
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            // memcmp compares bit patterns, so even 0 and -0 would count as different.
            ASSERT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(double)), 0)
                << "row " << i / 4 << " column " << i % 4 << ": " << actual[i] << " vs " << expected[i];
        }
    }
}

TEST(CentroidLinkage, AllocationFailureIsStatusFour) {
    std::mt19937_64 random(9);
    const auto rows = seededRows(random, 30, 4, false, false);
    std::vector<double> output(4 * 29);
    int failures = 0;
    // failAt k makes the k-th allocation throw. If the run made fewer than k allocations, the
    // count never reaches zero and the call must succeed.
    for (long failAt = 1; failAt <= 12; ++failAt) {
        SCOPED_TRACE(failAt);
        failingallocator::remaining = failAt;
        const auto status = fastcluster_compute_centroid_linkage(rows.data(), 30, 4, output.data(), output.size());
        // The count is zero only when the failing allocation actually happened.
        const bool failed = failingallocator::remaining == 0;
        failingallocator::remaining = 0;
        if (failed) {
            ++failures;
            EXPECT_EQ(status, 4u);
        } else {
            EXPECT_EQ(status, 0u);
        }
    }
    EXPECT_GE(failures, 8);  // every allocation of the set-up was made to fail once
}
