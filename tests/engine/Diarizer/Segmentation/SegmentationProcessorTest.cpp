/*
 * Drives SegmentationProcessor::getSegments against a scripted model that writes its own input
 * back as class scores, so each test chooses the scores by choosing the audio. The fixture
 * registers that model once, then on each model() call writes a fresh bundle and loads it.
 * Optional parameters set the frame count, class count, output rank, output name and float16
 * output. Tests check how a chunk is padded or cut to the model's input length, how each frame's
 * highest-scoring class decodes to three local-speaker flags, and which malformed outputs raise
 * processingFailed.
 */
#include "engine/Diarizer/Segmentation/SegmentationProcessor.hpp"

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

// The model's input length; getSegments receives the same number as its chunk size.
constexpr std::int64_t inputSamples = 1000;

// Echoes its audio as scores: frame f's class c scores audio[f * classes + c].
// Keeps the last audio it was given.
class EchoSegmentation : public ScriptedModel {
public:
    // The defaults give a {1, 4, 7} float32 output named "segments". The input is a {1, 1, 1000}
    // float32 array whatever the parameters.
    explicit EchoSegmentation(const ScriptedParameters& parameters)
        : frames_(parameters.integer("frames", 4)), classes_(parameters.integer("classes", 7)),
          rank_(parameters.integer("rank", 3)), name_(parameters.text("name", "segments")) {
        description_.inputDescriptionsByName = {
            {"audio", multiArrayFeature("audio", MLMultiArrayDataType::float32, {1, 1, inputSamples})}};
        const auto type = parameters.text("type") == "float16" ? MLMultiArrayDataType::float16
                                                               : MLMultiArrayDataType::float32;
        description_.outputDescriptionsByName = {{name_, multiArrayFeature(name_, type, shape())}};
    }

    // The input holds 1000 samples, enough for frames × classes scores under every parameter set
    // used here.
    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto& audio = *inputs.featureValue("audio")->multiArrayValue();
        std::vector<float> seen(static_cast<std::size_t>(inputSamples));
        for (std::int64_t i = 0; i < inputSamples; ++i) seen[static_cast<std::size_t>(i)] = static_cast<float>(audio.value(i));
        lastAudio() = seen;
        auto& scores = outputs.array(name_, shape());
        for (std::int64_t i = 0; i < frames_ * classes_; ++i) scores.setValue(i, seen[static_cast<std::size_t>(i)]);
    }

    // A function-local static shared by every instance, so a test reads the audio of the most
    // recent prediction, whichever model made it.
    static std::vector<float>& lastAudio() {
        static std::vector<float> audio;
        return audio;
    }

private:
    // Rank 2 drops the leading batch dimension; any other value gives three dimensions.
    MLShape shape() const { return rank_ == 2 ? MLShape{frames_, classes_} : MLShape{1, frames_, classes_}; }

    std::int64_t frames_, classes_, rank_;
    std::string name_;
};

class SegmentationProcessorTest : public ::testing::Test {
protected:
    SegmentationProcessorTest() {
        // ScriptedModelRegistry is process-wide while the fixture is built once per test, so
        // call_once keeps the factory from being added twice.
        static std::once_flag once;
        std::call_once(once, [] {
            ScriptedModelRegistry::add("EchoSegmentation", [](const ScriptedParameters& parameters) {
                return std::make_unique<EchoSegmentation>(parameters);
            });
        });
    }

    std::shared_ptr<MLModel> model(ScriptedParameters parameters = {}) {
        // The counter gives each bundle its own file name in the test folder, so a load never
        // picks up an earlier bundle.
        const auto bundle = folder.path() / ("model" + std::to_string(++count_) + ".mlmodelc");
        writeScriptedBundle(bundle, {"EchoSegmentation", std::move(parameters)});
        return MLModel::load(bundle);
    }

    // Audio whose frames score one class each, 7 classes per frame.
    static std::vector<float> framesWinning(const std::vector<std::vector<float>>& scores) {
        std::vector<float> audio;
        // Rows are laid out frame after frame, the same order in which EchoSegmentation reads
        // scores.
        for (const auto& frame : scores) audio.insert(audio.end(), frame.begin(), frame.end());
        return audio;
    }

    testsupport::TemporaryFolder folder;
    SegmentationProcessor processor;

private:
    int count_ = 0;
};

}  // namespace

TEST_F(SegmentationProcessorTest, ShortChunkIsZeroPaddedAndLongChunkCut) {
    const auto echo = model();
    std::vector<float> shortChunk(300, 0.5f);
    // The 300 samples of 0.5 sum to 150, and the 700 padded samples sum to 0.
    processor.getSegments(shortChunk, *echo, inputSamples);
    const auto& padded = EchoSegmentation::lastAudio();
    EXPECT_EQ(std::accumulate(padded.begin(), padded.begin() + 300, 0.0f), 150.0f);
    EXPECT_EQ(std::accumulate(padded.begin() + 300, padded.end(), 0.0f), 0.0f);

    std::vector<float> longChunk(2500);
    // Ascending values make any shift visible: only the first 1000 of the 2500 samples may reach
    // the model.
    std::iota(longChunk.begin(), longChunk.end(), 0.0f);
    processor.getSegments(longChunk, *echo, inputSamples);
    EXPECT_EQ(EchoSegmentation::lastAudio(), std::vector<float>(longChunk.begin(), longChunk.begin() + inputSamples));
}

TEST_F(SegmentationProcessorTest, WinningClassesDecodeToLocalSpeakers) {
    const auto echo = model();
    // Class 4 decodes to speakers 0 and 1 and class 0 to none. The tie between classes 2 and 3
    // gives speaker 1 alone, and class 6 gives speakers 1 and 2.
    const auto result = processor.getSegments(framesWinning({{0, 0, 0, 0, 5, 0, 0},
                                                             {9, 0, 0, 0, 0, 0, 0},
                                                             {0, 0, 3, 3, 0, 0, 0},
                                                             {0, 0, 0, 0, 0, 0, 1}}),
                                              *echo, inputSamples);
    ASSERT_EQ(result.segments.size(), 1u);
    const std::vector<std::vector<float>> expected{{1, 1, 0}, {0, 0, 0}, {0, 1, 0}, {0, 1, 1}};
    EXPECT_EQ(result.segments[0], expected);
    // The raw model outputs stay reachable through featureProvider under the model's output name.
    EXPECT_TRUE(result.featureProvider->featureValue("segments").has_value());
}

TEST_F(SegmentationProcessorTest, HalfPrecisionScoresAreRead) {
    // A single float16 frame where class 5 wins and decodes to speakers 0 and 2.
    const auto echo = model({{"type", "float16"}, {"frames", "1"}});
    const auto result = processor.getSegments(framesWinning({{0, 0, 0, 0, 0, 2, 1}}), *echo, inputSamples);
    EXPECT_EQ(result.segments[0], (std::vector<std::vector<float>>{{1, 0, 1}}));
}

TEST_F(SegmentationProcessorTest, UnusableOutputsFailProcessing) {
    struct Case {
        ScriptedParameters parameters;
        const char* text;
    };
    const Case cases[] = {
        {{{"name", "logits"}}, "Processing failed: Missing segments output from segmentation model"},
        {{{"rank", "2"}}, "Processing failed: Segmentation output has rank 2, expected 3"},
        {{{"classes", "8"}}, "Processing failed: Segmentation output has 8 classes, at most 7 are known"},
    };
    for (const auto& test : cases) {
        const auto echo = model(test.parameters);
        // Reaching ADD_FAILURE means nothing was thrown, and the case text names the error that
        // was expected.
        try {
            processor.getSegments(std::vector<float>(10, 0.0f), *echo, inputSamples);
            ADD_FAILURE() << test.text;
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.errorCase(), DiarizerError::Case::processingFailed);
            EXPECT_STREQ(error.what(), test.text);
        }
    }
}
