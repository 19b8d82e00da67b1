/*
 * Tests that MandarinG2pwModel gives each polyphonic character a label by running a scripted
 * classifier once per target and keeping the best-scoring label among that character's catalog
 * candidates. The fixture writes a fresh scripted bundle into a temporary folder for each model
 * and pairs it with the small vocabulary and catalog below. The scripted model records every run
 * it serves, so tests read back target positions and input ids after a call. Other tests cover
 * targets that cannot be decided, failing runs, concurrent calls, and the two array helpers
 * makeInt32Array and flatten.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinG2pwModel.hpp"

#include "platform/ml/MLError.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/UnicodeText.hpp"
#include "tests/support/G2pwScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using tessaro::MandarinBertTokenizer;
using tessaro::MandarinG2pwModel;
using tessaro::MandarinPolyphoneCatalog;
using testsupport::G2pwScriptedOptions;
using Labels = std::map<std::int64_t, std::string>;

namespace {

// Ids: [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, 银 4, 行 5, 长 6.
constexpr const char* vocabText = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n银\n行\n长\n";
// Labels: 0 ㄏㄤˊ, 1 ㄒㄧㄥˊ, 2 ㄓㄤˇ, 3 ㄔㄤˊ; 行 may be 1 or 0, 长 3 or 2.
constexpr const char* catalogText = "行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n长 ㄔㄤˊ\n长 ㄓㄤˇ\n";

// 银行行长: the characters sit at tokens 1 to 4.
const std::vector<std::string> sentence{"银", "行", "行", "长"};

// The first 行 reads háng, the second xíng, 长 zhǎng.
G2pwScriptedOptions decisive() {
    // Keys are token positions, and [CLS] sits at 0, so 2, 3 and 4 are the first 行, the second 行
    // and 长. The first 行 scores label 0 at 5, the second 行 scores label 1 at 5, and 长 scores label
    // 2 at 1 against 0 for its other candidate, label 3.
    return {.logitsByTarget = {{2, {5, 0, 0, 0}}, {3, {0, 5, 0, 0}}, {4, {0, 0, 1, 0}}}};
}

class MandarinG2pwModelTest : public ::testing::Test {
protected:
    // Scripted runs are recorded outside the fixture, so without this clear runTargets would also
    // see runs from earlier tests.
    void SetUp() override { testsupport::clearG2pwScriptedRuns(); }

    std::unique_ptr<MandarinG2pwModel> model(const G2pwScriptedOptions& options) {
        // The bundles_ counter gives each model its own bundle name, so a test that builds several
        // models, one per row, never overwrites an earlier bundle.
        const auto bundle = folder_ / ("g2pw" + std::to_string(bundles_++) + ".mlmodelc");
        testsupport::writeG2pwScriptedBundle(bundle, options);
        return std::make_unique<MandarinG2pwModel>(platform::ml::MLModel::load(bundle),
                                                   MandarinBertTokenizer(MandarinBertTokenizer::parseVocab(vocabText)),
                                                   MandarinPolyphoneCatalog(catalogText));
    }

    // Targets come back in the order the runs were recorded, which lets tests check both which
    // runs happened and their order.
    static std::vector<std::int32_t> runTargets() {
        std::vector<std::int32_t> targets;
        for (const auto& run : testsupport::g2pwScriptedRuns()) targets.push_back(run.targetPosition);
        return targets;
    }

    testsupport::TemporaryFolder folder_;
    int bundles_ = 0;
};

}  // namespace

TEST_F(MandarinG2pwModelTest, EachPolyphoneTakesItsBestCandidate) {
    const auto g2pw = model(decisive());
    // Targets are character indices and the result is keyed by them. Index 0 is 银, which is not in
    // the catalog, so it gets no label and no run.
    EXPECT_EQ(g2pw->disambiguate(sentence, {3, 1, 2, 0}), (Labels{{1, "ㄏㄤˊ"}, {2, "ㄒㄧㄥˊ"}, {3, "ㄓㄤˇ"}}));
    // One run per polyphone, in the targets' order, each over the one encoding of the sentence.
    EXPECT_EQ(runTargets(), (std::vector<std::int32_t>{4, 2, 3}));
    // Every recorded run must carry exactly these ids, so the sentence is encoded once per call
    // and only the target position changes between runs.
    const auto encoded = g2pw->tokenizer().encode(sentence, 512);
    for (const auto& run : testsupport::g2pwScriptedRuns()) EXPECT_EQ(run.inputIds, encoded.inputIds);
}

// A two-layer character BERT exported from PyTorch with random weights: through the
// model-program backend every polyphone gets the label PyTorch's logits give.
TEST_F(MandarinG2pwModelTest, ExportedClassifierPicksAsPyTorchDoes) {
    // The folder holds the compiled model, its vocabulary, its polyphone list and the expected
    // picks for three sentences.
    const std::filesystem::path exported = QUENLY_G2PW_TEST_MODEL;
    MandarinG2pwModel g2pw(platform::ml::MLModel::load(exported / "g2pw.mlmodelc"),
                           MandarinBertTokenizer::load(exported / "vocab.txt"),
                           MandarinPolyphoneCatalog::load(exported / "POLYPHONIC_CHARS.txt"));
    EXPECT_EQ(g2pw.catalog().labels().size(), 12u);
    const auto expected = nlohmann::json::parse(std::ifstream(exported / "expected.json"));
    ASSERT_EQ(expected.size(), 3u);
    for (const auto& [text, picks] : expected.items()) {
        const auto chars = platform::text::UnicodeText::graphemeClusters(text);
        std::vector<std::int64_t> targets;
        // Every character index is passed as a target, so the model itself has to skip characters
        // with no catalog entry. The expected picks list only the positions that get a label.
        for (std::size_t index = 0; index < chars.size(); ++index) targets.push_back(static_cast<std::int64_t>(index));
        Labels want;
        // JSON object keys are strings, so each position is parsed back into an integer index.
        for (const auto& [position, label] : picks.items()) want[std::stoll(position)] = label.get<std::string>();
        EXPECT_EQ(g2pw.disambiguate(chars, targets), want) << text;
    }
}

TEST_F(MandarinG2pwModelTest, UndecidableTargetsRunNothing) {
    const auto g2pw = model(decisive());
    EXPECT_EQ(g2pw->disambiguate(sentence, {}), Labels{});
    // 0 is 银, which has no candidates. -1 and 99 lie outside the sentence, and 4 equals its
    // length, so none of them is a valid index.
    EXPECT_EQ(g2pw->disambiguate(sentence, {0, -1, 4, 99}), Labels{});
    // A polyphone past the 510th character has no token.
    std::vector<std::string> long_(700, "银");
    // Index 600 would need token 601, but an encoding of 512 tokens holds only 510 characters
    // between [CLS] and [SEP].
    long_[600] = "行";
    EXPECT_EQ(g2pw->disambiguate(long_, {600}), Labels{});
    // None of the calls above reached the model.
    EXPECT_TRUE(testsupport::g2pwScriptedRuns().empty());
}

TEST_F(MandarinG2pwModelTest, ChoiceAmongCandidates) {
    const struct {
        const char* name;
        G2pwScriptedOptions options;
        Labels expected;
    } rows[] = {
        {"tie keeps the first listed", {.logitsByTarget = {{2, {3, 3, 0, 0}}}}, {{1, "ㄒㄧㄥˊ"}}},
        {"a non-candidate scoring highest", {.logitsByTarget = {{2, {0, 1, 0, 9}}}}, {{1, "ㄒㄧㄥˊ"}}},
        {"negative scores", {.logitsByTarget = {{2, {-2, -3, 0, 0}}}}, {{1, "ㄏㄤˊ"}}},
        {"logits shorter than a label", {.logitsByTarget = {{2, {-7}}}, .labelCount = 1}, {{1, "ㄏㄤˊ"}}},
        {"float64", {.logitsByTarget = {{2, {5, 0, 0, 0}}}, .logitsType = "float64"}, {{1, "ㄏㄤˊ"}}},
        {"float16", {.logitsByTarget = {{2, {0.5, 0.25, 0, 0}}}, .logitsType = "float16"}, {{1, "ㄏㄤˊ"}}},
        {"int32", {.logitsByTarget = {{2, {1, 2, 0, 0}}}, .logitsType = "int32"}, {{1, "ㄒㄧㄥˊ"}}},
    };
    // Target 1 is the first 行, at token 2, with candidates label 1 and then label 0. In a tie at 3
    // the first listed, label 1, is kept. A score of 9 for label 3 is ignored because label 3 is
    // not a candidate. With logits {-7}, label 1 has no logit, so label 0 wins.
    for (const auto& row : rows) EXPECT_EQ(model(row.options)->disambiguate(sentence, {1}), row.expected) << row.name;
    // Neither of 长's labels has a logit: its first candidate.
    const auto single = model({.logitsByTarget = {{4, {9}}}, .labelCount = 1});
    // 长's candidates are labels 3 and 2, and both lie past the single logit, so label 3 is kept.
    EXPECT_EQ(single->disambiguate(sentence, {3}), (Labels{{3, "ㄔㄤˊ"}}));
}

TEST_F(MandarinG2pwModelTest, FailuresEndTheCallAndLeaveTheObjectUsable) {
    const auto renamed = model({.logitsName = "scores"});
    try {
        renamed->disambiguate(sentence, {1});
        FAIL() << "a model without logits gave labels";
    } catch (const MandarinG2pwModel::InferenceError& error) {
        EXPECT_EQ(error.errorCase(), MandarinG2pwModel::InferenceError::Case::missingOutput);
        // The model was built with an output named scores rather than logits.
        EXPECT_EQ(std::string(error.what()), "g2pW model output 'logits' is missing");
    }

    // The second polyphone's run fails: nothing of the first survives, and the next call works.
    auto options = decisive();
    options.failAt = 3;
    const auto g2pw = model(options);
    EXPECT_THROW(g2pw->disambiguate(sentence, {1, 2}), platform::ml::MLError);
    // Targets 1 and 3 run at tokens 2 and 4, and their labels match decisive(), so nothing from
    // the failed call leaks into this one.
    EXPECT_EQ(g2pw->disambiguate(sentence, {1, 3}), (Labels{{1, "ㄏㄤˊ"}, {3, "ㄓㄤˇ"}}));
}

TEST_F(MandarinG2pwModelTest, ConcurrentCallsGiveTheSerialResults) {
    const auto g2pw = model(decisive());
    const Labels expected{{1, "ㄏㄤˊ"}, {2, "ㄒㄧㄥˊ"}, {3, "ㄓㄤˇ"}};
    // Each thread writes only its own vector, so the results need no lock.
    std::vector<Labels> results[2];
    std::thread threads[2];
    for (int index = 0; index < 2; ++index) {
        threads[index] = std::thread([&, index] {
            for (int call = 0; call < 20; ++call) results[index].push_back(g2pw->disambiguate(sentence, {1, 2, 3}));
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& calls : results) {
        for (const auto& labels : calls) EXPECT_EQ(labels, expected);
    }
    // Each call's runs stay together: no other call's run comes between them.
    const auto targets = runTargets();
    // Two threads times 20 calls times three runs gives 120.
    ASSERT_EQ(targets.size(), 120u);
    // Targets 1, 2 and 3 run at tokens 2, 3 and 4, so with no interleaving the sequence repeats 2,
    // 3, 4. For example, index 5 expects 2 + 5 % 3 = 4.
    for (std::size_t index = 0; index < targets.size(); ++index) EXPECT_EQ(targets[index], 2 + index % 3);
}

TEST_F(MandarinG2pwModelTest, Int32ArraysMustMatchTheirShape) {
    const auto array = MandarinG2pwModel::makeInt32Array({7, 8, 9}, {1, 3});
    EXPECT_EQ(array->shape(), (platform::ml::MLShape{1, 3}));
    EXPECT_EQ(array->value(2), 9);
    try {
        // The shape 1 × 512 needs 512 elements, but only 511 are given.
        MandarinG2pwModel::makeInt32Array(std::vector<std::int32_t>(511, 0), {1, 512});
        FAIL() << "a short array was made";
    } catch (const MandarinG2pwModel::InferenceError& error) {
        EXPECT_EQ(error.errorCase(), MandarinG2pwModel::InferenceError::Case::shapeMismatch);
        EXPECT_EQ(std::string(error.what()), "g2pW shape mismatch: expected 512 elements for shape [1, 512], got 511");
    }
}

TEST_F(MandarinG2pwModelTest, FlattenReadsEveryElementType) {
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float64, MLMultiArrayDataType::float16,
                            MLMultiArrayDataType::int32}) {
        const auto array = MLMultiArray::make({1, 3}, type);
        // index * 2 - 1 gives -1, 1 and 3, which every tested type holds exactly, so one expected
        // vector serves all four types.
        for (int index = 0; index < 3; ++index) array->setValue(index, index * 2 - 1);
        EXPECT_EQ(MandarinG2pwModel::flatten(*array), (std::vector<float>{-1, 1, 3})) << dataTypeName(type);
    }
    // Rows padded to four elements: the padding is never read as a logit.
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        const auto storage = MLMultiArray::make({8}, type);
        for (int index = 0; index < 8; ++index) storage->setValue(index, index);
        // The view has shape 2 × 3 with strides 4 and 1 from offset 0. Row 0 reads elements 0 to
        // 2, and row 1 starts at 4 and reads 4 to 6, skipping 3 and 7.
        const auto padded = MLMultiArray::view(storage, 0, {2, 3}, {4, 1});
        EXPECT_EQ(MandarinG2pwModel::flatten(*padded), (std::vector<float>{0, 1, 2, 4, 5, 6})) << dataTypeName(type);
    }
}
