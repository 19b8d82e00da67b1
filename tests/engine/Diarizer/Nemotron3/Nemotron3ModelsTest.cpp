/*
 * Loads Nemotron 3 models from a local folder and runs single monolithic and split steps against
 * scripted graphs. Input values encode their own positions, so where each one lands shows how
 * cache, FIFO and chunk rows are packed into the outputs. The tests also cover compiling a package
 * when no compiled bundle is present, size checks on the weight files, half-precision outputs,
 * rejected output backings and limits on the inputs a step accepts.
 */
#include "engine/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "tests/support/Nemotron3ScriptedModels.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using tessaro::Nemotron3Config;
using tessaro::Nemotron3Error;
using tessaro::Nemotron3Models;
using tessaro::Nemotron3StreamingState;

// Returns the Nemotron3Error text, or "no error" if the action finishes; other exception types
// propagate.
std::string failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const Nemotron3Error& error) {
        return error.what();
    }
    return "no error";
}

// Mel frames whose value names frame and bin: frame * 1000 + bin.
std::vector<float> namedChunk(const Nemotron3Config& config) {
    // chunkMelFrames × 128 bins; value = frame × 1000 + bin, so value 8001 means frame 8, bin 1.
    std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames() * 128));
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i / 128 * 1000 + i % 128);
    return chunk;
}

class Nemotron3ModelsTest : public ::testing::Test {
protected:
    Nemotron3Models loaded(const Nemotron3Config& config, const nemotron3test::ScriptedOptions& options = {}) {
        nemotron3test::writeModelFolder(folder.path(), config, options);
        return Nemotron3Models::load(config, folder.path(), MLComputeUnits::cpuOnly);
    }

    testsupport::TemporaryFolder folder;
};

TEST_F(Nemotron3ModelsTest, APackageBesideTheMissingBundleIsCompiled) {
    const auto& config = Nemotron3Config::fast();
    nemotron3test::writeModelFolder(folder.path(), config);
    fs::remove_all(folder.path() / config.modelFileName);
    // Only the .mlpackage is present, so load compiles it.
    platform::ml::writeScriptedPackage(folder.path() / "Nemotron3Diarizer_fast.mlpackage",
                                       nemotron3test::monolithicFunction(config));
    const auto models = Nemotron3Models::load(config, folder.path(), MLComputeUnits::cpuOnly);
    EXPECT_TRUE(models.model()->modelDescription().inputDescriptionsByName.contains("chunk"));
    EXPECT_EQ(models.silenceEmbedding().size(), 512U);
    EXPECT_FALSE(models.preEncodeProjection());

    fs::remove_all(folder.path() / "Nemotron3Diarizer_fast.mlpackage");
    EXPECT_EQ(failure([&] { Nemotron3Models::load(config, folder.path(), MLComputeUnits::cpuOnly); }),
              "Failed to load Nemotron 3 diarization model: Neither Nemotron3Diarizer_fast.mlmodelc nor its "
              ".mlpackage found at " + folder.path().string());
}

// Weight sizes are checked in floats of 4 bytes each: 2050 bytes give 512 floats with 2 bytes left
// over and pass, while 2044 bytes give 511 and fail.
TEST_F(Nemotron3ModelsTest, WeightFilesAreCheckedBeforeAnythingRuns) {
    const auto& fast = Nemotron3Config::fast();
    nemotron3test::writeModelFolder(folder.path(), fast);
    const auto silence = folder.path() / "learnable_sil_emb.bin";
    const auto load = [&](const Nemotron3Config& config) {
        return failure([&] { Nemotron3Models::load(config, folder.path(), MLComputeUnits::cpuOnly); });
    };
    std::ofstream(silence, std::ios::binary) << std::string(2050, '\0');
    EXPECT_EQ(load(fast), "no error");
    std::ofstream(silence, std::ios::binary) << std::string(2044, '\0');
    EXPECT_EQ(load(fast), "Failed to load Nemotron 3 diarization model: learnable_sil_emb.bin has 511 floats, expected 512");
    fs::remove(silence);
    EXPECT_EQ(load(fast),
              "Failed to load Nemotron 3 diarization model: Missing learnable_sil_emb.bin in " + folder.path().string());

    const auto split = *Nemotron3Config::preset("fast32-split");
    nemotron3test::writeModelFolder(folder.path(), split);
    const auto projection = folder.path() / "pre_encode_proj_t.bin";
    const std::string expected = "Failed to load Nemotron 3 diarization model: Split-graph mode requires "
                                 "pre_encode_proj_t.bin ([1024,512] fp32) in " + folder.path().string();
    // One float short of 1024 × 512 fails with the same message as an absent file.
    std::ofstream(projection, std::ios::binary) << std::string(2097148, '\0');
    EXPECT_EQ(load(split), expected);
    fs::remove(projection);
    EXPECT_EQ(load(split), expected);
    EXPECT_EQ(load(fast), "no error");  // the monolithic graph never reads it
}

TEST_F(Nemotron3ModelsTest, TheMonolithicStepReturnsRowsInPackedOrder) {
    const auto& config = Nemotron3Config::fast();
    const auto models = loaded(config);
    Nemotron3StreamingState state(config);
    // Cache rows 0 to 1 carry 10 and 11 in column 1, and FIFO rows 0 to 2 carry 20 to 22.
    state.spkcacheLength = 2;
    state.fifoLength = 3;
    for (std::int64_t r = 0; r < 2; ++r) state.spkcache[static_cast<std::size_t>(r * 512 + 1)] = 10.0F + r;
    for (std::int64_t r = 0; r < 3; ++r) state.fifo[static_cast<std::size_t>(r * 512 + 1)] = 20.0F + r;
    // 100 valid mel frames span ceil(100 / 8) = 13 encoder rows.
    const auto output = models.run(namedChunk(config), 100, state, config);
    EXPECT_EQ(output.chunkLength, 13);
    ASSERT_EQ(output.predictions.size(), 317U * 8U);
    ASSERT_EQ(output.highResPredictions.size(), 317U * 64U);
    ASSERT_EQ(output.chunkEmbeddings.size(), 13U * 512U);
    // Packing is by current length: cache row 1 lands at row 1, FIFO row 2 at row 2 + 2 = 4, chunk
    // row 1 at 2 + 3 + 1 = 6, and row 18 onward is zero.
    EXPECT_EQ(output.predictions[1 * 8 + 1], 11.0F);
    EXPECT_EQ(output.predictions[4 * 8 + 1], 22.0F);
    EXPECT_EQ(output.predictions[6 * 8 + 1], 8001.0F);   // chunk row 1: mel frame 8
    EXPECT_EQ(output.predictions[18 * 8 + 1], 0.0F);     // after the valid rows
    // High-resolution output has 8 sub-rows of 8 speakers per packed row; the eighth sub-row of
    // row 6 also reads 8001.
    EXPECT_EQ(output.highResPredictions[(6 * 8 + 7) * 8 + 1], 8001.0F);
    // Embedding row 1 spans mel frames 8 to 11 at 128 values each, so column 130 is frame 9, bin
    // 2.
    EXPECT_EQ(output.chunkEmbeddings[512 + 130], 9002.0F);  // row 1: frames 8 to 11
    EXPECT_TRUE(models.usesOutputBackings());
    // Zero valid frames give an empty chunk without throwing.
    EXPECT_EQ(models.run(namedChunk(config), 0, state, config).chunkLength, 0);
}

TEST_F(Nemotron3ModelsTest, HalfPrecisionOutputsAreReadAsFloats) {
    const auto& config = Nemotron3Config::fast();
    const auto models = loaded(config, {.type = "float16"});
    Nemotron3StreamingState state(config);
    state.spkcacheLength = 1;
    state.spkcache[3] = 0.75F;
    const auto output = models.run(namedChunk(config), 104, state, config);
    // 0.75 and 5 are exact in half precision, so converted values can be compared exactly.
    EXPECT_EQ(output.predictions[3], 0.75F);
    EXPECT_EQ(output.chunkEmbeddings[5], 5.0F);
}

TEST_F(Nemotron3ModelsTest, RefusedBackingsWarnOnceAndAreDropped) {
    const auto& config = Nemotron3Config::fast();
    testsupport::CapturedLog log{"Nemotron3Models"};
    const auto models = loaded(config, {.refusesBackings = true});
    const Nemotron3StreamingState state(config);
    for (int step = 0; step < 3; ++step) {
        const auto output = models.run(namedChunk(config), 104, state, config);
        // With empty cache and FIFO, packed row 1 is chunk row 1, i.e. frame 8, bin 2.
        EXPECT_EQ(output.predictions[8 + 2], 8002.0F);
    }
    EXPECT_FALSE(models.usesOutputBackings());
    std::size_t warnings = 0;
    for (const auto& line : log.messages()) warnings += line.find("Output backings rejected (") == 0 ? 1 : 0;
    // Three runs with refused backings log the warning once and still return correct values.
    EXPECT_EQ(warnings, 1U);
}

TEST_F(Nemotron3ModelsTest, AnOutputShorterThanThePackedRowsIsReported) {
    const auto& config = Nemotron3Config::fast();
    const auto models = loaded(config, {.shortPredictions = true});
    EXPECT_EQ(failure([&] { models.run(namedChunk(config), 104, Nemotron3StreamingState(config), config); }),
              "Nemotron 3 diarization inference failed: speaker_preds holds 2528 values, fewer than its packed 2536");
}

TEST_F(Nemotron3ModelsTest, AMissingEmbeddingOutputIsReported) {
    const auto& config = Nemotron3Config::fast();
    const auto models = loaded(config, {.embeddings = false});
    EXPECT_EQ(failure([&] { models.run(namedChunk(config), 104, Nemotron3StreamingState(config), config); }),
              "Nemotron 3 diarization inference failed: Missing chunk_pre_encode_embs output");
    // runSplit checks the configuration before running.
    EXPECT_EQ(failure([&] { models.runSplit(namedChunk(config), 104, Nemotron3StreamingState(config), config); }),
              "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
}

TEST_F(Nemotron3ModelsTest, TheSplitStepProjectsAndPacksTheChunk) {
    const auto config = *Nemotron3Config::preset("fast32-split");
    const auto models = loaded(config);
    const auto chunk = namedChunk(config);
    const auto output = models.runSplit(chunk, 100, Nemotron3StreamingState(config), config);
    EXPECT_EQ(output.chunkLength, 13);
    // fast32 has 32 chunk and 4 right-context rows, each built from 8 mel frames × 128 bins = 1024
    // inputs.
    ASSERT_EQ(output.chunkEmbeddings.size(), 36U * 512U);
    const auto projection = nemotron3test::knownProjection();
    for (const std::int64_t u : {0, 5, 35}) {
        for (const std::int64_t d : {0, 3, 511}) {
            double expected = 0;
            // Reference projection in double: input row u dotted with column d of the [1024, 512]
            // matrix.
            for (std::int64_t k = 0; k < 1024; ++k) expected += double(chunk[u * 1024 + k]) * projection[k * 512 + d];
            EXPECT_NEAR(output.chunkEmbeddings[static_cast<std::size_t>(u * 512 + d)], expected, std::abs(expected) * 1e-5 + 1e-2);
        }
    }
    // 264 + 40 + 32 + 4 = 340 packed rows; with both lengths zero the 13 valid chunk rows come
    // first, and the columns after them hold the padding values.
    for (std::int64_t r = 0; r < 340; ++r) {
        const float* row = output.predictions.data() + r * 8;
        EXPECT_EQ(row[6], r < 13 ? 0.0F : -30000.0F) << r;
        EXPECT_EQ(row[7], r < 13 ? 1.0F : 0.0F) << r;
        EXPECT_EQ(row[2], r < 13 ? output.chunkEmbeddings[static_cast<std::size_t>(r * 512 + 2)] : 0.0F) << r;
    }
}

TEST_F(Nemotron3ModelsTest, StepsRefuseInputsBeyondTheirLimits) {
    const auto config = *Nemotron3Config::preset("fast32-split");
    const auto models = loaded(config);
    const auto chunk = namedChunk(config);
    Nemotron3StreamingState state(config);
    const std::string shortChunk = "Invalid Nemotron 3 diarization state: a chunk of 36863 values with 100 valid "
                                   "frames does not fill 288 mel frames";
    // A full chunk needs 288 × 128 = 36864 values, so one value short fails.
    EXPECT_EQ(failure([&] { models.runSplit(std::span(chunk).first(36863), 100, state, config); }), shortChunk);
    // Valid frames may not exceed the chunk's 288 mel frames.
    EXPECT_EQ(failure([&] { models.runSplit(chunk, 289, state, config); }),
              "Invalid Nemotron 3 diarization state: a chunk of 36864 values with 289 valid frames does not fill "
              "288 mel frames");
    // 41 exceeds the FIFO capacity of 40.
    state.fifoLength = 41;
    EXPECT_EQ(failure([&] { models.runSplit(chunk, 100, state, config); }),
              "Invalid Nemotron 3 diarization state: cache length 0 and FIFO length 41 exceed their capacities 264 "
              "and 40");
    EXPECT_EQ(failure([&] {
                  // The constructor checks the silence embedding size itself, independently of
                  // file loading.
                  tessaro::Nemotron3Models(config, models.model(), std::vector<float>(500), std::nullopt, 0);
              }),
              "Invalid Nemotron 3 diarization state: the silence embedding holds 500 values, not 512");
}

}  // namespace
