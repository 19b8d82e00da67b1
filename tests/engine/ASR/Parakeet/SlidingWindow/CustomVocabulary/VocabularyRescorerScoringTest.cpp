/*
 * Runs VocabularyRescorer end to end against a real CtcKeywordSpotter over scripted models, using
 * hand-built log-probability frames and a tokenizer written to a temporary folder. The fixture
 * writes a BPE tokenizer.json in which letters a–z are ids 1–26, the word marker is 27 and each
 * entry of tokenWords gets an id from 28 upward, reachable through letter-by-letter merges. Matrix
 * puts chosen tokens on chosen frames over a blank baseline, and timingsOf places word i on frames
 * [3i+2, 3i+4). Tests then recompute expected scores with ctcWordSpotConstrained over the same
 * frames and compare them with the rescorer's reasons, evidence records and final text.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/log/SystemLog.hpp"
#include "tests/support/CtcScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessaro {
namespace {

using Aliases = std::optional<std::vector<std::string>>;
using Ids = std::vector<int>;

// The blank is the last class, id 63. Id 62 is used only by the filler terms and is never placed
// on a frame.
constexpr int classes = 64;
constexpr int blank = classes - 1;
// Seconds per frame: frame f starts at f·0.08 s.
constexpr double frameDuration = 0.08;
const std::string marker = "\u2581";

// Words the test tokenizer writes as one token each; letters and "▁" have their own.
const std::vector<std::string> tokenWords{
    "kubernetes", "kubectl", "new",   "york",  "helm",  "the",     "cube",  "ernetes", "cluster",
    "cooper",     "netties", "and",   "data",  "kube",  "entities", "kubecfg", "rappi", "thx",
    "zzcdef",     "ghiyz",   "ghxyz", "deploy", "with", "aa",      "bb",    "cc",      "dd", "ee", "kubernetis"};

// Matches the two-decimal formatting that reason strings use for scores.
std::string twoDecimals(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
    return buffer;
}

// Log-probabilities built from designed logits: blank everywhere unless a token is put on a frame.
class Matrix {
public:
    // Each frame starts with logit 20 on the blank and 0 elsewhere, so blank wins every frame no
    // token is put on.
    explicit Matrix(int frames) : logits_(static_cast<std::size_t>(frames), std::vector<float>(classes, 0.0f)) {
        for (auto& row : logits_) row[blank] = 20.0f;
    }
    // Frames are half-open: [fromFrame, toFrame). The default logit 30 lets the token beat the
    // blank's 20 on those frames.
    Matrix& put(int token, int fromFrame, int toFrame, float logit = 30.0f) {
        for (int f = fromFrame; f < toFrame; ++f) logits_[static_cast<std::size_t>(f)][static_cast<std::size_t>(token)] = logit;
        return *this;
    }
    // Tokens one after another, `framesEach` frames each.
    Matrix& sequence(const Ids& tokens, int fromFrame, int framesEach = 1) {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const int start = fromFrame + static_cast<int>(i) * framesEach;
            put(tokens[i], start, start + framesEach);
        }
        return *this;
    }
    // Goes through the spotter's own log-softmax with the same blank id, so the frames match what
    // the rescorer scores.
    CtcFrames logProbs() const { return CtcKeywordSpotter::applyLogSoftmax(logits_, blank, 1.0f, 0.0f); }

private:
    CtcFrames logits_;
};

// Word i of a transcript occupies frames [3i + 2, 3i + 4).
int firstFrameOf(std::size_t word) { return 3 * static_cast<int>(word) + 2; }

// Each word becomes one marked token covering two frames. Word 1, for example, spans frames 5–7,
// which is 0.40–0.56 s.
std::vector<TokenTiming> timingsOf(const std::vector<std::string>& words) {
    std::vector<TokenTiming> timings;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const int frame = firstFrameOf(i);
        timings.push_back({marker + words[i], static_cast<std::int64_t>(i), frame * frameDuration,
                           (frame + 2) * frameDuration, 1.0f});
    }
    return timings;
}

std::string joinedWords(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Weight 1.0, with the term's token ids given directly rather than encoded.
CustomVocabularyTerm term(std::string text, Ids tokens, Aliases aliases = std::nullopt,
                          std::optional<float> minSimilarity = std::nullopt) {
    return CustomVocabularyTerm(std::move(text), 1.0f, std::move(aliases), std::nullopt, std::move(tokens),
                                minSimilarity);
}

CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms) {
    return {std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3};
}

class VocabularyRescorerScoringTest : public ::testing::Test {
protected:
    // folder_ is declared before spotter_, so the folder exists when the spotter loads its models
    // from it.
    VocabularyRescorerScoringTest()
        : spotter_(testsupport::loadScriptedCtcModels(folder_ / "ctc", {.classes = classes}), blank) {
        // Letters a–z take ids 1–26 and the marker 27, so letters() can compute a letter's id as c
        // − 'a' + 1.
        nlohmann::json vocab{{"<unk>", 0}, {marker, 27}};
        for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = c - 'a' + 1;
        std::vector<std::string> merges;
        std::set<std::string> seen;
        int id = 28;
        // Each word is built by merges that add one letter at a time to the marked prefix. Words
        // share prefixes (kube, kubectl, kubernetes), so the seen set keeps each merge once.
        for (const auto& word : tokenWords) {
            std::string prefix = marker;
            for (const char c : word) {
                const std::string merge = prefix + " " + std::string(1, c);
                if (seen.insert(merge).second) merges.push_back(merge);
                prefix += c;
            }
            vocab[prefix] = id;
            ids_[word] = id++;
        }
        const nlohmann::json tokenizer{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
        folder_.write("tokenizer/tokenizer.json", tokenizer.dump());
        // The tokenizer file must be written before it is loaded. The same folder is later given
        // to VocabularyRescorer::create.
        tokenizer_ = CtcTokenizer::load(folder_ / "tokenizer");
    }

    int id(const std::string& word) const { return ids_.at(word); }
    // Valid only for lowercase letters, which map to ids 1–26.
    Ids letters(const std::string& word) const {
        Ids tokens;
        for (const char c : word) tokens.push_back(c - 'a' + 1);
        return tokens;
    }

    VocabularyRescorer rescorer(std::vector<CustomVocabularyTerm> terms,
                                const VocabularyRescorerConfig& config = VocabularyRescorerConfig::defaultConfig()) const {
        return VocabularyRescorer::create(spotter_, vocabularyOf(std::move(terms)), config, folder_ / "tokenizer");
    }

    // Scores over the half-open frame range [from, to), the same search the rescorer runs, so
    // expected values can be recomputed independently.
    float constrained(const CtcFrames& logProbs, const Ids& tokens, int from, int to) const {
        return spotter_.ctcWordSpotConstrained(logProbs, tokens, from, to).score;
    }

    // Ten unrelated terms, so that a vocabulary with one more has no spotter rescue.
    static std::vector<CustomVocabularyTerm> fillers(std::size_t count) {
        std::vector<CustomVocabularyTerm> terms;
        for (std::size_t i = 0; i < count; ++i) terms.push_back(term("Qwxq" + std::string(1, static_cast<char>('a' + i)), {62}));
        return terms;
    }

    // Declaration order matters: the folder must be built before spotter_, which loads its models
    // from it.
    testsupport::TemporaryFolder folder_;
    CtcKeywordSpotter spotter_;
    std::shared_ptr<const CtcTokenizer> tokenizer_;
    std::map<std::string, int> ids_;
};

// Word indices run 0 to spanLength − 1 and similarity is fixed at 0.8. Only the phrase, term,
// token ids and time window vary.
CTCMatchCandidate candidate(std::string phrase, std::string vocabTerm, Ids tokens, double start, double end,
                            int spanLength = 1) {
    std::vector<int> indices;
    for (int i = 0; i < spanLength; ++i) indices.push_back(i);
    return {CandidateOrigin::termCentricSingleWord, std::move(phrase), std::move(vocabTerm), std::nullopt,
            std::move(tokens), 0.8f, spanLength, indices, std::nullopt, start, end};
}

// Tokenizer load errors reach the caller as CtcTokenizer::Error, both for a missing file (with its
// path in the message) and for unparsable JSON, and nothing is logged.
TEST_F(VocabularyRescorerScoringTest, CreationPassesTokenizerErrorsOn) {
    std::vector<platform::log::LogEntry> logged;
    platform::log::SystemLog::setCapture([&](const platform::log::LogEntry& entry) { logged.push_back(entry); });
    const auto empty = folder_ / "empty";
    std::filesystem::create_directories(empty);
    try {
        VocabularyRescorer::create(spotter_, vocabularyOf({}), VocabularyRescorerConfig::defaultConfig(), empty);
        ADD_FAILURE() << "no error";
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::tokenizerNotFound);
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + empty.string());
    }
    folder_.write("broken/tokenizer.json", "{");
    EXPECT_THROW(VocabularyRescorer::create(spotter_, vocabularyOf({}), VocabularyRescorerConfig::defaultConfig(),
                                            folder_ / "broken"),
                 CtcTokenizer::Error);
    platform::log::SystemLog::setCapture({});
    EXPECT_TRUE(logged.empty());
}

TEST_F(VocabularyRescorerScoringTest, CreationFindsTheDefaultFolder) {
    // Pointing XDG_DATA_HOME into the temporary folder makes the default model directory a place
    // the test can fill.
    const platform::foundation::ScopedEnvironment data("XDG_DATA_HOME", (folder_ / "data").string());
    std::filesystem::create_directories(CtcTokenizer::getCtcModelDirectory());
    std::filesystem::copy_file(folder_ / "tokenizer/tokenizer.json",
                               CtcTokenizer::getCtcModelDirectory() / "tokenizer.json");
    const auto made = VocabularyRescorer::create(spotter_, vocabularyOf({term("Helm", {id("helm")})}),
                                                 VocabularyRescorerConfig::defaultConfig());
    // Without an explicit folder, create loads the tokenizer copied into the default directory.
    ASSERT_NE(made.ctcTokenizer(), nullptr);
    EXPECT_EQ(made.ctcTokenizer()->encode("helm"), Ids{id("helm")});
    EXPECT_EQ(made.vocabularyNormalizedSet(), std::unordered_set<std::string>{"helm"});
}

TEST_F(VocabularyRescorerScoringTest, SearchWindowIsClampedAndTruncated) {
    Matrix matrix(20);
    matrix.put(id("helm"), 0, 1, 24.0f).put(id("helm"), 7, 8, 26.0f).put(id("helm"), 19, 20, 22.0f);
    const auto logProbs = matrix.logProbs();
    const auto rescorer = this->rescorer({});
    const Ids tokens{id("helm")};
    // With 0.08 s frames, 0.08 s minus a 0.4 s margin is frame −4, clamped to 0, and 0.16 plus 0.4
    // s is frame 7. 1.04 s is frame 13, and 2.0 s would be frame 25, clamped to the 20 frames. 0.9
    // s is frame 11.25, truncated to 11.
    const struct { double start; double end; double margin; int from; int to; } cases[] = {
        {0.08, 0.16, 0.4, 0, 7},     // the margin reaches before the first frame
        {1.44, 1.60, 0.4, 13, 20},   // and beyond the last one
        {0.0, 0.6399, 0.0, 0, 7},    // 7.99 frames end at frame 7
        {0.9, 1.2, 0.0, 11, 15},
    };
    for (const auto& c : cases) {
        const auto result = rescorer.evaluateCTCMatch(candidate("helm", "Helm", tokens, c.start, c.end), logProbs,
                                                      frameDuration, 1.0f, c.margin);
        EXPECT_EQ(result.rawVocabularyCTCScore, std::optional<float>(constrained(logProbs, tokens, c.from, c.to)))
            << c.start;
    }
    // Frame 7 carries a "helm" logit, so frame 7 being excluded is visible in the score.
    EXPECT_LT(constrained(logProbs, tokens, 0, 7), constrained(logProbs, tokens, 0, 8));
}

TEST_F(VocabularyRescorerScoringTest, InvalidTimeWindowsAreRejectedWithoutComparison) {
    const auto logProbs = Matrix(20).logProbs();
    const auto rescorer = this->rescorer({});
    const double nan = std::nan("");
    const double infinity = std::numeric_limits<double>::infinity();
    // Zero, negative or non-finite durations, non-finite times or margins, and windows whose frame
    // numbers cannot be represented are all refused before any scoring.
    const struct { double duration; double start; double end; double margin; } cases[] = {
        {0.0, 0.1, 0.2, 0.1},   {-0.08, 0.1, 0.2, 0.1}, {nan, 0.1, 0.2, 0.1},     {infinity, 0.1, 0.2, 0.1},
        {0.08, nan, 0.2, 0.1},  {0.08, 0.1, infinity, 0.1}, {0.08, 0.1, 0.2, nan}, {1e-300, 1.0, 2.0, 0.0},
        {1.0, -9.0e18, 1.0, 9.0e18},                   // the window start overflows
    };
    for (const auto& c : cases) {
        const auto result = rescorer.evaluateCTCMatch(candidate("helm", "Helm", {id("helm")}, c.start, c.end),
                                                      logProbs, c.duration, 1.0f, c.margin);
        EXPECT_FALSE(result.shouldReplace);
        EXPECT_FALSE(result.comparisonWasPerformed);
        EXPECT_EQ(result.reason, "Invalid time window") << c.duration << " " << c.start << " " << c.end;
    }
}

// The phrase and the term share the same token and the boost is 0, so both scores are equal. A tie
// keeps the original, and the reason shows "<=".
TEST_F(VocabularyRescorerScoringTest, EqualScoresKeepTheTranscribedWords) {
    Matrix matrix(10);
    const auto logProbs = matrix.put(id("kubernetes"), 3, 5).logProbs();
    const auto result = rescorer({}).evaluateCTCMatch(
        candidate("kubernetes", "Kubernetes", {id("kubernetes")}, 0.24, 0.4), logProbs, frameDuration, 0.0f, 0.1);
    const float score = constrained(logProbs, {id("kubernetes")}, 2, 6);
    EXPECT_FALSE(result.shouldReplace);
    EXPECT_TRUE(result.comparisonWasPerformed);
    EXPECT_EQ(result.originalScore, result.boostedVocabScore);
    EXPECT_EQ(result.reason, "CTC-vs-CTC: 'Kubernetes'=" + twoDecimals(score) + " <= 'kubernetes'=" + twoDecimals(score));
}

TEST_F(VocabularyRescorerScoringTest, ReplacementsAndReasons) {
    // The expectations show the replacement following the phrase's first letter. A capitalized
    // phrase gives "Kubectl", a lowercase one keeps "kubectl", and a trailing comma does not
    // prevent the replacement. Spans of two words get the multi-word prefix in the reason.
    const struct { std::string phrase; std::string term; int span; std::string replacement; std::string prefix; } cases[] = {
        {"kubernetes,", "Kubernetes", 1, "Kubernetes", "CTC-vs-CTC"},
        {"Cooper netties", "kubectl", 2, "Kubectl", "CTC-vs-CTC (multi-word)"},
        {"cooper", "kubectl", 1, "kubectl", "CTC-vs-CTC"},
    };
    const auto rescorer = this->rescorer({});
    for (const auto& c : cases) {
        const Ids termTokens{id(c.term == "kubectl" ? "kubectl" : "kubernetes")};
        const auto logProbs = Matrix(12).put(termTokens.front(), 3, 7).logProbs();
        const auto result = rescorer.evaluateCTCMatch(candidate(c.phrase, c.term, termTokens, 0.24, 0.56, c.span),
                                                      logProbs, frameDuration, 3.0f, 0.08);
        // The original score comes from encoding the phrase itself. The boosted score is the term
        // score plus the 3.0 boost, both over frames [2, 8).
        const float original = constrained(logProbs, tokenizer_->encode(c.phrase), 2, 8);
        const float boosted = constrained(logProbs, termTokens, 2, 8) + 3.0f;
        EXPECT_TRUE(result.shouldReplace) << c.phrase;
        EXPECT_EQ(result.replacement, c.replacement);
        EXPECT_EQ(result.reason, c.prefix + ": '" + c.term + "'=" + twoDecimals(boosted) + " > '" + c.phrase +
                                     "'=" + twoDecimals(original));
        EXPECT_EQ(result.rawOriginalCTCScore, std::optional<float>(original));
        EXPECT_EQ(result.effectiveBoost, std::optional<float>(3.0f));
    }
}

// With no tokenizer the phrase cannot be encoded. The original score is −inf, the vocabulary score
// is reported without the 3.0 boost, and no comparison runs.
TEST_F(VocabularyRescorerScoringTest, WithoutTokenizerNothingIsCompared) {
    const auto logProbs = Matrix(12).put(id("kubectl"), 3, 7).logProbs();
    const VocabularyRescorer rescorer(std::make_shared<const CtcKeywordSpotter>(spotter_), vocabularyOf({}), nullptr,
                                      VocabularyRescorerConfig::defaultConfig());
    const auto result = rescorer.evaluateCTCMatch(candidate("Cooper", "kubectl", {id("kubectl")}, 0.24, 0.56),
                                                  logProbs, frameDuration, 3.0f, 0.08);
    const float vocabScore = constrained(logProbs, {id("kubectl")}, 2, 8);
    EXPECT_EQ(result, (CTCMatchResult{false, false, -std::numeric_limits<float>::infinity(), vocabScore, vocabScore,
                                      std::nullopt, std::nullopt, "kubectl", "No tokenizer available"}));
}

// Which token list the comparison used shows in the debug line and the score.
TEST_F(VocabularyRescorerScoringTest, FreshTermEncoding) {
    std::vector<platform::log::LogEntry> logged;
    platform::log::SystemLog::setCapture([&](const platform::log::LogEntry& entry) { logged.push_back(entry); });
    const auto rescorer = this->rescorer({}).withDebugMode(true);
    const auto lettersOfTerm = letters("kubernetes");
    const auto spelled = Matrix(20).sequence(lettersOfTerm, 2).logProbs();
    const auto flat = Matrix(20).logProbs();
    // The frame window is [1, 13): 0.16 s is frame 2 and 1.0 s is frame 12.5. The logged label
    // shows which ids were scored. When the stored ids already equal the letters, the label is
    // "boundary". A stored single token loses to the spelled letters the frames favour and is
    // labelled "no-boundary". On flat frames a tie keeps the stored ids.
    const struct { Ids stored; std::string term; CtcFrames logProbs; Ids chosen; std::string label; } cases[] = {
        {lettersOfTerm, "Kubernetes", spelled, lettersOfTerm, "boundary"},           // equal: scored once
        {{id("kubernetes")}, "Kubernetes", spelled, lettersOfTerm, "no-boundary"},   // the better one wins
        {{26}, "q", flat, {26}, "boundary"},                                          // a tie keeps the stored ids
    };
    for (const auto& c : cases) {
        logged.clear();
        const auto result = rescorer.evaluateCTCMatch(candidate("kubernetis", c.term, c.stored, 0.16, 1.0),
                                                      c.logProbs, frameDuration, 3.0f, 0.08);
        EXPECT_EQ(result.rawVocabularyCTCScore, std::optional<float>(constrained(c.logProbs, c.chosen, 1, 13)));
        bool found = false;
        // Only the label inside the score line is checked, not the score text.
        for (const auto& entry : logged) found |= entry.message.find("' [" + c.label + "]): ") != std::string::npos;
        EXPECT_TRUE(found) << c.label;
    }
    platform::log::SystemLog::setCapture({});
}

TEST_F(VocabularyRescorerScoringTest, DebugLinesOfOneEvaluation) {
    std::vector<std::string> lines;
    platform::log::SystemLog::setCapture([&](const platform::log::LogEntry& entry) {
        if (entry.category == "VocabularyRescorer" && entry.type == platform::log::LogType::debug) {
            lines.push_back(entry.message);
        }
    });
    const auto logProbs = Matrix(12).put(id("kubernetes"), 3, 7).logProbs();
    // With debug mode off nothing is logged. withDebugMode(true) returns a separate rescorer with
    // logging on.
    const auto quiet = rescorer({});
    quiet.evaluateCTCMatch(candidate("cube ernetes", "Kubernetes", {id("kubernetes")}, 0.24, 0.56, 2), logProbs,
                           frameDuration, 3.0f, 0.08);
    EXPECT_TRUE(lines.empty());
    const auto result = quiet.withDebugMode(true).evaluateCTCMatch(
        candidate("cube ernetes", "Kubernetes", {id("kubernetes")}, 0.24, 0.56, 2), logProbs, frameDuration, 3.0f, 0.08);
    platform::log::SystemLog::setCapture({});
    const float vocab = *result.rawVocabularyCTCScore;
    // The phrase is logged only as its character count, while the term is logged in full. The
    // boost line shows the adaptive weight for a one-token term.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "  [MULTI] '<12 characters>' vs 'Kubernetes' (sim=0.8, span=2)",
                         "    TDT span: [0.24-0.56s]",
                         "    CTC('<12 characters>'): " + twoDecimals(result.originalScore),
                         "    CTC('Kubernetes' [boundary]): " + twoDecimals(vocab) +
                             " + cbw=adaptive=3.00 (base=3.0, tokens=1) = " + twoDecimals(result.boostedVocabScore),
                         "    -> REPLACE (vocab > original)",
                     }));
}

// The evaluated spans of a transcript, as (first word, word count) pairs.
std::set<std::pair<std::size_t, std::size_t>> spansOf(const CandidateEvidenceOutput& evidence, CandidateOrigin origin) {
    std::set<std::pair<std::size_t, std::size_t>> spans;
    for (const auto& record : evidence.candidates) {
        if (record.origin == origin) spans.emplace(record.wordRange.lowerBound, record.wordRange.upperBound - record.wordRange.lowerBound);
    }
    return spans;
}

TEST_F(VocabularyRescorerScoringTest, MultiWordSpanLengthsFollowTheFormWordCounts) {
    // Six equal words let spans of any length and position be formed. Only the aliases decide
    // which multi-word lengths are tried.
    const std::vector<std::string> words(6, "aaaaaaaa");
    const auto logProbs = Matrix(firstFrameOf(words.size()) + 2).logProbs();
    const std::string a2 = "aaaaaaaa aaaaaaaa";
    const std::string a3 = a2 + " aaaaaaaa";
    const std::string a4 = a3 + " aaaaaaaa";
    const std::string a5 = a4 + " aaaaaaaa";
    // The expectations show that a form of n words yields spans of n and n + 1 words, and that
    // none are longer than four. That is why a five-word form gives no spans at all.
    const struct { std::string canonical; std::vector<std::string> aliases; std::set<std::size_t> lengths; } cases[] = {
        {"Zeta Corp", {a2}, {2, 3}},
        {"Zeta Corp", {a2, a3}, {2, 3, 4}},
        {"Zeta Corp Inc Ltd", {a4}, {4}},
        {"Zeta Corp Inc Ltd Plc", {a5}, {}},
    };
    for (const auto& c : cases) {
        // Ten fillers plus the tested term make eleven, so no spotter-rescue spans mix in.
        auto terms = fillers(10);
        terms.push_back(term(c.canonical, {id("helm")}, c.aliases));
        const auto evidence = rescorer(terms).ctcTokenEvaluateCandidates(joinedWords(words), timingsOf(words), logProbs,
                                                                        frameDuration, 3.0f, 0.1, 0.5f);
        std::set<std::size_t> lengths;
        for (const auto& [first, count] : spansOf(evidence, CandidateOrigin::termCentricMultiWord)) lengths.insert(count);
        EXPECT_EQ(lengths, c.lengths) << c.canonical;
    }
}

TEST_F(VocabularyRescorerScoringTest, TextCandidatesOfTheOneWordPass) {
    // Eleven terms: no spotter rescue, so the probe needs a text candidate.
    const struct { std::string termText; std::optional<float> minSimilarity; std::string transcript; bool found; } cases[] = {
        {"Kubernetes", std::nullopt, "the cube ernetes cluster", true},
        {"abc", std::nullopt, "ab c", false},          // a three-character term is never joined
        {"abcd", std::nullopt, "abc d", true},
        {"Kubernetes", std::nullopt, "kube kubernetes", false},  // the next word is the term itself
        {"therapy", std::nullopt, "the rappi", false},           // 0.75 but 'the' asks for 0.85
        {"therapy", std::nullopt, "thx rappi", true},            // 0.63
        {"abcdefghij", 0.5f, "zzcdef ghiyz", true},              // 0.64 against 0.55
        {"abcdefghij", 0.7f, "zzcdef ghiyz", false},
        {"abcdefghij", 0.5f, "zzcdef ghxyz", false},             // 0.55 is the least for two words
        {"the", std::nullopt, "the", false},
        {"Kubectl", std::nullopt, "kubecfg", false},             // another term's own text
        {"Kubectl", std::nullopt, "kubecfx", true},
    };
    for (const auto& c : cases) {
        // Nine fillers, "Kubecfg" and the tested term make eleven terms. "Kubecfg" also supplies a
        // word that counts as another term's own text.
        auto terms = fillers(9);
        terms.push_back(term("Kubecfg", {id("kubecfg")}));
        terms.push_back(term(c.termText, {id("helm")}, std::nullopt, c.minSimilarity));
        std::vector<std::string> words;
        // Splits on single spaces, so every word of the transcript, including the last, gets its
        // own timing.
        for (std::size_t at = 0, next = 0; at <= c.transcript.size(); at = next + 1) {
            next = c.transcript.find(' ', at);
            if (next == std::string::npos) next = c.transcript.size();
            words.push_back(c.transcript.substr(at, next - at));
        }
        EXPECT_EQ(rescorer(terms).hasCTCRescoringCandidates(c.transcript, timingsOf(words), 0.52f), c.found)
            << c.termText << " / " << c.transcript;
    }
}

TEST_F(VocabularyRescorerScoringTest, ProbeAndRescueBySizeOfVocabulary) {
    const std::vector<std::string> words{"deploy", "with", "data"};
    auto ten = fillers(9);
    ten.push_back(term("Kubernetes", {id("kubernetes")}));
    // Ten terms with rescue on report candidates even though no word resembles a term.
    EXPECT_TRUE(rescorer(ten).hasCTCRescoringCandidates("deploy with data", timingsOf(words), 0.52f));
    // Candidates also depend on the word timings being present.
    EXPECT_FALSE(rescorer(ten).hasCTCRescoringCandidates("deploy with data", {}, 0.52f));
    EXPECT_FALSE(rescorer({}).hasCTCRescoringCandidates("deploy with data", timingsOf(words), 0.52f));
    auto eleven = ten;
    eleven.push_back(term("Helm", {id("helm")}));
    // Eleven terms turn rescue off, and no text candidate exists here.
    EXPECT_FALSE(rescorer(eleven).hasCTCRescoringCandidates("deploy with data", timingsOf(words), 0.52f));
    const VocabularyRescorerConfig noRescue(true, 3, 1, 2.0f, 0.0f, 0.0f, false);
    // With rescue disabled in the config, even ten terms give no candidates.
    EXPECT_FALSE(rescorer(ten, noRescue).hasCTCRescoringCandidates("deploy with data", timingsOf(words), 0.52f));
}

TEST_F(VocabularyRescorerScoringTest, TranscriptComesBackRebuiltOrUnchanged) {
    const std::vector<std::string> words{"deploy", "with", "data"};
    const auto rescorer = this->rescorer({term("Kubernetes", {id("kubernetes")})});
    Matrix matrix(firstFrameOf(3) + 2);
    for (std::size_t i = 0; i < words.size(); ++i) matrix.put(id(words[i]), firstFrameOf(i), firstFrameOf(i) + 2);
    const auto logProbs = matrix.logProbs();
    // Empty frames return the input text untouched, double space included.
    const auto empty = rescorer.ctcTokenRescore("deploy  with data", timingsOf(words), {}, frameDuration, 3.0f, 0.1, 0.52f);
    EXPECT_EQ(empty.text, "deploy  with data");
    EXPECT_FALSE(empty.wasModified);
    const auto none = rescorer.ctcTokenRescore("deploy  with data", {}, logProbs, frameDuration, 3.0f, 0.1, 0.52f);
    EXPECT_EQ(none.text, "deploy  with data");
    // With frames and timings present but nothing replaced, the text is rebuilt from the words
    // with single spaces and still counts as unmodified.
    const auto rebuilt = rescorer.ctcTokenRescore("deploy  with data", timingsOf(words), logProbs, frameDuration, 3.0f,
                                                  0.1, 0.52f);
    EXPECT_EQ(rebuilt.text, "deploy with data");
    EXPECT_FALSE(rebuilt.wasModified);
}

TEST_F(VocabularyRescorerScoringTest, SplitTermIsReplacedOnce) {
    const std::vector<std::string> words{"the", "cube", "ernetes", "cluster"};
    // The single "kubernetes" token spans the frames of both "cube" and "ernetes", frames 5 to 10.
    const auto logProbs = Matrix(firstFrameOf(4) + 2)
                              .put(id("the"), firstFrameOf(0), firstFrameOf(0) + 2)
                              .put(id("kubernetes"), firstFrameOf(1), firstFrameOf(2) + 2)
                              .put(id("cluster"), firstFrameOf(3), firstFrameOf(3) + 2)
                              .logProbs();
    const auto rescorer = this->rescorer({term("Kubernetes", {id("kubernetes")})});
    const auto output = rescorer.ctcTokenRescore("the cube ernetes cluster", timingsOf(words), logProbs, frameDuration,
                                                 3.0f, 0.1, 0.52f);
    EXPECT_EQ(output.text, "the Kubernetes cluster");
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0].originalWord, "cube ernetes");
    EXPECT_EQ(output.replacements[0].replacementWord, "Kubernetes");

    const auto evidence = rescorer.ctcTokenEvaluateCandidates("the cube ernetes cluster", timingsOf(words), logProbs,
                                                              frameDuration, 3.0f, 0.1, 0.52f);
    EXPECT_EQ(evidence.baseText, "the cube ernetes cluster");
    EXPECT_EQ(evidence.baseWords, words);
    std::multiset<std::pair<std::string, std::string>> applied;
    std::size_t superseded = 0;
    // Ids must equal positions in the record list. Every applied record maps "cube ernetes" to
    // bytes [4, 16). Every other passing record must have lost to overlap.
    for (std::size_t i = 0; i < evidence.candidates.size(); ++i) {
        const auto& record = evidence.candidates[i];
        EXPECT_EQ(record.candidateID, static_cast<int>(i));
        if (record.legacyOutcome == LegacyApplicationOutcome::applied) {
            applied.emplace(record.basePhrase, record.canonicalTerm);
            EXPECT_EQ(record.baseTextUTF8Range, (Utf8Range{4, 16}));
        } else if (record.comparisonPassed) {
            EXPECT_EQ(record.legacyOutcome, LegacyApplicationOutcome::supersededByOverlap);
            ++superseded;
        }
    }
    // Other verified candidates over the same words lose to the joined span.
    EXPECT_GE(superseded, 1u);
    std::multiset<std::pair<std::string, std::string>> replaced;
    for (const auto& replacement : output.replacements) {
        replaced.emplace(replacement.originalWord, replacement.replacementWord.value_or(""));
    }
    // The applied records and the output replacements must list the same pairs.
    EXPECT_EQ(applied, replaced);
}

TEST_F(VocabularyRescorerScoringTest, OwnAliasIsReplacedByTheCanonicalText) {
    const std::vector<std::string> words{"deploy", "cube", "entities"};
    const auto logProbs =
        Matrix(firstFrameOf(3) + 2).put(id("kubernetes"), firstFrameOf(1), firstFrameOf(2) + 2).logProbs();
    auto terms = fillers(10);
    // An alias written as two words is replaced as one span by the canonical text.
    terms.push_back(term("Kubernetes", {id("kubernetes")}, Aliases{{"cube entities"}}));
    const auto output = rescorer(terms).ctcTokenRescore("deploy cube entities", timingsOf(words), logProbs,
                                                       frameDuration, 3.0f, 0.1, 0.52f);
    EXPECT_EQ(output.text, "deploy Kubernetes");
}

TEST_F(VocabularyRescorerScoringTest, SpotterRescueSpans) {
    // 'Helm' is spoken over the given words, which read nothing like it: its first
    // token at the first word, its last at the end of the last word.
    const struct { std::vector<std::string> words; std::size_t first; std::size_t count; bool evaluated; } cases[] = {
        {{"aa", "bb", "cc", "dd", "ee"}, 0, 5, false},
        {{"aa", "bb", "cc", "dd", "ee"}, 1, 4, true},
        {{"and", "data"}, 0, 1, false},
        {{"and", "the", "data"}, 0, 2, false},
        {{"and", "data"}, 0, 2, true},
    };
    for (const auto& c : cases) {
        // "Helm" is given as the letter ids of 'h' and 'm'. Two terms share them, and both are
        // detected at the same place.
        const Ids tokens{letters("h").front(), letters("m").front()};
        // The second frame of the last word in the span, where the 'm' is put.
        const int last = firstFrameOf(c.first + c.count - 1) + 1;
        const auto logProbs =
            Matrix(firstFrameOf(c.words.size()) + 2).put(tokens[0], firstFrameOf(c.first), firstFrameOf(c.first) + 1)
                .put(tokens[1], last, last + 1)
                .logProbs();
        // Two terms keep the vocabulary small enough for spotter rescue.
        const auto evidence = rescorer({term("Helm", tokens), term("HELM", tokens)})
                                  .ctcTokenEvaluateCandidates(joinedWords(c.words), timingsOf(c.words), logProbs,
                                                              frameDuration, 3.0f, 0.1, 0.52f);
        // The expectations accept a four-word span and "and data". They reject a five-word span
        // and spans made only of "and" or of "and the".
        const auto spans = spansOf(evidence, CandidateOrigin::spotterRescue);
        // One evaluation per span, though both spellings are detected there.
        EXPECT_EQ(spans.size(), c.evaluated ? 1u : 0u) << joinedWords(c.words);
        // Only rescue candidates are recorded, because no word text resembles "Helm".
        EXPECT_EQ(evidence.candidates.size(), spans.size());
        EXPECT_EQ(spans.contains({c.first, c.count}), c.evaluated) << joinedWords(c.words);
    }
}

TEST_F(VocabularyRescorerScoringTest, ReplacementsComeInRankingOrder) {
    const std::vector<std::string> words{"cubectl", "deploy", "kubernetis"};
    const auto logProbs = Matrix(firstFrameOf(3) + 2)
                              .put(id("kubectl"), firstFrameOf(0), firstFrameOf(0) + 2)
                              .put(id("kubernetes"), firstFrameOf(2), firstFrameOf(2) + 2)
                              .logProbs();
    auto terms = fillers(9);
    terms.push_back(term("kubectl", {id("kubectl")}));
    terms.push_back(term("Kubernetes", {id("kubernetes")}));
    const auto output = rescorer(terms).ctcTokenRescore("cubectl deploy kubernetis", timingsOf(words), logProbs,
                                                       frameDuration, 3.0f, 0.1, 0.52f);
    // The replacements are listed in arbitration ranking order, not in transcript order.
    EXPECT_EQ(output.text, "kubectl deploy Kubernetes");
    ASSERT_EQ(output.replacements.size(), 2u);
    EXPECT_EQ(output.replacements[0].originalWord, "kubernetis");
    EXPECT_EQ(output.replacements[1].originalWord, "cubectl");
}

TEST_F(VocabularyRescorerScoringTest, BadInputNeverCrashes) {
    // Row 4 is cut to three classes and row 7 emptied, so token lookups run off the row.
    auto ragged = Matrix(12).put(id("helm"), 3, 5).logProbs();
    ragged[4].resize(3);
    ragged[7].clear();
    const std::vector<std::string> words{"helmm", "data"};
    auto timings = timingsOf(words);
    // Token ids −5 and 5000 fall outside the 64 classes.
    const auto rescorer = this->rescorer({term("Helm", {-5, id("helm"), 5000}), term("Kubernetes", {id("kubernetes")})});
    // A matrix with three empty rows and one with no rows at all must not throw either.
    for (const auto& matrix : {ragged, CtcFrames(3), CtcFrames{}}) {
        EXPECT_NO_THROW(rescorer.ctcTokenRescore("helmm data", timings, matrix, frameDuration, 3.0f, 0.1, 0.52f));
    }
    // A NaN start time and an infinite end time make the time windows of single-word candidates
    // invalid, and their records carry no start time.
    timings[0].startTime = std::nan("");
    timings[1].endTime = std::numeric_limits<double>::infinity();
    const auto evidence = rescorer.ctcTokenEvaluateCandidates("helmm data", timings, ragged, frameDuration, 3.0f, 0.1,
                                                              0.52f);
    for (const auto& record : evidence.candidates) {
        if (record.origin == CandidateOrigin::termCentricSingleWord) {
            EXPECT_EQ(record.reason, "Invalid time window");
            EXPECT_EQ(record.startTime, std::nullopt);
        }
    }
    // A zero frame duration leaves the text as given.
    EXPECT_EQ(rescorer.ctcTokenRescore("x", timingsOf({"x"}), ragged, 0.0, 3.0f, 0.1, 0.52f).text, "x");
}

}  // namespace
}  // namespace tessaro
