/*
 * Tests ConstrainedClusterAssignment::assign, which gives each row of cluster scores a cluster,
 * with distinct clusters for rows that share a window id, and refuses lists of different lengths.
 */
#include "engine/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tessaro;
using Labels = std::vector<std::int64_t>;

TEST(ConstrainedClusterAssignment, OneClusterPerLocalSpeakerOfAWindow) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> scores;
        Labels chunks;
        Labels clusters;
    };
    // In the third case, giving row 0 cluster 1 and row 1 cluster 0 scores 0.5 + 0.8 = 1.3,
    // beating 0.9 + 0.1 = 1.0. In the first case, the row that cannot get a third distinct cluster
    // is given -2.
    const std::vector<Case> cases{
        {"three speakers, two clusters", {{0.9, 0.1}, {0.8, 0.2}, {0.7, 0.6}}, {4, 4, 4}, {0, -2, 1}},
        {"windows may reuse a cluster", {{0.9, 0.1}, {0.8, 0.2}}, {0, 1}, {0, 0}},
        {"both prefer one cluster", {{0.9, 0.5}, {0.8, 0.1}}, {3, 3}, {1, 0}},
        {"interleaved windows", {{0.9, 0.1}, {0.2, 0.3}, {0.8, 0.7}}, {1, 2, 1}, {0, 1, 1}},
        {"nothing", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConstrainedClusterAssignment::assign(c.scores, c.chunks), c.clusters);
    }
}

TEST(ConstrainedClusterAssignment, MismatchedListsAreRefused) {
    EXPECT_THROW(ConstrainedClusterAssignment::assign({{1.0}}, {0, 1}), std::invalid_argument);
}
