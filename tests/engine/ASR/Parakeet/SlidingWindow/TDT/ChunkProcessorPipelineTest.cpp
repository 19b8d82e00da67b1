/*
 * Drives ChunkProcessor::process end to end over TestRecording audio kept on disk in a temporary
 * folder, with fake recognisers whose decode is a scripted timeline or a scripted step function
 * run through decoder and joint networks loaded from that folder. Each test reads back the calls a
 * recogniser recorded (window offset, length, context, emit limit, length policy, worker) and the
 * merged ASRResult. Together they pin down window placement and widening, the last-window flag,
 * progress reports, how merged timelines come back whole, retries of empty windows, the worker
 * pool, out-of-order completion, cancellation and how errors pass through.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/TestRecording.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/TimelineRecognizer.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/support/ScriptedDecoderRecognizer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

namespace tessaro {
namespace {

using chunktest::makeProcessor;
using chunktest::TestRecording;
using chunktest::TimelineRecognizer;

// One fixed point in time, taken once and handed to every process call; nothing here checks a
// timing against it.
const auto startTime = std::chrono::steady_clock::now();

// Rebuilds the default config field by field, changing only the concurrency, so a test can ask for
// one worker (1) or for the value 0 and see that both give a single worker.
ASRConfig configWith(std::int64_t concurrency) {
    const ASRConfig& base = ASRConfig::defaultConfig();
    return ASRConfig(base.sampleRate(), base.tdtConfig(), base.encoderHiddenSize(), concurrency,
                     base.streamingEnabled(), base.streamingThreshold(), base.melChunkContextOverride(),
                     base.dualDecodeArbitration(), base.seamGapRepair(), base.seamGapRepairMinGapSeconds(),
                     base.seamTimingRealignment());
}

// Distinct tokens every ten frames over the whole recording.
std::map<std::int64_t, std::int64_t> everyTenFrames(std::int64_t samples) {
    // Frames 5, 15, 25, … below the last whole frame, each holding id frame / 10; for 600,000
    // samples (468 whole frames) that is frames 5 to 465, ids 0 to 46, 47 tokens.
    std::map<std::int64_t, std::int64_t> timeline;
    for (std::int64_t frame = 5; frame < samples / 1280; frame += 10) timeline[frame] = frame / 10;
    return timeline;
}

class ChunkProcessorPipelineTest : public ::testing::Test {
protected:
    // Asks for samples / 12800 + 1 words because 12,800 samples are ten frames with one token
    // each; for 600,000 samples that is 47 words, enough for ids 0 to 46 from everyTenFrames.
    TimelineRecognizer::Options timelineOptions(std::int64_t samples) const {
        TimelineRecognizer::Options options;
        options.vocabulary = chunktest::wordVocabulary(samples / 12800 + 1);
        options.decode = TimelineRecognizer::timeline(everyTenFrames(samples));
        return options;
    }

    // Holds the disk-backed recordings and is also where the decoder and joint models are looked
    // up.
    testsupport::TemporaryFolder folder_;
};

// Regular starts 0, 207,360 and 414,720; the last window is moved left to the frame boundary at or
// after 600,000 − 239,360 = 360,640, which is 360,960 (frame 282), so it holds 239,040 samples yet
// emits only from frame 324 (414,720 / 1280) on.
TEST_F(ChunkProcessorPipelineTest, SteadyAudioIsCutIntoThreeWindowsTheLastWidenedToTheLeft) {
    const TestRecording recording = TestRecording(600000).steady(0.1f);
    const ChunkProcessor processor = makeProcessor(recording.diskBacked(folder_));
    // Same timeline as the everyTenFrames function; this local name hides the function inside the
    // test.
    std::map<std::int64_t, std::int64_t> everyTenFrames;
    for (std::int64_t frame = 5; frame < 600000 / 1280; frame += 10) everyTenFrames[frame] = frame / 10;
    TimelineRecognizer::Options options;
    options.vocabulary = chunktest::wordVocabulary(50);
    options.decode = TimelineRecognizer::timeline(everyTenFrames);
    TimelineRecognizer recognizer(options);
    std::vector<double> progress;
    const ASRResult result =
        processor.process(recognizer, startTime, [&](double value) { progress.push_back(value); }, std::nullopt);

    std::vector<TimelineRecognizer::Call> calls = recognizer.calls();
    // Windows may finish on different workers in any order, so the recorded calls are sorted by
    // offset before being compared.
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.globalFrameOffset < b.globalFrameOffset; });
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].globalFrameOffset, 0);
    EXPECT_EQ(calls[1].globalFrameOffset, 207360 / 1280);
    EXPECT_EQ(calls[2].globalFrameOffset, 360960 / 1280);
    EXPECT_EQ(calls[2].originalLength, 600000 - 360960);
    EXPECT_EQ(calls[2].emitAfter, 324);
    EXPECT_EQ(calls[2].initialTimeIndex, 0);
    EXPECT_FALSE(calls[0].emitAfter);
    EXPECT_FALSE(calls[1].initialTimeIndex);
    EXPECT_EQ(calls[0].originalLength, 239360);
    // 239,360 samples are exactly 187 frames; the last window's 239,040 samples round up to the
    // same count.
    EXPECT_EQ(calls[0].actualAudioFrames, 187);
    EXPECT_EQ(calls[2].actualAudioFrames, 187);  // ceil(239,040 / 1280)
    for (const auto& call : calls) {
        // Every window is handed a buffer of 240,000 samples whatever its real length;
        // originalLength carries the real one.
        EXPECT_EQ(call.sampleCount, 240000);
        EXPECT_EQ(call.contextFrames, 0);
        EXPECT_EQ(call.stateLayers, 2);
        EXPECT_EQ(call.policy, InferenceLengthPolicy());
    }
    EXPECT_EQ(std::vector<bool>({calls[0].isLastChunk, calls[1].isLastChunk, calls[2].isLastChunk}),
              std::vector<bool>({false, false, true}));
    // One report per finished non-final window, at the sample where it ends over the total:
    // 239,360 and 207,360 + 239,360 = 446,720.
    EXPECT_EQ(progress, (std::vector<double>{239360.0 / 600000, 446720.0 / 600000}));
    EXPECT_EQ(result.tokenTimings->size(), everyTenFrames.size());
    // The duration covers the whole recording, 600,000 / 16,000 = 37.5 s.
    EXPECT_EQ(result.duration, 600000.0 / 16000);
    EXPECT_FALSE(result.performanceMetrics);
    EXPECT_FALSE(result.ctcDetectedTerms);
}

// A seeded ground truth: words of one to three pieces, a token every few frames.
std::map<std::int64_t, std::int64_t> groundTruth(std::int64_t frames, unsigned seed) {
    // Seeded so each seed gives the same timeline on every run and every platform the standard
    // engine supports.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(2, 4);
    std::uniform_int_distribution<std::int64_t> word(0, 399);
    std::uniform_int_distribution<std::int64_t> piece(400, 599);
    std::uniform_int_distribution<int> pieces(0, 2);
    std::map<std::int64_t, std::int64_t> timeline;
    // Each word starts with an id 0 to 399 and is followed by zero to two pieces with ids 400 to
    // 599, every token two to four frames after the last; the inner loop also stops at the frame
    // limit.
    for (std::int64_t frame = 1; frame < frames;) {
        timeline[frame] = word(random);
        frame += step(random);
        for (int extra = pieces(random); extra > 0 && frame < frames; --extra, frame += step(random)) {
            timeline[frame] = piece(random);
        }
    }
    return timeline;
}

BatchRecognizer::Vocabulary groundTruthVocabulary() {
    // Word ids 0 to 399 come from wordVocabulary(400); the piece ids get names of their own.
    BatchRecognizer::Vocabulary vocabulary = chunktest::wordVocabulary(400);
    for (std::int64_t id = 400; id < 600; ++id) vocabulary[id] = "p" + std::to_string(id);
    return vocabulary;
}

// Seventy seconds of noise give 1,120,000 samples and 875 frames; after merging, every seed must
// return exactly the ground-truth ids and frames with no duplicate or lost token at any seam.
TEST_F(ChunkProcessorPipelineTest, SeededTimelineCutIntoWindowsComesBackWhole) {
    const TestRecording recording = TestRecording(16000 * 70).noise(0.1f);
    const ChunkProcessor processor = makeProcessor(recording.diskBacked(folder_));
    for (unsigned seed : {1u, 2u, 3u}) {
        const auto truth = groundTruth(recording.size() / 1280, seed);
        TimelineRecognizer::Options options;
        options.vocabulary = groundTruthVocabulary();
        options.decode = TimelineRecognizer::timeline(truth);
        TimelineRecognizer recognizer(options);
        const ASRResult result = processor.process(recognizer, startTime, nullptr, std::nullopt);
        ASSERT_TRUE(result.tokenTimings);
        std::vector<std::int64_t> ids;
        std::vector<std::int64_t> frames;
        for (const TokenTiming& timing : *result.tokenTimings) {
            ids.push_back(timing.tokenId);
            // Start times are in seconds; at 16 kHz a 1280-sample frame lasts 0.08 s, so dividing
            // and rounding recovers the frame.
            frames.push_back(std::llround(timing.startTime / 0.08));
        }
        std::vector<std::int64_t> expectedIds;
        std::vector<std::int64_t> expectedFrames;
        for (const auto& [frame, id] : truth) {
            expectedFrames.push_back(frame);
            expectedIds.push_back(id);
        }
        EXPECT_EQ(ids, expectedIds) << "seed " << seed;
        EXPECT_EQ(frames, expectedFrames) << "seed " << seed;
        // Seventy seconds with a stride of 207,360 samples need at least six windows, so several
        // seams are crossed.
        EXPECT_GE(recognizer.calls().size(), 6u);
    }
}

TEST_F(ChunkProcessorPipelineTest, WindowEndingAtTheSpeechEndFlushesAsTheLast) {
    const TestRecording recording = TestRecording(600000).steady(0.1f, 0, 520000);
    const ChunkProcessor processor = makeProcessor(recording.diskBacked(folder_));
    // The timeline stops at 520,000 samples, so tokens exist only where the audio holds sound.
    TimelineRecognizer recognizer(timelineOptions(520000));
    std::vector<double> progress;
    const ASRResult result =
        processor.process(recognizer, startTime, [&](double value) { progress.push_back(value); }, std::nullopt);
    auto calls = recognizer.calls();
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.globalFrameOffset < b.globalFrameOffset; });
    ASSERT_EQ(calls.size(), 3u);
    // The speech ends at 520,640 (counted back in blocks); the window from
    // 414,720 is widened to 133,120 samples before it and ends at 520,960.
    EXPECT_EQ(calls[2].globalFrameOffset, (414720 - 133120) / 1280);
    // 520,960 is the speech end 520,640 rounded up to a whole frame (407 × 1280); the window from
    // 281,600 is then 239,360 samples, one full chunk.
    EXPECT_EQ(calls[2].originalLength, 520960 - (414720 - 133120));
    EXPECT_EQ(calls[2].emitAfter, 324);
    EXPECT_TRUE(calls[2].isLastChunk);
    EXPECT_FALSE(calls[1].isLastChunk);
    // The third report is where the last window ends, 520,960, not the recording's 600,000.
    EXPECT_EQ(progress, (std::vector<double>{239360.0 / 600000, 446720.0 / 600000, 520960.0 / 600000}));
    EXPECT_EQ(result.duration, 600000.0 / 16000);
    // Only the sound part yields tokens, so the count equals the timeline built for 520,000
    // samples.
    EXPECT_EQ(result.tokenTimings->size(), everyTenFrames(520000).size());
}

TEST_F(ChunkProcessorPipelineTest, FinalWordsBeforeTrailingSilenceSurviveWithTheRealDecoder) {
    const TestRecording recording = TestRecording(600000).noise(0.1f, 0, 552000);
    const ChunkProcessor processor = makeProcessor(recording.diskBacked(folder_));
    // The widened window starts at 313,600 (frame 245), and its 187th frame, index 186, is frame
    // 431.
    constexpr std::int64_t lastFrame = (414720 - 101120) / 1280 + 186;  // the widened window's last frame
    testsupport::ScriptedDecoderRecognizer recognizer({
        .predictionNetwork = testsupport::loadTdtPredictionNetwork(folder_ / "Decoder.mlmodelc"),
        .joint = testsupport::loadTdtJoint(folder_ / "Joint.mlmodelc"),
        .script =
            [](std::int64_t frame) {
                // Only frame 431 scripts token 99; every other frame scripts 8192.
                return testsupport::TdtScriptStep{frame == lastFrame ? 99 : 8192, 1, 1.0f, {}};
            },
        .config = ASRConfig::defaultConfig(),
        .version = AsrModelVersion::v3,
        .vocabulary = {},
        .blankAfterRuns = std::nullopt,
    });
    // Run through the loaded prediction network and joint, so the decode loop itself, not a fixed
    // list, produces the tokens.
    const ASRResult result = processor.process(recognizer, startTime, nullptr, std::nullopt);
    // Only the tail of the last window reaches the final frame (each tail step there finds the word).
    EXPECT_TRUE(result.text.starts_with("w99")) << result.text;
}

// The window at frame 162 (207,360 / 1280) decodes empty under the default and encoderFull
// policies, so process must try each policy in turn until preprocessorFull gives tokens.
TEST_F(ChunkProcessorPipelineTest, EmptyWindowsOfSpeechAreDecodedAgain) {
    LogCapture log;
    const TestRecording recording = TestRecording(600000).steady(0.1f);
    const ChunkProcessor processor = makeProcessor(recording.diskBacked(folder_));
    TimelineRecognizer::Options options = timelineOptions(600000);
    const auto timeline = options.decode;
    // The middle window decodes only under preprocessorFull.
    options.decode = [timeline](const BatchRecognizer::WindowInference& window, InferenceLengthPolicy policy) {
        // Only this one window is made to fail; the others decode under any policy.
        if (window.globalFrameOffset == 162 && policy != InferenceLengthPolicy::preprocessorFull) {
            return std::vector<FrameToken>{};
        }
        return timeline(window, policy);
    };
    TimelineRecognizer recognizer(options);
    const ASRResult result = processor.process(recognizer, startTime, nullptr, std::nullopt);
    std::vector<InferenceLengthPolicy> policies;
    for (const auto& call : recognizer.calls()) {
        if (call.globalFrameOffset == 162) policies.push_back(call.policy);
    }
    // Three runs of the same window show the retry order: default, then encoderFull, then
    // preprocessorFull.
    EXPECT_EQ(policies, (std::vector<InferenceLengthPolicy>{InferenceLengthPolicy(), InferenceLengthPolicy::encoderFull,
                                                             InferenceLengthPolicy::preprocessorFull}));
    EXPECT_EQ(result.tokenTimings->size(), everyTenFrames(600000).size());
    const auto lines = log.lines();
    // The logged 15.0 s is 239,360 / 16,000 rounded; the 19 tokens are frames 165 to 345 in steps
    // of ten.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Empty decode of 15.0 s of speech recovered with the preprocessorFull length policy (#909): 19 tokens"),
              lines.end());
}

TEST_F(ChunkProcessorPipelineTest, WindowsThatStayEmptyAddNothing) {
    const TestRecording recording = TestRecording(600000).steady(0.1f);
    struct Case {
        std::optional<AsrModelVersion> version;
        std::size_t runsOfTheEmptyWindow;
    };
    // The same empty first window is decoded six times under ultra but once under v2, so the retry
    // count depends on the model version.
    for (const Case& c : {Case{AsrModelVersion::ultra, 6}, Case{AsrModelVersion::v2, 1}}) {
        TimelineRecognizer::Options options = timelineOptions(600000);
        options.version = c.version;
        const auto timeline = options.decode;
        options.decode = [timeline](const BatchRecognizer::WindowInference& window, InferenceLengthPolicy policy) {
            // The first window yields nothing under every policy; the rest use the timeline
            // unchanged.
            return window.globalFrameOffset == 0 ? std::vector<FrameToken>{} : timeline(window, policy);
        };
        TimelineRecognizer recognizer(options);
        const ChunkProcessor processor = makeProcessor(recording.diskBacked(folder_));
        const ASRResult result = processor.process(recognizer, startTime, nullptr, std::nullopt);
        std::size_t runs = 0;
        for (const auto& call : recognizer.calls()) runs += call.globalFrameOffset == 0;
        EXPECT_EQ(runs, c.runsOfTheEmptyWindow);
        ASSERT_TRUE(result.tokenTimings);
        // The first window added nothing; the second decodes from frame 162.
        EXPECT_EQ(result.tokenTimings->front().startTime, 165 * 0.08);
    }
}

// The widened last window is made to return only tokens before its emit limit; once those are
// suppressed its output is empty, yet it is run just once, so there are three calls.
TEST_F(ChunkProcessorPipelineTest, WidenedWindowWithOnlySuppressedTokensIsNotRetried) {
    const TestRecording recording = TestRecording(600000).steady(0.1f);
    TimelineRecognizer::Options options = timelineOptions(600000);
    const auto timeline = options.decode;
    options.decode = [timeline](const BatchRecognizer::WindowInference& window, InferenceLengthPolicy policy) {
        std::vector<FrameToken> tokens = timeline(window, policy);
        if (window.emitTokensAfterGlobalFrame) {
            std::erase_if(tokens, [&](const FrameToken& t) { return t.timestamp >= *window.emitTokensAfterGlobalFrame; });
        }
        return tokens;
    };
    TimelineRecognizer recognizer(options);
    makeProcessor(recording.diskBacked(folder_)).process(recognizer, startTime, nullptr, std::nullopt);
    EXPECT_EQ(recognizer.calls().size(), 3u);
}

TEST_F(ChunkProcessorPipelineTest, OneWorkerDecodesEveryWindowInTurn) {
    const TestRecording recording = TestRecording(900000).steady(0.1f);
    // A concurrency of 1 and one of 0 must both decode on the original recogniser with no clones.
    for (std::int64_t concurrency : {1, 0}) {
        TimelineRecognizer::Options options = timelineOptions(900000);
        options.config = configWith(concurrency);
        TimelineRecognizer recognizer(options);
        const ASRResult result =
            makeProcessor(recording.diskBacked(folder_)).process(recognizer, startTime, nullptr, std::nullopt);
        EXPECT_EQ(recognizer.clonesMade(), 0);
        for (const auto& call : recognizer.calls()) EXPECT_EQ(call.worker, 0);
        EXPECT_EQ(result.tokenTimings->size(), everyTenFrames(900000).size());
    }
}

// Ninety seconds give enough windows that the default pool of four is used: the original plus
// three clones, each taking at least one window.
TEST_F(ChunkProcessorPipelineTest, PoolOfFourSharesOutTheWindows) {
    LogCapture log;
    const TestRecording recording = TestRecording(16000 * 90).steady(0.1f);
    TimelineRecognizer recognizer(timelineOptions(recording.size()));
    makeProcessor(recording.diskBacked(folder_)).process(recognizer, startTime, nullptr, std::nullopt);
    EXPECT_EQ(recognizer.clonesMade(), 3);
    std::set<int> workers;
    for (const auto& call : recognizer.calls()) workers.insert(call.worker);
    EXPECT_EQ(workers.size(), 4u);
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ChunkProcessor using worker pool of size 4"), lines.end());

    // A recogniser that cannot be cloned (no model set) decodes alone.
    TimelineRecognizer::Options options = timelineOptions(recording.size());
    // A recogniser that refuses cloning leaves the pool at one, so every window runs on worker 0.
    options.clonable = false;
    TimelineRecognizer alone(options);
    makeProcessor(recording.diskBacked(folder_)).process(alone, startTime, nullptr, std::nullopt);
    for (const auto& call : alone.calls()) EXPECT_EQ(call.worker, 0);
}

TEST_F(ChunkProcessorPipelineTest, WindowsFinishingOutOfOrderMergeTheSame) {
    const TestRecording recording = TestRecording(16000 * 70).noise(0.1f);
    const auto truth = groundTruth(recording.size() / 1280, 11);
    TimelineRecognizer::Options options;
    options.vocabulary = groundTruthVocabulary();
    options.decode = TimelineRecognizer::timeline(truth);
    TimelineRecognizer inOrder(options);
    const ChunkProcessor processor = makeProcessor(recording.diskBacked(folder_));
    // A first run with no delays gives the reference result to compare against.
    const ASRResult expected = processor.process(inOrder, startTime, nullptr, std::nullopt);

    // The first window finishes only after the second one has.
    std::shared_ptr<TimelineRecognizer> late;
    std::atomic<int> finishedBeforeFirst{-1};
    // The first window's decode waits until another window has finished, forcing completion out of
    // order; late is captured by reference, so it is already set when the callback runs.
    options.beforeDecode = [&late, &finishedBeforeFirst](const BatchRecognizer::WindowInference& window) {
        if (window.globalFrameOffset != 0) return;
        late->waitForFinishedRuns(1);
        finishedBeforeFirst = late->finishedRuns();
    };
    late = std::make_shared<TimelineRecognizer>(options);
    const ASRResult result = processor.process(*late, startTime, nullptr, std::nullopt);
    // Merging must follow window order, not completion order, so text and timings match the
    // reference exactly.
    EXPECT_EQ(result.text, expected.text);
    EXPECT_EQ(result.tokenTimings, expected.tokenTimings);
    EXPECT_GE(finishedBeforeFirst.load(), 1);
}

TEST_F(ChunkProcessorPipelineTest, SpeechEndingEarlyLeavesOneWindowAndNoSeamWork) {
    // Speech until 190,000, so the second window (from the silence at 192,000)
    // would reach the end with nothing to decode; a case duplicate and a gap
    // that holds speech stay as the one window decoded them.
    const TestRecording recording = TestRecording(400000).noise(0.1f, 0, 190000);
    TimelineRecognizer::Options options;
    options.vocabulary = chunktest::wordVocabulary(10, {{1, "\u2581may"}, {2, "\u2581May"}});
    // Id 2 "May" at frame 10, id 1 "may" at frame 12 and id 3 at frame 100 must all stay, in
    // order, as one window decoded them.
    options.decode = TimelineRecognizer::timeline({{10, 2}, {12, 1}, {100, 3}});
    TimelineRecognizer recognizer(options);
    const ASRResult result =
        makeProcessor(recording.diskBacked(folder_)).process(recognizer, startTime, nullptr, std::nullopt);
    // With no speech left for a second window, the first one is the only call and carries the
    // last-chunk flag.
    ASSERT_EQ(recognizer.calls().size(), 1u);
    EXPECT_TRUE(recognizer.calls().front().isLastChunk);
    EXPECT_EQ(result.text, "May may w3");
    EXPECT_EQ(result.duration, 25.0);
}

TEST_F(ChunkProcessorPipelineTest, CancellationEndsTheCallWithNothing) {
    const TestRecording recording = TestRecording(16000 * 70).noise(0.1f);
    const ChunkProcessor processor = makeProcessor(recording.diskBacked(folder_));
    std::stop_source cancelled;
    cancelled.request_stop();
    TimelineRecognizer before(timelineOptions(recording.size()));
    // A stop requested before the call throws CancellationError before any window is decoded.
    EXPECT_THROW(processor.process(before, startTime, nullptr, std::nullopt, cancelled.get_token()), CancellationError);
    EXPECT_TRUE(before.calls().empty());

    std::stop_source stop;
    TimelineRecognizer::Options options = timelineOptions(recording.size());
    // Every decode requests a stop, so the run ends after the decodes already under way.
    options.beforeDecode = [&stop](const BatchRecognizer::WindowInference&) { stop.request_stop(); };
    TimelineRecognizer during(options);
    EXPECT_THROW(processor.process(during, startTime, nullptr, std::nullopt, stop.get_token()), CancellationError);
    // Each started decode has finished before the error reaches the caller, and far fewer than all
    // windows ran.
    EXPECT_EQ(during.finishedRuns(), static_cast<int>(during.calls().size()));
    EXPECT_LT(during.calls().size(), 6u);
}

TEST_F(ChunkProcessorPipelineTest, FailuresPassThroughUnchanged) {
    struct ModelFailure : std::runtime_error {
        ModelFailure() : std::runtime_error("model failed") {}
    };
    const TestRecording recording = TestRecording(16000 * 70).noise(0.1f);
    TimelineRecognizer::Options options = timelineOptions(recording.size());
    options.beforeDecode = [](const BatchRecognizer::WindowInference& window) {
        // Windows past frame 300 throw; the error must reach the caller as the same type, after
        // every started decode has finished.
        if (window.globalFrameOffset > 300) throw ModelFailure();
    };
    TimelineRecognizer failing(options);
    EXPECT_THROW(makeProcessor(recording.diskBacked(folder_)).process(failing, startTime, nullptr, std::nullopt),
                 ModelFailure);
    EXPECT_EQ(failing.finishedRuns(), static_cast<int>(failing.calls().size()));

    TimelineRecognizer reading(timelineOptions(recording.size()));
    // A read error from the sample source passes through process as its own type too.
    const auto source = std::make_shared<chunktest::FailingSampleSource>(recording.inMemory(), 300);
    EXPECT_THROW(makeProcessor(source).process(reading, startTime, nullptr, std::nullopt),
                 chunktest::FailingSampleSource::ReadError);

    TimelineRecognizer::Options misaligned = timelineOptions(recording.size());
    misaligned.editHypothesis = [](TdtHypothesis& hypothesis) {
        // Dropping one confidence leaves the hypothesis arrays of unequal length, which process
        // reports as an ASRError with this message.
        if (!hypothesis.tokenConfidences.empty()) hypothesis.tokenConfidences.pop_back();
    };
    TimelineRecognizer broken(misaligned);
    try {
        makeProcessor(recording.diskBacked(folder_)).process(broken, startTime, nullptr, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.message(), "Token, timestamp, and confidence arrays are misaligned");
    }

    // A durations list of another length is replaced by zeros.
    TimelineRecognizer::Options shortDurations = timelineOptions(recording.size());
    shortDurations.editHypothesis = [](TdtHypothesis& hypothesis) { hypothesis.tokenDurations.clear(); };
    TimelineRecognizer zeros(shortDurations);
    EXPECT_NO_THROW(makeProcessor(recording.diskBacked(folder_)).process(zeros, startTime, nullptr, std::nullopt));
}

TEST_F(ChunkProcessorPipelineTest, ModelVersionShapesTheWindows) {
    const TestRecording recording = TestRecording(600000).steady(0.1f);
    TimelineRecognizer::Options options = timelineOptions(600000);
    // This version with a mel chunk context shortens the chunk to 238,080 and the stride to
    // 206,080 and gives each later window one 1280-sample context frame.
    options.version = AsrModelVersion::tdtCtc110m;
    options.melChunkContext = true;
    TimelineRecognizer recognizer(options);
    makeProcessor(recording.diskBacked(folder_)).process(recognizer, startTime, nullptr, std::nullopt);
    auto calls = recognizer.calls();
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.globalFrameOffset < b.globalFrameOffset; });
    ASSERT_EQ(calls.size(), 3u);
    // Regular starts 206,080 apart; every later window reads one frame of mel
    // context before its start, and its frame 0 is that context frame.
    EXPECT_EQ(calls[1].globalFrameOffset, 206080 / 1280 - 1);
    EXPECT_EQ(calls[1].contextFrames, 1);
    EXPECT_EQ(calls[1].originalLength, 238080 + 1280);
    EXPECT_EQ(calls[1].actualAudioFrames, 186);
    EXPECT_EQ(calls[2].globalFrameOffset, 412160 / 1280 - 1);
    EXPECT_TRUE(calls[2].isLastChunk);
    EXPECT_EQ(calls[2].originalLength, 600000 - 412160 + 1280);  // no trailing-silence widening
    EXPECT_EQ(calls[0].contextFrames, 0);
    // Unlike the default model's two state layers, this version uses one.
    for (const auto& call : calls) EXPECT_EQ(call.stateLayers, 1);
}

TEST_F(ChunkProcessorPipelineTest, ContextWindowsTimeTheirTokensWhereTheAudioIs) {
    // Every sample holds 1 + its frame's index, so a decode can tell where its audio came from.
    TestRecording recording(600000);
    // Each frame's samples are set to its index + 1, so any decoded sample names its source frame;
    // the last, partial frame is clipped to the recording's size.
    for (std::int64_t frame = 0; frame * 1280 < recording.size(); ++frame) {
        recording.steady(static_cast<float>(frame + 1), frame * 1280, std::min(recording.size(), (frame + 1) * 1280));
    }
    TimelineRecognizer::Options options;
    options.version = AsrModelVersion::v2;
    options.melChunkContext = true;
    options.vocabulary = chunktest::wordVocabulary(500);
    // A token on every fifth frame, timed as the decoder times it (offset + frame in the window),
    // named after the frame its audio came from.
    options.decode = [](const BatchRecognizer::WindowInference& window, InferenceLengthPolicy policy) {
        const auto [first, end] = TimelineRecognizer::decodedFrames(window, policy);
        std::vector<FrameToken> tokens;
        for (std::int64_t frame = first; frame < end; ++frame) {
            const std::int64_t inWindow = frame - window.globalFrameOffset;
            // The sample at the window frame's first position gives back the frame it was read
            // from, including the context frame that precedes the start.
            const auto heard = static_cast<std::int64_t>(std::abs(window.samples[inWindow * 1280])) - 1;
            if (heard % 5 == 0) tokens.push_back({heard, frame, 0.9f, 1});
        }
        return tokens;
    };
    TimelineRecognizer recognizer(options);
    const ASRResult result =
        makeProcessor(recording.diskBacked(folder_)).process(recognizer, startTime, nullptr, std::nullopt);
    // Frames 0 to 465 in steps of five make 94 tokens; each must be timed at the frame whose audio
    // produced it, so the context frame shifts no timing.
    ASSERT_EQ(result.tokenTimings->size(), 94u);
    for (const TokenTiming& timing : *result.tokenTimings) {
        EXPECT_EQ(std::llround(timing.startTime / 0.08), timing.tokenId);
    }
}

TEST_F(ChunkProcessorPipelineTest, FourWorkersRunTheRealDecoderAtOnce) {
    const TestRecording recording = TestRecording(16000 * 100).noise(0.1f);
    // Word ids run from 1 to 4000, one per three frames, so neighbouring tokens always differ.
    const auto word = [](std::int64_t frame) { return frame / 3 % 4000 + 1; };
    testsupport::ScriptedDecoderRecognizer recognizer({
        .predictionNetwork = testsupport::loadTdtPredictionNetwork(folder_ / "Decoder.mlmodelc"),
        .joint = testsupport::loadTdtJoint(folder_ / "Joint.mlmodelc"),
        .script =
            [word](std::int64_t frame) {
                // Frames divisible by three script their word; the others script 8192.
                return testsupport::TdtScriptStep{frame % 3 == 0 ? word(frame) : 8192, 1, 0.95f, {}};
            },
        .config = ASRConfig::defaultConfig(),
        .version = AsrModelVersion::v3,
        .vocabulary = {},
        .blankAfterRuns = std::nullopt,
    });
    const ASRResult result =
        makeProcessor(recording.diskBacked(folder_)).process(recognizer, startTime, nullptr, std::nullopt);
    ASSERT_TRUE(result.tokenTimings);
    std::vector<std::int64_t> ids;
    for (const auto& timing : *result.tokenTimings) ids.push_back(timing.tokenId);
    std::vector<std::int64_t> expected;
    // One hundred seconds are 1250 frames, and every third of them should yield one word in order.
    for (std::int64_t frame = 0; frame < recording.size() / 1280; frame += 3) expected.push_back(word(frame));
    // The last window's tail may add a token at its final frame; the rest is exact.
    ASSERT_GE(ids.size(), expected.size());
    EXPECT_EQ(std::vector<std::int64_t>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    // Eight windows each run once, so no window came back empty and needed a retry.
    EXPECT_EQ(recognizer.runs(), 8);  // eight windows, none empty
}

}  // namespace
}  // namespace tessaro
