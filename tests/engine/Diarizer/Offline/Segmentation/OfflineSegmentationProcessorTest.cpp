/*
 * Drives OfflineSegmentationProcessor through scripted models and checks how it cuts audio into
 * windows, batches them, decodes scores and reports results. The ScriptedScores model writes each
 * prediction's batch size, input buffer pointer and window samples into the shared ScoreScript,
 * skipping the windows of the first (warm-up) prediction, and answers with the scripted scores.
 * The fixture registers that model type once, resets the script before and after each test, and
 * writes each model to its own bundle in a temporary folder. The default configuration used here
 * gives 160000-sample windows, a 32000-sample step and four 2.5 s frames.
 */
#include "engine/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"

#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "engine/Shared/DiskBackedAudioSampleSource.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "tests/engine/Diarizer/Offline/OfflineErrorText.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <regex>

using namespace tessaro;
using namespace platform::ml;

namespace {

// Used by the decoding table to check that NaN and −∞ scores never pick a speaker set.
constexpr float nanValue = std::numeric_limits<float>::quiet_NaN();
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// What the scripted scorer saw and what it answers: every window of every
// batch gets the same scores (frames × classes, zeros when empty).
struct ScoreScript {
    std::mutex mutex;
    std::vector<float> scores;
    std::vector<std::int64_t> batchSizes;                 // per prediction, warm-up included
    std::vector<const void*> inputs;                      // data pointer per prediction
    std::vector<std::vector<float>> windows;              // every window of every batch prediction
    std::size_t stopAtPrediction = 0;                     // 1-based; 0 never
    std::stop_source* stop = nullptr;

    // A function-local static, so the model instances made by the registry and the test body share
    // one script without passing it around.
    static ScoreScript& shared() {
        static ScoreScript instance;
        return instance;
    }
    // Clears the scripted scores as well as the records, so one test's scores cannot leak into the
    // next.
    void reset() {
        std::lock_guard lock(mutex);
        scores.clear();
        batchSizes.clear();
        inputs.clear();
        windows.clear();
        stopAtPrediction = 0;
        stop = nullptr;
    }
};

class ScriptedScores : public ScriptedModel {
public:
    // Frames, classes and output rank default to 4, 8 and 3. The input accepts batches of 1 to 32
    // windows of any length, and that cap of 32 is what splits 33 windows into two predictions.
    explicit ScriptedScores(const ScriptedParameters& parameters)
        : frames_(parameters.integer("frames", 4)),
          classes_(parameters.integer("classes", 8)),
          rank_(parameters.integer("rank", 3)) {
        auto input = multiArrayFeature("audio", MLMultiArrayDataType::float32, {1, 1, 16});
        input.multiArrayConstraint->sizeRanges = {{1, 32}, {1, 1}, {1, std::nullopt}};
        auto output = multiArrayFeature("segments", MLMultiArrayDataType::float32, outputShape(1));
        output.multiArrayConstraint->sizeRanges.assign(output.multiArrayConstraint->shape.size(), MLSizeRange{});
        description_.inputDescriptionsByName = {{"audio", input}};
        description_.outputDescriptionsByName = {{"segments", output}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto& audio = *inputs.featureValue("audio")->multiArrayValue();
        const std::int64_t n = audio.shape()[0];
        const std::int64_t length = audio.shape()[2];
        auto& script = ScoreScript::shared();
        std::lock_guard lock(script.mutex);
        script.batchSizes.push_back(n);
        script.inputs.push_back(audio.dataPointer());
        // The first prediction is the processor's warm-up, so recording windows only from the
        // second one onward makes windows() hold exactly the real windows in order.
        if (script.batchSizes.size() > 1) {
            for (std::int64_t b = 0; b < n; ++b) {
                const float* row = audio.storage<float>().data() + audio.storageOffsetAt({b, 0, 0});
                script.windows.emplace_back(row, row + length);
            }
        }
        // stopAtPrediction is compared with the prediction count including the warm-up, so 1 stops
        // during the warm-up and 2 stops during the first real batch.
        if (script.stop && script.batchSizes.size() == script.stopAtPrediction) script.stop->request_stop();
        auto& output = outputs.array("segments", outputShape(n));
        // A rank-2 output has no batch axis and holds only one window's scores, which the
        // processor must reject for batches larger than one.
        const std::int64_t windows = rank_ == 2 ? 1 : n;
        for (std::int64_t b = 0; b < windows; ++b) {
            for (std::size_t i = 0; i < script.scores.size(); ++i) {
                // The same scripted scores go into every window at offset b·frames·classes. A
                // script of frames·classes values therefore sets every frame, and a shorter one
                // sets only the leading entries.
                output.setValue(b * frames_ * classes_ + static_cast<std::int64_t>(i), script.scores[i]);
            }
        }
    }

private:
    MLShape outputShape(std::int64_t n) const {
        if (rank_ == 2) return {frames_, classes_};
        // The rank-4 shape adds a singleton axis that the processor refuses even for a single
        // window.
        if (rank_ == 4) return {n, 1, frames_, classes_};
        return {n, frames_, classes_};
    }

    std::int64_t frames_;
    std::int64_t classes_;
    std::int64_t rank_;
};

// Array samples, with every read recorded; a read may trigger a stop.
class CountingSource : public AudioSampleSource {
public:
    explicit CountingSource(std::vector<float> samples) : inner_(std::move(samples)) {}

    std::int64_t sampleCount() const override { return inner_.sampleCount(); }
    // Each read is logged before it is served. A stop requested on the read numbered stopAtRead
    // (1-based; 0 never matches) is therefore visible before the processor's next check.
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
        reads.emplace_back(offset, count);
        if (stop && reads.size() == stopAtRead) stop->request_stop();
        inner_.copySamples(destination, offset, count);
    }

    // Mutable because copySamples is const but must record every read.
    mutable std::vector<std::pair<std::int64_t, std::int64_t>> reads;
    std::stop_source* stop = nullptr;
    std::size_t stopAtRead = 0;

private:
    ArrayAudioSampleSource inner_;
};

// Samples run 1, 2, 3 … so no real sample is zero. A zero in a window therefore always means
// padding, and each value identifies its position.
std::vector<float> ramp(std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i + 1);
    return samples;
}

// A window of `length` samples from `start`, zero past the end.
std::vector<float> expectedWindow(const std::vector<float>& samples, std::int64_t start, std::int64_t length) {
    std::vector<float> window(static_cast<std::size_t>(length), 0.0f);
    for (std::int64_t i = 0; i < length && start + i < static_cast<std::int64_t>(samples.size()); ++i) {
        window[static_cast<std::size_t>(i)] = samples[static_cast<std::size_t>(start + i)];
    }
    return window;
}

// Window `length` samples at `rate` Hz, stepping `step` samples.
OfflineDiarizerConfig geometry(std::int64_t length, std::int64_t step) {
    OfflineDiarizerConfig config;
    config.segmentation.sampleRate = length;
    config.segmentation.windowDurationSeconds = 1;
    config.segmentation.stepRatio = (static_cast<double>(step) + 0.5) / static_cast<double>(length);
    return config;
}

class OfflineSegmentationProcessorTest : public ::testing::Test {
protected:
    OfflineSegmentationProcessorTest() {
        testsupport::registerOfflineDiarizerScriptedModels();
        // The registry is process-wide while the fixture is built once per test, so the extra
        // model type is added only once.
        static std::once_flag once;
        std::call_once(once, [] {
            ScriptedModelRegistry::add("OfflineScriptedScores", [](const ScriptedParameters& parameters) {
                return std::make_unique<ScriptedScores>(parameters);
            });
        });
        ScoreScript::shared().reset();
    }
    ~OfflineSegmentationProcessorTest() override { ScoreScript::shared().reset(); }

    // Each load gets a new bundle name from bundles_, so models with different parameters in the
    // same test never share a path.
    std::shared_ptr<const MLModel> load(const ScriptedFunction& function) {
        const auto bundle = folder.path() / ("Segmentation" + std::to_string(++bundles_) + ".mlmodelc");
        writeScriptedBundle(bundle, function);
        return MLModel::load(bundle);
    }
    std::shared_ptr<const MLModel> scores(std::int64_t frames = 4, std::int64_t classes = 8, int rank = 3) {
        return load({"OfflineScriptedScores",
                     {{"frames", std::to_string(frames)}, {"classes", std::to_string(classes)},
                      {"rank", std::to_string(rank)}}});
    }
    static void script(std::vector<float> values) {
        std::lock_guard lock(ScoreScript::shared().mutex);
        ScoreScript::shared().scores = std::move(values);
    }
    static std::vector<std::int64_t> batchSizes() {
        std::lock_guard lock(ScoreScript::shared().mutex);
        return ScoreScript::shared().batchSizes;
    }
    static std::vector<std::vector<float>> windows() {
        std::lock_guard lock(ScoreScript::shared().mutex);
        return ScoreScript::shared().windows;
    }

    const testsupport::TemporaryFolder folder;
    const OfflineSegmentationProcessor processor;
    int bundles_ = 0;
};

}  // namespace

TEST_F(OfflineSegmentationProcessorTest, WindowCountsAndZeroPadding) {
    const auto model = scores();
    struct Case {
        std::int64_t samples;
        std::vector<double> offsets;
    };
    // The window count is the number of steps needed to cover the samples, rounded up and at least
    // one. For example, 32001 samples need two windows and 160001 need six, at offsets of 2 s each
    // (32000 samples at 16 kHz).
    const std::vector<Case> cases{
        {1, {0}},
        {32000, {0}},
        {32001, {0, 2}},
        {160000, {0, 2, 4, 6, 8}},
        {160001, {0, 2, 4, 6, 8, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        ScoreScript::shared().reset();
        const auto samples = ramp(c.samples);
        const auto output = processor.process(ArrayAudioSampleSource(samples), *model, OfflineDiarizerConfig());
        EXPECT_EQ(output.chunkOffsets, c.offsets);
        EXPECT_EQ(output.numChunks, static_cast<std::int64_t>(c.offsets.size()));
        // Eight powerset classes decode to three speakers, and a 10 s window split into 4 frames
        // gives 2.5 s per frame.
        EXPECT_EQ(output.numSpeakers, 3);
        EXPECT_EQ(output.numFrames, 4);
        EXPECT_DOUBLE_EQ(output.frameDuration, 2.5);
        ASSERT_EQ(windows().size(), c.offsets.size());
        for (std::size_t w = 0; w < c.offsets.size(); ++w) {
            // Every window is a full 160000 samples taken from w·32000, with zero padding past the
            // end, including windows that start near the end of the audio.
            EXPECT_EQ(windows()[w], expectedWindow(samples, static_cast<std::int64_t>(w) * 32000, 160000)) << w;
        }
    }
    // The last window of 160001 samples holds one real sample.
    EXPECT_EQ(windows().back()[0], 160001.0f);
    // Window 5 starts at 160000, the last index, whose ramp value is 160001; everything after it
    // is padding.
    EXPECT_EQ(windows().back()[1], 0.0f);
}

TEST_F(OfflineSegmentationProcessorTest, ThirtyThreeWindowsTakeTwoPredictionsAndReadTheSecondBatchInFull) {
    const auto model = scores();
    // 33 windows against a batch cap of 32 give a warm-up of 1, a full batch of 32, then a batch
    // of 1.
    const std::int64_t total = 32 * 32000 + 1;  // windows at 0 .. 32 steps
    CountingSource source(ramp(total));
    const auto output = processor.process(source, *model, OfflineDiarizerConfig());
    EXPECT_EQ(output.numChunks, 33);
    EXPECT_EQ(batchSizes(), (std::vector<std::int64_t>{1, 32, 1}));
    // Window 0 whole, then one step for each later window of the batch (none
    // once the tail starts past the end: windows 29 to 31), then window 32 whole.
    using Read = std::pair<std::int64_t, std::int64_t>;
    ASSERT_EQ(source.reads.size(), 30u);
    EXPECT_EQ(source.reads[0], (Read{0, 160000}));
    EXPECT_EQ(source.reads[1], (Read{160000, 32000}));
    // Window 28's new tail starts at 28·32000+128000 = 1024000, one sample before the end of the
    // audio, so only one sample is read for it.
    EXPECT_EQ(source.reads[28], (Read{28 * 32000 + 128000, 1}));
    // The second batch does not carry over the previous window: its first window is read whole
    // from its own offset, clipped here to the one remaining sample.
    EXPECT_EQ(source.reads[29], (Read{32 * 32000, 1}));
    const auto all = windows();
    ASSERT_EQ(all.size(), 33u);
    EXPECT_EQ(all[32], expectedWindow(ramp(total), 32 * 32000, 160000));

    // A second run reuses each batch size's pooled buffer.
    const auto firstInputs = ScoreScript::shared().inputs;
    ScoreScript::shared().reset();
    processor.process(source, *model, OfflineDiarizerConfig());
    EXPECT_EQ(ScoreScript::shared().inputs, firstInputs);
    EXPECT_NE(firstInputs[1], firstInputs[2]);
}

TEST_F(OfflineSegmentationProcessorTest, ShiftedScratchEqualsReadingEachWindowInFull) {
    // The fixed seed keeps the random geometries the same on every run, so a failure can be
    // reproduced. Steps up to length+40 include gaps between windows as well as overlaps.
    std::mt19937 random(7);
    for (int trial = 0; trial < 12; ++trial) {
        const std::int64_t length = std::uniform_int_distribution<std::int64_t>(16, 400)(random);
        const std::int64_t step = std::uniform_int_distribution<std::int64_t>(1, length + 40)(random);
        const std::int64_t total = std::uniform_int_distribution<std::int64_t>(1, 40 * step + 3 * length)(random);
        SCOPED_TRACE("length " + std::to_string(length) + " step " + std::to_string(step) + " total " +
                     std::to_string(total));
        ScoreScript::shared().reset();
        const auto model = scores();
        const auto samples = ramp(total);
        const auto config = geometry(length, step);
        ASSERT_EQ(config.samplesPerStep(), step);
        const auto output = processor.process(ArrayAudioSampleSource(samples), *model, config);
        const auto seen = windows();
        // Whatever the geometry, the windows read through the shifted scratch buffer must match
        // reading each window directly, and their count must be the total rounded up to whole
        // steps.
        ASSERT_EQ(seen.size(), static_cast<std::size_t>((total + step - 1) / step));
        ASSERT_EQ(output.numChunks, static_cast<std::int64_t>(seen.size()));
        for (std::size_t w = 0; w < seen.size(); ++w) {
            ASSERT_EQ(seen[w], expectedWindow(samples, static_cast<std::int64_t>(w) * step, length)) << "window " << w;
        }
    }
}

TEST_F(OfflineSegmentationProcessorTest, DiskBackedSourceReadsTheSameWindows) {
    const auto samples = ramp(200000);
    const auto file = folder.path() / "audio.raw";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    const auto model = scores();
    processor.process(DiskBackedAudioSampleSource(file), *model, OfflineDiarizerConfig());
    const auto fromDisk = windows();
    ScoreScript::shared().reset();
    processor.process(ArrayAudioSampleSource(samples), *model, OfflineDiarizerConfig());
    EXPECT_EQ(fromDisk, windows());
    // 200000 samples over a 32000-sample step round up to 7 windows.
    EXPECT_EQ(fromDisk.size(), 7u);
}

TEST_F(OfflineSegmentationProcessorTest, DecodingTable) {
    struct Case {
        const char* name;
        std::vector<float> row;
        std::vector<float> weights;
    };
    // One frame of eight class scores is decoded by taking the highest class. Class 0 is silence,
    // 1 to 3 are single speakers 0 to 2, 4 to 6 are the pairs {0,1}, {0,2}, {1,2}, and 7 is all
    // three. On a tie the lower class wins, and when no score can win (all NaN or all −∞) the
    // result is no speakers.
    const std::vector<Case> cases{
        {"tie of classes 1 and 2", {0, 5, 5, 0, 0, 0, 0, 0}, {1, 0, 0}},
        {"silence", {9, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0}},
        {"speakers 1 and 2", {0, 0, 0, 0, 0, 0, 3, 0}, {0, 1, 1}},
        {"all three", {0, 0, 0, 0, 0, 0, 0, 3}, {1, 1, 1}},
        {"speakers 0 and 2", {0, 0, 0, 0, 0, 4, 0, 0}, {1, 0, 1}},
        {"NaN never wins", {nanValue, 1, 0, 0, 0, 0, 0, 0}, {1, 0, 0}},
        {"all NaN", {nanValue, nanValue, nanValue, nanValue, nanValue, nanValue, nanValue, nanValue}, {0, 0, 0}},
        {"all -inf",
         {negativeInfinity, negativeInfinity, negativeInfinity, negativeInfinity, negativeInfinity, negativeInfinity,
          negativeInfinity, negativeInfinity},
         {0, 0, 0}},
    };
    const auto model = scores(1, 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.row);
        const auto output = processor.process(ArrayAudioSampleSource(ramp(100)), *model, OfflineDiarizerConfig());
        ASSERT_EQ(output.speakerWeights.size(), 1u);
        EXPECT_EQ(output.speakerWeights[0][0], c.weights);
    }
}

TEST_F(OfflineSegmentationProcessorTest, LogProbabilitiesAreNormalised) {
    script({2, 0, 1, -1});
    const auto model = scores(1, 4);
    const auto output = processor.process(ArrayAudioSampleSource(ramp(100)), *model, OfflineDiarizerConfig());
    // The expected log probabilities are the raw scores minus their log-sum-exp, so their
    // exponentials sum to one.
    const double lse = std::log(std::exp(2.0) + 1.0 + std::exp(1.0) + std::exp(-1.0));
    const auto& row = output.logProbs[0][0];
    const std::vector<double> raw{2, 0, 1, -1};
    ASSERT_EQ(row.size(), 4u);
    double total = 0;
    for (std::size_t c = 0; c < row.size(); ++c) {
        EXPECT_NEAR(row[c], raw[c] - lse, 1e-6);
        total += std::exp(row[c]);
    }
    EXPECT_NEAR(total, 1.0, 1e-6);
}

TEST_F(OfflineSegmentationProcessorTest, MoreClassesThanPowersetEntries) {
    const testsupport::CapturedLog capture("OfflineSegmentation");
    std::vector<float> row(9, 0.0f);
    row[8] = 4;
    script(row);
    const auto model = scores(1, 9);
    // 32·32000+1 samples give 33 windows in two real batches. The log check expects one message
    // per batch, with none from the warm-up.
    const auto output = processor.process(ArrayAudioSampleSource(ramp(32 * 32000 + 1)), *model, OfflineDiarizerConfig());
    // Class 8 has no powerset entry of its own, yet the expected weights mark all three speakers
    // active, while the log probabilities keep all nine classes.
    EXPECT_EQ(output.speakerWeights[0][0], (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(output.logProbs[0][0].size(), 9u);
    const auto errors = offlinetest::startingWith(capture.messages(), "Segmentation model returned 9 classes but only 8 powerset entries available");
    EXPECT_EQ(errors.size(), 2u);  // once per batch
}

TEST_F(OfflineSegmentationProcessorTest, OutputShapesAndBatchMismatches) {
    const auto rank2 = scores(4, 8, 2);
    // A rank-2 output is accepted when the batch holds one window, because then its single window
    // of scores matches the batch.
    const auto one = processor.process(ArrayAudioSampleSource(ramp(100)), *rank2, OfflineDiarizerConfig());
    EXPECT_EQ(one.numChunks, 1);
    EXPECT_EQ(one.numFrames, 4);
    EXPECT_EQ(offlinetest::errorText([&] {
                  processor.process(ArrayAudioSampleSource(ramp(160000)), *rank2, OfflineDiarizerConfig());
              }),
              "Segmentation output holds 1 windows for a batch of 5");
    const auto rank4 = scores(4, 8, 4);
    EXPECT_EQ(offlinetest::errorText([&] {
                  processor.process(ArrayAudioSampleSource(ramp(100)), *rank4, OfflineDiarizerConfig());
              }),
              "Unexpected segmentation output shape [1, 1, 4, 8]");
}

TEST_F(OfflineSegmentationProcessorTest, StopOnTheFirstChunkStillReturnsEveryWindow) {
    const auto model = scores();
    std::vector<std::int64_t> delivered;
    const auto output = processor.process(ArrayAudioSampleSource(ramp(160000)), *model, OfflineDiarizerConfig(),
                                          [&](const SegmentationChunk& chunk) {
                                              delivered.push_back(chunk.chunkIndex);
                                              return SegmentationChunkContinuation::stop;
                                          });
    EXPECT_EQ(delivered, std::vector<std::int64_t>{0});
    EXPECT_EQ(output.numChunks, 5);
    EXPECT_EQ(output.logProbs.size(), 5u);
    EXPECT_EQ(output.speakerWeights.size(), 5u);
}

TEST_F(OfflineSegmentationProcessorTest, HandlerSeesEachWindowInOrder) {
    const auto model = scores();
    std::vector<SegmentationChunk> delivered;
    // 33·32000 samples give exactly 33 windows spread over two batches, so this also checks that
    // the order and indices carry across the batch boundary.
    const auto output = processor.process(ArrayAudioSampleSource(ramp(33 * 32000)), *model, OfflineDiarizerConfig(),
                                          [&](const SegmentationChunk& chunk) {
                                              delivered.push_back(chunk);
                                              return SegmentationChunkContinuation::proceed;
                                          });
    ASSERT_EQ(delivered.size(), 33u);
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        EXPECT_EQ(delivered[i].chunkIndex, static_cast<std::int64_t>(i));
        // Each delivered chunk must carry the same arrays that end up in the returned output for
        // that window.
        EXPECT_DOUBLE_EQ(delivered[i].chunkOffsetSeconds, 2.0 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(delivered[i].frameDuration, 2.5);
        EXPECT_EQ(delivered[i].logProbs, output.logProbs[i]);
        EXPECT_EQ(delivered[i].speakerWeights, output.speakerWeights[i]);
    }
}

TEST_F(OfflineSegmentationProcessorTest, NoSamplesIsNoSpeech) {
    const auto model = scores();
    try {
        // Empty audio must fail as no speech before any prediction is made, the warm-up included.
        processor.process(ArrayAudioSampleSource({}), *model, OfflineDiarizerConfig());
        FAIL();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::noSpeechDetected);
    }
    EXPECT_TRUE(batchSizes().empty());
}

TEST_F(OfflineSegmentationProcessorTest, CancellationAtEachCheckPoint) {
    const auto model = scores();
    // 40 windows make a warm-up, a batch of 32 and a batch of 8.
    const std::int64_t total = 40 * 32000;  // two batches
    struct Case {
        const char* name;
        std::size_t stopAtPrediction;  // 1 is the warm-up
        std::size_t stopAtRead;
        std::vector<std::int64_t> predictions;
        std::size_t delivered;
    };
    // Read 33 is the first read of the second batch: window 0 takes one read and windows 1 to 31
    // take one each. A stop raised during the first real batch still lets its 32 chunks reach the
    // handler before the cancellation is thrown.
    const std::vector<Case> cases{
        {"after the warm-up", 1, 0, {1}, 0},
        {"before the second prediction", 0, 33, {1, 32}, 32},
        {"after the first batch", 2, 0, {1, 32}, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScoreScript::shared().reset();
        std::stop_source stop;
        CountingSource source(ramp(total));
        ScoreScript::shared().stop = &stop;
        ScoreScript::shared().stopAtPrediction = c.stopAtPrediction;
        source.stop = &stop;
        source.stopAtRead = c.stopAtRead;
        std::size_t delivered = 0;
        EXPECT_THROW(processor.process(source, *model, OfflineDiarizerConfig(),
                                       [&](const SegmentationChunk&) {
                                           ++delivered;
                                           return SegmentationChunkContinuation::proceed;
                                       },
                                       stop.get_token()),
                     CancellationError);
        EXPECT_EQ(batchSizes(), c.predictions);
        EXPECT_EQ(delivered, c.delivered);
    }
}

TEST_F(OfflineSegmentationProcessorTest, DiagnosticLinesAndProfilingLine) {
    const testsupport::CapturedLog capture("OfflineSegmentation");
    // Frame 0 silent (p0 high), frames 1 and 2 speaker 0, frame 3 speakers 0 and 1.
    script({5, 0, 0, 0, 0, 0, 0, 0,  //
            0, 5, 0, 0, 0, 0, 0, 0,  //
            0, 5, 0, 0, 0, 0, 0, 0,  //
            0, 0, 0, 0, 5, 0, 0, 0});
    const auto model = scores();
    // 64000 samples give two windows that both receive these scores, so the totals cover 8 frames,
    // 6 of them speech.
    processor.process(ArrayAudioSampleSource(ramp(64000)), *model, OfflineDiarizerConfig());
    const auto lines = capture.messages();
    // Worked numbers: a score of 5 against seven zeros gives e^5/(e^5+7) ≈ 0.955. The silence
    // probability averaged over frames is (0.955+3·0.0064)/4 ≈ 0.244. Six speech frames at 2.5 s
    // each make 15.0 s.
    const std::vector<std::string> expected{
        "Offline segmentation: chunkSize=160000, stepSize=32000, totalSamples=64000",
        "Chunk 0 speaker frame counts: [3, 1, 0]",
        "Segmentation histogram: speechFrames=6 totalFrames=8 speechRatio=0.750 avgNonSpeechProb=0.244",
        "Segmentation mask speech frames = 6 / 8 (ratio=0.750, speechSeconds≈15.0s)",
        "Winning speaker probability stats: count=6, avg=0.955, min=0.955, max=0.955",
        "Winning probability distribution ≥0.500:6, ≥0.700:6, ≥0.800:6, ≥0.900:6, ≥0.950:6, ≥0.980:0, ≥0.990:0, "
        "≥0.995:0, ≥0.999:0",
        "Empty-class probability on speech frames: avg=0.006",
    };
    ASSERT_GE(lines.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
    const std::regex timing(
        R"(Segmentation timings: windows=2 prepareTotal=\d+\.\d{2}ms \(perWindow=\d+\.\d{4}ms\) )"
        R"(predictionTotal=\d+\.\d{2}ms \(perWindow=\d+\.\d{4}ms\))");
    EXPECT_TRUE(std::regex_match(lines[expected.size()], timing)) << lines[expected.size()];
    // Only the timing line also goes to the console, prefixed with the profiling tag.
    EXPECT_EQ(capture.console(), "[Profiling] " + lines[expected.size()] + "\n");
}

TEST_F(OfflineSegmentationProcessorTest, SyntheticConversationThroughTheScriptedModel) {
    // Speaker 0 alone for 3 s, then speakers 0 and 1 together, then speaker 2 alone.
    const testsupport::SyntheticConversation conversation(
        {{0, 0.0, 6.0}, {1, 3.0, 6.0}, {2, 7.0, 10.0}}, 12.0);
    const auto model = load(testsupport::offlineSegmentationFunction());
    const auto output =
        processor.process(ArrayAudioSampleSource(conversation.samples()), *model, OfflineDiarizerConfig());
    // 12 s of audio over a 2 s step gives 6 windows.
    ASSERT_EQ(output.numChunks, 6);
    EXPECT_EQ(output.numFrames, 589);
    // Turns a time inside a window into that window's frame index.
    const auto frameAt = [&](double seconds) {
        return static_cast<std::size_t>(seconds / output.frameDuration);
    };
    const auto& window0 = output.speakerWeights[0];
    EXPECT_EQ(window0[frameAt(1.0)], (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(window0[frameAt(4.5)], (std::vector<float>{1, 1, 0}));
    EXPECT_EQ(window0[frameAt(6.5)], (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(window0[frameAt(8.5)], (std::vector<float>{0, 0, 1}));
    // In the window at 4 s the voices are numbered anew: 0 then 1 at once, 2 later.
    EXPECT_EQ(output.speakerWeights[2][frameAt(4.0)], (std::vector<float>{0, 0, 1}));
    const float winner = output.logProbs[0][frameAt(1.0)][1];
    // For a winner that beats seven other classes by 10, the log probability is −log(1+7e^−10),
    // which is about −7e^−10.
    EXPECT_NEAR(winner, -7 * std::exp(-10.0), 1e-6);
}

TEST_F(OfflineSegmentationProcessorTest, ScriptedModelVariants) {
    const testsupport::SyntheticConversation conversation({{0, 0.0, 4.0}, {1, 5.0, 9.0}}, 10.0);
    const ArrayAudioSampleSource source(conversation.samples());
    struct Variant {
        const char* name;
        testsupport::OfflineScriptedOptions options;
    };
    testsupport::OfflineScriptedOptions logProbs, unnamed, half;
    logProbs.segmentsName = "log_probs";
    unnamed.segmentsName = "var_112";
    half.segmentsType = "float16";
    // The variants below differ only in output name and element type, and each must decode to
    // exactly the weights of the default scripted model.
    const auto reference = processor.process(source, *load(testsupport::offlineSegmentationFunction()), OfflineDiarizerConfig());
    for (const auto& variant : std::vector<Variant>{{"log_probs", logProbs}, {"unnamed", unnamed}, {"float16", half}}) {
        SCOPED_TRACE(variant.name);
        const auto output =
            processor.process(source, *load(testsupport::offlineSegmentationFunction(variant.options)), OfflineDiarizerConfig());
        EXPECT_EQ(output.speakerWeights, reference.speakerWeights);
        // 10 s of audio over a 2 s step gives 5 windows.
        EXPECT_EQ(output.numChunks, 5);
    }
    testsupport::OfflineScriptedOptions fewer;
    fewer.missingWindows = 1;
    EXPECT_EQ(offlinetest::errorText([&] {
                  processor.process(source, *load(testsupport::offlineSegmentationFunction(fewer)), OfflineDiarizerConfig());
              }),
              "Segmentation output holds 4 windows for a batch of 5");
    testsupport::OfflineScriptedOptions rank2;
    rank2.segmentsRank = 2;
    EXPECT_EQ(offlinetest::errorText([&] {
                  processor.process(source, *load(testsupport::offlineSegmentationFunction(rank2)), OfflineDiarizerConfig());
              }),
              "Segmentation output holds 1 windows for a batch of 5");
    testsupport::OfflineScriptedOptions nine;
    nine.classes = 9;
    nine.winnerClass = 8;
    const auto all = processor.process(source, *load(testsupport::offlineSegmentationFunction(nine)), OfflineDiarizerConfig());
    // As with the nine-class scores above, class 8 has no powerset entry of its own, and the
    // expected weights mark all three speakers active.
    EXPECT_EQ(all.speakerWeights[0][50], (std::vector<float>{1, 1, 1}));
}
