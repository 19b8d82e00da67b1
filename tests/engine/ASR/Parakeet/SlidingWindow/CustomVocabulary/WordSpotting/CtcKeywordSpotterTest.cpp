/*
 * Tests CtcKeywordSpotter through one shared instance with no models and blank id 8, fed
 * hand-built log-probability matrices from matrix(). spotKeywordsFromLogProbs is checked for which
 * terms and token ids it searches, how its threshold depends on keyword length and an optional
 * minimum, how detection times come from exclusive end frames, and the order detections come back
 * in. ctcWordSpotConstrained is checked for window clamping, scaling and tie-breaking,
 * applyLogSoftmax for temperature and blank bias, and debug mode for the line that explains a
 * skipped term.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include "tests/engine/Shared/Download/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace {

using tessaro::CtcFrames;
using tessaro::CtcKeywordSpotter;
using tessaro::CustomVocabularyContext;
using tessaro::CustomVocabularyTerm;
using Detection = CtcKeywordSpotter::KeywordDetection;

// The score a constrained search reports when it finds nothing.
constexpr float ninf = -std::numeric_limits<float>::infinity();

// The last value is the minimum term length in characters.
CustomVocabularyContext vocabulary(std::vector<CustomVocabularyTerm> terms, int minTermLength = 3) {
    return CustomVocabularyContext{std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, minTermLength};
}

CustomVocabularyTerm term(std::string text, std::optional<std::vector<int>> ctcTokenIds,
                          std::optional<std::vector<int>> tokenIds = std::nullopt) {
    // ctcTokenIds goes fifth and tokenIds fourth, the reverse of this helper's parameter order.
    return CustomVocabularyTerm(std::move(text), std::nullopt, std::nullopt, std::move(tokenIds), std::move(ctcTokenIds));
}

// Classes 0..7, blank 8, all at -20 (below every threshold) except: frames that
// `tokens` names hold that class at `hit`, the others the blank at `blank`.
CtcFrames matrix(int frames, const std::map<int, int>& tokens, float hit = 0.0f, float blank = 0.0f) {
    // Classes 0 to 7 and the blank at 8, each starting at -20.
    CtcFrames rows(static_cast<std::size_t>(frames), std::vector<float>(9, -20.0f));
    for (int f = 0; f < frames; ++f) {
        const auto found = tokens.find(f);
        auto& row = rows[static_cast<std::size_t>(f)];
        if (found == tokens.end()) {
            // A frame with no token is a blank frame at blank, 0 by default, so blanks cost
            // nothing unless a test says otherwise.
            row[8] = blank;
        } else {
            row[static_cast<std::size_t>(found->second)] = hit;
        }
    }
    return rows;
}

// No models: a test that ran them would fail.
const CtcKeywordSpotter& spotter() {
    // One static instance serves every test; 8 is the blank column of matrix().
    static const CtcKeywordSpotter instance(tessaro::CtcModels{}, 8);
    return instance;
}

TEST(CtcKeywordSpotterTest, EmptyAudioGivesAnEmptyResultWithoutRunningTheModels) {
    // Empty audio returns before any model could run.
    const auto result = spotter().spotKeywordsWithLogProbs({}, vocabulary({term("alpha", std::vector<int>{1})}), -5.0f);
    EXPECT_TRUE(result.detections.empty());
    EXPECT_TRUE(result.logProbs.empty());
    EXPECT_EQ(result.frameDuration, 0.0);
    EXPECT_EQ(result.totalFrames, 0);
}

TEST(CtcKeywordSpotterTest, EmptyMatrixGivesFrameDurationZero) {
    // 0.08 is given, yet an empty matrix reports frame duration 0.
    const auto result = spotter().spotKeywordsFromLogProbs({}, 0.08, vocabulary({term("alpha", std::vector<int>{1})}),
                                                         std::nullopt);
    EXPECT_TRUE(result.detections.empty());
    EXPECT_EQ(result.frameDuration, 0.0);
    EXPECT_EQ(result.totalFrames, 0);
}

TEST(CtcKeywordSpotterTest, ChoosesTermsAndTheirTokens) {
    // Token 1 at frame 2, token 2 at frame 3, token 3 at frame 7; all other frames are free
    // blanks.
    const CtcFrames rows = matrix(12, {{2, 1}, {3, 2}, {7, 3}});
    struct Case {
        const char* name;
        CustomVocabularyTerm term;
        int minTermLength;
        bool found;
    };
    // Keyword {1, 2} is found at frames 2 to 4, while {5, 6} would score -20 a token. CTC ids are
    // used when present, token ids only when CTC ids are absent, an empty CTC list is not
    // replaced, and length counts user-perceived characters.
    const std::vector<Case> cases{
        {"ctc ids", term("alpha", std::vector<int>{1, 2}), 3, true},
        {"token ids when no ctc ids", term("alpha", std::nullopt, std::vector<int>{1, 2}), 3, true},
        {"ctc ids win over token ids", term("alpha", std::vector<int>{1, 2}, std::vector<int>{5, 6}), 3, true},
        {"present but empty ctc ids", term("alpha", std::vector<int>{}, std::vector<int>{1, 2}), 3, false},
        {"no ids", term("alpha", std::nullopt), 3, false},
        {"shorter than the minimum", term("ab", std::vector<int>{1, 2}), 3, false},
        {"as long as the minimum", term("abc", std::vector<int>{1, 2}), 3, true},
        // Three user-perceived characters, five scalars.
        {"characters, not scalars", term("e\u0301e\u0301x", std::vector<int>{1, 2}), 4, false},
        {"characters at the minimum", term("e\u0301e\u0301x", std::vector<int>{1, 2}), 3, true},
    };
    for (const Case& c : cases) {
        // No minimum score, so the default threshold applies.
        const auto result = spotter().spotKeywordsFromLogProbs(rows, 0.08, vocabulary({c.term}, c.minTermLength), std::nullopt);
        ASSERT_EQ(result.detections.size(), c.found ? 1u : 0u) << c.name;
        if (c.found) {
            EXPECT_EQ(result.detections[0].term, c.term) << c.name;
            EXPECT_EQ(result.detections[0].startFrame, 2) << c.name;
            EXPECT_EQ(result.detections[0].endFrame, 4) << c.name;
        }
    }
}

TEST(CtcKeywordSpotterTest, ThresholdLoosensForLongKeywordsOnlyWithAMinimum) {
    struct Case {
        int tokens;
        std::optional<float> minScore;
        float perTokenScore;
        bool found;
    };
    // Without a minimum the cut lies between -14.9 and -15.1 a token at both lengths. With -10 it
    // stays at -10 up to three tokens, then loosens: four tokens pass at -10.9, seven at -13.9 but
    // not -14.1.
    const std::vector<Case> cases{
        {2, std::nullopt, -14.9f, true},  {2, std::nullopt, -15.1f, false},
        {7, std::nullopt, -14.9f, true},  {7, std::nullopt, -15.1f, false},
        {2, -10.0f, -9.9f, true},         {2, -10.0f, -10.1f, false},
        {3, -10.0f, -10.1f, false},       {4, -10.0f, -10.9f, true},
        {7, -10.0f, -13.9f, true},        {7, -10.0f, -14.1f, false},
    };
    for (const Case& c : cases) {
        // Token k at frame k, nothing else fits.
        std::map<int, int> tokens;
        std::vector<int> ids;
        for (int k = 0; k < c.tokens; ++k) {
            tokens[k] = k;
            ids.push_back(k);
        }
        CtcFrames rows = matrix(c.tokens, tokens, c.perTokenScore);
        // A blank at -100 keeps every path on the tokens, so the per-token score is exactly
        // perTokenScore.
        for (auto& row : rows) row[8] = -100.0f;
        const auto result =
            spotter().spotKeywordsFromLogProbs(rows, 0.08, vocabulary({term("keyword", ids)}), c.minScore);
        EXPECT_EQ(result.detections.size(), c.found ? 1u : 0u)
            << c.tokens << " tokens, min " << c.minScore.value_or(0) << ", score " << c.perTokenScore;
    }
}

TEST(CtcKeywordSpotterTest, DetectionTimesUseTheExclusiveEndFrame) {
    std::map<int, int> tokens;
    // Token 0 held over frames 25 to 27, then token 1 over 28 to 30.
    for (int f = 25; f < 28; ++f) tokens[f] = 0;
    for (int f = 28; f < 31; ++f) tokens[f] = 1;
    const CtcFrames rows = matrix(40, tokens);
    const auto result = spotter().spotKeywordsFromLogProbs(rows, 0.08, vocabulary({term("alpha", std::vector<int>{0, 1})}),
                                                         std::nullopt);
    ASSERT_EQ(result.detections.size(), 1u);
    const Detection& found = result.detections[0];
    EXPECT_EQ(found.startFrame, 25);
    // Last frame 30 gives the exclusive end 31.
    EXPECT_EQ(found.endFrame, 31);
    // 25 × 0.08 = 2.0.
    EXPECT_DOUBLE_EQ(found.startTime, 2.0);
    // 31 × 0.08 = 2.48, from the exclusive end.
    EXPECT_DOUBLE_EQ(found.endTime, 2.48);
    EXPECT_EQ(found.totalFrames, 40);
    EXPECT_EQ(found.score, 0.0f);
    // The given matrix comes back unchanged.
    EXPECT_EQ(result.logProbs, rows);
    EXPECT_EQ(result.frameDuration, 0.08);
    EXPECT_EQ(result.totalFrames, 40);
}

TEST(CtcKeywordSpotterTest, DetectionsComeByTermInVocabularyOrder) {
    // Token 3 at frames 2 and 12, token 5 at frame 7; blank frames cost a little.
    const CtcFrames rows = matrix(16, {{2, 3}, {7, 5}, {12, 3}}, 0.0f, -1.0f);
    const auto late = term("later", std::vector<int>{5});
    const auto twice = term("twice", std::vector<int>{3});
    const auto result = spotter().spotKeywordsFromLogProbs(rows, 0.5, vocabulary({late, twice}), std::nullopt);
    ASSERT_EQ(result.detections.size(), 3u);
    // Vocabulary order comes first, so "later" at frame 7 precedes "twice" at frame 2, and each
    // term's detections go by frame.
    EXPECT_EQ(result.detections[0].term, late);
    EXPECT_EQ(result.detections[0].startFrame, 7);
    EXPECT_EQ(result.detections[1].term, twice);
    EXPECT_EQ(result.detections[1].startFrame, 2);
    EXPECT_EQ(result.detections[2].term, twice);
    EXPECT_EQ(result.detections[2].startFrame, 12);
}

TEST(CtcKeywordSpotterTest, ConstrainedSearchScoresInsideItsWindow) {
    // Token 1 then 2 at frames 4 and 5, again at 10 and 11 with a worse fit.
    CtcFrames rows = matrix(14, {{4, 1}, {5, 2}, {10, 1}, {11, 2}});
    // The second occurrence's first token costs -1.
    rows[10][1] = -1.0f;
    struct Case {
        int start;
        int end;
        CtcKeywordSpotter::ConstrainedScore expected;
    };
    // Each case is {score, start, end}; the later occurrence scores -1 / 2 = -0.5.
    const std::vector<Case> cases{
        {-5, 100, {0.0f, 4, 6}},   // clamped to the whole matrix
        {6, 14, {-0.5f, 10, 12}},  // only the later occurrence
        {7, 8, {ninf, 7, 7}},      // shorter than the keyword
        {9, 9, {ninf, 9, 9}},
        {20, 30, {ninf, 20, 20}},
        {-4, -1, {ninf, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spotter().ctcWordSpotConstrained(rows, {1, 2}, c.start, c.end), c.expected) << c.start << " " << c.end;
    }
    // An empty keyword scores -inf with an empty span at 0.
    EXPECT_EQ(spotter().ctcWordSpotConstrained(rows, {}, 0, 14), (CtcKeywordSpotter::ConstrainedScore{ninf, 0, 0}));
}

TEST(CtcKeywordSpotterTest, ConstrainedSearchDividesAnAllWildcardKeywordByOne) {
    // Two wildcards need a blank frame between them, which costs -2 here.
    std::vector<float> frame(9, -1.0f);
    frame[8] = -2.0f;
    const CtcFrames rows(3, frame);
    // Wildcard, blank, wildcard over frames 0 to 3 costs -2, divided by one since there are no
    // non-wildcard tokens.
    EXPECT_EQ(spotter().ctcWordSpotConstrained(rows, {-1, -1}, 0, 3), (CtcKeywordSpotter::ConstrainedScore{-2.0f, 0, 3}));
}

TEST(CtcKeywordSpotterTest, ConstrainedSearchKeepsTheEarliestOfEqualEnds) {
    // After the keyword the blank is free, so every later end scores the same.
    const CtcFrames rows = matrix(8, {{1, 4}});
    // Rows 2 to 8 tie at 0, and the earliest end, 2, is reported.
    EXPECT_EQ(spotter().ctcWordSpotConstrained(rows, {4}, 0, 8), (CtcKeywordSpotter::ConstrainedScore{0.0f, 1, 2}));
}

TEST(CtcKeywordSpotterTest, LogSoftmaxOfRawLogits) {
    // Rows of different widths, including an empty one.
    const CtcFrames logits{{1, 2, 3}, {}, {0, 0}};
    const auto plain = CtcKeywordSpotter::applyLogSoftmax(logits, 2, 1.0f, 0.0f);
    // Log-sum-exp after subtracting the row maximum 3.
    const float total = std::log(std::exp(-2.0f) + std::exp(-1.0f) + 1.0f);
    EXPECT_FLOAT_EQ(plain[0][0], -2.0f - total);
    EXPECT_FLOAT_EQ(plain[0][2], -total);
    EXPECT_TRUE(plain[1].empty());
    // Two equal logits give -log 2 each.
    EXPECT_FLOAT_EQ(plain[2][0], -std::log(2.0f));

    // Temperature 2 divides {2, 4} into {1, 2}; blank id 5 lies outside the row.
    const auto warm = CtcKeywordSpotter::applyLogSoftmax({{2, 4}}, 5, 2.0f, 0.0f);
    EXPECT_FLOAT_EQ(warm[0][1], -std::log(1.0f + std::exp(-1.0f)));
    // The blank entry is lowered after normalising, and only when it is in the row.
    const auto biased = CtcKeywordSpotter::applyLogSoftmax(logits, 2, 1.0f, 0.5f);
    // Only the blank entry drops, by 0.5.
    EXPECT_FLOAT_EQ(biased[0][2], -total - 0.5f);
    EXPECT_FLOAT_EQ(biased[0][1], plain[0][1]);
    // Row 2 has two entries, so blank id 2 is not in it and the row is unchanged.
    EXPECT_EQ(biased[2], plain[2]);
}

TEST(CtcKeywordSpotterTest, DebugModeExplainsSkippedTerms) {
    const CtcFrames rows = matrix(4, {{1, 1}});
    const auto short_ = vocabulary({term("ab", std::vector<int>{1})});
    {
        LogCapture log;
        spotter().spotKeywordsFromLogProbs(rows, 0.08, short_, std::nullopt);
        // Without debug mode a skipped term logs nothing.
        EXPECT_TRUE(log.lines().empty());
    }
    LogCapture log;
    spotter().withDebugMode(true).spotKeywordsFromLogProbs(rows, 0.08, short_, std::nullopt);
    // The length check counts 2 characters against the minimum of 3.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"  Skipping 'ab': too short (2 < 3 chars)"}));
}

}  // namespace
