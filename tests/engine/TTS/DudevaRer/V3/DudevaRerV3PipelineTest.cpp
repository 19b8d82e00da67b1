/*
 * Tests DudevaRerV3Pipeline against scripted models that v3::writeModels lays out in a temporary
 * folder, checking request checks, bucket choice, the tensors fed to each model, errors, locking
 * and cancellation. The scripted models share one global log of calls (model name plus each
 * input's shape, type and values), enter/exit events and the audio they produced. A test builds a
 * pipeline, calls v3::reset so the log holds only the next run, synthesizes, and then reads
 * v3::log() to compare model order, inputs and output samples. Scripts passed to make() change
 * what a named model outputs, omits, or whether it blocks until v3::release.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Pipeline.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Error.hpp"
#include "tests/support/DudevaRerV3ScriptedModels.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <thread>

namespace fs = std::filesystem;
namespace v3 = testsupport::dudevarerv3;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;
using tessaro::DudevaRerV3Error;
using tessaro::DudevaRerV3Pipeline;

namespace {

// Every rejected request is expected to raise invalidInput with exactly this text, whichever limit
// it breaks: token count, token id range, style length or finiteness, or speed.
const std::string requestMessage = "Expected 2...512 valid tokens, finite 256-value style and positive speed";
// Quiet NaN is planted in the style vector and passed as speed; both must be rejected as
// non-finite before any model runs.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Builds 256 values index/256 (0, 1/256, ..., 255/256), all finite and distinct, so the two
// 128-value halves can be told apart when a model receives only one of them.
std::vector<float> defaultStyle() {
    std::vector<float> style;
    for (int index = 0; index < 256; ++index) style.push_back(static_cast<float>(index) / 256.0f);
    return style;
}

// First 128 style values; the decoder and most source generator forms are expected to receive this
// as style_timbre.
std::vector<float> timbreHalf() {
    const auto style = defaultStyle();
    return {style.begin(), style.begin() + 128};
}

// Last 128 style values; PostAlbert is expected to receive this as style_s.
std::vector<float> prosodyHalf() {
    const auto style = defaultStyle();
    return {style.begin() + 128, style.end()};
}

std::vector<std::int32_t> tokens(std::size_t count) {
    std::vector<std::int32_t> ids;
    // Ids cycle through 1...177, so they are never 0 and never exceed 177, the largest id the
    // request check accepts; tokens(3) gives {1, 2, 3} and tokens(178) wraps back to 1.
    for (std::size_t index = 0; index < count; ++index) ids.push_back(static_cast<std::int32_t>(1 + index % 177));
    return ids;
}

// Durations of `count` tokens summing to `frames` (at least one each).
std::string durations(std::size_t count, std::int64_t frames) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) {
        // The first token takes the remainder and the rest take one frame each, so durations(2,
        // 300) is "299,1"; frames must be at least count or the first value is not positive.
        const std::int64_t value = index == 0 ? frames - static_cast<std::int64_t>(count - 1) : 1;
        text += (index ? "," : "") + std::to_string(value);
    }
    return text;
}

// Model names in call order, compared with whole expected chains and indexed to find the model
// that ran at a given step.
std::vector<std::string> modelsRun(const v3::Log& log) {
    std::vector<std::string> models;
    for (const auto& call : log.calls) models.push_back(call.model);
    return models;
}

// Returns the first logged call of the model; a model that never ran throws instead of letting the
// test read a missing entry.
const v3::Call& callOf(const v3::Log& log, const std::string& model) {
    for (const auto& call : log.calls) {
        if (call.model == model) return call;
    }
    throw std::runtime_error(model + " did not run");
}

// Shape of a padded input: count leading copies of value, zeros up to total; filledWith(6, 1.0f,
// 120) is a mask with six real frames in a 120-frame bucket.
std::vector<float> filledWith(std::size_t count, float value, std::size_t total) {
    std::vector<float> values(total, 0.0f);
    std::fill_n(values.begin(), count, value);
    return values;
}

// Captures only DudevaRerV3Error and returns nullopt when nothing is thrown; any other exception,
// such as CancellationError or a filesystem error, passes through to the caller.
template <class Action> std::optional<DudevaRerV3Error> errorOf(Action action) {
    try {
        action();
    } catch (const DudevaRerV3Error& error) {
        return error;
    }
    return std::nullopt;
}

class DudevaRerV3PipelineTest : public ::testing::Test {
protected:
    // Each test starts with an empty log and a fresh runtime folder named by XDG_RUNTIME_DIR, so
    // tests can later check that construction left nothing there.
    DudevaRerV3PipelineTest() {
        v3::reset();
        fs::create_directories(folder / "runtime");
        environment.set("XDG_RUNTIME_DIR", (folder / "runtime").string());
    }

    // Each call writes models under a new numbered folder (models0, models1, ...), so one case's
    // script never leaks into another case's pipeline.
    DudevaRerV3Pipeline make(const v3::Script& script = {}, const v3::Layout& layout = {}) {
        const auto root = folder / ("models" + std::to_string(made_++));
        const auto folders = v3::writeModels(root, script, layout);
        return DudevaRerV3Pipeline(folders.base, folders.fast, folders.decoder);
    }

    // Resets the log first so it records only this run; three tokens at speed 1 with the default
    // style is the baseline request most tests use.
    DudevaRerV3Pipeline::Result synthesize(DudevaRerV3Pipeline& pipeline, std::size_t count = 3) {
        v3::reset();
        return pipeline.synthesize(tokens(count), defaultStyle(), 1.0f);
    }

    testsupport::TemporaryFolder folder;
    testsupport::ProcessEnvironment environment;

private:
    // Counter that keeps make()'s model folders distinct.
    int made_ = 0;
};

}  // namespace

// Rows cover each limit from both sides: 2 and 512 tokens, id 177 against 178 and -1, 256 style
// values against 255, and speed up to 65504 (the largest finite float16) and down to 0x1p-24 (the
// smallest positive float16 subnormal), with the next float beyond each bound rejected.
TEST_F(DudevaRerV3PipelineTest, RequestCheckRejectsBeforeAnyModelRuns) {
    auto pipeline = make();
    struct Case {
        std::vector<std::int32_t> ids;
        std::vector<float> style;
        float speed;
        bool valid;
    };
    auto styleWithNan = defaultStyle();
    styleWithNan[200] = notANumber;
    auto idsWith = [](std::int32_t id) { return std::vector<std::int32_t>{1, id, 3}; };
    const std::vector<Case> cases{
        {tokens(2), defaultStyle(), 1.0f, true},
        {tokens(512), defaultStyle(), 1.0f, true},
        {idsWith(177), defaultStyle(), 1.0f, true},
        {tokens(3), defaultStyle(), 65504.0f, true},
        {tokens(3), defaultStyle(), 0x1p-24f, true},
        {tokens(1), defaultStyle(), 1.0f, false},
        {tokens(513), defaultStyle(), 1.0f, false},
        {idsWith(178), defaultStyle(), 1.0f, false},
        {idsWith(-1), defaultStyle(), 1.0f, false},
        {tokens(3), std::vector<float>(255, 0.5f), 1.0f, false},
        {tokens(3), styleWithNan, 1.0f, false},
        {tokens(3), defaultStyle(), 0.0f, false},
        {tokens(3), defaultStyle(), -1.0f, false},
        {tokens(3), defaultStyle(), notANumber, false},
        {tokens(3), defaultStyle(), std::nextafter(65504.0f, 1e9f), false},
        {tokens(3), defaultStyle(), std::numeric_limits<float>::infinity(), false},
        {tokens(3), defaultStyle(), std::nextafter(0x1p-24f, 0.0f), false},
    };
    for (std::size_t row = 0; row < cases.size(); ++row) {
        // Reset per row so an invalid row's empty-log check sees only that row's attempt.
        v3::reset();
        const Case& item = cases[row];
        const auto error = errorOf([&] { pipeline.synthesize(item.ids, item.style, item.speed); });
        if (item.valid) {
            // The streamed message is built only when the expectation fails, that is when error
            // holds a value, so the dereference never runs on an empty optional.
            EXPECT_FALSE(error) << "row " << row << ": " << error->what();
        } else {
            EXPECT_EQ(error, DudevaRerV3Error::invalidInput(requestMessage)) << "row " << row;
            EXPECT_TRUE(v3::log().calls.empty()) << "row " << row;
        }
    }
}

// Bucket choice: 2 and 32 tokens use Albert_32, 33 and 64 use Albert_64, and 65, past the largest
// bucket, runs the flexible Albert at exactly 65.
TEST_F(DudevaRerV3PipelineTest, TheTextEncoderBucketIsTheFirstNotShorterThanTheTokens) {
    auto pipeline = make();
    EXPECT_EQ(pipeline.albertBuckets(), (std::vector<std::int64_t>{32, 64}));
    struct Case {
        std::size_t count;
        std::string model;
        std::int64_t length;
    };
    for (const Case& item : {Case{2, "Albert_32", 32}, Case{32, "Albert_32", 32}, Case{33, "Albert_64", 64},
                             Case{64, "Albert_64", 64}, Case{65, "Albert", 65}}) {
        const auto result = synthesize(pipeline, item.count);
        const auto log = v3::log();
        ASSERT_EQ(log.calls.front().model, item.model);
        const auto& inputs = log.calls.front().inputs;
        ASSERT_EQ(inputs.size(), 2u);
        EXPECT_EQ(inputs.at("input_ids").shape, (MLShape{1, item.length}));
        const auto ids = tokens(item.count);
        std::vector<float> expectedIds(ids.begin(), ids.end());
        // Ids go in as floats padded with zeros to the bucket length, while the mask marks only
        // the real tokens with 1.
        expectedIds.resize(static_cast<std::size_t>(item.length), 0.0f);
        EXPECT_EQ(inputs.at("input_ids").values, expectedIds) << item.count;
        EXPECT_EQ(inputs.at("attention_mask").values, filledWith(item.count, 1.0f, static_cast<std::size_t>(item.length)));
        const auto& post = callOf(log, "PostAlbert").inputs;
        // PostAlbert sees bert_dur cut back to the real token count, not the bucket length.
        EXPECT_EQ(post.at("bert_dur").shape, (MLShape{1, static_cast<std::int64_t>(item.count), 768}));
        // Index 768 is the first feature of the second token; the scripted encoder is expected to
        // echo that token's id there, so this shows the rows kept their order after the cut.
        EXPECT_EQ(post.at("bert_dur").values[768], static_cast<float>(ids[1]));
        EXPECT_EQ(post.at("input_ids").shape, (MLShape{1, static_cast<std::int64_t>(item.count)}));
        EXPECT_EQ(post.at("attention_mask").values, std::vector<float>(item.count, 1.0f));
        EXPECT_EQ(post.at("style_s").values, prosodyHalf());
        EXPECT_EQ(post.at("speed").values, std::vector<float>{1.0f});
        EXPECT_TRUE(result.timings.contains(item.model));
    }
}

// Rounding: 0.2 and 0.7 both become 1 because each token gets at least one frame, 2.5 becomes 3,
// and -0.0 is allowed as 1 while -0.5 is rejected. Limit: 1999.6 rounds to 2000, plus 1 gives 2001
// frames and fails, while 1998.6 gives 1999 + 1 = 2000 and passes.
TEST_F(DudevaRerV3PipelineTest, DurationsAreRoundedAndBounded) {
    struct Case {
        std::string durations;
        std::vector<std::int32_t> rounded;
        std::string error;
    };
    const std::vector<Case> cases{
        {"0.2,0.7", {1, 1}, ""},
        {"2.5,1", {3, 1}, ""},
        {"-0.0,3", {1, 3}, ""},
        {"1999.6,0.2", {}, "Audio exceeds 2000-frame limit"},
        {"1998.6,0.2", {1999, 1}, ""},
        {"2000.4,1", {}, "Invalid predicted durations"},
        {"-0.5,1", {}, "Invalid predicted durations"},
        {"nan,1", {}, "Invalid predicted durations"},
        {"inf,1", {}, "Invalid predicted durations"},
        {"1,1,1", {}, "Invalid predicted durations"},
        {"1", {}, "Invalid predicted durations"},
    };
    for (const Case& item : cases) {
        // The script replaces PostAlbert's predicted durations with this row's text; rows with
        // three or one values do not match the two tokens and must fail.
        auto pipeline = make({{"PostAlbert", {{"durations", item.durations}}}});
        v3::reset();
        DudevaRerV3Pipeline::Result result;
        const auto error = errorOf([&] { result = pipeline.synthesize(tokens(2), defaultStyle(), 1.0f); });
        if (item.error.empty()) {
            ASSERT_FALSE(error) << item.durations << ": " << error->what();
            EXPECT_EQ(result.predictedDurations, item.rounded) << item.durations;
            std::int64_t frames = 0;
            for (auto duration : item.rounded) frames += duration;
            EXPECT_EQ(result.acousticFrames, frames);
            // Every acoustic frame yields 600 samples, so the sum of the rounded durations sets
            // the audio length.
            EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(600 * frames));
            EXPECT_EQ(callOf(v3::log(), "Alignment").inputs.at("pred_dur").values,
                      std::vector<float>(item.rounded.begin(), item.rounded.end()));
        } else {
            EXPECT_EQ(error, DudevaRerV3Error::invalidInput(item.error)) << item.durations;
        }
    }
}

// Six frames fit the 120 bucket, so the chain ends with Decoder_120 and SourceGenerator, and
// timings also carry a NativeSource entry for the harmonic source computed outside the models.
TEST_F(DudevaRerV3PipelineTest, TheDecoderBucketPathFeedsPaddedInputsAndReturnsTheSourceGeneratorsAudio) {
    auto pipeline = make();
    EXPECT_EQ(pipeline.decoderBuckets(), (std::vector<std::int64_t>{120, 200}));
    const auto result = synthesize(pipeline);  // three tokens of two frames
    const auto log = v3::log();
    EXPECT_EQ(modelsRun(log), (std::vector<std::string>{"Albert_32", "PostAlbert", "Alignment", "Prosody",
                                                         "Decoder_120", "SourceGenerator"}));
    EXPECT_TRUE(result.usedFastVocoder);
    EXPECT_EQ(result.acousticFrames, 6);
    ASSERT_EQ(result.samples.size(), 3600u);
    // memcmp demands a bitwise copy of what the scripted source generator wrote, not merely close
    // values.
    EXPECT_EQ(std::memcmp(result.samples.data(), log.audio.data(), 3600 * sizeof(float)), 0);
    std::set<std::string> keys;
    for (const auto& [key, milliseconds] : result.timings) {
        keys.insert(key);
        EXPECT_GE(milliseconds, 0.0);
    }
    EXPECT_EQ(keys, (std::set<std::string>{"Albert_32", "PostAlbert", "Alignment", "Prosody", "Decoder_120",
                                           "SourceGenerator", "NativeSource"}));

    const auto& decoder = callOf(log, "Decoder_120").inputs;
    EXPECT_EQ(decoder.size(), 5u);
    for (std::size_t channel = 0; channel < 8; ++channel) {
        // asr is 8 channels by 120 frames, with the scripted alignment's 0.25 in the first six
        // frames of each channel and zero padding after.
        for (std::size_t t = 0; t < 120; ++t) EXPECT_EQ(decoder.at("asr").values[channel * 120 + t], t < 6 ? 0.25f : 0.0f);
    }
    // F0_curve and N_pred run at twice the frame rate, so six frames fill 12 of 240 slots.
    EXPECT_EQ(decoder.at("F0_curve").values, filledWith(12, 200.0f, 240));
    EXPECT_EQ(decoder.at("N_pred").values, filledWith(12, 0.25f, 240));
    EXPECT_EQ(decoder.at("mask").shape, (MLShape{1, 1, 120}));
    EXPECT_EQ(decoder.at("mask").values, filledWith(6, 1.0f, 120));
    EXPECT_EQ(decoder.at("style_timbre").values, timbreHalf());
}

// The har input must match, bit for bit, the spectrum of the waveform that DudevaRerV3NativeSource
// builds from the same native-source.json for a 12-point 200 Hz curve.
TEST_F(DudevaRerV3PipelineTest, TheSourceGeneratorGetsTheHarmonicSourceOfTheF0Curve) {
    const auto folders = v3::writeModels(folder / "models");
    DudevaRerV3Pipeline pipeline(folders.base, folders.fast, folders.decoder);
    synthesize(pipeline);  // six frames of a 200 Hz curve
    const tessaro::DudevaRerV3NativeSource source(folders.fast / "native-source.json");
    const auto expected = source.spectrum(source.waveform(std::vector<float>(12, 200.0f)));
    const auto log = v3::log();
    const auto& har = callOf(log, "SourceGenerator").inputs.at("har");
    ASSERT_EQ(har.values.size(), expected.size());
    EXPECT_EQ(std::memcmp(har.values.data(), expected.data(), expected.size() * sizeof(float)), 0);
}

// Up to 200 frames picks the smallest decoder bucket that fits (120 for 2 and 120 frames, 200 for
// 121 and 200); 201 and 2000 frames run the Noise, Vocoder and Tail chain instead.
TEST_F(DudevaRerV3PipelineTest, FramesPickTheDecoderBucketOrTheFallback) {
    struct Case {
        std::int64_t frames;
        std::string decoder;
    };
    for (const Case& item : {Case{2, "Decoder_120"}, Case{120, "Decoder_120"}, Case{121, "Decoder_200"},
                             Case{200, "Decoder_200"}, Case{201, ""}, Case{2000, ""}}) {
        auto scripted = make({{"PostAlbert", {{"durations", durations(2, item.frames)}}}});
        v3::reset();
        const auto result = scripted.synthesize(tokens(2), defaultStyle(), 1.0f);
        const auto log = v3::log();
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(600 * item.frames));
        if (!item.decoder.empty()) {
            // Index 4 is the first model after Albert_32, PostAlbert, Alignment and Prosody.
            EXPECT_EQ(modelsRun(log)[4], item.decoder);
            EXPECT_TRUE(result.usedFastVocoder);
            EXPECT_TRUE(result.timings.contains("NativeSource"));
            // har's last axis is 120 samples per frame plus one, so six frames would give 721.
            EXPECT_EQ(callOf(log, "SourceGenerator").inputs.at("har").shape, (MLShape{1, 22, 120 * item.frames + 1}));
            continue;
        }
        EXPECT_EQ(modelsRun(log), (std::vector<std::string>{"Albert_32", "PostAlbert", "Alignment", "Prosody", "Noise",
                                                             "Vocoder", "Tail"}));
        EXPECT_FALSE(result.usedFastVocoder);
        EXPECT_FALSE(result.timings.contains("NativeSource"));
        // Seven timings, one per model in the chain, with no NativeSource entry on this path.
        EXPECT_EQ(result.timings.size(), 7u);
        EXPECT_EQ(std::memcmp(result.samples.data(), log.audio.data(), result.samples.size() * sizeof(float)), 0);
        const auto& noise = callOf(log, "Noise").inputs;
        EXPECT_EQ(noise.at("F0_curve").type, "Float32");
        // Noise receives the unpadded curve at two points per frame, for example 402 values for
        // 201 frames.
        EXPECT_EQ(noise.at("F0_curve").values, std::vector<float>(static_cast<std::size_t>(2 * item.frames), 200.0f));
        EXPECT_EQ(noise.at("style_timbre").type, "Float32");
        const auto& vocoder = callOf(log, "Vocoder").inputs;
        EXPECT_EQ(vocoder.size(), 6u);
        EXPECT_EQ(vocoder.at("asr").shape, (MLShape{1, 8, item.frames}));
        EXPECT_EQ(callOf(log, "Tail").inputs.at("x_pre").type, "Float32");
    }
}

// Records when room was asked (the models run by then) and keeps the audio.
class RecordingSink final : public tessaro::DudevaRerSampleSink {
public:
    void expect(std::size_t count) override { expected.push_back(count); }
    // Snapshots which models had run when room was requested and pre-fills with -9, so any sample
    // the pipeline failed to write shows up when compared with the log's audio.
    std::span<float> room(std::size_t count) override {
        modelsBeforeRoom = modelsRun(v3::log());
        samples.assign(count, -9.0f);
        return samples;
    }

    std::vector<std::size_t> expected;
    std::vector<std::string> modelsBeforeRoom;
    std::vector<float> samples;
};

// 100 frames takes the decoder bucket and 300 the fallback; in both the sink is asked for room
// right after PostAlbert gives the durations, and the returned result carries no samples.
TEST_F(DudevaRerV3PipelineTest, WithASinkTheAudioGoesIntoRoomTakenRightAfterTheDurations) {
    for (const std::int64_t frames : {100, 300}) {
        auto scripted = make({{"PostAlbert", {{"durations", durations(2, frames)}}}});
        v3::reset();
        RecordingSink sink;
        const auto result = scripted.synthesize(tokens(2), defaultStyle(), 1.0f, {}, &sink);
        EXPECT_EQ(sink.modelsBeforeRoom, (std::vector<std::string>{"Albert_32", "PostAlbert"})) << frames;
        EXPECT_EQ(sink.samples, v3::log().audio) << frames;
        EXPECT_EQ(sink.samples.size(), static_cast<std::size_t>(600 * frames));
        EXPECT_TRUE(result.samples.empty());
        EXPECT_EQ(result.acousticFrames, frames);
    }
}

// Benchmarks measuring the heap turn the scripted models' log off; the answers must not change.
TEST_F(DudevaRerV3PipelineTest, ScriptedModelsKeepingNoLogAnswerAlikeAndLogNothing) {
    // Turns the log back on in the destructor, so a throwing synthesis cannot leave later runs
    // unlogged.
    struct LogOff {
        LogOff() { v3::keepLog(false); }
        ~LogOff() { v3::keepLog(true); }
    };
    // 70 tokens take the flexible text encoder; the frames take either audio path.
    for (const std::int64_t frames : {100, 300}) {
        auto scripted = make({{"PostAlbert", {{"durations", durations(70, frames)}}}});
        v3::reset();
        // Logged baseline for the same request, compared with the unlogged run below.
        const auto logged = scripted.synthesize(tokens(70), defaultStyle(), 1.0f);
        v3::reset();
        DudevaRerV3Pipeline::Result unlogged;
        {
            const LogOff off;
            unlogged = scripted.synthesize(tokens(70), defaultStyle(), 1.0f);
        }
        const auto log = v3::log();
        // With the log off no calls, events or audio may be recorded, yet samples and path choice
        // must equal the logged run.
        EXPECT_TRUE(log.calls.empty() && log.events.empty() && log.audio.empty()) << frames;
        EXPECT_EQ(unlogged.samples, logged.samples) << frames;
        EXPECT_EQ(unlogged.acousticFrames, frames);
        EXPECT_EQ(unlogged.usedFastVocoder, logged.usedFastVocoder) << frames;
    }
}

TEST_F(DudevaRerV3PipelineTest, EachSourceGeneratorFormGetsItsExactInputs) {
    const std::int64_t frames = 6;
    // 120 samples per frame plus one: 721 for six frames.
    const auto harmonic = static_cast<std::size_t>(120 * frames + 1);
    struct Case {
        std::string form;
        std::set<std::string> inputs;
        MLShape weightsShape;
    };
    // Each form declares its own inputs, and the pipeline must feed exactly those names; ref_s
    // takes x_pre, the full style and three masks, while the weights forms add two weight inputs
    // whose shape differs only in axis order.
    for (const Case& item : {Case{"default", {"features", "har", "style_timbre"}, {}},
                             Case{"ref_s", {"x_pre", "har", "ref_s", "mask", "mask_x10", "mask_x60"}, {}},
                             Case{"weights11N", {"features", "har", "style_timbre", "weights_x10", "weights_x60"}, {1, 1, 20 * frames}},
                             Case{"weights1N1", {"features", "har", "style_timbre", "weights_x10", "weights_x60"}, {1, 20 * frames, 1}}}) {
        auto pipeline = make({{"SourceGenerator", {{"form", item.form}}}});
        const auto result = synthesize(pipeline);
        const auto log = v3::log();
        const auto& inputs = callOf(log, "SourceGenerator").inputs;
        std::set<std::string> names;
        for (const auto& [name, input] : inputs) names.insert(name);
        EXPECT_EQ(names, item.inputs) << item.form;
        EXPECT_EQ(inputs.at("har").shape, (MLShape{1, 22, 120 * frames + 1}));
        EXPECT_EQ(inputs.at("har").type, "Float32");
        const auto& features = inputs.contains("x_pre") ? inputs.at("x_pre") : inputs.at("features");
        // Features run at two points per frame, so six frames give shape {1, 4, 12}.
        EXPECT_EQ(features.shape, (MLShape{1, 4, 2 * frames}));
        EXPECT_EQ(features.values, std::vector<float>(4 * 2 * frames, 0.25f));
        if (item.form == "ref_s") {
            EXPECT_EQ(inputs.at("ref_s").values, defaultStyle());
            EXPECT_EQ(inputs.at("mask").values, std::vector<float>(2 * frames, 1.0f));
            EXPECT_EQ(inputs.at("mask").shape, (MLShape{1, 1, 2 * frames}));
            // mask_x10 is ten times the 12-point mask (120) and mask_x60 is sixty times plus one
            // (721), the har length.
            EXPECT_EQ(inputs.at("mask_x10").values, std::vector<float>(20 * frames, 1.0f));
            EXPECT_EQ(inputs.at("mask_x60").values, std::vector<float>(harmonic, 1.0f));
        } else {
            EXPECT_EQ(inputs.at("style_timbre").values, timbreHalf());
        }
        if (!item.weightsShape.empty()) {
            EXPECT_EQ(inputs.at("weights_x10").shape, item.weightsShape);
            EXPECT_EQ(inputs.at("weights_x10").type, "Float16");
            // Every weight is 0.0009765625 (2^-10, exact in float16), sent as Float16 over 20 ×
            // frames and harmonic-length axes.
            EXPECT_EQ(inputs.at("weights_x10").values, std::vector<float>(20 * frames, 0.0009765625f));
            EXPECT_EQ(inputs.at("weights_x60").values, std::vector<float>(harmonic, 0.0009765625f));
            EXPECT_EQ(inputs.at("weights_x60").shape.size(), 3u);
        }
        EXPECT_EQ(result.samples, log.audio);
    }
}

// A source generator answering audio or waveform ends the chain; answering x_pre sends that
// through Tail, which then appears in the run order and in timings.
TEST_F(DudevaRerV3PipelineTest, TheSourceGeneratorMayAnswerAudioWaveformOrXPre) {
    struct Case {
        std::string answer;
        bool tail;
    };
    for (const Case& item : {Case{"audio", false}, Case{"waveform", false}, Case{"x_pre", true}}) {
        auto pipeline = make({{"SourceGenerator", {{"answer", item.answer}}}});
        const auto result = synthesize(pipeline);
        const auto log = v3::log();
        EXPECT_TRUE(result.usedFastVocoder) << item.answer;
        EXPECT_EQ(modelsRun(log).back(), item.tail ? "Tail" : "SourceGenerator");
        EXPECT_EQ(result.timings.contains("Tail"), item.tail);
        ASSERT_EQ(result.samples.size(), 3600u);
        EXPECT_EQ(std::memcmp(result.samples.data(), log.audio.data(), 3600 * sizeof(float)), 0) << item.answer;
    }
}

// Each row scripts one model to omit one output, and the error must name that output; rows whose
// model sits on the fallback chain use 300 frames so that chain runs, and the Albert row uses 65
// tokens to reach the flexible encoder.
TEST_F(DudevaRerV3PipelineTest, EveryMissingOutputIsNamed) {
    const std::string fallback = durations(3, 300);
    struct Case {
        std::string model;
        std::string output;
        std::size_t count;
        std::string durations;
    };
    const std::vector<Case> cases{
        {"Albert_32", "bert_dur", 3, ""}, {"Albert", "bert_dur", 65, ""}, {"PostAlbert", "duration", 3, ""},
        {"PostAlbert", "d", 3, ""},       {"PostAlbert", "t_en", 3, ""},     {"Alignment", "asr", 3, ""},
        {"Alignment", "en", 3, ""},       {"Prosody", "F0", 3, ""},          {"Prosody", "N", 3, ""},
        {"Decoder_120", "features", 3, ""},
        {"Noise", "x_source_0", 3, fallback}, {"Noise", "x_source_1", 3, fallback},
        {"Vocoder", "x_pre", 3, fallback},    {"Tail", "audio", 3, fallback},
    };
    for (const Case& item : cases) {
        v3::Script script{{item.model, {{"omit", item.output}}}};
        // The omit script and the durations script target different models, so both entries are
        // kept.
        if (!item.durations.empty()) script["PostAlbert"] = {{"durations", item.durations}};
        auto pipeline = make(script);
        v3::reset();
        const auto error = errorOf([&] { pipeline.synthesize(tokens(item.count), defaultStyle(), 1.0f); });
        EXPECT_EQ(error, DudevaRerV3Error::missingOutput(item.output)) << item.model << " " << item.output;
    }
    // A source generator that gives no recognised answer is reported as missing x_pre.
    auto silent = make({{"SourceGenerator", {{"answer", "none"}}}});
    EXPECT_EQ(errorOf([&] { synthesize(silent); }), DudevaRerV3Error::missingOutput("x_pre"));
}

// Model outputs of the wrong size, count or type, or a non-finite or short final audio, are
// reported as invalidInput naming what failed rather than being read past their bounds.
TEST_F(DudevaRerV3PipelineTest, ModelsBreakingSizeAssumptionsAreInvalidInput) {
    struct Case {
        v3::Script script;
        std::string message;
    };
    const std::vector<Case> cases{
        {{{"Albert_32", {{"bertTokens", "2"}}}}, "Invalid bert_dur output"},
        {{{"Prosody", {{"f0Count", "13"}}}}, "Invalid F0 output"},
        {{{"Decoder_120", {{"features", "float32"}}}}, "Invalid resize shape"},
        {{{"SourceGenerator", {{"form", "weightsRank1"}}}}, "Invalid weights_x10 declaration"},
        {{{"Tail", {{"answer", "nan"}}}, {"SourceGenerator", {{"answer", "x_pre"}}}}, "Invalid audio output"},
        {{{"Tail", {{"answer", "short"}}}, {"SourceGenerator", {{"answer", "x_pre"}}}}, "Invalid audio output"},
    };
    for (const Case& item : cases) {
        auto pipeline = make(item.script);
        EXPECT_EQ(errorOf([&] { synthesize(pipeline); }), DudevaRerV3Error::invalidInput(item.message)) << item.message;
    }
}

// With every model answering float16, the chain must still produce the full 3600 samples identical
// to the scripted audio.
TEST_F(DudevaRerV3PipelineTest, HalfPrecisionOutputsGiveTheSameChain) {
    v3::Script script;
    for (const char* key : {"Albert_32", "PostAlbert", "Alignment", "Prosody", "Decoder_120", "SourceGenerator", "Tail"}) {
        script[key] = {{"outputType", "float16"}};
    }
    script["SourceGenerator"]["answer"] = "x_pre";
    auto pipeline = make(script);
    const auto result = synthesize(pipeline);
    ASSERT_EQ(result.samples.size(), 3600u);
    EXPECT_EQ(result.samples, v3::log().audio);
}

// PostAlbert blocks the first thread while it holds the pipeline's lock; the invalid request must
// be rejected by the request check without waiting for that lock, or this call would hang until
// release.
TEST_F(DudevaRerV3PipelineTest, AnInvalidRequestFailsAtOnceWhileASynthesisHoldsTheLock) {
    auto pipeline = make({{"PostAlbert", {{"blocks", "1"}}}});
    v3::reset();
    std::thread running([&] { pipeline.synthesize(tokens(3), defaultStyle(), 1.0f); });
    v3::waitUntilBlocked();
    EXPECT_EQ(errorOf([&] { pipeline.synthesize(tokens(1), defaultStyle(), 1.0f); }),
              DudevaRerV3Error::invalidInput(requestMessage));
    v3::release();
    running.join();
}

// While the first synthesis is blocked in PostAlbert the second must not enter any model; the 50
// ms sleep gives it time to show up in the events if it did.
TEST_F(DudevaRerV3PipelineTest, TwoSynthesesNeverOverlap) {
    auto pipeline = make({{"PostAlbert", {{"blocks", "1"}}}});
    v3::reset();
    std::thread first([&] { pipeline.synthesize(tokens(3), defaultStyle(), 1.0f); });
    v3::waitUntilBlocked();
    std::thread second([&] { pipeline.synthesize(tokens(3), defaultStyle(), 1.0f); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(v3::log().events, (std::vector<std::string>{"enter Albert_32", "exit Albert_32", "enter PostAlbert"}));
    v3::release();
    first.join();
    second.join();
    const auto events = v3::log().events;
    // Six models each log an enter and an exit, so two whole runs give 24 events in two identical
    // halves.
    ASSERT_EQ(events.size(), 24u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 12),
              std::vector<std::string>(events.begin() + 12, events.end()));
    for (std::size_t index = 0; index < events.size(); index += 2) {
        // substr(6) strips "enter " and substr(5) strips "exit ", so each pair must name the same
        // model.
        EXPECT_EQ(events[index].substr(6), events[index + 1].substr(5));  // every enter is followed by its exit
    }
}

// A stop requested before the call cancels before the first model runs.
TEST_F(DudevaRerV3PipelineTest, AStopBeforeAModelCancelsAndThePipelineStaysUsable) {
    auto pipeline = make({{"PostAlbert", {{"blocks", "1"}}}});
    std::stop_source stopped;
    stopped.request_stop();
    v3::reset();
    EXPECT_THROW(pipeline.synthesize(tokens(3), defaultStyle(), 1.0f, stopped.get_token()), tessaro::CancellationError);
    EXPECT_TRUE(v3::log().calls.empty());

    // Stop is requested while PostAlbert is blocked; after release the pipeline must cancel before
    // the next model, so only Albert_32 and PostAlbert are logged.
    std::stop_source later;
    std::thread running([&] {
        EXPECT_THROW(pipeline.synthesize(tokens(3), defaultStyle(), 1.0f, later.get_token()), tessaro::CancellationError);
    });
    v3::waitUntilBlocked();
    later.request_stop();
    v3::release();
    running.join();
    EXPECT_EQ(modelsRun(v3::log()), (std::vector<std::string>{"Albert_32", "PostAlbert"}));

    // After both cancellations the lock has been released and a plain synthesis completes with
    // 3600 samples.
    EXPECT_EQ(pipeline.synthesize(tokens(3), defaultStyle(), 1.0f).samples.size(), 3600u);
}

// Twelve models load; the flexible encoder and the fallback chain allow low-precision GPU
// accumulation, while the bucketed encoders, decoders and the source generator do not.
TEST_F(DudevaRerV3PipelineTest, ConstructionLoadsEveryModelWithItsSettings) {
    auto pipeline = make();
    struct Expected {
        std::string key;
        MLComputeUnits units;
        bool lowPrecision;
    };
    const std::vector<Expected> expected{
        {"Albert", MLComputeUnits::cpuAndNeuralEngine, true},      {"PostAlbert", MLComputeUnits::cpuAndNeuralEngine, true},
        {"Alignment", MLComputeUnits::cpuAndNeuralEngine, true},   {"Prosody", MLComputeUnits::cpuAndNeuralEngine, true},
        {"Noise", MLComputeUnits::cpuAndGPU, true},                {"Vocoder", MLComputeUnits::cpuAndNeuralEngine, true},
        {"Tail", MLComputeUnits::cpuAndGPU, true},                 {"Albert_32", MLComputeUnits::cpuAndNeuralEngine, false},
        {"Albert_64", MLComputeUnits::cpuAndNeuralEngine, false},  {"Decoder_120", MLComputeUnits::cpuAndNeuralEngine, false},
        {"Decoder_200", MLComputeUnits::cpuAndNeuralEngine, false}, {"SourceGenerator", MLComputeUnits::cpuAndGPU, false}};
    ASSERT_EQ(pipeline.models().size(), expected.size());
    for (const auto& item : expected) {
        const auto& configuration = pipeline.models().at(item.key)->configuration();
        EXPECT_EQ(configuration.computeUnits, item.units) << item.key;
        EXPECT_EQ(configuration.allowLowPrecisionAccumulationOnGPU, item.lowPrecision) << item.key;
    }
}

TEST_F(DudevaRerV3PipelineTest, PackagesAreCompiledAndPublishedOnFirstConstruction) {
    const auto root = folder / "packaged";
    // Stray entries that are not usable bucket models: KokoroAlbert_abc is not numeric,
    // KokoroDecoderPre_ has no size, and KokoroDecoderPre_300.json is a folder; bucket lists must
    // stay {32, 64} and {120, 200} regardless.
    const auto folders = v3::writeModels(root, {}, {{32, 64}, {120, 200}, true});
    fs::create_directories(folders.fast / "KokoroAlbert_abc.mlpackage");
    fs::create_directories(folders.decoder / "KokoroDecoderPre_.mlmodelc");
    fs::create_directories(folders.decoder / "KokoroDecoderPre_300.json");
    DudevaRerV3Pipeline pipeline(folders.base, folders.fast, folders.decoder);
    EXPECT_EQ(pipeline.albertBuckets(), (std::vector<std::int64_t>{32, 64}));
    EXPECT_EQ(pipeline.decoderBuckets(), (std::vector<std::int64_t>{120, 200}));
    for (const auto& directory : {folders.base, folders.fast, folders.decoder}) {
        for (const auto& entry : fs::directory_iterator(directory)) {
            const auto path = entry.path();
            // Each package except the stray one must now have a compiled .mlmodelc beside it.
            if (path.extension() == ".mlpackage" && path.stem() != "KokoroAlbert_abc") {
                EXPECT_TRUE(fs::exists(directory / (path.stem().string() + ".mlmodelc"))) << path;
            }
            // No entry whose name contains ".mlmodelc." may remain after publishing.
            EXPECT_EQ(path.filename().string().find(".mlmodelc."), std::string::npos) << path;
        }
    }
    // Compilation must leave nothing in the runtime folder named by XDG_RUNTIME_DIR.
    EXPECT_TRUE(fs::is_empty(folder / "runtime"));
    EXPECT_EQ(synthesize(pipeline).samples.size(), 3600u);
}

TEST_F(DudevaRerV3PipelineTest, ConstructionFailures) {
    const auto folders = v3::writeModels(folder / "broken");
    // With the vocoder removed, construction must name the missing model.
    fs::remove_all(folders.base / "KokoroVocoder.mlmodelc");
    EXPECT_EQ(errorOf([&] { DudevaRerV3Pipeline(folders.base, folders.fast, folders.decoder); }),
              DudevaRerV3Error::missingModel("KokoroVocoder"));

    const auto empty = folder / "empty-decoder";
    fs::create_directories(empty);
    // A decoder folder with no bucket models is reported as missing static buckets; nonexistent
    // folders surface as filesystem or system errors instead.
    EXPECT_EQ(errorOf([&] { DudevaRerV3Pipeline(folders.base, folders.fast, empty); }),
              DudevaRerV3Error::missingModel("Static buckets"));
    EXPECT_THROW(DudevaRerV3Pipeline(folders.base, folders.fast, folder / "no-decoder"), fs::filesystem_error);
    EXPECT_THROW(DudevaRerV3Pipeline(folders.base, folder / "no-fast", folders.decoder), std::system_error);

    // Mismatched and empty arrays make the native source parameters invalid; this is reported even
    // with the empty decoder folder, so the parameters are read before decoder buckets are
    // checked.
    std::ofstream(folders.fast / "native-source.json", std::ios::trunc)
        << R"({"linear_weights": [1, 2], "linear_bias": 0, "real_basis": [], "imag_basis": []})";
    EXPECT_EQ(errorOf([&] { DudevaRerV3Pipeline(folders.base, folders.fast, empty); }),
              DudevaRerV3Error::invalidInput("Invalid native source parameters"));
}

// Values index % 40 + index / 40 % 7 differ between channels, so a mixed-up channel would fail the
// comparison.
TEST_F(DudevaRerV3PipelineTest, ResizeTimeCutsOrZeroPadsTheLastAxis) {
    auto array = MLMultiArray::make({1, 512, 40}, MLMultiArrayDataType::float16);
    for (std::int64_t index = 0; index < array->count(); ++index) array->setValue(index, static_cast<double>(index % 40 + index / 40 % 7));
    const auto longer = DudevaRerV3Pipeline::resizeTime(*array, 64);
    // Growing to 64 keeps float16 and the first 40 steps, with zeros after.
    ASSERT_EQ(longer->shape(), (MLShape{1, 512, 64}));
    EXPECT_EQ(longer->dataType(), MLMultiArrayDataType::float16);
    for (std::int64_t channel = 0; channel < 512; ++channel) {
        for (std::int64_t t = 0; t < 64; ++t) {
            const double expected = t < 40 ? array->valueAt({0, channel, t}) : 0.0;
            ASSERT_EQ(longer->valueAt({0, channel, t}), expected) << channel << " " << t;
        }
    }
    const auto shorter = DudevaRerV3Pipeline::resizeTime(*array, 20);
    ASSERT_EQ(shorter->shape(), (MLShape{1, 512, 20}));
    for (std::int64_t channel = 0; channel < 512; ++channel) {
        for (std::int64_t t = 0; t < 20; ++t) ASSERT_EQ(shorter->valueAt({0, channel, t}), array->valueAt({0, channel, t}));
    }
    // A strided [1, 2, 3] view reads its own elements.
    auto storage = MLMultiArray::make({2, 4}, MLMultiArrayDataType::float16);
    for (std::int64_t index = 0; index < 8; ++index) storage->setValue(index, static_cast<double>(index));
    // Strides {8, 4, 1} over a 2 × 4 storage holding 0...7 read rows 0, 1, 2 and 4, 5, 6; resizing
    // to 4 gives 0, 1, 2, 0, 4, 5, 6, 0.
    const auto view = MLMultiArray::view(storage, 0, {1, 2, 3}, {8, 4, 1});
    const auto resized = DudevaRerV3Pipeline::resizeTime(*view, 4);
    for (std::int64_t index = 0; index < 8; ++index) {
        const std::vector<double> expected{0, 1, 2, 0, 4, 5, 6, 0};
        EXPECT_EQ(resized->value(index), expected[static_cast<std::size_t>(index)]);
    }
    // Only float16 arrays of shape [1, C, T] are accepted: float32, rank 1, batch 2 and rank 4 all
    // fail.
    for (const auto& wrong : {MLMultiArray::make({1, 4, 5}, MLMultiArrayDataType::float32), MLMultiArray::make({5}, MLMultiArrayDataType::float16),
                              MLMultiArray::make({2, 4, 5}, MLMultiArrayDataType::float16), MLMultiArray::make({1, 1, 4, 5}, MLMultiArrayDataType::float16)}) {
        EXPECT_EQ(errorOf([&] { DudevaRerV3Pipeline::resizeTime(*wrong, 8); }), DudevaRerV3Error::invalidInput("Invalid resize shape"));
    }
}

TEST_F(DudevaRerV3PipelineTest, AnExportedTextEncoderPackageIsPublishedAndReadsAsPyTorchDoes) {
    // Path to exported reference models and their recorded inputs and outputs, given at build
    // time.
    const fs::path exported = QUENLY_KOKORO_V3_TEST_MODELS;
    const auto reference = nlohmann::json::parse(std::ifstream(exported / "KokoroAlbert_32.json"));
    const auto& inputIds = reference.at("cases").at(0).at("inputs").at("input_ids").at("data");
    const auto& mask = reference.at("cases").at(0).at("inputs").at("attention_mask").at("data");
    std::vector<std::int32_t> ids;
    // Real token ids are the prefix where the mask is 1.
    for (std::size_t index = 0; index < mask.size() && mask[index].get<int>() == 1; ++index) {
        ids.push_back(inputIds[index].get<std::int32_t>());
    }
    const auto expected = reference.at("cases").at(0).at("outputs").at("bert_dur").at("data").get<std::vector<float>>();

    // Only the 64 bucket is written; copying the exported 32 package must make it appear as a
    // bucket after compilation.
    const auto folders = v3::writeModels(folder / "exported", {}, {{64}, {120, 200}, false});
    fs::copy(exported / "KokoroAlbert_32.mlpackage", folders.fast / "KokoroAlbert_32.mlpackage", fs::copy_options::recursive);
    DudevaRerV3Pipeline pipeline(folders.base, folders.fast, folders.decoder);
    EXPECT_EQ(pipeline.albertBuckets(), (std::vector<std::int64_t>{32, 64}));
    EXPECT_TRUE(fs::exists(folders.fast / "KokoroAlbert_32.mlmodelc"));
    EXPECT_TRUE(fs::is_empty(folder / "runtime"));

    v3::reset();
    pipeline.synthesize(ids, defaultStyle(), 1.0f);
    const auto log = v3::log();
    // The exported model writes nothing to the log, so the first logged call is PostAlbert.
    EXPECT_EQ(log.calls.front().model, "PostAlbert");  // the exported model is no scripted one
    const auto& bert = callOf(log, "PostAlbert").inputs.at("bert_dur");
    ASSERT_EQ(bert.shape, (MLShape{1, static_cast<std::int64_t>(ids.size()), 768}));
    // The chain keeps bert_dur in half precision.
    for (std::size_t index = 0; index < bert.values.size(); ++index) {
        // Tolerance is 1e-5 absolute plus 0.1% of the reference value, to allow for bert_dur being
        // kept in half precision.
        ASSERT_NEAR(bert.values[index], expected[index], 1e-5 + std::abs(expected[index]) * 1e-3) << index;
    }
}
