/*
 * Tests CanaryKeywordBooster, which rewrites a transcript with custom vocabulary terms. boost()
 * spots terms in audio itself, using scripted CTC models and a letter tokenizer written to a
 * temporary folder. apply() starts from given detections and a sample count that sets the audio's
 * length. A Result holds the text, the terms detected and the terms applied, in that order. Cases
 * cover filtering and deduplicating detections, replacing similar words, inserting unmatched terms
 * where they were spoken, and leaving input as it came when nothing is kept.
 */
#include "engine/ASR/Canary/CanaryKeywordBooster.hpp"

#include "platform/ml/MLError.hpp"
#include "tests/support/CtcScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using tessaro::CanaryKeywordBooster;
using tessaro::CustomVocabularyContext;
using tessaro::CustomVocabularyTerm;
using Detection = tessaro::CtcKeywordSpotter::KeywordDetection;
using Result = CanaryKeywordBooster::Result;

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t classes = 30;  // the boundary, 'a' to 'z', and the blank last
// Position arithmetic treats these 160000 samples as ten seconds: the cases below place a
// detection at 5.0 s halfway through.
constexpr std::size_t tenSeconds = 160000;

Detection detection(const std::string& text, float score, double startTime = 0.0) {
    // The term's end time is always half a second after its start.
    return {CustomVocabularyTerm(text), score, 125, 0, 1, startTime, startTime + 0.5};
}

CustomVocabularyContext vocabulary(std::vector<CustomVocabularyTerm> terms) {
    return {std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3};
}

// Ten seconds of silence with `word` spoken from frame 20 (1.6 s) on.
std::vector<float> spoken(const std::string& word) {
    std::vector<std::int64_t> frames(20, -1);
    for (const int id : testsupport::letterTokenIds(word)) frames.push_back(id);
    // The 125 frames stand for the ten seconds at 80 ms each, which puts frame 20 at 1.6 s.
    frames.resize(125, -1);
    return testsupport::ctcLevelCodedAudio(frames);
}

class CanaryKeywordBoosterTest : public ::testing::Test {
protected:
    // booster is built from make() in the initializer list. This works only because temporary is
    // declared first and already exists.
    CanaryKeywordBoosterTest() : booster(make()) {}

    CanaryKeywordBooster make() {
        testsupport::CtcScriptedOptions options;
        options.classes = classes;
        auto models = testsupport::loadScriptedCtcModels(temporary.path(), options);
        // The tokenizer file must be in the folder before CtcTokenizer::load reads it in the
        // return below.
        std::ofstream(temporary.path() / "tokenizer.json") << testsupport::letterTokenizerJson();
        // The blank id passed to the spotter is classes - 1, which is 29, the last class.
        return {tessaro::CtcKeywordSpotter(std::move(models), classes - 1),
                tessaro::CtcTokenizer::load(temporary.path()),
                -3.0f,
                0.6f,
                0.97f,
                true,
                -2.0f};
    }

    Result apply(const std::string& transcript, const std::vector<Detection>& detections,
                 std::size_t samples = tenSeconds) const {
        return booster.apply(transcript, detections, samples);
    }

    testsupport::TemporaryFolder temporary;
    CanaryKeywordBooster booster;
};

}  // namespace

TEST_F(CanaryKeywordBoosterTest, ASpokenTermReplacesTheClosestWord) {
    const auto context = vocabulary({CustomVocabularyTerm("Nvidia")});
    const Result result = booster.boost("we use in vidia cards today", spoken("nvidia"), context);
    EXPECT_EQ(result, (Result{"we use in Nvidia cards today", {"Nvidia"}, {"Nvidia"}}));
}

TEST_F(CanaryKeywordBoosterTest, OnlyTermsWithoutIdsAreEncodedAndTheContextIsKept) {
    // "GPU" carries the ids of the spoken word, so only those can have found it.
    const auto context = vocabulary({CustomVocabularyTerm("GPU", std::nullopt, std::nullopt, std::nullopt,
                                                          testsupport::letterTokenIds("nvidia")),
                                      CustomVocabularyTerm("Nvidia"), CustomVocabularyTerm("Cuda")});
    // A copy taken before boost, to show that encoding the terms without ids leaves the caller's
    // context unchanged.
    const auto before = context;
    const Result result = booster.boost("we use in vidia cards today", spoken("nvidia"), context);
    // Cuda was not spoken and so is not detected.
    EXPECT_EQ(result.detected, (std::vector<std::string>{"GPU", "Nvidia"}));
    // "GPU" has no similar word and goes where it was spoken: 1.6 s of 10 s, before the second of six words.
    EXPECT_EQ(result.text, "we GPU use in Nvidia cards today");
    EXPECT_EQ(context, before);
}

TEST_F(CanaryKeywordBoosterTest, EmptyInputsNeverFailAndSpotterErrorsPass) {
    EXPECT_EQ(booster.boost("", {}, vocabulary({})), (Result{"", {}, {}}));
    EXPECT_EQ(booster.boost(" a ", {}, vocabulary({CustomVocabularyTerm("Nvidia")})), (Result{" a ", {}, {}}));
    // The detection survives filtering, yet nothing is applied and the text stays empty.
    EXPECT_EQ(apply("", {detection("Nvidia", -1.0f)}), (Result{"", {"Nvidia"}, {}}));
    std::vector<float> negative = spoken("nvidia");
    // Overwriting the first frame's samples with -0.5 makes the scripted spotter fail, and boost
    // lets its MLError through.
    std::fill_n(negative.begin(), testsupport::ctcSamplesPerFrame, -0.5f);
    EXPECT_THROW(booster.boost("x", negative, vocabulary({CustomVocabularyTerm("Nvidia")})), platform::ml::MLError);
}

TEST_F(CanaryKeywordBoosterTest, DetectionsAreKeptOncePerTermAtTheirBest) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::string transcript;
        std::vector<Detection> detections;
        Result expected;
    };
    // The first case drops -3.5 while the fourth keeps -2.5, so the score floor for keeping lies
    // between them. In the third case, NVIDIA and nvidia tie at -1.0 under the same lower-cased
    // term, and NVIDIA wins because it is listed first. When nothing is kept, the transcript comes
    // back byte for byte, spaces included. Once a term is kept, the text is rebuilt from its words
    // even if nothing is applied.
    const std::vector<Case> cases{
        {"none kept: the text as it came",
         "  in  vidia ",
         {detection("Nvidia", -3.5f), detection("Cuda", static_cast<float>(nan)), detection("Gpu", -infinity)},
         {"  in  vidia ", {}, {}}},
        {"kept but present: rebuilt from words",
         "  the  nvidiagpu is ",
         {detection("Nvidia", -1.0f)},
         {"the nvidiagpu is", {"Nvidia"}, {}}},
        {"the best of each lower-cased term; an equal score keeps the first",
         "in vidia",
         {detection("Nvidia", -2.0f), detection("NVIDIA", -1.0f), detection("nvidia", -1.0f)},
         {"in NVIDIA", {"NVIDIA"}, {"NVIDIA"}}},
        {"non-finite scores and times are dropped",
         "in vidia",
         {detection("Nvidia", infinity), detection("NVIDIA", -1.0f, nan), detection("nvIdia", -2.5f)},
         {"in nvIdia", {"nvIdia"}, {"nvIdia"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(apply(c.transcript, c.detections), c.expected) << c.name;
}

TEST_F(CanaryKeywordBoosterTest, ReplacementsAndInsertions) {
    struct Case {
        const char* name;
        std::string transcript;
        std::vector<Detection> detections;
        std::size_t samples;
        std::string text;
        std::vector<std::string> applied;
    };
    // Insert positions scale the start time by the audio length and the word count. For example,
    // 2.5 s of 10 s times four words is 1, so xyz goes before beta. With no samples, 0.0005 s of
    // 0.001 s times two words is also 1. In the last case, Nvidia at -0.5 first turns in vidia
    // into Nvidia, then Nvidea at -1.0 replaces that, so both are applied in score order.
    const std::vector<Case> cases{
        {"two words replace two", "today jensen wong spoke", {detection("Jensen Huang", -1.0f)}, tenSeconds,
         "today Jensen Huang spoke", {"Jensen Huang"}},
        {"0.97 is a miss, inserted at the floor: 5 s of 10 s before the fourth of five words",
         "one nvi-dia three four five", {detection("Nvidia", -2.0f, 5.0)}, tenSeconds,
         "one nvi-dia three Nvidia four five", {"Nvidia"}},
        {"below the floor no insertion", "one nvi-dia three four five", {detection("Nvidia", -2.5f, 5.0)}, tenSeconds,
         "one nvi-dia three four five", {}},
        {"nothing similar: inserted where spoken", "alpha beta gamma delta", {detection("xyz", -1.0f, 2.5)},
         tenSeconds, "alpha xyz beta gamma delta", {"xyz"}},
        {"past the end: appended", "alpha beta", {detection("Huang Xu", -1.0f, 20.0)}, tenSeconds,
         "alpha beta Huang Xu", {"Huang Xu"}},
        {"no samples count as 0.001 s", "alpha beta", {detection("xyz", -1.0f, 0.0005)}, 0, "alpha xyz beta",
         {"xyz"}},
        {"more words first: the shorter term then finds its word", "today jensen wong spoke",
         {detection("Huang", -0.5f), detection("Jensen Huang", -1.0f)}, tenSeconds, "today Jensen Huang spoke",
         {"Jensen Huang"}},
        {"equal words: higher score first, and a later term sees the change", "in vidia",
         {detection("Nvidea", -1.0f), detection("Nvidia", -0.5f)}, tenSeconds, "in Nvidea", {"Nvidia", "Nvidea"}},
    };
    for (const auto& c : cases) {
        const Result result = apply(c.transcript, c.detections, c.samples);
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_EQ(result.applied, c.applied) << c.name;
    }
}

TEST_F(CanaryKeywordBoosterTest, InsertionFollowsTheSwitch) {
    // With insertion off, xyz matches no word and is only detected.
    booster.insertOnMiss = false;
    EXPECT_EQ(apply("alpha beta", {detection("xyz", -1.0f, 2.5)}), (Result{"alpha beta", {"xyz"}, {}}));
    booster.insertOnMiss = true;
    // At a 0.9 similarity bar, in vidia no longer matches, so Nvidia is inserted. A start of 10.0
    // s falls at the end of ten seconds, so it is appended.
    booster.minSimilarity = 0.9f;
    EXPECT_EQ(apply("in vidia", {detection("Nvidia", -1.0f, 10.0)}), (Result{"in vidia Nvidia", {"Nvidia"}, {"Nvidia"}}));
}
