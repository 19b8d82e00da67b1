/*
 * Checks loading a vocabulary together with CTC models fetched from a hub test double. Every
 * term's CTC ids are replaced by the ids of the tokenizer stored beside the models. The fixture
 * serves a repository with two model bundles and a three-entry vocab.json, and with or without
 * tokenizer.json. The first test loads twice to show the cached models are reused. The second
 * shows that errors from the tokenizer, the vocabulary file and the download reach the caller as
 * distinct exception types.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tessaro::CtcModelVariant;
using tessaro::CustomVocabularyContext;
using tessaro::CustomVocabularyTerm;
using Aliases = std::optional<std::vector<std::string>>;
using Ids = std::optional<std::vector<int>>;

namespace {

// A BPE tokenizer whose merges join the word-boundary mark with "h" and then with "i". So "hi"
// becomes the single id 5, while "ha" stays as the boundary-h id 4 followed by "a", id 6.
const std::string tokenizerJson = R"({"added_tokens": [],
  "model": {"type": "BPE",
            "vocab": {"<unk>": 0, "\u2581": 1, "h": 2, "i": 3, "\u2581h": 4, "\u2581hi": 5, "a": 6},
            "merges": ["\u2581 h", "\u2581h i"]}})";

class CustomVocabularyContextCtcTokensTest : public hubtest::HubFixture {
protected:
    testsupport::HubRepository repository(bool withTokenizer = true) const {
        // Served under a fixed repository name; the model bundles are placeholders from the hub
        // helpers.
        testsupport::HubRepository repo("Norvale/parakeet-ctc-110m-coreml");
        repo.bundle("MelSpectrogram.mlmodelc", hubtest::plainModel())
            .bundle("AudioEncoder.mlmodelc", hubtest::plainModel())
            .file("vocab.json", R"({"0": "<unk>", "1": "\u2581", "2": "h"})");
        // Leaving tokenizer.json out lets the models download but makes tokenization fail.
        if (withTokenizer) repo.file("tokenizer.json", tokenizerJson);
        return repo;
    }
    std::string vocabularyFile() const {
        // The first term carries its own tokenIds and ctcTokenIds; loading must replace both.
        return temporary
            .write("terms.json", R"({"alpha": 0.7, "terms": [
                {"text": "Hi", "weight": 2.0, "aliases": ["hy"], "tokenIds": [9], "ctcTokenIds": [1, 2],
                 "minSimilarity": 0.4},
                {"text": "ha"}]})")
            .string();
    }
    // The variant's default model folder under the temporary data folder.
    fs::path defaultFolder() const { return temporary / "data" / "Tessaro" / "Models" / "parakeet-ctc-110m-coreml"; }
};

}  // namespace

TEST_F(CustomVocabularyContextCtcTokensTest, EveryTermTakesTheTokenizersIds) {
    hub.serve(repository());
    const auto loaded = CustomVocabularyContext::loadWithCtcTokens(vocabularyFile(), CtcModelVariant::ctc110m, noWait());
    // The tokenIds [9] are not kept and the ctcTokenIds [1, 2] become [5]. Weight, aliases and the
    // 0.4 floor pass through unchanged.
    const std::vector<CustomVocabularyTerm> expected{
        CustomVocabularyTerm("Hi", 2.0f, Aliases{{"hy"}}, std::nullopt, Ids{{5}}, 0.4f),
        CustomVocabularyTerm("ha", std::nullopt, std::nullopt, std::nullopt, Ids{{4, 6}}),
    };
    EXPECT_EQ(loaded.vocab.terms, expected);
    EXPECT_EQ(loaded.vocab.alpha, 0.7f);
    EXPECT_EQ(loaded.models.variant, CtcModelVariant::ctc110m);
    EXPECT_EQ(loaded.models.vocabulary.size(), 3u);
    EXPECT_TRUE(tessaro::CtcModels::modelsExist(defaultFolder()));

    // The models are in place now: the hub is not asked again.
    const auto requests = requestCount();
    // The request counter is compared to check that a second load makes no further hub requests.
    const auto again = CustomVocabularyContext::loadWithCtcTokens(vocabularyFile(), CtcModelVariant::ctc110m, noWait());
    EXPECT_EQ(again.vocab, loaded.vocab);
    EXPECT_EQ(requestCount(), requests);
}

TEST_F(CustomVocabularyContextCtcTokensTest, ErrorsOfTheModelsTheFileAndTheTokenizerReachTheCaller) {
    hub.serve(repository(false));
    try {
        CustomVocabularyContext::loadWithCtcTokens(vocabularyFile(), CtcModelVariant::ctc110m, noWait());
        FAIL() << "no error";
    } catch (const tessaro::CtcTokenizer::Error& error) {
        EXPECT_EQ(error.errorCase(), tessaro::CtcTokenizer::Error::Case::tokenizerNotFound);
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + defaultFolder().string());
    }
    EXPECT_THROW(CustomVocabularyContext::loadWithCtcTokens((temporary / "absent.txt").string(),
                                                            CtcModelVariant::ctc110m, noWait()),
                 std::system_error);

    // With offline mode on, a variant not yet downloaded fails with a download error.
    tessaro::HFClient::setOfflineMode(true);
    EXPECT_THROW(CustomVocabularyContext::loadWithCtcTokens(vocabularyFile(), CtcModelVariant::ctc06b, noWait()),
                 tessaro::DownloadError);
}
