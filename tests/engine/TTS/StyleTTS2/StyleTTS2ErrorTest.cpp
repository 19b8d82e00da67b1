/*
 * Pins every engine number in StyleTTS2Constants to a literal, so that changing any of them breaks
 * a test here first. It also checks that each StyleTTS2Error factory sets the matching case and
 * formats the exact sentence a user will see. The error rows are table driven: each pairs a
 * factory call with the expected case and text.
 */
#include "engine/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Error.hpp"

#include <gtest/gtest.h>

#include <string>

using tessaro::StyleTTS2Error;
namespace Constants = tessaro::StyleTTS2Constants;

TEST(StyleTTS2ConstantsTest, HoldTheEngineNumbers) {
    EXPECT_EQ(Constants::sampleRate, 24000);
    EXPECT_EQ(Constants::hopSamples, 300);
    EXPECT_EQ(Constants::tailTrimSamples, 50);
    EXPECT_EQ(Constants::defaultBertTokens, 57);
    // The largest bucket, 256, is the limit that the textTooLong and noBucketAvailable messages
    // quote.
    EXPECT_EQ(Constants::bucketTokenSizes, (std::array<int, 3>{64, 128, 256}));
    EXPECT_EQ(Constants::maxPhonemeChunkChars, 255);
    EXPECT_EQ(Constants::melFilterSampleRate, 16000);
    EXPECT_EQ(Constants::melNFFT, 2048);
    EXPECT_EQ(Constants::melWinLength, 1200);
    EXPECT_EQ(Constants::melHopLength, 300);
    EXPECT_EQ(Constants::melNMels, 80);
    // The float constants are compared with EXPECT_EQ against float literals, so each must hold
    // exactly that float value, not merely a near one.
    EXPECT_EQ(Constants::melLogEpsilon, 1e-5F);
    EXPECT_EQ(Constants::melLogMean, -4.0F);
    EXPECT_EQ(Constants::melLogStd, 4.0F);
    EXPECT_EQ(Constants::diffusionSteps, 5);
    EXPECT_EQ(Constants::sigmaMin, 1e-4);
    EXPECT_EQ(Constants::sigmaMax, 3.0);
    EXPECT_EQ(Constants::rhoSchedule, 9.0);
    EXPECT_EQ(Constants::defaultAlpha, 0.3F);
    EXPECT_EQ(Constants::defaultBeta, 0.7F);
    EXPECT_EQ(Constants::styleDim, 256);
    EXPECT_EQ(Constants::refSplit, 128);
    EXPECT_TRUE(Constants::applyHifiganAsrShift);
}

TEST(StyleTTS2ErrorTest, EveryCaseSaysItsSentence) {
    using Case = StyleTTS2Error::Case;
    // Each row keeps the thrown-type object itself, so errorCase() and what() are read from the
    // same instance the factory built.
    const struct {
        StyleTTS2Error error;
        Case expectedCase;
        std::string sentence;
    } rows[] = {
        {StyleTTS2Error::modelFileNotFound("TextEncoder.mlmodelc"), Case::modelFileNotFound,
         "StyleTTS2 model file not found: TextEncoder.mlmodelc"},
        {StyleTTS2Error::corruptedModel("Bert.mlmodelc", "bad header"), Case::corruptedModel,
         "StyleTTS2 model appears corrupted: Bert.mlmodelc (bad header)"},
        {StyleTTS2Error::downloadFailed("offline"), Case::downloadFailed, "StyleTTS2 download failed: offline"},
        {StyleTTS2Error::unsupportedReferenceAudio("no frames"), Case::unsupportedReferenceAudio,
         "StyleTTS2 reference audio could not be loaded: no frames"},
        {StyleTTS2Error::textTooLong(300, 256), Case::textTooLong,
         "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
        {StyleTTS2Error::noBucketAvailable(301), Case::noBucketAvailable,
         "No StyleTTS2 token-axis bucket fits 301 tokens (max bucket = 256)."},
        {StyleTTS2Error::phonemizationFailed("nothing"), Case::phonemizationFailed,
         "StyleTTS2 phonemization failed: nothing"},
        {StyleTTS2Error::inferenceFailed("decoder", "out of memory"), Case::inferenceFailed,
         "StyleTTS2 decoder inference failed: out of memory"},
        {StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[1, 20]"), Case::invalidTensorShape,
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 20]"},
        {StyleTTS2Error::notInitialized(), Case::notInitialized,
         "StyleTTS2 manager has not been initialized. Call initialize() first."},
        {StyleTTS2Error::textTooLong(-3, 0), Case::textTooLong, "Text produced -3 tokens; StyleTTS2 max bucket holds 0."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.errorCase(), row.expectedCase) << row.sentence;
        // The full text must match exactly, so any change to punctuation or wording in a factory
        // breaks this test.
        EXPECT_EQ(std::string(row.error.what()), row.sentence);
    }
}
