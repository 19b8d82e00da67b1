#include "engine/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include "tests/engine/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"

#include <gtest/gtest.h>

namespace {

using tessaro::StreamingUnifiedAsrManager;
using tessaro::UnifiedEncoderPrecision;
using testsupport::unifiedToneAudio;
using unifiedtest::catalogue;
using unifiedtest::codesAt;
using unifiedtest::withSpokenWord;

class StreamingUnifiedAsrManagerVocabularyTest : public unifiedtest::UnifiedVocabularyFixture {
protected:
    std::unique_ptr<StreamingUnifiedAsrManager> boosted(bool configure = true) {
        auto manager = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, catalogue(13, 13), UnifiedEncoderPrecision::int8);
        manager->loadModelsFrom(writeSet({}, unifiedtest::vocabularyPieces()));
        if (configure) manager->configureVocabularyBoosting(vocabulary(), ctcModels());
        return manager;
    }
    static void append(StreamingUnifiedAsrManager& manager, std::span<const float> samples) {
        manager.appendAudio(*streamingtest::monoBuffer(samples));
    }
    // "deploy kubernetis now" heard, "kubernetes" spoken from 2.4 s, `frames` frames in all.
    static std::vector<float> deployStream(std::int64_t frames, std::map<std::int64_t, std::int64_t> more = {}) {
        more.insert({{10, 0}, {35, 1}, {50, 2}});
        return withSpokenWord(unifiedToneAudio(codesAt(frames, more)), "kubernetes", 30);
    }
};

TEST_F(StreamingUnifiedAsrManagerVocabularyTest, NothingIsRescoredBeforeFifteenSecondsExceptAtFinish) {
    auto manager = boosted();
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    append(*manager, deployStream(180));  // 14.4 s
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "deploy kubernetis now");
    EXPECT_EQ(manager->finish(), "deploy Kubernetes now");
    EXPECT_EQ(partials.back(), "deploy Kubernetes now");
}

TEST_F(StreamingUnifiedAsrManagerVocabularyTest, ASegmentEndsBeforeTheLastWordStartOnceFifteenSecondsGathered) {
    auto manager = boosted();
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    // 17 s: "deploy kubernetis" is the segment, "now" may still grow.
    append(*manager, deployStream(213));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "deploy Kubernetes now");
    EXPECT_EQ(partials.back(), "deploy Kubernetes now");
    EXPECT_EQ(manager->finish(), "deploy Kubernetes now");

    // The session stays through reset: the next stream is boosted too.
    manager->reset();
    append(*manager, deployStream(100));
    EXPECT_EQ(manager->finish(), "deploy Kubernetes now");
}

TEST_F(StreamingUnifiedAsrManagerVocabularyTest, TokensWhoseAudioCameBeforeTheVocabularyAreCommittedUnrescored) {
    auto manager = boosted(false);
    const auto audio = deployStream(100);
    // Configured after 3 s of audio arrived: "kubernetis" at 2.8 s has no kept audio.
    append(*manager, std::span(audio).first(48000));
    manager->configureVocabularyBoosting(vocabulary(), ctcModels());
    append(*manager, std::span(audio).subspan(48000));
    EXPECT_EQ(manager->finish(), "deploy kubernetis now");
}

TEST_F(StreamingUnifiedAsrManagerVocabularyTest, TextDecodedBeforeConfiguringIsCommittedAsItIs) {
    auto manager = boosted(false);
    const auto audio = deployStream(100);
    // Windows up to 66560 samples decode frames up to 39: "now" at 50 waits.
    append(*manager, std::span(audio).first(80000));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "deploy kubernetis");
    manager->configureVocabularyBoosting(vocabulary(), ctcModels());
    EXPECT_EQ(manager->getPartialTranscript(), "deploy kubernetis");
    append(*manager, std::span(audio).subspan(80000));
    EXPECT_EQ(manager->finish(), "deploy kubernetis now");
}

TEST_F(StreamingUnifiedAsrManagerVocabularyTest, SixtySecondsWithoutAWordStartAreRescoredAsAtTheEnd) {
    auto manager = boosted();
    // "deploy" is cut off at 15 s; "kubernetis" at 2 s then waits alone, a word that may still grow.
    const auto audio = withSpokenWord(unifiedToneAudio(codesAt(800, {{5, 0}, {25, 1}})), "kubernetes", 20);
    append(*manager, std::span(audio).first(50 * 16000));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "deploy kubernetis");
    // Its audio is kept from 1 s: at 61 s a minute is pending and the segment is cut.
    append(*manager, std::span(audio).subspan(50 * 16000));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "deploy Kubernetes");
}

TEST_F(StreamingUnifiedAsrManagerVocabularyTest, ASessionThatCannotBeMadeKeepsTheEarlierOne) {
    auto manager = boosted();
    std::filesystem::remove(tessaro::CtcModels::defaultCacheDirectory(tessaro::CtcModelVariant::ctc110m) / "tokenizer.json");
    EXPECT_ANY_THROW(manager->configureVocabularyBoosting(vocabulary(), ctcModels()));
    append(*manager, deployStream(100));
    EXPECT_EQ(manager->finish(), "deploy Kubernetes now");
    EXPECT_EQ(linesWith("Vocabulary boosting configured with 2 terms").size(), 1u);
}

}  // namespace
