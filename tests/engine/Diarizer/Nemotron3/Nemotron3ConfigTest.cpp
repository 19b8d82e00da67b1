/*
 * Pins the Nemotron 3 presets, both their stored fields and the values derived from them, along
 * with preset lookup by name, the hub folder each kind of graph lives in, the buffer sizes of a
 * new streaming state, and the error texts. Derived values follow from the fields, so the table's
 * numbers can be traced by hand. For example, the fast preset packs 264 cache, 40 FIFO, 9 chunk
 * and 4 right-context rows into 317 rows.
 */
#include "engine/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using tessaro::Nemotron3Config;

// Each row lists a preset, its expected fields and its derived values; packedFrames equals
// spkcacheLen + fifoLen + chunkLen + right, e.g. offline 264 + 40 + 340 + 40 = 684.
TEST(Nemotron3ConfigTest, PresetsAndTheirDerivedValues) {
    const struct {
        const Nemotron3Config& config;
        std::int64_t chunkLen, right, fifoLen, spkcacheLen, updatePeriod;
        const char* file;
        std::int64_t packedFrames;
        double chunkSeconds, latencySeconds;
    } rows[] = {
        {Nemotron3Config::offline(), 340, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc", 684, 27.2, 30.4},
        {Nemotron3Config::low(), 9, 4, 264, 264, 222, "Nemotron3Diarizer_low.mlmodelc", 541, 0.72, 1.04},
        {Nemotron3Config::veryLow(), 6, 2, 264, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", 536, 0.48, 0.64},
        {Nemotron3Config::ultraLow(), 3, 1, 264, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", 532, 0.24, 0.32},
        {Nemotron3Config::fast(), 9, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", 317, 0.72, 1.04},
        {Nemotron3Config::efficient(), 48, 4, 264, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", 580, 3.84, 4.16},
        {Nemotron3Config::fast24(), 24, 4, 40, 264, 40, "Nemotron3Diarizer_fast24.mlmodelc", 332, 1.92, 2.24},
        {Nemotron3Config::fast32(), 32, 4, 40, 264, 40, "Nemotron3Diarizer_fast32.mlmodelc", 340, 2.56, 2.88},
        {Nemotron3Config::fast128(), 128, 4, 40, 264, 40, "Nemotron3Diarizer_fast128.mlmodelc", 436, 10.24, 10.56},
    };
    for (const auto& row : rows) {
        const Nemotron3Config& config = row.config;
        // The file name labels failures, since the presets share most other values.
        SCOPED_TRACE(row.file);
        EXPECT_EQ(config.chunkLen, row.chunkLen);
        EXPECT_EQ(config.chunkLeftContext, 0);
        EXPECT_EQ(config.chunkRightContext, row.right);
        EXPECT_EQ(config.fifoLen, row.fifoLen);
        EXPECT_EQ(config.spkcacheLen, row.spkcacheLen);
        EXPECT_EQ(config.spkcacheUpdatePeriod, row.updatePeriod);
        EXPECT_EQ(config.modelFileName, row.file);
        EXPECT_FALSE(config.splitGraph);
        // packedFrames counts capacities, not current lengths, so it is the same for every stream
        // using a given preset.
        EXPECT_EQ(config.packedFrames(), row.packedFrames);
        EXPECT_EQ(config.chunkEncFrames(), row.chunkLen + row.right);
        // Each encoder frame spans 8 mel frames, so the fast preset's 13 encoder frames need 104
        // mel frames.
        EXPECT_EQ(config.chunkMelFrames(), (row.chunkLen + row.right) * 8);
        // chunkSeconds is chunkLen × 0.08 s (9 → 0.72) and latencySeconds adds the right context:
        // (9 + 4) × 0.08 = 1.04.
        EXPECT_NEAR(config.chunkSeconds(), row.chunkSeconds, 1e-9);
        EXPECT_NEAR(config.latencySeconds(), row.latencySeconds, 1e-9);
        EXPECT_EQ(config.hubSubdirectory(), "monolithic/v2");
        EXPECT_EQ(config.outputFrameSeconds(), 0.01F);
        // With 8 speakers and a 264-row cache, each speaker gets 33 rows; one silence row each
        // leaves 32.
        EXPECT_EQ(config.spkcacheLen / Nemotron3Config::numSpeakers - config.spkcacheSilFramesPerSpk, 32);
    }
    const Nemotron3Config& fast = Nemotron3Config::fast();
    EXPECT_EQ(fast.silenceThreshold, 0.2F);
    EXPECT_EQ(fast.predScoreThreshold, 0.25F);
    EXPECT_EQ(fast.scoresBoostLatest, 0.05F);
    EXPECT_EQ(fast.strongBoostRate, 0.75F);
    EXPECT_EQ(fast.weakBoostRate, 1.5F);
    EXPECT_EQ(fast.minPosScoresRate, 0.5F);
    EXPECT_EQ(fast.spkcacheSilFramesPerSpk, 1);
    EXPECT_FALSE(fast.debugMode);
    EXPECT_EQ(Nemotron3Config::numSpeakers, 8);
    EXPECT_EQ(Nemotron3Config::preEncoderDims, 512);
    EXPECT_EQ(Nemotron3Config::maxIndex, 99999);
}

TEST(Nemotron3ConfigTest, PresetsByName) {
    // Split presets share right context 4, FIFO 40, cache 264 and update period 40, differing only
    // in chunk length and file name, with the split flag set.
    const auto split = [](std::int64_t chunkLen, const char* file) {
        return Nemotron3Config(chunkLen, 0, 4, 40, 264, 40, file, true);
    };
    // Some names reuse a preset's settings unchanged and only point at another model file.
    const auto renamed = [](Nemotron3Config config, const char* file) {
        config.modelFileName = file;
        return config;
    };
    // Lookup is exact and case-sensitive, so camel-case spellings, stray hyphens, the empty string
    // and unknown names all yield nullopt.
    const std::pair<const char*, std::optional<Nemotron3Config>> cases[] = {
        {"offline", Nemotron3Config::offline()},
        {"low", Nemotron3Config::low()},
        {"verylow", Nemotron3Config::veryLow()},
        {"ultra", Nemotron3Config::ultraLow()},
        {"fast", Nemotron3Config::fast()},
        {"fast24", Nemotron3Config::fast24()},
        {"fast32", Nemotron3Config::fast32()},
        {"fast128", Nemotron3Config::fast128()},
        {"efficient", Nemotron3Config::efficient()},
        {"fast32-split", split(32, "Nemotron3Diarizer_s32_split.mlmodelc")},
        {"fast32-split-w8a8", split(32, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc")},
        {"c128-split", split(128, "Nemotron3Diarizer_c128_split.mlmodelc")},
        {"c128-split-w8a8", split(128, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc")},
        {"c192-split", split(192, "Nemotron3Diarizer_c192_split.mlmodelc")},
        {"c256-split", split(256, "Nemotron3Diarizer_c256_split.mlmodelc")},
        {"offline-int8", renamed(Nemotron3Config::offline(), "Nemotron3Diarizer_offline_int8.mlmodelc")},
        {"c192-split-int8", split(192, "Nemotron3Diarizer_c192_split_int8.mlmodelc")},
        {"fast-int8-int8", renamed(Nemotron3Config::fast(), "Nemotron3Diarizer_fast_int8_int8.mlmodelc")},
        {"veryLow", std::nullopt},
        {"Fast", std::nullopt},
        {"ultraLow", std::nullopt},
        {"fast-", std::nullopt},
        {"fast-32", std::nullopt},
        {"-fast", std::nullopt},
        {"", std::nullopt},
        {"-int8", std::nullopt},
        {"medium", std::nullopt},
        {"medium-int8", std::nullopt},
        {"fast-INT8", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(Nemotron3Config::preset(name), expected) << '"' << name << '"';
}

TEST(Nemotron3ConfigTest, SplitPresetsLiveInTheSplitFolder) {
    // c256-split-int8 is covered here only, so this also checks that it resolves.
    for (const char* name : {"fast32-split", "fast32-split-w8a8", "c128-split", "c128-split-w8a8", "c192-split",
                             "c256-split", "c256-split-int8"}) {
        const auto config = Nemotron3Config::preset(name);
        ASSERT_TRUE(config) << name;
        EXPECT_TRUE(config->splitGraph) << name;
        // Split graphs are fetched from the split folder, while monolithic presets use
        // monolithic/v2.
        EXPECT_EQ(config->hubSubdirectory(), "split") << name;
        EXPECT_EQ(config->outputFrameSeconds(), 0.01F) << name;
    }
}

// Every buffer is sized for full capacity up front: the fast preset gives 264 × 512 cache values,
// 264 × 8 cache predictions, 40 × 512 FIFO values and 40 × 8 FIFO predictions, with both lengths
// zero.
TEST(Nemotron3StreamingStateTest, ANewStateIsEmptyAtFullCapacity) {
    const tessaro::Nemotron3StreamingState state(Nemotron3Config::fast());
    const auto zeros = [](const std::vector<float>& values) {
        return std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0F; });
    };
    EXPECT_EQ(state.spkcache.size(), 135168U);
    EXPECT_EQ(state.spkcachePreds.size(), 2112U);
    EXPECT_EQ(state.fifo.size(), 20480U);
    EXPECT_EQ(state.fifoPreds.size(), 320U);
    EXPECT_TRUE(zeros(state.spkcache) && zeros(state.spkcachePreds) && zeros(state.fifo) && zeros(state.fifoPreds));
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.spkcacheCompressed);
}

TEST(Nemotron3ErrorTest, DescriptionsCarryTheMessage) {
    using tessaro::Nemotron3Error;
    const std::pair<Nemotron3Error, const char*> cases[] = {
        {Nemotron3Error::modelLoadFailed("gone"), "Failed to load Nemotron 3 diarization model: gone"},
        {Nemotron3Error::inferenceFailed("nan"), "Nemotron 3 diarization inference failed: nan"},
        {Nemotron3Error::invalidState("full"), "Invalid Nemotron 3 diarization state: full"},
    };
    // what() prefixes the case's wording to the message, while message() returns the bare text.
    for (const auto& [error, description] : cases) EXPECT_STREQ(error.what(), description);
    EXPECT_EQ(Nemotron3Error::invalidState("full").errorCase(), Nemotron3Error::Case::invalidState);
    EXPECT_EQ(Nemotron3Error::invalidState("full").message(), "full");
}

}  // namespace
