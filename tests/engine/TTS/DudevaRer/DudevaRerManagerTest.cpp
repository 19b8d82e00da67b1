#include "engine/TTS/DudevaRer/DudevaRerManager.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "tests/engine/TTS/DudevaRer/DudevaRerManagerFixture.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/DudevaRerV3ScriptedModels.hpp"

#include <gtest/gtest.h>

namespace {

using namespace testsupport::kokoro;
namespace scripted = testsupport::dudevarer;
using tessaro::DudevaRerComputeUnits;
using tessaro::DudevaRerError;
using tessaro::DudevaRerManager;
using tessaro::DudevaRerVariant;
using tessaro::DudevaRerVersion;

std::string repeated(const std::string& symbol, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text += symbol;
    return text;
}

std::size_t tailRuns() {
    const auto& stages = scripted::record().stagesRun;
    return static_cast<std::size_t>(std::count(stages.begin(), stages.end(), "tail"));
}

class DudevaRerManagerTest : public DudevaRerManagerFixture {
protected:
    DudevaRerManager manager(DudevaRerVariant variant) { return DudevaRerManager(variant, std::nullopt, models.path(), DudevaRerComputeUnits::cpuOnly); }
};

TEST_F(DudevaRerManagerTest, EachVariantResolvesItsFrontEnd) {
    serveLegacy();
    const std::string processing = "DudevaRer input processing failed: ";
    struct Row {
        DudevaRerVariant variant;
        std::string text;
        std::optional<std::string> normalizedText;
        std::string phonemes;  // empty: the G2P's answer for the normalised text
        std::string error;
    };
    const std::string numerals = tessaro::MandarinNumberNormalizer::normalize("2024");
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
        EXPECT_EQ(speaker.phonemes(row.text), frontend.phonemes) << row.text;
    }
}

TEST_F(DudevaRerManagerTest, JapaneseTextWithADigitGoesThroughTheG2P) {
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::japanese);
    const std::string withDigit = "kon'nit\u0255iwa 1";
    const auto frontend = speaker.resolveFrontend(withDigit);
    EXPECT_EQ(frontend.normalizedText, withDigit);
    EXPECT_EQ(frontend.phonemes,
              tessaro::JapaneseG2P(models / "kokoro-82m-coreml/ANE-ja/g2p").phonemize(withDigit));
    EXPECT_NE(frontend.phonemes, withDigit);
}

TEST_F(DudevaRerManagerTest, EnglishPhonemesOnAJapaneseManagerFetchTheEnglishFrontEnd) {
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::japanese);
    EXPECT_EQ(speaker.englishPhonemes("hello there"), "h\u0259lo \u00f0\u025bT");
    EXPECT_EQ(requestsEndingWith("G2PEncoder.mlmodelc/coremldata.bin"), 1u);
    const auto requests = hub.requests().size();
    EXPECT_EQ(speaker.englishPhonemes("there"), "\u00f0\u025bT");
    EXPECT_EQ(hub.requests().size(), requests);
}

TEST_F(DudevaRerManagerTest, AStoreHandedInWinsOverVersionAndComputeUnits) {
    const auto pins = serveV3Release(hub, DudevaRerVariant::english);
    auto store = std::make_shared<tessaro::DudevaRerModelStore>(models.path(), DudevaRerComputeUnits::aneTailGpu,
                                                                DudevaRerVariant::english, DudevaRerVersion::v3,
                                                                nullptr, pins);
    testsupport::dudevarerv3::reset();
    DudevaRerManager speaker(DudevaRerVariant::english, std::nullopt, std::nullopt, DudevaRerComputeUnits::allAne,
                             store, DudevaRerVersion::legacy);
    const auto result = speaker.synthesizeFromPhonemesDetailed("ab");
    EXPECT_TRUE(speaker.isAvailable());
    EXPECT_EQ(result.inputIds, (std::vector<std::int32_t>{0, 11, 12, 0}));
    EXPECT_FALSE(testsupport::dudevarerv3::log().calls.empty());
    EXPECT_TRUE(scripted::record().stagesRun.empty());
}

TEST_F(DudevaRerManagerTest, FiveHundredTenScalarsMakeOneChainRunAndOneMoreIsSplit) {
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::mandarin);
    const auto whole = speaker.synthesizeDetailed(repeated("a", 510));
    EXPECT_EQ(tailRuns(), 1u);
    EXPECT_EQ(whole.inputIds.size(), 512u);
    EXPECT_EQ(speaker.synthesizeFromPhonemesDetailed(repeated("a", 510)).inputIds.size(), 512u);
    EXPECT_EQ(tailRuns(), 2u);

    scripted::reset();
    const auto split = speaker.synthesizeDetailed(repeated("a", 511));
    EXPECT_EQ(tailRuns(), 2u);
    EXPECT_EQ(split.inputIds.size(), 515u);
    EXPECT_EQ(failure([&] { speaker.synthesizeFromPhonemes(repeated("a", 511)); }),
              tessaro::DudevaRerError::phonemeSequenceTooLong(511).what());
}

TEST_F(DudevaRerManagerTest, OneChunkKeepsTheWholeStringUnlessOnlyTheTrimmedChunkFits) {
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::mandarin);
    EXPECT_EQ(speaker.synthesizeDetailed(" ab ").phonemes, " ab ");
    const std::string padded = " " + repeated("a", 510) + " ";
    const auto result = speaker.synthesizeDetailed(padded);
    EXPECT_EQ(result.phonemes, repeated("a", 510));
    EXPECT_EQ(tailRuns(), 2u);
}

TEST_F(DudevaRerManagerTest, ChunksAreJoinedInOrderWithTheWholePhonemeString) {
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::mandarin);
    std::string text;
    for (int word = 0; word < 150; ++word) text += word % 2 ? "abc " : "cab ";
    text += "end.";
    const auto joined = speaker.synthesizeDetailed(text);
    EXPECT_EQ(tailRuns(), 2u);
    EXPECT_EQ(joined.phonemes, text);
    EXPECT_EQ(joined.normalizedText, std::nullopt);
    EXPECT_EQ(joined.samples, scripted::record().tailAudio);
    EXPECT_EQ(joined.samples.size() % 600, 0u);
    // 604 scalars less the blank at the cut, and each chunk's start and end tokens.
    EXPECT_EQ(joined.inputIds.size(), 607u);
}

TEST_F(DudevaRerManagerTest, AStopBetweenChunksEndsTheCallWithoutAResult) {
    LegacyOptions options;
    options.script["tail"].requestsStop = true;
    serveLegacy(options);
    auto speaker = manager(DudevaRerVariant::mandarin);
    std::string text;
    for (int word = 0; word < 150; ++word) text += "abc ";
    EXPECT_THROW(speaker.synthesizeDetailed(text, std::nullopt, 1.0f, scripted::stopSource().get_token()),
                 tessaro::CancellationError);
    EXPECT_EQ(tailRuns(), 1u);
}

TEST_F(DudevaRerManagerTest, APreloadedVoiceStaysCachedWhenALaterOneFails) {
    serveLegacy();
    const auto store = legacyStore(DudevaRerVariant::english);
    DudevaRerManager speaker(DudevaRerVariant::english, std::nullopt, std::nullopt, DudevaRerComputeUnits::cpuOnly,
                             store);
    EXPECT_NE(failure([&] { speaker.initialize(std::set<std::string>{"am_adam", "zz_nobody"}); }).find("zz_nobody"),
              std::string::npos);
    const auto requests = hub.requests().size();
    EXPECT_EQ(store->voicePack("am_adam").storage().size(), 130560u);
    EXPECT_EQ(hub.requests().size(), requests);

    speaker.setDefaultVoice("zz_nobody");
    EXPECT_NE(failure([&] { speaker.synthesize("hello"); }).find("zz_nobody"), std::string::npos);
    EXPECT_FALSE(speaker.synthesize("hello", "am_adam").empty());
}

TEST_F(DudevaRerManagerTest, WithoutALexiconEveryWordGoesToTheNeuralModelAndNothingIsKept) {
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

TEST_F(DudevaRerManagerTest, AnUnreadableLexiconIsWarnedAboutEachTime) {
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

TEST_F(DudevaRerManagerTest, ANewCustomLexiconRebuildsTheEnglishPhonemizer) {
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::english);
    EXPECT_EQ(speaker.phonemes("hello"), "h\u0259lo");
    speaker.setEnglishCustomLexicon({{"hello", "h\u025blo"}});
    EXPECT_EQ(speaker.phonemes("hello"), "h\u025blo");
    speaker.setEnglishCustomLexicon({});
    EXPECT_EQ(speaker.phonemes("hello"), "h\u0259lo");
}

TEST_F(DudevaRerManagerTest, AfterCleanupSynthesisLoadsAgain) {
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::english);
    speaker.initialize();
    EXPECT_TRUE(speaker.isAvailable());
    const auto first = speaker.synthesize("hello there");
    speaker.cleanup();
    EXPECT_FALSE(speaker.isAvailable());
    EXPECT_EQ(speaker.synthesize("hello there"), first);
    EXPECT_TRUE(speaker.isAvailable());
    EXPECT_EQ(scripted::stageLoads(), 14);
}

}  // namespace
