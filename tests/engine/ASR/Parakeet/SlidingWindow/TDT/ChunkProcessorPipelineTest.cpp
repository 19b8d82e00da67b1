#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/TestRecording.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/TimelineRecognizer.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tessaro {
namespace {

using chunktest::makeProcessor;
using chunktest::TestRecording;
using chunktest::TimelineRecognizer;

const auto startTime = std::chrono::steady_clock::now();

class ChunkProcessorPipelineTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder_;
};

TEST_F(ChunkProcessorPipelineTest, SteadyAudioIsCutIntoThreeWindowsTheLastWidenedToTheLeft) {
    const TestRecording recording = TestRecording(600000).steady(0.1f);
    const ChunkProcessor processor = makeProcessor(recording.diskBacked(folder_));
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
    EXPECT_EQ(calls[0].actualAudioFrames, 187);
    EXPECT_EQ(calls[2].actualAudioFrames, 187);  // ceil(239,040 / 1280)
    for (const auto& call : calls) {
        EXPECT_EQ(call.sampleCount, 240000);
        EXPECT_EQ(call.contextFrames, 0);
        EXPECT_EQ(call.stateLayers, 2);
        EXPECT_EQ(call.policy, InferenceLengthPolicy());
    }
    EXPECT_EQ(std::vector<bool>({calls[0].isLastChunk, calls[1].isLastChunk, calls[2].isLastChunk}),
              std::vector<bool>({false, false, true}));
    EXPECT_EQ(progress, (std::vector<double>{239360.0 / 600000, 446720.0 / 600000}));
    EXPECT_EQ(result.tokenTimings->size(), everyTenFrames.size());
    EXPECT_EQ(result.duration, 600000.0 / 16000);
    EXPECT_FALSE(result.performanceMetrics);
    EXPECT_FALSE(result.ctcDetectedTerms);
}

// A seeded ground truth: words of one to three pieces, a token every few frames.
std::map<std::int64_t, std::int64_t> groundTruth(std::int64_t frames, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(2, 4);
    std::uniform_int_distribution<std::int64_t> word(0, 399);
    std::uniform_int_distribution<std::int64_t> piece(400, 599);
    std::uniform_int_distribution<int> pieces(0, 2);
    std::map<std::int64_t, std::int64_t> timeline;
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
    BatchRecognizer::Vocabulary vocabulary = chunktest::wordVocabulary(400);
    for (std::int64_t id = 400; id < 600; ++id) vocabulary[id] = "p" + std::to_string(id);
    return vocabulary;
}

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
        EXPECT_GE(recognizer.calls().size(), 6u);
    }
}

}  // namespace
}  // namespace tessaro
