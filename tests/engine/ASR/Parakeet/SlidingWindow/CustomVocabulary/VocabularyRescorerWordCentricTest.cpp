/*
 * Exercises the word-centric pass of VocabularyRescorer, reached only through
 * VocabularyRescorerTestAccess::wordCentric, and sets it against the default pass built by
 * created(). Each test builds a transcript from a list of words and gives word i fixed timings
 * with timingsOf. It builds log-probabilities with logProbs, in which the blank dominates every
 * frame except where a spoken word's letter tokens are planted one per frame. The fixture writes a
 * letter tokenizer before any rescorer is created, because create reads it from that folder, and
 * its spotter holds no models. Most cases run once with a linear scan and once with a BK-tree and
 * expect the same text.
 */
#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorerTestAccess.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/support/CtcScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace tessaro {
namespace {

using ::testing::Contains;
using ::testing::Not;

// Rows are blank + 1 = 29 wide, so the blank is the last column of every row.
constexpr int blank = 28;  // after "<unk>", the boundary and ‘a’ to ‘z’
// Passed to every rescore call as the duration of one log-probability row, and used by timingsOf
// to place words.
constexpr double frameDuration = 0.08;
// Six frames of each slot hold the word and the last two are a gap before the next word.
constexpr int framesPerWord = 8;

// Picks whether wordCentric builds a BK-tree or leaves the pass to scan every term.
enum class Mode { scan, tree };

// The letter ids go in as the term's CTC token ids (the fifth argument), so they line up with the
// ids logProbs plants for the same spelling; minSimilarity lets one term carry its own similarity
// floor.
CustomVocabularyTerm term(std::string text, std::optional<float> minSimilarity = std::nullopt,
                          std::optional<std::vector<std::string>> aliases = std::nullopt) {
    return CustomVocabularyTerm(text, std::nullopt, std::move(aliases), std::nullopt, testsupport::letterTokenIds(text), minSimilarity);
}

// Word i of a transcript takes frames [8i, 8i + 6).
std::vector<TokenTiming> timingsOf(const std::vector<std::string>& words) {
    std::vector<TokenTiming> timings;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Word 1 starts at 8 × 0.08 = 0.64 and ends 6 × 0.08 = 0.48 later, at 1.12.
        const double start = static_cast<double>(i * framesPerWord) * frameDuration;
        // The leading U+2581 marks the start of a word in the token text.
        timings.push_back({"\u2581" + words[i], 0, start, start + 6 * frameDuration, 1.0f});
    }
    return timings;
}

std::string textOf(const std::vector<std::string>& words) {
    std::string text;
    // Joins with single spaces, so {"deploy", "now"} gives "deploy now" and no words give an empty
    // string.
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Blank everywhere except `spoken`, one token a frame from the first frame of word `atWord`.
CtcFrames logProbs(std::size_t words, const std::string& spoken = "", std::size_t atWord = 0) {
    // Eight spare frames follow the last word slot, and every logit starts at 0.
    CtcFrames logits(words * framesPerWord + 8, std::vector<float>(blank + 1, 0.0f));
    // Blank at 20 against 0 makes it the clear winner in every unplanted frame after the
    // log-softmax.
    for (auto& row : logits) row[blank] = 20.0f;
    // For atWord = 1 and "kubernetes" the ten letters fill frames 8 to 17, running past the word's
    // six frames into the gap and the next slot.
    std::size_t frame = atWord * framesPerWord;
    if (!spoken.empty()) {
        // Each planted letter at 30 outscores the blank at 20 in its own frame.
        for (int id : testsupport::letterTokenIds(spoken)) logits[frame++][static_cast<std::size_t>(id)] = 30.0f;
    }
    // Temperature 1 and no blank penalty, so the rows are plain log-probabilities.
    return CtcKeywordSpotter::applyLogSoftmax(logits, blank, 1.0f, 0.0f);
}

class VocabularyRescorerWordCentricTest : public ::testing::Test {
protected:
    // blank names the blank column for the spotter; CtcModels{} loads no models.
    VocabularyRescorerWordCentricTest() : spotter_(CtcModels{}, blank) {
        // create reads this tokenizer from folder_ / "tokenizer", so it must exist before
        // created() runs; folder_ is declared first and is built before spotter_.
        folder_.write("tokenizer/tokenizer.json", testsupport::letterTokenizerJson());
    }

    VocabularyRescorer created(std::vector<CustomVocabularyTerm> terms) const {
        // The final 3 is the minimum term length; the other context values match the spotter
        // tests' vocabulary helper.
        return VocabularyRescorer::create(spotter_, CustomVocabularyContext{std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3},
                                          VocabularyRescorer::Config::defaultConfig(), folder_ / "tokenizer");
    }
    VocabularyRescorer wordCentric(std::vector<CustomVocabularyTerm> terms, Mode mode) const {
        // Mode::tree makes wordCentric build the BK-tree from the rescorer's own terms.
        return VocabularyRescorerTestAccess::wordCentric(created(std::move(terms)), mode == Mode::tree);
    }

    testsupport::TemporaryFolder folder_;
    CtcKeywordSpotter spotter_;
};

TEST_F(VocabularyRescorerWordCentricTest, EveryEntryPointRunsThePassOnceSwitchedOn) {
    const std::vector<std::string> words{"deploy", "kubernetis", "today"};
    // Kubernetes is planted from word 1, where the transcript says "kubernetis".
    const auto rows = logProbs(words.size(), "kubernetes", 1);
    using Entry = std::function<void(const VocabularyRescorer&)>;
    const std::vector<std::pair<std::string, Entry>> entries{
        {"rescore",
         [&](const VocabularyRescorer& r) {
             EXPECT_EQ(r.ctcTokenRescore(textOf(words), timingsOf(words), rows, frameDuration, 3.0f, 0.5, 0.6f).text,
                       "deploy Kubernetes today");
         }},
        {"evidence",
         [&](const VocabularyRescorer& r) {
             const auto evidence =
                 r.ctcTokenEvaluateCandidates(textOf(words), timingsOf(words), rows, frameDuration, 3.0f, 0.5, 0.6f);
             // The single candidate must come from the word-centric pass and be applied.
             ASSERT_EQ(evidence.candidates.size(), 1u);
             EXPECT_EQ(evidence.candidates[0].origin, CandidateOrigin::wordCentric);
             EXPECT_EQ(evidence.candidates[0].legacyOutcome, LegacyApplicationOutcome::applied);
         }},
        // A small vocabulary: a term-centric probe would answer yes without a text candidate.
        {"probe", [&](const VocabularyRescorer& r) {
             // "kubernetis" is close to a term, so the probe says yes; "deploy now" has no such
             // word, so it says no.
             EXPECT_TRUE(r.hasCTCRescoringCandidates(textOf(words), timingsOf(words), 0.6f));
             EXPECT_FALSE(r.hasCTCRescoringCandidates("deploy now", timingsOf({"deploy", "now"}), 0.6f));
         }}};
    struct Case {
        Mode mode;
        std::string modeLine;
    };
    // The mode line names the candidate source; the × is U+00D7.
    const std::vector<Case> cases{{Mode::scan, "Mode: Linear scan O(W \u00d7 V)"},
                                  {Mode::tree, "Mode: BK-tree O(W \u00d7 log V)"}};
    for (const Case& c : cases) {
        // Debug mode is needed for the header and mode lines to be logged at all.
        const auto rescorer = wordCentric({term("Kubernetes")}, c.mode).withDebugMode(true);
        for (const auto& [name, run] : entries) {
            // A fresh capture per entry point, so one run's lines cannot satisfy the next check.
            LogCapture log;
            run(rescorer);
            EXPECT_THAT(log.lines(), Contains("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===")) << name;
            EXPECT_THAT(log.lines(), Contains(c.modeLine)) << name;
        }
    }
    LogCapture log;
    // Without the test access the default pass runs and never logs the word-centric header.
    created({term("Kubernetes")}).withDebugMode(true).ctcTokenRescore(textOf(words), timingsOf(words), rows,
                                                                      frameDuration, 3.0f, 0.5, 0.6f);
    EXPECT_THAT(log.lines(), Not(Contains("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===")));
}

TEST_F(VocabularyRescorerWordCentricTest, ArbitrationAndAssemblyAsInTheOtherPass) {
    // ‘cube ernetes’ glued (0.78) beats ‘ernetes’ alone (0.70) and, from the
    // tree, the phrase ‘cube ernetes’ (0.75) on the words they share.
    const std::vector<std::string> words{"the", "cube", "ernetes", "cluster"};
    // Kubernetes is planted from word 2, the slot of "ernetes", so its letters run on into the gap
    // before "cluster".
    const auto rows = logProbs(words.size(), "kubernetes", 2);
    using Outcome = std::pair<std::string, LegacyApplicationOutcome>;
    struct Case {
        Mode mode;
        std::vector<Outcome> outcomes;
    };
    // The scan yields the glued phrase and the lone word; the tree yields the glued phrase twice,
    // the second time as its phrase candidate, and in both modes only the first is applied.
    const std::vector<Case> cases{
        {Mode::scan,
         {{"cube ernetes", LegacyApplicationOutcome::applied}, {"ernetes", LegacyApplicationOutcome::supersededByOverlap}}},
        {Mode::tree,
         {{"cube ernetes", LegacyApplicationOutcome::applied},
          {"cube ernetes", LegacyApplicationOutcome::supersededByOverlap}}},
    };
    for (const Case& c : cases) {
        const auto rescorer = wordCentric({term("Kubernetes")}, c.mode);
        const auto output = rescorer.ctcTokenRescore(textOf(words), timingsOf(words), rows, frameDuration, 3.0f, 0.5, 0.6f);
        // Two transcript words collapse into one replacement.
        EXPECT_EQ(output.text, "the Kubernetes cluster");
        ASSERT_EQ(output.replacements.size(), 1u);
        EXPECT_EQ(output.replacements[0].originalWord, "cube ernetes");
        const auto evidence =
            rescorer.ctcTokenEvaluateCandidates(textOf(words), timingsOf(words), rows, frameDuration, 3.0f, 0.5, 0.6f);
        std::vector<Outcome> outcomes;
        // Outcomes are compared in the order the evidence lists them, so order matters.
        for (const auto& candidate : evidence.candidates) outcomes.emplace_back(candidate.basePhrase, candidate.legacyOutcome);
        EXPECT_EQ(outcomes, c.outcomes);
    }
}

TEST_F(VocabularyRescorerWordCentricTest, FollowingWordsStopAtAWordOfPunctuation) {
    // Three word slots with Kubernetes planted from word 0.
    const auto rows = logProbs(3, "kubernetes", 0);
    struct Case {
        std::vector<std::string> words;
        bool glued;
    };
    // An em-dash word between the halves stops the gluing, and neither half alone becomes a
    // candidate.
    const std::vector<Case> cases{{{"cuber", "netes", "today"}, true}, {{"cuber", "\u2014", "netes"}, false}};
    for (const Mode mode : {Mode::scan, Mode::tree}) {
        const auto rescorer = wordCentric({term("Kubernetes")}, mode);
        for (const Case& c : cases) {
            const auto evidence = rescorer.ctcTokenEvaluateCandidates(textOf(c.words), timingsOf(c.words), rows,
                                                                      frameDuration, 3.0f, 0.5, 0.6f);
            std::set<std::string> phrases;
            for (const auto& candidate : evidence.candidates) phrases.insert(candidate.basePhrase);
            EXPECT_EQ(phrases, c.glued ? std::set<std::string>{"cuber netes"} : std::set<std::string>{})
                << textOf(c.words);
        }
    }
}

TEST_F(VocabularyRescorerWordCentricTest, ALowTermThresholdWidensTheSearchForEveryWordOnly) {
    // Both words are two edits from their term (0.67): within the 0.4 of ‘docker’,
    // under the 0.7 that ‘consul’ keeps. The tree finds two edits only through the lower floor.
    const std::vector<std::string> words{"dxckxr", "and", "cxnsxl"};
    // No word's letters are planted: every frame is blank.
    const auto rows = logProbs(words.size());
    for (const Mode mode : {Mode::scan, Mode::tree}) {
        // docker carries its own 0.4 floor; consul falls back to the call's 0.7.
        const auto evidence = wordCentric({term("docker", 0.4f), term("consul")}, mode)
                                  .ctcTokenEvaluateCandidates(textOf(words), timingsOf(words), rows, frameDuration,
                                                              3.0f, 0.5, 0.7f);
        std::vector<std::string> terms;
        for (const auto& candidate : evidence.candidates) terms.push_back(candidate.canonicalTerm);
        // Only docker qualifies, in both modes.
        EXPECT_EQ(terms, std::vector<std::string>{"docker"}) << (mode == Mode::tree ? "tree" : "scan");
    }
}

TEST_F(VocabularyRescorerWordCentricTest, CandidatesNameNoAlias) {
    const std::vector<std::string> words{"kubernetis"};
    const auto rows = logProbs(words.size(), "kubernetes", 0);
    // The alias matches the transcript word exactly.
    const std::vector<CustomVocabularyTerm> terms{term("Kubernetes", std::nullopt, std::vector<std::string>{"kubernetis"})};
    for (const Mode mode : {Mode::scan, Mode::tree}) {
        const auto evidence = wordCentric(terms, mode).ctcTokenEvaluateCandidates(textOf(words), timingsOf(words), rows,
                                                                                   frameDuration, 3.0f, 0.5, 0.6f);
        ASSERT_EQ(evidence.candidates.size(), 1u);
        // The word-centric candidate leaves matchedAlias empty even for an exact alias match.
        EXPECT_EQ(evidence.candidates[0].matchedAlias, std::nullopt);
        EXPECT_EQ(evidence.candidates[0].canonicalTerm, "Kubernetes");
    }
    // The term-centric pass names the alias.
    const auto evidence = created(terms).ctcTokenEvaluateCandidates(textOf(words), timingsOf(words), rows,
                                                                    frameDuration, 3.0f, 0.5, 0.6f);
    ASSERT_FALSE(evidence.candidates.empty());
    EXPECT_EQ(evidence.candidates[0].matchedAlias, "kubernetis");
}

TEST_F(VocabularyRescorerWordCentricTest, EmptyInputsGiveTheTranscriptBack) {
    const auto rescorer = wordCentric({term("Kubernetes")}, Mode::scan);
    const std::vector<std::string> words{"kubernetis"};
    // An empty log-probability matrix gives the transcript back unchanged and not marked modified.
    const auto noLogProbs = rescorer.ctcTokenRescore("kubernetis", timingsOf(words), {}, frameDuration, 3.0f, 0.5, 0.6f);
    EXPECT_EQ(noLogProbs.text, "kubernetis");
    EXPECT_FALSE(noLogProbs.wasModified);
    // Whitespace-only text with no timings is returned as is, spaces included.
    EXPECT_EQ(rescorer.ctcTokenRescore("  ", {}, logProbs(1), frameDuration, 3.0f, 0.5, 0.6f).text, "  ");
}

TEST_F(VocabularyRescorerWordCentricTest, AThresholdThatIsNotANumberReplacesNothing) {
    const std::vector<std::string> words{"deploy", "kubernetis", "today"};
    const auto rows = logProbs(words.size(), "kubernetes", 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Mode mode : {Mode::scan, Mode::tree}) {
        const auto rescorer = wordCentric({term("Kubernetes")}, mode);
        // With NaN as the threshold nothing is replaced, and the probe also answers false, in both
        // modes.
        const auto output = rescorer.ctcTokenRescore(textOf(words), timingsOf(words), rows, frameDuration, 3.0f, 0.5, nan);
        EXPECT_EQ(output.text, textOf(words));
        EXPECT_FALSE(output.wasModified);
        EXPECT_FALSE(rescorer.hasCTCRescoringCandidates(textOf(words), timingsOf(words), nan));
    }
}

}  // namespace
}  // namespace tessaro
