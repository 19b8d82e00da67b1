/*
 * Checks the facts AsrModels keeps for each model version: blank ID, decoder layers, hidden size,
 * repository, and folder and file names. It also checks the default and optimized configurations,
 * error texts, vocabulary parsing, and loadLocal on folders written by wordSet. No hub is
 * involved: sets are written to disk and AsrModels is called directly. expectModelsError checks
 * both the case and the exact message of a thrown AsrModelsError. snapshot records files with
 * their sizes, to show a failed load left the folder alone. The fixture restores the static
 * compressed-encoder flag after each test, because one test turns it off.
 */
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/ParakeetTestSupport.hpp"

#include "platform/ml/MLError.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace parakeettest;
using platform::ml::MLComputeUnits;
using tessaro::AsrModelsError;
using tessaro::ParakeetEncoderPrecision;
using tessaro::Repo;

namespace {

using Names = std::set<std::string>;

class AsrModelsTest : public ParakeetFixture {
protected:
    // The flag is static and one test sets it to false. Restoring it here covers a failure that
    // stops that test before its own restore.
    ~AsrModelsTest() override { AsrModels::setHostSupportsCompressedEncoder(true); }

    template <class Call>
    static void expectModelsError(Call call, AsrModelsError::Case errorCase, const std::string& text) {
        try {
            call();
            FAIL() << "no error";
        } catch (const AsrModelsError& error) {
            EXPECT_EQ(error.errorCase(), errorCase);
            EXPECT_EQ(std::string(error.what()), text);
        }
    }

    // Every file below the folder with its size, to show a failed load changed nothing.
    static std::map<std::string, std::uintmax_t> snapshot(const fs::path& folder) {
        // Directories are recorded with size 0, so adding or removing one also changes the
        // snapshot.
        std::map<std::string, std::uintmax_t> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            files[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
        }
        return files;
    }
};

}  // namespace

// One row per version. Each version is checked for all three precisions, and only v3 swaps its
// encoder file name.
TEST_F(AsrModelsTest, TheSevenVersions) {
    struct Case {
        AsrModelVersion version;
        std::int64_t blank;
        std::int64_t layers;
        std::int64_t hidden;
        bool fused;
        bool v3Family;
        Repo repo;
        std::string hubRepository;
        std::string folder;
        std::string decoder;
        std::string joint;
        std::string vocabulary;
        Names required;  // for int8; v3 swaps the encoder per precision
    };
    const Names v2Set{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"};
    const Names v3Set{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
    // tdtCtc110m needs no encoder bundle because its encoder is fused. tdtJa uses its own decoder,
    // joint and vocabulary names.
    const std::vector<Case> cases{
        {AsrModelVersion::v2, 1024, 2, 1024, false, false, Repo::parakeetV2, "Norvale/parakeet-tdt-0.6b-v2-coreml",
         "parakeet-tdt-0.6b-v2", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json", v2Set},
        {AsrModelVersion::v3, 8192, 2, 1024, false, true, Repo::parakeetV3, "Norvale/parakeet-tdt-0.6b-v3-coreml",
         "parakeet-tdt-0.6b-v3", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json", v3Set},
        {AsrModelVersion::redux, 8192, 2, 1024, false, true, Repo::parakeetRedux, "Norvale/parakeet-redux-coreml",
         "parakeet-redux", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json", v3Set},
        {AsrModelVersion::ultra, 8192, 2, 1024, false, true, Repo::parakeetUltra, "Norvale/parakeet-ultra-coreml",
         "parakeet-ultra", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json", v3Set},
        {AsrModelVersion::phonon2, 8192, 2, 1024, false, true, Repo::phonon2, "Norvale/phonon-2-coreml", "phonon-2",
         "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json", v3Set},
        {AsrModelVersion::tdtCtc110m, 1024, 1, 512, true, false, Repo::parakeetTdtCtc110m,
         "Norvale/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m", "Decoder.mlmodelc", "JointDecision.mlmodelc",
         "parakeet_vocab.json", {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {AsrModelVersion::tdtJa, 3072, 2, 1024, false, false, Repo::parakeetJa, "Norvale/parakeet-0.6b-ja-coreml",
         "parakeet-ja", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json",
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
    };
    const std::map<ParakeetEncoderPrecision, std::string> v3Encoders{{ParakeetEncoderPrecision::int8, "Encoder.mlmodelc"},
                                                                     {ParakeetEncoderPrecision::int8V2, "Encoder_v2.mlmodelc"},
                                                                     {ParakeetEncoderPrecision::int4, "EncoderInt4.mlmodelc"}};
    // The table must cover every version, so a version added without a row fails here.
    ASSERT_EQ(cases.size(), tessaro::allAsrModelVersions.size());
    for (const Case& c : cases) {
        const std::string name(tessaro::caseName(c.version));
        EXPECT_EQ(tessaro::blankId(c.version), c.blank) << name;
        EXPECT_EQ(tessaro::decoderLayers(c.version), c.layers) << name;
        EXPECT_EQ(tessaro::encoderHiddenSize(c.version), c.hidden) << name;
        EXPECT_EQ(tessaro::hasFusedEncoder(c.version), c.fused) << name;
        EXPECT_EQ(tessaro::isV3Family(c.version), c.v3Family) << name;
        EXPECT_EQ(tessaro::repository(c.version), c.repo) << name;
        EXPECT_EQ(tessaro::rawValue(c.repo), c.hubRepository) << name;
        EXPECT_EQ(tessaro::folderName(c.repo), c.folder) << name;
        EXPECT_EQ(AsrModels::defaultCacheDirectory(c.version), modelsRoot() / c.folder) << name;
        for (const auto& [precision, v3Encoder] : v3Encoders) {
            const auto files = AsrModels::getModelFileNames(c.version, precision);
            // For example, v3 with int4 expects EncoderInt4.mlmodelc, while ultra with int4 still
            // expects Encoder.mlmodelc.
            const std::string encoder = c.version == AsrModelVersion::v3 ? v3Encoder : "Encoder.mlmodelc";
            EXPECT_EQ(files.encoder, encoder) << name;
            EXPECT_EQ(files.decoder, c.decoder) << name;
            EXPECT_EQ(files.joint, c.joint) << name;
            EXPECT_EQ(files.vocabulary, c.vocabulary) << name;
            Names required = c.required;
            // For v3 with int8V2, the required set is v3Set with Encoder.mlmodelc replaced by
            // Encoder_v2.mlmodelc.
            if (c.version == AsrModelVersion::v3) {
                required.erase("Encoder.mlmodelc");
                required.insert(v3Encoder);
            }
            EXPECT_EQ(AsrModels::getRequiredModels(c.version, precision), required) << name;
        }
    }
    // requiredModelNames takes no version and equals the v2 set.
    EXPECT_EQ(AsrModels::requiredModelNames(), v2Set);
}

TEST_F(AsrModelsTest, ConfigurationsAndFolders) {
    // The defaults use cpuAndNeuralEngine with low-precision GPU accumulation allowed.
    // optimizedConfiguration(false) keeps the units but turns low precision off.
    const auto standard = AsrModels::defaultConfiguration();
    EXPECT_EQ(standard.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(standard.allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(AsrModels::optimizedConfiguration(false).computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(AsrModels::optimizedConfiguration(false).allowLowPrecisionAccumulationOnGPU);
    {
        // Inside the scope that sets CI, optimizedConfiguration(true) switches to cpuOnly and
        // allows low precision.
        const platform::foundation::ScopedEnvironment ci("CI", "");
        EXPECT_EQ(AsrModels::optimizedConfiguration(true).computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_TRUE(AsrModels::optimizedConfiguration(true).allowLowPrecisionAccumulationOnGPU);
    }
    EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());
    // repoPath replaces the last path component with the version's folder name. A trailing slash
    // is ignored, so "/m/anything/" still gives "/m/parakeet-ja".
    EXPECT_EQ(AsrModels::repoPath("/m/anything", AsrModelVersion::ultra), fs::path("/m/parakeet-ultra"));
    EXPECT_EQ(AsrModels::repoPath("/m/anything/", AsrModelVersion::tdtJa), fs::path("/m/parakeet-ja"));
}

TEST_F(AsrModelsTest, ErrorDescriptions) {
    // Each factory puts a fixed phrase before its argument, and the compilation error also appends
    // advice.
    EXPECT_STREQ(AsrModelsError::modelNotFound("Encoder.mlmodelc", "/m/v3/Encoder.mlmodelc").what(),
                 "ASR model 'Encoder.mlmodelc' not found at: /m/v3/Encoder.mlmodelc");
    EXPECT_STREQ(AsrModelsError::downloadFailed("offline").what(), "Failed to download ASR models: offline");
    EXPECT_STREQ(AsrModelsError::loadingFailed("bad").what(), "Failed to load ASR models: bad");
    EXPECT_STREQ(AsrModelsError::modelCompilationFailed("bad").what(),
                 "Failed to compile ASR models: bad. Try deleting the models and re-downloading.");
}

// parseVocabulary accepts an array, where the index is the ID, or an object whose keys parse as
// integers. Keys "+7" and "-2" are kept. Keys "x", "1e3", " 4" and one too large for a 64-bit
// integer are dropped without error. An empty array gives no entries.
TEST_F(AsrModelsTest, VocabularyFiles) {
    struct Case {
        std::string json;
        std::map<std::int64_t, std::string> entries;
    };
    const std::vector<Case> cases{
        {R"(["a", "b"])", {{0, "a"}, {1, "b"}}},
        {R"({"0": "a", "1": "b", "x": "c"})", {{0, "a"}, {1, "b"}}},
        {R"({"+7": "p", "-2": "m", "1e3": "e", " 4": "s", "99999999999999999999": "big"})", {{7, "p"}, {-2, "m"}}},
        {"[]", {}},
    };
    for (const Case& c : cases) {
        const auto vocabulary = AsrModels::parseVocabulary(temporary.write("vocab.json", c.json));
        const std::map<std::int64_t, std::string> entries(vocabulary.begin(), vocabulary.end());
        EXPECT_EQ(entries, c.entries) << c.json;
    }
    // Three of the four cases yield exactly 2 tokens, and every case rewrites the same path, so
    // this line appears three times.
    EXPECT_EQ(linesWith("Loaded vocabulary with 2 tokens from " + (temporary / "vocab.json").string()).size(), 3u);

    // A non-string value, or a top level that is neither array nor object, is a format error.
    for (const std::string json : {"[1, 2]", R"(["a", 2])", R"({"0": 1})", "\"text\"", "7"}) {
        expectModelsError([&] { AsrModels::parseVocabulary(temporary.write("vocab.json", json)); },
                          AsrModelsError::Case::loadingFailed,
                          "Failed to load ASR models: Vocabulary file has unexpected format");
    }
    // Truncated JSON is a parse error, logged separately with the file's path.
    expectModelsError([&] { AsrModels::parseVocabulary(temporary.write("vocab.json", "[\"a\",")); },
                      AsrModelsError::Case::loadingFailed, "Failed to load ASR models: Vocabulary parsing failed");
    EXPECT_EQ(linesWith("Failed to load or parse vocabulary file at " + (temporary / "vocab.json").string() + ": ").size(),
              1u);

    const fs::path missing = temporary / "nowhere" / "parakeet_vocab.json";
    // A missing file is a modelNotFound error naming the file and the full path, plus a log asking
    // that it be downloaded.
    expectModelsError([&] { AsrModels::parseVocabulary(missing); }, AsrModelsError::Case::modelNotFound,
                      "ASR model 'parakeet_vocab.json' not found at: " + missing.string());
    EXPECT_EQ(linesWith("Vocabulary file not found at " + missing.string() +
                        ". Please ensure the vocab file is downloaded with the models.")
                  .size(),
              1u);
}

// v3's blank ID is 8192, so IDs 0 through 8191 must all be present. 8191 pieces fails, 8192 loads,
// and 9000 loads with all 9000 entries kept.
TEST_F(AsrModelsTest, LoadLocalNeedsEveryTokenBeforeTheBlank) {
    const auto v3 = wordSet(AsrModelVersion::v3);
    v3.writeTo(folderOf(AsrModelVersion::v3));
    const fs::path vocabulary = folderOf(AsrModelVersion::v3) / "parakeet_vocab.json";
    struct Case {
        std::int64_t count;
        bool loads;
    };
    for (const Case& c : std::vector<Case>{{8191, false}, {8192, true}, {9000, true}}) {
        testsupport::writeVocabulary(vocabulary, testsupport::parakeetVocabularyPieces(c.count));
        if (c.loads) {
            EXPECT_EQ(AsrModels::loadLocal(folderOf(AsrModelVersion::v3), AsrModelVersion::v3).vocabulary->size(),
                      static_cast<std::size_t>(c.count));
        } else {
            expectModelsError([&] { AsrModels::loadLocal(folderOf(AsrModelVersion::v3), AsrModelVersion::v3); },
                              AsrModelsError::Case::loadingFailed,
                              "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");
        }
    }
    // An empty object has no tokens, so it fails the same check.
    std::ofstream(vocabulary) << "{}";
    expectModelsError([&] { AsrModels::loadLocal(folderOf(AsrModelVersion::v3), AsrModelVersion::v3); },
                      AsrModelsError::Case::loadingFailed,
                      "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");
}

// By default the preprocessor runs on cpuOnly, and the encoder, decoder and joint on
// cpuAndNeuralEngine with low precision allowed.
TEST_F(AsrModelsTest, LoadLocalComputeUnitsPerRole) {
    loadSet(wordSet(AsrModelVersion::v3));
    const auto models = AsrModels::loadLocal(folderOf(AsrModelVersion::v3), AsrModelVersion::v3);
    EXPECT_EQ(models.version, AsrModelVersion::v3);
    EXPECT_TRUE(models.usesSplitFrontend());
    EXPECT_EQ(models.ctcHead, nullptr);
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.joint->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(models.joint->configuration().allowLowPrecisionAccumulationOnGPU);

    // Only computeUnits is set, so the decoder takes cpuAndGPU and this configuration's
    // low-precision flag, which is false. The separate units argument goes to the encoder alone,
    // and the configuration is stored on the result.
    platform::ml::MLModelConfiguration gpu;
    gpu.computeUnits = MLComputeUnits::cpuAndGPU;
    const auto chosen = AsrModels::loadLocal(folderOf(AsrModelVersion::v3), AsrModelVersion::v3, gpu,
                                             ParakeetEncoderPrecision::int8, MLComputeUnits::all);
    EXPECT_EQ(chosen.encoder->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(chosen.decoder->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_FALSE(chosen.decoder->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(chosen.configuration.computeUnits, MLComputeUnits::cpuAndGPU);

    // The fused set has no encoder and no split frontend, and its preprocessor runs on
    // cpuAndNeuralEngine.
    const auto fused = loadSet(wordSet(AsrModelVersion::tdtCtc110m));
    EXPECT_EQ(fused.encoder, nullptr);
    EXPECT_FALSE(fused.usesSplitFrontend());
    EXPECT_EQ(fused.preprocessor->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
}

TEST_F(AsrModelsTest, LoadLocalTakesTheEncoderOfThePrecisionAndAnyCtcHead) {
    auto set = wordSet(AsrModelVersion::v3, {});
    // Only the int4 encoder is on disk, so loading with int4 succeeds. The default precision fails
    // with modelNotFound, naming the missing int8 encoder's path.
    set.bundles.erase("Encoder.mlmodelc");
    set.bundles.emplace("EncoderInt4.mlmodelc", testsupport::parakeetEncoder());
    set.writeTo(folderOf(AsrModelVersion::v3));
    EXPECT_NO_THROW(AsrModels::loadLocal(folderOf(AsrModelVersion::v3), AsrModelVersion::v3, std::nullopt,
                                         ParakeetEncoderPrecision::int4));
    const fs::path int8 = folderOf(AsrModelVersion::v3) / "Encoder.mlmodelc";
    expectModelsError([&] { AsrModels::loadLocal(folderOf(AsrModelVersion::v3), AsrModelVersion::v3); },
                      AsrModelsError::Case::modelNotFound,
                      "ASR model 'Encoder.mlmodelc' not found at: " + int8.string());

    // For both a v3-family version and the fused version, a CtcHead bundle in the folder is
    // loaded.
    for (AsrModelVersion version : {AsrModelVersion::ultra, AsrModelVersion::tdtCtc110m}) {
        auto withHead = wordSet(version);
        withHead.bundles.emplace("CtcHead.mlmodelc", testsupport::parakeetPredictionNetwork(1));
        EXPECT_NE(loadSet(withHead).ctcHead, nullptr) << tessaro::caseName(version);
    }
}

// Unlike load, which skips a broken CTC head, loadLocal lets the runtime's MLError through
// unchanged for a broken decoder or head. The folder's files and sizes stay exactly as they were.
TEST_F(AsrModelsTest, ABrokenBundleFailsWithTheRuntimesErrorAndTheFolderStaysAsItWas) {
    for (const std::string broken : {"Decoder.mlmodelc", "CtcHead.mlmodelc"}) {
        auto set = wordSet(AsrModelVersion::ultra);
        set.bundles.emplace("CtcHead.mlmodelc", testsupport::parakeetPredictionNetwork(1));
        const fs::path folder = folderOf(AsrModelVersion::ultra);
        // Clears the previous iteration's folder so that each run starts from a fresh write.
        fs::remove_all(folder);
        set.writeTo(folder);
        fs::remove(folder / broken / "coremldata.bin");
        const auto before = snapshot(folder);
        try {
            AsrModels::loadLocal(folder, AsrModelVersion::ultra);
            FAIL() << broken;
        } catch (const platform::ml::MLError& error) {
            EXPECT_EQ(error.code(), platform::ml::MLError::Code::missingCompiledData) << broken;
        }
        EXPECT_EQ(snapshot(folder), before);
    }
}

TEST_F(AsrModelsTest, ReduxAndPhonon2NeedTheCompressedEncoderOperations) {
    // With the flag off, redux and phonon2 are refused by loadLocal, load and even a forced
    // download. The message names the model and points to ultra.
    AsrModels::setHostSupportsCompressedEncoder(false);
    struct Case {
        AsrModelVersion version;
        std::string name;
    };
    for (const Case& c : std::vector<Case>{{AsrModelVersion::redux, "Parakeet Redux"}, {AsrModelVersion::phonon2, "Phonon-2"}}) {
        const std::string text = "Failed to load ASR models: " + c.name +
                                 " requires a newer model runtime (its compressed encoder uses ops this computer's "
                                 "runtime lacks). Use AsrModelVersion.ultra on this computer.";
        expectModelsError([&] { AsrModels::loadLocal(temporary / "nowhere", c.version); },
                          AsrModelsError::Case::loadingFailed, text);
        expectModelsError([&] { AsrModels::load(temporary / "nowhere", std::nullopt, c.version); },
                          AsrModelsError::Case::loadingFailed, text);
        expectModelsError([&] { AsrModels::download(temporary / "nowhere", true, c.version); },
                          AsrModelsError::Case::loadingFailed, text);
    }
    // The folder was never created, so the refusal comes before any disk work.
    EXPECT_FALSE(fs::exists(temporary / "nowhere"));
    // ultra is unaffected by the flag, and redux loads again once the flag is back on.
    EXPECT_NO_THROW(loadSet(wordSet(AsrModelVersion::ultra)));
    AsrModels::setHostSupportsCompressedEncoder(true);
    EXPECT_NO_THROW(loadSet(wordSet(AsrModelVersion::redux)));
}
