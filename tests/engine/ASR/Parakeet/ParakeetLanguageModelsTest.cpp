/*
 * Tests for ParakeetLanguageModels: picking the encoder file and precision label, checking whether
 * a model folder is complete, downloading from a scripted hub, loading the models and parsing the
 * vocabulary. Two configs over the same repository are used: fullConfig has an fp32 encoder and a
 * joint network, and plainConfig has neither. The fixture serves scripted bundles, and
 * OpenedBundles lists which files were opened and in what order, so the tests can check the
 * download and load order. A forced download may delete only a folder named for its repository,
 * and a bad or missing vocabulary gives a typed AsrModelsError.
 */
#include "engine/ASR/Parakeet/ParakeetLanguageModels.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using tessaro::AsrModelsError;
using tessaro::ParakeetLanguageModelConfig;
using tessaro::ParakeetLanguageModels;
using tessaro::TokenVocabulary;
using Files = std::vector<std::string>;

namespace {

using hubtest::OpenedBundles;

const std::string preprocessor = "Preprocessor.mlmodelc";
const std::string encoder = "Encoder.mlmodelc";
const std::string fp32Encoder = "EncoderFp32.mlmodelc";
const std::string decoder = "Decoder.mlmodelc";
const std::string joint = "JointDecisionv3.mlmodelc";
const std::string vocabularyFile = "parakeet_vocab.json";

// A set with the precision choice and a joint network.
ParakeetLanguageModelConfig fullConfig() {
    // The first field, 1024, is what a loaded set reports as blankId; plainConfig uses 8192.
    return {1024, tessaro::Repo::parakeetUltra, "Test Parakeet", "TestParakeetModels", preprocessor, encoder, decoder,
            vocabularyFile, joint, true, fp32Encoder};
}

// The same repository read as a set with neither.
ParakeetLanguageModelConfig plainConfig() {
    return {8192, tessaro::Repo::parakeetUltra, "Plain Parakeet", "PlainParakeetModels", preprocessor, encoder,
            decoder, vocabularyFile, std::nullopt, false, std::nullopt};
}

class ParakeetLanguageModelsTest : public hubtest::HubFixture {
protected:
    // Calling take here clears whatever was opened before this test, so each later take() lists
    // only this test's openings.
    ParakeetLanguageModelsTest() {
        OpenedBundles::registerOnce();
        OpenedBundles::take();
    }

    static platform::ml::ScriptedFunction bundle(const std::string& file) { return OpenedBundles::bundle(file); }

    static testsupport::HubRepository repository() {
        testsupport::HubRepository repo(tessaro::remotePath(tessaro::Repo::parakeetUltra));
        // Serves every bundle either config may ask for, including the fp32 encoder and joint,
        // plus a three-token array vocabulary.
        for (const std::string& file : {preprocessor, encoder, fp32Encoder, decoder, joint}) repo.bundle(file, bundle(file));
        repo.file(vocabularyFile, R"(["a", "b", "c"])");
        return repo;
    }
    static void writeFolder(const fs::path& folder, const Files& files, const std::optional<std::string>& vocabulary) {
        fs::create_directories(folder);
        for (const std::string& file : files) platform::ml::writeScriptedBundle(folder / file, bundle(file));
        // Leaves the vocabulary out when it is empty, so a folder without it can be tested.
        if (vocabulary) std::ofstream(folder / vocabularyFile, std::ios::trunc) << *vocabulary;
    }
    bool hasLine(const std::string& line) const {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

}  // namespace

TEST_F(ParakeetLanguageModelsTest, EncoderChoiceAndLabel) {
    struct Row {
        bool hasFp32Encoder;
        std::optional<std::string> fp32EncoderFile;
        bool useInt8Encoder;
        std::string file, label;
    };
    // The fp32 file is used only when the set has an fp32 encoder, names its file, and int8 is not
    // asked for. Without a named file the regular encoder is used but the label still follows the
    // flag, and a set without fp32 support is always "default".
    const std::vector<Row> rows{
        {true, fp32Encoder, true, encoder, "int8"},      {true, fp32Encoder, false, fp32Encoder, "fp32"},
        {true, std::nullopt, false, encoder, "fp32"},    {true, std::nullopt, true, encoder, "int8"},
        {false, fp32Encoder, false, encoder, "default"}, {false, std::nullopt, true, encoder, "default"},
    };
    for (const Row& row : rows) {
        ParakeetLanguageModelConfig config = fullConfig();
        config.hasFp32Encoder = row.hasFp32Encoder;
        config.fp32EncoderFile = row.fp32EncoderFile;
        EXPECT_EQ(config.chosenEncoderFile(row.useInt8Encoder), row.file);
        EXPECT_EQ(config.precisionLabel(row.useInt8Encoder), row.label);
    }
    // The cache folder is the repository's folder name under the fixture's temporary data and
    // Models directories.
    EXPECT_EQ(ParakeetLanguageModels::defaultCacheDirectory(fullConfig()),
              temporary / "data" / "Tessaro" / "Models" / tessaro::folderName(tessaro::Repo::parakeetUltra));
    const auto configuration = ParakeetLanguageModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

TEST_F(ParakeetLanguageModelsTest, PresenceTakesEitherEncoderAndNeedsTheVocabulary) {
    struct Row {
        Files files;
        bool vocabulary, full, plain;
    };
    // The full set accepts either encoder but needs the joint; the plain set needs the regular
    // encoder itself and ignores the joint. Any missing preprocessor or vocabulary makes both
    // fail.
    const std::vector<Row> rows{
        {{preprocessor, encoder, decoder, joint}, true, true, true},
        {{preprocessor, fp32Encoder, decoder, joint}, true, true, false},
        {{preprocessor, decoder, joint}, true, false, false},
        {{preprocessor, encoder, decoder}, true, false, true},
        {{encoder, decoder, joint}, true, false, false},
        {{preprocessor, encoder, decoder, joint}, false, false, false},
    };
    int index = 0;
    for (const Row& row : rows) {
        const fs::path folder = temporary / ("set" + std::to_string(index++));
        writeFolder(folder, row.files, row.vocabulary ? std::optional<std::string>("[]") : std::nullopt);
        EXPECT_EQ(ParakeetLanguageModels::modelsExist(fullConfig(), folder), row.full) << folder;
        EXPECT_EQ(ParakeetLanguageModels::modelsExist(plainConfig(), folder), row.plain) << folder;
    }
}

TEST_F(ParakeetLanguageModelsTest, DownloadFetchesTheModelListInOrder) {
    hub.serve(repository());
    struct Row {
        ParakeetLanguageModelConfig config;
        bool useInt8Encoder, downloadBothEncoders;
        Files opened;
    };
    // Order is preprocessor, decoder, the chosen encoder, then the other encoder only when both
    // are asked for and the set has one, then the joint if named. The plain set has neither extra,
    // so it gets three files.
    const std::vector<Row> rows{
        {fullConfig(), true, true, {preprocessor, decoder, encoder, fp32Encoder, joint}},
        {fullConfig(), false, true, {preprocessor, decoder, fp32Encoder, encoder, joint}},
        {fullConfig(), false, false, {preprocessor, decoder, fp32Encoder, joint}},
        {plainConfig(), false, true, {preprocessor, decoder, encoder}},
    };
    const fs::path folder = ParakeetLanguageModels::defaultCacheDirectory(fullConfig());
    for (const Row& row : rows) {
        EXPECT_EQ(ParakeetLanguageModels::download(row.config, std::nullopt, row.useInt8Encoder,
                                                   row.downloadBothEncoders, true, nullptr, noWait()),
                  folder);
        EXPECT_EQ(OpenedBundles::take(), row.opened);
        EXPECT_TRUE(hasLine("Preparing " + row.config.displayName + " models at: " + folder.string()));
        EXPECT_TRUE(hasLine("Successfully downloaded " + row.config.displayName + " models"));
    }

    const auto before = requestCount();
    // With the fifth argument false and the files already present, nothing is requested or opened
    // and the "already present" line is logged.
    EXPECT_EQ(ParakeetLanguageModels::download(fullConfig(), folder, false, false, false, nullptr, noWait()), folder);
    EXPECT_EQ(requestCount(), before);
    EXPECT_TRUE(OpenedBundles::take().empty());
    EXPECT_TRUE(hasLine("Test Parakeet models already present at: " + folder.string()));
}

TEST_F(ParakeetLanguageModelsTest, ForcedDownloadDeletesOnlyTheSetsOwnFolder) {
    hub.serve(repository());
    const fs::path folder = ParakeetLanguageModels::defaultCacheDirectory(fullConfig());
    writeFolder(folder, {preprocessor, encoder, decoder, joint}, "[]");
    std::ofstream(folder / "stale.txt") << "old";
    // The forced download clears the folder first, so the stray file is gone and the set is then
    // complete again.
    ParakeetLanguageModels::download(fullConfig(), folder, true, false, true, nullptr, noWait());
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_TRUE(ParakeetLanguageModels::modelsExist(fullConfig(), folder));

    const fs::path documents = temporary / "documents";
    writeFolder(documents, {}, "[]");
    try {
        // This folder is not named for the repository, so a forced download refuses to delete it,
        // fails as downloadFailed and leaves its contents in place.
        ParakeetLanguageModels::download(fullConfig(), documents, true, false, true, nullptr, noWait());
        FAIL() << "no error";
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.errorCase(), AsrModelsError::Case::downloadFailed);
        EXPECT_EQ(std::string(error.what()), "Failed to download ASR models: Refusing to delete " + documents.string() +
                                                 ": it is not a " +
                                                 tessaro::folderName(tessaro::Repo::parakeetUltra) + " folder");
    }
    EXPECT_TRUE(fs::exists(documents / vocabularyFile));
}

TEST_F(ParakeetLanguageModelsTest, LoadTakesTheChosenEncoderAndTheJointWhenNamed) {
    hub.serve(repository());
    const fs::path folder = ParakeetLanguageModels::defaultCacheDirectory(fullConfig());
    platform::ml::MLModelConfiguration cpu;
    cpu.computeUnits = MLComputeUnits::cpuOnly;

    // Not asking for int8 picks the fp32 encoder, and the given configuration's CPU-only units are
    // used by the encoder and the returned set.
    const auto full = ParakeetLanguageModels::downloadAndLoad(fullConfig(), std::nullopt, false, cpu, nullptr, noWait());
    // download opens its list once, load its own.
    EXPECT_EQ(OpenedBundles::take(), (Files{preprocessor, decoder, fp32Encoder, joint, preprocessor, fp32Encoder,
                                            decoder, joint}));
    ASSERT_TRUE(full.preprocessor && full.encoder && full.decoder && full.joint);
    EXPECT_EQ(full.encoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(full.configuration.computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(full.blankId, 1024);
    EXPECT_EQ(full.vocabulary, (TokenVocabulary{{0, "a"}, {1, "b"}, {2, "c"}}));
    for (const std::string& line :
         {"Loading Test Parakeet models from: " + folder.string(),
          std::string("Loaded preprocessor, encoder (fp32), decoder, and joint"),
          "Loaded Test Parakeet vocabulary with 3 tokens from " + (folder / vocabularyFile).string(),
          std::string("Successfully loaded Test Parakeet models with 3 tokens")}) {
        EXPECT_TRUE(hasLine(line)) << line;
    }

    // With no configuration passed, load falls back to the default units, and the plain set loads
    // no joint.
    const auto plain = ParakeetLanguageModels::load(plainConfig(), folder, true, std::nullopt, nullptr, noWait());
    EXPECT_EQ(OpenedBundles::take(), (Files{preprocessor, encoder, decoder}));
    EXPECT_EQ(plain.joint, nullptr);
    EXPECT_EQ(plain.blankId, 8192);
    EXPECT_EQ(plain.configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(hasLine("Loaded preprocessor, encoder (default), decoder"));
}

TEST_F(ParakeetLanguageModelsTest, VocabularyShapes) {
    struct Row {
        std::string json;
        std::optional<TokenVocabulary> ids;  // none: the parse error
    };
    // An array is numbered by position. In an object, keys that do not parse as int64 are skipped:
    // "x" is not a number, and 99999999999999999999 is larger than the int64 maximum of about
    // 9.22e18. Negative ids such as -2 are kept. A non-string value, a scalar root or unparsable
    // text fails.
    const std::vector<Row> rows{
        {R"(["x", "y"])", TokenVocabulary{{0, "x"}, {1, "y"}}},
        {R"({"0": "x", "x": "y", "-2": "z", "99999999999999999999": "w"})", TokenVocabulary{{0, "x"}, {-2, "z"}}},
        {"[]", TokenVocabulary{}},
        {"3", std::nullopt},
        {"[1, 2]", std::nullopt},
        {R"(["x", 2])", std::nullopt},
        {R"({"0": 1})", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    const fs::path folder = ParakeetLanguageModels::defaultCacheDirectory(plainConfig());
    hub.serve(repository());
    writeFolder(folder, {preprocessor, encoder, decoder}, "[]");
    for (const Row& row : rows) {
        std::ofstream(folder / vocabularyFile, std::ios::trunc) << row.json;
        EXPECT_EQ(tessaro::parseArrayOrIdObjectVocabulary(row.json), row.ids) << row.json;
        if (row.ids) {
            // A vocabulary that parses on its own also loads to the same map through load.
            EXPECT_EQ(ParakeetLanguageModels::load(plainConfig(), folder, false, std::nullopt, nullptr, noWait()).vocabulary,
                      *row.ids);
            continue;
        }
        try {
            ParakeetLanguageModels::load(plainConfig(), folder, false, std::nullopt, nullptr, noWait());
            ADD_FAILURE() << "no error for " << row.json;
        } catch (const AsrModelsError& error) {
            // Every unusable vocabulary gives the same loadingFailed case and message, whatever
            // the exact fault was.
            EXPECT_EQ(error.errorCase(), AsrModelsError::Case::loadingFailed);
            EXPECT_EQ(std::string(error.what()),
                      "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format");
        }
    }
    fs::remove(folder / vocabularyFile);
    try {
        ParakeetLanguageModels::load(plainConfig(), folder, false, std::nullopt, nullptr, noWait());
        FAIL() << "no error";
    } catch (const AsrModelsError& error) {
        // A missing vocabulary file is reported as modelNotFound, with the fixed name shown in the
        // message followed by the full path that was looked up.
        EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
        EXPECT_EQ(std::string(error.what()),
                  "ASR model 'vocab.json' not found at: " + (folder / vocabularyFile).string());
    }
}
