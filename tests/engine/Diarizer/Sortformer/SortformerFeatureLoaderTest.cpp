/*
 * Checks how the feature loader cuts a recording's mel features, 128 values per frame, into
 * chunks. A recording yields its full-size chunks first, counted by numChunks, and then its
 * remaining frames as shorter final chunks, each carrying left and right context offsets in
 * frames. The cuts helper drains next() and records each chunk's geometry. The tests compare that
 * geometry against fixed tables and compare chunk contents against rows of the loader's whole
 * featSeq.
 */
#include "engine/Diarizer/Sortformer/SortformerFeatureLoader.hpp"

#include "tests/engine/Diarizer/Sortformer/SortformerTestSupport.hpp"

#include <gtest/gtest.h>

using namespace tessaro;

namespace {

const SortformerConfig& config = SortformerConfig::defaultPreset();

// Geometry of one chunk in mel frames; the defaulted equality lets whole lists of cuts be compared
// at once.
struct Cut {
    std::int64_t length;
    std::int64_t left;
    std::int64_t right;
    bool operator==(const Cut&) const = default;
};

std::vector<Cut> cuts(SortformerFeatureLoader& loader) {
    std::vector<Cut> all;
    while (const auto chunk = loader.next()) {
        // Each chunk's buffer must hold exactly 128 floats for every frame of its length.
        EXPECT_EQ(static_cast<std::int64_t>(chunk->features.size()), chunk->chunkLength * 128);
        all.push_back({chunk->chunkLength, chunk->leftOffset, chunk->rightOffset});
    }
    return all;
}

}  // namespace

TEST(SortformerFeatureLoaderTest, AnEmptyRecordingHasNoChunk) {
    SortformerFeatureLoader loader(config, {});
    EXPECT_EQ(loader.featLength, 0);
    EXPECT_EQ(loader.featSeqLength, 1);
    EXPECT_EQ(loader.numChunks, 0);
    EXPECT_FALSE(loader.next().has_value());
}

TEST(SortformerFeatureLoaderTest, FullChunksComeFirstAndTheRestFollowsAsFinalChunks) {
    // (samples, mel frames, full chunks, cuts)
    struct Case {
        std::size_t samples;
        std::int64_t frames;
        std::int64_t fullChunks;
        std::vector<Cut> cuts;
    };
    // In the first case, 104 frames give one full chunk of 48 core frames plus 56 of right
    // context. The next core, frames 48 to 96, has 8 frames on each side. The last chunk has 8
    // frames of left context and the 8 frames that remain, with nothing to its right.
    const Case cases[] = {
        {16368, 104, 1, {{104, 0, 56}, {64, 8, 8}, {16, 8, 0}}},
        {16367, 103, 0, {{103, 0, 55}, {63, 8, 7}, {15, 8, 0}}},
        {1, 1, 0, {{1, 0, 0}}},
        {23968, 151, 1, {{104, 0, 56}, {111, 8, 55}, {63, 8, 7}, {15, 8, 0}}},
    };
    const auto audio = sortformertest::voice(0, 2.0);
    for (const auto& test : cases) {
        // One two-second voice is cut down to each case's sample count.
        SortformerFeatureLoader loader(config, std::span(audio).first(test.samples));
        EXPECT_EQ(loader.featLength, test.frames) << test.samples;
        EXPECT_EQ(loader.numChunks, test.fullChunks) << test.samples;
        EXPECT_EQ(cuts(loader), test.cuts) << test.samples;
        EXPECT_EQ(loader.endFeat, test.frames) << test.samples;
    }
}

TEST(SortformerFeatureLoaderTest, ChunksAreRowsOfTheWholeRecordingsFeatures) {
    const auto audio = sortformertest::voice(1, 2.0);
    SortformerFeatureLoader loader(config, audio);
    const auto first = loader.next();
    const auto second = loader.next();
    ASSERT_TRUE(first && second);
    // After two chunks, the cursor sits past both 48-frame cores, at frame 96.
    EXPECT_EQ(loader.startFeat, 96);
    // The second chunk starts 8 frames before its core, at frame 40.
    EXPECT_EQ(std::vector<float>(second->features.begin(), second->features.begin() + 128),
              std::vector<float>(loader.featSeq.begin() + 40 * 128, loader.featSeq.begin() + 41 * 128));
    // Context offsets become encoder frames at 8 mel frames each, rounding up: 8 gives 1, 56 gives
    // 7 and 3 gives 1.
    EXPECT_EQ(sortformerLeftContextFrames(second->leftOffset), 1);
    EXPECT_EQ(sortformerLeftContextFrames(first->leftOffset), 0);
    EXPECT_EQ(sortformerRightContextFrames(56), 7);
    EXPECT_EQ(sortformerRightContextFrames(3), 1);
}
