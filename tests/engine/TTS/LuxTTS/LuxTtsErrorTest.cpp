/*
 * Checks that each LuxTtsError factory yields its user-facing sentence and keeps its payload
 * fields. Also checks that the derived values in LuxTtsConstants agree exactly with the constants
 * they are built from. The manager tests match several of these sentences word for word.
 */
#include "engine/TTS/LuxTTS/LuxTtsError.hpp"

#include "engine/TTS/LuxTTS/LuxTtsConstants.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaro {
namespace {

// An empty detail keeps the trailing colon and space, and large degenerateDuration numbers print
// without grouping separators.
TEST(LuxTtsErrorTest, EveryCaseDescribesItselfWithItsSentence) {
    using E = LuxTtsError;
    const std::pair<E, std::string> rows[] = {
        {E::downloadFailed("offline"), "LuxTTS model download failed: offline"},
        {E::modelFileNotFound("gpu/TextEncoder.mlmodelc"), "LuxTTS model file not found: gpu/TextEncoder.mlmodelc"},
        {E::corruptedModel("gpu/FmDecoder.mlmodelc", "bad bundle"),
         "LuxTTS model gpu/FmDecoder.mlmodelc failed to load: bad bundle"},
        {E::tokenizerFailed("duplicate token: a"), "LuxTTS tokenizer failure: duplicate token: a"},
        {E::tokenizerFailed(""), "LuxTTS tokenizer failure: "},
        {E::invalidPromptAudio("no samples"), "LuxTTS prompt audio invalid: no samples"},
        {E::inputTooLong("features length 1025 > 1024 frames"),
         "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1025 > 1024 frames"},
        {E::degenerateDuration(5, 9),
         "LuxTTS duration estimate is degenerate: features length 5 < token count 9 yields < 1 frame per token, "
         "which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
        {E::degenerateDuration(123456, 1234567),
         "LuxTTS duration estimate is degenerate: features length 123456 < token count 1234567 yields < 1 frame per "
         "token, which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
        {E::inferenceFailed("continuation prompt resample", "rate mismatch"),
         "LuxTTS inference failed at continuation prompt resample: rate mismatch"},
        {E::notInitialized(), "LuxTTS is not initialized. Call initialize() first."},
    };
    for (const auto& [error, sentence] : rows) EXPECT_EQ(error.what(), sentence);
}

// degenerateDuration keeps both of its numbers. For inferenceFailed and corruptedModel the payload
// is the first argument, the stage or the model path, and for inferenceFailed underlying holds the
// detail.
TEST(LuxTtsErrorTest, CasesKeepTheirPayloads) {
    const auto degenerate = LuxTtsError::degenerateDuration(5, 9);
    EXPECT_EQ(degenerate.errorCase(), LuxTtsError::Case::degenerateDuration);
    EXPECT_EQ(degenerate.featuresLength(), 5);
    EXPECT_EQ(degenerate.tokensCount(), 9);
    const auto inference = LuxTtsError::inferenceFailed("Vocoder282", "no audio output");
    EXPECT_EQ(inference.payload(), "Vocoder282");
    EXPECT_EQ(inference.underlying(), "no audio output");
    EXPECT_EQ(LuxTtsError::corruptedModel("a", "b").payload(), "a");
}

// Each derived constant is compared exactly with its defining expression, so it must be built with
// the same operations and casts. The crossfade length rounds seconds × rate, the prompt sample cap
// truncates, and the log floor is taken in double and then narrowed to float.
TEST(LuxTtsConstantsTest, DerivedValuesFollowTheirSources) {
    namespace C = LuxTtsConstants;
    EXPECT_EQ(C::pauseFloorMeanSquareRatio, static_cast<float>(std::pow(10.0, -4.5)));
    EXPECT_EQ(C::continuationCrossfadeSamples,
              static_cast<std::int64_t>(std::lround(C::continuationCrossfadeSeconds * C::outputSampleRate)));
    EXPECT_EQ(C::maxPromptSamples, static_cast<std::int64_t>(C::maxPromptSeconds * C::melSampleRate));
    EXPECT_EQ(C::logMelFloorValue, static_cast<float>(std::log(static_cast<double>(C::logMelFloor))));
    EXPECT_EQ(C::hop48k, C::hopLength * C::outputSampleRate / C::melSampleRate);
    // Only the first two vocoder buckets are required to ascend.
    EXPECT_LT(C::vocoderBuckets[0], C::vocoderBuckets[1]);
}

}  // namespace
}  // namespace tessaro
