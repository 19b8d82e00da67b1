/*
 * Checks CTC decoding of per-frame log probabilities into text, where a "▁" piece starts a new
 * word. It covers logAddExp, token-id decoding, greedy decoding (arg max, collapse repeats, drop
 * blanks) and prefix beam search. Beam search can merge alignments of one prefix and can add an
 * ARPA model's score, weighted, plus a per-word bonus at word boundaries. MLMultiArray inputs,
 * including float16 and strided views, must decode like the equivalent frame lists.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using tessaro::ARPALanguageModel;
using tessaro::CtcFrames;
using tessaro::CtcVocabulary;
using tessaro::ctcBeamSearch;
using tessaro::ctcGreedyDecode;
using tessaro::decodeCtcTokenIds;
using tessaro::logAddExp;

// Negative infinity, used as log 0 in frames and in the logAddExp cases.
constexpr float ninf = -INFINITY;

// Classes 0 "a", 1 "b", 2 "c"; blank 3.
const CtcVocabulary letters{{0, "a"}, {1, "b"}, {2, "c"}};

// One frame whose maximum is `best` (log 0.7), the others log 0.1.
std::vector<float> peak(std::size_t best, std::size_t classes = 4) {
    // With the default 4 classes, the frame is 0.7 + 3 × 0.1 = 1.0, a proper distribution.
    std::vector<float> frame(classes, std::log(0.1f));
    frame[best] = std::log(0.7f);
    return frame;
}

// Reorders ctcBeamSearch's arguments so tests pass width and candidates first. The defaults are
// blank 3, no language model, weight 0 and bonus 0.
std::string beam(const CtcFrames& frames, const CtcVocabulary& vocabulary, std::int64_t width,
                 std::int64_t candidates, std::int64_t blankId = 3, const ARPALanguageModel* lm = nullptr,
                 float lmWeight = 0, float wordBonus = 0) {
    return ctcBeamSearch(frames, vocabulary, lm, width, lmWeight, wordBonus, blankId, candidates);
}

// Negative infinity is the identity of log-add, two negative infinities stay negative infinity
// rather than NaN, and the order of the arguments does not change the result.
TEST(CtcDecoderTest, LogAddExp) {
    const std::vector<std::tuple<float, float, float>> cases{
        {ninf, 3.0f, 3.0f},
        {3.0f, ninf, 3.0f},
        {ninf, ninf, ninf},
        {0.0f, 0.0f, std::log(2.0f)},
        {1.0f, 2.0f, 2.0f + std::log(1.0f + std::exp(-1.0f))},
        {2.0f, 1.0f, 2.0f + std::log(1.0f + std::exp(-1.0f))},
    };
    for (const auto& [a, b, expected] : cases) EXPECT_FLOAT_EQ(logAddExp(a, b), expected) << a << " " << b;
}

// A "▁" becomes a space and the result has no surrounding whitespace. Ids 7, 8 and 9 are not in
// the vocabulary and are skipped. In {0, 3, 3, 2} each lone "▁" adds a space, giving "he" + " " +
// " " + " world", three spaces in all. In {4, 0, 3, 4} the tabs and the trailing space are
// dropped.
TEST(CtcDecoderTest, DecodesTokenIds) {
    const CtcVocabulary vocabulary{{0, "\u2581he"}, {1, "llo"}, {2, "\u2581world"}, {3, "\u2581"}, {4, "\t"}};
    const std::vector<std::pair<std::vector<std::int64_t>, std::string>> cases{
        {{0, 1, 2}, "hello world"},
        {{0, 9, 1}, "hello"},
        {{}, ""},
        {{7, 8}, ""},
        {{0, 3, 3, 2}, "he   world"},
        {{4, 0, 3, 4}, "he"},
    };
    for (const auto& [ids, expected] : cases) EXPECT_EQ(decodeCtcTokenIds(ids, vocabulary), expected);
}

// A blank between two a's keeps them apart ("aab"). An empty frame is skipped without resetting
// the previous class, so the a's around it collapse. With blank 9, class 3 is an ordinary letter
// "d".
TEST(CtcDecoderTest, GreedyDecoding) {
    struct Case {
        const char* name;
        CtcFrames frames;
        std::int64_t blankId;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"a, a, blank, a, b", {peak(0), peak(0), peak(3), peak(0), peak(1)}, 3, "aab"},
        {"tie goes to the lower id", {{-1.0f, -0.5f, -0.5f, -2.0f}}, 3, "b"},
        {"empty frames skipped, previous kept", {peak(0), {}, peak(0)}, 3, "a"},
        {"blank outside the range", {peak(0), peak(3), peak(0)}, 9, "ada"},
        {"no frames", {}, 3, ""},
    };
    // Class 3 needs text so it appears as "d" when the blank is elsewhere.
    const CtcVocabulary withFourth{{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(ctcGreedyDecode(testCase.frames, withFourth, testCase.blankId), testCase.expected);
    }
}

// No frames, width 0 or zero candidates all give "". So does a list whose first frame is empty,
// even though its second frame peaks at a.
TEST(CtcDecoderTest, BeamSearchEmptyCases) {
    const CtcFrames frames{peak(0), peak(1)};
    EXPECT_EQ(beam({}, letters, 4, 4), "");
    EXPECT_EQ(beam({{}, peak(0)}, letters, 4, 4), "");
    EXPECT_EQ(beam(frames, letters, 0, 4), "");
    EXPECT_EQ(beam(frames, letters, 4, 0), "");
    EXPECT_EQ(beam(frames, letters, 4, 4), "ab");
}

// A negative width or candidate count is refused, and so is a two-class frame. A six-class frame
// after four-class ones is accepted, and its extra classes, which have no text, leave "ab"
// unchanged.
TEST(CtcDecoderTest, BeamSearchRefusesInputOutsideItsLimits) {
    const CtcFrames frames{peak(0), peak(1)};
    EXPECT_THROW(beam(frames, letters, -1, 4), std::invalid_argument);
    EXPECT_THROW(beam(frames, letters, 4, -1), std::invalid_argument);
    EXPECT_THROW(beam({peak(0), {-1.0f, -2.0f}}, letters, 4, 4), std::invalid_argument);
    EXPECT_EQ(beam({peak(0), peak(1, 6)}, letters, 4, 4), "ab");
}

// Width 1 with one candidate per frame must reproduce greedy decoding on 200 random matrices of 1
// to 12 frames.
TEST(CtcDecoderTest, NarrowBeamEqualsGreedyOnRandomMatrices) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-8.0f, -1.0f);
    const CtcVocabulary vocabulary{{0, "\u2581x"}, {1, "y"}, {2, "z"}, {3, "\u2581w"}, {4, "v"}};
    for (int trial = 0; trial < 200; ++trial) {
        CtcFrames frames;
        std::size_t previous = 99;
        const int length = 1 + trial % 12;
        for (int t = 0; t < length; ++t) {
            std::vector<float> frame(6);
            for (auto& v : frame) v = value(random);
            std::size_t best = random() % 5;
            // The peak never falls on blank 5 (best is 0..4) and never repeats the previous
            // frame's class, so greedy emits one piece per frame.
            if (best == previous) best = (best + 1) % 5;
            frame[best] = -0.5f;
            previous = best;
            frames.push_back(frame);
        }
        EXPECT_EQ(beam(frames, vocabulary, 1, 1, 5), ctcGreedyDecode(frames, vocabulary, 5)) << trial;
    }
}

TEST(CtcDecoderTest, BlankOutsideAFrameMakesEveryClassACandidate) {
    // Blank 3 is beyond these frames: class 2 is a candidate and nothing is blank.
    const CtcFrames frames{{-3.0f, -2.0f, -0.1f}, {-0.1f, -2.0f, -3.0f}};
    // Frame one peaks at class 2 and frame two at class 0, giving "ca".
    EXPECT_EQ(beam(frames, letters, 4, 3), "ca");
}

TEST(CtcDecoderTest, PathsToOnePrefixMergeByLogSum) {
    // Greedy reads "b" (0.45 then blank), but "a" collects three alignments:
    // 0.35·0.35 + 0.35·0.55 + 0.2·0.35 = 0.385 against 0.3125 for "b".
    const CtcFrames frames{
        {std::log(0.35f), std::log(0.45f), ninf, std::log(0.2f)},
        {std::log(0.35f), std::log(0.1f), ninf, std::log(0.55f)},
    };
    EXPECT_EQ(ctcGreedyDecode(frames, letters, 3), "b");
    EXPECT_EQ(beam(frames, letters, 8, 2), "a");
    // With a single candidate per frame, "a" is never reached.
    EXPECT_EQ(beam(frames, letters, 8, 1), "b");
}

// NaN sits at class 0 in both frames and must rank below every number, so b then c win, both with
// a wide beam and with a one-candidate beam.
TEST(CtcDecoderTest, NaNRanksBelowEveryNumber) {
    const CtcFrames frames{{NAN, -1.0f, -3.0f, -2.0f}, {NAN, -3.0f, -1.0f, -2.0f}};
    EXPECT_EQ(beam(frames, letters, 4, 3), "bc");
    EXPECT_EQ(beam(frames, letters, 1, 1), "bc");
}

// Pieces "▁new", "york", "yolk", "▁city", "▁town"; blank 5.
class CtcDecoderLanguageModelTest : public ::testing::Test {
protected:
    // Pieces without "▁" continue the current word, so "▁new" then "york" spells the single word
    // "newyork".
    const CtcVocabulary vocabulary_{{0, "\u2581new"}, {1, "york"}, {2, "yolk"}, {3, "\u2581city"}, {4, "\u2581town"}};

    // Builds a six-class frame (blank 5) in which every class not listed has log 0.001.
    static std::vector<float> frame(std::vector<std::pair<std::size_t, float>> probabilities) {
        std::vector<float> values(6, std::log(0.001f));
        for (const auto& [id, p] : probabilities) values[id] = std::log(p);
        return values;
    }
};

TEST_F(CtcDecoderLanguageModelTest, ScoresAWordAtTheNextBoundary) {
    // Acoustically "city" wins; only the bigram (newyork, town) can turn it to "town".
    const CtcFrames frames{frame({{0, 0.9f}}), frame({{1, 0.9f}}), frame({{3, 0.5f}, {4, 0.4f}})};
    ARPALanguageModel lm;
    for (const char* word : {"newyork", "city", "town"}) lm.setUnigram(word, {-1.0f, 0});
    lm.setBigram("newyork", "town", {-0.1f, 0});
    // Without a model, "city" (0.5) beats "town" (0.4).
    EXPECT_EQ(beam(frames, vocabulary_, 8, 3, 5), "newyork city");
    // With weight 1, the bigram (newyork, town) at -0.1 beats city's unigram fallback and turns
    // the last word to "town".
    EXPECT_EQ(beam(frames, vocabulary_, 8, 3, 5, &lm, 1.0f), "newyork town");

    ARPALanguageModel splitWords;
    for (const char* word : {"newyork", "new", "york", "city", "town"}) splitWords.setUnigram(word, {-1.0f, 0});
    splitWords.setBigram("new", "york", {-0.1f, 0});
    splitWords.setBigram("york", "town", {-0.1f, 0});
    // The decoder's word is "newyork", so the bigrams on "new" and "york" never apply and the
    // acoustic choice "city" stays.
    EXPECT_EQ(beam(frames, vocabulary_, 8, 3, 5, &splitWords, 1.0f), "newyork city");
}

TEST_F(CtcDecoderLanguageModelTest, ScoresTheLastWordOnceAtTheEnd) {
    // "yolk" is slightly better acoustically; the unigram of "newyork" decides at the end.
    const CtcFrames frames{frame({{0, 0.9f}}), frame({{1, 0.4f}, {2, 0.5f}})};
    ARPALanguageModel lm;
    lm.setUnigram("newyork", {-1.0f, 0});
    lm.setUnigram("newyolk", {-5.0f, 0});
    EXPECT_EQ(beam(frames, vocabulary_, 8, 3, 5), "newyolk");
    EXPECT_EQ(beam(frames, vocabulary_, 8, 3, 5, &lm, 1.0f), "newyork");
    // Without a model, weight and bonus change nothing.
    EXPECT_EQ(beam(frames, vocabulary_, 8, 3, 5, nullptr, 50.0f, 50.0f), "newyolk");
}

TEST_F(CtcDecoderLanguageModelTest, WordBonusFavoursMoreWords) {
    // "▁new", blank, then "▁new" again or blank.
    const CtcFrames frames{frame({{0, 0.9f}}), frame({{5, 0.9f}}), frame({{0, 0.3f}, {5, 0.6f}})};
    ARPALanguageModel lm;
    // With bonus 0 the third frame's blank (0.6) beats a second "▁new" (0.3).
    EXPECT_EQ(beam(frames, vocabulary_, 8, 3, 5, &lm, 0.0f, 0.0f), "new");
    // A bonus of 5 outweighs the acoustic loss of ln(0.3 / 0.6) ≈ -0.69, so a second word is
    // taken.
    EXPECT_EQ(beam(frames, vocabulary_, 8, 3, 5, &lm, 0.0f, 5.0f), "new new");
}

TEST(CtcDecoderTest, UnknownWordsTakeTheBackOffOfTheirContext) {
    // "▁a" sounds a little better than "▁b", but "a" backs off by -5 to whatever follows,
    // whether that word is short or longer than every word of the model (the bonus keeps two words).
    const CtcVocabulary vocabulary{{0, "\u2581a"}, {1, "\u2581b"}, {2, "\u2581c"}, {3, "\u2581unheardofword"}};
    ARPALanguageModel lm;
    lm.setUnigram("a", {-1.0f, -5.0f});
    lm.setUnigram("b", {-1.0f, 0});
    // The second word is either "▁c" or "▁unheardofword", and neither is in the model.
    for (const std::size_t second : {2u, 3u}) {
        const CtcFrames frames{{std::log(0.5f), std::log(0.4f), ninf, ninf, std::log(0.1f)}, peak(second, 5)};
        // Without a model, a's 0.5 beats b's 0.4, a gap of ln(0.5 / 0.4) ≈ 0.22. Only the first
        // word and its space are compared.
        EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 8, 1, 30, 4, 4).substr(0, 2), "a ");
        // With weight 1, a's back-off of -5 applied to the unknown next word outweighs that 0.22,
        // so b is chosen.
        EXPECT_EQ(ctcBeamSearch(frames, vocabulary, &lm, 8, 1, 30, 4, 4).substr(0, 2), "b ");
    }
}

CtcFrames randomFrames(std::mt19937& random, std::size_t frames, std::size_t classes) {
    // Values from -5 to -0.125 in steps of 1/8, so float32 and float16 arrays hold exactly the
    // numbers in the frame list, with the same order and ties.
    std::uniform_int_distribution<int> eighths(-40, -1);
    CtcFrames result(frames, std::vector<float>(classes));
    for (auto& frame : result) {
        for (auto& v : frame) v = static_cast<float>(eighths(random)) / 8.0f;  // exact in float16
    }
    return result;
}

// Lays the frames into one flat buffer with padding slots after each row and at the end, then
// returns a [1, t, v] view with row stride v + padding. The padding holds -0.01, above every
// random value (at most -0.125), so a decoder that read past v classes would pick a padding slot
// and give a different result.
std::shared_ptr<MLMultiArray> arrayOf(const CtcFrames& frames, MLMultiArrayDataType type, std::int64_t padding) {
    const auto t = static_cast<std::int64_t>(frames.size());
    const auto v = static_cast<std::int64_t>(frames.front().size());
    const auto rowStride = v + padding;
    auto storage = MLMultiArray::make({1, t * rowStride + padding}, type);
    for (std::int64_t i = 0; i < storage->count(); ++i) storage->setValue(i, -0.01);  // padding reads as a winner
    auto array = MLMultiArray::view(storage, 0, {1, t, v}, {t * rowStride, rowStride, 1});
    for (std::int64_t f = 0; f < t; ++f) {
        for (std::int64_t c = 0; c < v; ++c) array->setValueAt({0, f, c}, frames[f][c]);
    }
    return array;
}

// For both element types and for padding 0 and 3, 20 random 12×5 matrices with blank 4 must decode
// the same through the array and through the frame list, greedy and beam alike.
TEST(CtcDecoderTest, MultiArrayFormsMatchTheFrameList) {
    std::mt19937 random(11);
    const CtcVocabulary vocabulary{{0, "\u2581x"}, {1, "y"}, {2, "z"}, {3, "\u2581w"}};
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
        for (const std::int64_t padding : {0, 3}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(type)) + " padding " + std::to_string(padding));
            for (int trial = 0; trial < 20; ++trial) {
                const auto frames = randomFrames(random, 12, 5);
                const auto array = arrayOf(frames, type, padding);
                EXPECT_EQ(ctcGreedyDecode(*array, vocabulary, 4), ctcGreedyDecode(frames, vocabulary, 4));
                EXPECT_EQ(ctcBeamSearch(*array, vocabulary, nullptr, 4, 0, 0, 4, 3),
                          ctcBeamSearch(frames, vocabulary, nullptr, 4, 0, 0, 4, 3));
            }
        }
    }
}

// A two-dimensional array is refused by both decoders.
TEST(CtcDecoderTest, MultiArrayNeedsThreeDimensions) {
    const auto flat = MLMultiArray::make({4, 5}, MLMultiArrayDataType::float32);
    EXPECT_THROW(ctcGreedyDecode(*flat, letters, 3), std::invalid_argument);
    EXPECT_THROW(ctcBeamSearch(*flat, letters, nullptr, 4, 0, 0, 3, 3), std::invalid_argument);
}

TEST(CtcDecoderTest, MultiArrayGreedyStartsFromNegativeInfinity) {
    // A frame of only negative infinities is class 0; a NaN at class 0 loses to any number.
    const CtcFrames frames{{ninf, ninf, ninf, ninf}, {NAN, -1.0f, -2.0f, -3.0f}};
    // The array's class 0 is overwritten with NaN after building, since arrayOf copies values
    // through setValueAt.
    const auto array = arrayOf({{ninf, ninf, ninf, ninf}, {-5.0f, -1.0f, -2.0f, -3.0f}}, MLMultiArrayDataType::float32, 0);
    array->setValueAt({0, 1, 0}, NAN);
    // From the array, frame one gives a and frame two gives b, the best number.
    EXPECT_EQ(ctcGreedyDecode(*array, letters, 3), "ab");
    // The frame-list form does not give b for the same NaN frame, so only "a" comes out.
    EXPECT_EQ(ctcGreedyDecode(frames, letters, 3), "a");
}

}  // namespace

namespace {

// 6000 frames each peak at a random class among six, blank 5 included. Beam search with width 16
// must equal greedy decoding, both with no model and with an empty model at weight 0 and bonus 0.
TEST(CtcDecoderTest, LongInputKeepsItsPrefixesWhileMemoryIsReclaimed) {
    // Clear peaks over 6,000 frames: hundreds of thousands of prefixes are made and dropped.
    const CtcVocabulary vocabulary{{0, "\u2581x"}, {1, "y"}, {2, "z"}, {3, "\u2581w"}, {4, "v"}};
    std::mt19937 random(3);
    CtcFrames frames;
    for (int t = 0; t < 6000; ++t) {
        std::vector<float> frame(6, -9.0f);
        frame[random() % 6] = -0.01f;
        frames.push_back(frame);
    }
    const auto expected = ctcGreedyDecode(frames, vocabulary, 5);
    ARPALanguageModel lm;
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 16, 0, 0, 5, 5), expected);
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, &lm, 16, 0, 0, 5, 5), expected);
}

}  // namespace
