/*
 * Tests AHCClustering::cluster, which labels rows by agglomerative clustering cut at a distance
 * threshold and numbers the labels in order of first appearance. The tests cover a table of edge
 * cases, clamping of the threshold into [0, 2] with warnings captured from the OfflineAHC log, the
 * fallback when the linkage fails, cuts through an inverted merge, recovery of seeded groups and
 * the rejection of ragged rows.
 */
#include "engine/Diarizer/Offline/Clustering/AHCClustering.hpp"

#include "tests/engine/Diarizer/Offline/Clustering/ClusteringTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace tessaro;
using Labels = std::vector<std::int64_t>;
using Rows = std::vector<std::vector<double>>;

TEST(AHCClustering, CasesWithTheirLabels) {
    struct Case {
        const char* name;
        Rows rows;
        double threshold;
        Labels labels;
    };
    const double inside = 0.6;
    // The cases show distances are taken between rows scaled to unit length: {1,0} and {0,3} are
    // √2 ≈ 1.414 apart, so 0.6 separates them and 1.5 joins them, while an all-zero row lies
    // exactly 1 from a unit row.
    const std::vector<Case> cases{
        {"no rows", {}, inside, {}},
        {"one row", {{1, 2}}, inside, {0}},
        {"rows of length 0", {{}, {}, {}}, inside, {0, 0, 0}},
        {"identical rows at threshold 0", {{1, 1}, {2, 2}}, 0, {0, 0}},
        {"orthogonal rows at 0.6", {{1, 0}, {0, 3}}, inside, {0, 1}},
        {"orthogonal rows at 1.5", {{1, 0}, {0, 3}}, 1.5, {0, 0}},
        {"first appearance order", {{1, 0.01}, {0, 1}, {1, -0.01}}, inside, {0, 1, 0}},
        {"exactly at the threshold joins", {{1, 0}, {0, 1}}, std::sqrt(2.0), {0, 0}},
        {"all-zero row is 1 from unit rows", {{0, 0}, {1, 0}}, 1.0, {0, 0}},
        {"all-zero row beyond 0.99", {{0, 0}, {1, 0}}, 0.99, {0, 1}},
    };
    const AHCClustering clustering;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clustering.cluster(c.rows, c.threshold), c.labels);
    }
}

TEST(AHCClustering, ThresholdsOutsideTheRangeAreClampedWithAWarning) {
    const Rows rows{{1, 0}, {0, 1}, {-1, 0}, {1, 0}};
    const AHCClustering clustering;
    {
        const testsupport::CapturedLog log("OfflineAHC");
        // 5 is clamped to 2, the largest distance between unit rows, so even the opposite rows
        // {1,0} and {-1,0} join.
        EXPECT_EQ(clustering.cluster(rows, 5), (Labels{0, 0, 0, 0}));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Clustering threshold 5.0 outside [0, 2]; clamping"});
    }
    {
        const testsupport::CapturedLog log("OfflineAHC");
        // -0.5 is clamped to 0, so only the identical rows 0 and 3 share a label.
        EXPECT_EQ(clustering.cluster(rows, -0.5), (Labels{0, 1, 2, 0}));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Clustering threshold -0.5 outside [0, 2]; clamping"});
    }
    {
        const testsupport::CapturedLog log("OfflineAHC");
        // Only rows at distance exactly 0 merge.
        EXPECT_EQ(clustering.cluster(rows, std::numeric_limits<double>::quiet_NaN()), (Labels{0, 1, 2, 0}));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Clustering threshold is NaN; disabling AHC merging"});
    }
}

TEST(AHCClustering, FailedLinkageMakesEveryRowItsOwnCluster) {
    const testsupport::CapturedLog log("OfflineAHC");
    // The NaN component makes the linkage fail, and then even the identical rows 0 and 1 get
    // separate labels.
    const Rows rows{{1, 0}, {1, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    EXPECT_EQ(AHCClustering().cluster(rows, 2), (Labels{0, 1, 2}));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"fastcluster failed with status 5"});
}

TEST(AHCClustering, AnInversionJoinsItsWholeSubtree) {
    // Rows 0 and 1 (85° apart) merge first at 1.351; their centroid is 1.242
    // from row 2, so the root lies below its child. A cut at 1.3 still joins
    // the child's rows through the root.
    const double angle = 85.0 * std::acos(-1.0) / 180.0;
    const Rows rows{{1, 0, 0}, {std::cos(angle), std::sin(angle), 0}, {0, 0, 1}};
    const AHCClustering clustering;
    EXPECT_EQ(clustering.cluster(rows, 1.3), (Labels{0, 0, 0}));
    // 1.2 lies below both merge heights, so no rows join; 1.36 lies above both, so all three join.
    EXPECT_EQ(clustering.cluster(rows, 1.2), (Labels{0, 1, 2}));
    EXPECT_EQ(clustering.cluster(rows, 1.36), (Labels{0, 0, 0}));
}

TEST(AHCClustering, SeparatedGroupsAreFound) {
    std::mt19937_64 random(5);
    // 60 rows around 4 centres with noise 0.05, where row i comes from centre i % 4, so
    // first-appearance labels must be exactly i % 4.
    const auto rows = clusteringtest::clusteredRows(random, 60, 16, 4, 0.05);
    const auto labels = AHCClustering().cluster(rows, 0.6);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(labels[i], static_cast<std::int64_t>(i % 4)) << i;
}

TEST(AHCClustering, RaggedRowsAreRefused) {
    // Rows of different lengths are refused with invalid_argument.
    EXPECT_THROW(AHCClustering().cluster({{1, 0}, {1}}, 0.6), std::invalid_argument);
}
