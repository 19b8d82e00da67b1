/*
 * Tests SpeakerCountConstraints::resolve and VBxClustering::applyConstraints. resolve turns the
 * requested exact, minimum and maximum speaker counts into consistent bounds no larger than the
 * number of embeddings and no smaller than 1, logging each step. applyConstraints re-clusters a
 * VBx result with k-means when its cluster count falls outside those bounds, keeps the best of ten
 * seeds by inertia, preferring the earliest seed on ties, and otherwise returns the result
 * unchanged.
 */
#include "engine/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"

#include "engine/Diarizer/Offline/Clustering/KMeansClustering.hpp"
#include "engine/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "tests/engine/Diarizer/Offline/Clustering/ClusteringTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessaro;
using Rows = std::vector<std::vector<double>>;
using std::nullopt;

TEST(SpeakerCountConstraints, ResolveTable) {
    struct Case {
        const char* name;
        std::int64_t embeddings;
        std::optional<std::int64_t> exact, min, max;
        std::optional<std::int64_t> resolvedExact;
        std::int64_t resolvedMin, resolvedMax;
        std::vector<std::string> lines;
    };
    // The cases show that the maximum defaults to the embedding count, that every bound is raised
    // to at least 1 and capped by the embeddings, and that when the minimum and maximum end up
    // equal the exact count is set to that value.
    const std::vector<Case> cases{
        {"exact above the embeddings", 5, 8, nullopt, nullopt, 5, 5, 5,
         {"Resolved constraints: numSpeakers=5, min=5, max=5"}},
        {"minimum above maximum", 10, nullopt, 4, 2, 2, 2, 2,
         {"minSpeakers (4) > maxSpeakers (2); clamping minSpeakers to 2",
          "Resolved constraints: numSpeakers=2, min=2, max=2"}},
        {"no embeddings", 0, nullopt, nullopt, nullopt, 1, 1, 1, {"Resolved constraints: numSpeakers=1, min=1, max=1"}},
        {"minimum only", 10, nullopt, 2, nullopt, nullopt, 2, 10,
         {"Resolved constraints: numSpeakers=nil, min=2, max=10"}},
        {"exact wins over bounds", 10, 3, 1, 9, 3, 3, 3, {"Resolved constraints: numSpeakers=3, min=3, max=3"}},
        {"zero and negatives become 1", 10, nullopt, -4, 0, 1, 1, 1, {"Resolved constraints: numSpeakers=1, min=1, max=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::CapturedLog log("SpeakerCountConstraints");
        const auto resolved = SpeakerCountConstraints::resolve(c.embeddings, c.exact, c.min, c.max);
        EXPECT_EQ(resolved.numSpeakers, c.resolvedExact);
        EXPECT_EQ(resolved.minSpeakers, c.resolvedMin);
        EXPECT_EQ(resolved.maxSpeakers, c.resolvedMax);
        EXPECT_EQ(log.messages(), c.lines);
    }
}

namespace {

// A VBx output whose gamma rows pick `picks[t]` and whose priors are `pi`.
VBxOutput vbxOutput(const std::vector<std::size_t>& picks, std::vector<double> pi) {
    // One-hot gamma rows, one row of hard clusters taken from the picks, and fixed elbos {1, 2},
    // so the tests can check that these are passed through.
    VBxOutput output;
    for (const auto pick : picks) {
        std::vector<double> row(pi.size(), 0.0);
        row[pick] = 1.0;
        output.gamma.push_back(row);
    }
    output.pi = std::move(pi);
    // The cluster count comes from the priors, not from the picks.
    output.numClusters = static_cast<std::int64_t>(output.pi.size());
    output.hardClusters = {std::vector<std::int64_t>(picks.begin(), picks.end())};
    output.elbos = {1.0, 2.0};
    return output;
}

}  // namespace

TEST(SpeakerCountConstraints, ApplyConstraintsWithinAndOutsideTheRange) {
    std::mt19937_64 random(13);
    const auto embeddings = clusteringtest::clusteredRows(random, 12, 8, 4, 0.05);
    // Bounds [2, 4] with no exact count.
    const SpeakerCountConstraints range{nullopt, 2, 4};
    {
        const testsupport::CapturedLog log("OfflineVBx");
        // One cluster is below the minimum of 2, so it is re-clustered to 2. The original count is
        // recorded, and the elbos are kept from the input.
        const auto one = VBxClustering::applyConstraints(vbxOutput(std::vector<std::size_t>(12, 0), {1.0}), embeddings, range);
        EXPECT_TRUE(one.wasAdjusted);
        EXPECT_EQ(one.originalClusterCount, 1);
        EXPECT_EQ(one.numClusters, 2);
        EXPECT_EQ(one.centroids.size(), 2u);
        ASSERT_EQ(one.hardClusters.size(), 1u);
        EXPECT_EQ(one.hardClusters[0].size(), 12u);
        EXPECT_EQ(one.elbos, (std::vector<double>{1.0, 2.0}));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Speaker count 1 outside bounds [2, 4]; re-clustering to 2"});
    }
    std::vector<std::size_t> three(12);
    for (std::size_t t = 0; t < 12; ++t) three[t] = t % 3;
    const auto kept = vbxOutput(three, {0.4, 0.3, 0.3});
    // Three clusters lie inside the bounds, so the hard clusters come back unchanged.
    const auto unchanged = VBxClustering::applyConstraints(kept, embeddings, range);
    EXPECT_FALSE(unchanged.wasAdjusted);
    EXPECT_EQ(unchanged.hardClusters, kept.hardClusters);
    // Five priors make the count 5, although the picks use only three labels, so it is cut to the
    // maximum of 4.
    const auto five = VBxClustering::applyConstraints(vbxOutput(three, {0.3, 0.3, 0.2, 0.1, 0.1}), embeddings, range);
    EXPECT_TRUE(five.wasAdjusted);
    EXPECT_EQ(five.originalClusterCount, 5);
    EXPECT_EQ(five.numClusters, 4);
    // Four well-separated groups: the best of ten seeds finds them.
    for (std::size_t t = 4; t < 12; ++t) EXPECT_EQ(five.hardClusters[0][t], five.hardClusters[0][t % 4]);
    // Without constraints nothing is adjusted.
    EXPECT_FALSE(VBxClustering::applyConstraints(kept, embeddings, nullopt).wasAdjusted);
}

TEST(SpeakerCountConstraints, EarliestSeedWinsTiesOfInertia) {
    // Three exact pairs and k = 3: the runs that find the pairs all reach
    // inertia 0, with their labels numbered by their own draws.
    const Rows embeddings{{1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}};
    std::vector<KMeansClustering::Result> runs;
    std::vector<double> inertias;
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
        runs.push_back(KMeansClustering::clusterWithCentroids(embeddings, 3, 100, seed));
        double inertia = 0;
        for (std::size_t r = 0; r < embeddings.size(); ++r) {
            // Inertia is the sum of squared distances from each row to its assigned centroid.
            inertia += KMeansClustering::squaredDistance(runs.back().centroids[static_cast<std::size_t>(runs.back().clusters[r])],
                                                         embeddings[r]);
        }
        inertias.push_back(inertia);
    }
    // min_element returns the first minimum, so best is the earliest seed with the lowest inertia.
    const auto best = static_cast<std::size_t>(std::min_element(inertias.begin(), inertias.end()) - inertias.begin());
    // Looks for a later seed with the same inertia but different labels, proving the tie is real
    // before checking which seed wins.
    const auto tied = std::find_if(runs.begin() + static_cast<std::ptrdiff_t>(best) + 1, runs.end(), [&](const auto& run) {
        return inertias[static_cast<std::size_t>(&run - runs.data())] == inertias[best] && run.clusters != runs[best].clusters;
    });
    ASSERT_NE(tied, runs.end()) << "the data should give a later seed the same inertia with other labels";
    const auto adjusted = VBxClustering::applyConstraints(vbxOutput({0, 0, 0, 0, 0, 0}, {1.0}), embeddings,
                                                          SpeakerCountConstraints{3, 3, 3});
    // applyConstraints must keep the earliest of the tied seeds, labels and centroids alike.
    EXPECT_EQ(adjusted.hardClusters[0], runs[best].clusters);
    EXPECT_EQ(adjusted.centroids, runs[best].centroids);
}

TEST(SpeakerCountConstraints, TargetAtLeastTheRowsTakesOneRun) {
    const Rows embeddings{{3, 4}, {0, 2}};
    // A target equal to the row count needs one run, which puts each row in its own cluster and
    // keeps the raw rows as centroids.
    const auto adjusted = VBxClustering::applyConstraints(vbxOutput({0, 0}, {1.0}), embeddings,
                                                          SpeakerCountConstraints{2, 2, 2});
    EXPECT_EQ(adjusted.hardClusters[0], (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(adjusted.centroids, embeddings);
}
