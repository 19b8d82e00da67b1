/*
 * Exercises the seam clean-up steps of ChunkProcessor on synthetic recordings: collapsing
 * case-only duplicate words, the adaptive speech loudness threshold, the count of speech-like
 * seconds, and the decoding of gaps between tokens. The gap tests drive repairSeamGaps through a
 * TimelineRecognizer, whose decode returns tokens placed on a frame timeline. They then read back
 * the recorded calls to check which window each decode was given. Token lists are built from (id,
 * frame) pairs, and one frame is 1280 samples, which these expectations count as 0.08 seconds.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/TestRecording.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/TimelineRecognizer.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

using chunktest::makeProcessor;
using chunktest::TestRecording;
using chunktest::TimelineRecognizer;
using Tokens = std::vector<FrameToken>;

// Samples per frame. Each such block counts as 0.08 s in the expectations below, and gap times in
// the log are frame index times 0.08 s, so frame 101 is 8.08 s.
constexpr std::int64_t frame = 1280;

// Every input token gets confidence 0.5 and a last field of 1. The fixed confidence lets a test
// tell an inserted token, which carries the recognizer's own confidence, from the input.
Tokens tokens(std::initializer_list<std::pair<std::int64_t, std::int64_t>> pairs) {
    Tokens result;
    for (const auto& [id, at] : pairs) result.push_back({id, at, 0.5f, 1});
    return result;
}

// Projects only the ids, so expectations can compare sequences without the other fields.
std::vector<std::int64_t> ids(const Tokens& list) {
    std::vector<std::int64_t> result;
    for (const FrameToken& token : list) result.push_back(token.token);
    return result;
}

std::vector<std::int64_t> frames(const Tokens& list) {
    std::vector<std::int64_t> result;
    for (const FrameToken& token : list) result.push_back(token.timestamp);
    return result;
}

// Pieces starting with U+2581 begin a new word. "be" (12) has no marker and joins the piece before
// it, so 2 then 12 reads as one word, "Maybe". Ids 7 and 9 end in sentence or clause punctuation.
const BatchRecognizer::Vocabulary words{
    {1, "\u2581may"},  {2, "\u2581May"},   {3, ","},         {4, "\u2581I"},    {5, "\u25813d"},
    {6, "\u25813D"},   {7, "\u2581said."}, {8, "\u2581Said"}, {9, "\u2581note:"}, {10, "\u2581Note"},
    {11, "\u2581MAY"}, {12, "be"},
};

TEST(ChunkProcessorSeamsTest, CaseDuplicatesKeepTheLowerCaseWord) {
    const ChunkProcessor processor = makeProcessor(TestRecording(10).inMemory());
    struct Case {
        Tokens input;
        std::vector<std::int64_t> kept;
    };
    // A word is dropped when the same spelling in another case lies within 25 frames. The
    // lower-case form survives whichever comes first, and upper-case "MAY" goes too. 126 − 100 =
    // 26 frames is too far. Pairs across a sentence end, identical words, digit-only differences
    // and a word that grows into another are all kept.
    const Case cases[] = {
        {tokens({{1, 100}, {2, 110}}), {1}},
        {tokens({{2, 100}, {1, 110}}), {1}},
        {tokens({{1, 100}, {2, 125}}), {1}},
        {tokens({{1, 100}, {2, 126}}), {1, 2}},  // 26 frames apart
        {tokens({{7, 100}, {8, 105}}), {7, 8}},  // "said." ends a sentence
        {tokens({{9, 100}, {10, 105}}), {9, 10}},
        {tokens({{1, 100}, {1, 105}}), {1, 1}},  // identical words
        {tokens({{5, 100}, {6, 105}}), {5, 6}},  // a digit is not a letter
        {tokens({{2, 100}, {3, 101}, {1, 105}}), {1}},  // "May," goes with its comma
        {tokens({{1, 100}, {2, 101}, {3, 102}}), {1}},
        {tokens({{1, 100}, {2, 105}, {11, 108}}), {1}},
        {tokens({{2, 100}, {12, 101}, {1, 105}}), {2, 12, 1}},  // "Maybe" and "may" differ
    };
    // When the capitalised word has a trailing comma, the comma goes with it. The {2,3,1} and
    // {1,2,3} cases both reduce to {1}.
    for (const Case& c : cases) EXPECT_EQ(ids(processor.collapseSeamWordDuplicates(c.input, words)), c.kept);
    // An empty vocabulary gives no spellings to compare, so the list comes back unchanged,
    // confidences included.
    EXPECT_EQ(processor.collapseSeamWordDuplicates(tokens({{1, 100}, {2, 105}}), {}), tokens({{1, 100}, {2, 105}}));
    // A single token has nothing to pair with.
    EXPECT_EQ(processor.collapseSeamWordDuplicates(tokens({{2, 100}}), words), tokens({{2, 100}}));
}

TEST(ChunkProcessorSeamsTest, WithSeamsOnlyWordsNearASeamAreCompared) {
    const ChunkProcessor processor = makeProcessor(TestRecording(10).inMemory());
    // "May" with its comma, then "may" three frames later and "I" after it. A collapse leaves "may
    // I".
    const Tokens mayMayI = tokens({{2, 100}, {3, 101}, {1, 103}, {4, 104}});
    // A seam at 500 is too far from words at 100–104 for any comparison. A seam at 90 reaches
    // them, and omitting the seam list compares every word.
    EXPECT_EQ(processor.collapseSeamWordDuplicates(mayMayI, words, std::vector<std::int64_t>{500}), mayMayI);
    EXPECT_EQ(ids(processor.collapseSeamWordDuplicates(mayMayI, words, std::vector<std::int64_t>{90})),
              (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(ids(processor.collapseSeamWordDuplicates(mayMayI, words)), (std::vector<std::int64_t>{1, 4}));
}

TEST(ChunkProcessorSeamsTest, SpeechThresholdFollowsTheLouderBlocks) {
    struct Case {
        TestRecording recording;
        float threshold;
    };
    TestRecording mixed(8 * frame);
    // Eight blocks rising from 0.001 to 0.008. The threshold follows the 0.007 block, not the
    // loudest one.
    for (int block = 0; block < 8; ++block) mixed.steady(0.001f * static_cast<float>(block + 1), block * frame, (block + 1) * frame);
    // Each expected threshold is 0.3 times a loud block's level, held between 0.0005 and 0.008.
    // For example, 0.3 × 0.01 = 0.003, 0.3 × 0.1 = 0.03 capped to 0.008, and 0.3 × 0.001 = 0.0003
    // raised to 0.0005. Silence, or a recording shorter than one block, falls back to 0.008.
    const Case cases[] = {
        {TestRecording(100 * frame), 0.008f},
        {TestRecording(100 * frame).steady(0.01f), 0.003f},
        {TestRecording(100 * frame).steady(0.1f), 0.008f},
        {TestRecording(100 * frame).steady(0.001f), 0.0005f},
        {mixed, 0.3f * 0.007f},                                       // index 6 of 8
        {TestRecording(10 * frame).steady(0.01f, 0, frame), 0.003f},  // silent blocks left out
        {TestRecording(frame - 1).steady(0.1f), 0.008f},               // no whole block
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(makeProcessor(c.recording.inMemory()).adaptiveSpeechRmsThreshold(), c.threshold, 1e-7);
    }
}

TEST(ChunkProcessorSeamsTest, SpeechLikeSecondsCountsWholeLoudBlocks) {
    // Five blocks at 0.02 followed by fifteen at 0.01.
    const ChunkProcessor processor =
        makeProcessor(TestRecording(20 * frame).steady(0.02f, 0, 5 * frame).steady(0.01f, 5 * frame).inMemory());
    // Each whole block strictly louder than the threshold adds 0.08 s. Thresholds 0.015 and 0.01
    // both give 0.4 s, and 0.005 gives 1.6 s.
    EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(0, 20 * frame, 0.015f), 5 * 0.08);
    EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(0, 20 * frame, 0.01f), 5 * 0.08);  // strictly louder
    EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(0, 20 * frame, 0.005f), 20 * 0.08);
    EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(0, 5 * frame - 1, 0.005f), 4 * 0.08);  // partial block ignored
}

// Direct gap repair over a recording of loud noise (speech-like everywhere).
class GapRepairTest : public ::testing::Test {
protected:
    // Installs the timeline as the fake decode and builds a fresh recognizer, so its call log
    // holds only this repair. It then repairs with 2 state layers and a 240000-sample window. The
    // recorded calls show the window cut to whole frames: 187 × 1280 = 239360.
    Tokens repair(const Tokens& input, std::map<std::int64_t, std::int64_t> timeline,
                  const ChunkProcessor::SpliceSafeIds& safe = std::nullopt) {
        options_.decode = TimelineRecognizer::timeline(std::move(timeline));
        recognizer_ = std::make_unique<TimelineRecognizer>(options_);
        const ChunkProcessor processor = makeProcessor(recording_.inMemory());
        return processor.repairSeamGaps(input, *recognizer_, 2, 240000, 1.5, 0.01f, safe, options_.vocabulary,
                                        std::nullopt);
    }

    // Global frame offset of each recorded decode, in call order, which is where each gap window
    // started.
    std::vector<std::int64_t> offsets() const {
        std::vector<std::int64_t> result;
        for (const auto& call : recognizer_->calls()) result.push_back(call.globalFrameOffset);
        return result;
    }

    // Loud noise throughout, so every gap has enough speech-like audio unless a test replaces the
    // recording.
    TestRecording recording_ = TestRecording(600 * frame).noise(0.1f);
    // Overrides add a comma, two case forms of "may" and an unmarked tail piece "ing". The
    // neighbour-repeat and word-start tests need these.
    TimelineRecognizer::Options options_ = [] {
        TimelineRecognizer::Options options;
        options.vocabulary = chunktest::wordVocabulary(100, {{3, ","}, {5, "\u2581may"}, {6, "\u2581May"}, {20, "ing"}});
        return options;
    }();
    std::unique_ptr<TimelineRecognizer> recognizer_;
};

TEST_F(GapRepairTest, GapsOfEighteenFramesAreDecoded) {
    LogCapture log;
    // Tokens at 100 and 119 leave frames 101–118 between them. The decode starts at 101, and the
    // log reports 101 × 0.08 = 8.08 s to 119 × 0.08 = 9.52 s.
    const Tokens repaired = repair(tokens({{1, 100}, {2, 119}}), {{110, 7}});
    EXPECT_EQ(ids(repaired), (std::vector<std::int64_t>{1, 7, 2}));
    EXPECT_EQ(frames(repaired), (std::vector<std::int64_t>{100, 110, 119}));
    EXPECT_EQ(repaired[1].confidence, 0.9f);
    EXPECT_EQ(offsets(), (std::vector<std::int64_t>{101}));
    const auto call = recognizer_->calls().front();
    EXPECT_EQ(call.originalLength, 239360);
    EXPECT_EQ(call.actualAudioFrames, 187);
    EXPECT_EQ(call.contextFrames, 0);
    EXPECT_FALSE(call.emitAfter);
    EXPECT_FALSE(call.initialTimeIndex);
    EXPECT_FALSE(call.isLastChunk);
    EXPECT_EQ(call.stateLayers, 2);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Seam-gap repair: recovered 1 tokens in 8.08s\u20139.52s gap"}));

    // With the right token at 118, the gap is one frame shorter. It is neither decoded nor
    // changed, and no call is recorded.
    EXPECT_EQ(repair(tokens({{1, 100}, {2, 118}}), {{110, 7}}), tokens({{1, 100}, {2, 118}}));
    EXPECT_TRUE(recognizer_->calls().empty());
}

TEST_F(GapRepairTest, GapsNeedHalfASecondOfSpeech) {
    for (int loudBlocks : {6, 7}) {
        recording_ = TestRecording(600 * frame);
        // Only blocks 120 up to 120 + loudBlocks − 1 are loud. Six blocks are 0.48 s and get no
        // decode; seven are 0.56 s and get one.
        for (int block = 0; block < loudBlocks; ++block) recording_.noise(0.1f, (120 + block) * frame, (121 + block) * frame);
        repair(tokens({{1, 100}, {2, 200}}), {{150, 7}});
        EXPECT_EQ(recognizer_->calls().size(), loudBlocks == 7 ? 1u : 0u) << loudBlocks;
    }
}

TEST_F(GapRepairTest, OnlyTokensStrictlyInsideTheGapAreInserted) {
    // Of tokens decoded at 101, 102, 117 and 118, only 102 and 117 are inserted. Those are the
    // ones at least two frames from both neighbours.
    const Tokens repaired = repair(tokens({{1, 100}, {2, 119}}), {{101, 7}, {102, 8}, {117, 9}, {118, 10}});
    EXPECT_EQ(frames(repaired), (std::vector<std::int64_t>{100, 102, 117, 119}));
}

TEST_F(GapRepairTest, RepeatsOfTheNeighbouringWordsAreDropped) {
    // A recovered copy of the left word is dropped 6 frames after it (106) but kept at 7 frames
    // (107).
    EXPECT_EQ(ids(repair(tokens({{5, 100}, {2, 140}}), {{106, 5}, {120, 7}})), (std::vector<std::int64_t>{5, 7, 2}));
    EXPECT_EQ(ids(repair(tokens({{5, 100}, {2, 140}}), {{107, 5}, {120, 7}})), (std::vector<std::int64_t>{5, 5, 7, 2}));
    // Same piece apart from case, and the word before a comma.
    EXPECT_EQ(ids(repair(tokens({{5, 100}, {3, 101}, {2, 140}}), {{106, 6}, {120, 7}})),
              (std::vector<std::int64_t>{5, 3, 7, 2}));
    // The word after the gap, at its end.
    EXPECT_EQ(ids(repair(tokens({{5, 100}, {2, 140}}), {{120, 7}, {134, 2}})), (std::vector<std::int64_t>{5, 7, 2}));
}

TEST_F(GapRepairTest, RecoveredTokensStartAtAWord) {
    // Piece 20, the "ing" tail, is not in the splice-safe set.
    const ChunkProcessor::SpliceSafeIds safe = std::unordered_set<std::int64_t>{1, 2, 3, 7};
    // A word's tail ("ing") and a comma before the first word are dropped.
    EXPECT_EQ(ids(repair(tokens({{1, 100}, {2, 140}}), {{110, 20}, {115, 3}, {120, 7}}, safe)),
              (std::vector<std::int64_t>{1, 7, 2}));
    // Nothing but pieces of words: nothing is inserted, and both candidates are tried.
    EXPECT_EQ(ids(repair(tokens({{1, 100}, {2, 140}}), {{110, 20}}, safe)), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(recognizer_->calls().size(), 2u);
}

TEST_F(GapRepairTest, AtMostThirtyTwoGapsPerCall) {
    Tokens input;
    std::map<std::int64_t, std::int64_t> timeline;
    // 41 tokens 30 frames apart make 40 gaps, each with a recoverable token at its middle. Only 32
    // gaps are decoded, and each gains one token.
    for (std::int64_t gap = 0; gap <= 40; ++gap) {
        input.push_back({1, gap * 30, 0.5f, 1});
        timeline[gap * 30 + 15] = 7;
    }
    recording_ = TestRecording(1400 * frame).noise(0.1f);
    const Tokens repaired = repair(input, timeline);
    EXPECT_EQ(recognizer_->calls().size(), 32u);
    EXPECT_EQ(repaired.size(), input.size() + 32);
}

TEST_F(GapRepairTest, AtMostThreePasses) {
    std::map<std::int64_t, std::int64_t> timeline;
    // Each decode window starts after the last insert and spans 187 frames, so it reaches only the
    // next timeline token. From 1 it reaches 100, from 101 it reaches 200, and from 201 it reaches
    // 300. After three passes the rest of the gap stays empty.
    for (std::int64_t at = 100; at < 2000; at += 100) timeline[at] = 7;
    recording_ = TestRecording(2100 * frame).noise(0.1f);
    const Tokens repaired = repair(tokens({{1, 0}, {2, 2000}}), timeline);
    EXPECT_EQ(frames(repaired), (std::vector<std::int64_t>{0, 100, 200, 300, 2000}));
    EXPECT_EQ(offsets(), (std::vector<std::int64_t>{1, 101, 201}));
}

TEST_F(GapRepairTest, GapNearTheEndDecodesTheLastWindowTwice) {
    recording_ = TestRecording(235 * frame).noise(0.1f);
    // A token before the gap keeps the decode from being empty; nothing lies inside the gap.
    repair(tokens({{1, 100}, {2, 230}}), {{60, 7}});
    const auto calls = recognizer_->calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        // A window from 101 would run past the 235-frame recording. Both decodes start at 235 −
        // 187 = 48 and are marked as the last chunk.
        EXPECT_EQ(call.globalFrameOffset, 48);
        EXPECT_TRUE(call.isLastChunk);
        EXPECT_EQ(call.originalLength, 239360);
    }
}

TEST_F(GapRepairTest, DecodeErrorsEndTheRepair) {
    struct DecodeError : std::runtime_error {
        DecodeError() : std::runtime_error("model failed") {}
    };
    options_.beforeDecode = [](const BatchRecognizer::WindowInference&) { throw DecodeError(); };
    // The repair does not catch the decode's exception, and it reaches the caller with its own
    // type.
    EXPECT_THROW(repair(tokens({{1, 100}, {2, 140}}), {{120, 7}}), DecodeError);
}

}  // namespace
}  // namespace tessaro
