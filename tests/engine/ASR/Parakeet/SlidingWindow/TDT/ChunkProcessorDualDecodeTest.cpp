/*
 * Tests the chunk processor's dual-decode mode. As the probe log lines show, several windows are
 * decoded in up to three layouts, A, B and C; their statistics are compared, and one layout is
 * chosen for the merged result. Each test builds a recording, gives a TimelineRecognizer a
 * scripted decode (by default one token every ten frames), and runs process. It then checks the
 * recorded calls, the "[dual-decode probe]" log lines and the merged tokens. A frame is 1,280
 * samples, and nominal window starts lie 207,360 samples, or 162 frames, apart.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/TestRecording.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/TimelineRecognizer.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

using chunktest::makeProcessor;
using chunktest::TestRecording;
using chunktest::TimelineRecognizer;

// Samples per encoder frame: 1,280 / 16,000 = 0.08 s.
constexpr std::int64_t frame = 1280;
// 162 frames × 1,280 = 207,360 samples between nominal window starts.
constexpr std::int64_t stride = 207360;
const auto startTime = std::chrono::steady_clock::now();

// Copies every setting of the default config and changes only the dual-decode flag, the eighth
// constructor argument.
ASRConfig dualConfig(bool dual = true) {
    const ASRConfig& base = ASRConfig::defaultConfig();
    return ASRConfig(base.sampleRate(), base.tdtConfig(), base.encoderHiddenSize(), base.parallelChunkConcurrency(),
                     base.streamingEnabled(), base.streamingThreshold(), base.melChunkContextOverride(), dual,
                     base.seamGapRepair(), base.seamGapRepairMinGapSeconds(), base.seamTimingRealignment());
}

// Places token id at/10 on frames 5, 15, 25 and so on, up to the last whole frame. For example,
// 900,000 samples give 703 frames and tokens on frames 5 to 695, which is 70 tokens.
std::map<std::int64_t, std::int64_t> everyTenFrames(std::int64_t samples) {
    std::map<std::int64_t, std::int64_t> timeline;
    for (std::int64_t at = 5; at < samples / frame; at += 10) timeline[at] = at / 10;
    return timeline;
}

std::vector<std::string> probeLines(const LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
        if (line.starts_with("[dual-decode probe]")) lines.push_back(line);
    }
    return lines;
}

class ChunkProcessorDualDecodeTest : public ::testing::Test {
protected:
    // The vocabulary has samples / 12,800 + 1 words, one for each ten frames, so it covers every
    // id that everyTenFrames emits.
    TimelineRecognizer::Options options(std::int64_t samples) const {
        TimelineRecognizer::Options result;
        result.config = dualConfig();
        result.vocabulary = chunktest::wordVocabulary(samples / 12800 + 1);
        result.decode = TimelineRecognizer::timeline(everyTenFrames(samples));
        return result;
    }

    testsupport::TemporaryFolder folder_;
};

// One probe line appears only when dual decode is on, the version is in the v3 family (v3 or
// phonon2) and mel context is off. When it does, every call runs on worker 0.
TEST_F(ChunkProcessorDualDecodeTest, RunsOnlyWhenAskedForAV3ModelWithoutMelContext) {
    const TestRecording recording = TestRecording(600000).steady(0.1f);
    struct Case {
        bool dual;
        std::optional<AsrModelVersion> version;
        bool melContext;
        bool arbitrates;
    };
    const Case cases[] = {
        {false, AsrModelVersion::v3, false, false}, {true, AsrModelVersion::v3, false, true},
        {true, AsrModelVersion::phonon2, false, true}, {true, AsrModelVersion::v3, true, false},
        {true, AsrModelVersion::v2, false, false},  {true, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        TimelineRecognizer::Options setup = options(600000);
        setup.config = dualConfig(c.dual);
        setup.version = c.version;
        setup.melChunkContext = c.melContext;
        TimelineRecognizer recognizer(setup);
        makeProcessor(recording.diskBacked(folder_)).process(recognizer, startTime, nullptr, std::nullopt);
        EXPECT_EQ(probeLines(log).size(), c.arbitrates ? 1u : 0u);
        if (c.arbitrates) {
            for (const auto& call : recognizer.calls()) EXPECT_EQ(call.worker, 0);  // one window after another
        }
    }
}

// The progress values 0.2, 0.8 and 1.0 show the reports the five windows produce.
TEST_F(ChunkProcessorDualDecodeTest, FiveWindowsProbeThreeAndReportProgress) {
    LogCapture log;
    const TestRecording recording = TestRecording(900000).steady(0.1f);
    TimelineRecognizer recognizer(options(900000));
    std::vector<double> progress;
    const ASRResult result = makeProcessor(recording.diskBacked(folder_))
                                 .process(recognizer, startTime, [&](double value) { progress.push_back(value); },
                                          std::nullopt);
    EXPECT_EQ(progress, (std::vector<double>{0.2, 0.8, 1.0}));
    // Steady sound: the three layouts start alike, so their probes are decoded once.
    EXPECT_EQ(recognizer.calls().size(), 5u);
    const auto lines = probeLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("B/A=1.0 C/A=1.0 C-agree=1.0 -> A")) << lines[0];
    // 56 tokens: windows 1 to 3 cover frames up to 162 × 3 = 486, and only the tokens placed every
    // ten frames from frame 162 up to there fall inside them.
    EXPECT_NE(lines[0].find("A=(n=56,"), std::string::npos) << lines[0];  // windows 1 to 3 only
    // Merging keeps each timeline token exactly once across windows and layouts.
    EXPECT_EQ(result.tokenTimings->size(), everyTenFrames(900000).size());
    EXPECT_EQ(result.duration, 900000.0 / 16000);
}

// With 300,000 samples there are two windows. The last one starts early, at 61,440 samples (48
// frames), so that it fills the 240,000-sample model window. It has 238,560 real samples and emits
// only after frame 162.
TEST_F(ChunkProcessorDualDecodeTest, TwoWindowsProbeOneAndTheLastFillsAModelWindow) {
    LogCapture log;
    const TestRecording recording = TestRecording(300000).steady(0.1f);
    TimelineRecognizer recognizer(options(300000));
    const ASRResult result =
        makeProcessor(recording.diskBacked(folder_)).process(recognizer, startTime, nullptr, std::nullopt);
    const auto calls = recognizer.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].globalFrameOffset, 0);
    EXPECT_FALSE(calls[0].isLastChunk);
    // Reads [61,440, 300,000): 145,920 samples of warm-up before 207,360.
    EXPECT_EQ(calls[1].globalFrameOffset, 61440 / frame);
    EXPECT_EQ(calls[1].originalLength, 300000 - 61440);
    EXPECT_EQ(calls[1].emitAfter, stride / frame);
    EXPECT_EQ(calls[1].initialTimeIndex, 0);
    EXPECT_TRUE(calls[1].isLastChunk);
    EXPECT_EQ(calls[1].sampleCount, 240000);
    EXPECT_EQ(calls[1].stateLayers, 2);
    EXPECT_EQ(probeLines(log).size(), 1u);
    EXPECT_EQ(result.tokenTimings->size(), everyTenFrames(300000).size());
}

TEST_F(ChunkProcessorDualDecodeTest, WindowAfterTheSpeechEndDecodesNothing) {
    // The silence-aligned last window starts in the silence at 350,720 and
    // reaches the end: it is not decoded, and its empty list is merged.
    const TestRecording recording = TestRecording(580000).steady(0.1f, 0, 250000);
    // The timeline covers only the 250,000 samples of sound, so tokens exist only there.
    TimelineRecognizer recognizer(options(250000));
    const ASRResult result =
        makeProcessor(recording.diskBacked(folder_)).process(recognizer, startTime, nullptr, std::nullopt);
    // No decoded window starts in the trailing silence.
    for (const auto& call : recognizer.calls()) EXPECT_LT(call.globalFrameOffset * frame, 250000);
    EXPECT_EQ(recognizer.calls().size(), 2u);
    EXPECT_EQ(result.tokenTimings->size(), everyTenFrames(250000).size());
    EXPECT_EQ(result.duration, 580000.0 / 16000);
}

// Window 0 yields w10 at frame 170 and w11 at 180; the second window yields w11 at 179 and w12 at
// 178. The text "w10 w12 w11" shows the merge orders tokens by frame and not by the order the
// windows produced them.
TEST_F(ChunkProcessorDualDecodeTest, MergedTokensAreSortedByTime) {
    const TestRecording recording = TestRecording(300000).steady(0.1f);
    TimelineRecognizer::Options setup = options(300000);
    setup.decode = [](const BatchRecognizer::WindowInference& window, InferenceLengthPolicy) {
        if (window.globalFrameOffset == 0) return std::vector<FrameToken>{{10, 170, 0.9f, 1}, {11, 180, 0.9f, 1}};
        return std::vector<FrameToken>{{10, 170, 0.9f, 1}, {11, 179, 0.9f, 1}, {12, 178, 0.9f, 1}};
    };
    TimelineRecognizer recognizer(setup);
    const ASRResult result =
        makeProcessor(recording.diskBacked(folder_)).process(recognizer, startTime, nullptr, std::nullopt);
    EXPECT_EQ(result.text, "w10 w12 w11");
}

// Silences 20 frames before each nominal start with speech right after them
// (the silence-aligned layouts move there, the warm-up one with a prefix),
// and a quiet frame just before each nominal start.
TestRecording onsetsBeforeEveryNominalStart() {
    // For k = 1, the silence is centred 20 frames before 207,360, at 181,760, spanning 180,480 to
    // 183,040. The quiet frame spans 204,800 to 207,360.
    TestRecording recording = TestRecording(1000000).noise(0.1f);
    for (std::int64_t k = 1; k * stride < 1000000; ++k) {
        const std::int64_t silent = k * stride - 20 * frame;
        recording.silence(silent - frame, silent + frame);
        recording.silence(k * stride - 2 * frame, k * stride);
    }
    return recording;
}

// Role B windows, which read seven frames before the point they emit from, yield 8 tokens at 0.9.
// The other windows yield 10 tokens at 0.8, with role C ids starting at 300 and role A ids at 100.
// The probe must pick B, and the result must hold B's tokens and none of C's.
TEST_F(ChunkProcessorDualDecodeTest, RoleBWinsWithFewerSurerTokensAndKeepsItsWarmup) {
    LogCapture log;
    const TestRecording recording = onsetsBeforeEveryNominalStart();
    TimelineRecognizer::Options setup = options(1000000);
    // Role B windows read seven frames before their start; regular starts are role C's.
    setup.decode = [](const BatchRecognizer::WindowInference& window, InferenceLengthPolicy policy) {
        const auto [first, end] = TimelineRecognizer::decodedFrames(window, policy);
        const bool roleB = window.emitTokensAfterGlobalFrame &&
                           *window.emitTokensAfterGlobalFrame - window.globalFrameOffset == 7;
        const bool roleC = window.globalFrameOffset > 0 && window.globalFrameOffset * frame % stride == 0;
        const std::int64_t from = window.emitTokensAfterGlobalFrame.value_or(first);
        const std::int64_t id = roleB ? 200 : roleC ? 300 : 100;
        std::vector<FrameToken> tokens;
        for (std::int64_t index = 0; index < (roleB ? 8 : 10); ++index) {
            // Tokens start two frames after the emit point and are spaced 15 frames apart; any
            // past the decoded end are dropped below.
            tokens.push_back({id + index, from + 2 + index * 15, roleB ? 0.9f : 0.8f, 1});
        }
        std::erase_if(tokens, [end](const FrameToken& token) { return token.timestamp >= end; });
        return tokens;
    };
    TimelineRecognizer recognizer(setup);
    const ASRResult result =
        makeProcessor(recording.diskBacked(folder_)).process(recognizer, startTime, nullptr, std::nullopt);
    const auto lines = probeLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("-> B")) << lines[0];
    // Window 0, three probed windows in three layouts, and the last window.
    const auto calls = recognizer.calls();
    // 1 + 3 × 3 + 1 = 11 calls.
    EXPECT_EQ(calls.size(), 11u);
    std::size_t warmupReads = 0;
    for (const auto& call : calls) {
        if (call.emitAfter && *call.emitAfter - call.globalFrameOffset == 7) {
            ++warmupReads;
            EXPECT_EQ(call.initialTimeIndex, 0);
            // Each role B emit point lies on the silence 20 frames before a nominal start, counted
            // modulo the stride.
            EXPECT_EQ(*call.emitAfter * frame % stride, stride - 20 * frame);
        }
    }
    EXPECT_EQ(warmupReads, 3u);
    bool roleBText = false;
    for (const TokenTiming& timing : *result.tokenTimings) {
        EXPECT_LT(timing.tokenId, 300);  // nothing of role C
        roleBText = roleBText || timing.tokenId >= 200;
    }
    EXPECT_TRUE(roleBText);
}

// Three ways process ends by throwing: a stop requested before the call, a hypothesis whose
// timestamp array is one longer than its tokens, and a sample source whose reads fail.
TEST_F(ChunkProcessorDualDecodeTest, CancellationAndFailuresEndTheCall) {
    const TestRecording recording = TestRecording(900000).steady(0.1f);
    std::stop_source stop;
    stop.request_stop();
    TimelineRecognizer cancelled(options(900000));
    EXPECT_THROW(makeProcessor(recording.diskBacked(folder_))
                     .process(cancelled, startTime, nullptr, std::nullopt, stop.get_token()),
                 CancellationError);
    EXPECT_EQ(cancelled.calls().size(), 1u);  // window 0 ran before the first check

    TimelineRecognizer::Options misaligned = options(900000);
    misaligned.editHypothesis = [](TdtHypothesis& hypothesis) { hypothesis.timestamps.push_back(1); };
    TimelineRecognizer broken(misaligned);
    try {
        makeProcessor(recording.diskBacked(folder_)).process(broken, startTime, nullptr, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.message(), "Token, timestamp, and confidence arrays are misaligned");
    }

    // The failure surfaces as the source's own ReadError type, not as an ASRError.
    const auto failing = std::make_shared<chunktest::FailingSampleSource>(recording.inMemory(), 500);
    TimelineRecognizer reading(options(900000));
    EXPECT_THROW(makeProcessor(failing).process(reading, startTime, nullptr, std::nullopt),
                 chunktest::FailingSampleSource::ReadError);
}

}  // namespace
}  // namespace tessaro
