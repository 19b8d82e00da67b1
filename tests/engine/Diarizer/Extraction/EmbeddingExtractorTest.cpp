/*
 * Tests the embedding extractor against a scripted model that records what each prediction
 * receives. The fixture registers RecordingEmbedding once, writes a fresh model bundle for each
 * extractor and clears the shared call log, so each test reads only its own predictions. The model
 * copies row 0 of its waveform and mask inputs and checks that rows 1 and 2 are all zero. It
 * answers with an embedding filled with its call number, so the output values show which masks
 * reached the model and in what order.
 */
#include "engine/Diarizer/Extraction/EmbeddingExtractor.hpp"

#include "engine/Shared/DiarizerError.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>

using namespace tessaro;
using namespace platform::ml;

namespace {

// Width of each waveform row the model accepts; the extractor refuses longer audio, as the last
// test shows with 160001 samples.
constexpr std::int64_t samples = 160000;

// Row 0 is copied in full; otherRowsZero stays true only if every value in rows 1 and 2 of both
// inputs is zero.
struct Seen {
    std::vector<float> waveform;  // row 0
    std::vector<float> mask;      // row 0
    bool otherRowsZero = true;
};

// Records what each prediction was given; its embedding is filled with the
// prediction's number (1, 2, ...).
class RecordingEmbedding : public ScriptedModel {
public:
    // Parameters default to 500 mask frames, 256 output values and an output named "embedding";
    // tests override "values" to make rows too short and "name" so the extractor finds no
    // embedding output.
    explicit RecordingEmbedding(const ScriptedParameters& parameters)
        : frames_(parameters.integer("frames", 500)), values_(parameters.integer("values", 256)),
          name_(parameters.text("name", "embedding")) {
        description_.inputDescriptionsByName = {
            {"waveform", multiArrayFeature("waveform", MLMultiArrayDataType::float32, {3, samples})},
            {"mask", multiArrayFeature("mask", MLMultiArrayDataType::float32, {3, frames_})}};
        description_.outputDescriptionsByName = {
            {name_, multiArrayFeature(name_, MLMultiArrayDataType::float32, {3, values_})}};
    }

    // Called once for each mask the extractor sends. The fill value is the log size after this
    // call is appended, so the first prediction yields 1.0 everywhere and the second 2.0.
    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto& waveform = *inputs.featureValue("waveform")->multiArrayValue();
        const auto& mask = *inputs.featureValue("mask")->multiArrayValue();
        Seen seen;
        for (std::int64_t i = 0; i < samples; ++i) seen.waveform.push_back(static_cast<float>(waveform.valueAt({0, i})));
        for (std::int64_t i = 0; i < frames_; ++i) seen.mask.push_back(static_cast<float>(mask.valueAt({0, i})));
        for (std::int64_t r = 1; r < 3; ++r) {
            for (std::int64_t i = 0; i < samples; ++i) seen.otherRowsZero &= waveform.valueAt({r, i}) == 0;
            for (std::int64_t i = 0; i < frames_; ++i) seen.otherRowsZero &= mask.valueAt({r, i}) == 0;
        }
        calls().push_back(std::move(seen));
        auto& embedding = outputs.array(name_, {3, values_});
        for (std::int64_t i = 0; i < 3 * values_; ++i) embedding.setValue(i, static_cast<double>(calls().size()));
    }

    // A function-local static shared by every instance and every test, which is why the fixture
    // clears it before each test.
    static std::vector<Seen>& calls() {
        static std::vector<Seen> recorded;
        return recorded;
    }

private:
    std::int64_t frames_, values_;
    std::string name_;
};

class EmbeddingExtractorTest : public ::testing::Test {
protected:
    EmbeddingExtractorTest() {
        static std::once_flag once;
        // The registry is process-wide, so registration runs once even though each test builds a
        // new fixture.
        std::call_once(once, [] {
            ScriptedModelRegistry::add("RecordingEmbedding", [](const ScriptedParameters& parameters) {
                return std::make_unique<RecordingEmbedding>(parameters);
            });
        });
        RecordingEmbedding::calls().clear();
    }

    EmbeddingExtractor extractor(ScriptedParameters parameters = {}) {
        // The counter gives each bundle its own name (model1.mlmodelc, model2.mlmodelc, ...), so a
        // test that builds several extractors in one folder never overwrites a bundle.
        const auto bundle = folder.path() / ("model" + std::to_string(++count_) + ".mlmodelc");
        writeScriptedBundle(bundle, {"RecordingEmbedding", std::move(parameters)});
        return EmbeddingExtractor(MLModel::load(bundle));
    }

    static std::vector<float> ramp(std::size_t count) {
        std::vector<float> values(count);
        // Values start at 1, so every sample is nonzero and unique within the ramp, which makes
        // repetition and zero padding visible.
        std::iota(values.begin(), values.end(), 1.0f);
        return values;
    }

    testsupport::TemporaryFolder folder;

private:
    int count_ = 0;
};

}  // namespace

TEST_F(EmbeddingExtractorTest, ShortChunkAndItsMaskAreRepeated) {
    auto subject = extractor();
    const auto audio = ramp(70000);
    const auto mask = ramp(500);
    subject.getEmbeddings(audio, {mask}, 0);
    ASSERT_EQ(RecordingEmbedding::calls().size(), 1u);
    const Seen& seen = RecordingEmbedding::calls()[0];
    // Audio shorter than 160000 samples is tiled: sample i of the row is audio[i % 70000].
    for (std::size_t i = 0; i < 160000; ++i) ASSERT_EQ(seen.waveform[i], audio[i % 70000]) << i;
    // 219 of the 500 frames cover the audio.
    for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(seen.mask[i], mask[i % 219]) << i;
    // A single mask fills only row 0 of both inputs.
    EXPECT_TRUE(seen.otherRowsZero);
}

TEST_F(EmbeddingExtractorTest, FullChunkKeepsTheMaskAndEmptyChunkGivesSilence) {
    auto subject = extractor();
    const auto mask = ramp(500);
    // Exactly 160000 samples need no tiling, so the mask reaches the model unchanged.
    subject.getEmbeddings(ramp(160000), {mask}, 0);
    // With no audio the model still runs, but both the waveform and the mask arrive as zeros.
    subject.getEmbeddings({}, {mask}, 0);
    ASSERT_EQ(RecordingEmbedding::calls().size(), 2u);
    EXPECT_EQ(RecordingEmbedding::calls()[0].mask, mask);
    EXPECT_EQ(RecordingEmbedding::calls()[1].waveform, std::vector<float>(160000, 0.0f));
    EXPECT_EQ(RecordingEmbedding::calls()[1].mask, std::vector<float>(500, 0.0f));
}

TEST_F(EmbeddingExtractorTest, MasksBelowTheThresholdGiveZerosInMaskOrder) {
    auto subject = extractor();
    std::vector<float> atThreshold(500, 0.0f), below(500, 0.0f);
    std::fill_n(atThreshold.begin(), 10, 1.0f);
    std::fill_n(below.begin(), 9, 1.0f);
    // With threshold 10, a mask with ten ones qualifies and one with nine does not.
    const auto embeddings = subject.getEmbeddings(ramp(16000), {atThreshold, below, atThreshold}, 10);
    ASSERT_EQ(embeddings.size(), 3u);
    EXPECT_EQ(embeddings[0], std::vector<float>(256, 1.0f));
    // The skipped mask yields zeros without a prediction, so only two calls are logged and the
    // third mask's embedding holds 2.0, from the second call.
    EXPECT_EQ(embeddings[1], std::vector<float>(256, 0.0f));
    EXPECT_EQ(embeddings[2], std::vector<float>(256, 2.0f));
    EXPECT_EQ(RecordingEmbedding::calls().size(), 2u);
    // An empty mask list yields no embeddings.
    EXPECT_TRUE(subject.getEmbeddings(ramp(16000), {}, 0).empty());
}

TEST_F(EmbeddingExtractorTest, MissingEmbeddingOutputGivesZeros) {
    // The model names its output "speaker_vector", so the extractor finds no embedding and returns
    // a zero row of 256 values per mask.
    auto subject = extractor({{"name", "speaker_vector"}});
    const auto embeddings = subject.getEmbeddings(ramp(1000), {std::vector<float>(500, 1.0f)}, 0);
    EXPECT_EQ(embeddings, (std::vector<std::vector<float>>{std::vector<float>(256, 0.0f)}));
}

TEST_F(EmbeddingExtractorTest, UnusableInputsAndOutputsFailProcessing) {
    struct Case {
        ScriptedParameters parameters;
        std::size_t audio;
        std::vector<std::vector<float>> masks;
        const char* text;
    };
    const Case cases[] = {
        {{{"values", "128"}}, 1000, {std::vector<float>(500, 1.0f)},
         "Processing failed: Embedding output rows hold 128 values, expected at least 256"},
        {{}, 160001, {std::vector<float>(500, 1.0f)},
         "Processing failed: Embedding audio holds 160001 samples, at most 160000 fit the model"},
        {{}, 1000, {std::vector<float>(500, 1.0f), std::vector<float>(499, 1.0f)},
         "Processing failed: Embedding masks differ in length: 500 and 499 frames"},
    };
    // Each case gets its own extractor. Reaching ADD_FAILURE means nothing was thrown, and a
    // thrown message must match the case text exactly.
    for (const auto& test : cases) {
        auto subject = extractor(test.parameters);
        try {
            subject.getEmbeddings(ramp(test.audio), test.masks, 0);
            ADD_FAILURE() << test.text;
        } catch (const DiarizerError& error) {
            EXPECT_STREQ(error.what(), test.text);
        }
    }
}
