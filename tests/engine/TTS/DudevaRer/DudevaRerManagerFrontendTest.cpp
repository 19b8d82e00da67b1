/*
 * Checks how the manager turns text into a front-end result for each variant, using the fixture's
 * hub after serveLegacy. The table test runs resolveFrontend on each row and requires phonemes()
 * to give the same phonemes. The other tests cover Japanese text with a digit, an English request
 * on a Japanese manager fetching the English G2P only once, a missing or unreadable English
 * lexicon, and swapping the custom lexicon.
 */
#include "engine/TTS/DudevaRer/DudevaRerManager.hpp"

#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "tests/engine/TTS/DudevaRer/DudevaRerManagerFixture.hpp"
#include "tests/support/CapturedLog.hpp"

#include <gtest/gtest.h>

namespace {

using namespace testsupport::kokoro;
using tessaro::DudevaRerComputeUnits;
using tessaro::DudevaRerManager;
using tessaro::DudevaRerVariant;

class DudevaRerManagerFrontendTest : public DudevaRerManagerFixture {
protected:
    // Builds a CPU-only manager over the fixture's models folder, with the second argument left
    // empty.
    DudevaRerManager manager(DudevaRerVariant variant) {
        return DudevaRerManager(variant, std::nullopt, models.path(), DudevaRerComputeUnits::cpuOnly);
    }
};

TEST_F(DudevaRerManagerFrontendTest, EachVariantResolvesItsFrontEnd) {
    serveLegacy();
    const std::string processing = "DudevaRer input processing failed: ";
    struct Row {
        DudevaRerVariant variant;
        std::string text;
        std::optional<std::string> normalizedText;
        std::string phonemes;  // empty: the G2P's answer for the normalised text
        std::string error;
    };
    // The expected Mandarin normalisation of "2024" comes from the normaliser itself, so the row
    // checks only that the manager routes digits through it.
    const std::string numerals = tessaro::MandarinNumberNormalizer::normalize("2024");
    // A row with an error expects exactly that message. An empty phonemes field leaves the answer
    // to the G2P and checks only that it is non-empty. An invalid byte comes back as U+FFFD, and
    // Spanish and French spell out "2" before phonemising.
    const std::vector<Row> rows{
        {DudevaRerVariant::english, "hello there", "hello there", "h\u0259lo \u00f0\u025bT", ""},
        {DudevaRerVariant::english, "twenty four", "twenty four", "tw\u025bnti f\u0254\u0279", ""},
        {DudevaRerVariant::mandarin, "n\u01d0 h\u01ceo", std::nullopt, "n\u01d0 h\u01ceo", ""},
        {DudevaRerVariant::mandarin, "\u310b\u3127\u02c7 \u310f\u3120\u02c7", std::nullopt,
         "\u310b\u3127\u02c7 \u310f\u3120\u02c7", ""},
        {DudevaRerVariant::mandarin, "ab\xff", std::nullopt, "ab\ufffd", ""},
        {DudevaRerVariant::mandarin, "2024", numerals, "", ""},
        {DudevaRerVariant::japanese, "kon'nit\u0255iwa, \u0261enki?", std::nullopt, "kon'nit\u0255iwa, \u0261enki?", ""},
        {DudevaRerVariant::japanese, "\u732b", "\u732b", "", ""},
        {DudevaRerVariant::japanese, "", std::nullopt, "", processing + "Japanese G2P received empty text."},
        {DudevaRerVariant::spanish, "!!!", std::nullopt, "", processing + "G2P produced no phonemes for '!!!'."},
        {DudevaRerVariant::spanish, "y 2", "y dos", "", ""},
        {DudevaRerVariant::french, "le 2", "le deux", "", ""},
    };
    for (const auto& row : rows) {
        auto speaker = manager(row.variant);
        // Error rows stop after the message check, because there is no front-end result to
        // inspect.
        if (!row.error.empty()) {
            EXPECT_EQ(failure([&] { speaker.resolveFrontend(row.text); }), row.error) << row.text;
            continue;
        }
        const auto frontend = speaker.resolveFrontend(row.text);
        EXPECT_EQ(frontend.normalizedText, row.normalizedText) << row.text;
        if (!row.phonemes.empty()) {
            EXPECT_EQ(frontend.phonemes, row.phonemes) << row.text;
        }
        EXPECT_FALSE(frontend.phonemes.empty()) << row.text;
        // The shorter phonemes() call must agree with the detailed result for the same text.
        EXPECT_EQ(speaker.phonemes(row.text), frontend.phonemes) << row.text;
    }
}

TEST_F(DudevaRerManagerFrontendTest, JapaneseTextWithADigitGoesThroughTheG2P) {
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::japanese);
    const std::string withDigit = "kon'nit\u0255iwa 1";
    // Text already in phonemes passes through unchanged in the table test, but a digit makes the
    // manager run the Japanese G2P. The expected value comes from a G2P built over the files
    // downloaded under the models folder.
    const auto frontend = speaker.resolveFrontend(withDigit);
    EXPECT_EQ(frontend.normalizedText, withDigit);
    EXPECT_EQ(frontend.phonemes,
              tessaro::JapaneseG2P(models / "kokoro-82m-coreml/ANE-ja/g2p").phonemize(withDigit));
    EXPECT_NE(frontend.phonemes, withDigit);
}

TEST_F(DudevaRerManagerFrontendTest, EnglishPhonemesOnAJapaneseManagerFetchTheEnglishFrontEnd) {
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::japanese);
    EXPECT_EQ(speaker.englishPhonemes("hello there"), "h\u0259lo \u00f0\u025bT");
    // The English encoder is fetched once; the second call adding no request shows that the
    // English front end stays on the manager.
    EXPECT_EQ(requestsEndingWith("G2PEncoder.mlmodelc/coremldata.bin"), 1u);
    const auto requests = hub.requests().size();
    EXPECT_EQ(speaker.englishPhonemes("there"), "\u00f0\u025bT");
    EXPECT_EQ(hub.requests().size(), requests);
}

TEST_F(DudevaRerManagerFrontendTest, WithoutALexiconEveryWordGoesToTheNeuralModelAndNothingIsKept) {
    // Without the lexicon file, the G2P model answers every word. Each phonemes call requests the
    // file again, so two calls make two requests, and nothing is logged.
    std::filesystem::remove(frontEnd / "us_lexicon_cache.json");
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::english);
    speaker.prepareEnglishFrontend();
    testsupport::CapturedLog log("DudevaRerManager");
    const auto before = requestsEndingWith("us_lexicon_cache.json");
    EXPECT_EQ(speaker.phonemes("cab"), "k\u00e6b");
    EXPECT_EQ(speaker.phonemes("cab"), "k\u00e6b");
    EXPECT_EQ(requestsEndingWith("us_lexicon_cache.json"), before + 2);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(DudevaRerManagerFrontendTest, AnUnreadableLexiconIsWarnedAboutEachTime) {
    // A lone "{" fails to parse. Each call retries and logs its own warning, so two calls give two
    // messages.
    frontEnd.write("us_lexicon_cache.json", "{");
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::english);
    speaker.prepareEnglishFrontend();
    testsupport::CapturedLog log("DudevaRerManager");
    EXPECT_EQ(speaker.phonemes("cab"), "k\u00e6b");
    EXPECT_EQ(speaker.phonemes("cab"), "k\u00e6b");
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].starts_with("English lexicon unavailable (")) << messages[0];
    EXPECT_TRUE(messages[0].ends_with("); using BART G2P only"));
}

TEST_F(DudevaRerManagerFrontendTest, ANewCustomLexiconRebuildsTheEnglishPhonemizer) {
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::english);
    EXPECT_EQ(speaker.phonemes("hello"), "h\u0259lo");
    // Setting a custom lexicon rebuilds the phonemizer, and an empty map restores the bundled
    // pronunciation.
    speaker.setEnglishCustomLexicon({{"hello", "h\u025blo"}});
    EXPECT_EQ(speaker.phonemes("hello"), "h\u025blo");
    speaker.setEnglishCustomLexicon({});
    EXPECT_EQ(speaker.phonemes("hello"), "h\u0259lo");
}

}  // namespace
