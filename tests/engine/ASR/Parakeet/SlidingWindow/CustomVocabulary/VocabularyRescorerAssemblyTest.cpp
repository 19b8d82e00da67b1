/*
 * Checks the parts of VocabularyRescorer that run on text, times and records alone, with no
 * acoustic scores. These are: grouping tokens into timed words, the raw-value round trips of the
 * two enums, alias normalization, the stopword and length-ratio rules, mapping detection times to
 * word indices, arbitration between overlapping pending replacements, evidence recording and the
 * final rebuilding of the transcript. Small builders (tokens, timedWords, candidateOver, passing,
 * pendingOver, collectorFor) make fixtures whose times, token ranges and scores are fixed, so
 * every expected value can be written by hand. The later tests share one
 * CandidateEvidenceCollector between recordCandidateEvidence and finalizeReplacements. They rely
 * on ids being handed out in recording order, so pending entries can point back at their records.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaro {
namespace {

using WordTiming = VocabularyRescorer::WordTiming;
using Aliases = std::optional<std::vector<std::string>>;
// Stands for an original CTC score that could not be computed, as in the unscored evidence case.
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// Token i gets id i, times [0.1·i, 0.1·(i+1)) and confidence 1, so only the token text differs
// between cases. For example, the third token spans 0.2 to 0.3 s.
std::vector<TokenTiming> tokens(const std::vector<std::string>& texts) {
    std::vector<TokenTiming> list;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        list.push_back({texts[i], static_cast<std::int64_t>(i), 0.1 * static_cast<double>(i),
                        0.1 * static_cast<double>(i + 1), 1.0f});
    }
    return list;
}

// Keeps only the words, so grouping can be compared apart from times.
std::vector<std::string> wordsOf(const std::vector<WordTiming>& timings) {
    std::vector<std::string> words;
    for (const auto& timing : timings) words.push_back(timing.word);
    return words;
}

// Keeps only the token ranges, so a missing range (nullopt) can be compared directly.
std::vector<std::optional<IndexRange>> rangesOf(const std::vector<WordTiming>& timings) {
    std::vector<std::optional<IndexRange>> ranges;
    for (const auto& timing : timings) ranges.push_back(timing.tokenRange);
    return ranges;
}

// Each word runs from the start of its first token to the end of its last token, with a half-open
// token index range. "▁Hel" + "lo" gives "Hello" over 0.0–0.2 s with range [0, 2), and "▁world"
// starts a new word at index 2.
TEST(VocabularyRescorerTest, WordTimingsKeepTimesAndTokenRanges) {
    const std::vector<TokenTiming> list{{"\u2581Hel", 1, 0.0, 0.1, 1.0f},
                                        {"lo", 2, 0.1, 0.2, 1.0f},
                                        {"\u2581world", 3, 0.3, 0.5, 1.0f}};
    EXPECT_EQ(VocabularyRescorer::buildWordTimings(list),
              (std::vector<WordTiming>{{"Hello", 0.0, 0.2, IndexRange{0, 2}}, {"world", 0.3, 0.5, IndexRange{2, 3}}}));
    // Empty input yields no words rather than one empty word.
    EXPECT_TRUE(VocabularyRescorer::buildWordTimings({}).empty());
}

TEST(VocabularyRescorerTest, WordTimingsFromTokens) {
    using Ranges = std::vector<std::optional<IndexRange>>;
    // Each case fixes one grouping rule shown by its expectations. A blank between a word and its
    // continuation still joins them but leaves the word without a token range. A blank before a
    // marked token stays inside the earlier word's range. A bare marker token adds nothing, and
    // the next word's range starts after it. "<unk>" text is kept, while "<pad>", empty and
    // whitespace-only tokens are dropped. Only one leading marker or space is removed, and a
    // marker inside a token does not split the word.
    const struct { std::vector<std::string> tokens; std::vector<std::string> words; Ranges ranges; } cases[] = {
        {{"\u2581New", "<blank>", "York"}, {"NewYork"}, {std::nullopt}},
        {{"\u2581New", "<blank>", "\u2581York"}, {"New", "York"}, {IndexRange{0, 2}, IndexRange{2, 3}}},
        {{"Hi", "\u2581there"}, {"Hi", "there"}, {IndexRange{0, 1}, IndexRange{1, 2}}},
        {{"\u2581", "a", "\u2581b"}, {"a", "b"}, {IndexRange{1, 2}, IndexRange{2, 3}}},
        {{"\u2581a", "<unk>", "\u2581b"}, {"a<unk>", "b"}, {IndexRange{0, 2}, IndexRange{2, 3}}},
        {{"\u2581\u2581a"}, {"\u2581a"}, {IndexRange{0, 1}}},
        {{"\u2581a", "<pad>", ""}, {"a"}, {IndexRange{0, 1}}},
        {{" a", "b\u2581c", " \t"}, {"ab\u2581c"}, {IndexRange{0, 2}}},
    };
    for (const auto& c : cases) {
        const auto timings = VocabularyRescorer::buildWordTimings(tokens(c.tokens));
        // The first token text labels a failing case.
        EXPECT_EQ(wordsOf(timings), c.words) << c.tokens.front();
        EXPECT_EQ(rangesOf(timings), c.ranges) << c.tokens.front();
    }
}

// Each enumerator of both enums must survive rawValue followed by the matching FromRawValue parse.
TEST(VocabularyRescorerTest, EnumerationTextValues) {
    for (const auto origin : {CandidateOrigin::wordCentric, CandidateOrigin::termCentricSingleWord,
                              CandidateOrigin::termCentricMultiWord, CandidateOrigin::spotterRescue}) {
        EXPECT_EQ(candidateOriginFromRawValue(rawValue(origin)), origin);
    }
    for (const auto outcome : {LegacyApplicationOutcome::applied, LegacyApplicationOutcome::rejectedByComparison,
                               LegacyApplicationOutcome::unavailableEvidence,
                               LegacyApplicationOutcome::supersededByOverlap}) {
        EXPECT_EQ(legacyApplicationOutcomeFromRawValue(rawValue(outcome)), outcome);
    }
    EXPECT_EQ(rawValue(CandidateOrigin::spotterRescue), "spotterRescue");
    EXPECT_EQ(rawValue(LegacyApplicationOutcome::supersededByOverlap), "supersededByOverlap");
    // Parsing is case-sensitive: the capitalized name is rejected. An empty string is also
    // rejected.
    EXPECT_EQ(candidateOriginFromRawValue("SpotterRescue"), std::nullopt);
    EXPECT_EQ(legacyApplicationOutcomeFromRawValue(""), std::nullopt);
}

// wasModified follows only whether the replacement list is empty. The text plays no part, since "a
// b" with no replacements is unmodified.
TEST(VocabularyRescorerTest, ModifiedExactlyWithReplacements) {
    EXPECT_FALSE(RescoreOutput("a b", {}).wasModified);
    EXPECT_TRUE(RescoreOutput("a", {{"b", -2.0f, "a", -1.0f, true, "r"}}).wasModified);
}

// Six term and alias strings give five entries. Lower-casing merges "Kubernetes" and "kubernetes",
// and "K8s!" loses its punctuation. Aliases of both duplicate spellings are kept.
TEST(VocabularyRescorerTest, NormalizedSetHoldsEveryAlias) {
    const CustomVocabularyContext vocabulary{
        {CustomVocabularyTerm("Kubernetes", 1.0f, Aliases{{"cube entities", "K8s!"}}),
         CustomVocabularyTerm("kubernetes", 1.0f, Aliases{{"kuber nets"}}), CustomVocabularyTerm("Helm")},
        0.5f, -12.0f, 0.52f, 0.54f, 3};
    const VocabularyRescorer rescorer(nullptr, vocabulary, nullptr, VocabularyRescorerConfig::defaultConfig());
    EXPECT_EQ(rescorer.vocabularyNormalizedSet(),
              (std::unordered_set<std::string>{"kubernetes", "cube entities", "k8s", "kuber nets", "helm"}));
    // The default config leaves debug logging and the BK-tree off.
    EXPECT_FALSE(rescorer.debugMode());
    EXPECT_FALSE(rescorer.useBKTree());
    EXPECT_EQ(rescorer.bkTreeMaxDistance(), 3);
}

// Pins the sizes of both word sets, so any edit to either list shows up here.
TEST(VocabularyRescorerTest, WordSets) {
    EXPECT_EQ(VocabularyRescorer::stopwords().size(), 122u);
    EXPECT_EQ(VocabularyRescorer::multiWordStopwords().size(), 83u);
    // The multi-word set must be a subset of the single-word set.
    for (const auto& word : VocabularyRescorer::multiWordStopwords()) EXPECT_TRUE(VocabularyRescorer::stopwords().contains(word));
    // These four words block single-word matches but are allowed inside multi-word spans.
    for (const char* word : {"go", "thought", "just", "last"}) {
        EXPECT_TRUE(VocabularyRescorer::stopwords().contains(word));
        EXPECT_FALSE(VocabularyRescorer::multiWordStopwords().contains(word));
    }
}

// No spotter, no terms and no tokenizer: only the text and timing helpers can do useful work.
VocabularyRescorer textOnlyRescorer() {
    return VocabularyRescorer(nullptr, {{}, 0.5f, -12.0f, 0.52f, 0.54f, 3}, nullptr,
                              VocabularyRescorerConfig::defaultConfig());
}

// With 0.6 as the third argument and threshold 0.55, the word-to-term length ratios 3/8 (jon) and
// 2/4 (ab) raise the threshold to 0.80. The ratios 5/8 (jonat) and 3/4 (abc) leave it unchanged. A
// threshold already above 0.80 is kept, and an empty term changes nothing.
TEST(VocabularyRescorerTest, LengthRatioRule) {
    const auto rescorer = textOnlyRescorer();
    const struct { const char* word; const char* term; float threshold; float expected; } cases[] = {
        {"jon", "Jonathan", 0.55f, 0.80f}, {"jon", "Jonathan", 0.90f, 0.90f}, {"jonat", "Jonathan", 0.55f, 0.55f},
        {"abc", "abcd", 0.55f, 0.55f},  // ratio exactly 0.75
        {"ab", "abcd", 0.55f, 0.80f},   {"ab", "", 0.55f, 0.55f}, {"", "", 0.55f, 0.55f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(rescorer.checkLengthRatioRules(c.word, c.term, 0.6f, c.threshold), c.expected) << c.word;
    }
}

// The decision pairs a flag with a possibly raised threshold. A single-word span on any stopword
// sets the flag, even "thought", which is absent from the multi-word set. A span starting with a
// multi-word stopword ("for sure") keeps the flag clear but raises 0.55 or 0.6 to 0.85, and never
// lowers 0.9. "go home" is unchanged because "go" is only a single-word stopword. The three-word
// case starts with "cube", a non-stopword, and its only stopword "the" comes last, yet it is still
// raised.
TEST(VocabularyRescorerTest, StopwordRule) {
    using Decision = VocabularyRescorer::StopwordDecision;
    const auto rescorer = textOnlyRescorer();
    const struct { std::vector<std::string> words; float threshold; Decision expected; } cases[] = {
        {{"the"}, 0.55f, {true, 0.55f}},     {{"thought"}, 0.55f, {true, 0.55f}}, {{"therapy"}, 0.55f, {false, 0.55f}},
        {{"for", "sure"}, 0.55f, {false, 0.85f}}, {{"for", "sure"}, 0.9f, {false, 0.9f}},
        {{"go", "home"}, 0.55f, {false, 0.55f}},  {{"cube", "ernetes", "the"}, 0.6f, {false, 0.85f}},
    };
    for (const auto& c : cases) {
        // The first word, the word count, all the words and a fixed term text "Term" are passed.
        EXPECT_EQ(rescorer.checkStopwordRules(c.words.front(), static_cast<int>(c.words.size()), c.words, "Term",
                                              c.threshold),
                  c.expected)
            << c.words.front();
    }
}

// Reasons carrying "-inf" are rewritten according to the two flags. Not performed gives
// "unavailable", performed and passed gives "passed", and performed but not passed gives
// "rejected". Reasons without an infinite score, such as "No tokenizer available" or "a>b", come
// back unchanged.
TEST(VocabularyRescorerTest, NonNumericReason) {
    const struct { const char* reason; bool performed; bool passed; const char* expected; } cases[] = {
        {"No tokenizer available", false, false, "No tokenizer available"},
        {"CTC-vs-CTC: 'A'=-1.00 > 'a'=-inf", false, false,
         "CTC comparison unavailable: required finite score evidence was missing"},
        {"CTC-vs-CTC: 'A'=-1.00 > 'a'=-inf", true, true,
         "CTC comparison passed: one or more finite diagnostic scores were unavailable"},
        {"CTC-vs-CTC: 'A'=-inf <= 'a'=-1.00", true, false,
         "CTC comparison rejected: one or more finite diagnostic scores were unavailable"},
        {"a>b", true, true, "a>b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VocabularyRescorer::nonNumericComparisonReason(c.reason, c.performed, c.passed), c.expected) << c.reason;
    }
}

// Word i starts at start + step·i and lasts 0.75·step, so a pause follows each word. Its token
// range [2i, 2i+2) adjoins the next one. With the defaults, word 1 spans 0.4–0.7 s over tokens [2,
// 4).
std::vector<WordTiming> timedWords(const std::vector<std::string>& words, double start = 0.0, double step = 0.4) {
    std::vector<WordTiming> timings;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const double begin = start + step * static_cast<double>(i);
        timings.push_back({words[i], begin, begin + step * 0.75, IndexRange{2 * i, 2 * i + 2}});
    }
    return timings;
}

TEST(VocabularyRescorerTest, TokenRangeOfSpans) {
    auto words = timedWords({"a", "b", "c", "d"});
    // Consecutive words merge into one range: words 1–3 cover tokens [2, 8).
    EXPECT_EQ(VocabularyRescorer::tokenRange({1, 2, 3}, words), (IndexRange{2, 8}));
    EXPECT_EQ(VocabularyRescorer::tokenRange({0}, words), (IndexRange{0, 2}));
    // No range comes back for an empty list, an index past the end (4), a negative index, or
    // non-consecutive indices such as {0, 2}.
    EXPECT_EQ(VocabularyRescorer::tokenRange({}, words), std::nullopt);
    EXPECT_EQ(VocabularyRescorer::tokenRange({3, 4}, words), std::nullopt);
    EXPECT_EQ(VocabularyRescorer::tokenRange({-1}, words), std::nullopt);
    EXPECT_EQ(VocabularyRescorer::tokenRange({0, 2}, words), std::nullopt);
    // Word 1 ends at token 4, so a word 2 that starts at 5 leaves a gap, and the merge is refused.
    words[2].tokenRange = IndexRange{5, 6};
    EXPECT_EQ(VocabularyRescorer::tokenRange({1, 2}, words), std::nullopt);
    // A single word without a range spoils the whole span.
    words[2].tokenRange = std::nullopt;
    EXPECT_EQ(VocabularyRescorer::tokenRange({2, 3}, words), std::nullopt);
}

TEST(VocabularyRescorerTest, WordsUnderADetection) {
    const auto rescorer = textOnlyRescorer();
    const std::vector<WordTiming> words{{"first", 0.80, 1.10, std::nullopt}, {"second", 1.50, 1.90, std::nullopt}};
    // The first word's midpoint is 0.95 s and the second's 1.70 s. A detection overlapping both
    // words (0.90–1.60) returns both. Empty or reversed intervals, NaN times, and detections more
    // than 0.5 s from every midpoint return nothing. For example, −0.30–0.10 has midpoint −0.10,
    // which is 1.05 s from 0.95.
    const struct { double start; double end; std::vector<int> expected; } cases[] = {
        {1.20, 1.30, {0}},       // in the pause: 0.30 s from the first midpoint, 0.45 s from the second
        {0.90, 1.60, {0, 1}},    {1.10, 1.10, {}},  {1.30, 1.20, {}},
        {3.00, 3.10, {}},        // every midpoint beyond 0.5 s
        {-0.30, 0.10, {}},       {std::nan(""), 1.0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rescorer.wordIndices(words, c.start, c.end, 0.5), c.expected) << c.start << "-" << c.end;
    }
    // With no words there is nothing to match.
    EXPECT_EQ(rescorer.wordIndices({}, 0.0, 1.0, 0.5), std::vector<int>{});
    // Out-of-order timings keep only the leading run.
    const std::vector<WordTiming> jumbled{{"a", 0.0, 1.0, std::nullopt}, {"b", 0.0, 0.1, std::nullopt},
                                          {"c", 0.5, 1.0, std::nullopt}};
    EXPECT_EQ(rescorer.wordIndices(jumbled, 0.4, 0.6, 0.5), std::vector<int>{0});
}

TEST(VocabularyRescorerTest, NearestWordPrefersTheEarliestOnTies) {
    const std::vector<WordTiming> words{{"a", 0.0, 1.0, std::nullopt}, {"b", 1.0, 2.0, std::nullopt}};
    EXPECT_EQ(VocabularyRescorer::nearestWord(words, 1.0), (VocabularyRescorer::NearestWord{0, 0.5}));
    EXPECT_EQ(VocabularyRescorer::nearestWord(words, 1.75), (VocabularyRescorer::NearestWord{1, 0.25}));
    EXPECT_EQ(VocabularyRescorer::nearestWord({}, 1.0), std::nullopt);
}

// Every candidate is a single-word term-centric one with token ids {5, 6} and times 0–1 s. Its
// span length equals the index count, so in arbitration only the word indices and the similarity
// vary.
CTCMatchCandidate candidateOver(std::vector<int> indices, float similarity, std::string phrase = "phrase",
                                std::string term = "Term") {
    const int length = static_cast<int>(indices.size());
    return {CandidateOrigin::termCentricSingleWord, std::move(phrase), std::move(term), std::nullopt, {5, 6},
            similarity, length, std::move(indices), std::nullopt, 0.0, 1.0};
}

// A comparison that was performed and passed, with original score −3 and boosted vocabulary score
// −1 (as the RescoringResult in the final-assembly test shows), and a fixed reason.
CTCMatchResult passing(std::string replacement) {
    return {true, true, -3.0f, -1.0f, -4.0f, -3.0f, 3.0f, std::move(replacement), "CTC-vs-CTC: reason"};
}

// The replacement text "R<id>" ties each accepted entry back to its pending id. The similarity is
// repeated as the ranking key.
PendingReplacement pendingOver(int id, std::vector<int> indices, float similarity) {
    return {id, candidateOver(std::move(indices), similarity), passing("R" + std::to_string(id)), similarity};
}

// −1 marks an accepted entry that has no candidate id.
std::vector<int> acceptedIDs(const ReplacementArbitration& arbitration) {
    std::vector<int> ids;
    for (const auto& accepted : arbitration.accepted) ids.push_back(accepted.candidateID.value_or(-1));
    return ids;
}

TEST(VocabularyRescorerTest, Arbitration) {
    // The expectations give the ranking: similarity bucket first, then the shorter span, then the
    // higher raw similarity, then pending order. An entry overlapping a better-ranked one is
    // dropped. Entries that do not overlap all stand, listed in ranking order rather than by
    // position. In the last case, span {0, 1} at 0.95 pushes out {0} and leaves {5}.
    const struct { std::vector<PendingReplacement> pending; std::vector<int> accepted; } cases[] = {
        {{pendingOver(0, {3}, 0.79f), pendingOver(1, {3}, 0.81f)}, {1}},              // bucket 16 both
        {{pendingOver(0, {2, 3}, 0.83f), pendingOver(1, {3}, 0.86f)}, {1}},           // bucket 17: shorter first
        {{pendingOver(0, {3}, 0.86f), pendingOver(1, {2, 3}, 0.90f)}, {1}},           // bucket 18 beats 17
        {{pendingOver(0, {3}, 0.80f), pendingOver(1, {3}, 0.80f)}, {0}},              // full tie: pending order
        {{pendingOver(0, {1, 2}, 0.7f), pendingOver(1, {3, 4}, 0.9f)}, {1, 0}},       // adjacent spans both stand
        {{pendingOver(0, {0}, 0.7f), pendingOver(1, {5}, 0.9f), pendingOver(2, {0, 1}, 0.95f)}, {2, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(acceptedIDs(VocabularyRescorer::arbitratePendingReplacements(c.pending, {})), c.accepted);
    }
    // The second argument lists word indices already replaced, and a candidate touching one of
    // them is refused.
    EXPECT_TRUE(VocabularyRescorer::arbitratePendingReplacements({pendingOver(0, {2}, 0.9f)}, {2}).accepted.empty());
}

// Aligns each base word to its byte range in the text before any candidate is recorded, which the
// evidence records use for their UTF-8 ranges.
CandidateEvidenceCollector collectorFor(std::string text, std::vector<std::string> words) {
    auto ranges = VocabularyRescorer::alignBaseWordsToUTF8Ranges(text, words);
    return {std::move(text), std::move(words), std::move(ranges), {}};
}

TEST(VocabularyRescorerTest, EvidenceRecords) {
    auto collector = collectorFor("the cube ernetes cluster", {"the", "cube", "ernetes", "cluster"});
    const CTCMatchCandidate candidate{CandidateOrigin::termCentricSingleWord,
                                      "cube ernetes",
                                      "Kubernetes",
                                      "cube entities",
                                      {5, 6},
                                      0.8f,
                                      2,
                                      {1, 2},
                                      IndexRange{2, 5},
                                      0.4,
                                      std::numeric_limits<double>::infinity()};
    // Without a collector nothing is recorded and no id is returned. With one, ids count up from 0
    // in call order.
    EXPECT_EQ(VocabularyRescorer::recordCandidateEvidence(candidate, passing("Kubernetes"), nullptr), std::nullopt);
    EXPECT_EQ(VocabularyRescorer::recordCandidateEvidence(candidate, passing("Kubernetes"), &collector), 0);
    // A −inf original score is stored as a missing raw score, and the reason is rewritten to the
    // non-numeric "passed" text.
    CTCMatchResult unscored{true, true, negativeInfinity, -1.0f, -4.0f, std::nullopt, 3.0f, "Kubernetes",
                            "CTC-vs-CTC (multi-word): 'Kubernetes'=-1.00 > 'cube ernetes'=-inf"};
    EXPECT_EQ(VocabularyRescorer::recordCandidateEvidence(candidate, unscored, &collector), 1);
    // Word indices {1, 3} skip word 2, so the record falls back to an empty word range and no byte
    // range.
    auto gapped = candidate;
    gapped.spanIndices = {1, 3};
    CTCMatchResult unavailable{false, false, negativeInfinity, -4.0f, -4.0f, std::nullopt, std::nullopt,
                               "Kubernetes", "No tokenizer available"};
    EXPECT_EQ(VocabularyRescorer::recordCandidateEvidence(gapped, unavailable, &collector), 2);

    ASSERT_EQ(collector.candidates.size(), 3u);
    // Span {1, 2} becomes word range [1, 3). "the " takes four bytes and "cube ernetes" twelve, so
    // the text range is [4, 16). The start time 0.4 is kept, while the infinite end time is stored
    // as missing.
    const CandidateEvidence expected{0,
                                     CandidateOrigin::termCentricSingleWord,
                                     "cube ernetes",
                                     "Kubernetes",
                                     "cube entities",
                                     0.8f,
                                     -4.0f,
                                     -3.0f,
                                     3.0f,
                                     IndexRange{1, 3},
                                     IndexRange{2, 5},
                                     Utf8Range{4, 16},
                                     0.4,
                                     std::nullopt,
                                     true,
                                     LegacyApplicationOutcome::applied,
                                     "CTC-vs-CTC: reason"};
    EXPECT_EQ(collector.candidates[0], expected);
    EXPECT_EQ(collector.candidates[1].reason,
              "CTC comparison passed: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(collector.candidates[1].rawOriginalCTCScore, std::nullopt);
    EXPECT_EQ(collector.candidates[2].wordRange, (IndexRange{0, 0}));
    EXPECT_EQ(collector.candidates[2].baseTextUTF8Range, std::nullopt);
    EXPECT_EQ(collector.candidates[2].legacyOutcome, LegacyApplicationOutcome::unavailableEvidence);
    EXPECT_EQ(collector.candidates[2].reason, "No tokenizer available");
}

// "kubernetis?" keeps word range [2, 3) but gets no byte range, as the expectation shows. A
// comparison that ran but did not pass is recorded as rejectedByComparison.
TEST(VocabularyRescorerTest, EvidenceOfAWordWithoutLexicalRange) {
    auto collector = collectorFor("is it kubernetis?", {"is", "it", "kubernetis?"});
    auto candidate = candidateOver({2}, 0.8f, "kubernetis?", "Kubernetes");
    CTCMatchResult rejected = passing("Kubernetes");
    rejected.shouldReplace = false;
    VocabularyRescorer::recordCandidateEvidence(candidate, rejected, &collector);
    ASSERT_EQ(collector.candidates.size(), 1u);
    EXPECT_EQ(collector.candidates[0].wordRange, (IndexRange{2, 3}));
    EXPECT_EQ(collector.candidates[0].baseTextUTF8Range, std::nullopt);
    EXPECT_FALSE(collector.candidates[0].comparisonPassed);
    EXPECT_EQ(collector.candidates[0].legacyOutcome, LegacyApplicationOutcome::rejectedByComparison);
}

// Three candidates are recorded with ids 0–2, but only the first two become pending. Span {1, 2}
// outranks {2}, so "cube ernetes" collapses into one "Kubernetes" and both indices are marked
// replaced. Every other record that passed is then reconciled to supersededByOverlap, including
// the one that never became pending.
TEST(VocabularyRescorerTest, FinalAssemblyCollapsesSpansAndReconciles) {
    const auto rescorer = textOnlyRescorer();
    const auto timings = timedWords({"the", "cube", "ernetes", "cluster"});
    auto collector = collectorFor("the cube ernetes cluster", wordsOf(timings));
    std::vector<PendingReplacement> pending;
    const struct { std::vector<int> indices; float similarity; std::string phrase; } spans[] = {
        {{1, 2}, 0.9f, "cube ernetes"}, {{2}, 0.6f, "ernetes"}, {{3}, 0.7f, "cluster"}};
    for (const auto& span : spans) {
        const auto candidate = candidateOver(span.indices, span.similarity, span.phrase, "Kubernetes");
        const auto id = VocabularyRescorer::recordCandidateEvidence(candidate, passing("Kubernetes"), &collector);
        // The id from recording is stored in the pending entry, which links the final outcome back
        // to its evidence record.
        pending.push_back({id, candidate, passing(span.phrase == "cluster" ? "Cluster" : "Kubernetes"),
                           span.similarity});
    }
    pending.pop_back();  // the last one stays recorded as passed but never pending: superseded as well
    std::vector<VocabularyRescorer::ModifiedWord> modified;
    // The modified word list starts as a plain copy of the timed words. Applied spans are
    // collapsed in it before the words are joined.
    for (const auto& timing : timings) modified.push_back({timing.word, timing.startTime, timing.endTime});
    std::set<int> replaced;
    std::vector<RescoringResult> replacements;
    const auto output = rescorer.finalizeReplacements(pending, modified, replaced, replacements, &collector);
    EXPECT_EQ(output.text, "the Kubernetes cluster");
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0], (RescoringResult{"cube ernetes", -3.0f, "Kubernetes", -1.0f, true,
                                                       "CTC-vs-CTC: reason"}));
    EXPECT_TRUE(output.wasModified);
    EXPECT_EQ(replaced, (std::set<int>{1, 2}));
    EXPECT_EQ(collector.candidates[0].legacyOutcome, LegacyApplicationOutcome::applied);
    EXPECT_EQ(collector.candidates[1].legacyOutcome, LegacyApplicationOutcome::supersededByOverlap);
    EXPECT_EQ(collector.candidates[2].legacyOutcome, LegacyApplicationOutcome::supersededByOverlap);
}

// Empty words are skipped when joining, so no double space appears. With no pending entries the
// output is unmodified.
TEST(VocabularyRescorerTest, FinalAssemblyWithoutReplacementsJoinsTheWords) {
    const auto rescorer = textOnlyRescorer();
    std::vector<VocabularyRescorer::ModifiedWord> modified{{"a", 0, 1}, {"", 1, 2}, {"b", 2, 3}};
    std::set<int> replaced;
    std::vector<RescoringResult> replacements;
    const auto output = rescorer.finalizeReplacements({}, modified, replaced, replacements, nullptr);
    EXPECT_EQ(output.text, "a b");
    EXPECT_FALSE(output.wasModified);
}

}  // namespace
}  // namespace tessaro
