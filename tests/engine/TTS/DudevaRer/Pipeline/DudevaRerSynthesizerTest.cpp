/*
 * Runs the synthesizer over a scripted seven-stage chain that is loaded into a temporary folder
 * and served by `MapStageModels`. The tests check stage order, sample hand-off into the result or
 * a sink, and duration rounding and capping. They also cover input checks, error wrapping and
 * cancellation. The scripted record captures which stages ran, the tail's audio and the memory
 * ranges that stages read and wrote, and the assertions compare against it.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerSynthesizer.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "tests/support/DudevaRerScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <bit>

using namespace tessaro;
namespace scripted = testsupport::dudevarer;

namespace {

// Serves stage models by raw stage name. A missing stage throws `modelNotLoaded` with the bundle
// name, the same error the store gives before a load.
class MapStageModels : public DudevaRerStageModels {
public:
    explicit MapStageModels(std::map<std::string, std::shared_ptr<const platform::ml::MLModel>> models)
        : models_(std::move(models)) {}

    std::shared_ptr<const platform::ml::MLModel> model(DudevaRerStage stage) const override {
        const auto found = models_.find(std::string(rawValue(stage)));
        if (found == models_.end()) {
            throw DudevaRerError(DudevaRerError::Case::modelNotLoaded, std::string(bundleName(stage)));
        }
        return found->second;
    }

private:
    std::map<std::string, std::shared_ptr<const platform::ml::MLModel>> models_;
};

class DudevaRerSynthesizerTest : public ::testing::Test {
protected:
    void SetUp() override { scripted::reset(); }

    // Each chain loads into its own numbered subfolder, so several chains in one test do not
    // collide. Stages named in `skip` are left out, and `model` then reports them as not loaded.
    MapStageModels chain(const scripted::ChainScript& script, const std::vector<std::string>& skip = {}) {
        return MapStageModels(scripted::loadChain(folder_.path() / std::to_string(chains_++), script, skip));
    }

    // Passes the same style vector as both style arguments, at speed 1.0.
    DudevaRerSynthesisResult run(const DudevaRerStageModels& models, std::stop_token stop = {}) {
        return DudevaRerSynthesizer::synthesize(ids_, style_, style_, 1.0f, models, stop);
    }

    // If the body throws nothing, this records a gtest failure and returns a `downloadFailed`
    // error named "none", so the test can go on inspecting it.
    template <class Body> DudevaRerError failure(Body&& body) {
        try {
            body();
        } catch (const DudevaRerError& error) {
            return error;
        }
        ADD_FAILURE() << "no DudevaRerError";
        return DudevaRerError(DudevaRerError::Case::downloadFailed, "none");
    }

    static scripted::ChainScript withDurations(const std::string& durations) {
        scripted::StageScript postAlbert;
        postAlbert.durations = durations;
        return {{"postAlbert", postAlbert}};
    }

    testsupport::TemporaryFolder folder_;
    int chains_ = 0;
    // Four ids, which the result reports as four encoder tokens.
    std::vector<std::int32_t> ids_{0, 43, 51, 0};
    // 128 values, the length `synthesize` requires for each style vector.
    std::vector<float> style_ = std::vector<float>(128, 0.5f);
};

// Runs once for each output type. Durations 2, 3 and 5 give 10 frames, and at 600 samples per
// frame that is 6000 samples. The samples must match the tail's audio bit for bit, so nothing is
// converted on the way out. Only the seven legacy stage timings are set.
TEST_F(DudevaRerSynthesizerTest, RunsTheSevenStagesIntoTheTailsSamples) {
    for (const char* type : {"float32", "float16"}) {
        SCOPED_TRACE(type);
        scripted::reset();
        scripted::ChainScript script;
        for (const char* stage : {"albert", "postAlbert", "alignment", "prosody", "noise", "vocoder", "tail"}) {
            script[stage].outputType = type;
        }
        script["postAlbert"].durations = "2,3,5";
        const auto result = run(chain(script));

        const auto& record = scripted::record();
        EXPECT_EQ(record.stagesRun, (std::vector<std::string>{"albert", "postAlbert", "alignment", "prosody", "noise",
                                                              "vocoder", "tail"}));
        ASSERT_EQ(result.samples.size(), 600u * 10);
        ASSERT_EQ(result.samples.size(), record.tailAudio.size());
        for (std::size_t index = 0; index < result.samples.size(); ++index) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(result.samples[index]),
                      std::bit_cast<std::uint32_t>(record.tailAudio[index]));
        }
        EXPECT_EQ(result.sampleRate, 24000);
        EXPECT_EQ(result.encoderTokens, 4);
        EXPECT_EQ(result.acousticFrames, 10);
        EXPECT_EQ(result.inputIds, ids_);
        EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{2, 3, 5}));
        EXPECT_FALSE(result.normalizedText.has_value());
        EXPECT_EQ(result.phonemes, "");
        EXPECT_FALSE(result.usedFastVocoder);
        for (double timing : {result.timings.albert, result.timings.postAlbert, result.timings.alignment,
                              result.timings.prosody, result.timings.noise, result.timings.vocoder, result.timings.tail}) {
            EXPECT_GT(timing, 0.0);
        }
        EXPECT_EQ(result.timings.nativeSource, 0.0);
        EXPECT_EQ(result.timings.decoder, 0.0);
        EXPECT_EQ(result.timings.generator, 0.0);
    }
    EXPECT_EQ(scripted::sineSample(0), 0.0f);
}

// Records what the chain had run when told to expect and asked for room.
class RecordingSink final : public DudevaRerSampleSink {
public:
    // Keeps the count and the stages run so far, which shows when the count became known.
    void expect(std::size_t count) override {
        expected.push_back(count);
        stagesBeforeExpect = scripted::record().stagesRun;
    }
    // Fills the room with -9 so that any slot the chain failed to write would stand out in the
    // comparison.
    std::span<float> room(std::size_t count) override {
        samples.assign(count, -9.0f);
        return samples;
    }

    std::vector<std::size_t> expected;
    std::vector<std::string> stagesBeforeExpect;
    std::vector<float> samples;
};

// Two frames for each of four tokens give 8 frames, or 4800 samples. The count is announced once,
// after postAlbert and before alignment. When a sink is given, the result's own sample list stays
// empty.
TEST_F(DudevaRerSynthesizerTest, WithASinkTheTailsSamplesGoThereAfterTheExpectedCountWasGiven) {
    scripted::ChainScript script;
    script["postAlbert"].durationPerToken = 2;  // one duration per input token
    RecordingSink sink;
    const auto result = DudevaRerSynthesizer::synthesize(ids_, style_, style_, 1.0f, chain(script), {}, &sink);
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{2, 2, 2, 2}));
    EXPECT_EQ(sink.expected, (std::vector<std::size_t>{600u * 8}));
    EXPECT_EQ(sink.stagesBeforeExpect, (std::vector<std::string>{"albert", "postAlbert"}));
    EXPECT_EQ(sink.samples, scripted::record().tailAudio);
    EXPECT_EQ(sink.samples.size(), 600u * 8);
    EXPECT_TRUE(result.samples.empty());
}

// No stage input may overlap any stage output, so each stage reads a copy rather than another
// stage's output buffer.
TEST_F(DudevaRerSynthesizerTest, HandsOnlyCopiesToTheNextStage) {
    run(chain({}));
    const auto& record = scripted::record();
    for (const auto& input : record.inputs) {
        for (const auto& output : record.outputs) {
            const bool overlaps = input.begin < output.end && output.begin < input.end;
            EXPECT_FALSE(overlaps) << input.stage << " reads storage of " << output.stage << "'s output";
        }
    }
}

// 0.4 rounds up to the minimum of 1, 1.5 to 2, 2.5 to 3 (halves round away from zero) and -7
// clamps to 1, for 7 frames in total. A single token's duration clamps to 2000.
TEST_F(DudevaRerSynthesizerTest, RoundsAndClampsDurations) {
    const auto result = run(chain(withDurations("0.4,1.5,2.5,-7")));
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1, 2, 3, 1}));
    EXPECT_EQ(result.acousticFrames, 7);
    for (const char* large : {"2000.4", "5000"}) {
        EXPECT_EQ(run(chain(withDurations(large))).predictedDurations, std::vector<std::int32_t>{2000}) << large;
    }
}

// The cap applies to the total of the clamped durations. 5000 clamps to exactly 2000 and passes,
// while 1000 + 1001 and 2000 + 1 both reach 2001 and fail.
TEST_F(DudevaRerSynthesizerTest, FrameCap) {
    struct Case {
        const char* durations;
        bool passes;
    };
    for (const Case& c : {Case{"1000,1000", true}, Case{"1000,1001", false}, Case{"5000", true}, Case{"5000,1", false}}) {
        SCOPED_TRACE(c.durations);
        scripted::reset();
        const auto models = chain(withDurations(c.durations));
        if (c.passes) {
            EXPECT_EQ(run(models).acousticFrames, 2000);
        } else {
            const auto error = failure([&] { run(models); });
            EXPECT_EQ(error.errorCase(), DudevaRerError::Case::acousticFramesExceedCap);
            EXPECT_EQ(error.count(), 2001);
            EXPECT_EQ(error.cap(), 2000);
        }
    }
}

// A non-finite duration is reported even when the finite values alone would exceed the cap, as
// 3000 does here.
TEST_F(DudevaRerSynthesizerTest, NonFiniteDurationComesBeforeTheCap) {
    for (const char* durations : {"3000,nan,2", "inf,1", "2,-inf"}) {
        const auto models = chain(withDurations(durations));
        const auto error = failure([&] { run(models); });
        EXPECT_EQ(error.errorCase(), DudevaRerError::Case::nonFiniteModelOutput) << durations;
        EXPECT_EQ(error.payload(), "postAlbert");
        EXPECT_NE(std::string(error.what()).find("'duration'"), std::string::npos);
    }
}

// `style_s` is checked before `style_timbre`, and no stage runs when either length is wrong.
TEST_F(DudevaRerSynthesizerTest, StyleLengthsAreCheckedFirst) {
    const auto models = chain({});
    const std::vector<float> short127(127), long129(129);
    auto error = failure([&] { DudevaRerSynthesizer::synthesize(ids_, short127, long129, 1.0f, models); });
    EXPECT_STREQ(error.what(), "DudevaRer voice pack is invalid: style_s must be length 128, got 127");
    error = failure([&] { DudevaRerSynthesizer::synthesize(ids_, style_, long129, 1.0f, models); });
    EXPECT_STREQ(error.what(), "DudevaRer voice pack is invalid: style_timbre must be length 128, got 129");
    EXPECT_TRUE(scripted::record().stagesRun.empty());
}

// Models are fetched one stage at a time, so the missing vocoder is only found after noise has
// run.
TEST_F(DudevaRerSynthesizerTest, MissingVocoderFailsAfterNoise) {
    const auto models = chain({}, {"vocoder"});
    const auto error = failure([&] { run(models); });
    EXPECT_EQ(error.errorCase(), DudevaRerError::Case::modelNotLoaded);
    EXPECT_EQ(error.payload(), "KokoroVocoder.mlmodelc");
    EXPECT_EQ(scripted::record().stagesRun,
              (std::vector<std::string>{"albert", "postAlbert", "alignment", "prosody", "noise"}));
}

// The wrapped error keeps the underlying error. Its message starts with the stage prefix and
// includes the scripted failure text.
TEST_F(DudevaRerSynthesizerTest, PredictionErrorsAreWrappedWithTheStage) {
    for (const char* stage : {"albert", "prosody", "tail"}) {
        scripted::ChainScript script;
        script[stage].throws = true;
        const auto models = chain(script);
        const auto error = failure([&] { run(models); });
        EXPECT_EQ(error.errorCase(), DudevaRerError::Case::predictionFailed);
        EXPECT_EQ(error.payload(), stage);
        EXPECT_TRUE(error.underlying());
        const std::string expected = std::string("DudevaRer stage '") + stage + "' failed: ";
        EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u) << error.what();
        EXPECT_NE(std::string(error.what()).find(std::string("scripted ") + stage + " failure"), std::string::npos);
    }
}

// A prediction that fails after a stop was requested is reported as a cancellation, not as
// `predictionFailed`.
TEST_F(DudevaRerSynthesizerTest, FailedPredictionAfterStopIsACancellation) {
    scripted::ChainScript script;
    script["albert"].requestsStop = true;
    script["albert"].throws = true;
    const auto models = chain(script);
    EXPECT_THROW(run(models, scripted::stopSource().get_token()), CancellationError);
}

// A token stopped before the call ends it before albert starts.
TEST_F(DudevaRerSynthesizerTest, StopBeforeTheCallRunsNoStage) {
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(run(chain({}), stopped.get_token()), CancellationError);
    EXPECT_TRUE(scripted::record().stagesRun.empty());
}

// A stop requested during albert is noticed before postAlbert runs.
TEST_F(DudevaRerSynthesizerTest, StopRequestedInsideAlbertEndsBeforePostAlbert) {
    scripted::ChainScript script;
    script["albert"].requestsStop = true;
    const auto models = chain(script);
    EXPECT_THROW(run(models, scripted::stopSource().get_token()), CancellationError);
    EXPECT_EQ(scripted::record().stagesRun, std::vector<std::string>{"albert"});
}

// A vocoder result lacking `x_pre` is reported as an unexpected shape that reads "got nil".
TEST_F(DudevaRerSynthesizerTest, MissingOutputIsAnUnexpectedShape) {
    scripted::ChainScript script;
    script["vocoder"].omitOutput = "x_pre";
    const auto models = chain(script);
    const auto error = failure([&] { run(models); });
    EXPECT_EQ(error.errorCase(), DudevaRerError::Case::unexpectedOutputShape);
    EXPECT_STREQ(error.what(),
                 "DudevaRer stage 'vocoder' returned unexpected shape (expected MLMultiArray for 'x_pre', got nil).");
}

}  // namespace
