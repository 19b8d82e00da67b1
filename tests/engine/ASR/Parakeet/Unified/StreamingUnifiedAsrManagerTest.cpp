/*
 * Tests StreamingUnifiedAsrManager on scripted models from UnifiedFixture. The audio is
 * tone-coded: each code placed at a frame comes back as that token at that frame. loaded() builds
 * a manager for a config and model options, then loads the fixture's written model set. calls()
 * counts the encoder and joint invocations, so tests can check when windows run. The cases cover
 * transcript and timings, window scheduling across random buffer splits, retry after a failed
 * model call, loading state, audio conversion, partial callbacks, and the static segment helpers.
 */
#include "engine/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include "engine/ASR/Parakeet/Unified/UnifiedTokenTimings.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "tests/engine/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using tessaro::ASRError;
using tessaro::StreamingUnifiedAsrManager;
using tessaro::TokenTiming;
using tessaro::UnifiedConfig;
using tessaro::UnifiedEncoderPrecision;
using testsupport::UnifiedModelOptions;
using testsupport::unifiedToneAudio;
using unifiedtest::catalogue;
using unifiedtest::codesAt;

// A token's id and start frame.
struct Decoded {
    std::int64_t token;
    std::int64_t frame;
    bool operator==(const Decoded&) const = default;
};

std::vector<Decoded> decodedOf(const std::vector<TokenTiming>& timings) {
    std::vector<Decoded> decoded;
    // Frames are 0.08 s long, so a start time of 0.24 s rounds to frame 3.
    for (const auto& timing : timings) decoded.push_back({timing.tokenId, std::llround(timing.startTime / 0.08)});
    return decoded;
}

// A code every third frame from frame 2 on, cycling through the ten with pieces.
std::map<std::int64_t, std::int64_t> everyThirdFrame(std::int64_t frames) {
    std::map<std::int64_t, std::int64_t> codes;
    // Codes go at frames 2, 5, 8, … and cycle through 0 to 9. For 750 frames, that gives 250
    // codes.
    for (std::int64_t frame = 2, code = 0; frame < frames; frame += 3, code = (code + 1) % 10) codes[frame] = code;
    return codes;
}

class StreamingUnifiedAsrManagerTest : public unifiedtest::UnifiedFixture {
protected:
    std::unique_ptr<StreamingUnifiedAsrManager> loaded(const UnifiedConfig& config = catalogue(13, 13),
                                                       const UnifiedModelOptions& options = {}) {
        auto manager = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, config, UnifiedEncoderPrecision::int8);
        manager->loadModelsFrom(writeSet(options));
        return manager;
    }
    static void append(StreamingUnifiedAsrManager& manager, std::span<const float> samples) {
        manager.appendAudio(*streamingtest::monoBuffer(samples));
    }
    // Returns the kind of the ASRError the call throws. If nothing is thrown, it records a test
    // failure.
    static ASRError::Kind kindOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const ASRError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no ASRError";
        return ASRError::Kind::processingFailed;
    }
};

TEST_F(StreamingUnifiedAsrManagerTest, TonesBecomeTokensAtTheirFrames) {
    auto manager = loaded();
    EXPECT_EQ(manager->displayName(), "Parakeet Unified 0.6B (2080ms)");
    // Seven codes, at frames 3 to 50, become the four words of the expected text.
    append(*manager, unifiedToneAudio(codesAt(60, {{3, 0}, {4, 1}, {10, 2}, {11, 3}, {30, 4}, {31, 5}, {50, 6}})));
    EXPECT_EQ(manager->finish(), "hello world again now");
    const auto timings = manager->consumeTokenTimings();
    EXPECT_EQ(decodedOf(timings), (std::vector<Decoded>{{0, 3}, {1, 4}, {2, 10}, {3, 11}, {4, 30}, {5, 31}, {6, 50}}));
    EXPECT_EQ(timings[0].token, " hel");
    // Token 0 starts at frame 3 and ends at 0.32 s, which is frame 4, where the next token starts.
    EXPECT_DOUBLE_EQ(timings[0].endTime, 0.32);
    EXPECT_FLOAT_EQ(timings[0].confidence, 0.9f);
    // consumeTokenTimings hands the timings over once. A second call finds them gone.
    EXPECT_TRUE(manager->consumeTokenTimings().empty());
}

TEST_F(StreamingUnifiedAsrManagerTest, WordTimingsAreConsumedToo) {
    auto manager = loaded();
    append(*manager, unifiedToneAudio(codesAt(30, {{3, 0}, {4, 1}, {10, 2}, {11, 3}})));
    manager->finish();
    const auto words = manager->consumeWordTimings();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, "hello");
    EXPECT_EQ(words[1].word, "world");
    EXPECT_TRUE(manager->consumeWordTimings().empty());
}

// With no audio, finish returns "" without calling the encoder or the joint.
TEST_F(StreamingUnifiedAsrManagerTest, FinishOnAnEmptyStreamRunsNoModel) {
    auto manager = loaded(catalogue(13, 13), UnifiedModelOptions());
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(calls().encoder, 0);
    EXPECT_EQ(calls().joint, 0);
}

// 33279 samples is one short of the 33280-sample first window, so no encoder call runs and the
// samples stay buffered.
TEST_F(StreamingUnifiedAsrManagerTest, LessThanTheFirstWindowRunsNoModelAndKeepsTheSamples) {
    auto manager = loaded();
    const auto audio = unifiedToneAudio(codesAt(26, {{3, 0}, {4, 1}}));
    append(*manager, std::span(audio).first(33279));
    manager->processBufferedAudio();
    EXPECT_EQ(calls().encoder, 0);
    // The remaining samples complete the window. Exactly one encoder run then yields "hello" from
    // the kept samples.
    append(*manager, std::span(audio).subspan(33279));
    manager->processBufferedAudio();
    EXPECT_EQ(calls().encoder, 1);
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
}

// After finish, appended audio and processing are ignored. No encoder call runs, and finish
// repeats the same text.
TEST_F(StreamingUnifiedAsrManagerTest, FinishClosesTheStreamUntilReset) {
    auto manager = loaded();
    append(*manager, unifiedToneAudio(codesAt(40, {{3, 0}, {4, 1}, {30, 6}})));
    EXPECT_EQ(manager->finish(), "hello now");
    const auto encoded = calls().encoder;
    append(*manager, unifiedToneAudio(codesAt(40, {{5, 2}, {6, 3}})));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->finish(), "hello now");
    EXPECT_EQ(calls().encoder, encoded);

    // reset opens a new stream: the transcript is cleared, and frames count again from the new
    // audio's start (5 and 6, not offset by the earlier 40).
    manager->reset();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    append(*manager, unifiedToneAudio(codesAt(20, {{5, 2}, {6, 3}})));
    EXPECT_EQ(manager->finish(), "world");
    // Timings restart with the stream.
    EXPECT_EQ(decodedOf(manager->consumeTokenTimings()), (std::vector<Decoded>{{2, 5}, {3, 6}}));
}

// Each streaming geometry, fed in random pieces, must give the same tokens at the same frames and
// the same text as the whole audio would.
TEST_F(StreamingUnifiedAsrManagerTest, EveryGeometryDecodesRandomBuffersAsOneBuffer) {
    constexpr std::int64_t frames = 750;  // 60 s
    const auto codes = everyThirdFrame(frames);
    const auto audio = unifiedToneAudio(codesAt(frames, codes));
    // What one buffer gives: each token once, at its own frame.
    std::vector<Decoded> expected;
    std::string text;
    for (const auto& [frame, code] : codes) {
        expected.push_back({code, frame});
        text += tessaro::UnifiedTokenTimings::spacedPiece(unifiedtest::pieces().at(code));
    }
    // Drops the first character, the space spacedPiece adds before the first word, to match the
    // trimmed transcript.
    text.erase(0, 1);
    std::mt19937 random(1213);
    for (const UnifiedConfig& config : unifiedtest::streamingGeometries()) {
        SCOPED_TRACE(config.contextSuffix());
        auto manager = loaded(config);
        std::vector<std::string> partials;
        manager->setPartialTranscriptCallback([&](const std::string& partial) { partials.push_back(partial); });
        for (std::size_t at = 0; at < audio.size();) {
            // Each piece is 1 to 40000 samples, capped at what is left, so windows are cut at
            // arbitrary points.
            const auto size = std::min<std::size_t>(std::uniform_int_distribution<std::size_t>(1, 40000)(random), audio.size() - at);
            append(*manager, std::span(audio).subspan(at, size));
            manager->processBufferedAudio();
            at += size;
        }
        EXPECT_EQ(manager->finish(), text);
        const auto timings = manager->consumeTokenTimings();
        EXPECT_EQ(decodedOf(timings), expected);
        ASSERT_FALSE(timings.empty());
        // Each token ends where the next starts at the latest.
        for (std::size_t i = 0; i + 1 < timings.size(); ++i) ASSERT_LE(timings[i].endTime, timings[i + 1].startTime);
        ASSERT_FALSE(partials.empty());
        // The last partial equals the final text.
        EXPECT_EQ(partials.back(), text);
    }
}

// A clean run gives the reference text and timings. Then each model in turn is scripted to fail at
// a given call.
TEST_F(StreamingUnifiedAsrManagerTest, AFailedWindowIsPlannedAgainAndLosesNothing) {
    const auto audio = unifiedToneAudio(codesAt(120, everyThirdFrame(120)));
    auto clean = loaded();
    append(*clean, audio);
    const std::string text = clean->finish();
    const auto timings = clean->consumeTokenTimings();

    for (const auto& options : {UnifiedModelOptions().failingAt("encoder", 3), UnifiedModelOptions().failingAt("joint", 40),
                                UnifiedModelOptions().failingAt("decoder", 20)}) {
        SCOPED_TRACE(options.failingModel);
        auto manager = loaded(catalogue(13, 13), options);
        append(*manager, audio);
        // The first processing throws. The second resumes, and finish must give exactly the clean
        // text and timings, with nothing lost or repeated.
        EXPECT_ANY_THROW(manager->processBufferedAudio());
        manager->processBufferedAudio();
        EXPECT_EQ(manager->finish(), text);
        EXPECT_EQ(manager->consumeTokenTimings(), timings);
    }
}

// If either encoder output is missing, processing fails with this processingFailed message.
TEST_F(StreamingUnifiedAsrManagerTest, MissingEncoderOutputsFailTheWindow) {
    for (const char* output : {"encoder", "encoder_length"}) {
        auto manager = loaded(catalogue(13, 13), UnifiedModelOptions().omitting(output));
        append(*manager, unifiedToneAudio(codesAt(30, {{3, 0}})));
        try {
            manager->processBufferedAudio();
            ADD_FAILURE() << output;
        } catch (const ASRError& error) {
            EXPECT_STREQ(error.what(), "ASR processing failed: Unified encoder failed to produce output");
        }
    }
}

TEST_F(StreamingUnifiedAsrManagerTest, ProcessingNeedsLoadedModels) {
    // Built but never loaded. The display name depends only on the config.
    StreamingUnifiedAsrManager manager(std::nullopt, catalogue(7, 1), UnifiedEncoderPrecision::int8);
    EXPECT_EQ(manager.displayName(), "Parakeet Unified 0.6B (640ms)");
    append(manager, unifiedToneAudio(codesAt(30, {{3, 0}})));
    EXPECT_EQ(kindOf([&] { manager.processBufferedAudio(); }), ASRError::Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { manager.finish(); }), ASRError::Kind::notInitialized);

    auto loadedManager = loaded();
    // cleanup logs its message and returns the manager to the notInitialized state.
    loadedManager->cleanup();
    EXPECT_TRUE(!linesWith("StreamingUnifiedAsrManager resources cleaned up").empty());
    EXPECT_EQ(kindOf([&] { loadedManager->processBufferedAudio(); }), ASRError::Kind::notInitialized);
}

TEST_F(StreamingUnifiedAsrManagerTest, ConvertsBuffersAndAppendsNothingOnFailure) {
    auto manager = loaded();
    // 48 kHz stereo of a quiet stream: 99840 frames become 33280 samples, the first window.
    const auto stereo = streamingtest::bufferOf(platform::audio::AudioFormat::standard(48000, 2), 99840,
                                                [](std::uint32_t, std::uint32_t) { return 0.0f; });
    // 48 kHz stereo is converted on append. 99840 frames become 33280 samples, exactly one window.
    manager->appendAudio(*stereo);
    manager->processBufferedAudio();
    EXPECT_EQ(calls().encoder, 1);
    const auto bad = streamingtest::bufferOf(platform::audio::AudioFormat::standard(1e-6, 3), 5, [](auto, auto) { return 0.5f; });
    EXPECT_THROW(manager->appendAudio(*bad), tessaro::AudioConverterError);
    // Nothing was buffered: exactly one chunk more makes the next window.
    append(*manager, std::vector<float>(16639, 0.0f));
    manager->processBufferedAudio();
    EXPECT_EQ(calls().encoder, 1);
    append(*manager, std::vector<float>(1, 0.0f));
    manager->processBufferedAudio();
    EXPECT_EQ(calls().encoder, 2);
}

TEST_F(StreamingUnifiedAsrManagerTest, PartialsComeOnlyFromWindowsWithTokens) {
    auto manager = loaded();
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    const auto audio = unifiedToneAudio(codesAt(60, {{3, 0}, {4, 1}, {40, 6}}));
    // 33280 + 16640 samples cover two windows. Only the first holds tokens, so exactly one partial
    // is raised.
    append(*manager, std::span(audio).first(33280 + 16640 * 1));
    manager->processBufferedAudio();  // two windows: tokens in the first only
    EXPECT_EQ(partials, std::vector<std::string>{"hello"});
    append(*manager, std::span(audio).subspan(33280 + 16640));
    manager->finish();
    // finish decodes the rest, including the token at frame 40, and raises the second partial.
    EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello now"}));
}

TEST_F(StreamingUnifiedAsrManagerTest, ACallbackCallingBackFailsWithoutUndoingItsWindow) {
    auto manager = loaded();
    // The callback calls back into the manager while a window is being delivered, which raises
    // std::logic_error.
    manager->setPartialTranscriptCallback([&](const std::string&) { manager->getPartialTranscript(); });
    append(*manager, unifiedToneAudio(codesAt(60, {{3, 0}, {4, 1}, {40, 6}})));
    EXPECT_THROW(manager->processBufferedAudio(), std::logic_error);
    manager->setPartialTranscriptCallback(nullptr);
    // The failed callback did not undo its window: after clearing the callback, finish gives the
    // text once, with nothing duplicated or lost.
    EXPECT_EQ(manager->finish(), "hello now");
}

TEST_F(StreamingUnifiedAsrManagerTest, TheTranscriptIsTrimmedButKeepsInnerSpacing) {
    auto manager = loaded();
    // "▁x" "y" "▁z": " x" "y" " z".
    append(*manager, unifiedToneAudio(codesAt(30, {{3, 7}, {5, 8}, {7, 9}})));
    // The leading space is trimmed; the space between "xy" and "z" stays.
    EXPECT_EQ(manager->finish(), "xy z");
    EXPECT_EQ(manager->getPartialTranscript(), "xy z");
}

TEST_F(StreamingUnifiedAsrManagerTest, TokensWithoutAPieceAreCountedButNotShown) {
    auto manager = loaded();
    // Code 11 has no piece: it adds no text and no timing entry, and the tokens around it keep
    // their frames.
    append(*manager, unifiedToneAudio(codesAt(30, {{3, 0}, {4, 11}, {5, 1}})));
    EXPECT_EQ(manager->finish(), "hello");
    EXPECT_EQ(decodedOf(manager->consumeTokenTimings()), (std::vector<Decoded>{{0, 3}, {1, 5}}));
}

TEST_F(StreamingUnifiedAsrManagerTest, VocabularySegmentCut) {
    auto timings = [](std::vector<std::string> texts) {
        std::vector<TokenTiming> list;
        for (auto& text : texts) list.push_back({text, 0, 0, 0, 0});
        return list;
    };
    struct Case {
        std::vector<std::string> texts;
        bool force;
        std::optional<std::size_t> cut;
    };
    for (const Case& c : {Case{{" a", "b", " c"}, false, 2}, Case{{" a", "b"}, false, std::nullopt},
                          Case{{" a", "b"}, true, 2}, Case{{}, true, std::nullopt}, Case{{"a", "b"}, false, std::nullopt},
                          Case{{" a", " b", "c", "d"}, false, 1}}) {
        // As the cases show, the cut comes before the last token that starts with a space, never
        // at index 0: " a","b"," c" gives 2, and " a"," b","c","d" gives 1. With force and no such
        // token, the cut is at the end (2). An empty list gives none, even with force.
        EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(timings(c.texts), c.force), c.cut);
    }
}

TEST_F(StreamingUnifiedAsrManagerTest, SegmentLocalTimings) {
    const std::vector<TokenTiming> timings{{" a", 1, 9.0, 9.5, 0.5f}, {"b", 2, 10.0, 10.25, 0.7f}, {" c", 3, 12.0, 12.5, 0.9f}};
    // Tokens starting before 10.0 s are dropped. The rest are shifted by −10 s, so "b" at
    // 10.0–10.25 becomes 0.0–0.25 and keeps its id and confidence.
    EXPECT_EQ(StreamingUnifiedAsrManager::segmentLocalTimings(timings, 10.0),
              (std::vector<TokenTiming>{{"b", 2, 0.0, 0.25, 0.7f}, {" c", 3, 2.0, 2.5, 0.9f}}));
    // No token starts at or after 13.0 s, so the result is empty.
    EXPECT_TRUE(StreamingUnifiedAsrManager::segmentLocalTimings(timings, 13.0).empty());
}

}  // namespace
