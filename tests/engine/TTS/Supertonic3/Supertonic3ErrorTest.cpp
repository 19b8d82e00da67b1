/*
 * Pins down the Supertonic3 constants and the messages and payloads of Supertonic3Error. Each
 * factory builds one case, and what() reads a fixed sentence built from that factory's arguments.
 * The accessors give those arguments back.
 */
#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"

#include "engine/TTS/Supertonic3/Supertonic3Constants.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

using Error = Supertonic3Error;

// The same list is expected both from joining availableLanguages and at the end of the
// unsupportedLanguage message, so the order of the codes matters in both places.
const std::string allCodes =
    "en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, "
    "tr, uk, vi, na";

TEST(Supertonic3ConstantsTest, ListsTheThirtyTwoCodesInOrderAndTheTwoCjkOnes) {
    namespace C = Supertonic3Constants;
    std::string joined;
    for (const auto code : C::availableLanguages) joined += (joined.empty() ? "" : ", ") + std::string(code);
    EXPECT_EQ(joined, allCodes);
    EXPECT_EQ(C::availableLanguages.size(), 32u);
    EXPECT_EQ(C::availableLanguages.front(), "en");
    EXPECT_EQ(C::availableLanguages.back(), "na");
    // The expected set uses std::less<> to match the type cjkLanguages returns; only ko and ja
    // count as CJK.
    EXPECT_EQ(C::cjkLanguages(), (std::set<std::string, std::less<>>{"ja", "ko"}));
    EXPECT_TRUE(C::isAvailableLanguage("na"));
    // The lookup is case-sensitive, and an empty code is not a language.
    EXPECT_FALSE(C::isAvailableLanguage("EN"));
    EXPECT_FALSE(C::isAvailableLanguage(""));
}

TEST(Supertonic3ConstantsTest, ModelGeometryAndDefaults) {
    namespace C = Supertonic3Constants;
    EXPECT_EQ(C::sampleRate, 44100);
    EXPECT_EQ(C::baseChunkSize, 512);
    EXPECT_EQ(C::chunkCompressFactor, 6);
    EXPECT_EQ(C::latentDim, 24);
    // Only the products are pinned: 50 tokens of 256 for the ttl style and 8 tokens of 16 for the
    // dp style.
    EXPECT_EQ(C::ttlStyleTokens * C::ttlStyleDim, 50 * 256);
    EXPECT_EQ(C::dpStyleTokens * C::dpStyleDim, 8 * 16);
    EXPECT_EQ(C::textTFixed, 128);
    EXPECT_EQ(C::defaultTotalSteps, 8);
    EXPECT_FLOAT_EQ(C::defaultSpeed, 1.05f);
    EXPECT_FLOAT_EQ(C::defaultSilenceDuration, 0.05f);
    EXPECT_EQ(C::maxChunkLengthLatin, 70);
    EXPECT_EQ(C::maxChunkLengthCJK, 57);
}

// An empty got shape prints as [], and the unsupportedLanguage sentence appends the whole code
// list after "Available:".
TEST(Supertonic3ErrorTest, EveryCaseReadsItsSentence) {
    const std::pair<Error, std::string> rows[] = {
        {Error::modelFileNotFound("Vocoder.mlmodelc"), "Supertonic3 model file not found: Vocoder.mlmodelc"},
        {Error::corruptedModel("Vocoder.mlmodelc", "bad header"),
         "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad header)"},
        {Error::downloadFailed("voice M2: offline"), "Supertonic3 download failed: voice M2: offline"},
        {Error::unsupportedLanguage("xx"), "Supertonic3 unsupported language 'xx'. Available: " + allCodes},
        {Error::voiceStyleLoadFailed("/tmp/M1.json", "decode: oops"),
         "Supertonic3 voice style load failed at /tmp/M1.json: decode: oops"},
        {Error::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {1, 50}),
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50]"},
        {Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {}),
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got []"},
        {Error::unicodeIndexerLoadFailed("missing"), "Supertonic3 unicode_indexer.json load failed: missing"},
        {Error::configLoadFailed("missing"), "Supertonic3 tts.json load failed: missing"},
        {Error::textTooLong(90, 70), "Supertonic3 input chunk has 90 chars; max chunk length is 70."},
        {Error::inferenceFailed("vocoder", "shape"), "Supertonic3 vocoder inference failed: shape"},
        {Error::invalidTensorShape("duration", "[1]", "[2, 3]"),
         "Supertonic3 duration tensor shape mismatch: expected [1], got [2, 3]"},
        {Error::notInitialized(), "Supertonic3 manager has not been initialized. Call initialize() first."},
        {Error::emptyText(), "Supertonic3 received empty text after normalization."},
    };
    // what() must match the whole sentence, not just a part of it.
    for (const auto& [error, sentence] : rows) EXPECT_EQ(error.what(), sentence);
}

// Fields are shared between cases. corruptedModel keeps the file in subject and the reason in
// detail. invalidTensorShape keeps the expected shape text in detail and the found one in gotText.
TEST(Supertonic3ErrorTest, CasesCarryTheirPayloads) {
    const auto mismatch = Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {1, 8, 32});
    EXPECT_EQ(mismatch.errorCase(), Error::Case::voiceStyleShapeMismatch);
    EXPECT_EQ(mismatch.subject(), "style_dp");
    EXPECT_EQ(mismatch.expectedShape(), (std::vector<std::int64_t>{1, 8, 16}));
    EXPECT_EQ(mismatch.gotShape(), (std::vector<std::int64_t>{1, 8, 32}));
    const auto corrupted = Error::corruptedModel("a", "b");
    EXPECT_EQ(corrupted.subject(), "a");
    EXPECT_EQ(corrupted.detail(), "b");
    const auto shape = Error::invalidTensorShape("s", "e", "g");
    EXPECT_EQ(shape.detail(), "e");
    EXPECT_EQ(shape.gotText(), "g");
    const auto tooLong = Error::textTooLong(90, 70);
    EXPECT_EQ(tooLong.charCount(), 90);
    EXPECT_EQ(tooLong.maxLength(), 70);
}

}  // namespace
}  // namespace tessaro
