/*
 * Drives synthesis through the manager against scripted stage models served by the fixture's hub.
 * The tests cover a store handed to the constructor overriding version and compute units, the
 * 510-phoneme limit of one chain run, how longer text is split, trimming, and the order in which
 * chunks are joined. They also cover stopping between chunks, voice caching when a later voice
 * fails, and reloading after cleanup. Chunks are counted by the "tail" stages the scripted record
 * saw.
 */
#include "engine/TTS/DudevaRer/DudevaRerManager.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "tests/engine/TTS/DudevaRer/DudevaRerManagerFixture.hpp"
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

// Concatenates count copies of symbol; a count of zero gives an empty string.
std::string repeated(const std::string& symbol, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text += symbol;
    return text;
}

// Counts "tail" entries since the scripted record was last reset, one for each chunk synthesised.
std::size_t tailRuns() {
    const auto& stages = scripted::record().stagesRun;
    return static_cast<std::size_t>(std::count(stages.begin(), stages.end(), "tail"));
}

class DudevaRerManagerTest : public DudevaRerManagerFixture {
protected:
    DudevaRerManager manager(DudevaRerVariant variant) {
        return DudevaRerManager(variant, std::nullopt, models.path(), DudevaRerComputeUnits::cpuOnly);
    }
};

// The store is v3 with aneTailGpu, while the manager asks for legacy and allAne. The v3 log
// filling and the legacy stages staying empty show that the store won. The input ids wrap the two
// phonemes in token 0 at both ends.
TEST_F(DudevaRerManagerTest, AStoreHandedInWinsOverVersionAndComputeUnits) {
    const auto pins = serveV3Release(hub, DudevaRerVariant::english);
    auto store = std::make_shared<tessaro::DudevaRerModelStore>(models.path(), DudevaRerComputeUnits::aneTailGpu,
                                                                DudevaRerVariant::english, DudevaRerVersion::v3,
                                                                nullptr, pins);
    // Cleared so that only calls made from here on are checked by the non-empty expectation below.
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
    // 510 phonemes plus the start and end tokens give 512 ids, the most one run takes, so a single
    // tail stage runs.
    const auto whole = speaker.synthesizeDetailed(repeated("a", 510));
    EXPECT_EQ(tailRuns(), 1u);
    EXPECT_EQ(whole.inputIds.size(), 512u);
    EXPECT_EQ(speaker.synthesizeFromPhonemesDetailed(repeated("a", 510)).inputIds.size(), 512u);
    EXPECT_EQ(tailRuns(), 2u);

    scripted::reset();
    // 511 phonemes split into two chunks, each with its own start and end tokens: 511 + 2 × 2 =
    // 515 ids.
    const auto split = speaker.synthesizeDetailed(repeated("a", 511));
    EXPECT_EQ(tailRuns(), 2u);
    EXPECT_EQ(split.inputIds.size(), 515u);
    // Synthesis from phonemes never splits, so the same length throws instead.
    EXPECT_EQ(failure([&] { speaker.synthesizeFromPhonemes(repeated("a", 511)); }),
              tessaro::DudevaRerError::phonemeSequenceTooLong(511).what());
}

TEST_F(DudevaRerManagerTest, OneChunkKeepsTheWholeStringUnlessOnlyTheTrimmedChunkFits) {
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::mandarin);
    EXPECT_EQ(speaker.synthesizeDetailed(" ab ").phonemes, " ab ");
    // A string that fits is kept whole, spaces included. These 512 characters exceed the limit,
    // and only trimming the outer spaces brings them to 510, so one run handles it.
    const std::string padded = " " + repeated("a", 510) + " ";
    const auto result = speaker.synthesizeDetailed(padded);
    EXPECT_EQ(result.phonemes, repeated("a", 510));
    // One run for each of the two synthesis calls.
    EXPECT_EQ(tailRuns(), 2u);
}

TEST_F(DudevaRerManagerTest, ChunksAreJoinedInOrderWithTheWholePhonemeString) {
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::mandarin);
    std::string text;
    // 150 four-character words plus "end." make 604 characters, too many for one run, so the text
    // is split into two chunks.
    for (int word = 0; word < 150; ++word) text += word % 2 ? "abc " : "cab ";
    text += "end.";
    const auto joined = speaker.synthesizeDetailed(text);
    EXPECT_EQ(tailRuns(), 2u);
    EXPECT_EQ(joined.phonemes, text);
    EXPECT_EQ(joined.normalizedText, std::nullopt);
    // The samples are the scripted tail audio, in the order the chunks ran.
    EXPECT_EQ(joined.samples, scripted::record().tailAudio);
    EXPECT_EQ(joined.samples.size() % 600, 0u);
    // 604 scalars less the blank at the cut, and each chunk's start and end tokens.
    EXPECT_EQ(joined.inputIds.size(), 607u);
}

TEST_F(DudevaRerManagerTest, AStopBetweenChunksEndsTheCallWithoutAResult) {
    LegacyOptions options;
    // The scripted tail stage asks the stop source to stop after the first chunk. The manager
    // therefore throws CancellationError before the second chunk of these 600 characters runs.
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
    // Initializing fails on the unknown voice, and the error message names it.
    EXPECT_NE(failure([&] { speaker.initialize(std::set<std::string>{"am_adam", "zz_nobody"}); }).find("zz_nobody"),
              std::string::npos);
    const auto requests = hub.requests().size();
    // 130560 is voicePackRows × voicePackCols. Reading the pack makes no request, so am_adam
    // stayed cached despite the failure.
    EXPECT_EQ(store->voicePack("am_adam").storage().size(), 130560u);
    EXPECT_EQ(hub.requests().size(), requests);

    // An unknown default voice makes plain synthesis fail, but naming the cached voice still
    // works.
    speaker.setDefaultVoice("zz_nobody");
    EXPECT_NE(failure([&] { speaker.synthesize("hello"); }).find("zz_nobody"), std::string::npos);
    EXPECT_FALSE(speaker.synthesize("hello", "am_adam").empty());
}

TEST_F(DudevaRerManagerTest, AfterCleanupSynthesisLoadsAgain) {
    serveLegacy();
    auto speaker = manager(DudevaRerVariant::english);
    speaker.initialize();
    EXPECT_TRUE(speaker.isAvailable());
    const auto first = speaker.synthesize("hello there");
    speaker.cleanup();
    // Cleanup unloads the models. The next synthesis loads them again and gives the same samples,
    // and 14 stage loads are counted across both loads.
    EXPECT_FALSE(speaker.isAvailable());
    EXPECT_EQ(speaker.synthesize("hello there"), first);
    EXPECT_TRUE(speaker.isAvailable());
    EXPECT_EQ(scripted::stageLoads(), 14);
}

}  // namespace
