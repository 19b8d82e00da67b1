/*
 * Unit tests for VBxOutput's active and assigned cluster counts and for PreparedDiarization's
 * counters, all driven by setting fields by hand.
 */
#include "engine/Diarizer/Offline/Core/VBxOutput.hpp"

#include "engine/Diarizer/Offline/Core/PreparedDiarization.hpp"

#include <gtest/gtest.h>

using namespace tessaro;

TEST(VBxOutput, ActiveClustersCountPriorsAboveEpsilon) {
    VBxOutput output;
    output.numClusters = 3;
    // With no priors set, all numClusters clusters count as active.
    EXPECT_EQ(output.activeClusterCount(), 3);
    output.pi = {0.5, 0.00000005, 0.5};
    EXPECT_EQ(output.activeClusterCount(), 2);
    output.pi = {VBxOutput::activeClusterEpsilon, 1.0};
    // A prior exactly equal to activeClusterEpsilon is not counted; only values strictly above it
    // are.
    EXPECT_EQ(output.activeClusterCount(), 1);
}

TEST(VBxOutput, AssignedClustersCountDistinctFirstMaxima) {
    VBxOutput output;
    output.numClusters = 4;
    output.pi = {0.25, 0.25, 0.25, 0.25};
    // Without gamma rows, the count falls back to numClusters.
    EXPECT_EQ(output.assignedClusterCount(), 4);  // no gamma
    output.gamma = {{0.5, 0.5}, {0.2, 0.8}};
    EXPECT_EQ(output.assignedClusterCount(), 2);
    output.gamma = {{0.5, 0.5}, {0.6, 0.4}};
    // Both rows take column 0: the tie in {0.5, 0.5} goes to the first index, so only one distinct
    // cluster remains.
    EXPECT_EQ(output.assignedClusterCount(), 1);
    output.gamma = {{}, {}};
    // Empty gamma rows also fall back to numClusters.
    EXPECT_EQ(output.assignedClusterCount(), 4);
    EXPECT_FALSE(output.wasAdjusted);
    EXPECT_FALSE(output.originalClusterCount.has_value());
}

TEST(VBxOutput, PreparedDiarizationCounts) {
    PreparedDiarization prepared;
    prepared.segmentation.numChunks = 5;
    prepared.timedEmbeddings.resize(7);
    EXPECT_EQ(prepared.embeddingCount(), 7);
    EXPECT_EQ(prepared.segmentationChunkCount(), 5);
}
