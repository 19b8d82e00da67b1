/*
 * Runs the synthesizer against scripted model files. Each test writes per-file parameters (a
 * predicted duration, an output type, an extra frame, a missing output or a scripted failure) into
 * a fresh repository, loads a store and runs inference. It then compares what the fake models
 * recorded (noisy latent, mask, step pairs, tensor shapes, text ids) and the returned samples.
 * Noise is replayed from the fixture table, so fixtures::boxMuller recomputes the exact values a
 * run drew. A latent frame spans 3072 samples at 44100 Hz, so a duration maps to frames by
 * rounding up.
 */
#include "engine/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"

#include "engine/ModelNames.hpp"
#include "engine/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "tests/engine/TTS/Supertonic3/Supertonic3HubTest.hpp"
#include "tests/engine/TTS/Supertonic3/Supertonic3Replay.hpp"

#include <cmath>
#include <limits>

namespace tessaro {
namespace {

namespace fixtures = testsupport::supertonic3;
namespace Names = ModelNames::Supertonic3;
using Case = Supertonic3Error::Case;
using VE = Supertonic3VectorEstimator;
using platform::ml::MLShape;

const std::string durationFile(Names::durationPredictorFile);
const std::string encoderFile(Names::textEncoderFile);
const std::string vocoderFile(Names::vocoderFile);
// This is the dynamic int8 option that `synthesizer` loads by default, so parameters keyed by this
// file reach the loaded estimator.
const std::string estimatorFile = Names::vectorEstimatorFileFor("int8", std::nullopt);
// Latent channels: the middle dimension of every estimator and vocoder shape checked below. Noise
// is drawn as channels × frames values.
constexpr std::size_t channels = 144;

class Supertonic3SynthesizerTest : public fixtures::HubTest {
protected:
    // A synthesizer over a loaded store of the dynamic int8 estimator, replaying the table.
    Supertonic3Synthesizer synthesizer(const std::map<std::string, fixtures::Parameters>& parameters = {},
                                       VE option = VE::dynamic(Supertonic3Quantization::int8),
                                       std::vector<std::int64_t> indexer = fixtures::indexer(),
                                       const std::string& ttsJson = fixtures::publishedTtsJson()) {
        // A models root of its own for each synthesizer.
        const auto models = root / ("models" + std::to_string(++synthesizers));
        // Parameters are keyed by model file name. A fresh root per call keeps one loop row's
        // files from carrying into the next.
        writeRepository(models, parameters, ttsJson);
        // Each call replaces the kept store, so a test can unload it afterwards.
        store = std::make_shared<Supertonic3ModelStore>(models, platform::ml::MLComputeUnits::all, option);
        store->loadIfNeeded();
        // With the table's source, every Gaussian draw comes from the replay table, which tests
        // count with table.draws().
        return Supertonic3Synthesizer(store, Supertonic3UnicodeProcessor(std::move(indexer)), table.source());
    }

    Supertonic3Synthesizer::Output infer(const Supertonic3Synthesizer& subject, std::int64_t steps = 8,
                                         float speed = 1.0f, const std::string& language = "en") {
        return subject.infer("Hello there.", language, style(), steps, speed);
    }

    std::shared_ptr<Supertonic3ModelStore> store;
    fixtures::Table table;
    int synthesizers = 0;
};

TEST_F(Supertonic3SynthesizerTest, EightStepsHalveTheReplayedNoiseEightTimesBeforeTheVocoder) {
    // A predicted 1.0 s is 44100 samples, and 44100 / 3072 rounds up to 15 frames, so the latent
    // holds 144 × 15 noise values.
    const auto subject = synthesizer({{durationFile, {{"duration", "1.0"}}}});
    const auto output = infer(subject);
    EXPECT_EQ(output.duration, 1.0f);
    const auto seen = fixtures::record();
    const auto noise = fixtures::boxMuller(channels * 15);
    EXPECT_EQ(seen.firstNoisyLatent, noise);
    EXPECT_EQ(seen.firstLatentMask, std::vector<float>(15, 1.0f));
    // Each step is recorded as (step index, total steps), so eight steps give (0, 8) through (7,
    // 8).
    ASSERT_EQ(seen.steps.size(), 8u);
    for (std::size_t step = 0; step < 8; ++step) {
        EXPECT_EQ(seen.steps[step], std::make_pair(static_cast<float>(step), 8.0f));
    }
    EXPECT_EQ(seen.estimatorShapes.front(), (MLShape{1, 144, 15}));
    ASSERT_EQ(seen.vocoderShapes, (std::vector<MLShape>{{1, 144, 15}}));
    ASSERT_EQ(seen.lastVocoderLatent.size(), noise.size());
    // The fake estimator halves its input, so after eight steps the vocoder gets each noise value
    // divided by 256.
    for (std::size_t index = 0; index < noise.size(); ++index) {
        ASSERT_EQ(seen.lastVocoderLatent[index], noise[index] * 0x1.0p-8f) << index;
    }
    // 15 frames of 3072 samples, cut to 1.0 x 44100.
    ASSERT_EQ(output.samples.size(), 44100u);
    // The fake vocoder repeats the channel-0 value of frame f for 3072 samples. In the
    // channel-major layout, index / 3072 is that frame's noise index.
    for (std::size_t index = 0; index < output.samples.size(); ++index) {
        ASSERT_EQ(output.samples[index], noise[index / 3072] * 0x1.0p-8f) << index;
    }
}

TEST_F(Supertonic3SynthesizerTest, SpeedDividesTheDurationWhichNeverFallsBelowFiftyMilliseconds) {
    struct Row {
        const char* predicted;
        float speed;
        float duration;
    };
    // Speed divides the prediction, and speeds of 0 and -3 both act as 0.05 (0.01 / 0.05 = 0.2 s).
    // Predictions of 0 or -2 rise to the 0.05 s floor. The sample count is duration × 44100,
    // truncated.
    for (const auto& [predicted, speed, duration] :
         {Row{"1.0", 2.0f, 0.5f}, Row{"0.01", 0.0f, 0.01f / 0.05f}, Row{"0.01", -3.0f, 0.01f / 0.05f},
          Row{"0", 1.0f, 0.05f}, Row{"-2", 1.0f, 0.05f}}) {
        const auto subject = synthesizer({{durationFile, {{"duration", predicted}}}});
        const auto output = infer(subject, 0, speed);
        EXPECT_EQ(output.duration, duration) << predicted << " " << speed;
        EXPECT_EQ(output.samples.size(), static_cast<std::size_t>(duration * 44100.0f)) << predicted << " " << speed;
    }
    // 0.05 s: 2205 samples of one latent frame.
    EXPECT_EQ(fixtures::record().vocoderShapes.back(), (MLShape{1, 144, 1}));
}

TEST_F(Supertonic3SynthesizerTest, ANEBucketsTakeZeroNoiseUnderAZeroMaskPastTheLatent) {
    // 2.78 s: 122598 samples, 40 frames.
    const auto subject =
        synthesizer({{durationFile, {{"duration", "2.78"}}}}, VE::aneBucketed(Supertonic3Quantization::int4));
    // The ANE option feeds a fixed 128-frame bucket. The 40 real frames carry noise under mask 1,
    // the other 88 take zero noise under mask 0, and only 144 × 40 values are drawn.
    const auto output = infer(subject, 1);
    const auto seen = fixtures::record();
    ASSERT_EQ(seen.estimatorShapes, (std::vector<MLShape>{{1, 144, 128}}));
    std::vector<float> mask(128, 0.0f);
    std::fill_n(mask.begin(), 40, 1.0f);
    EXPECT_EQ(seen.firstLatentMask, mask);
    const auto noise = fixtures::boxMuller(channels * 40);
    for (std::size_t channel = 0; channel < channels; ++channel) {
        for (std::size_t frame = 0; frame < 128; ++frame) {
            // Noise is channel-major at width 40, so it is re-indexed into rows of width 128.
            ASSERT_EQ(seen.firstNoisyLatent[channel * 128 + frame], frame < 40 ? noise[channel * 40 + frame] : 0.0f);
        }
    }
    // The vocoder sees only the 40 real frames, which the single step halved.
    EXPECT_EQ(seen.vocoderShapes, (std::vector<MLShape>{{1, 144, 40}}));
    for (std::size_t index = 0; index < noise.size(); ++index) {
        ASSERT_EQ(seen.lastVocoderLatent[index], noise[index] * 0.5f);
    }
    EXPECT_EQ(output.samples.size(), 122598u);
}

TEST_F(Supertonic3SynthesizerTest, NoStepsHandTheNoiseToTheVocoder) {
    const auto subject = synthesizer({{durationFile, {{"duration", "0.5"}}}});
    // 0.5 s is 22050 samples, which rounds up to 8 frames. With zero steps the estimator never
    // runs and the vocoder gets the raw noise.
    infer(subject, 0);
    const auto seen = fixtures::record();
    EXPECT_TRUE(seen.steps.empty());
    EXPECT_EQ(seen.lastVocoderLatent, fixtures::boxMuller(channels * 8));
}

TEST_F(Supertonic3SynthesizerTest, AShortVocoderOutputIsReturnedWhole) {
    // The fake vocoder returns 1000 samples, fewer than the 44100 the duration asks for, and they
    // come back unpadded.
    const auto subject = synthesizer({{durationFile, {{"duration", "1.0"}}}, {vocoderFile, {{"samples", "1000"}}}});
    EXPECT_EQ(infer(subject).samples.size(), 1000u);
}

// The text embedding goes to the vector estimator as it is, so it keeps the estimator's type.
TEST_F(Supertonic3SynthesizerTest, FloatSixteenOutputsAreWidened) {
    const fixtures::Parameters half{{"outputType", "float16"}};
    const auto subject = synthesizer(
        {{durationFile, {{"outputType", "float16"}, {"duration", "0.5"}}}, {estimatorFile, half}, {vocoderFile, half}});
    const auto output = infer(subject, 2);
    EXPECT_EQ(output.duration, 0.5f);
    const auto latent = fixtures::record().lastVocoderLatent;
    ASSERT_EQ(output.samples.size(), 22050u);
    for (std::size_t index = 0; index < output.samples.size(); ++index) {
        // Each sample is its frame's channel-0 latent value rounded to half precision and back.
        ASSERT_EQ(output.samples[index], static_cast<float>(static_cast<_Float16>(latent[index / 3072])));
    }
}

TEST_F(Supertonic3SynthesizerTest, TheSystemSourceGivesDifferentWaveforms) {
    // The store is built in the fixture root with no table source, so the synthesizer draws from
    // the system source and two runs of the same text differ.
    writeRepository(root.path(), {{durationFile, {{"duration", "0.2"}}}});
    store = std::make_shared<Supertonic3ModelStore>(root.path(), platform::ml::MLComputeUnits::all,
                                                    VE::dynamic(Supertonic3Quantization::int8));
    store->loadIfNeeded();
    const Supertonic3Synthesizer subject(store, Supertonic3UnicodeProcessor(fixtures::indexer()));
    EXPECT_NE(infer(subject).samples, infer(subject).samples);
}

TEST_F(Supertonic3SynthesizerTest, MissingOutputsAndFailingPredictionsNameTheirStage) {
    struct Row {
        std::string file;
        std::string parameter;
        std::string text;
    };
    // A missing output gives this exact message. A scripted failure gives the stage prefix
    // followed by the underlying error, which ends in "scripted failure".
    const std::vector<Row> rows{
        {durationFile, "missing", "Supertonic3 duration_predictor inference failed: missing 'duration' output"},
        {encoderFile, "missing", "Supertonic3 text_encoder inference failed: missing 'text_emb' output"},
        {estimatorFile, "missing", "Supertonic3 vector_estimator inference failed: missing 'denoised_latent' output"},
        {vocoderFile, "missing", "Supertonic3 vocoder inference failed: missing 'wav' output"},
        {durationFile, "fail", "Supertonic3 duration_predictor inference failed: "},
        {encoderFile, "fail", "Supertonic3 text_encoder inference failed: "},
        {estimatorFile, "fail", "Supertonic3 vector_estimator inference failed: "},
        {vocoderFile, "fail", "Supertonic3 vocoder inference failed: "},
    };
    for (const auto& [file, parameter, text] : rows) {
        const auto subject = synthesizer({{file, {{parameter, "1"}}}});
        const auto error = errorOf([&] { infer(subject); });
        EXPECT_EQ(error.errorCase(), Case::inferenceFailed);
        const std::string what = error.what();
        if (parameter == "missing") {
            EXPECT_EQ(what, text);
        } else {
            EXPECT_TRUE(what.starts_with(text) && what.ends_with("scripted failure")) << what;
        }
    }
}

TEST_F(Supertonic3SynthesizerTest, ADenoisedLatentOfAnotherSizeIsRefused) {
    // extraFrames makes the estimator return one frame more: 144 × 16 = 2304 values where 144 × 15
    // = 2160 are expected.
    const auto subject = synthesizer({{durationFile, {{"duration", "1.0"}}}, {estimatorFile, {{"extraFrames", "1"}}}});
    const auto error = errorOf([&] { infer(subject); });
    EXPECT_EQ(error.errorCase(), Case::invalidTensorShape);
    EXPECT_STREQ(error.what(), "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 15], got count=2304");
}

TEST_F(Supertonic3SynthesizerTest, AStyleWhoseValuesMissTheirDimsIsRefused) {
    const auto subject = synthesizer();
    // The style's ttl tensor is [1, 50, 256], 12800 values; dropping one leaves 12799.
    auto broken = style();
    broken.ttlValues.pop_back();
    const auto error = errorOf([&] { subject.infer("Hi.", "en", broken, 1, 1.0f); });
    EXPECT_EQ(error.errorCase(), Case::invalidTensorShape);
    EXPECT_STREQ(error.what(),
                 "Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=12799 (Supertonic3 "
                 "makeFloat32 tensor shape mismatch: expected 12800 (shape [1, 50, 256]), got 12799)");
    // The shape check comes before any model runs.
    EXPECT_EQ(fixtures::record().durationCalls, 0);
}

TEST_F(Supertonic3SynthesizerTest, IdsBeyondThirtyTwoBitsAreClamped) {
    auto indexer = fixtures::indexer();
    // The indexer is looked up by scalar value, so "a" and "b" map to ±2^40, far outside the
    // 32-bit range.
    indexer[U'a'] = std::int64_t{1} << 40;
    indexer[U'b'] = -(std::int64_t{1} << 40);
    const auto subject = synthesizer({}, VE::dynamic(Supertonic3Quantization::int8), indexer);
    subject.infer("ab", "en", style(), 0, 1.0f);
    const auto ids = fixtures::record().textIds.back();
    ASSERT_GE(ids.size(), 6u);
    EXPECT_EQ(ids[4], std::numeric_limits<std::int32_t>::max());  // after "<en>"
    EXPECT_EQ(ids[5], std::numeric_limits<std::int32_t>::min());
}

TEST_F(Supertonic3SynthesizerTest, DurationsTheLatentCannotHoldFailThePredictorsStage) {
    for (const char* predicted : {"inf", "nan", "1e30"}) {
        // The record is reset so the zero counts below cover only this row.
        fixtures::resetRecord();
        const auto subject = synthesizer({{durationFile, {{"duration", predicted}}}});
        const auto error = errorOf([&] { infer(subject); });
        EXPECT_EQ(error.errorCase(), Case::inferenceFailed) << predicted;
        EXPECT_EQ(error.subject(), "duration_predictor") << predicted;
        // The failure comes before the encoder, any estimator call and any noise draw.
        EXPECT_EQ(fixtures::record().encoderCalls, 0) << predicted;
        EXPECT_TRUE(fixtures::record().estimatorShapes.empty()) << predicted;
        EXPECT_EQ(table.draws(), 0u) << predicted;
    }
}

TEST_F(Supertonic3SynthesizerTest, AConfigurationWithoutALatentFrameIsRefused) {
    const auto ttsJson = [](const std::string& baseChunkSize, const std::string& compress) {
        return R"({"ae":{"sample_rate":44100,"base_chunk_size":)" + baseChunkSize +
               R"(},"ttl":{"chunk_compress_factor":)" + compress + R"(,"latent_dim":24}})";
    };
    // Each document spoils one chunk value: zero, negative, or 2^62, whose product with 6 would
    // not fit in a signed 64-bit integer. All fail before any noise is drawn.
    for (const auto& document : {ttsJson("0", "6"), ttsJson("512", "-6"), ttsJson("4611686018427387904", "6")}) {
        const auto subject = synthesizer({}, VE::dynamic(Supertonic3Quantization::int8), fixtures::indexer(), document);
        const auto error = errorOf([&] { infer(subject); });
        EXPECT_EQ(error.errorCase(), Case::configLoadFailed) << document;
        EXPECT_EQ(table.draws(), 0u);
    }
}

TEST_F(Supertonic3SynthesizerTest, AnUnloadedStoreAndAnUnknownLanguageFail) {
    const auto subject = synthesizer();
    // "xx" fails while the store is loaded. After unload, even "en" fails as not initialized.
    EXPECT_EQ(errorOf([&] { infer(subject, 1, 1.0f, "xx"); }).errorCase(), Case::unsupportedLanguage);
    store->unload();
    EXPECT_EQ(errorOf([&] { infer(subject); }).errorCase(), Case::notInitialized);
}

}  // namespace
}  // namespace tessaro
