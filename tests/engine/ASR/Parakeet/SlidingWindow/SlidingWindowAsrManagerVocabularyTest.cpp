/*
 * Runs SlidingWindowAsrManager with vocabulary boosting over two sources: a FakeBatchRecognizer
 * that answers with word tokens, and scripted CTC models that hear letters in level-coded audio.
 * Before each test the fixture writes a letter tokenizer into the CTC cache folder and loads the
 * scripted models. boosted then builds and loads a manager and configures the single term John.
 * Each test streams one buffer, finishes, cancels, and reads the single update to see which terms
 * were detected and which were applied.
 */
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/FakeBatchRecognizer.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/EOU/EouTestSupport.hpp"
#include "tests/support/CtcScriptedModels.hpp"

using slidingtest::FakeBatchRecognizer;
using slidingtest::WindowAnswer;
using tessaro::SlidingWindowAsrManager;

namespace {

// A real boosting session over the level-coded CTC pair and its letter
// tokenizer (in private user folders), with the term "John".
class SlidingWindowAsrManagerVocabularyTest : public eoutest::EouFixture {
protected:
    SlidingWindowAsrManagerVocabularyTest() {
        // Written where CtcModels::defaultCacheDirectory puts the ctc110m files, before the
        // scripted models are loaded.
        const auto tokenizer = tessaro::CtcModels::defaultCacheDirectory(tessaro::CtcModelVariant::ctc110m) / "tokenizer.json";
        streamingtest::writeText(tokenizer, testsupport::letterTokenizerJson());
        testsupport::CtcScriptedOptions options;
        options.classes = 1025;
        options.hitLogit = 40.0f;
        ctcModels = testsupport::loadScriptedCtcModels(temporary / "ctc", options);
    }

    // One window of "say jon" (words at frames 5 and 20) over audio that
    // speaks "john" to the CTC models from frame 20.
    std::unique_ptr<SlidingWindowAsrManager> boosted(std::vector<WindowAnswer> script) {
        // The map gives the fake's words for ids 1, 2 and 3, so the decoded 'jon' can be set
        // against the term.
        fake = std::make_shared<FakeBatchRecognizer>(std::move(script),
                                                     std::map<std::int64_t, std::string>{{1, "say"}, {2, "jon"}, {3, "hello"}});
        auto manager = std::make_unique<SlidingWindowAsrManager>(
            tessaro::SlidingWindowAsrConfig::defaultPreset(), [this](const tessaro::ASRConfig&) { return fake; });
        manager->loadModels(tessaro::AsrModels{});
        // Boosting is configured after loadModels, with the one term John and the numeric settings
        // passed as they stand.
        manager->configureVocabularyBoosting(
            tessaro::CustomVocabularyContext{{tessaro::CustomVocabularyTerm("John")}, 0.5f, -12.0f, 0.52f, 0.54f, 3},
            *ctcModels);
        return manager;
    }

    static std::vector<float> spokenJohn() {
        // All 63 frames stay -1 except four: frames 20 to 23 hold the letters of 'john', the same
        // frame as the decoded 'jon'.
        std::vector<std::int64_t> classes(63, -1);
        std::int64_t frame = 20;
        for (int id : testsupport::letterTokenIds("john")) classes[static_cast<std::size_t>(frame++)] = id;
        return testsupport::ctcLevelCodedAudio(classes);
    }

    std::optional<tessaro::CtcModels> ctcModels;
    std::shared_ptr<FakeBatchRecognizer> fake;
};

TEST_F(SlidingWindowAsrManagerVocabularyTest, AHeardTermReplacesTheWindowsWordAndIsNamedOnTheUpdate) {
    const auto manager = boosted({{{1, 2}, {5, 20}, {0.9f, 0.9f}}});
    // The configuration is logged at once, before any streaming.
    EXPECT_EQ(linesWith("Vocabulary boosting configured with 1 terms (isLargeVocab: false)").size(), 1u);
    auto updates = manager->transcriptionUpdates();
    manager->startStreaming();
    manager->streamAudio(streamingtest::monoBuffer(spokenJohn()));
    EXPECT_EQ(manager->finish(), "say John");  // the transcripts, not the raw tokens
    manager->cancel();
    const auto update = updates.next();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->text, "say John");
    // The update names John both as heard by the CTC models and as applied to the text.
    EXPECT_EQ(update->ctcAppliedTerms, (std::vector<std::string>{"John"}));
    ASSERT_TRUE(update->ctcDetectedTerms.has_value());
    EXPECT_EQ(*update->ctcDetectedTerms, (std::vector<std::string>{"John"}));
}

TEST_F(SlidingWindowAsrManagerVocabularyTest, ATermNotHeardKeepsTheTextAndNamesNoTerms) {
    const auto manager = boosted({{{3}, {5}, {0.9f}}});
    auto updates = manager->transcriptionUpdates();
    manager->startStreaming();
    manager->streamAudio(streamingtest::monoBuffer(testsupport::ctcLevelCodedAudio(std::vector<std::int64_t>(63, -1))));
    EXPECT_EQ(manager->finish(), "hello");
    manager->cancel();
    const auto update = updates.next();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->text, "hello");
    // With no term applied that list stays unset, while detection ran and found nothing, which
    // gives an empty list rather than none.
    EXPECT_EQ(update->ctcAppliedTerms, std::nullopt);
    EXPECT_EQ(update->ctcDetectedTerms, std::vector<std::string>{});
}

}  // namespace
