/*
 * Tests the synthesizer's pieces and a whole run against scripted text and acoustic models:
 * rounding durations to frame counts, expanding per-token features to frames, the seeded Gaussian
 * noise, input checks, the frame limit, broken model outputs and strided output reading. Each
 * load() writes a fresh pair of bundles with the given scripts into a new subfolder, and the
 * scripted models record the ids and noise they receive for the tests to read back.
 */
#include "engine/TTS/Duravuv/Pipeline/DuravuvSynthesizer.hpp"

#include "engine/TTS/Duravuv/DuravuvError.hpp"
#include "engine/TTS/Duravuv/Pipeline/DuravuvNoise.hpp"
#include "tests/support/DuravuvScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace {

using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using tessaro::DuravuvError;
using tessaro::DuravuvNoise;
using tessaro::DuravuvSynthesizer;
namespace scripted = testsupport::duravuv;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Gives count ids of 5 between boundary zeros, e.g. ids(4) is {0, 5, 5, 0}; count must be at least
// 1.
std::vector<std::int32_t> ids(std::size_t count) {
    std::vector<std::int32_t> values(count, 5);
    values.front() = 0;
    values.back() = 0;
    return values;
}

class DuravuvSynthesizerTest : public ::testing::Test {
protected:
    DuravuvSynthesizerTest() { scripted::reset(); }

    void load(const scripted::TextScript& text = {}, const scripted::AcousticScript& acoustic = {}) {
        // A new numbered folder per load keeps a later script from reusing the bundle files of an
        // earlier one.
        const auto where = folder / std::to_string(++generation);
        scripted::writeModels(where, text, acoustic);
        textModel = MLModel::load(where / "DuravuvText.mlmodelc");
        acousticModel = MLModel::load(where / "DuravuvAcoustic.mlmodelc");
    }

    std::vector<float> run(std::span<const std::int32_t> inputIds, float speed = 1.0f, std::uint64_t seed = 7) {
        return DuravuvSynthesizer::synthesize(inputIds, speed, seed, *textModel, *acousticModel);
    }

    // The error's sentence, or "" when the call succeeds.
    std::string failure(std::span<const std::int32_t> inputIds, float speed = 1.0f) {
        try {
            run(inputIds, speed);
        } catch (const DuravuvError& error) {
            return error.what();
        }
        return "";
    }

    testsupport::TemporaryFolder folder;
    int generation = 0;
    std::shared_ptr<MLModel> textModel;
    std::shared_ptr<MLModel> acousticModel;
};

TEST_F(DuravuvSynthesizerTest, FrameCountsRoundHalfToEvenAtLeastOne) {
    const std::vector<float> durations{0.4f, 2.5f, 3.5f, 7.0f};
    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; 0.4 rounds to 0 but is raised
    // to the minimum of 1.
    EXPECT_EQ(DuravuvSynthesizer::frameCounts(durations, 1.0f), (std::vector<std::int64_t>{1, 2, 4, 7}));
    // Durations are divided by speed first: 0.2, 1.25, 1.75 and 3.5 round to 0, 1, 2 and 4, with 0
    // raised to 1.
    EXPECT_EQ(DuravuvSynthesizer::frameCounts(durations, 2.0f), (std::vector<std::int64_t>{1, 1, 2, 4}));
    const std::vector<float> negative{-5.0f, 0.0f, 0.5f, 1.5f};
    // Negative and zero durations also give one frame; 0.5 rounds to 0 and is raised to 1, and 1.5
    // rounds to 2.
    EXPECT_EQ(DuravuvSynthesizer::frameCounts(negative, 1.0f), (std::vector<std::int64_t>{1, 1, 1, 2}));
}

TEST_F(DuravuvSynthesizerTest, FrameCountsSaturateBeyondSixtyFourBitsAndRejectNonFiniteDurations) {
    const std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    const std::vector<float> huge{3e30f, 1.0f};
    // 3e30 exceeds the int64 range, so it clamps to the maximum instead of wrapping; the next
    // token is unaffected.
    EXPECT_EQ(DuravuvSynthesizer::frameCounts(huge, 1.0f), (std::vector<std::int64_t>{limit, 1}));
    const std::vector<float> small{1.0f};
    // 1 / 1e-38 is about 1e38, so a tiny speed saturates the same way.
    EXPECT_EQ(DuravuvSynthesizer::frameCounts(small, 1e-38f), (std::vector<std::int64_t>{limit}));
    // A non-finite duration anywhere fails the whole call as a prediction failure.
    for (float bad : {nan, inf, -inf}) {
        const std::vector<float> durations{1.0f, bad};
        try {
            DuravuvSynthesizer::frameCounts(durations, 1.0f);
            ADD_FAILURE() << bad;
        } catch (const DuravuvError& error) {
            EXPECT_EQ(error.errorCase(), DuravuvError::Case::predictionFailed);
            EXPECT_STREQ(error.what(), "Duravuv CoreML prediction failed: output 'duration' holds a non-finite value");
        }
    }
}

TEST_F(DuravuvSynthesizerTest, ExpandRepeatsEachTokenPerChannel) {
    const std::vector<float> block{1, 2, 10, 20};  // (a0, a1), (b0, b1)
    const std::vector<std::int64_t> counts{2, 1};
    // The block is channel by token: channel a holds 1, 2 and channel b holds 10, 20; counts 2 and
    // 1 repeat each token within its channel, giving a's frames, then b's.
    EXPECT_EQ(DuravuvSynthesizer::expand(block, 2, counts), (std::vector<float>{1, 1, 2, 10, 10, 20}));
}

TEST_F(DuravuvSynthesizerTest, FirstUniformsMatchTheReferenceBitForBit) {
    const std::vector<std::pair<std::uint64_t, std::vector<std::uint32_t>>> cases{
        {1, {0x910a2e, 0xbeeb8e, 0xf893a3, 0x71c187}},
        {0, {0x6e789f, 0x06c45e, 0xf88bb9, 0x1b398a}},
        {std::numeric_limits<std::uint64_t>::max(), {0xe4d972, 0xe99ff9, 0x382ff9, 0x6d1db4}},
    };
    for (const auto& [seed, numerators] : cases) {
        DuravuvNoise noise(seed);
        for (std::uint32_t numerator : numerators) {
            // Each uniform is a 24-bit numerator over 2^24, so the float comparison can be exact.
            EXPECT_EQ(noise.uniform(), static_cast<float>(numerator) / 16777216.0f) << seed;
        }
    }
}

TEST_F(DuravuvSynthesizerTest, GaussianValuesFollowBoxMullerInDoublePrecision) {
    std::vector<float> values(1001);
    DuravuvNoise(42).fill(values);
    DuravuvNoise uniforms(42);
    // The angle factor is a float constant given by its bit pattern, widened to double before use.
    const double theta = static_cast<double>(std::bit_cast<float>(0x40C90FDAu));
    // Each pair of uniforms yields two values, the cosine at even k and the sine at odd k; with
    // 1001 values the last pair keeps only the cosine.
    for (std::size_t k = 0; k < values.size(); k += 2) {
        const double u1 = uniforms.uniform();
        const double u2 = uniforms.uniform();
        const double radius = std::sqrt(-2.0 * std::log(u1));
        // The tolerance grows with the radius, which gets large when u1 is near 0.
        EXPECT_NEAR(values[k], radius * std::cos(u2 * theta), 1e-6 * std::max(1.0, radius)) << k;
        if (k + 1 < values.size()) {
            EXPECT_NEAR(values[k + 1], radius * std::sin(u2 * theta), 1e-6 * std::max(1.0, radius));
        }
    }
}

TEST_F(DuravuvSynthesizerTest, NoiseHasZeroMeanAndUnitDeviation) {
    // 2,400,000 is 4000 frames × 600 samples, the most noise one call can draw.
    std::vector<float> values(2'400'000);
    DuravuvNoise(3).fill(values);
    double sum = 0;
    double squares = 0;
    for (float value : values) {
        sum += value;
        squares += static_cast<double>(value) * value;
    }
    const double mean = sum / static_cast<double>(values.size());
    EXPECT_NEAR(mean, 0.0, 0.002);
    EXPECT_NEAR(std::sqrt(squares / static_cast<double>(values.size()) - mean * mean), 1.0, 0.002);
}

TEST_F(DuravuvSynthesizerTest, SeedZeroEqualsTheIncrementSeed) {
    std::vector<float> zero(100);
    std::vector<float> increment(100);
    DuravuvNoise(0).fill(zero);
    DuravuvNoise(0x9E3779B97F4A7C15ULL).fill(increment);
    EXPECT_EQ(zero, increment);
}

TEST_F(DuravuvSynthesizerTest, AcousticModelGetsExpandedFeaturesAndTheSeededNoise) {
    load({.durations = {1.0f, 2.0f, 0.2f, 3.0f}});
    const auto samples = run(ids(4), 1.0f, 99);
    // Frames 1 + 2 + 1 + 3; the scripted audio is channel 0 of "en" per frame.
    ASSERT_EQ(samples.size(), 7u * 600);
    // Frame f comes from token frameToken[f]: the first and last sample of each 600-sample frame
    // carry that token's value.
    const std::vector<std::int64_t> frameToken{0, 1, 1, 2, 3, 3, 3};
    for (std::size_t frame = 0; frame < frameToken.size(); ++frame) {
        EXPECT_EQ(samples[frame * 600], scripted::prosodyValue(0, frameToken[frame]));
        EXPECT_EQ(samples[frame * 600 + 599], scripted::prosodyValue(0, frameToken[frame]));
    }
    std::vector<float> expected(7 * 600);
    // The acoustic model must receive exactly 7 × 600 values of the seed-99 stream.
    DuravuvNoise(99).fill(expected);
    ASSERT_EQ(scripted::recordedNoise().size(), 1u);
    EXPECT_EQ(scripted::recordedNoise()[0], expected);
    EXPECT_EQ(scripted::recordedIds()[0], ids(4));
}

TEST_F(DuravuvSynthesizerTest, SpeedShortensFrames) {
    // One scripted duration applies to each of the three ids: 3 × 4 = 12 frames at speed 1 and 3 ×
    // 2 = 6 at speed 2.
    load({.durations = {4.0f}});
    EXPECT_EQ(run(ids(3), 1.0f).size(), 12u * 600);
    EXPECT_EQ(run(ids(3), 2.0f).size(), 6u * 600);
}

TEST_F(DuravuvSynthesizerTest, TokenCountAndSpeedAreCheckedBeforeAnyModelRuns) {
    load();
    const std::string prefix = "Duravuv input processing failed: ";
    // Valid counts run from 3 to 512 inclusive; the count is checked before the speed, since
    // ids(2) with speed 0 still reports the count.
    EXPECT_EQ(failure(ids(2)), prefix + "token count 2 out of range (3...512)");
    EXPECT_EQ(failure(ids(513)), prefix + "token count 513 out of range (3...512)");
    EXPECT_EQ(failure(ids(2), 0.0f), prefix + "token count 2 out of range (3...512)");
    const std::vector<std::pair<float, std::string>> speeds{
        {0.0f, "0.0"}, {-0.0f, "-0.0"}, {-1.5f, "-1.5"}, {nan, "nan"}, {-inf, "-inf"}, {-1e-5f, "-1e-05"},
        {-16777216.0f, "-1.6777216e+07"}, {-0.1f, "-0.1"}};
    // Negative zero, NaN and negative infinity are all refused, and the value is printed in the
    // form shown.
    for (const auto& [speed, text] : speeds) EXPECT_EQ(failure(ids(3), speed), prefix + "speed must be > 0, got " + text);
    // The text model received no ids for any refused input.
    EXPECT_TRUE(scripted::recordedIds().empty());
    EXPECT_EQ(failure(ids(3)), "");
    EXPECT_EQ(failure(ids(512)), "");
}

TEST_F(DuravuvSynthesizerTest, FrameLimitIsInclusive) {
    // Four ids × 1000 frames = 4000, exactly the limit, so 4000 × 600 = 2,400,000 samples come
    // out.
    load({.durations = {1000.0f}});
    const auto samples = run(ids(4));
    EXPECT_EQ(samples.size(), 2'400'000u);
    // Clears the first run's recordings so the empty-noise check below sees only the failing run.
    scripted::reset();
    // 1000 × 3 + 1001 = 4001 frames, one beyond the limit.
    load({.durations = {1000.0f, 1000.0f, 1000.0f, 1001.0f}});
    try {
        run(ids(4));
        FAIL();
    } catch (const DuravuvError& error) {
        EXPECT_EQ(error.errorCase(), DuravuvError::Case::durationOverflow);
        EXPECT_EQ(error.frames(), 4001);
        EXPECT_EQ(error.maxFrames(), 4000);
    }
    // The limit is enforced before the acoustic model draws any noise.
    EXPECT_TRUE(scripted::recordedNoise().empty());
}

TEST_F(DuravuvSynthesizerTest, DurationsBeyondSixtyFourBitsOverflowInsteadOfWrapping) {
    // A duration of 1e30 per id saturates each count, and the total is reported as the int64
    // maximum rather than as a wrapped value.
    load({.durations = {1e30f}});
    try {
        run(ids(3));
        FAIL();
    } catch (const DuravuvError& error) {
        EXPECT_EQ(error.errorCase(), DuravuvError::Case::durationOverflow);
        EXPECT_EQ(error.frames(), std::numeric_limits<std::int64_t>::max());
    }
    load({.durations = {1.0f, nan}});
    EXPECT_EQ(failure(ids(3)), "Duravuv CoreML prediction failed: output 'duration' holds a non-finite value");
}

TEST_F(DuravuvSynthesizerTest, BrokenOutputsFailAsPredictionFailures) {
    const std::string prefix = "Duravuv CoreML prediction failed: ";
    // Shifting the token axis by -1 makes 'd' one token short: 37 ids produce [1, 224, 36] against
    // the expected 224 × 37.
    load({.dTokenOffset = -1});
    EXPECT_EQ(failure(ids(37)), prefix + "output 'd' has shape [1, 224, 36], expected 224\u00d737");
    load({.dType = "float16"});
    EXPECT_EQ(failure(ids(3)), prefix + "output 'd' is not float32");
    load({.omitOutput = "asr_tok"});
    EXPECT_EQ(failure(ids(3)), prefix + "missing output 'asr_tok'");
    load({.throws = true});
    // Exceptions from either model keep their own message behind the prediction-failure prefix.
    EXPECT_EQ(failure(ids(3)), prefix + "The prediction failed: scripted text model failure");
    load({}, {.throws = true});
    EXPECT_EQ(failure(ids(3)), prefix + "The prediction failed: scripted acoustic model failure");
}

TEST_F(DuravuvSynthesizerTest, ReadingHonoursStrides) {
    // [1, 3, 2] over rows padded to 5 elements.
    const std::int64_t row = 5;
    // calloc zeroes the padding of each row, and the deleter passed to wrap frees the buffer.
    auto* buffer = static_cast<float*>(std::calloc(3 * row, sizeof(float)));
    for (std::int64_t channel = 0; channel < 3; ++channel) {
        for (std::int64_t step = 0; step < 2; ++step) buffer[channel * row + step] = static_cast<float>(10 * channel + step);
    }
    // Strides {15, 5, 1} place channel c, step s at c × 5 + s, so positions 2 to 4 of each row are
    // skipped.
    const auto padded = MLMultiArray::wrap(buffer, 3 * row * sizeof(float), {1, 3, 2}, MLMultiArrayDataType::float32,
                                           {3 * row, row, 1}, [](void* data) { std::free(data); });
    const auto dense = MLMultiArray::make({1, 3, 2}, MLMultiArrayDataType::float32);
    // value(index) walks the logical shape, so the dense copy holds the same six values
    // contiguously.
    for (std::int64_t index = 0; index < 6; ++index) dense->setValue(index, padded->value(index));
    const platform::ml::MLDictionaryFeatureProvider outputs(
        platform::ml::multiArrayFeatures({{"padded", padded}, {"dense", dense}}));
    const std::vector<float> expected{0, 1, 10, 11, 20, 21};
    EXPECT_EQ(DuravuvSynthesizer::readChannelsByTime(outputs, "padded", 3, 2), expected);
    EXPECT_EQ(DuravuvSynthesizer::readChannelsByTime(outputs, "dense", 3, 2), expected);
    // A one-dimensional output reads as a single channel.
    const auto flat = MLMultiArray::make({4}, MLMultiArrayDataType::float32);
    flat->setValue(3, 7.0);
    const platform::ml::MLDictionaryFeatureProvider flatOutputs(platform::ml::multiArrayFeatures({{"x", flat}}));
    EXPECT_EQ(DuravuvSynthesizer::readChannelsByTime(flatOutputs, "x", 1, 4), (std::vector<float>{0, 0, 0, 7}));
    // Two channels of two steps also total four elements, yet the request is refused for the
    // one-dimensional shape.
    EXPECT_THROW(DuravuvSynthesizer::readChannelsByTime(flatOutputs, "x", 2, 2), DuravuvError);
}

}  // namespace
