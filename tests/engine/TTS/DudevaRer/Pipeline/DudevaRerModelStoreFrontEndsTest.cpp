/*
 * Tests how DudevaRerModelStore builds the language front ends for its variant: the Mandarin,
 * Japanese and French G2P pipelines and the Spanish lexicon. Each test runs against a loopback hub
 * serving the legacy repository. HOME and XDG_CACHE_HOME point into a temporary folder, so default
 * model paths land there. Tests assert on the store's log lines and on the hub's request log.
 * Assets are written straight into the model folders between calls, which shows which files each
 * front end reads, which are optional, and when a pipeline is cached or built again.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerModelStore.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/French/FrenchG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinJiebaHmmTables.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/FileBytes.hpp"
#include "tests/support/KokoroHub.hpp"
#include "tests/support/MandarinDictionaryFiles.hpp"
#include "tests/support/MultilingualG2PScriptedModels.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"
#include "tests/support/TinyMecabDictionary.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
using tessaro::DudevaRerComputeUnits;
using tessaro::DudevaRerError;
using tessaro::DudevaRerModelStore;
using tessaro::DudevaRerVariant;
using tessaro::DudevaRerVersion;
using tessaro::MandarinCustomLexicon;
using tessaro::MandarinJiebaHmmTables;

// Runs the call and returns the thrown exception's message, or an empty string if nothing is
// thrown.
template <typename Call>
std::string failure(Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Encodes a small jieba HMM table set with four states and emission rows for only two characters.
// Returns the named encoded file: start, trans, or emit for any other name.
std::string jiebaFile(const std::string& which) {
    const MandarinJiebaHmmTables tables({-0.3, -2.0, -2.0, -1.4},
                                        {{{-3.0, -0.9, -0.5, -3.0},
                                          {-3.0, -1.3, -0.3, -3.0},
                                          {-0.6, -3.0, -3.0, -0.8},
                                          {-0.7, -3.0, -3.0, -0.7}}},
                                        {{"\u4f60", {-1.0, -20.0, -20.0, -9.0}}, {"\u597d", {-20.0, -20.0, -1.0, -9.0}}});
    const auto files = tables.encoded();
    return which == "start" ? files.start : which == "trans" ? files.trans : files.emit;
}

class DudevaRerModelStoreFrontEndTest : public ::testing::Test {
protected:
    // Resets the model registry and points its base URL at this test's hub, so downloads can only
    // reach the loopback server.
    DudevaRerModelStoreFrontEndTest() {
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        // Redirecting HOME and XDG_CACHE_HOME puts the default cache folder inside the temporary
        // home.
        environment.set("HOME", home.path().string());
        environment.set("XDG_CACHE_HOME", cacheHome().string());
        hub.serve(testsupport::kokoro::legacyRepository());
    }
    // Resets again so the hub's URL does not carry into later tests.
    ~DudevaRerModelStoreFrontEndTest() override { tessaro::ModelRegistry::resetForTesting(); }

    fs::path cacheHome() const { return home / "cache"; }
    // Shared kokoro folder under the cache, from which the Spanish and French lexicons and the
    // multilingual bundles are read.
    fs::path sharedFolder() const { return cacheHome() / "tessaro/Models/kokoro"; }
    // Mandarin variant folder inside the explicit models folder. Its g2p and g2pw subfolders hold
    // the Mandarin assets.
    fs::path mandarinFolder() const { return models / "kokoro-82m-coreml/ANE-zh"; }

    // Makes a CPU-only legacy store for the variant on the test's manual clock. The models folder
    // defaults to the temporary one.
    std::unique_ptr<DudevaRerModelStore> store(DudevaRerVariant variant,
                                               std::optional<fs::path> directory = std::nullopt) {
        return std::make_unique<DudevaRerModelStore>(directory ? directory : std::optional<fs::path>(models.path()),
                                                     DudevaRerComputeUnits::cpuOnly, variant,
                                                     DudevaRerVersion::legacy, clock);
    }
    // Loads a Mandarin store, then writes the two pinyin dictionaries: two single characters and
    // one two-character phrase.
    std::unique_ptr<DudevaRerModelStore> loadedMandarinStore() {
        auto mandarin = store(DudevaRerVariant::mandarin);
        mandarin->loadIfNeeded();
        const auto g2p = mandarinFolder() / "g2p";
        testsupport::writeFileBytes(g2p / "pinyin_single.bin",
                                    testsupport::pinyinSinglesFile({{0x4F60, {"n\u01d0"}}, {0x597D, {"h\u01ceo"}}}));
        testsupport::writeFileBytes(g2p / "pinyin_phrases.bin",
                                    testsupport::pinyinPhrasesFile({{"\u4f60\u597d", {"n\u00ed", "h\u01ceo"}}}));
        return mandarin;
    }
    // Writes all three jieba files. Only the start file varies, so a test can break just that one.
    void writeJieba(const std::string& start) const {
        const auto g2p = mandarinFolder() / "g2p";
        testsupport::writeFileBytes(g2p / "jieba_hmm_start.bin", start);
        testsupport::writeFileBytes(g2p / "jieba_hmm_trans.bin", jiebaFile("trans"));
        testsupport::writeFileBytes(g2p / "jieba_hmm_emit.bin", jiebaFile("emit"));
    }
    // Writes the g2pW vocabulary and a one-line polyphonic list; the caller's vocabulary decides
    // whether g2pW loads.
    void writeG2pwTexts(const std::string& vocab) const {
        testsupport::writeFileBytes(mandarinFolder() / "g2pw/vocab.txt", vocab);
        testsupport::writeFileBytes(mandarinFolder() / "g2pw/POLYPHONIC_CHARS.txt", "\u597d \u310f\u3120\u02c7\n");
    }
    // Counts the hub requests whose path ends with the name.
    std::size_t requestsFor(const std::string& name) const {
        std::size_t count = 0;
        for (const auto& request : hub.requests()) count += request.path.ends_with(name);
        return count;
    }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder home;
    testsupport::TemporaryFolder models;
    testsupport::ProcessEnvironment environment;
    std::shared_ptr<platform::runtime::ManualClock> clock = std::make_shared<platform::runtime::ManualClock>();
};

TEST_F(DudevaRerModelStoreFrontEndTest, AStoreServesOnlyTheFrontEndOfItsVariant) {
    auto english = store(DudevaRerVariant::english);
    const std::string prefix = "DudevaRer input processing failed: ";
    EXPECT_EQ(failure([&] { english->mandarinG2PPipeline(); }),
              prefix + "Mandarin G2P requested on a non-mandarin store");
    EXPECT_EQ(failure([&] { english->japaneseG2PPipeline(); }),
              prefix + "Japanese G2P requested on a non-japanese store");
    EXPECT_EQ(failure([&] { english->frenchG2PPipeline(); }), prefix + "French G2P requested on a non-french store");
    auto mandarin = store(DudevaRerVariant::mandarin);
    // A Mandarin store that was never loaded refuses with modelNotLoaded, not with the
    // wrong-variant error.
    EXPECT_EQ(failure([&] { mandarin->mandarinG2PPipeline(); }),
              DudevaRerError(DudevaRerError::Case::modelNotLoaded, "Mandarin G2P (repo not initialized)").what());
    // None of these refusals reach the hub.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(DudevaRerModelStoreFrontEndTest, MandarinRunsOnTheDictionariesAloneWhenNothingElseIsThere) {
    auto mandarin = loadedMandarinStore();
    testsupport::CapturedLog log("DudevaRerModelStore");
    const auto pipeline = mandarin->mandarinG2PPipeline();
    EXPECT_FALSE(pipeline.jiebaHmm().has_value());
    EXPECT_EQ(pipeline.g2pw(), nullptr);
    // With no jieba files and no g2pW folder, the pipeline logs one line and runs on the pinyin
    // dictionaries alone. The counts match the one phrase and two singles written.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Loaded Mandarin G2P (phrases=1, singles=2, jieba=false, g2pw=off)"}));
    EXPECT_FALSE(pipeline.phonemize("\u4f60\u597d").empty());

    // Asking for the pipeline again makes no hub request.
    const auto requests = hub.requests().size();
    EXPECT_EQ(mandarin->mandarinG2PPipeline().dict().singles().size(), 2u);
    EXPECT_EQ(hub.requests().size(), requests);
}

TEST_F(DudevaRerModelStoreFrontEndTest, MandarinTakesTheSegmenterAndPolyphoneModelWhenTheyAreThere) {
    auto mandarin = loadedMandarinStore();
    writeJieba(jiebaFile("start"));
    writeG2pwTexts("[PAD]\n[UNK]\n[CLS]\n[SEP]\n\u597d\n");
    testsupport::CapturedLog log("DudevaRerModelStore");
    const auto pipeline = mandarin->mandarinG2PPipeline();
    ASSERT_TRUE(pipeline.jiebaHmm().has_value());
    ASSERT_NE(pipeline.g2pw(), nullptr);
    // The emit count of 2 matches the two characters that have emission rows in jiebaFile.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Loaded jieba HMM tables (emit chars=2)",
                                  "Loaded Mandarin G2P (phrases=1, singles=2, jieba=true, g2pw=on)"}));
}

TEST_F(DudevaRerModelStoreFrontEndTest, BrokenOptionalMandarinAssetsAreReportedAndLeftOut) {
    auto mandarin = loadedMandarinStore();
    // A five-byte start file cannot parse and an empty vocabulary cannot load, so both optional
    // assets are left out.
    writeJieba("short");
    writeG2pwTexts("");
    testsupport::CapturedLog log("DudevaRerModelStore");
    const auto pipeline = mandarin->mandarinG2PPipeline();
    EXPECT_FALSE(pipeline.jiebaHmm().has_value());
    EXPECT_EQ(pipeline.g2pw(), nullptr);
    const auto entries = log.entries();
    // The log must hold an error for the jieba tables, then an info line for g2pW, then the same
    // summary as when neither is present.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].message.starts_with("Jieba HMM tables failed to parse (")) << entries[0].message;
    EXPECT_TRUE(entries[0].message.ends_with("); HMM segmentation disabled."));
    EXPECT_EQ(entries[0].type, platform::log::LogType::error);
    EXPECT_TRUE(entries[1].message.starts_with("g2pW load failed (")) << entries[1].message;
    EXPECT_TRUE(entries[1].message.ends_with(") \u2014 Mandarin G2P will run dict-only"));
    EXPECT_EQ(entries[1].type, platform::log::LogType::info);
    EXPECT_EQ(entries[2].message, "Loaded Mandarin G2P (phrases=1, singles=2, jieba=false, g2pw=off)");
}

TEST_F(DudevaRerModelStoreFrontEndTest, TheCustomMandarinLexiconReachesEveryPipelineAndSurvivesCleanup) {
    auto mandarin = loadedMandarinStore();
    const MandarinCustomLexicon lexicon(std::map<std::string, std::vector<std::string>>{{"\u4f60", {"ni3"}}});
    mandarin->setMandarinCustomLexicon(lexicon);
    const auto first = mandarin->mandarinG2PPipeline();
    EXPECT_EQ(first.customLexicon(), lexicon);

    const MandarinCustomLexicon replacement(std::map<std::string, std::vector<std::string>>{{"\u597d", {"hao4"}}});
    mandarin->setMandarinCustomLexicon(replacement);
    // A pipeline handed out earlier keeps the lexicon it was built with; only new pipelines see
    // the replacement.
    EXPECT_EQ(first.customLexicon(), lexicon);
    EXPECT_EQ(mandarin->mandarinG2PPipeline().customLexicon(), replacement);

    mandarin->cleanup();
    mandarin->loadIfNeeded();
    // The lexicon set on the store survives cleanup and the reload after it.
    EXPECT_EQ(mandarin->mandarinG2PPipeline().customLexicon(), replacement);
}

TEST_F(DudevaRerModelStoreFrontEndTest, JapaneseWorksBeforeAnyLoadFromTheDefaultModelsFolder) {
    // Default location under XDG_CACHE_HOME, used because the store below is given no models
    // folder.
    const auto folder = cacheHome() / "tessaro/Models/kokoro-82m-coreml/ANE-ja/g2p";
    testsupport::TinyMecabDictionary{"\u732b,1,1,100,\u540d\u8a5e,\u30cd\u30b3,\u30cd\u30b3\n"}.compile(folder);
    testsupport::TinyMecabDictionary::write(folder / "ja_words.txt", "\u732b\n");
    auto japanese = std::make_unique<DudevaRerModelStore>(std::nullopt, DudevaRerComputeUnits::cpuOnly,
                                                          DudevaRerVariant::japanese, DudevaRerVersion::legacy);
    testsupport::CapturedLog log("DudevaRerModelStore");
    const auto g2p = japanese->japaneseG2PPipeline();
    // The second call returns the same pipeline pointer, so the pipeline is built once and cached.
    EXPECT_EQ(japanese->japaneseG2PPipeline(), g2p);
    EXPECT_FALSE(g2p->phonemize("\u732b").empty());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Loaded Japanese G2P (MeCab + Cutlet)"}));
    EXPECT_TRUE(hub.requests().empty());

    japanese->cleanup();
    // cleanup drops the cached pipeline, so the next call builds another.
    EXPECT_NE(japanese->japaneseG2PPipeline(), g2p);
}

TEST_F(DudevaRerModelStoreFrontEndTest, TheSpanishLexiconIsTriedAgainOnlyAfterFiveMinutes) {
    auto spanish = store(DudevaRerVariant::spanish);
    testsupport::CapturedLog log("DudevaRerModelStore");
    EXPECT_TRUE(spanish->spanishLexicon().lower().empty());
    // The first call makes one request for the lexicon and gets none. It logs this and falls back
    // to spelling rules with an empty lexicon.
    EXPECT_EQ(requestsFor("es_lexicon_cache.json"), 1u);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(log.messages()[0].starts_with("Spanish lexicon unavailable ("));
    EXPECT_TRUE(log.messages()[0].ends_with("); using spelling rules only"));

    // At 299 of the 300 seconds, no new request is made and the lexicon stays empty.
    clock->advance(299);
    EXPECT_TRUE(spanish->spanishLexicon().lower().empty());
    EXPECT_EQ(requestsFor("es_lexicon_cache.json"), 1u);

    clock->advance(1);
    // Once 300 seconds have passed, the lexicon is tried again and now finds the file written into
    // the shared folder, with two entries.
    testsupport::writeFileBytes(sharedFolder() / "es_lexicon_cache.json", R"({"lower": {"y": ["i"], "de": ["d", "e"]}})");
    EXPECT_EQ(spanish->spanishLexicon().lower().size(), 2u);
    EXPECT_TRUE(contains(log.messages(), "Loaded Spanish lexicon (2 exceptions)"));
    // After a successful load, later calls keep the loaded lexicon.
    clock->advance(1);
    EXPECT_EQ(spanish->spanishLexicon().lower().size(), 2u);
}

TEST_F(DudevaRerModelStoreFrontEndTest, AFrenchWordTheLexiconLacksGoesToTheSharedMultilingualModel) {
    // The shared folder holds a French lexicon with one word and scripted multilingual bundles
    // whose only answer is for ans.
    testsupport::writeFileBytes(sharedFolder() / "fr_lexicon_cache.json", R"({"lower": {"le": ["l", "\u0259"]}})");
    testsupport::writeMultilingualG2PScriptedBundles(
        sharedFolder(), {.answers = {{"<fra>: ans", testsupport::multilingualByteIds("\u0251\u0303")}}});
    // The rest of what a published bundle holds, so the assets count as present.
    for (const char* bundle : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}) {
        for (const char* file : {"model.mil", "metadata.json", "weights/weight.bin", "analytics/coremldata.bin"}) {
            if (!fs::exists(sharedFolder() / bundle / file)) testsupport::writeFileBytes(sharedFolder() / bundle / file, "x");
        }
    }
    auto french = store(DudevaRerVariant::french);
    testsupport::CapturedLog log("DudevaRerModelStore");
    const auto g2p = french->frenchG2PPipeline();
    // A second call returns the same pipeline, so the pipeline is cached.
    EXPECT_EQ(french->frenchG2PPipeline(), g2p);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Loaded French G2P (1 lexicon entries)"}));
    // ans is not in the lexicon, so its phonemes come from the scripted model. The leading ˈ is
    // not in the scripted answer, so it is added after the model's output.
    EXPECT_EQ(g2p->phonemize("ans"), "\u02c8\u0251\u0303");
    // Everything came from local files; the hub saw no request.
    EXPECT_TRUE(hub.requests().empty());
}

}  // namespace
