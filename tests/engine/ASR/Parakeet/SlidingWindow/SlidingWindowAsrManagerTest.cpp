/*
 * Drives SlidingWindowAsrManager over a FakeBatchRecognizer that answers each window from a script
 * and records every call. The tests check where each window lies, which earlier tokens it carries,
 * and what reaches the transcripts, the update streams and the log. The fixture builds and loads a
 * manager whose factory hands back the one fake, then streams samples whose values are their
 * positions in the stream. Each test starts streaming, pushes audio and calls finish, which
 * flushes the remaining audio as last windows. Update streams are drained only after cancel ends
 * them.
 */
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/FakeBatchRecognizer.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/StreamingTestSupport.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/support/Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using slidingtest::FakeBatchRecognizer;
using slidingtest::WindowAnswer;
using tessaro::SlidingWindowAsrConfig;
using tessaro::SlidingWindowAsrError;
using tessaro::SlidingWindowAsrManager;
using Call = FakeBatchRecognizer::Call;

namespace {

class SlidingWindowAsrManagerTest : public ::testing::Test {
protected:
    // A recogniser over a fake batch recogniser playing `script`, loaded.
    std::unique_ptr<SlidingWindowAsrManager> loaded(std::vector<WindowAnswer> script,
                                                    SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultPreset()) {
        // Kept as a member because the factory below returns it, and the tests read its recorded
        // calls and cleanup count after the manager has used it.
        fake = std::make_shared<FakeBatchRecognizer>(std::move(script));
        // The factory ignores the ASRConfig it is given and returns the same fake every time it is
        // called.
        auto manager = std::make_unique<SlidingWindowAsrManager>(
            config, [this](const tessaro::ASRConfig&) { return fake; });
        // Empty models are enough because recognition goes through the factory; a manager that
        // never loads is refused by startStreaming, as the start test shows.
        manager->loadModels(tessaro::AsrModels{});
        // Restarted at zero so that a fresh manager's samples count from position 0 again.
        streamed_ = 0;
        return manager;
    }

    // Samples holding their own positions, pushed in buffers of `bufferSize`.
    void stream(SlidingWindowAsrManager& manager, std::int64_t count, std::int64_t bufferSize = 1600) {
        // Sample values continue from what was streamed before, so a window's positions can be
        // read off its samples. The last buffer is shorter when count is not a multiple of
        // bufferSize; 48000 samples go out as 30 buffers of 1600.
        for (std::int64_t at = 0; at < count; at += bufferSize) {
            std::vector<float> samples(static_cast<std::size_t>(std::min(bufferSize, count - at)));
            std::iota(samples.begin(), samples.end(), static_cast<float>(streamed_ + at));
            manager.streamAudio(streamingtest::monoBuffer(samples));
        }
        // Advanced by the whole count so that a later call continues the numbering.
        streamed_ += count;
    }

    // Collects the captured log lines that contain text anywhere, so a test can count how often a
    // message was logged.
    std::vector<std::string> linesWith(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : logCapture.lines()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    std::shared_ptr<FakeBatchRecognizer> fake;
    LogCapture logCapture;

private:
    std::int64_t streamed_ = 0;
};

// Builds one scripted window answer: the ids with their frames, a confidence of 0.9 for every id,
// and the dropped count, which is 0 unless given.
WindowAnswer tokens(std::vector<std::int64_t> ids, std::vector<std::int64_t> frames, std::int64_t dropped = 0) {
    return {ids, std::move(frames), std::vector<float>(ids.size(), 0.9f), dropped};
}

TEST_F(SlidingWindowAsrManagerTest, WindowsFollowThePresetsAndCarryTheEarlierTokens) {
    // Under the default preset (11 s centre, 2 s left and 2 s right context at 16 kHz), 384000
    // samples make two windows due, and the third answer goes to the flush's last window.
    const auto manager = loaded({tokens({1, 2}, {3, 4}), tokens({3}, {10}), tokens({4}, {0})});
    auto updates = manager->transcriptionUpdates();
    manager->startStreaming();
    stream(*manager, 384000);
    // Each recorded call lists the sample count, the window start, the tokens and stream-wide
    // frames carried so far, a frame offset, and whether the window is last. The offset is the
    // start divided by 1280 samples per 0.08 s frame, rounded down: 144000 / 1280 = 112.5 gives
    // 112, and 176000 / 1280 = 137.5 gives 137.
    EXPECT_EQ(manager->finish(), "w1 w2 w3 w4");
    // [0, 208000); [144000, 384000) at frame 112; the flush's last window reaches back to 176000.
    EXPECT_EQ(fake->calls(), (std::vector<Call>{{208000, 0, {}, {}, 0, false},
                                                 {240000, 144000, {1, 2}, {3, 4}, 112, false},
                                                 {208000, 176000, {1, 2, 3}, {3, 4, 122}, 137, true}}));
    std::vector<SlidingWindowAsrManager::Update> received;
    // cancel closes the update stream, so the loop below drains the three queued updates, one per
    // window, and then stops.
    manager->cancel();
    while (auto update = updates.next()) received.push_back(*update);
    ASSERT_EQ(received.size(), 3u);
    // Each update carries only the text of its own window, not the whole transcript.
    EXPECT_EQ(received[1].text, "w3");
    EXPECT_EQ(received[1].tokenIds, (std::vector<std::int64_t>{3}));
    ASSERT_EQ(received[1].tokenTimings.size(), 1u);
    // Frame 10 inside the second window plus its offset of 112 gives frame 122, at 0.08 s per
    // frame.
    EXPECT_DOUBLE_EQ(received[1].tokenTimings[0].startTime, 122 * 0.08);  // stream-wide
    // The token strings keep the leading space that the joined text drops.
    EXPECT_EQ(received[1].tokens(), (std::vector<std::string>{" w3"}));
    EXPECT_TRUE(received[0].isConfirmed);  // 13 s received, confidence 0.9
    EXPECT_FLOAT_EQ(received[0].confidence, 0.9f);
    // With no vocabulary boosting configured, both term lists stay unset.
    EXPECT_EQ(received[0].ctcDetectedTerms, std::nullopt);
    EXPECT_EQ(received[0].ctcAppliedTerms, std::nullopt);
    // The first two windows' text is confirmed, while the flush's last window leaves w4 volatile.
    EXPECT_EQ(manager->confirmedTranscript(), "w1 w2 w3");
    EXPECT_EQ(manager->volatileTranscript(), "w4");
}

TEST_F(SlidingWindowAsrManagerTest, ShortInputIsFlushedAsLastWindows) {
    struct Case {
        std::int64_t samples;
        std::vector<Call> calls;
    };
    // 5 s fits in one last window starting at 0. 12 s is more than one 11 s chunk, so the flush
    // decodes a full chunk without right context, then a last window from 0 to the end.
    const std::vector<Case> cases{
        {80000, {{80000, 0, {}, {}, 0, true}}},  // 5 s
        {192000, {{176000, 0, {}, {}, 0, false}, {192000, 0, {}, {}, 0, true}}},  // 12 s
    };
    for (const auto& row : cases) {
        // With an empty script finish returns an empty transcript; only the window calls are under
        // test.
        const auto manager = loaded({});
        manager->startStreaming();
        stream(*manager, row.samples);
        EXPECT_EQ(manager->finish(), "");
        EXPECT_EQ(fake->calls(), row.calls) << row.samples;
    }
}

TEST_F(SlidingWindowAsrManagerTest, UnconfirmedShortWindowsStayVolatileAndKeepTextOutOfTheLog) {
    const auto manager = loaded({tokens({7, 8}, {0, 1})});
    // The source given at start is kept and reported back by source().
    manager->startStreaming(tessaro::AudioSource::system);
    // 48000 samples are 3 s, under the 13 s a due window needs, so only the flush decodes them.
    stream(*manager, 48000);
    EXPECT_EQ(manager->finish(), "w7 w8");
    EXPECT_EQ(manager->volatileTranscript(), "w7 w8");
    EXPECT_EQ(manager->confirmedTranscript(), "");
    EXPECT_EQ(manager->source(), tessaro::AudioSource::system);
    // The log states the context length and only the length of the text (five characters for 'w7
    // w8'), and the next check confirms that the words never appear in it.
    EXPECT_EQ(linesWith("VOLATILE (0.9): insufficient context (3.0s) - updated volatile '<5 characters>'").size(), 1u);
    EXPECT_EQ(linesWith("Final transcription: 5 characters").size(), 1u);
    EXPECT_EQ(logCapture.everything().find("w7"), std::string::npos);
}

TEST_F(SlidingWindowAsrManagerTest, FailedWindowsAreCountedRecoveredAndReportedByFinish) {
    struct Case {
        std::vector<WindowAnswer> script;
        std::optional<std::string> text;  // none: finish throws the last window error
        std::size_t failures;
    };
    // Answers that make the fake's decode fail or be cancelled; neither carries tokens.
    const WindowAnswer failing{{}, {}, {}, 0, WindowAnswer::Outcome::fail};
    const WindowAnswer cancelled{{}, {}, {}, 0, WindowAnswer::Outcome::cancel};
    const std::vector<Case> cases{
        {{failing, tokens({5}, {1})}, "w5", 1},
        {{failing, failing}, std::nullopt, 2},
        {{cancelled, tokens({5}, {1})}, "w5", 0},  // a cancellation is no failure
        {{cancelled, cancelled}, "", 0},
    };
    for (const auto& row : cases) {
        // A capture made per row, so the counts below read only this row's lines.
        LogCapture capture;
        const auto manager = loaded(row.script);
        manager->startStreaming();
        stream(*manager, 192000);  // a centre window, then the last
        // A row with text expects finish to return it; otherwise finish must throw the error of
        // the last failed window, which is window 2 here.
        if (row.text) {
            EXPECT_EQ(manager->finish(), *row.text);
        } else {
            try {
                manager->finish();
                ADD_FAILURE();
            } catch (const SlidingWindowAsrError& error) {
                EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
                EXPECT_EQ(std::string(error.what()), "Model processing failed: window 2 failed");
            }
        }
        const auto lines = capture.lines();
        const auto count = [&](const std::string& text) {
            return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            }));
        };
        // Each failure is logged once with its running number, followed by a decoder reset and its
        // success; cancelled windows log none of these.
        EXPECT_EQ(count("Model processing error (window failure #"), row.failures);
        EXPECT_EQ(count("Recovering from model processing error - resetting decoder state"), row.failures);
        EXPECT_EQ(count("Successfully reset decoder state during error recovery"), row.failures);
        if (row.failures == 1) {
            EXPECT_EQ(count("Model processing error (window failure #1): Model processing failed: window 1 failed"), 1u);
            EXPECT_EQ(count("1 window(s) failed during streaming; transcript may be missing segments"), 1u);
        }
        // When every window failed, finish throws instead of returning an empty transcript and
        // logs why.
        if (row.failures == 2) {
            EXPECT_EQ(count("All 2 window(s) failed to process; throwing last error instead of returning an empty "
                            "transcript"),
                      1u);
        }
    }
}

TEST_F(SlidingWindowAsrManagerTest, StartingNeedsAValidConfigurationLoadedModelsAndNoRunningStream) {
    SlidingWindowAsrConfig tooLong;
    // A right context just above 2 s is accepted by loading but refused when streaming starts.
    tooLong.rightContextSeconds = 2.0001;
    const auto invalid = loaded({}, tooLong);
    try {
        invalid->startStreaming();
        ADD_FAILURE();
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
    }

    // A default-constructed manager that never loaded models reports notInitialized.
    SlidingWindowAsrManager unloaded;
    try {
        unloaded.startStreaming();
        ADD_FAILURE();
    } catch (const tessaro::ASRError& error) {
        EXPECT_EQ(error.kind(), tessaro::ASRError::Kind::notInitialized);
    }
    EXPECT_EQ(unloaded.finish(), "");  // never started: no wait

    const auto running = loaded({});
    running->startStreaming();
    try {
        // A second start is refused while a stream runs, even for another source.
        running->startStreaming(tessaro::AudioSource::system);
        ADD_FAILURE();
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(std::string(error.what()), "A stream already exists for source: system");
    }
    EXPECT_EQ(running->source(), tessaro::AudioSource::microphone);  // nothing changed
    // After finish, cleanup releases the recogniser once and leaves nothing loaded, so starting
    // again throws ASRError.
    running->finish();
    running->cleanup();
    EXPECT_EQ(fake->cleanups, 1);
    EXPECT_THROW(running->startStreaming(), tessaro::ASRError);
}

TEST_F(SlidingWindowAsrManagerTest, ResetStartsTheTranscriptAtPositionZero) {
    const auto manager = loaded({tokens({1}, {0}), tokens({2}, {0})});
    manager->startStreaming();
    // 208000 samples make the first window due, so the worker decodes it in the background.
    stream(*manager, 208000);
    // Once the worker has decoded the first window and applied its text.
    ASSERT_TRUE(testsupport::eventually([&] { return !manager->volatileTranscript().empty(); },
                                        std::chrono::seconds(30)));
    // reset clears both transcripts and the window positions, so the next audio counts from
    // position 0.
    manager->reset();
    EXPECT_EQ(manager->volatileTranscript(), "");
    EXPECT_EQ(manager->confirmedTranscript(), "");
    EXPECT_EQ(linesWith("SlidingWindowAsrManager reset for source: microphone").size(), 1u);
    // Values restart at 0 to match the reset positions; 80000 samples are 5 s, decoded as one last
    // window.
    std::vector<float> again(80000);
    std::iota(again.begin(), again.end(), 0.0f);
    manager->streamAudio(streamingtest::monoBuffer(again));
    // Only the second answer's text remains, and its call starts at 0 and carries no earlier
    // tokens.
    EXPECT_EQ(manager->finish(), "w2");
    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (Call{80000, 0, {}, {}, 0, true}));
}

TEST_F(SlidingWindowAsrManagerTest, OverlappingTokensLeaveTheTextAndTheUpdateStreamEndsWithCancel) {
    // The second window decodes 'w2' again: it replaces the last token.
    const auto manager = loaded({tokens({1, 2}, {0, 1}), tokens({9, 3}, {0, 1}, 1)});
    auto first = manager->transcriptionUpdates();
    auto second = manager->transcriptionUpdates();  // the newer stream gets the updates
    manager->startStreaming();
    stream(*manager, 384000);
    EXPECT_EQ(manager->finish(), "w1 w9 w3");
    // Only the first window's w1 is confirmed; the second window's tokens stay volatile.
    EXPECT_EQ(manager->confirmedTranscript(), "w1");
    EXPECT_EQ(manager->volatileTranscript(), "w9 w3");
    manager->cancel();
    // A stop already requested lets next return at once instead of waiting on a stream that has
    // nothing queued.
    std::stop_source nothingQueued;
    nothingQueued.request_stop();
    EXPECT_EQ(first.next(nothingQueued.get_token()), std::nullopt);  // replaced before any update
    std::size_t received = 0;
    while (second.next()) ++received;
    EXPECT_EQ(received, 3u);  // the flush's empty last window too
    EXPECT_EQ(linesWith("SlidingWindowAsrManager cancelled").size(), 1u);
}

TEST_F(SlidingWindowAsrManagerTest, ReadsResetAndCancelAnswerWhileAWindowDecodes) {
    const auto manager = loaded({tokens({1}, {0})});
    // hold makes the fake block inside its decode until release, so the manager's reads can be
    // tried in the middle of a decode.
    fake->hold();
    manager->startStreaming();
    stream(*manager, 208000);
    // Waits until the first call has entered the fake.
    fake->waitUntilDecoding(1);
    // The worker waits in the batch recogniser without the lock.
    EXPECT_EQ(manager->volatileTranscript(), "");
    // reset and cancel return even while the decode is still held.
    manager->reset();
    manager->cancel();
    fake->release();
    // The window's result meets the state as it then is.
    EXPECT_EQ(manager->finish(), "w1");
}

TEST_F(SlidingWindowAsrManagerTest, BuffersAreConvertedAndOnesThatCannotBeAreSkipped) {
    const auto manager = loaded({});
    manager->startStreaming();
    // 48 kHz stereo: 3 s become 48000 samples, channel 0 alone.
    manager->streamAudio(streamingtest::bufferOf(platform::audio::AudioFormat::standard(48000, 2), 144000,
                                                 [](std::uint32_t channel, std::uint32_t) { return channel == 0 ? 0.5f : 0.0f; }));
    // A sample rate of 1e-6 cannot be converted, so the buffer is logged as an audio buffer error,
    // skipped, and not counted as a window failure.
    manager->streamAudio(streamingtest::bufferOf(platform::audio::AudioFormat::standard(1e-6, 3), 5,
                                                 [](auto, auto) { return 0.5f; }));
    // 48000 converted samples plus these 16000 make 64000, decoded as one last window in the
    // flush; the near check allows 2 samples either way.
    stream(*manager, 16000);
    EXPECT_EQ(manager->finish(), "");
    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NEAR(static_cast<double>(calls[0].sampleCount), 64000.0, 2.0);
    EXPECT_EQ(linesWith("Audio buffer processing error: Audio buffer processing failed: ").size(), 1u);
    EXPECT_EQ(linesWith("Recovering from audio buffer error").size(), 1u);
    EXPECT_TRUE(linesWith("window failure").empty());
}

}  // namespace
