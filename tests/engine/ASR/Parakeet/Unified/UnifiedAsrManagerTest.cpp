/*
 * Tests the offline batch manager, which cuts a recording into overlapping encoder windows and
 * merges their tokens. The tests cover token timings, window counts, merging across seams, the
 * finish/append buffer, failure paths and vocabulary rescoring. Each test loads a scripted model
 * set through the fixture, and calls() counts encoder runs. Audio is built from codes placed at
 * 0.08 s frames, so the expected text and start times follow from the map given to codesAt.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

#include "engine/ASR/Parakeet/Unified/UnifiedTokenTimings.hpp"
#include "tests/engine/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"
#include "tests/support/Eventually.hpp"

#include <gtest/gtest.h>

#include <future>

namespace {

using tessaro::ASRError;
using tessaro::FrameToken;
using tessaro::TokenTiming;
using tessaro::UnifiedAsrManager;
using tessaro::UnifiedEncoderPrecision;
using testsupport::UnifiedModelOptions;
using testsupport::unifiedToneAudio;
using unifiedtest::catalogue;
using unifiedtest::codesAt;

// Tests feed audio only through appendAudio, wrapping the raw samples in a mono buffer first.
void append(UnifiedAsrManager& manager, std::span<const float> samples) {
    manager.appendAudio(*streamingtest::monoBuffer(samples));
}

class UnifiedAsrManagerTest : public unifiedtest::UnifiedFixture {
protected:
    // The realign flag goes into the catalogue config; the batch layout tests show that false
    // leaves every seam without frame ranges.
    std::unique_ptr<UnifiedAsrManager> loaded(const UnifiedModelOptions& options = {}, bool realign = true) {
        auto manager = std::make_unique<UnifiedAsrManager>(std::nullopt, catalogue(13, 13, realign), UnifiedEncoderPrecision::int8);
        manager->loadModelsFrom(writeSet(options));
        return manager;
    }
};

TEST_F(UnifiedAsrManagerTest, TokenTimingsEndAtTheNextTokenAndTheClip) {
    const tessaro::TokenVocabulary vocabulary{{1, "\u2581a"}, {2, "b"}};
    const std::vector<FrameToken> merged{{1, 10, 0.5f, 0}, {7, 11, 0.9f, 0}, {2, 10, 0.6f, 0}, {1, 20, 0.7f, 0}};
    // The unknown 7 is skipped; a token at the previous one's frame shortens it to nothing.
    EXPECT_EQ(UnifiedAsrManager::tokenTimings(merged, 0.08, vocabulary, std::nullopt),
              (std::vector<TokenTiming>{{" a", 1, 0.08 * 10, 0.08 * 10, 0.5f},
                                        {"b", 2, 0.08 * 10, 0.08 * 10 + 0.08, 0.6f},
                                        {" a", 1, 0.08 * 20, 0.08 * 20 + 0.08, 0.7f}}));
    struct Case {
        std::optional<double> clip;
        double lastEnd;
    };
    // With a 1.65 s clip the last end is 1.65. With 1.5, before the token's 1.6 s start, the end
    // stays at the start. With 2.0, past the frame's end, it stays at 1.68.
    for (const Case& c : {Case{1.65, 1.65}, Case{1.5, 0.08 * 20}, Case{2.0, 0.08 * 20 + 0.08}}) {
        EXPECT_DOUBLE_EQ(UnifiedAsrManager::tokenTimings(merged, 0.08, vocabulary, c.clip).back().endTime, c.lastEnd) << *c.clip;
    }
    // No tokens give no timings, even when a clip is given.
    EXPECT_TRUE(UnifiedAsrManager::tokenTimings({}, 0.08, vocabulary, 1.0).empty());
}

// Empty input returns empty text without running the encoder.
TEST_F(UnifiedAsrManagerTest, AnEmptyRecordingRunsNoEncoder) {
    auto manager = loaded();
    EXPECT_EQ(manager->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
    EXPECT_EQ(manager->transcribe(std::vector<float>{}), "");
    EXPECT_EQ(calls().encoder, 0);
}

// The window holds 239360 samples, so 239361 samples need a second window. The token at frame 180
// (14.4 s) must come out once, not once per window.
TEST_F(UnifiedAsrManagerTest, OneSampleMoreThanAWindowIsTwoWindows) {
    auto manager = loaded();
    // 188 frames would be 240640 samples; the resize cuts the audio, but every code still lies
    // within it.
    auto audio = unifiedToneAudio(codesAt(188, {{3, 0}, {4, 1}, {180, 6}}));
    audio.resize(239361);
    EXPECT_EQ(manager->transcribe(audio), "hello now");
    // Counted after transcribe only, before transcribeWithTimings runs again.
    EXPECT_EQ(calls().encoder, 2);
    const auto result = manager->transcribeWithTimings(audio);
    EXPECT_EQ(result.text, "hello now");
    ASSERT_EQ(result.tokenTimings.size(), 3u);
    EXPECT_DOUBLE_EQ(result.tokenTimings[2].startTime, 180 * 0.08);
    EXPECT_FLOAT_EQ(result.tokenTimings[2].confidence, 0.9f);
}

// 7500 frames of 0.08 s is 600 s of audio, with a token every 5 frames. Both realign settings must
// give every token once, in order, at its own start frame, across all 46 seams.
TEST_F(UnifiedAsrManagerTest, ATenMinuteRecordingGivesEachTokenOnceAcrossSeams) {
    constexpr std::int64_t frames = 7500;
    std::map<std::int64_t, std::int64_t> codes;
    for (std::int64_t frame = 2, code = 0; frame < frames; frame += 5, code = (code + 1) % 10) codes[frame] = code;
    const auto audio = unifiedToneAudio(codesAt(frames, codes));
    std::string text;
    for (const auto& [frame, code] : codes) text += tessaro::UnifiedTokenTimings::spacedPiece(unifiedtest::pieces().at(code));
    // Drops the leading space that spacedPiece puts on the first word.
    text.erase(0, 1);
    for (const bool realign : {true, false}) {
        SCOPED_TRACE(realign);
        auto manager = loaded({}, realign);
        const auto result = manager->transcribeWithTimings(audio);
        EXPECT_EQ(result.text, text);
        ASSERT_EQ(result.tokenTimings.size(), codes.size());
        auto timing = result.tokenTimings.begin();
        for (const auto& [frame, code] : codes) {
            ASSERT_EQ(timing->tokenId, code);
            ASSERT_DOUBLE_EQ(timing->startTime, static_cast<double>(frame) * 0.08);
            ++timing;
        }
        // 600 s: starts every 207360 samples while a window reaches past its overlap.
        EXPECT_EQ(calls().encoder, 47);
    }
}

// The offline manager transcribes only in finish. processBufferedAudio neither runs the encoder
// nor calls back, and finish empties the buffer after use.
TEST_F(UnifiedAsrManagerTest, FinishTranscribesTheBufferAndCallsBack) {
    auto manager = loaded();
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    // An empty buffer still calls back once, with the empty text.
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(partials, std::vector<std::string>{""});
    EXPECT_EQ(manager->getPartialTranscript(), "");

    append(*manager, unifiedToneAudio(codesAt(30, {{3, 0}, {4, 1}})));
    manager->processBufferedAudio();
    EXPECT_EQ(partials.size(), 1u);  // only finish calls back
    EXPECT_EQ(calls().encoder, 0);
    EXPECT_EQ(manager->finish(), "hello");
    EXPECT_EQ(partials.back(), "hello");
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
    // The buffer was emptied.
    EXPECT_EQ(manager->finish(), "");

    // reset drops both the buffered audio and the last partial text.
    append(*manager, unifiedToneAudio(codesAt(30, {{3, 2}})));
    manager->reset();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_EQ(manager->finish(), "");
}

TEST_F(UnifiedAsrManagerTest, AFailedFinishKeepsTheBufferAndTheLastText) {
    // The scripted encoder fails on its second run. So the second finish throws, keeps its audio
    // and leaves "hello" as the partial. The retry then turns that kept audio into "world".
    auto manager = loaded(UnifiedModelOptions().failingAt("encoder", 2));
    append(*manager, unifiedToneAudio(codesAt(30, {{3, 0}, {4, 1}})));
    EXPECT_EQ(manager->finish(), "hello");
    append(*manager, unifiedToneAudio(codesAt(30, {{3, 2}, {4, 3}})));
    EXPECT_ANY_THROW(manager->finish());
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
    EXPECT_EQ(manager->finish(), "world");
}

TEST_F(UnifiedAsrManagerTest, AudioAppendedDuringFinishBelongsToTheNextUtterance) {
    // 1500 frames is 120 s. The append waits until the first encoder run has begun, so finish has
    // already taken its buffer. The appended "now" goes to the next finish.
    auto manager = loaded();
    // Long enough that finish is still transcribing when the append comes.
    append(*manager, unifiedToneAudio(codesAt(1500, {{3, 0}, {4, 1}})));
    auto finishing = std::async(std::launch::async, [&] { return manager->finish(); });
    ASSERT_TRUE(testsupport::eventually([&] { return calls().encoder > 0; }, std::chrono::seconds(60)));
    append(*manager, unifiedToneAudio(codesAt(30, {{3, 6}})));
    EXPECT_EQ(finishing.get(), "hello");
    EXPECT_EQ(manager->finish(), "now");
}

// Without loaded models, transcribe, transcribeWithTimings (even on empty input) and finish with
// buffered audio all throw ASRError. After cleanup, the error kind is notInitialized.
TEST_F(UnifiedAsrManagerTest, TranscribingNeedsLoadedModels) {
    UnifiedAsrManager manager(std::nullopt, catalogue(13, 13), UnifiedEncoderPrecision::fp16);
    EXPECT_THROW(manager.transcribe(std::vector<float>(100, 0.0f)), ASRError);
    EXPECT_THROW(manager.transcribeWithTimings(std::vector<float>{}), ASRError);
    append(manager, std::vector<float>(100, 0.0f));
    EXPECT_THROW(manager.finish(), ASRError);

    auto loadedManager = loaded();
    loadedManager->cleanup();
    EXPECT_FALSE(linesWith("UnifiedAsrManager resources cleaned up").empty());
    try {
        loadedManager->transcribe(std::vector<float>(100, 0.0f));
        ADD_FAILURE();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
    }
}

TEST_F(UnifiedAsrManagerTest, MissingEncoderOutputsFail) {
    // The scripted encoder leaves out its encoder_length output, and transcribe must report that
    // the encoder produced no output.
    auto manager = loaded(UnifiedModelOptions().omitting("encoder_length"));
    try {
        manager->transcribe(unifiedToneAudio(codesAt(30, {{3, 0}})));
        ADD_FAILURE();
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Unified encoder failed to produce output");
    }
}

TEST_F(UnifiedAsrManagerTest, BuffersAreConvertedLikeAppendedAudio) {
    auto manager = loaded();
    // 32 kHz mono of a quiet stream, then the same as a buffer of the target format.
    const auto buffer = streamingtest::bufferOf(platform::audio::AudioFormat::standard(32000, 1), 64000,
                                                [](std::uint32_t, std::uint32_t) { return 0.0f; });
    EXPECT_EQ(manager->transcribe(*buffer), "");
    EXPECT_EQ(calls().encoder, 1);
    EXPECT_EQ(manager->transcribe(*streamingtest::monoBuffer(unifiedToneAudio(codesAt(30, {{3, 0}, {4, 1}})))), "hello");
}

class UnifiedAsrManagerVocabularyTest : public unifiedtest::UnifiedVocabularyFixture {};

// Before configuring, the plain decode is returned. After configuring, the text is rescored to
// "Kubernetes", but the timing keeps the piece that was heard, " kubernetis". finish on the same
// audio is rescored too.
TEST_F(UnifiedAsrManagerVocabularyTest, TheWholeRecordingIsRescoredAndTheTimingsStay) {
    UnifiedAsrManager manager(std::nullopt, catalogue(13, 13), UnifiedEncoderPrecision::int8);
    manager.loadModelsFrom(writeSet({}, unifiedtest::vocabularyPieces()));
    // "deploy kubernetis now" heard, "kubernetes" spoken from 2.4 s.
    const auto audio = unifiedtest::withSpokenWord(unifiedToneAudio(codesAt(100, {{10, 0}, {35, 1}, {50, 2}})),
                                                   "kubernetes", 30);
    EXPECT_EQ(manager.transcribe(audio), "deploy kubernetis now");
    manager.configureVocabularyBoosting(vocabulary(), ctcModels());
    EXPECT_EQ(linesWith("Vocabulary boosting configured with 2 terms").size(), 1u);
    EXPECT_EQ(manager.transcribe(audio), "deploy Kubernetes now");
    const auto result = manager.transcribeWithTimings(audio);
    EXPECT_EQ(result.text, "deploy Kubernetes now");
    ASSERT_EQ(result.tokenTimings.size(), 3u);
    EXPECT_EQ(result.tokenTimings[1].token, " kubernetis");
    append(manager, audio);
    EXPECT_EQ(manager.finish(), "deploy Kubernetes now");
}

}  // namespace
