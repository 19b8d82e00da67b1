/*
 * Drives the synthesizer against scripted encoder and synthesizer models held in a temporary micro
 * store. The token ids go to the encoder, and its per-token log durations become frame counts. The
 * means and log deviations are then expanded per frame, with seeded gaussian noise, into a latent
 * padded to a frame bucket. The model's waveform is trimmed to 256 samples per frame, faded at
 * both edges and clamped. The scripted models record what they received, so tests check each
 * stage's bounds and the exact error sentences.
 */
#include "engine/TTS/Zudoror/Pipeline/InflectSynthesizer.hpp"

#include "engine/TTS/Zudoror/InflectError.hpp"
#include "engine/TTS/Zudoror/Pipeline/InflectNoise.hpp"
#include "tests/engine/TTS/Zudoror/InflectFailure.hpp"
#include "tests/support/InflectScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using platform::ml::MLComputeUnits;
using tessaro::InflectError;
using tessaro::InflectModelStore;
using tessaro::InflectSynthesizer;
using tessaro::InflectVariant;
namespace scripted = testsupport::inflect;
using scripted::failure;
using Ids = std::vector<std::int32_t>;

// Latent channel count for micro. The recorded latent is channel-major, so element (channel,
// frame) is at channel * bucket + frame.
constexpr std::int64_t micro = 192;

class InflectSynthesizerTest : public ::testing::Test {
protected:
    // Scripts and recordings are shared state, so they are cleared to let each test see only its
    // own calls.
    InflectSynthesizerTest() { scripted::reset(); }

    // A loaded micro store over the scripted models.
    InflectSynthesizer synthesizer(const scripted::EncoderScript& encoder = {},
                                   const scripted::SynthesizerScript& synth = {}) {
        // The models go into the micro subfolder under models.path(), where the store looks, and
        // the store is loaded before the synthesizer is built.
        const auto folder = models.path() / "inflect-v2-coreml/micro";
        scripted::writeModels(folder, encoder, synth);
        store = std::make_shared<InflectModelStore>(InflectVariant::micro, models.path(), MLComputeUnits::cpuOnly);
        store->loadIfNeeded();
        return InflectSynthesizer(store, InflectVariant::micro);
    }

    testsupport::TemporaryFolder models;
    // Kept in the fixture after synthesizer() returns, so a test can unload the store that the
    // synthesizer shares.
    std::shared_ptr<InflectModelStore> store;
};

TEST_F(InflectSynthesizerTest, TokenCountsOutsideTheEncoderLengthAreRefused) {
    const auto subject = synthesizer();
    // Accepted counts are 1 through 512. Out-of-range counts fail before the encoder runs, as the
    // empty recording below confirms.
    EXPECT_EQ(failure([&] { subject.synthesize(Ids{}, 0.667f, 1.0f, 1); }, InflectError::Case::inputProcessingFailed),
              "Zudoror input processing failed: token count 0 out of range (1...512)");
    EXPECT_EQ(failure([&] { subject.synthesize(Ids(513, 5), 0.667f, 1.0f, 1); },
                      InflectError::Case::inputProcessingFailed),
              "Zudoror input processing failed: token count 513 out of range (1...512)");
    EXPECT_TRUE(scripted::recorded().tokens.empty());
    // One token is one frame of audio.
    EXPECT_EQ(subject.synthesize(Ids{17}, 0.667f, 1.0f, 1).size(), 256U);
    const auto encoderInput = scripted::recorded();
    // Encoder inputs are padded past the real tokens with id 0, and the mask is 1 on real
    // positions and 0 after.
    EXPECT_EQ(encoderInput.tokens.front()[0], 17);
    EXPECT_EQ(encoderInput.tokens.front()[1], 0);
    EXPECT_EQ(encoderInput.xMask.front()[0], 1.0f);
    EXPECT_EQ(encoderInput.xMask.front()[1], 0.0f);
}

TEST_F(InflectSynthesizerTest, DurationsRoundUpAfterTheSpeed) {
    // Frames are ceil(exp(logw) / speed), clamped at 0 and saturated at the int64 maximum. Log 3
    // at speed 2 gives ceil(1.5) = 2, and at speed 0.5 gives 6. exp(-200) underflows to 0 frames,
    // a negative speed gives 0, and exp(60) saturates.
    const float logThree = std::log(3.0f);
    const std::vector<std::tuple<float, float, std::int64_t>> rows{
        {-5.0f, 1.0f, 1}, {0.0f, 1.0f, 1},  {logThree, 2.0f, 2}, {logThree, 0.5f, 6},
        {0.0f, -1.0f, 0}, {-200.0f, 1.0f, 0}, {60.0f, 1.0f, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [logw, speed, frames] : rows) {
        const std::vector<float> values{logw};
        EXPECT_EQ(InflectSynthesizer::durations(values, speed), std::vector<std::int64_t>{frames}) << logw << " " << speed;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const std::vector<std::tuple<std::vector<float>, float>> bad{
        {{0.0f}, 0.0f}, {{0.0f}, nan}, {{0.0f, nan}, 1.0f}, {{0.0f, 1.0f, infinity}, 1.0f}};
    for (const auto& [logw, speed] : bad) {
        const auto sentence = failure([&] { InflectSynthesizer::durations(logw, speed); },
                                      InflectError::Case::inputProcessingFailed);
        EXPECT_EQ(sentence, "Zudoror input processing failed: non-finite duration for token " +
                                std::to_string(logw.size() - 1));
    }
}

TEST_F(InflectSynthesizerTest, ZeroAndOverlongTotalsFail) {
    auto subject = synthesizer();
    // A negative speed drives every token to 0 frames, leaving a zero total.
    EXPECT_EQ(failure([&] { subject.synthesize(Ids{1, 2}, 0.667f, -1.0f, 1); },
                      InflectError::Case::inputProcessingFailed),
              "Zudoror input processing failed: predicted zero total duration");
    // With default durations each token lasts five frames at speed 0.2, so 500 tokens give 2500
    // frames, more than the 2048 limit.
    EXPECT_EQ(failure([&] { subject.synthesize(Ids(500, 3), 0.667f, 0.2f, 1); },
                      InflectError::Case::durationOverflow),
              "Predicted duration 2500 frames exceeds the largest bucket (2048); shorten the input chunk.");
    // Saturated durations reach the overflow error as the int64 maximum rather than as a wrapped
    // sum.
    subject = synthesizer({.logw = {60.0f}});
    EXPECT_EQ(failure([&] { subject.synthesize(Ids{1, 2}, 0.667f, 1.0f, 1); }, InflectError::Case::durationOverflow),
              "Predicted duration 9223372036854775807 frames exceeds the largest bucket (2048); shorten the input "
              "chunk.");
    // Neither failure reached the synthesizer model, since no latent was recorded.
    EXPECT_TRUE(scripted::recorded().zP.empty());
}

TEST_F(InflectSynthesizerTest, ThreeHundredFramesUseBucket384AndTrimTheWaveform) {
    // The scripted synthesizer returns 1000 samples beyond what the bucket needs, so trimming is
    // observable.
    const auto subject = synthesizer({}, {.extraSamples = 1000});
    // A noise scale of 0 leaves the latent as the pure per-frame means, which allows exact checks.
    const auto audio = subject.synthesize(Ids(300, 20), 0.0f, 1.0f, 9);
    // 300 frames, one per token, go to the 384-frame bucket, but only 300 × 256 = 76800 samples
    // come back.
    ASSERT_EQ(audio.size(), 76800U);
    const auto inputs = scripted::recorded();
    ASSERT_EQ(inputs.zP.size(), 1U);
    const auto& latent = inputs.zP.front();
    ASSERT_EQ(latent.size(), static_cast<std::size_t>(micro * 384));
    for (std::int64_t channel = 0; channel < micro; ++channel) {
        for (std::int64_t frame = 0; frame < 384; ++frame) {
            // Frames 300 to 383 are zero padding, and the mask below marks them 0.
            const float expected = frame < 300 ? scripted::meanValue(channel, frame) : 0.0f;
            ASSERT_EQ(latent[static_cast<std::size_t>(channel * 384 + frame)], expected) << channel << " " << frame;
        }
    }
    for (std::size_t frame = 0; frame < 384; ++frame) EXPECT_EQ(inputs.yMask.front()[frame], frame < 300 ? 1.0f : 0.0f);
    // Past the fades each frame's first sample carries the latent back.
    for (std::int64_t frame = 1; frame < 299; ++frame) {
        EXPECT_EQ(audio[static_cast<std::size_t>(frame * 256)], scripted::meanValue(0, frame));
    }
}

TEST_F(InflectSynthesizerTest, LatentIsDrawnFramesThenChannelsWithTheSpareCarried) {
    // The middle token lasts no frame and draws nothing.
    const float logStd = -0.5f;
    // Durations of 2, 0 and 1 frames give three frames. Frames 0 and 1 come from token 0, frame 2
    // from token 2, and the bucket is 256 frames.
    const auto subject = synthesizer({.logw = {std::log(2.0f), -200.0f, 0.0f}, .logStd = logStd});
    const float noiseScale = 0.667f;
    subject.synthesize(Ids{30, 31, 32}, noiseScale, 1.0f, 1234);
    const auto inputs = scripted::recorded();
    const auto& latent = inputs.zP.front();
    tessaro::InflectNoise noise(1234);
    const std::vector<std::pair<std::int64_t, std::int64_t>> frameTokens{{0, 0}, {1, 0}, {2, 2}};
    // One generator fills the whole latent, taking every channel of a frame before moving to the
    // next frame. Each value is mean + noiseScale * ε * exp(logStd).
    for (const auto& [frame, token] : frameTokens) {
        for (std::int64_t channel = 0; channel < micro; ++channel) {
            const float epsilon = noise.gaussian();
            const float expected = scripted::meanValue(channel, token) + noiseScale * (epsilon * std::exp(logStd));
            ASSERT_EQ(latent[static_cast<std::size_t>(channel * 256 + frame)], expected) << frame << " " << channel;
        }
    }
}

TEST_F(InflectSynthesizerTest, SeedsAndNoiseScale) {
    const auto subject = synthesizer();
    const Ids tokens{40, 41, 42, 43};
    // Seed 0 and this seed share one noise stream, so the audio matches exactly.
    EXPECT_EQ(subject.synthesize(tokens, 0.667f, 1.0f, 0), subject.synthesize(tokens, 0.667f, 1.0f, 0x9E3779B97F4A7C15ULL));
    EXPECT_NE(subject.synthesize(tokens, 0.667f, 1.0f, 1), subject.synthesize(tokens, 0.667f, 1.0f, 2));
    // With no noise scale the seed has nothing to change.
    EXPECT_EQ(subject.synthesize(tokens, 0.0f, 1.0f, 1), subject.synthesize(tokens, 0.0f, 1.0f, 2));
}

TEST_F(InflectSynthesizerTest, SamplesAreClampedToTheUnitRange) {
    // logStd 3 with noise scale 50 pushes latent values far outside ±1, so the echoed samples must
    // be clamped. The test also requires at least one sample to reach the limit.
    const auto subject = synthesizer({.logStd = 3.0f});
    const auto audio = subject.synthesize(Ids(100, 5), 50.0f, 1.0f, 3);
    ASSERT_EQ(audio.size(), 25600U);
    bool reachedLimit = false;
    for (const float sample : audio) {
        ASSERT_GE(sample, -1.0f);
        ASSERT_LE(sample, 1.0f);
        reachedLimit = reachedLimit || std::abs(sample) == 1.0f;
    }
    EXPECT_TRUE(reachedLimit);
}

TEST_F(InflectSynthesizerTest, EdgeFadesAreLinearAndBitExact) {
    for (const std::size_t total : {100U, 1U, 0U, 239U, 240U, 1000U}) {
        std::vector<float> samples(total, 0.75f);
        InflectSynthesizer::fadeEdges(samples);
        // Each edge fades over 120 samples, or over half the length when it is shorter than 240.
        // For 239 samples the fade is 119; for 1 sample the fade is 0, so the value stays 0.75.
        // The ramp is fromEdge / length, so the outermost sample becomes 0.
        const std::size_t length = total >= 240 ? 120 : total / 2;
        for (std::size_t index = 0; index < total; ++index) {
            const std::size_t fromEdge = std::min(index, total - 1 - index);
            const float expected =
                fromEdge < length ? 0.75f * (static_cast<float>(fromEdge) / static_cast<float>(length)) : 0.75f;
            ASSERT_EQ(samples[index], expected) << total << " " << index;
        }
    }
}

TEST_F(InflectSynthesizerTest, OutputsOfOtherPrecisionsAreConverted) {
    const auto reference = synthesizer().synthesize(Ids{9, 10, 11}, 0.0f, 1.0f, 1);
    // float16 and float64 outputs are converted to float, and the 2e-3 tolerance absorbs float16
    // rounding.
    for (const std::string type : {"float16", "float64"}) {
        const auto audio = synthesizer({.dType = type}).synthesize(Ids{9, 10, 11}, 0.0f, 1.0f, 1);
        ASSERT_EQ(audio.size(), reference.size()) << type;
        for (std::size_t index = 0; index < audio.size(); ++index) {
            ASSERT_NEAR(audio[index], reference[index], 2e-3) << type << " " << index;
        }
    }
}

TEST_F(InflectSynthesizerTest, BadEncoderOutputsArePredictionFailures) {
    const Ids tokens{9, 10, 11};
    // m_p and logs_p must hold 192 × 512 = 98304 values, a full 512-token encoder length for the
    // micro channels, while logw holds one value per token. Each fault surfaces as
    // predictionFailed with this detail.
    const std::vector<std::pair<scripted::EncoderScript, std::string>> rows{
        {{.dType = "int32"}, "unsupported dtype for 'm_p'"},
        {{.omitOutput = "logs_p"}, "missing output 'logs_p'"},
        {{.shortOutput = "m_p"}, "output 'm_p' holds 98303 values, expected 98304"},
        {{.shortOutput = "logs_p"}, "output 'logs_p' holds 98303 values, expected 98304"},
        {{.shortOutput = "logw"}, "output 'logw' holds 1 values, expected 3"},
        {{.throws = true}, "scripted encoder failure"},
    };
    for (const auto& [script, message] : rows) {
        const auto subject = synthesizer(script);
        const auto sentence = failure([&] { subject.synthesize(tokens, 0.5f, 1.0f, 1); },
                                      InflectError::Case::predictionFailed);
        EXPECT_NE(sentence.find(message), std::string::npos) << sentence;
        EXPECT_TRUE(sentence.starts_with("Zudoror CoreML prediction failed: ")) << sentence;
    }
    // A synthesizer scripted for 128 channels does not fit the micro latent, and it must fail
    // whatever the wording.
    const auto nano = synthesizer({}, {.channels = 128});
    EXPECT_NE(failure([&] { nano.synthesize(tokens, 0.5f, 1.0f, 1); }, InflectError::Case::predictionFailed), "");
}

TEST_F(InflectSynthesizerTest, AnUnloadedStoreIsNotInitialized) {
    const auto subject = synthesizer();
    // Unloading after the synthesizer is built turns the next call into notInitialized.
    store->unload();
    EXPECT_EQ(failure([&] { subject.synthesize(Ids{1}, 0.5f, 1.0f, 1); }, InflectError::Case::notInitialized),
              "Zudoror backend is not initialized; call initialize() first.");
}

}  // namespace
