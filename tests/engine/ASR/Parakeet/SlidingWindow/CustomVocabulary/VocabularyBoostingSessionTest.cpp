/*
 * Drives a vocabulary boosting session end to end against scripted CTC models. Synthetic audio
 * spells a word one token per frame, and each transcript word is a single timed token. A letter
 * tokenizer is written into the default model folder under a temporary XDG data home before any
 * session is built, and the models load lazily once per test. The tests cover tokenizing terms at
 * creation, failing without a tokenizer, the result of rescoring (replacement, detection only, or
 * nothing), failures that are logged, floors that depend on vocabulary size, and the session's
 * static helpers.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/support/CtcScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro {
namespace {

using platform::foundation::ScopedEnvironment;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The length of every synthetic clip in frames. A spoken word must end before this, or the write
// in audioSpeaking runs past the end.
constexpr std::int64_t audioFrames = 100;
// The letters' ids without the leading word boundary.
std::vector<int> lettersOf(const std::string& word) {
    std::vector<int> ids = testsupport::letterTokenIds(word);
    // The first letter id is the word-boundary mark, so dropping it leaves only the letters, 10
    // ids for the ten-letter term.
    ids.erase(ids.begin());
    return ids;
}

CustomVocabularyTerm term(std::string text, std::optional<std::vector<int>> ctcTokenIds = std::nullopt) {
    return CustomVocabularyTerm(std::move(text), std::nullopt, std::nullopt, std::nullopt, std::move(ctcTokenIds));
}

// `word` spoken from `frame` on, one token per frame; silence elsewhere.
std::vector<float> audioSpeaking(const std::string& word, std::int64_t frame) {
    // Frames left at -1 are silence.
    std::vector<std::int64_t> frames(audioFrames, -1);
    for (int id : testsupport::letterTokenIds(word)) frames[static_cast<std::size_t>(frame++)] = id;
    return testsupport::ctcLevelCodedAudio(frames);
}

std::vector<float> silence() { return testsupport::ctcLevelCodedAudio(std::vector<std::int64_t>(audioFrames, -1)); }

struct Word {
    std::string text;
    double start;
    double end;
};

// One token per transcript word.
std::vector<TokenTiming> timingsOf(const std::vector<Word>& words) {
    std::vector<TokenTiming> tokens;
    // Each word becomes one token carrying the word-boundary prefix, with its start and end times
    // and full confidence.
    for (const Word& word : words) tokens.push_back({"\u2581" + word.text, 0, word.start, word.end, 1.0f});
    return tokens;
}

std::string textOf(const std::vector<Word>& words) {
    std::string text;
    for (const Word& word : words) text += (text.empty() ? "" : " ") + word.text;
    return text;
}

// The boost for a term of `tokenCount` tokens, from the default config with the 4.5 base that the
// rescorer's size tiers give.
float boostFor(int tokenCount) { return VocabularyRescorer::Config::defaultConfig().adaptiveCbw(4.5f, tokenCount); }

class VocabularyBoostingSessionTest : public ::testing::Test {
protected:
    void SetUp() override { writeTokenizer(); }

    // In the default folder, whatever folder the models come from.
    std::filesystem::path tokenizerFile() const {
        // This folder depends on XDG_DATA_HOME, which `data_` points into the temporary folder.
        return CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json";
    }
    // The path is made relative because the temporary folder writes under its own root.
    void writeTokenizer() const { folder_.write(std::filesystem::relative(tokenizerFile(), folder_.path()), testsupport::letterTokenizerJson()); }

    const CtcModels& models() {
        if (!models_) {
            testsupport::CtcScriptedOptions options;
            // These are 1,024 tokens plus the blank, so the blank id is 1024.
            options.classes = 1025;  // 1,024 tokens and the blank
            options.hitLogit = 40.0f;
            models_ = testsupport::loadScriptedCtcModels(folder_ / "models", options);
        }
        return *models_;
    }

    VocabularyBoostingSession session(std::vector<CustomVocabularyTerm> terms) {
        // The session's base similarity threshold is 0.52.
        return VocabularyBoostingSession(CustomVocabularyContext{std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3},
                                         models());
    }

    testsupport::TemporaryFolder folder_;
    // Members are initialised in declaration order, so `folder_` exists before this uses its path.
    // They are destroyed in reverse, so the variable is restored before the folder is removed.
    ScopedEnvironment data_{"XDG_DATA_HOME", (folder_ / "data").string()};
    std::optional<CtcModels> models_;
};

TEST_F(VocabularyBoostingSessionTest, CreationGivesTermsWithoutIdsTheTokenizersIds) {
    LogCapture log;
    const auto boosting = session({term("Kubernetes"), term("Helm", std::vector<int>{7, 8})});
    EXPECT_THAT(log.lines(), Contains("Tokenized 1 vocabulary term(s) with the CTC tokenizer"));
    ASSERT_EQ(boosting.vocabulary().terms.size(), 2u);
    // The tokenizer's ids include the word-boundary mark and come from the lowercased text. "Helm"
    // keeps the ids it was given.
    EXPECT_EQ(boosting.vocabulary().terms[0].ctcTokenIds, testsupport::letterTokenIds("kubernetes"));
    EXPECT_EQ(boosting.vocabulary().terms[1].ctcTokenIds, (std::vector<int>{7, 8}));
    EXPECT_EQ(boosting.spotter().blankId(), 1024);
}

TEST_F(VocabularyBoostingSessionTest, TermsWithIdsAreNotTokenizedAgain) {
    LogCapture log;
    const auto boosting = session({term("Kubernetes", std::vector<int>{3}), term("Helm", std::vector<int>{7, 8})});
    EXPECT_THAT(log.everything(), Not(HasSubstr("Tokenized")));
    EXPECT_EQ(boosting.vocabulary().terms[0].ctcTokenIds, std::vector<int>{3});
}

TEST_F(VocabularyBoostingSessionTest, AMissingTokenizerFailsCreation) {
    std::filesystem::remove(tokenizerFile());
    try {
        session({term("Kubernetes")});
        FAIL() << "no error";
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::tokenizerNotFound);
        // Creation fails when no tokenizer is found, and the message names the folder it was
        // looked for in.
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + tokenizerFile().parent_path().string());
    }
}

TEST_F(VocabularyBoostingSessionTest, NoUsableTermsStillMakesASessionThatChangesNothing) {
    LogCapture log;
    const auto boosting = session({});
    EXPECT_THAT(log.lines(), Contains("Vocabulary boosting configured with no usable terms; rescoring will be a no-op"));
    const std::vector<Word> words{{"deploy", 0.8, 1.6}};
    // A session with no usable terms returns nothing even when a term is clearly spoken.
    EXPECT_FALSE(boosting.rescore(textOf(words), timingsOf(words), audioSpeaking("kubernetes", 30)));
}

TEST_F(VocabularyBoostingSessionTest, ReplacesASpokenTermAndReportsTheTermsHeard) {
    const auto boosting = session({term("Kubernetes"), term("Helm")});
    // Spoken from 2.4 s to 3.3 s; only a 0.5 s margin around the word reaches all of it.
    const std::vector<Word> words{{"deploy", 0.8, 1.6}, {"kubernetis", 2.8, 2.9}, {"now", 3.6, 4.0}};
    LogCapture log;
    // The transcript word is timed from 2.8 to 2.9 s, well inside the spoken span, so the match
    // depends on the margin added around the word.
    const auto output = boosting.rescore(textOf(words), timingsOf(words), audioSpeaking("kubernetes", 30));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "deploy Kubernetes now");
    EXPECT_TRUE(output->wasModified);
    ASSERT_EQ(output->replacements.size(), 1u);
    EXPECT_EQ(output->replacements[0].originalWord, "kubernetis");
    EXPECT_EQ(output->replacements[0].replacementWord, "Kubernetes");
    // The spoken term scores 0, plus the boost of 4.5 for a term of 11 tokens.
    EXPECT_NEAR(*output->replacements[0].replacementScore, boostFor(11), 1e-3);
    EXPECT_EQ(output->detectedTerms, std::vector<std::string>{"Kubernetes"});
    EXPECT_THAT(log.lines(), Contains("Vocabulary rescoring applied 1 replacement(s)"));
    // The original word is logged only as its length, never as its text.
    EXPECT_THAT(log.lines(), Contains("  '<10 characters>' \u2192 'Kubernetes'"));
}

TEST_F(VocabularyBoostingSessionTest, ASpokenTermAlreadyInTheTextGivesTheTextAndTheTerm) {
    const auto boosting = session({term("Kubernetes"), term("Helm")});
    const std::vector<Word> words{{"deploy", 0.8, 1.6}, {"Kubernetes,", 2.4, 3.3}, {"now", 3.6, 4.0}};
    const std::string text = "deploy  Kubernetes, now";
    const auto output = boosting.rescore(text, timingsOf(words), audioSpeaking("kubernetes", 30));
    ASSERT_TRUE(output);
    // The text is returned exactly as given, double space and comma included. The output exists
    // only because a term was detected.
    EXPECT_EQ(output->text, text);
    EXPECT_TRUE(output->replacements.empty());
    EXPECT_FALSE(output->wasModified);
    EXPECT_EQ(output->detectedTerms, std::vector<std::string>{"Kubernetes"});
}

TEST_F(VocabularyBoostingSessionTest, NothingHeardAndNothingChangedGivesNothing) {
    const auto boosting = session({term("Kubernetes"), term("Helm")});
    const std::vector<Word> words{{"deploy", 0.8, 1.6}, {"today", 2.4, 3.3}};
    EXPECT_FALSE(boosting.rescore(textOf(words), timingsOf(words), silence()));
}

TEST_F(VocabularyBoostingSessionTest, EmptyInputsRunNoModelAndAFailingModelIsLogged) {
    const auto boosting = session({term("Kubernetes")});
    const std::vector<Word> words{{"kubernetis", 2.4, 3.3}};
    // Negative levels make the encoder fail.
    const std::vector<float> failing(static_cast<std::size_t>(audioFrames * testsupport::ctcSamplesPerFrame), -1.0f);
    LogCapture log;
    // Empty timings or empty audio return nothing before the model runs, so even the failing audio
    // logs no failure.
    EXPECT_FALSE(boosting.rescore(textOf(words), {}, failing));
    EXPECT_FALSE(boosting.rescore(textOf(words), timingsOf(words), {}));
    EXPECT_THAT(log.everything(), Not(HasSubstr("failed")));
    // With both inputs present the encoder runs, fails, and the failure is logged instead of
    // thrown.
    EXPECT_FALSE(boosting.rescore(textOf(words), timingsOf(words), failing));
    EXPECT_THAT(log.lines(), Contains(AllOf(StartsWith("Vocabulary rescoring failed: "), HasSubstr("negative level"))));
}

TEST_F(VocabularyBoostingSessionTest, TheFloorFollowsTheVocabularySizeAndTheBoostDoesNot) {
    // Similarities to ‘kubernetes’ of 0.545, 0.583 and 0.7. In silence both
    // sides score alike, so every candidate over the floor wins by its boost.
    const std::vector<Word> words{{"kuxxrnxtxsa", 0.4, 0.8}, {"and", 1.2, 1.3}, {"kubxrnxtxsab", 2.4, 2.8},
                                  {"and", 3.2, 3.3},         {"kuvxrnxtes", 4.4, 4.8}};
    struct Case {
        int terms;
        std::string text;
        bool firstWordIsACandidate;  // with 10 terms or fewer the spotter may rescue any word
    };
    const std::vector<Case> cases{
        {5, "Kubernetes and Kubernetes and Kubernetes", true},
        {50, "kuxxrnxtxsa and Kubernetes and Kubernetes", false},
        {500, "kuxxrnxtxsa and kubxrnxtxsab and Kubernetes", false},
    };
    for (const Case& c : cases) {
        std::vector<CustomVocabularyTerm> terms{term("Kubernetes", lettersOf("kubernetes"))};
        // Filler terms pad the vocabulary to the tier's size, and their single id never matches
        // the term being tested.
        for (int i = 1; i < c.terms; ++i) terms.push_back(term("qqqq" + std::to_string(1000 + i), std::vector<int>{27}));
        const auto boosting = session(terms);
        const auto output = boosting.rescore(textOf(words), timingsOf(words), silence());
        ASSERT_TRUE(output) << c.terms;
        EXPECT_EQ(output->text, c.text) << c.terms;
        for (const auto& replacement : output->replacements) {
            // Every replacement gains exactly the boost for the term's 10 letter ids, whatever the
            // vocabulary size.
            EXPECT_NEAR(*replacement.replacementScore - replacement.originalScore, boostFor(10), 1e-3) << c.terms;
        }
        const std::vector<Word> first(words.begin(), words.begin() + 1);
        EXPECT_EQ(boosting.hasCTCRescoringCandidates(textOf(first), timingsOf(first)), c.firstWordIsACandidate)
            << c.terms;
    }
}

TEST(VocabularyBoostingSessionStaticTest, DetectedTermTextsListEachTermOnceInOrderOfHearing) {
    const auto detection = [](const std::string& text, double start) {
        return CtcKeywordSpotter::KeywordDetection{term(text), -1.0f, 100, 0, 1, start, start + 0.5};
    };
    // Repeated terms are merged without regard to case. The list is ordered by start time and
    // keeps the text of the earliest detection, so the lowercase one heard at 1.2 s wins.
    EXPECT_EQ(VocabularyBoostingSession::detectedTermTexts(
                  {detection("Kubernetes", 3.4), detection("kubernetes", 1.2), detection("Helm", 2.0)}),
              (std::vector<std::string>{"kubernetes", "Helm"}));
    // When two detections start at the same time, the one that comes first in the input is kept.
    EXPECT_EQ(VocabularyBoostingSession::detectedTermTexts({detection("Helm", 2.0), detection("HELM", 2.0)}),
              std::vector<std::string>{"Helm"});
    EXPECT_TRUE(VocabularyBoostingSession::detectedTermTexts({}).empty());
}

// Read once per process; ctest runs each test in a process of its own.
TEST(VocabularyBoostingSessionStaticTest, TheUnifiedConfigurationIsReadOnce) {
    // The rescue switch is kept in an optional so that emplace can later replace it with another
    // scoped value.
    std::optional<ScopedEnvironment> rescue(std::in_place, "VESK_SPOTTER_RESCUE", "no");
    const ScopedEnvironment floor("VESK_SPOTTER_MIN_SIM", "0.9");
    const auto& config = VocabularyBoostingSession::itnDefaultConfig();
    EXPECT_FALSE(config.spotterRescueEnabled);
    // The 0.9 set in the environment does not reach these fields, which stay 0.3 and 0.5.
    EXPECT_EQ(config.spotterRescueMinSimilarity, 0.3f);
    EXPECT_EQ(config.spotterRescueMultiWordMinSimilarity, 0.5f);
    EXPECT_TRUE(config.useAdaptiveThresholds);
    EXPECT_EQ(config.referenceTokenCount, 3);
    // Changing the variable after the first read does not change the configuration, which was read
    // once.
    rescue.emplace("VESK_SPOTTER_RESCUE", "yes");
    EXPECT_FALSE(VocabularyBoostingSession::itnDefaultConfig().spotterRescueEnabled);
}

}  // namespace
}  // namespace tessaro
