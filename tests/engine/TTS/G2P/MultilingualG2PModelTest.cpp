/*
 * Tests MultilingualG2PModel and its language helpers against scripted byte-level encoder and
 * decoder bundles written to a temporary cache's tessaro/Models/kokoro folder. The model prefixes
 * each word with a language tag, decodes output ids greedily and turns them into characters
 * through decodeOutput, which the last tests call directly. Other tests cover the 128-token cap,
 * float16 logits, missing bundles with and without CI, and keeping a loaded encoder across a
 * failed decoder load. They also cover prediction errors, a PyTorch reference model and the shared
 * instance.
 */
#include "engine/TTS/G2P/MultilingualG2PModel.hpp"

#include "platform/foundation/Environment.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/MultilingualG2PScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using platform::foundation::ScopedEnvironment;
using tessaro::MultilingualG2PError;
using tessaro::MultilingualG2PLanguage;
using tessaro::MultilingualG2PModel;
using testsupport::MultilingualG2PScriptedOptions;
using testsupport::multilingualByteIds;
using Phonemes = std::optional<std::vector<std::string>>;

namespace {

class MultilingualG2PModelTest : public ::testing::Test {
protected:
    // This fixed path under the cache is where the model looks, and where the missing-bundle
    // messages point.
    std::filesystem::path folder() const { return cache_.path() / "tessaro" / "Models" / "kokoro"; }

    // With brokenDecoder set, the encoder loads and the decoder bundle fails, which the
    // encoder-retention test relies on.
    void install(const MultilingualG2PScriptedOptions& options = {}, bool brokenDecoder = false) {
        testsupport::writeMultilingualG2PScriptedBundles(folder(), options, brokenDecoder);
    }

    Phonemes french(const std::string& word) { return model_.phonemize(word, MultilingualG2PLanguage::french); }

    // The error's description and case, or "" when the call succeeds.
    template <class Call>
    std::string failure(Call call, std::optional<MultilingualG2PError::Case> expected = std::nullopt) {
        try {
            call();
        } catch (const MultilingualG2PError& error) {
            if (expected) {
                EXPECT_EQ(error.errorCase(), *expected);
            }
            return error.what();
        } catch (const std::exception& error) {
            EXPECT_FALSE(expected) << error.what();
            return error.what();
        }
        return {};
    }

    testsupport::TemporaryFolder cache_;
    ScopedEnvironment cacheHome_{"XDG_CACHE_HOME", cache_.path().string()};
    ScopedEnvironment ci_{"CI", std::nullopt};
    testsupport::CapturedLog log_{"MultilingualG2PModel"};
    MultilingualG2PModel model_;
};

std::vector<std::string> letters(std::initializer_list<const char*> items) { return {items.begin(), items.end()}; }

}  // namespace

TEST(MultilingualG2PLanguageTest, KokoroVoicesCodesAndPrefixes) {
    using tessaro::multilingualG2PLanguageFromKokoroVoice;
    // Bare "pm" is accepted. Uppercase, a single letter, an empty name, an unknown pair, and a
    // combining mark after either of the first two letters all give nothing.
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("af_heart"), MultilingualG2PLanguage::americanEnglish);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("zm_yunxi"), MultilingualG2PLanguage::mandarinChinese);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("ff_siwis"), MultilingualG2PLanguage::french);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("pm"), MultilingualG2PLanguage::brazilianPortuguese);
    for (const auto* voice : {"AF_heart", "a", "", "xx_voice", "a\u0301f", "af\u0301_heart"}) {
        EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice(voice), std::nullopt) << voice;
    }
    EXPECT_EQ(tessaro::prefix(MultilingualG2PLanguage::french), "<fra>: ");
    EXPECT_EQ(tessaro::charsiuCode(MultilingualG2PLanguage::brazilianPortuguese), "por-bz");
    EXPECT_EQ(tessaro::rawValue(MultilingualG2PLanguage::britishEnglish), "eng-uk");
    // Raw values are exact and case-sensitive, and a two-letter code such as "fr" is not accepted.
    EXPECT_EQ(tessaro::multilingualG2PLanguageFromRawValue("cmn"), MultilingualG2PLanguage::mandarinChinese);
    EXPECT_EQ(tessaro::multilingualG2PLanguageFromRawValue("CMN"), std::nullopt);
    EXPECT_EQ(tessaro::multilingualG2PLanguageFromRawValue("fr"), std::nullopt);
}

TEST_F(MultilingualG2PModelTest, AWordComesBackAsItsCharacters) {
    install();
    EXPECT_EQ(french("été"), letters({"é", "t", "é"}));
    EXPECT_EQ(testsupport::multilingualG2PLastInputLength(), 12);  // "<fra>: " and five bytes
    EXPECT_EQ(model_.phonemize("ab", MultilingualG2PLanguage::mandarinChinese), letters({"a", "b"}));
    // The prompt length counts the prefix and the word's UTF-8 bytes.
    EXPECT_EQ(testsupport::multilingualG2PLastInputLength(), 9);
    // Loading is logged once, naming the folder.
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"Loaded multilingual G2P CoreML models from " + folder().string()}));
}

TEST_F(MultilingualG2PModelTest, OutputRules) {
    // Answers are keyed by the full prompt; bytes gives the output ids of a text.
    const auto bytes = [](const std::string& text) { return multilingualByteIds(text); };
    auto split = bytes("é");
    // Dropping the last id cuts é's two-byte UTF-8 sequence in half.
    split.pop_back();
    std::vector<std::int32_t> special{0, 2, 259, 299};
    const auto a = bytes("a");
    special.insert(special.end(), a.begin(), a.end());
    install({.answers = {{"<fra>: fin", {}},
                         {"<fra>: coupe", split},
                         {"<fra>: rare", special},
                         {"<fra>: blanc", bytes(" a b\u0301\t\u00a0\nc ")},
                         {"<fra>: vide", bytes("  \t")},
                         {"<fra>: nul", {0, 2}}}});
    EXPECT_EQ(french("fin"), std::nullopt);   // the end id first
    EXPECT_EQ(french("coupe"), std::nullopt); // bytes that split a UTF-8 sequence
    EXPECT_EQ(french("rare"), letters({"a"}));  // ids 0 to 2 and above 258 never become bytes
    // Spaces, the tab and the no-break space are dropped, the newline stays as its own entry, and
    // the combining accent stays with b.
    EXPECT_EQ(french("blanc"), letters({"a", "b\u0301", "\n", "c"}));
    EXPECT_EQ(french("vide"), std::vector<std::string>{});  // blanks alone: an empty list, not nothing
    // Only special ids, so nothing, unlike the blanks-only answer's empty list.
    EXPECT_EQ(french("nul"), std::nullopt);
}

TEST_F(MultilingualG2PModelTest, DecodingStopsAfter128Tokens) {
    install({.neverEnds = true});
    // The scripted decoder never emits the end id, and output stops at 128 entries: one b, then
    // 127 a.
    std::vector<std::string> expected{"b"};
    expected.insert(expected.end(), 127, "a");
    EXPECT_EQ(french("b"), expected);
}

TEST_F(MultilingualG2PModelTest, HalfPrecisionLogits) {
    install({.logitsType = "float16"});
    EXPECT_EQ(french("ou"), letters({"o", "u"}));
}

TEST_F(MultilingualG2PModelTest, MissingBundlesFailUnlessCiIsSet) {
    const auto encoder = folder() / "MultilingualG2PEncoder.mlmodelc";
    const std::string missing =
        "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " + encoder.string();
    // Without CI a missing encoder throws modelLoadFailed and names its path.
    EXPECT_EQ(failure([&] { french("chat"); }, MultilingualG2PError::Case::modelLoadFailed), missing);
    {
        ScopedEnvironment ci{"CI", "true"};
        // Under CI, phonemize returns nothing and logs once, giving the word only as its character
        // count; ensureModelsAvailable still throws.
        EXPECT_EQ(french("chat"), std::nullopt);
        EXPECT_EQ(failure([&] { model_.ensureModelsAvailable(); }, MultilingualG2PError::Case::modelLoadFailed), missing);
        const auto entries = log_.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].message, "Multilingual G2P unavailable in CI, returning nil for word: <4 characters>");
    }
    // Once the scope ends and CI is unset again, the failure throws.
    EXPECT_EQ(failure([&] { french("chat"); }, MultilingualG2PError::Case::modelLoadFailed), missing);
    testsupport::writeMultilingualG2PScriptedBundles(folder());
    std::filesystem::remove_all(folder() / "MultilingualG2PDecoder.mlmodelc");
    EXPECT_EQ(failure([&] { french("chat"); }, MultilingualG2PError::Case::modelLoadFailed),
              "Failed to load multilingual G2P CoreML model: MultilingualG2PDecoder.mlmodelc not found at " +
                  (folder() / "MultilingualG2PDecoder.mlmodelc").string());
}

TEST_F(MultilingualG2PModelTest, AnEncoderLoadedBeforeAFailedDecoderLoadStays) {
    install({}, true);
    const int encoders = testsupport::multilingualG2PEncoderLoads();
    // The decoder fails after the encoder has loaded once.
    EXPECT_NE(failure([&] { model_.ensureModelsAvailable(); }), "");
    EXPECT_EQ(testsupport::multilingualG2PEncoderLoads(), encoders + 1);
    install();
    EXPECT_EQ(french("a"), letters({"a"}));
    EXPECT_EQ(testsupport::multilingualG2PEncoderLoads(), encoders + 1);  // the stored encoder served
    EXPECT_EQ(french("b"), letters({"b"}));
}

TEST_F(MultilingualG2PModelTest, PredictionFailuresAreTheModelsOwnErrors) {
    install({.encoderFails = true});
    EXPECT_EQ(failure([&] { french("a"); }, MultilingualG2PError::Case::encoderPredictionFailed),
              "Multilingual G2P encoder prediction failed.");
    // A fresh model picks up the reinstalled bundles.
    MultilingualG2PModel other;
    install({.decoderFails = true});
    EXPECT_EQ(failure([&] { other.phonemize("a", MultilingualG2PLanguage::french); },
                      MultilingualG2PError::Case::decoderPredictionFailed),
              "Multilingual G2P decoder prediction failed.");
    ScopedEnvironment ci{"CI", "1"};  // prediction failures are thrown even in CI
    EXPECT_NE(failure([&] { other.phonemize("a", MultilingualG2PLanguage::french); }), "");
}

// A two-layer byte-level encoder and decoder exported from PyTorch with random
// weights: the model-program backend runs it and the greedy decode gives the
// bytes PyTorch gave, whole answers, empty ones and ones cut at 128 tokens.
TEST_F(MultilingualG2PModelTest, ReproducesTheReferenceModelsGreedyBytes) {
    // QUENLY_MULTILINGUAL_G2P_MODELS names a folder with both bundles and greedy.json, which maps
    // five words to the reference output ids.
    const std::filesystem::path models = QUENLY_MULTILINGUAL_G2P_MODELS;
    std::filesystem::create_directories(folder());
    for (const auto* bundle : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}) {
        std::filesystem::copy(models / bundle, folder() / bundle, std::filesystem::copy_options::recursive);
    }
    std::ifstream file(models / "greedy.json");
    const auto greedy = nlohmann::json::parse(file);
    ASSERT_EQ(greedy.size(), 5u);
    for (const auto& [word, ids] : greedy.items()) {
        // The expected phonemes come from passing the reference ids through decodeOutput, so only
        // the model run is compared.
        EXPECT_EQ(french(word), MultilingualG2PModel::decodeOutput(ids.get<std::vector<std::int32_t>>())) << word;
    }
}

TEST(MultilingualG2PModelDecodeTest, DecodeOutput) {
    // Ids are bytes offset by 3, so 3 + 'x' is x, and 258 is byte 0xFF, which no UTF-8 text holds.
    // Ids outside 3 to 258 are skipped, an empty list gives nothing, and a lone space gives an
    // empty list.
    EXPECT_EQ(MultilingualG2PModel::decodeOutput({}), std::nullopt);
    EXPECT_EQ(MultilingualG2PModel::decodeOutput({3 + 'x', 258, 3 + 'y'}), std::nullopt);  // byte 0xFF
    EXPECT_EQ(MultilingualG2PModel::decodeOutput({-5, 1, 3 + 'x', 1 << 20}), (std::vector<std::string>{"x"}));
    EXPECT_EQ(MultilingualG2PModel::decodeOutput({3 + ' '}), std::vector<std::string>{});
}

TEST(MultilingualG2PModelDecodeTest, TheSharedInstanceIsOne) {
    // shared() returns the same object on each call.
    EXPECT_EQ(&MultilingualG2PModel::shared(), &MultilingualG2PModel::shared());
}
