/*
 * Runs LuxTtsSynthesizer against scripted models that lux::writeRepository puts in a temporary
 * repository, then reads back through lux::record what each model received. Every pass gets a
 * fresh store in its own numbered folder, loaded before the synthesizer is built. Tests that make
 * several passes reset between them, so the record holds only the pass being checked. The checks
 * cover the order of input validation, the shape buckets, the seeded noise and the
 * single-precision update, level handling of prompt and output, strided model outputs, and the
 * error each stage raises.
 */
#include "engine/TTS/LuxTTS/LuxTtsSynthesizer.hpp"

#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "engine/TTS/LuxTTS/LuxTtsMelExtractor.hpp"
#include "engine/TTS/LuxTTS/LuxTtsSolver.hpp"
#include "tests/engine/TTS/LuxTTS/LuxTtsPrompts.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/LuxTtsScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace tessaro {
namespace {

namespace lux = testsupport::luxtts;
using luxttstest::sine;

// Values per frame in the text and speech conditions, the flow state and each mel row read below.
constexpr std::int64_t width = 100;
// The value expected in the vocoder input past the generated frames.
constexpr float floorValue = -16.118095f;

// Samples that give exactly `frames` mel frames.
std::vector<float> prompt(std::int64_t frames, double rms = 0.2) {
    // One frame per 256 samples after the first 128, so prompt(30) is 7552 samples; 127 samples
    // give no frame at all, as the input table shows.
    return sine(440.0, rms, static_cast<std::size_t>(frames * 256 - 128));
}

// Ids cycle through 26 values from `first`, so the default ids are never the 0 that fills unused
// token slots.
std::vector<std::int64_t> ids(std::int64_t count, std::int64_t first = 2) {
    std::vector<std::int64_t> made;
    for (std::int64_t i = 0; i < count; ++i) made.push_back(first + i % 26);
    return made;
}

// The seeded draws written out plainly: SplitMix64, Box–Muller in double.
std::vector<float> expectedNoise(std::uint64_t seed, std::size_t count) {
    // Seed 0 falls back to a fixed nonzero seed, which TheFirstStateIsTheSeededNoise checks by
    // comparing the two.
    std::uint64_t state = seed == 0 ? 0xDEADBEEFCAFEBABEULL : seed;
    const auto uniform = [&state] {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // The top 53 bits become a double in [0, 1), clamped above zero so the logarithm below
        // stays finite.
        return std::max(static_cast<double>(z >> 11) * std::pow(2.0, -53), 2.2250738585072014e-308);
    };
    std::vector<float> values(count);
    for (auto& value : values) {
        // Each value takes two draws, and only the cosine half of each Box–Muller pair is kept.
        const double u1 = uniform();
        const double u2 = uniform();
        value = static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
    }
    return values;
}

// Compares bit patterns, so equal-valued floats with different bits, such as 0 and −0, count as
// different.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class LuxTtsSynthesizerTest : public ::testing::Test {
protected:
    LuxTtsSynthesizerTest() { lux::reset(); }

    // A loaded store over a repository of models following `script`.
    std::shared_ptr<LuxTtsModelStore> storeFor(const lux::Script& script = {}) {
        // A new folder per call keeps each script's repository apart from those built earlier in
        // the same test.
        const auto folder = root / std::to_string(repositories++);
        lux::writeRepository(folder / "luxtts", {"gpu"}, script);
        auto store = std::make_shared<LuxTtsModelStore>(folder, "gpu");
        // Loads the models here; AStoreWithoutModelsIsNotInitialized builds a store without this
        // call.
        store->loadIfNeeded();
        return store;
    }

    LuxTtsSynthesisResult synthesize(const std::vector<std::int64_t>& promptIds,
                                     const std::vector<std::int64_t>& textIds, const std::vector<float>& audio,
                                     float speed = 1.0f, std::uint64_t seed = 42, const lux::Script& script = {}) {
        LuxTtsSynthesizer synthesizer(AppLogger("LuxTtsSynthesizer"), storeFor(script));
        return synthesizer.synthesize(promptIds, textIds, audio, speed, seed);
    }

    // The failure of a pass, as case and sentence.
    std::pair<LuxTtsError::Case, std::string> failure(const std::vector<std::int64_t>& promptIds,
                                                      const std::vector<std::int64_t>& textIds,
                                                      const std::vector<float>& audio, float speed = 1.0f,
                                                      const lux::Script& script = {}) {
        // Only LuxTtsError is caught; a pass that returns normally records a test failure and
        // gives an empty pair.
        try {
            synthesize(promptIds, textIds, audio, speed, 42, script);
        } catch (const LuxTtsError& error) {
            return {error.errorCase(), error.what()};
        }
        ADD_FAILURE() << "the pass succeeded";
        return {};
    }

    testsupport::TemporaryFolder root;
    int repositories = 0;
};

// Each row fails one check while passing all earlier ones, so the table fixes their order: prompt
// tokens, text tokens, samples, speed, silence, frame count, 32-bit ids, then the shape limits.
// The third row shows that samples are checked before speed.
TEST_F(LuxTtsSynthesizerTest, InputChecksComeInOrderBeforeAnyModel) {
    using Case = LuxTtsError::Case;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto audio = prompt(20);
    struct Row {
        std::vector<std::int64_t> promptIds, textIds;
        std::vector<float> audio;
        float speed;
        Case errorCase;
        std::string sentence;
    };
    // The shape-limit rows work out as follows. 200 + 56 tokens plus the pad slot exceed 256, and
    // 469 + ceil(469/27 × 32) = 469 + 556 = 1025 frames. ids(10), ids(1) and prompt(10) estimate 1
    // frame, while 278/1 × 2 = 556 and 150/15 × 30 / 0.5 = 600 both exceed 555.
    const Row rows[] = {
        {{}, {}, {}, 0.0f, Case::tokenizerFailed, "LuxTTS tokenizer failure: prompt produced no tokens"},
        {ids(3), {}, {}, 0.0f, Case::tokenizerFailed, "LuxTTS tokenizer failure: text produced no tokens"},
        {ids(3), ids(3), {}, 0.0f, Case::invalidPromptAudio, "LuxTTS prompt audio invalid: no samples"},
        {ids(3), ids(3), audio, 0.0f, Case::invalidPromptAudio,
         "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)"},
        {ids(3), ids(3), audio, -1.5f, Case::invalidPromptAudio,
         "LuxTTS prompt audio invalid: speed must be > 0 (got -1.5)"},
        {ids(3), ids(3), audio, nan, Case::invalidPromptAudio,
         "LuxTTS prompt audio invalid: speed must be > 0 (got nan)"},
        {ids(3), ids(3), audio, -nan, Case::invalidPromptAudio,
         "LuxTTS prompt audio invalid: speed must be > 0 (got nan)"},
        {ids(3), ids(3), std::vector<float>(5000, 0.0f), 1.0f, Case::invalidPromptAudio,
         "LuxTTS prompt audio invalid: prompt audio is silent"},
        {ids(3), ids(3), sine(440, 0.2, 127), 1.0f, Case::invalidPromptAudio,
         "LuxTTS prompt audio invalid: prompt too short for one mel frame"},
        {{2, 4294967296LL}, ids(3), audio, 1.0f, Case::tokenizerFailed,
         "LuxTTS tokenizer failure: token id 4294967296 does not fit in 32 bits"},
        {ids(3), {-2147483649LL}, audio, 1.0f, Case::tokenizerFailed,
         "LuxTTS tokenizer failure: token id -2147483649 does not fit in 32 bits"},
        {ids(200), ids(56), prompt(469), 1.0f, Case::inputTooLong,
         "LuxTTS input exceeds the fixed CoreML shape bucket: prompt + text tokens 256 + pad slot > 256"},
        {ids(27), ids(32), prompt(469), 1.0f, Case::inputTooLong,
         "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1025 > 1024 frames (shorter text or "
         "shorter prompt required)"},
        {ids(10), ids(1), prompt(10), 1.0f, Case::tokenizerFailed,
         "LuxTTS tokenizer failure: estimated only 1 generated frames \u2014 text too short"},
        {ids(1), ids(2), prompt(278), 1.0f, Case::inputTooLong,
         "LuxTTS input exceeds the fixed CoreML shape bucket: generated frames 556 exceed the largest vocoder bucket "
         "(555)"},
        {ids(15), ids(30), prompt(150), 0.5f, Case::inputTooLong,
         "LuxTTS input exceeds the fixed CoreML shape bucket: generated frames 600 exceed the largest vocoder bucket "
         "(555)"},
    };
    for (const auto& row : rows) {
        const auto [errorCase, sentence] = failure(row.promptIds, row.textIds, row.audio, row.speed);
        EXPECT_EQ(errorCase, row.errorCase) << row.sentence;
        EXPECT_EQ(sentence, row.sentence);
    }
    // No token tensor was recorded, so every failure came before the first model ran.
    EXPECT_TRUE(lux::record().tokens.empty());
}

// 255 tokens plus the pad slot fill all 256 slots, and 469 + ceil(469/11 × 13) = 469 + 555 = 1024
// frames reach the features and vocoder limits at once.
TEST_F(LuxTtsSynthesizerTest, ShapeLimitsAcceptTheirLargestValues) {
    const auto full = synthesize(ids(200), ids(55), prompt(469));
    EXPECT_EQ(lux::record().tokens.size(), 256u);
    EXPECT_EQ(full.promptFrames, 469);
    const auto longest = synthesize(ids(11), ids(13), prompt(469));
    EXPECT_EQ(longest.featuresLength, 1024);
    EXPECT_EQ(longest.generatedFrames, 555);
}

TEST_F(LuxTtsSynthesizerTest, FrameCountsChooseTheSmallestVocoderThatFits) {
    struct Row {
        std::int64_t promptFrames, promptTokens, textTokens;
        float speed;
        std::int64_t generated, bucket;
    };
    // Vocoder buckets are 282 and 555 frames: 282 generated frames still fit the small one and 283
    // move to the large one. The sample count is (generated − 1) × 512 at 48 kHz.
    const Row rows[] = {
        {150, 15, 30, 1.0f, 300, 555}, {150, 15, 30, 2.0f, 150, 282}, {10, 10, 2, 1.0f, 2, 282},
        {282, 1, 1, 1.0f, 282, 282},   {283, 1, 1, 1.0f, 283, 555},
    };
    for (const auto& row : rows) {
        // Reset per row so the recorded mel bucket is this row's.
        lux::reset();
        const auto result = synthesize(ids(row.promptTokens), ids(row.textTokens), prompt(row.promptFrames), row.speed);
        EXPECT_EQ(result.promptFrames, row.promptFrames);
        EXPECT_EQ(result.generatedFrames, row.generated);
        EXPECT_EQ(result.featuresLength, row.promptFrames + row.generated);
        EXPECT_EQ(lux::record().melBucket, row.bucket) << row.generated;
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>((row.generated - 1) * 512)) << row.generated;
        EXPECT_EQ(result.sampleRate, 48000);
        EXPECT_EQ(result.redraws, 0);
        EXPECT_EQ(result.residualPauses, 0);
    }
}

TEST_F(LuxTtsSynthesizerTest, FewerFramesThanTokensIsDegenerate) {
    try {
        // 200 samples make one prompt frame, so the features are 1 + ceil(1/100 × 150) = 3, fewer
        // than the 250 tokens.
        synthesize(ids(100), ids(150), sine(440, 0.2, 200));
        FAIL() << "no error";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.errorCase(), LuxTtsError::Case::degenerateDuration);
        EXPECT_EQ(error.featuresLength(), 3);
        EXPECT_EQ(error.tokensCount(), 250);
    }
}

TEST_F(LuxTtsSynthesizerTest, ModelsAreFedAsTheInterfaceSays) {
    const auto audio = prompt(30);
    const auto promptIds = ids(3, 10), textIds = ids(6, 20);
    const auto result = synthesize(promptIds, textIds, audio);
    // 9 tokens and 30/3 × 6 = 60 generated frames over a 30-frame prompt.
    const std::int64_t n = 9, features = result.featuresLength, generated = result.generatedFrames;
    ASSERT_EQ(generated, 60);
    const auto seen = lux::record();
    for (std::int64_t slot = 0; slot < 256; ++slot) {
        // Slots hold the prompt ids, then the text ids, then 0 up to 256; the encoder mask is 0 on
        // real slots and 1 on pad slots.
        EXPECT_EQ(seen.tokens[slot], slot < 3 ? promptIds[slot] : slot < n ? textIds[slot - 3] : 0) << slot;
        EXPECT_EQ(seen.encoderMask[slot], slot < n ? 0.0f : 1.0f) << slot;
    }
    // The decoder sees the first four points of timeSteps(4, 0.5), in float, with a guidance scale
    // of 3 at each.
    EXPECT_EQ(seen.t, (std::vector<float>{0.0f, static_cast<float>(1.0 / 7.0), static_cast<float>(1.0 / 3.0), 0.6f}));
    EXPECT_EQ(seen.guidanceScale, std::vector<float>(4, 3.0f));
    const auto frameTokens = LuxTtsSolver::tokensIndex(n, features);
    const auto mel = LuxTtsMelExtractor().extract(audio);
    for (std::int64_t f = 0; f < 1024; ++f) {
        EXPECT_EQ(seen.decoderMask[f], f < features ? 0.0f : 1.0f) << f;
        // Each real frame's text condition is expected to equal the id of the token tokensIndex
        // assigns it, and padded frames hold 0.
        const float token = f < features ? static_cast<float>(seen.tokens[frameTokens[f]]) : 0.0f;
        for (std::int64_t c = 0; c < width; ++c) {
            ASSERT_EQ(seen.textCondition[f * width + c], token) << f;
            // Prompt frames carry the prompt's own mel scaled by 0.1, and every later frame is
            // zero.
            ASSERT_EQ(seen.speechCondition[f * width + c], f < 30 ? mel[f][c] * 0.1f : 0.0f) << f;
        }
    }
    // Four decoder calls, all given identical conditioning arrays.
    EXPECT_EQ(seen.arrays.size(), 4u);
    for (const auto& step : seen.arrays) EXPECT_EQ(step, seen.arrays.front());
}

TEST_F(LuxTtsSynthesizerTest, TheFirstStateIsTheSeededNoise) {
    const auto run = [&](std::uint64_t seed) {
        lux::reset();
        synthesize(ids(3), ids(6), prompt(30), 1.0f, seed);
        return lux::record().x.front();
    };
    const auto seeded = run(42);
    // (30 + 60) frames × 100 values are drawn, and the rest of the 1024-frame state stays zero.
    const std::size_t drawn = (30 + 60) * width;
    auto expected = expectedNoise(42, drawn);
    expected.resize(1024 * width, 0.0f);
    EXPECT_TRUE(sameBits(seeded, expected));
    EXPECT_TRUE(sameBits(run(42), seeded));
    const auto zero = run(0);
    // Seed 0 must match the fallback seed yet differ from seed 42.
    EXPECT_TRUE(sameBits(zero, run(0xDEADBEEFCAFEBABEULL)));
    EXPECT_FALSE(sameBits(zero, seeded));
}

TEST_F(LuxTtsSynthesizerTest, TheUpdateFollowsTheSinglePrecisionAnchorRule) {
    lux::Script script;
    script.velocity = lux::Velocity::table;
    const auto result = synthesize(ids(3), ids(6), prompt(30), 1.0f, 7, script);
    const auto seen = lux::record();
    ASSERT_EQ(seen.x.size(), 4u);
    const std::int64_t count = result.featuresLength * width;
    const double times[] = {0.0, 1.0 / 7.0, 1.0 / 3.0, 0.6, 1.0};
    std::vector<float> state(seen.x.front().begin(), seen.x.front().begin() + count);
    // Replays the four steps in float with the scripted velocities. Intermediate states must match
    // bit for bit, and the last step keeps only x1.
    for (int step = 0; step < 4; ++step) {
        const auto tc = static_cast<float>(times[step]);
        const auto tn = static_cast<float>(times[step + 1]);
        for (std::int64_t i = 0; i < count; ++i) {
            const float v = lux::tableVelocity(step, i);
            const float x1 = state[i] + (1.0f - tc) * v;
            const float x0 = state[i] - tc * v;
            state[i] = step == 3 ? x1 : (1.0f - tn) * x0 + tn * x1;
        }
        if (step < 3) {
            const std::vector<float> next(seen.x[step + 1].begin(), seen.x[step + 1].begin() + count);
            EXPECT_TRUE(sameBits(next, state)) << "after step " << step;
        }
    }
    for (std::int64_t c = 0; c < width; ++c) {
        for (std::int64_t j = 0; j < result.generatedFrames; ++j) {
            // The vocoder mel is channel-major with stride melBucket, and generated frame j is
            // state frame 30 + j scaled by 10.
            ASSERT_EQ(seen.mel[c * seen.melBucket + j], 10.0f * state[(30 + j) * width + c]) << c << " " << j;
        }
    }
}

TEST_F(LuxTtsSynthesizerTest, AStraightFlowReachesItsTargetAndTheVocoderFloorPadsTheRest) {
    const auto result = synthesize(ids(3), ids(6), prompt(30));
    const auto seen = lux::record();
    // 60 generated frames use the 282 bucket, the smallest that fits.
    ASSERT_EQ(seen.melBucket, 282);
    for (std::int64_t c = 0; c < width; ++c) {
        for (std::int64_t j = 0; j < 282; ++j) {
            const float value = seen.mel[c * 282 + j];
            if (j < result.generatedFrames) {
                ASSERT_NEAR(value, 2.5f, 1e-4) << c << " " << j;
            } else {
                ASSERT_EQ(value, floorValue) << c << " " << j;
            }
        }
    }
    // 59 × 512 samples come from 60 frames, each expected near 0.25 for the scripted flow.
    ASSERT_EQ(result.samples.size(), 59u * 512u);
    for (const float sample : result.samples) ASSERT_NEAR(sample, 0.25f, 1e-5);
}

TEST_F(LuxTtsSynthesizerTest, TheOutputIsClippedAndAQuietPromptsLevelRestored) {
    lux::Script loud;
    loud.target = 1.5;
    // With target 1.5, every output sample is expected to be clipped to exactly 1.
    const auto clipped = synthesize(ids(3), ids(6), prompt(30), 1.0f, 42, loud);
    for (const float sample : clipped.samples) ASSERT_EQ(sample, 1.0f);

    const auto strong = synthesize(ids(3), ids(6), prompt(30, 0.2));
    const auto quiet = synthesize(ids(3), ids(6), prompt(30, 0.05));
    ASSERT_EQ(quiet.samples.size(), strong.samples.size());
    // The 0.05 prompt is raised by 2 for its features, so its output is expected at half the level
    // of the 0.2 prompt's.
    for (std::size_t i = 0; i < quiet.samples.size(); ++i) {
        ASSERT_NEAR(quiet.samples[i], strong.samples[i] * 0.5f, 1e-4);
    }
}

TEST_F(LuxTtsSynthesizerTest, AQuietPromptIsRaisedForItsFeatures) {
    const auto quiet = prompt(30, 0.05);
    synthesize(ids(3), ids(6), quiet);
    // The level in single precision, summed in order.
    float sum = 0;
    for (const float sample : quiet) sum += sample * sample;
    // The gain lifts the RMS to 0.1, so an RMS of 0.05 gives about 2.
    const float gain = 0.1f / std::sqrt(sum / static_cast<float>(quiet.size()));
    ASSERT_NEAR(gain, 2.0f, 1e-3);
    std::vector<float> raised;
    for (const float sample : quiet) raised.push_back(sample * gain);
    const auto mel = LuxTtsMelExtractor().extract(raised);
    const auto seen = lux::record().speechCondition;
    for (std::size_t f = 0; f < 30; ++f) {
        // The speech condition must be the mel of the raised prompt, scaled by 0.1 as for any
        // prompt.
        for (std::size_t c = 0; c < width; ++c) ASSERT_EQ(seen[f * width + c], mel[f][c] * 0.1f) << f << " " << c;
    }
}

TEST_F(LuxTtsSynthesizerTest, OnlyTheFirstFiveSecondsOfThePromptCount) {
    auto longer = luxttstest::speech(6.0);
    // 120000 samples are five seconds at 24 kHz; 469 frames need 469 × 256 − 128 = 119936 of them,
    // and a 470th frame would need 120192.
    const std::vector<float> kept(longer.begin(), longer.begin() + 120000);
    const auto fromLonger = synthesize(ids(40), ids(20), longer);
    const auto melLonger = lux::record().speechCondition;
    lux::reset();
    const auto fromKept = synthesize(ids(40), ids(20), kept);
    EXPECT_EQ(fromLonger.promptFrames, 469);
    // Identical outputs and speech conditions show that nothing past the first five seconds
    // reached the models.
    EXPECT_TRUE(sameBits(fromLonger.samples, fromKept.samples));
    EXPECT_TRUE(sameBits(melLonger, lux::record().speechCondition));
}

TEST_F(LuxTtsSynthesizerTest, AShortVocoderAnswerIsUsedAsItIs) {
    lux::Script script;
    script.vocoderSamples = 1000;
    // 1000 samples are returned instead of the (60 − 1) × 512 expected from the frame count.
    EXPECT_EQ(synthesize(ids(3), ids(6), prompt(30), 1.0f, 42, script).samples.size(), 1000u);
}

TEST_F(LuxTtsSynthesizerTest, PaddedRowsAreReadThroughTheirStride) {
    lux::Script padded;
    padded.encoder = padded.decoder = padded.vocoder = lux::OutputForm::padded;
    padded.velocity = lux::Velocity::table;
    lux::Script plain;
    plain.velocity = lux::Velocity::table;
    const auto expected = synthesize(ids(3), ids(6), prompt(30), 1.0f, 42, plain);
    // Outputs with padded row strides must give the same bits as tightly packed ones.
    EXPECT_TRUE(sameBits(synthesize(ids(3), ids(6), prompt(30), 1.0f, 42, padded).samples, expected.samples));
}

TEST_F(LuxTtsSynthesizerTest, ModelsBreakingTheInterfaceFailAtTheirStage) {
    using Form = lux::OutputForm;
    struct Row {
        lux::OutputForm encoder = Form::normal, decoder = Form::normal, vocoder = Form::normal;
        std::string sentence;
    };
    const std::string at = "LuxTTS inference failed at ";
    // The read sizes in the messages work out as follows: 10 × 100 is 9 tokens plus the pad slot,
    // and 90 × 100 is 30 + 60 feature frames. 1 × 30208 is 59 × 512 samples from the 282 bucket.
    const Row rows[] = {
        {Form::missing, Form::normal, Form::normal, at + "TextEncoder: no token_embeds"},
        {Form::float16, Form::normal, Form::normal,
         at + "TextEncoder: unexpected output layout: shape [1, 256, 100] strides [25600, 100, 1] dtype 65552 for "
              "10\u00d7100 read"},
        {Form::rank1, Form::normal, Form::normal,
         at + "TextEncoder: unexpected output layout: shape [25600] strides [1] dtype 65568 for 10\u00d7100 read"},
        {Form::throws, Form::normal, Form::normal, at + "TextEncoder: The prediction failed: scripted failure"},
        {Form::normal, Form::missing, Form::normal, at + "FmDecoder step 0: no v output"},
        {Form::normal, Form::float16, Form::normal,
         at + "FmDecoder step 0: unexpected output layout: shape [1, 1024, 100] strides [102400, 100, 1] dtype 65552 "
              "for 90\u00d7100 read"},
        {Form::normal, Form::rank1, Form::normal,
         at + "FmDecoder step 0: unexpected output layout: shape [102400] strides [1] dtype 65568 for "
              "90\u00d7100 read"},
        {Form::normal, Form::throws, Form::normal, at + "FmDecoder step 0: The prediction failed: scripted failure"},
        {Form::normal, Form::normal, Form::missing, at + "Vocoder282: no audio output"},
        {Form::normal, Form::normal, Form::float16,
         at + "Vocoder282: unexpected output layout: shape [1, 1, 144384] strides [144384, 144384, 1] dtype 65552 for "
              "1\u00d730208 read"},
        {Form::normal, Form::normal, Form::rank1,
         at + "Vocoder282: unexpected output layout: shape [144384] strides [1] dtype 65568 for 1\u00d730208 read"},
        {Form::normal, Form::normal, Form::throws, at + "Vocoder282: The prediction failed: scripted failure"},
    };
    for (const auto& row : rows) {
        lux::Script script;
        script.encoder = row.encoder;
        script.decoder = row.decoder;
        script.vocoder = row.vocoder;
        const auto [errorCase, sentence] = failure(ids(3), ids(6), prompt(30), 1.0f, script);
        EXPECT_EQ(errorCase, LuxTtsError::Case::inferenceFailed) << row.sentence;
        EXPECT_EQ(sentence, row.sentence);
    }
}

TEST_F(LuxTtsSynthesizerTest, AStoreWithoutModelsIsNotInitialized) {
    const auto folder = root / "unloaded";
    lux::writeRepository(folder / "luxtts", {"gpu"});
    // The store is never loaded, so the pass must fail as not initialized.
    LuxTtsSynthesizer synthesizer(AppLogger("LuxTtsSynthesizer"), std::make_shared<LuxTtsModelStore>(folder, "gpu"));
    try {
        synthesizer.synthesize(ids(3), ids(6), prompt(30), 1.0f, 42);
        FAIL() << "no error";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.errorCase(), LuxTtsError::Case::notInitialized);
    }
}

TEST_F(LuxTtsSynthesizerTest, APassIsLoggedWithItsSizes) {
    testsupport::CapturedLog log("LuxTtsSynthesizer");
    synthesize(ids(15), ids(30), prompt(150));
    // 153088 samples are 299 × 512 from the 300 generated frames, which come from 150/15 × 30.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "LuxTTS synth: prompt 150 frames, generated 300 frames (bucket 555), 153088 samples "
                                  "@48kHz"}));
}

}  // namespace
}  // namespace tessaro
