/*
 * Tests PLDATransform against a scripted PldaRho model that records the row count of every
 * prediction in a process-wide Recorder. The fixture registers the recording model once per
 * process, clears the recorder before each test, and writes each model to a freshly numbered
 * bundle. The recorded counts show the one-row warm-up, the batches of at most 32 rows that
 * follow, and which predictions ran before a cancellation or an error.
 */
#include "engine/Diarizer/Offline/Extraction/PLDATransform.hpp"

#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "tests/engine/Diarizer/Offline/OfflineErrorText.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <stop_token>

using namespace tessaro;
using namespace platform::ml;

namespace {

// Records the rows of every prediction, fails a zero warm-up row when asked,
// and triggers a stop after a given number of batches.
struct Recorder {
    // Guards every field below, since predictions update them while tests read and reset them.
    std::mutex mutex;
    std::vector<std::int64_t> rows;
    // When set, a stop is requested as soon as rows reaches stopAt entries, and the warm-up counts
    // as the first entry.
    std::stop_source* stopAfterBatch = nullptr;
    std::size_t stopAt = 0;

    // A single static instance is used because the registry builds the models from parameters
    // alone, leaving no way to hand them a recorder.
    static Recorder& shared() {
        static Recorder instance;
        return instance;
    }
};

class RecordingPldaRho : public ScriptedModel {
public:
    explicit RecordingPldaRho(const ScriptedParameters& parameters) : failWarmup_(parameters.text("failWarmup") == "1") {
        auto input = multiArrayFeature("embeddings", MLMultiArrayDataType::float32, {32, 256});
        // The row dimension may range from 1 to 32 while the width stays fixed at 256. The output
        // is declared the same way with a width of 128.
        input.multiArrayConstraint->sizeRanges = {{1, 32}, {256, 256}};
        auto output = multiArrayFeature("rho", MLMultiArrayDataType::float32, {32, 128});
        output.multiArrayConstraint->sizeRanges = {{1, 32}, {128, 128}};
        description_.inputDescriptionsByName = {{"embeddings", input}};
        description_.outputDescriptionsByName = {{"rho", output}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto& embeddings = *inputs.featureValue("embeddings")->multiArrayValue();
        const std::int64_t n = embeddings.shape()[0];
        bool zero = true;
        // zero stays true only when every element is 0, which marks the all-zero warm-up input.
        for (std::int64_t i = 0; i < embeddings.count(); ++i) zero = zero && embeddings.value(i) == 0;
        auto& recorder = Recorder::shared();
        {
            std::lock_guard lock(recorder.mutex);
            recorder.rows.push_back(n);
            // The row count is recorded before the warm-up check below, so a refused warm-up still
            // shows up as a one-row prediction.
            if (recorder.stopAfterBatch && recorder.rows.size() == recorder.stopAt) recorder.stopAfterBatch->request_stop();
        }
        // Only a single all-zero row is refused; a one-row batch carrying data passes.
        if (failWarmup_ && n == 1 && zero) throw MLError(MLError::Code::predictionFailed, "warm-up refused");
        auto& rho = outputs.array("rho", {n, 128});
        for (std::int64_t r = 0; r < n; ++r) {
            std::vector<float> row(256);
            // Row r's 256 values start at flat index r × 256.
            for (std::int64_t i = 0; i < 256; ++i) row[static_cast<std::size_t>(i)] = static_cast<float>(embeddings.value(r * 256 + i));
            const auto projected = testsupport::offlinePldaProjection(row);
            for (std::int64_t j = 0; j < 128; ++j) rho.setValue(r * 128 + j, projected[static_cast<std::size_t>(j)]);
        }
    }

private:
    bool failWarmup_;
};

std::vector<std::vector<float>> seededRows(std::size_t count, std::size_t length = 256) {
    // Seeding with count makes a given count always produce the same rows.
    std::mt19937 random(static_cast<unsigned>(count));
    std::uniform_real_distribution<float> value(-1, 1);
    std::vector<std::vector<float>> rows(count, std::vector<float>(length));
    for (auto& row : rows) {
        for (auto& element : row) element = value(random);
    }
    return rows;
}

class PLDATransformTest : public ::testing::Test {
protected:
    PLDATransformTest() {
        testsupport::registerOfflineDiarizerScriptedModels();
        static std::once_flag once;
        // Registration runs only once per process, however many fixtures are built.
        std::call_once(once, [] {
            ScriptedModelRegistry::add("RecordingPldaRho", [](const ScriptedParameters& parameters) {
                return std::make_unique<RecordingPldaRho>(parameters);
            });
        });
        // The reset keeps rows and stop settings from one test out of the next.
        std::lock_guard lock(Recorder::shared().mutex);
        Recorder::shared().rows.clear();
        Recorder::shared().stopAfterBatch = nullptr;
    }

    std::shared_ptr<const MLModel> model(const ScriptedFunction& function) {
        const auto bundle = folder.path() / ("PldaRho" + std::to_string(++bundles_) + ".mlmodelc");
        writeScriptedBundle(bundle, function);
        return MLModel::load(bundle);
    }
    std::shared_ptr<const MLModel> recording(bool failWarmup = false) {
        return model({"RecordingPldaRho", {{"failWarmup", failWarmup ? "1" : "0"}}});
    }
    // Returns a copy taken under the lock.
    static std::vector<std::int64_t> predictedRows() {
        std::lock_guard lock(Recorder::shared().mutex);
        return Recorder::shared().rows;
    }

    const testsupport::TemporaryFolder folder;
    int bundles_ = 0;
};

}  // namespace

TEST_F(PLDATransformTest, EmptyInputTouchesNoModel) {
    // An empty input returns at once, without even the warm-up prediction.
    const PLDATransform transform(recording(), {1.0});
    EXPECT_TRUE(transform.transform(std::vector<std::vector<float>>{}).empty());
    EXPECT_TRUE(predictedRows().empty());
}

TEST_F(PLDATransformTest, BatchesOfThirtyTwoKeepRowOrder) {
    const std::vector<std::pair<std::size_t, std::vector<std::int64_t>>> cases{
        {1, {1, 1}}, {32, {1, 32}}, {33, {1, 32, 1}}, {64, {1, 32, 32}}, {70, {1, 32, 32, 6}}};
    for (const auto& [count, batches] : cases) {
        SCOPED_TRACE(count);
        // The fixture clears the recorder once per test, so each case clears it again.
        Recorder::shared().rows.clear();
        const PLDATransform transform(recording(), {});
        const auto rows = seededRows(count);
        const auto rho = transform.transform(rows);
        EXPECT_EQ(predictedRows(), batches);
        ASSERT_EQ(rho.size(), count);
        // The rho rows come back in input order.
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(rho[i], testsupport::offlinePldaProjection(rows[i])) << i;
    }
}

TEST_F(PLDATransformTest, TheSharedScriptedModelGivesItsProjection) {
    const PLDATransform transform(model(testsupport::offlinePldaRhoFunction()), {});
    const auto rows = seededRows(40);
    const auto rho = transform.transform(rows);
    ASSERT_EQ(rho.size(), 40u);
    EXPECT_EQ(rho[39], testsupport::offlinePldaProjection(rows[39]));
    // The single-row overload gives the same projection as the batch form.
    EXPECT_EQ(transform.transform(rows[3]), testsupport::offlinePldaProjection(rows[3]));
}

TEST_F(PLDATransformTest, WrongRowLengthsFailBeforeAnyPrediction) {
    const PLDATransform transform(recording(), {});
    auto rows = seededRows(3);
    rows[1].pop_back();
    // Lengths are checked before any prediction, the warm-up included. The batch message is plural
    // and the single-vector message singular.
    EXPECT_EQ(offlinetest::errorText([&] { transform.transform(rows); }, OfflineDiarizationError::Case::invalidConfiguration),
              "Expected 256-dim embeddings, got 255");
    EXPECT_EQ(offlinetest::errorText([&] { transform.transform(rows[1]); }, OfflineDiarizationError::Case::invalidConfiguration),
              "Expected 256-dim embedding, got 255");
    EXPECT_TRUE(predictedRows().empty());
}

TEST_F(PLDATransformTest, MissingOrShortRhoOutputs) {
    testsupport::OfflineScriptedOptions renamed;
    renamed.rhoName = "projection";
    const PLDATransform missing(model(testsupport::offlinePldaRhoFunction(renamed)), {});
    // The renamed output leaves no "rho" feature, which is reported as processingFailed.
    EXPECT_EQ(offlinetest::errorText([&] { missing.transform(seededRows(2)); }, OfflineDiarizationError::Case::processingFailed),
              "PldaRho model did not produce rho output");
    testsupport::OfflineScriptedOptions shortRows;
    shortRows.rhoValues = 64;
    const PLDATransform truncated(model(testsupport::offlinePldaRhoFunction(shortRows)), {});
    EXPECT_EQ(offlinetest::errorText([&] { truncated.transform(seededRows(2)); }, OfflineDiarizationError::Case::processingFailed),
              "PldaRho rho output of shape [2, 64] holds fewer than 256 values");
}

TEST_F(PLDATransformTest, WarmupFailureIsOnlyADebugLine) {
    const testsupport::CapturedLog log("OfflinePLDA");
    const PLDATransform transform(recording(true), {});
    const auto rows = seededRows(2);
    // A failed warm-up does not stop the transform. It leaves exactly one captured log entry,
    // which starts with the fixed prefix and includes the model's message.
    EXPECT_EQ(transform.transform(rows).size(), 2u);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message.rfind("PLDA warmup skipped due to error: ", 0), 0u) << entries[0].message;
    EXPECT_NE(entries[0].message.find("warm-up refused"), std::string::npos);
}

TEST_F(PLDATransformTest, CancellationBetweenBatches) {
    std::stop_source stop;
    const PLDATransform transform(recording(), {});
    // With a stop already requested, the warm-up still runs, and the cancellation is thrown before
    // the first batch.
    stop.request_stop();
    EXPECT_THROW(transform.transform(seededRows(3), stop.get_token()), CancellationError);
    EXPECT_EQ(predictedRows(), std::vector<std::int64_t>{1});  // the warm-up only

    Recorder::shared().rows.clear();
    std::stop_source later;
    Recorder::shared().stopAfterBatch = &later;
    // The warm-up is entry 1 and the first 32-row batch is entry 2, which triggers the stop. The
    // remaining 8-row batch never runs.
    Recorder::shared().stopAt = 2;  // after the warm-up and the first batch
    EXPECT_THROW(transform.transform(seededRows(40), later.get_token()), CancellationError);
    EXPECT_EQ(predictedRows(), (std::vector<std::int64_t>{1, 32}));
    // Clearing the raw pointer keeps later predictions from touching the stop_source once it goes
    // out of scope.
    Recorder::shared().stopAfterBatch = nullptr;
}

TEST_F(PLDATransformTest, ScoreAndPhi) {
    std::vector<double> a(128, 0.0), zero(128, 0.0), shortVector(127, 1.0);
    // a cycles through the values -3 to 3.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>(i % 7) - 3;
    // a with itself scores 1 and a with its negation -1. A zero vector scores 0, and the 127-long
    // vectors score 0 whether paired with each other or with a 128-long one.
    EXPECT_NEAR(PLDATransform::score(a, a), 1.0, 1e-15);
    EXPECT_EQ(PLDATransform::score(a, zero), 0.0);
    EXPECT_EQ(PLDATransform::score(shortVector, shortVector), 0.0);
    EXPECT_EQ(PLDATransform::score(a, shortVector), 0.0);
    std::vector<double> negated = a;
    for (auto& value : negated) value = -value;
    EXPECT_NEAR(PLDATransform::score(a, negated), -1.0, 1e-15);
    const PLDATransform transform(recording(), {0.5, 1.5, 2.5, 3.5, 4.5});
    // phiParameters gives back the vector passed at construction.
    EXPECT_EQ(transform.phiParameters(), (std::vector<double>{0.5, 1.5, 2.5, 3.5, 4.5}));
}
