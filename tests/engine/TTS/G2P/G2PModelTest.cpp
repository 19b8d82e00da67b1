/*
 * Tests G2PModel against scripted encoder and decoder bundles written into a temporary cache that
 * XDG_CACHE_HOME points to, with CI unset and the "G2PModel" log captured. Each test installs a
 * vocabulary and bundle options, then calls phonemize or ensureModelsAvailable and checks the
 * phonemes, the log lines or the error's case and description. A model that has loaded never loads
 * again, so tests that reinstall bundles with new options use a fresh G2PModel. The tests cover
 * greedy decoding rules, special ids, interface and load failures, behaviour under CI, load
 * retries and vocabulary validation.
 */
#include "engine/TTS/G2P/G2PModel.hpp"

#include "platform/foundation/Environment.hpp"
#include "platform/log/SystemLog.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/G2PScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using platform::foundation::ScopedEnvironment;
using tessaro::G2PModel;
using tessaro::G2PModelError;
using testsupport::G2PScriptedOptions;
using Phonemes = std::optional<std::vector<std::string>>;

namespace {

// The log check below expects 4 graphemes and 11 phonemes from this text, so the two-character
// "ab" and the non-numeric key "x" are not counted.
constexpr const char* vocabulary = R"({
    "grapheme_to_id": {"a": 4, "b": 5, "c": 6, "ab": 9, "e\u0301": 8},
    "id_to_phoneme": {"4": "æ", "5": "b", "6": "k", "7": "ə", "8": "eɪ", "9": "X", "x": "?", "1": "BOS",
                      "2": "EOS", "3": "UNK", "0": "PAD", "30": "ʃ"}
})";

// Members initialise in declaration order: cache_ must exist before cacheHome_ reads its path, and
// model_ is built after both environment overrides.
class G2PModelTest : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return testsupport::g2pModelFolder(cache_.path()); }

    // Writes the vocabulary before the bundles; the default argument is the shared vocabulary
    // above.
    void install(const G2PScriptedOptions& options, const std::string& vocabularyJson = vocabulary) {
        cache_.write(folder() / "g2p_vocab.json", vocabularyJson);
        testsupport::writeG2PScriptedBundles(folder(), options);
    }

    // The error's description, or "" when the call succeeds.
    template <class Call> std::string failure(Call call, std::optional<G2PModelError::Case> expected = std::nullopt) {
        try {
            call();
        } catch (const G2PModelError& error) {
            // The case is checked only when one is expected; the description is returned either
            // way.
            if (expected) {
                EXPECT_EQ(error.errorCase(), *expected);
            }
            return error.what();
        } catch (const std::exception& error) {
            // Any other exception fails the test when a G2PModelError case was expected, and its
            // text is still returned.
            EXPECT_FALSE(expected) << error.what();
            return error.what();
        }
        return {};
    }

    std::string phonemizeFailure(const std::string& word, G2PModelError::Case expected) {
        return failure([&] { model_.phonemize(word); }, expected);
    }

    testsupport::TemporaryFolder cache_;
    ScopedEnvironment cacheHome_{"XDG_CACHE_HOME", cache_.path().string()};
    ScopedEnvironment ci_{"CI", std::nullopt};
    testsupport::CapturedLog log_{"G2PModel"};
    G2PModel model_;
};

std::vector<std::string> repeated(const std::string& phoneme, std::size_t count) { return std::vector(count, phoneme); }

}  // namespace

TEST_F(G2PModelTest, AWordComesBackAsThePhonemesOfItsDecodedIds) {
    install({.echo = true});
    // With the echo, each encoder id comes back as the decoded id: c, a, b give 6, 4, 5, read as
    // k, æ, b.
    EXPECT_EQ(model_.phonemize("cab"), (std::vector<std::string>{"k", "æ", "b"}));
    // A two-character name never enters the vocabulary; a combining sequence is one character.
    EXPECT_EQ(model_.phonemize("ab"), (std::vector<std::string>{"æ", "b"}));
    EXPECT_EQ(model_.phonemize("e\u0301"), (std::vector<std::string>{"eɪ"}));
    const auto entries = log_.entries();
    // Three calls log only two lines, so the vocabulary and the models load once per model.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "Loaded G2P vocab (4 graphemes, 11 phonemes)");
    EXPECT_EQ(entries[1].message, "Loaded G2P CoreML models");
    EXPECT_EQ(entries[0].subsystem, "org.tessaro.tts");
}

// An encoder and decoder exported from PyTorch with random weights: greedy decoding
// through the model-program backend gives PyTorch's own phonemes for every word.
TEST_F(G2PModelTest, ExportedModelsDecodeAsPyTorchDoes) {
    // QUENLY_G2P_TEST_MODELS names a folder holding the exported bundles, their vocabulary and
    // greedy.json, which maps five words to PyTorch's phoneme lists.
    const std::filesystem::path exported = QUENLY_G2P_TEST_MODELS;
    std::filesystem::create_directories(folder());
    for (const auto* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}) {
        std::filesystem::copy(exported / name, folder() / name, std::filesystem::copy_options::recursive);
    }
    const auto expected = nlohmann::json::parse(std::ifstream(exported / "greedy.json"));
    ASSERT_EQ(expected.size(), 5u);
    for (const auto& [word, phonemes] : expected.items()) {
        EXPECT_EQ(model_.phonemize(word), phonemes.get<std::vector<std::string>>()) << word;
    }
}

TEST_F(G2PModelTest, DecodingFollowsTheModelsScript) {
    // Each row installs its own script, and an empty result reads as nothing. "never the end id"
    // shows that decoding stops after 64 phonemes, and "special ids dropped" that ids 0, 1 and 3
    // yield no phoneme. The NaN rows show that a NaN score does not win over real scores, while
    // all-NaN scores pick index 0, the padding id.
    const struct {
        const char* name;
        G2PScriptedOptions options;
        std::string word;
        Phonemes expected;
    } rows[] = {
        {"end id first", {.otherwise = 2}, "abc", std::nullopt},
        {"only unmapped ids", {.script = {{{1}, 31}, {{1, 31}, 2}}}, "a", std::nullopt},
        {"special ids dropped", {.script = {{{1}, 0}, {{1, 0}, 1}, {{1, 0, 1}, 3}, {{1, 0, 1, 3}, 4}}}, "a",
         std::vector<std::string>{"æ"}},
        {"never the end id", {.otherwise = 30}, "a", repeated("ʃ", 64)},
        {"equal scores: lower index", {.script = {{{1}, 6}}, .tiedWith = {5}}, "a", std::vector<std::string>{"b"}},
        {"NaN never chosen", {.echo = true, .nanScores = true}, "ba", std::vector<std::string>{"b", "æ"}},
        {"all NaN: index 0", {.otherwise = 99, .nanScores = true}, "a", std::nullopt},
        {"float16 logits", {.echo = true, .logitsType = "float16"}, "ca", std::vector<std::string>{"k", "æ"}},
    };
    for (const auto& row : rows) {
        // A fresh model per row, since a loaded model keeps the bundles it first loaded.
        G2PModel model;
        install(row.options);
        EXPECT_EQ(model.phonemize(row.word), row.expected) << row.name;
    }
}

TEST_F(G2PModelTest, UnknownGraphemesEncodeAsTheUnknownIdBetweenTheFramingIds) {
    // The echo hands back the encoder's ids: 3 first (answered by 4), then the end id third.
    install({.script = {{{1, 3}, 4}}, .echo = true});
    EXPECT_EQ(model_.phonemize("zz"), (std::vector<std::string>{"æ"}));
    G2PModel echo;
    install({.echo = true});
    // An empty word gives nothing at all rather than an empty list.
    EXPECT_EQ(echo.phonemize(""), std::nullopt);
}

TEST_F(G2PModelTest, SpecialIdsComeFromTheVocabularyOrDefault) {
    install({.echo = true}, R"({"grapheme_to_id": {"a": 4, "b": 5}, "id_to_phoneme": {"1": "one", "2": "two", "3": "three",
        "4": "æ", "10": "ten", "11": "eleven", "12": "twelve"}, "bos_token_id": 10, "eos_token_id": 11,
        "unk_token_id": 12})");
    // Start 10, then a, the unknown 12, the end 11: the echo stops at 11 and 12 is dropped.
    EXPECT_EQ(model_.phonemize("a?b"), (std::vector<std::string>{"æ"}));
    G2PModel defaults;
    // Here the string and fractional special ids are ignored and defaults apply. "?" is unknown,
    // and neither "one" nor "three" appears in the result, so ids 1 and 3 are dropped as special
    // ids.
    install({.echo = true}, R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"1": "one", "3": "three", "4": "æ"},
        "bos_token_id": "10", "eos_token_id": 1.5})");
    EXPECT_EQ(defaults.phonemize("a?"), (std::vector<std::string>{"æ"}));
}

TEST_F(G2PModelTest, ModelsBreakingTheInterfaceFailThePrediction) {
    using Case = G2PModelError::Case;
    // Renaming the encoder's hidden-state output or the decoder's logits output fails the same way
    // as a prediction that throws.
    const struct {
        G2PScriptedOptions options;
        Case expected;
        std::string description;
    } rows[] = {
        {{.encoderFails = true}, Case::encoderPredictionFailed, "G2P encoder prediction failed."},
        {{.hiddenStatesName = "hidden"}, Case::encoderPredictionFailed, "G2P encoder prediction failed."},
        {{.decoderFails = true}, Case::decoderPredictionFailed, "G2P decoder prediction failed."},
        {{.logitsName = "scores"}, Case::decoderPredictionFailed, "G2P decoder prediction failed."},
    };
    for (const auto& row : rows) {
        G2PModel model;
        install(row.options);
        EXPECT_EQ(failure([&] { model.phonemize("ab"); }, row.expected), row.description);
    }
}

TEST_F(G2PModelTest, MissingFilesNameTheirPathsAndBothCallsThrowWithoutCI) {
    const auto vocabularyPath = (folder() / "g2p_vocab.json").string();
    // The vocabulary is loaded first, so with nothing installed both calls fail on it.
    const auto missingVocabulary = "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + vocabularyPath;
    EXPECT_EQ(failure([&] { model_.ensureModelsAvailable(); }, G2PModelError::Case::vocabLoadFailed), missingVocabulary);
    EXPECT_EQ(phonemizeFailure("ab", G2PModelError::Case::vocabLoadFailed), missingVocabulary);

    cache_.write(folder() / "g2p_vocab.json", vocabulary);
    EXPECT_EQ(failure([&] { model_.ensureModelsAvailable(); }, G2PModelError::Case::modelLoadFailed),
              "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " +
                  (folder() / "G2PEncoder.mlmodelc").string());
    // With the encoder present, the missing decoder is the one named.
    testsupport::writeG2PScriptedBundles(folder());
    std::filesystem::remove_all(folder() / "G2PDecoder.mlmodelc");
    EXPECT_EQ(phonemizeFailure("ab", G2PModelError::Case::modelLoadFailed),
              "Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " +
                  (folder() / "G2PDecoder.mlmodelc").string());
}

TEST_F(G2PModelTest, WithCIALoadFailureReadsAsNoPronunciationAndLogsOneWarningPerCall) {
    // An empty CI value still counts as set.
    ScopedEnvironment ci{"CI", ""};
    EXPECT_EQ(model_.phonemize("hello"), std::nullopt);
    EXPECT_EQ(model_.phonemize("hello"), std::nullopt);
    // Under CI only phonemize turns a load failure into nothing. ensureModelsAvailable still
    // throws and adds no warning, since just two entries remain.
    EXPECT_NE(failure([&] { model_.ensureModelsAvailable(); }, G2PModelError::Case::vocabLoadFailed), "");
    const auto entries = log_.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        // The word appears only as its character count.
        EXPECT_EQ(entry.message, "G2P unavailable in CI, returning nil for word: <5 characters>");
        EXPECT_EQ(entry.type, platform::log::LogType::error);
    }
    // Prediction failures are still thrown.
    install({.decoderFails = true});
    EXPECT_EQ(phonemizeFailure("ab", G2PModelError::Case::decoderPredictionFailed), "G2P decoder prediction failed.");
}

TEST_F(G2PModelTest, AFailedLoadIsRetriedAndAReadyModelNeverLoadsAgain) {
    cache_.write(folder() / "g2p_vocab.json", vocabulary);
    testsupport::writeG2PScriptedBundles(folder(), {.echo = true});
    // Removing coremldata.bin leaves the decoder bundle present but unloadable, so loading fails
    // after the encoder has loaded.
    std::filesystem::remove(folder() / "G2PDecoder.mlmodelc" / "coremldata.bin");
    const int encoders = testsupport::g2pScriptedEncoderLoads();
    EXPECT_NE(failure([&] { model_.ensureModelsAvailable(); }), "");
    EXPECT_EQ(testsupport::g2pScriptedEncoderLoads(), encoders + 1);

    testsupport::writeG2PScriptedBundles(folder(), {.echo = true});
    EXPECT_EQ(model_.phonemize("a"), (std::vector<std::string>{"æ"}));
    const int decoders = testsupport::g2pScriptedDecoderLoads();
    // The failed load kept no encoder: the retry loaded it a second time.
    EXPECT_EQ(testsupport::g2pScriptedEncoderLoads(), encoders + 2);
    // With the folder gone, the ready model still answers and loads neither bundle again.
    std::filesystem::remove_all(folder());
    model_.ensureModelsAvailable();
    EXPECT_EQ(model_.phonemize("b"), (std::vector<std::string>{"b"}));
    EXPECT_EQ(testsupport::g2pScriptedEncoderLoads(), encoders + 2);
    EXPECT_EQ(testsupport::g2pScriptedDecoderLoads(), decoders);
}

TEST_F(G2PModelTest, VocabulariesOfTheWrongShapeAreInvalidJsonStructure) {
    const std::string invalid = "Failed to load G2P g2p_vocab.json: invalid JSON structure";
    // Each row is valid JSON of the wrong shape: a top-level array, a missing map, a map given as
    // an array, a grapheme id that is not an integer, or a phoneme that is not a string.
    const std::string rows[] = {
        R"([1])",
        R"({"id_to_phoneme": {}})",
        R"({"grapheme_to_id": {}})",
        R"({"grapheme_to_id": [], "id_to_phoneme": {}})",
        R"({"grapheme_to_id": {"a": true}, "id_to_phoneme": {}})",
        R"({"grapheme_to_id": {"a": 1.5}, "id_to_phoneme": {}})",
        R"({"grapheme_to_id": {"a": "4"}, "id_to_phoneme": {}})",
        R"({"grapheme_to_id": {}, "id_to_phoneme": {"4": 4}})",
        R"({"grapheme_to_id": {}, "id_to_phoneme": []})",
    };
    for (const auto& json : rows) {
        G2PModel model;
        install({}, json);
        EXPECT_EQ(failure([&] { model.ensureModelsAvailable(); }, G2PModelError::Case::vocabLoadFailed), invalid) << json;
    }
    // Unparseable text, and a number beyond double range, are expected to surface the JSON
    // library's parse-error text; no case is checked.
    for (const std::string text : {"{not json", R"({"grapheme_to_id": {"a": 1e400}, "id_to_phoneme": {}})"}) {
        G2PModel model;
        install({}, text);
        EXPECT_TRUE(failure([&] { model.ensureModelsAvailable(); }).starts_with("[json.exception.parse_error.101]"))
            << text;
    }
}

TEST_F(G2PModelTest, IdsOutsideThirtyTwoBitsFailTheVocabularyNamingTheKey) {
    // Ids must fit a signed 32-bit integer: 2147483648 and -2147483649 are one past each end, and
    // the error names the offending key.
    const struct {
        std::string json;
        std::string description;
    } rows[] = {
        {R"({"grapheme_to_id": {"a": 2147483648}, "id_to_phoneme": {}})",
         "Failed to load G2P g2p_vocab.json: grapheme_to_id holds an id outside 32 bits"},
        {R"({"grapheme_to_id": {"ab": -2147483649}, "id_to_phoneme": {}})",
         "Failed to load G2P g2p_vocab.json: grapheme_to_id holds an id outside 32 bits"},
        {R"({"grapheme_to_id": {}, "id_to_phoneme": {}, "bos_token_id": 18446744073709551615})",
         "Failed to load G2P g2p_vocab.json: bos_token_id holds an id outside 32 bits"},
        {R"({"grapheme_to_id": {}, "id_to_phoneme": {}, "unk_token_id": -2147483649})",
         "Failed to load G2P g2p_vocab.json: unk_token_id holds an id outside 32 bits"},
    };
    for (const auto& row : rows) {
        G2PModel model;
        install({}, row.json);
        EXPECT_EQ(failure([&] { model.ensureModelsAvailable(); }, G2PModelError::Case::vocabLoadFailed), row.description);
    }
    G2PModel edge;
    // The boundary values 2147483647 and -2147483648 load, and an id_to_phoneme key too large for
    // 32 bits is skipped instead of failing the load.
    install({.echo = true}, R"({"grapheme_to_id": {"a": 4, "b": 2147483647}, "id_to_phoneme": {"4": "æ",
        "99999999999": "skipped", "-1": "minus"}, "eos_token_id": -2147483648})");
    EXPECT_EQ(edge.phonemize("a"), (std::vector<std::string>{"æ"}));
}
