/*
 * Tests the extractor that turns a window of samples into normalised mel features and a
 * valid-frame length for the encoder. It also checks that the feature providers answer only their
 * own input names, and the error a model raises when given the wrong input set.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"

#include "engine/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"
#include "engine/Shared/AudioMelSpectrogram.hpp"
#include "platform/ml/MLError.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/engine/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using tessaro::UnifiedMelExtractor;

// The 13/13 window size, which gives 769 mel frames.
constexpr std::int64_t window = 122880;

// Speech-like samples up to the valid count, padded with zeros to the full window.
std::vector<float> audio(std::int64_t valid) {
    auto samples = streamingtest::speechLike(static_cast<std::size_t>(valid));
    samples.resize(window, 0.0f);
    return samples;
}

bool allZero(const MLMultiArray& array) {
    for (float value : array.storage<float>()) {
        if (value != 0.0f) return false;
    }
    return true;
}

TEST(UnifiedMelExtractorTest, ShapesAndTheValidFrameCount) {
    const UnifiedMelExtractor mel(128, window);
    EXPECT_EQ(mel.totalFrames(), 769);
    EXPECT_EQ(UnifiedMelExtractor(128, 240000).totalFrames(), 1501);
    struct Case {
        std::int64_t validCount;
        std::int32_t length;
    };
    // The length is the valid count divided by 160, rounded down: 159 gives 0, 33280 gives 208,
    // and the full 122880 gives 768, one fewer than the 769 total frames.
    for (const Case& c : {Case{0, 0}, Case{159, 0}, Case{160, 1}, Case{33280, 208}, Case{window, 768}}) {
        SCOPED_TRACE(c.validCount);
        const auto [features, length] = mel.features(audio(c.validCount), c.validCount);
        EXPECT_EQ(features->shape(), (platform::ml::MLShape{1, 128, 769}));
        EXPECT_EQ(features->dataType(), MLMultiArrayDataType::float32);
        EXPECT_EQ(length->shape(), (platform::ml::MLShape{1}));
        EXPECT_EQ(length->dataType(), MLMultiArrayDataType::int32);
        EXPECT_EQ(length->storage<std::int32_t>()[0], c.length);
        // Frames past the valid ones are zero; with none valid, everything is.
        for (std::int64_t band = 0; band < 128; ++band) {
            for (std::int64_t frame = c.length; frame < 769; ++frame) ASSERT_EQ(features->valueAt({0, band, frame}), 0.0);
        }
        // With zero frames or one valid frame, each value equals the mean, so the whole array is
        // zero.
        if (c.length <= 1) {
            EXPECT_TRUE(allZero(*features));  // one frame: value - mean is 0
        }
    }
}

// Compares the output with the shared spectrogram's frame-major array (index f × 128 + band). Each
// band is normalised over the 125 valid frames using the sample standard deviation (n − 1) plus
// 0.00001, and the result is read back mel-major as [0, band, frame].
TEST(UnifiedMelExtractorTest, NormalisesEachBinOverTheValidFramesMelMajor) {
    const UnifiedMelExtractor mel(128, window);
    const std::int64_t valid = 20000;
    const auto samples = audio(valid);
    const auto [features, length] = mel.features(samples, valid);
    const std::int64_t frames = valid / 160;
    auto flat = tessaro::AudioMelSpectrogram().computeFlatTransposed(samples, 0.0f,
                                                                    tessaro::AudioMelSpectrogram::PaddingMode::center, 769).mel;
    for (const std::int64_t band : {0, 17, 127}) {
        float sum = 0;
        for (std::int64_t f = 0; f < frames; ++f) sum += flat[static_cast<std::size_t>(f * 128 + band)];
        const float mean = sum / static_cast<float>(frames);
        float squares = 0;
        for (std::int64_t f = 0; f < frames; ++f) {
            const float d = flat[static_cast<std::size_t>(f * 128 + band)] - mean;
            squares += d * d;
        }
        const float std = std::sqrt(squares / static_cast<float>(frames - 1)) + 0.00001f;
        for (const std::int64_t f : {std::int64_t{0}, frames / 2, frames - 1}) {
            EXPECT_FLOAT_EQ(static_cast<float>(features->valueAt({0, band, f})),
                            (flat[static_cast<std::size_t>(f * 128 + band)] - mean) / std);
        }
    }
}

// Silence makes every band constant, so the result must stay finite and small rather than blow up
// on a near-zero divisor.
TEST(UnifiedMelExtractorTest, AConstantBinStaysFinite) {
    const UnifiedMelExtractor mel(128, window);
    // Digital silence: every bin is the log floor in every frame.
    const auto [features, length] = mel.features(std::vector<float>(window, 0.0f), window);
    // Only the rounding of the mean is left over, against the 0.00001 floor of the divisor.
    for (float value : features->storage<float>()) ASSERT_TRUE(std::isfinite(value) && std::abs(value) < 1.0f) << value;
}

// Each provider answers only its exact input names; near misses, prefixes and the empty string
// give nothing.
TEST(UnifiedMelExtractorTest, ProvidersAnswerOnlyTheirOwnNames) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    const auto encoder = tessaro::UnifiedFeatureProviders::encoder(array, array);
    EXPECT_EQ(encoder.featureNames(), (std::set<std::string>{"mel", "mel_length"}));
    const auto decoder = tessaro::UnifiedFeatureProviders::decoder(array, array, array, array);
    EXPECT_EQ(decoder.featureNames(), (std::set<std::string>{"targets", "target_length", "h_in", "c_in"}));
    const auto joint = tessaro::UnifiedFeatureProviders::jointDecision(array, array);
    EXPECT_EQ(joint.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
    for (const char* name : {"abc", "mels", "", "hidden_", "cell"}) {
        EXPECT_FALSE(encoder.featureValue(name)) << name;
        EXPECT_FALSE(decoder.featureValue(name)) << name;
        EXPECT_FALSE(joint.featureValue(name)) << name;
    }
}

// The encoder provider supplies "mel" and "mel_length", which the joint model does not accept, so
// its prediction throws MLError.
TEST(UnifiedMelExtractorTest, AModelWithOtherInputNamesGetsTheMissingInputError) {
    // The scripted joint asks for "encoder_step" and "decoder_step"; an encoder input set is not it.
    const testsupport::TemporaryFolder temporary;
    testsupport::writeUnifiedModelFolder(temporary.path(), {}, "{}");
    const auto joint = platform::ml::MLModel::load(temporary / "parakeet_unified_joint_decision_single_step.mlmodelc");
    auto step = MLMultiArray::make({1, 4, 1}, MLMultiArrayDataType::float32);
    EXPECT_THROW(joint->prediction(tessaro::UnifiedFeatureProviders::encoder(step, step)), platform::ml::MLError);
}

}  // namespace
