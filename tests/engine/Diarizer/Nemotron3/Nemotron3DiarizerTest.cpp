/*
 * Exercises the fast-preset diarizer on a scripted model using a pure tone: frame counts for whole
 * recordings, chunk skipping driven by a speech mask, when streaming releases chunks, how the
 * stream refuses calls after it ends or fails, and how probabilities become speaker segments.
 * Frame counts follow samples / 160 + 1, so one second gives 101 frames and three seconds give
 * 301. A fast chunk covers 72 mel frames.
 */
#include "engine/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "tests/support/Nemotron3ScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace {

using tessaro::Nemotron3Config;
using tessaro::Nemotron3Diarizer;
using tessaro::Nemotron3Segment;

std::vector<float> tone(std::size_t samples) {
    std::vector<float> audio(samples);
    // A 440 Hz sine at amplitude 0.3, sampled at 16000 per second.
    for (std::size_t n = 0; n < samples; ++n) audio[n] = 0.3F * std::sin(2.0F * std::numbers::pi_v<float> * 440.0F * n / 16000.0F);
    return audio;
}

class Nemotron3DiarizerTest : public ::testing::Test {
protected:
    // The folder is rewritten on each call, so options such as failure injection apply only to the
    // diarizer returned.
    Nemotron3Diarizer diarizer(const nemotron3test::ScriptedOptions& options = {}) {
        const auto& config = Nemotron3Config::fast();
        nemotron3test::writeModelFolder(folder.path(), config, options);
        return Nemotron3Diarizer(config, tessaro::Nemotron3Models::load(config, folder.path(),
                                                                        platform::ml::MLComputeUnits::cpuOnly));
    }

    testsupport::TemporaryFolder folder;
};

TEST_F(Nemotron3DiarizerTest, AWholeSecondGivesOneHundredAndOneFrames) {
    auto fast = diarizer();
    const auto result = fast.processComplete(tone(16000), std::nullopt);
    EXPECT_EQ(result.frameCount, 101);
    EXPECT_EQ(result.probabilities.size(), 101U * 8U);
    const auto& profile = fast.lastProfile();
    // 101 frames need two 72-frame chunks.
    EXPECT_EQ(profile.chunkCount, 2);
    EXPECT_EQ(profile.skippedChunks, 0);
    EXPECT_GT(profile.melSeconds, 0.0);
    EXPECT_GT(profile.inferenceSeconds, 0.0);
    EXPECT_GT(profile.predictSeconds, 0.0);
    for (const double seconds : {profile.melSeconds, profile.chunkSliceSeconds, profile.inferenceSeconds,
                                 profile.inputPrepSeconds, profile.predictSeconds, profile.readbackSeconds,
                                 profile.stateUpdateSeconds, profile.outputAppendSeconds}) {
        EXPECT_GE(seconds, 0.0);
        EXPECT_LE(seconds, profile.totalSeconds);
    }
    // Input preparation, prediction and readback are parts of inference, so their sum cannot
    // exceed it.
    EXPECT_LE(profile.inputPrepSeconds + profile.predictSeconds + profile.readbackSeconds, profile.inferenceSeconds);
    // Empty audio is accepted and yields zero frames instead of throwing.
    const auto empty = fast.processComplete({}, std::nullopt);
    EXPECT_EQ(empty.frameCount, 0);
    EXPECT_TRUE(empty.probabilities.empty());
}

TEST_F(Nemotron3DiarizerTest, AnAllSilentSpeechMaskRunsNoStep) {
    auto fast = diarizer();
    const auto audio = tone(16000 * 3);
    // 301 frames split into five chunks (4 × 72 = 288, and a fifth covers the last 13); with no
    // speech anywhere, each is skipped and its probabilities stay zero.
    const auto result = fast.processComplete(audio, std::vector<bool>(301, false));
    EXPECT_EQ(result.frameCount, 301);
    EXPECT_TRUE(std::all_of(result.probabilities.begin(), result.probabilities.end(), [](float v) { return v == 0; }));
    EXPECT_EQ(fast.lastProfile().chunkCount, 0);
    EXPECT_EQ(fast.lastProfile().skippedChunks, 5);
    EXPECT_EQ(fast.lastProfile().inferenceSeconds, 0.0);

    std::vector<bool> secondChunk(301, false);
    // Frame 100 falls in the second chunk (frames 72 to 143), so only that chunk runs and the
    // other four are skipped.
    secondChunk[100] = true;
    fast.processComplete(audio, secondChunk);
    EXPECT_EQ(fast.lastProfile().chunkCount, 1);
    EXPECT_EQ(fast.lastProfile().skippedChunks, 4);
}

TEST_F(Nemotron3DiarizerTest, StreamingASecondReleasesSeventyTwoThenTwentyNineFrames) {
    auto fast = diarizer();
    fast.appendAudio(tone(16000));
    // 101 frames are fewer than the 104 mel frames a fast chunk needs with its right context, so
    // nothing is released until finishStream flushes.
    EXPECT_TRUE(fast.processBufferedAudio().empty());
    const auto results = fast.finishStream();
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[0].frameCount, 72);
    EXPECT_EQ(results[1].frameCount, 29);
    EXPECT_EQ(results[1].probabilities.size(), 29U * 8U);
    EXPECT_EQ(fast.streamedFrameCount(), 101);
    // After finishing, further finish and process calls return nothing, but appending throws until
    // reset.
    EXPECT_TRUE(fast.finishStream().empty());
    EXPECT_TRUE(fast.processBufferedAudio().empty());

    try {
        fast.appendAudio(tone(10));
        ADD_FAILURE() << "accepted audio after finishStream";
    } catch (const tessaro::Nemotron3Error& error) {
        EXPECT_STREQ(error.what(), "Invalid Nemotron 3 diarization state: appendAudio after finishStream; call "
                                   "reset() first");
    }
    fast.reset();
    EXPECT_EQ(fast.streamedFrameCount(), 0);
    // 16800 samples give 106 frames, enough for one chunk with its right context.
    fast.appendAudio(tone(16800));
    EXPECT_EQ(fast.processBufferedAudio().size(), 1U);
}

TEST_F(Nemotron3DiarizerTest, StreamingAndWholeRecordingsGiveTheSameProbabilities) {
    const auto audio = tone(16000 * 4 + 123);
    auto whole = diarizer();
    const auto expected = whole.processComplete(audio, std::nullopt);
    auto streaming = diarizer();
    std::vector<float> streamed;
    for (std::size_t start = 0; start < audio.size(); start += 8000) {
        streaming.appendAudio(std::span(audio).subspan(start, std::min<std::size_t>(8000, audio.size() - start)));
        for (const auto& result : streaming.processBufferedAudio()) {
            streamed.insert(streamed.end(), result.probabilities.begin(), result.probabilities.end());
        }
    }
    for (const auto& result : streaming.finishStream()) {
        streamed.insert(streamed.end(), result.probabilities.begin(), result.probabilities.end());
    }
    ASSERT_EQ(streamed.size(), expected.probabilities.size());
    for (std::size_t i = 0; i < streamed.size(); ++i) {
        // Tolerance is relative, 1e-3 scaled by the expected magnitude.
        ASSERT_NEAR(streamed[i], expected.probabilities[i], 1e-3F * (1 + std::abs(expected.probabilities[i]))) << i;
    }
}

TEST_F(Nemotron3DiarizerTest, AFailedChunkStopsTheStreamUntilReset) {
    // The scripted model is set to fail at a FIFO length of 9, so an early chunk throws during
    // processing.
    auto failing = diarizer({.failAtFifoLength = 9});
    failing.appendAudio(tone(16000 * 3));
    EXPECT_ANY_THROW(failing.processBufferedAudio());
    const std::function<void()> refused[] = {
        [&] { failing.appendAudio(tone(10)); },
        [&] { failing.processBufferedAudio(); },
        [&] { failing.finishStream(); },
    };
    // After a failed chunk, all three streaming entry points throw the same invalid-state error
    // until reset.
    for (const auto& call : refused) {
        try {
            call();
            ADD_FAILURE() << "accepted";
        } catch (const tessaro::Nemotron3Error& error) {
            EXPECT_STREQ(error.what(), "Invalid Nemotron 3 diarization state: The stream stopped after a failed "
                                       "chunk; call reset() to start a new one");
        }
    }
    failing.reset();
    failing.appendAudio(tone(16800));
    EXPECT_EQ(failing.processBufferedAudio().size(), 1U);
}

TEST(Nemotron3DiarizerSegmentsTest, RunsAboveTheThresholdBecomeSegments) {
    const std::vector<float> one{0.2F, 0.6F, 0.7F, 0.1F};
    // Frames 1 and 2 exceed 0.5, giving a run from 0.01 s to 0.03 s whose 0.02 s length passes the
    // 0.015 minimum but not 0.025.
    EXPECT_EQ(Nemotron3Diarizer::segments(one, 4, 1, 0.5F, 0.01F, 0.015F),
              (std::vector<Nemotron3Segment>{{0, 0.01F, 0.03F}}));
    EXPECT_TRUE(Nemotron3Diarizer::segments(one, 4, 1, 0.5F, 0.01F, 0.025F).empty());
    // A value equal to the threshold does not count as active.
    EXPECT_TRUE(Nemotron3Diarizer::segments(std::vector<float>{0.5F, 0.5F}, 2, 1, 0.5F, 0.01F, 0.0F).empty());
    // Two speakers, frame-major; the run of speaker 1 reaches the last frame.
    const std::vector<float> two{0.9F, 0.1F, 0.9F, 0.8F, 0.1F, 0.8F};
    // Speaker 0 reads 0.9, 0.9, 0.1 and speaker 1 reads 0.1, 0.8, 0.8, so speaker 1's run is
    // closed at the end of the data, at 0.03 s.
    EXPECT_EQ(Nemotron3Diarizer::segments(two, 3, 2, 0.5F, 0.01F, 0.0F),
              (std::vector<Nemotron3Segment>{{0, 0.0F, 0.02F}, {1, 0.01F, 0.03F}}));
    const std::vector<float> together{0.9F, 0.9F};
    // Overlapping speakers each get their own segment over the same frame.
    EXPECT_EQ(Nemotron3Diarizer::segments(together, 1, 2, 0.5F, 0.01F, 0.0F),
              (std::vector<Nemotron3Segment>{{0, 0.0F, 0.01F}, {1, 0.0F, 0.01F}}));
}

}  // namespace
