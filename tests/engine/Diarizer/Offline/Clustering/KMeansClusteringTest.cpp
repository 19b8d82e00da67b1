/*
 * Tests KMeansClustering: the outputs of its seeded generator, bounded draws with rejection,
 * degenerate inputs, first-of-equals assignment, determinism for a seed, slow-convergence warnings
 * captured from the KMeansClustering log, and the order in which empty clusters redraw. The last
 * test reproduces the start by hand: a shuffle of the row indices drawn from the same generator,
 * the first k shuffled rows as initial centroids, one assignment step, then means or redraws.
 */
#include "engine/Diarizer/Offline/Clustering/KMeansClustering.hpp"

#include "tests/engine/Diarizer/Offline/Clustering/ClusteringTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace tessaro;
using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

TEST(KMeansClustering, SeededGeneratorValues) {
    // Worked out once from state ← state × 6364136223846793005 + 1442695040888963407.
    KMeansClustering::SeededRNG zero{0};
    // From state 0, the first output equals the increment, which shows next() returns the newly
    // updated state.
    EXPECT_EQ(zero.next(), 1442695040888963407u);
    EXPECT_EQ(zero.next(), 1876011003808476466u);
    EXPECT_EQ(zero.next(), 11166244414315200793u);
    KMeansClustering::SeededRNG fortyTwo{42};
    EXPECT_EQ(fortyTwo.next(), 10481999410520546993u);
    EXPECT_EQ(fortyTwo.next(), 4159066171780167020u);
    EXPECT_EQ(fortyTwo.next(), 7615522811268512075u);
}

TEST(KMeansClustering, BoundedDrawsAndRejection) {
    KMeansClustering::SeededRNG draws{42};
    Labels values;
    for (int i = 0; i < 5; ++i) values.push_back(static_cast<std::int64_t>(draws.below(10)));
    EXPECT_EQ(values, (Labels{5, 2, 4, 6, 6}));
    // Bound 2^63 + 1 rejects low products below 2^63 − 1: from state 1 the
    // first two draws are rejected and the third answers.
    KMeansClustering::SeededRNG rejecting{1};
    // The answer is the high half of state × bound. With bound 2^63 + 1 that is about state / 2:
    // here state 11960119808228829710 gives 5980059904114414855.
    EXPECT_EQ(rejecting.below((std::uint64_t{1} << 63) + 1), 5980059904114414855u);
    EXPECT_EQ(rejecting.state, 11960119808228829710u);
    KMeansClustering::SeededRNG one{7};
    // A bound of 1 can only give 0.
    EXPECT_EQ(one.below(1), 0u);
}

TEST(KMeansClustering, DegenerateInputs) {
    // No rows give no labels and no centroids.
    const auto none = KMeansClustering::clusterWithCentroids({}, 3, 100);
    EXPECT_TRUE(none.clusters.empty());
    EXPECT_TRUE(none.centroids.empty());
    // Rows of length 0 are all labelled 0, and no centroids are produced.
    const auto flat = KMeansClustering::clusterWithCentroids({{}, {}}, 3, 100);
    EXPECT_EQ(flat.clusters, (Labels{0, 0}));
    EXPECT_TRUE(flat.centroids.empty());
    // k = 0 labels every row 0 and produces no centroids.
    const auto noClusters = KMeansClustering::clusterWithCentroids({{1}, {2}}, 0, 100);
    EXPECT_EQ(noClusters.clusters, (Labels{0, 0}));
    EXPECT_TRUE(noClusters.centroids.empty());
    EXPECT_THROW(KMeansClustering::clusterWithCentroids({{1, 2}, {1}}, 1, 100), std::invalid_argument);
}

TEST(KMeansClustering, AsManyClustersAsRowsKeepsTheRawRows) {
    const Rows rows{{3, 4}, {0, 2}, {1, 1}};
    // With k = 5 and only 3 rows, each row forms its own cluster, and the centroids are the raw
    // rows, not scaled to unit length.
    const auto result = KMeansClustering::clusterWithCentroids(rows, 5, 100);
    EXPECT_EQ(result.clusters, (Labels{0, 1, 2}));
    EXPECT_EQ(result.centroids, rows);
}

TEST(KMeansClustering, OneClusterStopsAtOnceOnADrawnUnitRow) {
    const Rows rows{{3, 4}, {0, 2}, {2, 0}, {0, 0}};
    // With k = 1 the single centroid is one of the unit-length rows, drawn with seed 5.
    const auto result = KMeansClustering::clusterWithCentroids(rows, 1, 100, 5);
    EXPECT_EQ(result.clusters, (Labels{0, 0, 0, 0}));
    ASSERT_EQ(result.centroids.size(), 1u);
    // normalizeEmbeddings scales each row to unit length, so {3,4} becomes {0.6,0.8}.
    const auto unit = KMeansClustering::normalizeEmbeddings(rows);
    EXPECT_NE(std::find(unit.begin(), unit.end(), result.centroids[0]), unit.end());
    EXPECT_EQ(unit[3], (std::vector<double>{0, 0}));  // a zero row stays as it is
}

TEST(KMeansClustering, SeparatedGroupsAndDeterminism) {
    std::mt19937_64 random(21);
    const auto rows = clusteringtest::clusteredRows(random, 90, 12, 3, 0.05);
    // The same seed must give identical labels and centroids on both runs.
    const auto first = KMeansClustering::clusterWithCentroids(rows, 3, 100, 3);
    const auto again = KMeansClustering::clusterWithCentroids(rows, 3, 100, 3);
    EXPECT_EQ(first.clusters, again.clusters);
    EXPECT_EQ(first.centroids, again.centroids);
    // Row i comes from centre i % 3, so it must share the label of row i % 3.
    for (std::size_t i = 3; i < rows.size(); ++i) EXPECT_EQ(first.clusters[i], first.clusters[i % 3]) << i;
    EXPECT_NE(first.clusters[0], first.clusters[1]);
    EXPECT_NE(first.clusters[1], first.clusters[2]);
    EXPECT_NE(first.clusters[0], first.clusters[2]);
}

TEST(KMeansClustering, IdenticalRowsStayInTheFirstCluster) {
    // Four identical rows and k = 3: every row goes to centroid 0 (first of equals).
    const Rows rows{{1, 0}, {1, 0}, {1, 0}, {1, 0}};
    // 0 iterations leaves the start as it is.
    const auto result = KMeansClustering::clusterWithCentroids(rows, 3, 0, 9);
    EXPECT_EQ(result.clusters, (Labels{0, 0, 0, 0}));
    // Without iterations the centroids are the shuffled rows themselves.
    EXPECT_EQ(result.centroids, (Rows{{1, 0}, {1, 0}, {1, 0}}));
    const auto iterated = KMeansClustering::clusterWithCentroids(rows, 3, 5, 9);
    EXPECT_EQ(iterated.clusters, (Labels{0, 0, 0, 0}));
}

TEST(KMeansClustering, SlowConvergenceWarnsFromIteration82) {
    // Evenly spaced points on an arc relax slowly towards equal clusters.
    std::vector<std::vector<double>> rows;
    // 2000 evenly spaced points on an arc of 1.5 radians.
    for (int i = 0; i < 2000; ++i) rows.push_back({std::cos(1.5 * i / 2000), std::sin(1.5 * i / 2000)});
    {
        const testsupport::CapturedLog log("KMeansClustering");
        // With 85 iterations, warnings appear from iteration 82 through 85; with 81 iterations
        // there are none.
        KMeansClustering::clusterWithCentroids(rows, 20, 85, 0);
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"K-Means slow convergence at iteration 82",
                                                         "K-Means slow convergence at iteration 83",
                                                         "K-Means slow convergence at iteration 84",
                                                         "K-Means slow convergence at iteration 85"}));
    }
    const testsupport::CapturedLog log("KMeansClustering");
    KMeansClustering::clusterWithCentroids(rows, 20, 81, 0);
    EXPECT_TRUE(log.messages().empty());
}

TEST(KMeansClustering, EmptyClustersRedrawInClusterOrder) {
    // Three equal rows and two others, k = 4: when the shuffle starts two or
    // three centroids on the equal rows, only the first keeps them and the
    // others, left empty, each take a drawn row, cluster by cluster.
    const Rows rows{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    int checked = 0;
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        KMeansClustering::SeededRNG rng{seed};
        std::vector<std::size_t> order{0, 1, 2, 3, 4};
        // Shuffle swapping i with i + below(n - i), using the generator that the clustering itself
        // goes on drawing from.
        for (std::size_t i = 0; i + 1 < order.size(); ++i) std::swap(order[i], order[i + rng.below(order.size() - i)]);
        Rows expected;
        for (std::size_t c = 0; c < 4; ++c) expected.push_back(rows[order[c]]);
        Rows sums(4, std::vector<double>(3, 0.0));
        std::vector<int> members(4, 0);
        for (const auto& row : rows) {
            std::size_t nearest = 0;
            for (std::size_t c = 1; c < 4; ++c) {
                // The strict comparison keeps the lower index on ties, so equal rows all go to the
                // first of the equal centroids.
                if (KMeansClustering::squaredDistance(row, expected[c]) < KMeansClustering::squaredDistance(row, expected[nearest])) nearest = c;
            }
            for (std::size_t l = 0; l < 3; ++l) sums[nearest][l] += row[l];
            ++members[nearest];
        }
        // Seeds that leave fewer than two clusters empty cannot show the redraw order and are
        // skipped.
        if (std::count(members.begin(), members.end(), 0) < 2) continue;
        for (std::size_t c = 0; c < 4; ++c) {
            if (members[c] == 0) {
                // Clusters are visited in order, and each empty one takes the next draw from the
                // continuing generator; a non-empty cluster takes the mean of its members.
                expected[c] = rows[rng.below(rows.size())];
            } else {
                for (std::size_t l = 0; l < 3; ++l) expected[c][l] = sums[c][l] / members[c];
            }
        }
        const auto result = KMeansClustering::clusterWithCentroids(rows, 4, 1, seed);
        EXPECT_EQ(result.centroids, expected) << "seed " << seed;
        ++checked;
    }
    // Makes sure at least one of the 40 seeds actually exercised the redraw.
    EXPECT_GT(checked, 0);
}
