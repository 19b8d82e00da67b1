/*
 * Checks the messages and accessors of ChatterboxError's factory functions, and pins the public
 * values of ChatterboxConstants. Each error test builds one error through a static factory. It
 * then compares errorCase(), the stored payload or numbers, and the exact what() text, so any
 * change of wording in the error type must be made here too. The constants tests fix the supported
 * and unsupported language sets and the numeric model parameters that the other Chatterbox tests
 * depend on.
 */
#include "engine/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaro {
namespace {

TEST(ChatterboxError, UnsupportedLanguageListsTheSupportedCodesInOrder) {
    const auto error = ChatterboxError::unsupportedLanguage("zh");
    EXPECT_EQ(error.errorCase(), ChatterboxError::Case::unsupportedLanguage);
    EXPECT_EQ(error.payload(), "zh");
    // The message lists the supported codes in ascending alphabetical order. There are 18 of them,
    // the same size checked in SupportedLanguagesAreExactLowerCaseCodes.
    EXPECT_STREQ(error.what(),
                 "Chatterbox language 'zh' is not supported by the Tessaro frontend yet (needs language-specific "
                 "text preprocessing). Supported: ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, "
                 "sw, tr");
}

TEST(ChatterboxError, GenerationTooLongGivesTheBudgetInSeconds) {
    const auto error = ChatterboxError::generationTooLong(520, 466);
    EXPECT_EQ(error.tokens(), 520);
    EXPECT_EQ(error.max(), 466);
    // The 18.6 s figure matches 466 tokens at 25 tokens per second. That rate comes from the
    // manager test, where 5 tokens give 4800 samples at 24000 Hz.
    EXPECT_STREQ(error.what(),
                 "Generated 520 speech tokens but the usable budget is 466 \u2248 18.6 s of audio (the flow bucket "
                 "minus the voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended "
                 "(Nano only)");
}

TEST(ChatterboxError, TextTooLongEndsWithoutFullStop) {
    // Unlike the generation message, this text has no trailing full stop, so the expected string
    // must end exactly at "split the text".
    EXPECT_STREQ(ChatterboxError::textTooLong(300, 220).what(),
                 "Text tokenizes to 300 BPE tokens but the usable budget is 220 (the prefill window minus the "
                 "voice's conditioning); split the text");
}

// The four message cases are table-driven because they share one shape: a fixed prefix, a colon,
// then the payload.
TEST(ChatterboxError, MessageCasesPutTheirPrefixInFront) {
    const struct {
        ChatterboxError error;
        ChatterboxError::Case expectedCase;
        const char* text;
    } cases[] = {
        {ChatterboxError::downloadFailed("m"), ChatterboxError::Case::downloadFailed, "Chatterbox download failed: m"},
        {ChatterboxError::modelNotFound("m"), ChatterboxError::Case::modelNotFound, "Chatterbox model not found: m"},
        {ChatterboxError::malformedAsset("m"), ChatterboxError::Case::malformedAsset,
         "Chatterbox asset is malformed: m"},
        {ChatterboxError::processingFailed("m"), ChatterboxError::Case::processingFailed,
         "Chatterbox synthesis failed: m"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(item.error.errorCase(), item.expectedCase);
        EXPECT_EQ(item.error.payload(), "m");
        EXPECT_STREQ(item.error.what(), item.text);
    }
}

TEST(ChatterboxConstants, SupportedLanguagesAreExactLowerCaseCodes) {
    const auto& languages = ChatterboxConstants::supportedLanguages();
    EXPECT_EQ(languages.size(), 18U);
    EXPECT_TRUE(languages.contains("en"));
    // Lookup is case-sensitive, so an upper-case code is not accepted.
    EXPECT_FALSE(languages.contains("EN"));
    EXPECT_FALSE(languages.contains("zh"));
    EXPECT_EQ(ChatterboxConstants::unsupportedLanguages(), (std::set<std::string>{"zh", "ja", "he", "ko", "ru"}));
}

TEST(ChatterboxConstants, ValuesOfTheModelFamily) {
    namespace C = ChatterboxConstants;
    EXPECT_EQ(C::sampleRate, 24000);
    EXPECT_EQ(C::samplesPerMelFrame, 480);
    EXPECT_EQ(C::prefillLength, 256);
    EXPECT_EQ(C::maxContext, 1024);
    EXPECT_EQ(C::hiddenSize, 1024);
    EXPECT_EQ(C::layerCount, 30);
    EXPECT_EQ(C::kvHeads, 16);
    EXPECT_EQ(C::headDim, 64);
    EXPECT_EQ(C::condLength, 34);
    EXPECT_EQ(C::textVocabSize, 2454);
    EXPECT_EQ(C::startTextToken, 255);
    EXPECT_EQ(C::stopTextToken, 0);
    EXPECT_EQ(C::startSpeechToken, 6561);
    EXPECT_EQ(C::stopSpeechToken, 6562);
    EXPECT_EQ(C::speechVocabSize, 6561);
    EXPECT_EQ(C::outputVocabSize, 8194);
    EXPECT_EQ(C::flowTokenBucket, 500);
    EXPECT_EQ(C::melFrameBucket, 1000);
    EXPECT_EQ(C::hiftHarmonics, 9);
    EXPECT_EQ(C::cfgWeight, 0.5F);
    EXPECT_EQ(C::temperature, 0.8F);
    EXPECT_EQ(C::repetitionPenalty, 2.0F);
    EXPECT_EQ(C::minP, 0.05F);
    EXPECT_EQ(C::topP, 1.0F);
    EXPECT_EQ(C::maxNewTokens, 1000);
    EXPECT_EQ(std::string(C::defaultLanguage), "en");
    EXPECT_EQ(std::string(C::defaultVoice), "default");
    // 2'097'152 is 2 × maxContext × kvHeads × headDim, that is 2 × 1024 × 16 × 64.
    EXPECT_EQ(C::layerStateElements, 2'097'152);
}

}  // namespace
}  // namespace tessaro
