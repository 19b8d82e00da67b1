/*
 * Checks AsrManager's behaviour apart from the decoding itself: the progress stream a new
 * recogniser already holds, spelling token ids as text, properties derived from the model version
 * or a config override, which model sets count as available, worker clones, reset and cleanup, and
 * long transcriptions running side by side. Models come from loadSet(wordSet(version)), and log
 * output is checked by counting matching lines through linesWith. Both config helpers copy every
 * default setting and change a single argument, so each test differs from the default in exactly
 * one setting.
 */
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/ParakeetTestSupport.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "engine/Shared/MLArrayCache.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace parakeettest;
using tessaro::ASRConfig;
using tessaro::TdtDecoderState;

namespace {

// Replaces only the mel chunk context override, the seventh constructor argument.
ASRConfig withMelContextOverride(bool value) {
    const ASRConfig& d = ASRConfig::defaultConfig();
    return ASRConfig(d.sampleRate(), d.tdtConfig(), d.encoderHiddenSize(), d.parallelChunkConcurrency(),
                     d.streamingEnabled(), d.streamingThreshold(), value, d.dualDecodeArbitration(), d.seamGapRepair(),
                     d.seamGapRepairMinGapSeconds(), d.seamTimingRealignment());
}

// Replaces only the parallel chunk concurrency, the fourth constructor argument; it sets the
// worker pool size that shows up in the ChunkProcessor log line.
ASRConfig withConcurrency(std::int64_t workers) {
    const ASRConfig& d = ASRConfig::defaultConfig();
    return ASRConfig(d.sampleRate(), d.tdtConfig(), d.encoderHiddenSize(), workers, d.streamingEnabled(),
                     d.streamingThreshold(), d.melChunkContextOverride(), d.dualDecodeArbitration(), d.seamGapRepair(),
                     d.seamGapRepairMinGapSeconds(), d.seamTimingRealignment());
}

class AsrManagerTest : public ParakeetFixture {};

}  // namespace

TEST_F(AsrManagerTest, AListenerRightAfterConstructionGetsTheConstructionsStreamStartingWithZero) {
    AsrManager manager;
    const auto stream = manager.transcriptionProgressStream();
    // The stream already holds 0.0 before any transcription has begun.
    EXPECT_EQ(stream->next(), 0.0);
    // Asking again returns the very same stream object, not a fresh one.
    EXPECT_EQ(manager.transcriptionProgressStream(), stream);
}

TEST_F(AsrManagerTest, ConvertTokensToText) {
    AsrManager manager(ASRConfig::defaultConfig(), loadSet(wordSet(AsrModelVersion::v3)));
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    // Id 7883 attaches to the previous word with no space, giving "world."; id 5's piece is
    // spelled as it stands, and the boundary mark on hello becomes the single space between words.
    const std::vector<Case> cases{
        {{}, ""},
        {{100, 999999, 101}, "hello world"},  // a missing id is skipped
        {{100, 101, 7883}, "hello world."},
        {{5, 100}, "w5 hello"},
    };
    for (const auto& c : cases) EXPECT_EQ(manager.convertTokensToText(c.ids), c.text);
}

TEST_F(AsrManagerTest, WordBoundaryPiecesBecomeSpacesAndTheEndsAreTrimmed) {
    // Piece 0 is the word-boundary mark alone and piece 4 is a tab before it, so the cases below
    // exercise trimming of spaces and tabs at both ends.
    std::map<std::int64_t, std::string> pieces{{0, "\u2581"}, {1, "hello"}, {2, "world"}, {3, "x"}, {4, "\t\u2581"}};
    auto set = testsupport::scriptedParakeetSet(AsrModelVersion::v3, testsupport::parakeetWordJoint(script()), pieces);
    AsrManager manager(ASRConfig::defaultConfig(), loadSet(set));
    EXPECT_EQ(manager.convertTokensToText({0, 1, 0, 2}), "hello world");
    EXPECT_EQ(manager.convertTokensToText({3, 0}), "x");
    EXPECT_EQ(manager.convertTokensToText({3, 4}), "x");
    // Two bare boundary marks become only spaces, which trim to an empty string.
    EXPECT_EQ(manager.convertTokensToText({0, 0}), "");
}

TEST_F(AsrManagerTest, DerivedPropertiesWithoutModelsAndPerVersion) {
    // Without models the recogniser still answers with fallbacks: two decoder layers, mel context
    // on, no version and no text.
    AsrManager empty;
    EXPECT_FALSE(empty.isAvailable());
    EXPECT_EQ(empty.decoderLayerCount(), 2);
    EXPECT_TRUE(empty.melChunkContext());
    EXPECT_EQ(empty.modelVersion(), std::nullopt);
    EXPECT_EQ(empty.convertTokensToText({100}), "");

    struct Case {
        AsrModelVersion version;
        std::int64_t layers;
        bool melChunkContext;
    };
    // tdtCtc110m is the one version here with a single decoder layer; v3 and ultra are the ones
    // without mel chunk context.
    for (const Case& c : std::vector<Case>{{AsrModelVersion::v2, 2, true},
                                           {AsrModelVersion::v3, 2, false},
                                           {AsrModelVersion::ultra, 2, false},
                                           {AsrModelVersion::tdtCtc110m, 1, true},
                                           {AsrModelVersion::tdtJa, 2, true}}) {
        AsrManager manager(ASRConfig::defaultConfig(), loadSet(wordSet(c.version)));
        EXPECT_TRUE(manager.isAvailable()) << tessaro::caseName(c.version);
        EXPECT_EQ(manager.decoderLayerCount(), c.layers) << tessaro::caseName(c.version);
        EXPECT_EQ(manager.melChunkContext(), c.melChunkContext) << tessaro::caseName(c.version);
        EXPECT_EQ(manager.modelVersion(), c.version);
    }
    const AsrModels v3 = loadSet(wordSet(AsrModelVersion::v3));
    // The override wins both ways: true turns mel context on for v3 models, and false turns it off
    // even without models, where the default is on.
    EXPECT_TRUE(AsrManager(withMelContextOverride(true), v3).melChunkContext());
    EXPECT_FALSE(AsrManager(withMelContextOverride(false)).melChunkContext());
}

TEST_F(AsrManagerTest, AvailabilityFollowsTheModelsTheVersionNeeds) {
    const AsrModels fused = loadSet(wordSet(AsrModelVersion::tdtCtc110m));
    // The fused set has no separate encoder yet counts as available, while a v3 set with its
    // encoder removed does not.
    ASSERT_EQ(fused.encoder, nullptr);
    EXPECT_TRUE(AsrManager(ASRConfig::defaultConfig(), fused).isAvailable());

    AsrModels v3 = loadSet(wordSet(AsrModelVersion::v3));
    v3.encoder = nullptr;
    EXPECT_FALSE(AsrManager(ASRConfig::defaultConfig(), v3).isAvailable());
}

TEST_F(AsrManagerTest, WorkerClonesShareTheLoadedModels) {
    AsrManager manager;
    // With no models loaded there is nothing to clone.
    EXPECT_EQ(manager.makeWorkerClone(), nullptr);
    const AsrModels models = loadSet(wordSet(AsrModelVersion::v3));
    manager.loadModels(models);
    // Each of the two log lines is written exactly once for this loadModels call.
    EXPECT_EQ(linesWith("Loading AsrManager with provided models").size(), 1u);
    EXPECT_EQ(linesWith("AsrManager loaded successfully with provided models").size(), 1u);
    const auto clone = std::dynamic_pointer_cast<AsrManager>(manager.makeWorkerClone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->modelVersion(), AsrModelVersion::v3);
    EXPECT_TRUE(clone->isAvailable());
    // The clone spells text with the same vocabulary and carries an equal configuration.
    EXPECT_EQ(clone->convertTokensToText({100, 101}), "hello world");
    EXPECT_EQ(clone->config(), manager.config());
}

TEST_F(AsrManagerTest, ResetKeepsTheModelsAndCleanupKeepsTheVocabulary) {
    AsrManager manager(ASRConfig::defaultConfig(), loadSet(wordSet(AsrModelVersion::v3)));
    // reset keeps the models; cleanup below drops the models and the version but leaves the
    // vocabulary in place.
    manager.reset();
    EXPECT_TRUE(manager.isAvailable());
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.modelVersion(), std::nullopt);
    EXPECT_EQ(manager.convertTokensToText({100, 101}), "hello world");
    EXPECT_EQ(linesWith("AsrManager resources cleaned up").size(), 1u);
    TdtDecoderState state = TdtDecoderState::make(2);
    try {
        // One second of audio passes the length check, so the failure can only come from the
        // missing models.
        manager.transcribe(Recording(16000).burst(0, 8000).samples(), state);
        FAIL() << "transcribed after cleanup";
    } catch (const tessaro::ASRError& error) {
        EXPECT_EQ(error.kind(), tessaro::ASRError::Kind::notInitialized);
        EXPECT_STREQ(error.what(), "AsrManager not initialized. Call initialize() first.");
    }
    // Loading again after cleanup makes the same object available once more.
    manager.loadModels(loadSet(wordSet(AsrModelVersion::v3)));
    EXPECT_TRUE(manager.isAvailable());
}

// Two long transcriptions on one recogniser run one after the other, each
// with its own progress stream, while each uses the recogniser as worker 0
// of its chunked pipeline.
TEST_F(AsrManagerTest, LongTranscriptionsRunOneAtATimeWithoutDeadlockingTheirPipelines) {
    // Two workers and 40 s of audio, too long for a single window, so each run goes through the
    // chunked pipeline.
    const auto manager = std::make_shared<AsrManager>(withConcurrency(2), loadSet(wordSet(AsrModelVersion::v3)));
    Recording recording(40 * 16000);
    // Half-second bursts at seconds 1, 4, 7 and so on up to 37, thirteen in all.
    for (std::int64_t second = 1; second < 40; second += 3) recording.burst(second * 16000, second * 16000 + 8000);
    // Fetched before either run starts, so it is the stream the first transcription to run reports
    // on.
    const auto first = manager->transcriptionProgressStream();
    // Filled from the first stream until that stream ends, while both runs proceed.
    std::vector<double> firstValues;
    std::vector<std::future<tessaro::ASRResult>> runs;
    for (int run = 0; run < 2; ++run) {
        // Both runs capture recording and manager by reference; both futures are waited on below,
        // before those locals leave scope.
        runs.push_back(std::async(std::launch::async, [&] {
            TdtDecoderState state = TdtDecoderState::make(2);
            return manager->transcribe(recording.samples(), state);
        }));
    }
    while (const auto value = first->next()) firstValues.push_back(*value);
    // get() rethrows anything a run threw, so a failed run fails the test here.
    const auto a = runs[0].get();
    const auto b = runs[1].get();
    EXPECT_EQ(a.text, b.text);
    EXPECT_FALSE(a.text.empty());
    // The first stream belongs to one transcription: it ends after one 1.0.
    EXPECT_EQ(std::count(firstValues.begin(), firstValues.end(), 1.0), 1);
    EXPECT_EQ(firstValues.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(firstValues.begin(), firstValues.end()));
}

TEST_F(AsrManagerTest, FourClonesDecodeAtOnceOnSharedModels) {
    // Four workers and 70 s of bursts every three seconds; the log must show exactly one pool of
    // size four.
    const auto manager = std::make_shared<AsrManager>(withConcurrency(4), loadSet(wordSet(AsrModelVersion::v3)));
    Recording recording(70 * 16000);
    for (std::int64_t second = 1; second < 70; second += 3) recording.burst(second * 16000, second * 16000 + 8000);
    TdtDecoderState state = TdtDecoderState::make(2);
    const auto result = manager->transcribe(recording.samples(), state);
    EXPECT_FALSE(result.text.empty());
    EXPECT_EQ(linesWith("ChunkProcessor using worker pool of size 4").size(), 1u);
}
